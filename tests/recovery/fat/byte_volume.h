// FAT volumes built byte by byte for the scan tests: boot sector, FATs, root region and clusters,
// directory entries, and the trees and writer runs the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "recovery/fat/FatScan.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

namespace bytevolume {

using namespace testsupport;


inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A FAT volume built byte by byte: boot sector, the FATs (one unless told), (FAT16) a root region,
// then clusters.
struct ByteVolume {
    bool fat16 = false;
    uint32_t bps = 512, spc = 1, reserved = 1, sectorsPerFat = 1000, rootEntries = 0, clusters = 120000, fats = 1;
    std::vector<uint8_t> bytes;

    uint64_t FatStart(uint32_t copy = 0) const { return (uint64_t{reserved} + uint64_t{copy} * sectorsPerFat) * bps; }
    uint64_t RootStart() const { return FatStart(fats); }
    uint64_t DataStart() const { return RootStart() + uint64_t{rootEntries} * 32; }
    uint64_t ClusterOffset(uint64_t c) const { return DataStart() + (c - 2) * spc * bps; }
    uint32_t TotalSectors() const {
        return static_cast<uint32_t>(DataStart() / bps + uint64_t{clusters} * spc);
    }

    void Build() {
        bytes.assign(DataStart() + uint64_t{spc} * bps * 4, 0);
        Put16(bytes, 11, bps);
        bytes[13] = static_cast<uint8_t>(spc);
        Put16(bytes, 14, reserved);
        bytes[16] = static_cast<uint8_t>(fats);
        Put16(bytes, 17, rootEntries);
        Put32(bytes, 32, TotalSectors());
        if (fat16) {
            Put16(bytes, 22, sectorsPerFat);
            std::memcpy(&bytes[54], "FAT16   ", 8);
        } else {
            Put32(bytes, 36, sectorsPerFat);
            Put32(bytes, 44, 2);
            std::memcpy(&bytes[82], "FAT32   ", 8);
        }
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        SetFat(2, EndMark());
    }
    uint32_t EndMark() const { return fat16 ? 0xFFFF : 0x0FFFFFFF; }
    // The entry in every FAT.
    void SetFat(uint64_t c, uint32_t next) {
        for (uint32_t copy = 0; copy < fats; ++copy) SetFatIn(copy, c, next);
    }
    void SetFatIn(uint32_t copy, uint64_t c, uint32_t next) {
        const size_t at = FatStart(copy) + c * (fat16 ? 2 : 4);
        if (fat16) Put16(bytes, at, next);
        else Put32(bytes, at, next);
    }
    void Grow(uint64_t size) {
        if (bytes.size() < size) bytes.resize(size, 0);
    }
    // Writes an entry at byte `at` of cluster c (or of the FAT16 root region when c is 0).
    void PutEntry(uint64_t c, uint64_t at, const std::vector<uint8_t>& entry) {
        const uint64_t base = c ? ClusterOffset(c) : RootStart();
        Grow(base + at + 32);
        std::memcpy(&bytes[base + at], entry.data(), 32);
    }
    FatBootFields Boot() const {
        FatBootFields boot;
        if (fat16) ParseFat16BootSector(&boot, bytes.data());
        else ParseFatBootSector(&boot, bytes.data());
        return boot;
    }
    // Clusters written apart from `bytes`, by offset: a volume whose folders lie far apart is
    // written sparse instead of held whole.
    std::map<uint64_t, std::vector<uint8_t>> apart;
    void PutEntryApart(uint64_t c, uint64_t at, const std::vector<uint8_t>& entry) {
        std::vector<uint8_t>& cluster = apart[ClusterOffset(c)];
        cluster.resize(size_t{spc} * bps);
        std::memcpy(&cluster[at], entry.data(), 32);
    }
    std::string Write(const TempDir& dir) const {
        const std::string path = dir / "volume.img";
        WriteWholeFile(path, bytes);
        // The rest of the volume reads as zeros; a sparse tail keeps the tests quick.
        std::filesystem::resize_file(path, std::max<uint64_t>(bytes.size(), uint64_t{TotalSectors()} * bps));
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [offset, cluster] : apart) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(reinterpret_cast<const char*>(cluster.data()), static_cast<std::streamsize>(cluster.size()));
        }
        EXPECT_TRUE(out.good()) << path;
        return path;
    }
};

