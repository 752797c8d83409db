// Folders of one name in one folder, as the scans list them and the tree finds them again: three
// "Temp" folders, and a deleted "docs" beside a live "Docs", on FAT32 and NTFS volumes whose
// entries are written straight into images made by mkfs.fat and mkntfs. Every listed name differs
// from its siblings' when letter case is ignored, the lookup by each folder's path finds that
// folder, and ticking it ticks its own file only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/scan_harness.h"
#include "recovery/view/ResultTreeItems.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr const char* kDevice = "\\\\.\\PHYSICALDRIVE0";

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    return bytes;
}

// Writes in place, so the image stays sparse.
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string MakeVolume(const TempDir& dir, const std::string& size, const std::string& make) {
    const std::string image = dir / "volume.img";
    int status = -1;
    RunCommand("truncate -s " + size + " " + ShellQuote(image) + " && " + make + " " + ShellQuote(image) +
                   " >/dev/null 2>&1",
               &status);
    return status == 0 ? image : "";
}

// One folder of the root and the one deleted file inside it that tells it apart.
struct Folder {
    const char* name;   // the long name (FAT) or the name (NTFS)
    const char* alias;  // FAT: its 8.3 name, 11 bytes
    bool deleted;
    const char* file;   // as the scans list it
};
const Folder kFolders[] = {
    {"Temp", "TEMP       ", false, "_ONE.TXT"},
    {"Temp", "TEMP~1     ", true, "_TWO.TXT"},
    {"Temp", "TEMP~2     ", true, "_SIX.TXT"},
    {"docs", "DOCS~1     ", true, "_TEN.TXT"},
    {"Docs", "DOCS       ", false, "_TOP.TXT"},
};

// ---- FAT32: entries written into the clusters of a fresh volume ---------------------------------

class FatVolume {
public:
    explicit FatVolume(const std::string& image) : image_(image) {
        const std::vector<uint8_t> boot = ReadAt(image, 0, 512);
        bps_ = Get16(boot, 11);
        spc_ = boot[13];
        fats_ = boot[16];
        fatStart_ = uint64_t{Get16(boot, 14)} * bps_;
        fatBytes_ = uint64_t{Get32(boot, 36)} * bps_;
        dataStart_ = fatStart_ + fats_ * fatBytes_;
    }

    // Root (cluster 2): each folder at cluster 3 + i holding its file, whose data is at 20 + i.
    void WriteFolders() {
        size_t at = 0;
        for (size_t i = 0; i < std::size(kFolders); ++i) {
            const Folder& f = kFolders[i];
            const uint32_t cluster = 3 + static_cast<uint32_t>(i);
            Put(2, at, LongEntry(f.name, f.alias, f.deleted));
            Put(2, at + 32, ShortEntry(f.alias, 0x10, cluster, 0, f.deleted));
            at += 64;
            if (!f.deleted) SetFat(cluster, 0x0FFFFFFF);
            Put(cluster, 0, ShortEntry(".          ", 0x10, cluster, 0, false));
            Put(cluster, 32, ShortEntry("..         ", 0x10, 0, 0, false));
            std::string alias = std::string("X") + (f.file + 1);
            alias = alias.substr(0, alias.find('.')) + std::string(8 - alias.find('.'), ' ') + "TXT";
            Put(cluster, 64, ShortEntry(alias.c_str(), 0x20, 20 + static_cast<uint32_t>(i), 5, true));
        }
    }

private:
    static std::vector<uint8_t> ShortEntry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size,
                                           bool deleted) {
        std::vector<uint8_t> e(32, 0);
        std::memcpy(e.data(), name11, 11);
        if (deleted) e[0] = 0xE5;
        e[11] = attributes;
        Put16(e, 20, cluster >> 16);
        Put16(e, 26, cluster & 0xFFFF);
        Put32(e, 28, size);
        return e;
    }
    // One long-name entry (names of up to 13 characters), tied to its 8.3 name by the checksum.
    static std::vector<uint8_t> LongEntry(const std::string& name, const char* name11, bool deleted) {
        std::vector<uint8_t> e(32, 0xFF);
        uint8_t sum = 0;
        for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + uint8_t(name11[i]));
        e[0] = deleted ? 0xE5 : 0x41;
        e[11] = 0x0F;
        e[12] = 0;
        e[13] = sum;
        Put16(e, 26, 0);
        const size_t unitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t i = 0; i <= name.size() && i < 13; ++i) Put16(e, unitOffsets[i], i < name.size() ? name[i] : 0);
        return e;
    }
    void Put(uint32_t cluster, size_t at, const std::vector<uint8_t>& entry) {
        WriteAt(image_, ClusterOffset(cluster) + at, entry);
    }
    void SetFat(uint32_t cluster, uint32_t value) {
        std::vector<uint8_t> entry(4, 0);
        Put32(entry, 0, value);
        for (uint32_t copy = 0; copy < fats_; ++copy) WriteAt(image_, fatStart_ + copy * fatBytes_ + cluster * 4, entry);
    }
    uint64_t ClusterOffset(uint32_t cluster) const { return dataStart_ + uint64_t{cluster - 2} * spc_ * bps_; }

    std::string image_;
    uint32_t bps_ = 0, spc_ = 0, fats_ = 0;
    uint64_t fatStart_ = 0, fatBytes_ = 0, dataStart_ = 0;
};

