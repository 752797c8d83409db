// Disk images for the layout tests, built by the partitioning tools themselves, and readers of
// those tools' own views of the images (the oracles the layer's answers are compared with).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace layouttest {

// A sparse image of the given size, partitioned by an sfdisk script (empty script: left blank).
void MakeSfdiskImage(const std::string& path, uint64_t mib, const std::string& script);
// A sparse image partitioned by sgdisk with the given arguments.
void MakeSgdiskImage(const std::string& path, uint64_t mib, const std::string& args);
// A sparse GPT image on 4096-byte sectors, partitioned by fdisk's interactive commands.
void MakeFdiskImage4k(const std::string& path, uint64_t mib, const std::string& commands);

// One partition as `sfdisk --json` lists it.
struct SfdiskRow {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type;   // hex MBR type ("7") or type GUID (upper case)
    std::string uuid;   // GPT partition GUID (upper case)
    std::string name;
    bool bootable = false;
};
struct SfdiskTable {
    std::string label;  // "dos", "gpt", or empty when sfdisk finds none
    std::string id;     // "0x12345678" or the disk GUID
    uint64_t firstLba = 0, lastLba = 0;  // GPT usable range
    std::vector<SfdiskRow> rows;
};
SfdiskTable ReadSfdisk(const std::string& path);

// One partition row of `mmls`: for MBR tables the table number (0 = MBR, then one per EBR) and
// the entry in it; for GPT the entry's index.
struct MmlsRow {
    int table = 0;
    int entry = 0;
    uint64_t start = 0;
    uint64_t length = 0;
};
// ebrs (optional) gets the sectors of the EBRs in chain order.
std::vector<MmlsRow> ReadMmls(const std::string& path, uint32_t sectorSize = 512, std::vector<uint64_t>* ebrs = nullptr);

std::string GuidText(const GUID& guid);  // "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
std::string Utf16Name(const char16_t* name, size_t max);

HANDLE OpenDrive(int n, DWORD access = GENERIC_READ | GENERIC_WRITE);

// IOCTL_DISK_GET_DRIVE_LAYOUT_EX into a large buffer; false when the call fails.
bool GetLayoutEx(HANDLE drive, std::vector<uint8_t>* buffer);
inline const DRIVE_LAYOUT_INFORMATION_EX* AsLayoutEx(const std::vector<uint8_t>& buffer) {
    return reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
}

}  // namespace layouttest

namespace layouttest {

// Overwrites bytes of an image in place.
void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
void PatchLe32(const std::string& path, uint64_t offset, uint32_t value);
void PatchLe64(const std::string& path, uint64_t offset, uint64_t value);
// Runs a python script with arguments; fails the test when it fails.
void RunPython(const std::string& script, const std::string& args);
// Recomputes (with python's zlib) the entry-array CRC and the header CRC of the GPT header at lba.
void FixGptCrcs(const std::string& path, uint64_t lba, uint32_t sectorSize = 512);

}  // namespace layouttest