inline const char* const kDevice = "\\\\.\\PHYSICALDRIVE0";

// The Fast Scan of the FAT32 volume on the test's disk: its root level read.
inline void FastScanByteVolume32(CRecoveryEngine& engine) {
    engine.Init();
    engine.SetSource(kDevice, "", 0, 0);
    engine.SetFileSystemName("FAT32");
    ASSERT_EQ(engine.ReadFat32BootSector(), 0);
    ASSERT_EQ(engine.BuildFat32Tree(), 2);
}

inline std::vector<uint8_t> ShortEntry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attributes;
    Put16(e, 20, cluster >> 16);
    Put16(e, 26, cluster & 0xFFFF);
    Put32(e, 28, size);
    Put16(e, 16, (44 << 9) | (3 << 5) | 1);  // 2024-03-01
    Put16(e, 24, (44 << 9) | (3 << 5) | 1);
    return e;
}

// The "." and ".." entries that begin folder c.
inline void PutDots(ByteVolume& v, uint32_t c, uint32_t parent) {
    v.PutEntry(c, 0, ShortEntry(".          ", 0x10, c, 0));
    v.PutEntry(c, 32, ShortEntry("..         ", 0x10, parent, 0));
}

// The long-name entries of `name` (ASCII) for the short name, in disk order (last part first).
inline std::vector<std::vector<uint8_t>> LongEntries(const std::string& name, const char* name11, bool deleted) {
    const uint8_t checksum = FatShortNameChecksum(reinterpret_cast<const uint8_t*>(name11));
    std::vector<char16_t> units(name.begin(), name.end());
    units.push_back(0);
    while (units.size() % 13) units.push_back(0xFFFF);
    const size_t parts = units.size() / 13;
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::vector<uint8_t>> entries;
    for (size_t p = parts; p >= 1; --p) {
        std::vector<uint8_t> e(32, 0);
        e[0] = deleted ? 0xE5 : static_cast<uint8_t>(p | (p == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = checksum;
        for (int k = 0; k < 13; ++k) Put16(e, kOffsets[k], units[(p - 1) * 13 + k]);
        entries.push_back(e);
    }
    return entries;
}
struct FullScanItem {
    int32_t kind;
    uint8_t deleted, invalidFolder;
    uint64_t size;
};

inline std::map<std::string, FullScanItem> FullScanTreeByPath(const FatNode* volume) {
    std::map<std::string, FullScanItem> items;
    std::vector<std::pair<const FatNode*, std::string>> stack;
    for (const FatNode* child = volume->firstChild; child; child = child->next) stack.emplace_back(child, child->name);
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        items[path] = {node->kind, node->deleted, node->invalidFolder, node->size};
        for (const FatNode* child = node->firstChild; child; child = child->next)
            stack.emplace_back(child, path + "/" + child->name);
    }
    return items;
}

// The tree below the volume node holds exactly the expected paths, each as expected.
inline void ExpectFullScanTree(const FatNode* volume, const std::map<std::string, FullScanItem>& expected) {
    const auto tree = FullScanTreeByPath(volume);
    std::vector<std::string> shown, wanted;
    for (const auto& [path, item] : tree) shown.push_back(path);
    for (const auto& [path, item] : expected) wanted.push_back(path);
    ASSERT_EQ(shown, wanted);
    for (const auto& [path, item] : expected) {
        const FullScanItem& got = tree.at(path);
        EXPECT_EQ(got.kind, item.kind) << path;
        EXPECT_EQ(got.deleted, item.deleted) << path;
        EXPECT_EQ(got.invalidFolder, item.invalidFolder) << path;
        EXPECT_EQ(got.size, item.size) << path;
    }
}

struct LiveFile {
    std::string name;
    std::vector<uint64_t> chain;
    uint64_t size;
};

// What the writer of a fast scan and the previews read for `files` (live, ticked, below a folder
// "Volume"): each written and previewed byte for byte, the bytes the process read meanwhile.
struct LiveFileReads {
    uint64_t writer = 0;
    uint64_t previews = 0;
};

// Each cluster of the files holds its own number throughout, so a cluster read from the wrong place
// or out of order shows; the files' chains are linked in every FAT. The files' bytes.
inline std::vector<std::vector<uint8_t>> LayOutLiveFiles(ByteVolume& v, const std::vector<LiveFile>& files) {
    const size_t clusterBytes = size_t{v.spc} * v.bps;
    std::vector<std::vector<uint8_t>> expected;
    for (const LiveFile& file : files) {
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < file.chain.size(); ++k) {
            std::vector<uint8_t>& cluster = v.apart[v.ClusterOffset(file.chain[k])];
            cluster.assign(clusterBytes, 0);
            for (size_t at = 0; at < clusterBytes; at += 4) Put32(cluster, at, static_cast<uint32_t>(file.chain[k]));
            bytes.insert(bytes.end(), cluster.begin(), cluster.end());
            v.SetFat(file.chain[k], k + 1 < file.chain.size() ? static_cast<uint32_t>(file.chain[k + 1]) : v.EndMark());
        }
        bytes.resize(file.size);
        expected.push_back(std::move(bytes));
    }
    return expected;
}