// ---- NTFS: records written into free slots of the master file table ------------------------------

class NtfsVolume {
public:
    explicit NtfsVolume(const std::string& image) : image_(image) {
        const std::vector<uint8_t> boot = ReadAt(image, 0, 512);
        const uint64_t cluster = uint64_t{Get16(boot, 11)} * boot[13];
        mftStart_ = Get32(boot, 48) * cluster;
        table_ = ReadAt(image, mftStart_, kRecordSize * (kFirstRecord + 2 * std::size(kFolders)));
        rootSequence_ = static_cast<uint16_t>(Get16(table_, 5 * kRecordSize + 16));
    }

    // Each folder at record 30 + 2i directly below the root, its file at 31 + 2i.
    void WriteFolders() {
        for (size_t i = 0; i < std::size(kFolders); ++i) {
            const Folder& f = kFolders[i];
            const uint64_t folder = kFirstRecord + 2 * i;
            WriteRecord(folder, f.deleted ? 2 : 3, 5 | uint64_t{rootSequence_} << 48, f.name, true);
            WriteRecord(folder + 1, 0, folder | uint64_t{1} << 48, f.file, false);
        }
    }
    // False when the table is too short for the records above (the volume tool changed).
    bool HasRoom() const {
        for (uint64_t record = kFirstRecord; record < kFirstRecord + 2 * std::size(kFolders); ++record)
            if (std::memcmp(&table_[record * kRecordSize], "FILE", 4) != 0) return false;
        return true;
    }

private:
    static constexpr size_t kRecordSize = 1024;
    static constexpr uint64_t kFirstRecord = 30;  // free: past the system records, before the seed file

    void WriteRecord(uint64_t number, uint16_t flags, uint64_t parent, const std::string& name, bool folder) {
        std::vector<uint8_t> r(kRecordSize, 0);
        std::memcpy(r.data(), "FILE", 4);
        Put16(r, 4, 0x30);  // update sequence array: at 48, 3 entries
        Put16(r, 6, 3);
        Put16(r, 16, 1);    // sequence
        Put16(r, 18, 1);    // links
        Put16(r, 20, 0x38);
        Put16(r, 22, flags);
        Put32(r, 28, kRecordSize);
        Put32(r, 44, static_cast<uint32_t>(number));
        size_t at = 0x38;
        // $FILE_NAME: parent, four times, sizes, attributes, then the name in UTF-16.
        const uint32_t value = 66 + 2 * static_cast<uint32_t>(name.size());
        const uint32_t length = (24 + value + 7) & ~7u;
        Put32(r, at, 0x30);
        Put32(r, at + 4, length);
        Put32(r, at + 16, value);
        Put16(r, at + 20, 24);
        Put64(r, at + 24, parent);
        Put64(r, at + 24 + 48, folder ? 0 : 5);
        Put32(r, at + 24 + 56, folder ? 0x10000000 : 0x20);
        r[at + 24 + 64] = static_cast<uint8_t>(name.size());
        r[at + 24 + 65] = 1;  // Win32 name
        for (size_t i = 0; i < name.size(); ++i) Put16(r, at + 24 + 66 + 2 * i, static_cast<uint8_t>(name[i]));
        at += length;
        if (!folder) {  // resident unnamed $DATA of 5 bytes
            Put32(r, at, 0x80);
            Put32(r, at + 4, 32);
            Put32(r, at + 16, 5);
            Put16(r, at + 20, 24);
            std::memcpy(&r[at + 24], "hello", 5);
            at += 32;
        }
        Put32(r, at, 0xFFFFFFFF);
        Put32(r, 24, static_cast<uint32_t>(at + 8));
        // Update sequence: the last two bytes of each 512-byte half move into the array.
        Put16(r, 48, 1);
        for (size_t sector = 0; sector < 2; ++sector) {
            const size_t end = 512 * sector + 510;
            r[50 + 2 * sector] = r[end];
            r[51 + 2 * sector] = r[end + 1];
            Put16(r, end, 1);
        }
        WriteAt(image_, mftStart_ + number * kRecordSize, r);
    }

    std::string image_;
    std::vector<uint8_t> table_;  // the records up to the last one written
    uint64_t mftStart_ = 0;
    uint16_t rootSequence_ = 0;
};

// ---- What the scans list and what a tick reaches --------------------------------------------------

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

template <class Node>
std::vector<Node*> Children(Node* parent) {
    std::vector<Node*> children;
    for (Node* child = parent->firstChild; child; child = child->next) children.push_back(child);
    return children;
}

