/*
 * Builds disk images by running sfdisk, sgdisk and fdisk on sparse files, reads them back through
 * sfdisk and mmls, and patches their bytes, while OpenDrive and GetLayoutEx fetch the layout
 * through the Win32 calls. The builders recreate the file before partitioning it, and a tool's
 * nonzero exit becomes a fatal gtest failure that leaves only the helper, not the calling test.
 * ReadSfdisk and ReadMmls report no failure: they return an empty result, so callers must check
 * sizes before indexing. Where a patched GPT should still have matching checksums, FixGptCrcs must
 * run last, because it sums whatever bytes the file then holds.
 */
#include "layout_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/support.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace layouttest {
namespace {

// Removing the file first matters: truncate alone keeps the old bytes of a file already there, so
// an earlier partition table would survive. The new file reads as zeros.
void Truncate(const std::string& path, uint64_t mib) {
    RunCommand("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(mib) + "M " + ShellQuote(path));
}

// Reads sfdisk's JSON with python3, one tab-separated line per partition after a header line.
const char* kSfdiskToLines =
    "import json,sys\n"
    "d=json.load(sys.stdin)['partitiontable']\n"
    "print(d.get('label',''),d.get('id',''),d.get('firstlba',0),d.get('lastlba',0),sep='\\t')\n"
    "for p in d.get('partitions',[]):\n"
    "  print(p['start'],p['size'],p['type'],p.get('uuid',''),1 if p.get('bootable') else 0,p.get('name',''),sep='\\t')\n";

// The system's python (the one the package list installs); a per-user shim can take seconds to start.
std::string Python() { return testsupport::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// An empty field between tabs is kept, but an empty one after the last tab is not: the row of an
// MBR partition without a name ends in a tab and gives 5 fields, not 6.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

}  // namespace

void MakeSfdiskImage(const std::string& path, uint64_t mib, const std::string& script) {
    Truncate(path, mib);
    if (script.empty()) return;
    int status = 0;
    // The script goes in as printf's argument, so percent signs and newlines reach sfdisk
    // unchanged. The status is that of the last command in the pipe, sfdisk.
    std::string out = RunCommand("printf %s " + ShellQuote(script) + " | sfdisk -q --no-reread " + ShellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

void MakeSgdiskImage(const std::string& path, uint64_t mib, const std::string& args) {
    Truncate(path, mib);
    int status = 0;
    // args is left unquoted so that the shell splits it into separate options.
    std::string out = RunCommand("sgdisk " + args + " " + ShellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

void MakeFdiskImage4k(const std::string& path, uint64_t mib, const std::string& commands) {
    Truncate(path, mib);
    int status = 0;
    std::string out = RunCommand("printf %s " + ShellQuote(commands) + " | fdisk -b 4096 " + ShellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

SfdiskTable ReadSfdisk(const std::string& path) {
    SfdiskTable table;
    int status = 0;
    // When sfdisk finds no table, python gets no JSON and exits nonzero, so the caller sees an
    // empty label and no rows.
    std::string out = RunCommand("sfdisk --json " + ShellQuote(path) + " 2>/dev/null | " + Python() + " -c " + ShellQuote(kSfdiskToLines) + " 2>/dev/null", &status);
    if (status != 0) return table;
    std::stringstream in(out);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        auto f = SplitTabs(line);
        if (header) {
            header = false;
            if (f.size() >= 4) {
                table.label = f[0];
                table.id = f[1];
                table.firstLba = std::stoull(f[2]);
                table.lastLba = std::stoull(f[3]);
            }
            continue;
        }
        if (f.size() < 5) continue;
        SfdiskRow row;
        row.start = std::stoull(f[0]);
        row.size = std::stoull(f[1]);
        row.type = f[2];
        row.uuid = f[3];
        row.bootable = f[4] == "1";
        row.name = f.size() > 5 ? f[5] : "";
        table.rows.push_back(row);
    }
    return table;
}

std::vector<MmlsRow> ReadMmls(const std::string& path, uint32_t sectorSize, std::vector<uint64_t>* ebrs) {
    std::vector<MmlsRow> rows;
    std::string out = RunCommand("mmls -b " + std::to_string(sectorSize) + " " + ShellQuote(path) + " 2>/dev/null");
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned index = 0, table = 0, entry = 0;
        unsigned long long start = 0, end = 0, length = 0;
        MmlsRow row;
        unsigned ebrNumber = 0;
        // Tried only when the caller wants the EBRs; otherwise these lines match neither form
        // below, because Meta is no number, and are skipped.
        if (ebrs && std::sscanf(line.c_str(), "%u: Meta %llu %llu %llu Extended Table (#%u)", &index, &start, &end, &length,
                                &ebrNumber) == 5) {
            ebrs->push_back(start);
            continue;
        }
        // The MBR form has a colon between table and slot, the GPT form a lone index, so a line
        // fits at most one of them. row.table is set only on a full match and stays 0 for GPT.
        if (std::sscanf(line.c_str(), "%u: %u:%u %llu %llu %llu", &index, &table, &entry, &start, &end, &length) == 6) {
            row.table = static_cast<int>(table);
            row.entry = static_cast<int>(entry);
        } else if (std::sscanf(line.c_str(), "%u: %u %llu %llu %llu", &index, &entry, &start, &end, &length) == 5) {
            row.entry = static_cast<int>(entry);
        } else {
            continue;
        }
        row.start = start;
        row.length = length;
        rows.push_back(row);
    }
    return rows;
}

std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Stops at max as well as at a zero, since a name that fills its field has no terminator. Units
// outside ASCII become a question mark each.
std::string Utf16Name(const char16_t* name, size_t max) {
    std::string text;
    for (size_t i = 0; i < max && name[i]; ++i) text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    return text;
}

HANDLE OpenDrive(int n, DWORD access) {
    std::string name = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool GetLayoutEx(HANDLE drive, std::vector<uint8_t>* buffer) {
    // Room for (204800 - 48) / 144 = 1421 entries; zeroing clears what an earlier call left in a
    // reused buffer.
    buffer->assign(204800, 0);
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer->data(),
                           static_cast<DWORD>(buffer->size()), &returned, nullptr);
}

}  // namespace layouttest

namespace layouttest {

void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Low byte first: 0x12345678 is stored as 78 56 34 12.
void PatchLe32(const std::string& path, uint64_t offset, uint32_t value) {
    PatchBytes(path, offset, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

void PatchLe64(const std::string& path, uint64_t offset, uint64_t value) {
    PatchLe32(path, offset, uint32_t(value));
    PatchLe32(path, offset + 4, uint32_t(value >> 32));
}

void RunPython(const std::string& script, const std::string& args) {
    int status = 0;
    std::string out = RunCommand(Python() + " -c " + ShellQuote(script) + " " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

void FixGptCrcs(const std::string& path, uint64_t lba, uint32_t sectorSize) {
    // The array CRC at byte 88 is written before the header CRC at byte 16 because the header CRC
    // covers it, and byte 16 is zero while that sum is taken. The array's place comes from the
    // header itself, so a backup header is matched with its own array.
    std::string script =
        "import struct,sys,zlib\n"
        "path,lba,bps=sys.argv[1],int(sys.argv[2]),int(sys.argv[3])\n"
        "f=open(path,'r+b')\n"
        "f.seek(lba*bps); h=bytearray(f.read(bps))\n"
        "size,=struct.unpack_from('<I',h,12)\n"
        "elba,count,esize=struct.unpack_from('<QII',h,72)\n"
        "f.seek(elba*bps); arr=f.read(count*esize)\n"
        "struct.pack_into('<I',h,88,zlib.crc32(arr)&0xffffffff)\n"
        "struct.pack_into('<I',h,16,0)\n"
        "struct.pack_into('<I',h,16,zlib.crc32(bytes(h[:size]))&0xffffffff)\n"
        "f.seek(lba*bps); f.write(h); f.close()\n";
    int status = 0;
    std::string out = RunCommand(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(path) + " " + std::to_string(lba) +
                                     " " + std::to_string(sectorSize) + " 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;
}

}  // namespace layouttest