// The engine of a Fast Scan of the volume (open on the disk list's first image) whose tree lists
// `files`, live and ticked, below a folder "Volume".
class LiveFileTree {
public:
    LiveFileTree(const ByteVolume& v, const std::vector<LiveFile>& files) : nodes_(files.size()) {
        engine.Init();
        engine.SetSource(kDevice, "", 0, 0);
        engine.m_FatBoot = v.Boot();
        volume_.name = "Volume";
        volume_.kind = kNodeFolder;
        volume_.parent = engine.m_pFatRoot;
        for (size_t i = 0; i < files.size(); ++i) {
            FatNode& node = nodes_[i];
            node.name = files[i].name;
            node.kind = kNodeFile;
            node.firstCluster = static_cast<uint32_t>(files[i].chain[0]);
            node.size = files[i].size;
            node.checkState = 1;
            node.parent = &volume_;
            node.previous = i ? &nodes_[i - 1] : nullptr;
            node.next = i + 1 < files.size() ? &nodes_[i + 1] : nullptr;
            total += files[i].size;
        }
        volume_.firstChild = &nodes_[0];
        engine.m_pFatRoot->firstChild = &volume_;
    }
    ~LiveFileTree() { engine.m_pFatRoot->firstChild = nullptr; }
    void Write(const std::string& out) {
        writerharness::RunWriter(engine, total, [&] {
            engine.StartRecoverFat32(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
    }

    CRecoveryEngine engine;
    uint64_t total = 0;

private:
    FatNode volume_;
    std::vector<FatNode> nodes_;
};


// What the FAT writer's notice says of the one file a run did not count whole: nothing (every file
// whole), that its data was read through another FAT copy, or that its data could not be read.
enum class WriterSaid { kNothing, kOtherCopy, kNotRead };

inline void ExpectWriterSaid(const ScopedMessageBoxes& boxes, WriterSaid said, const std::string& path) {
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), said == WriterSaid::kNothing ? 0u : 1u);
    if (said == WriterSaid::kNothing) {
        EXPECT_TRUE(boxes.calls().empty());
        return;
    }
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              said == WriterSaid::kOtherCopy
                  ? "1 file may not be recovered completely: its data was read through an older copy of the FAT and "
                    "may hold other data, for example \"" + path + "\"."
                  : "1 file could not be recovered completely: its data could not be read from the disk (damaged or "
                    "overwritten), for example \"" + path + "\".");
}

}  // namespace bytevolume