template <class Node>
void ExpectNamesApart(Node* parent) {
    std::set<std::string> seen;
    for (const Node* child : Children(parent))
        EXPECT_TRUE(seen.insert(Lower(child->name)).second) << "\"" << child->name << "\" is listed twice";
}

// The names of the ticked files anywhere below the volume node.
template <class Node>
std::vector<std::string> TickedFiles(Node* volume) {
    std::vector<std::string> ticked;
    std::vector<Node*> stack{volume};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->kind == kNodeFile && node->checkState) ticked.push_back(node->name);
        for (Node* child : Children(node)) stack.push_back(child);
    }
    return ticked;
}

// Each folder of the volume, found by its path as the tree's click handler finds it, ticked and
// unticked again: the lookup must land on that folder and the tick reach its own file.
template <class Node, class Find, class Tick>
void TickEachFolder(CRecoveryEngine& engine, Node* volume, Find find, Tick tick) {
    size_t folders = 0;
    for (Node* folder : Children(volume)) {
        if (folder->kind != kNodeFolder) continue;
        ++folders;
        SCOPED_TRACE(folder->name);
        ReplacePathList(engine, {volume->name, folder->name});
        Node* found = nullptr;
        ASSERT_EQ(find(&found), 0);
        EXPECT_EQ(found, folder) << "the lookup took \"" << found->name << "\"";
        uint64_t bytes = 0;
        tick(uint8_t{1}, &bytes);
        std::vector<std::string> own;
        for (const Node* child : Children(folder))
            if (child->kind == kNodeFile) own.push_back(child->name);
        EXPECT_EQ(own.size(), 1u);
        EXPECT_EQ(TickedFiles(volume), own);
        tick(uint8_t{0}, &bytes);
    }
    EXPECT_EQ(folders, std::size(kFolders));
}

TEST(RepeatedFolderNames, Fat32FoldersStayApartAndTickTheirOwnFiles) {
    TempDir dir;
    const std::string image = MakeVolume(dir, "34M", "mkfs.fat -F 32 -s 1 -S 512");
    ASSERT_FALSE(image.empty()) << "mkfs.fat failed";
    FatVolume volume(image);
    volume.WriteFolders();
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource(kDevice, "", 0, 0);
    engine.SetFileSystemName("FAT32");
    ASSERT_EQ(engine.ReadFat32BootSector(), 0);
    ASSERT_EQ(engine.BuildFat32Tree(), 2);
    FatNode* top = engine.m_pFatRoot->firstChild;
    ASSERT_NE(top, nullptr);
    for (FatNode* folder : Children(top)) ASSERT_EQ(engine.LoadFastFatChildren(folder, 0), 2);
    // The first repeat keeps its "$Dir0"; each further one gets the next number.
    std::vector<std::string> names;
    for (const FatNode* node : Children(top)) names.push_back(node->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Temp", "$Dir0", "$Dir1", "docs", "$Dir2"}));
    ExpectNamesApart(top);
    TickEachFolder(
        engine, top,
        [&](FatNode** found) {
            int32_t kind = 0;
            const int result = engine.FindFatNodeByPath(&kind);
            *found = engine.m_pFatCurrent;
            return result;
        },
        [&](uint8_t checked, uint64_t* bytes) { engine.PropagateFatCheck(checked, bytes, nullptr, nullptr); });
}

TEST(RepeatedFolderNames, NtfsFoldersStayApartAndTickTheirOwnFiles) {
    TempDir dir;
    const std::string image = MakeVolume(dir, "8M", "mkntfs -Q -F");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    // One file copied in makes the table grow past the records written below.
    WriteWholeFile(dir / "seed.txt", {'x'});
    int status = -1;
    RunCommand("ntfscp -f " + ShellQuote(image) + " " + ShellQuote(dir / "seed.txt") + " seed.txt >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "ntfscp failed";
    NtfsVolume volume(image);
    ASSERT_TRUE(volume.HasRoom());
    volume.WriteFolders();
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    const scanharness::ScanOutcome outcome = scanharness::RunFastScan(engine, kDevice);
    ASSERT_EQ(outcome.bootResult, 0);
    ASSERT_FALSE(outcome.aborted);
    VfsNode* top = engine.m_pVfsRoot->firstChild;
    ASSERT_NE(top, nullptr);
    std::multiset<std::string> names;
    for (const VfsNode* node : Children(top)) names.insert(Lower(node->name));
    EXPECT_EQ(names.count("lost files"), 1u);
    ExpectNamesApart(top);
    TickEachFolder(
        engine, top,
        [&](VfsNode** found) {
            int32_t kind = 0;
            const int result = engine.FindVfsNodeByPath(&kind);
            *found = engine.m_pVfsCurrent;
            return result;
        },
        [&](uint8_t checked, uint64_t* bytes) { engine.PropagateVfsCheck(checked, bytes, nullptr, nullptr); });
}

}  // namespace
