// Helpers of the disk-scan tests: running the start-up scan on configured images, reading the
// resulting node lists, the fixtures' .info files, and disks built byte by byte with sfdisk.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disk/DiskScan.h"
#include "disk/DiskSummaryTable.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "support/support.h"

namespace scantest {

// Lets a test scan disk images and compare the resulting model with what is known about them. A
// test copies a fixture or builds an image with sfdisk, patches bytes if needed, configures it as
// a disk and calls RunScan, which drives the worker thread through shared globals. Nodes,
// Partitions and Describe then read the model, while ReadInfo supplies the expected values. Node
// pointers belong to the model and must not be used after it is freed or scanned anew.
struct InfoPart {
    uint64_t start = 0, length = 0;
    std::string type, fs, label;
};
struct DiskInfo {
    // Stays at 512 when the .info file has no sector_size line.
    uint32_t sectorSize = 512;
    std::string scheme;
    std::vector<InfoPart> parts;
};

inline DiskInfo ReadInfo(const std::string& fixture) {
    DiskInfo info;
    std::ifstream in(testsupport::FixturePath(fixture + ".info"));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "sector_size") info.sectorSize = static_cast<uint32_t>(std::stoul(value));
        if (key == "scheme") info.scheme = value;
        // The number after "part." is not read; the order of the lines decides the order of the
        // partitions.
        if (key.rfind("part.", 0) == 0) {
            std::vector<std::string> fields;
            std::stringstream stream(value);
            std::string field;
            while (std::getline(stream, field, ',')) fields.push_back(field);
            // Start, length, type, file system and label are all required. getline yields no field
            // after a final comma, so a line ending in an empty label has four fields and is
            // skipped.
            if (fields.size() < 5) continue;
            info.parts.push_back({std::stoull(fields[0]), std::stoull(fields[1]), fields[2], fields[3], fields[4]});
        }
    }
    return info;
}

inline std::string ModelFileSystem(const std::string& infoFs) {
    if (infoFs == "ntfs") return "NTFS";
    if (infoFs == "fat32") return "FAT32";
    // Any name other than the two above ends up here, not just "fat16".
    return "FAT16";
}

// Runs the whole start-up scan on the configured disks, as the application starts it, and waits
// for the splash's signal by polling it. Returns the worker's exit code.
inline DWORD RunScan(uint8_t gptSupported = 1) {
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    g_bGptSupported = gptSupported;
    // Has to be cleared before the worker starts; a flag left from an earlier scan would end the
    // polling at once.
    g_bScanFinished = 0;
    g_nScanState = 1;
    g_nSystemDirDisk = -1;
    g_nSystemDisk = -1;
    g_nProgramDisk = -1;
    g_MyPartition.StartDiskScan();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (!g_bScanFinished && std::chrono::steady_clock::now() < deadline) {
        DWORD code = 0;
        // A worker that ends without setting the flag stops the polling here, so the test does not
        // sit out the 50 seconds.
        if (GetExitCodeThread(g_hScanThread, &code) && code != STILL_ACTIVE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The flag can be set while the thread is still finishing, so the exit code is read only after
    // this wait. If the worker outlasts it, the code is STILL_ACTIVE and the callers' check for 1
    // fails.
    WaitForSingleObject(g_hScanThread, 5000);
    DWORD code = 0;
    GetExitCodeThread(g_hScanThread, &code);
    CloseHandle(g_hScanThread);
    g_hScanThread = nullptr;
    return code;
}

inline std::vector<PartitionNode*> Nodes(int slot) {
    std::vector<PartitionNode*> nodes;
    // The list head is a sentinel without data, so the walk begins at the node after it.
    for (PartitionNode* node = g_MyPartition.HeadSnapshot()->disks[slot].listHead->next; node; node = node->next)
        nodes.push_back(node);
    return nodes;
}

inline bool IsPartition(const PartitionNode* node) {
    // Every other kind counts as not a partition, and the gap checks treat such nodes as free
    // space.
    return node->kind == kKindPrimary || node->kind == kKindLogical || node->kind == kKindGptData ||
           node->kind == kKindGptReserved;
}

inline std::vector<PartitionNode*> Partitions(int slot) {
    std::vector<PartitionNode*> parts;
    for (PartitionNode* node : Nodes(slot))
        if (IsPartition(node)) parts.push_back(node);
    return parts;
}

// One line per node: "kind start end length fs name" for failure messages.
inline std::string Describe(int slot) {
    std::string text;
    for (PartitionNode* node : Nodes(slot)) {
        text += std::to_string(node->kind) + " " + std::to_string(node->start) + " " + std::to_string(node->end) + " " +
                std::to_string(node->length) + " [" + node->fileSystem + "] [" + node->name + "] err=[" +
                node->errorText + "]\n";
    }
    return text;
}

// The first row of the summary table on a disk that the predicate picks; -1 when none does.
inline int FindSummaryRow(int disk, const std::function<bool(const DiskListRow&)>& pick) {
    const std::vector<DiskListRow>& rows = g_MyPartition.SummaryTable().Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].diskNumber == disk && pick(rows[i])) return int(i);
    return -1;
}

// A sparse image of `sectors` 512-byte sectors partitioned by an sfdisk script.
inline std::string MakeDisk(const testsupport::TempDir& dir, const std::string& name, uint64_t sectors,
                            const std::string& script) {
    std::string path = dir / name;
    int status = 0;
    // The old file is removed first because truncate keeps existing contents: a loop that reuses
    // one name would otherwise inherit the previous partition table.
    testsupport::RunCommand("rm -f " + testsupport::ShellQuote(path) + " && truncate -s " + std::to_string(sectors * 512) + " " + testsupport::ShellQuote(path), &status);
    if (status != 0) throw std::runtime_error("truncate failed");
    // An empty script leaves a disk of zeros with no partition table.
    if (!script.empty()) {
        testsupport::RunCommand("printf '%s' " + testsupport::ShellQuote(script) +
                                    " | sfdisk --quiet --no-reread --no-tell-kernel " + testsupport::ShellQuote(path) +
                                    " >/dev/null 2>&1",
                                &status);
        if (status != 0) throw std::runtime_error("sfdisk failed for " + name);
    }
    return path;
}

inline void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the rest of the file; for output alone it would
    // be emptied. The file must already exist.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 16-byte MBR or EBR entry at table sector `sector`, entry `index`, and the 0x55AA signature.
inline void PutTableEntry(const std::string& path, uint64_t sector, int index, uint8_t type, uint32_t start,
                          uint32_t count) {
    // The boot flag and the cylinder/head/sector fields stay zero; only the type, start and count
    // are filled in.
    std::vector<uint8_t> entry(16, 0);
    entry[4] = type;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a start of 2048 (0x800) is stored as 00 08 00 00.
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    // The table begins at byte 446 of its sector and entries are 16 bytes long, so index 1 in
    // sector 0 lands at byte 462.
    PatchBytes(path, sector * 512 + 446 + 16 * index, entry);
    PatchBytes(path, sector * 512 + 510, {0x55, 0xAA});
}

inline std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t count) {
    // The buffer starts zeroed, so bytes beyond the end of the file read as 0 and the result still
    // has the requested size.
    std::vector<uint8_t> bytes(count, 0);
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    return bytes;
}

inline uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. The caller must make sure that four bytes exist from at onward.
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

inline std::vector<uint8_t> Le32Bytes(uint32_t value) {
    // The inverse of Le32At: 0x12345678 becomes 78 56 34 12.
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Shared set-up: English texts, shared buffers, scripted boxes and a trapped exit.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(ReadLanguageSetting());
        // The buffers last for the whole test process, so only the first test to run creates them.
        // A derived fixture with its own SetUp has to call this one first.
        if (!g_pszScanText) InitSharedBuffers();
    }
    // Runs after the test body, when the body's ScopedDisks are already gone, so the model is
    // freed with those disks no longer configured.
    void TearDown() override { g_MyPartition.FreeModel(); }
    testsupport::TempDir dir_;
    testsupport::ScopedMessageBoxes boxes_;
    testsupport::ScopedExitTrap exitTrap_;
};

}  // namespace scantest
