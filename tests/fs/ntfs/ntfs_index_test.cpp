// Index lookup: every name The Sleuth Kit's fls lists in the fixture folders is found in its
// parent's $I30 index at its own MFT reference, absent names end at -34, collation follows its
// rules, and an index whose child VCNs lead round in a circle ends with an error.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/ntfs_records.h"
#include "ondisk/NtfsIndex.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct Listed {
    uint64_t inode;
    std::string path;
};

// The live names fls lists (recursively, with paths), named streams left out.
std::vector<Listed> FlsNames(const std::string& image) {
    std::vector<Listed> names;
    std::istringstream lines(RunCommand("fls -r -p " + ShellQuote(image)));
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('*') < tab) continue;
        std::string path = line.substr(tab + 1);
        // Named streams, and the virtual folder The Sleuth Kit adds for orphans, are not index entries.
        if (path.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0) continue;
        size_t number = line.find_first_of("0123456789", 4);
        names.push_back({std::stoull(line.substr(number)), path});
    }
    return names;
}

class MountedImage {
public:
    explicit MountedImage(const std::string& image, bool writable = false)
        : disks_(image + (writable ? "" : "@ro")) {
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        vol_ = ntfs_mount_volume(handle_, 0);
    }
    ~MountedImage() {
        ntfs_unmount_volume(vol_, 0);
        CloseHandle(handle_);
    }
    NtfsVolumeRecord* vol() { return vol_; }

private:
    ScopedDisks disks_;
    HANDLE handle_;
    NtfsVolumeRecord* vol_;
};

// The $FILE_NAME values of an inode whose parent is `parent`.
std::vector<std::vector<uint8_t>> FileNamesUnder(NtfsInode* ni, uint64_t parent) {
    std::vector<std::vector<uint8_t>> values;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    while (ntfs_lookup_attr(AT_FILE_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, 0) == 0) {
        const uint8_t* v = ctx->attr + le::U16(ctx->attr + 20);
        if (MREF(le::U64(v)) == parent) values.emplace_back(v, v + le::U32(ctx->attr + 16));
    }
    ntfs_free(ctx);
    return values;
}

// Looks a FILE_NAME key up in a folder's $I30; the MFT reference of the entry found, or -1 with the
// engine's error.
int64_t Lookup(NtfsVolumeRecord* vol, uint64_t folder, const std::vector<uint8_t>& key) {
    NtfsInode* dir = ntfs_open_inode(vol, folder, 0);
    if (!dir) return -2;
    NtfsIndexContext* ictx = ntfs_get_index_ctx(dir, NTFS_I30, 4);
    int64_t found = -1;
    if (ntfs_lookup_index_entry(key.data(), static_cast<int>(key.size()), ictx, 0) == 0)
        found = static_cast<int64_t>(MREF(le::U64(ictx->entry)));
    int32_t error = ntfs_error_code;
    ntfs_put_index_ctx(ictx, 0);
    ntfs_close_inode(dir, 0);
    ntfs_error_code = error;
    return found;
}

}  // namespace

TEST(IndexLookup, EveryListedNameIsFoundAtItsReference) {
    // ntfs_big_clusters_s4k: index blocks smaller than its clusters, on 4,096-byte sectors.
    for (const char* name : {"ntfs_index", "ntfs_basic", "ntfs_big_clusters_s4k"}) {
        const std::string image = FixturePath(std::string(name) + ".img");
        std::vector<Listed> listed = FlsNames(image);
        std::map<std::string, uint64_t> folders{{"", 5}};
        for (const Listed& l : listed) folders[l.path] = l.inode;
        MountedImage mounted(image);
        ASSERT_NE(mounted.vol(), nullptr) << name;
        size_t found = 0;
        for (const Listed& l : listed) {
            size_t slash = l.path.rfind('/');
            uint64_t parent = folders[slash == std::string::npos ? "" : l.path.substr(0, slash)];
            NtfsInode* ni = ntfs_open_inode(mounted.vol(), l.inode, 0);
            ASSERT_NE(ni, nullptr) << l.path;
            auto keys = FileNamesUnder(ni, parent);
            ntfs_close_inode(ni, 0);
            ASSERT_FALSE(keys.empty()) << l.path;
            for (const auto& key : keys) {
                EXPECT_EQ(Lookup(mounted.vol(), parent, key), static_cast<int64_t>(l.inode)) << name << " " << l.path;
                ++found;
            }
            // The same name with one more character is not there, and ends the search at -34.
            std::vector<uint8_t> absent = keys[0];
            absent[ntfs::kFileNameNameLength] = static_cast<uint8_t>(absent[ntfs::kFileNameNameLength] + 1);
            absent.push_back('~');
            absent.push_back(0);
            EXPECT_EQ(Lookup(mounted.vol(), parent, absent), -1) << l.path;
            EXPECT_EQ(ntfs_error_code, NTFS_ENOENT) << l.path;
        }
        EXPECT_GT(found, std::string(name) == "ntfs_index" ? 3000u : std::string(name) == "ntfs_basic" ? 30u : 400u);
    }
}

TEST(IndexLookup, CollationRules) {
    ntfstest::FakeVolume fv;
    auto nameKey = [](const std::u16string& name) {
        std::vector<uint8_t> key(0x42 + 2 * name.size(), 0);
        key[0x40] = static_cast<uint8_t>(name.size());
        for (size_t i = 0; i < name.size(); ++i) le::Put16(key.data() + 0x42 + 2 * i, name[i]);
        return key;
    };
    const auto a = nameKey(u"a"), upperA = nameKey(u"A"), ab = nameKey(u"ab"), b = nameKey(u"B");
    const struct {
        int rule;
        std::vector<uint8_t> k1, k2;
        int expected;
    } cases[] = {
        {1, a, upperA, 1},       {1, upperA, a, -1},     {1, a, ab, -1},      {1, ab, b, -1},  {1, a, a, 0},
        {0, {0x61, 0x62}, {0x61, 0x62, 0x63}, -1},       {0, {0x62}, {0x61, 0x62}, 1},
        {0x10, {1, 0, 0, 0}, {0, 1, 0, 0}, -1},           {0x10, {1, 0, 0}, {1, 0, 0, 0}, -2},
        {0x13, {1}, {1}, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntfs_collate_keys(&fv.vol, c.rule, c.k1.data(), static_cast<int>(c.k1.size()), c.k2.data(),
                                    static_cast<int>(c.k2.size())),
                  c.expected)
            << "rule " << c.rule;
    EXPECT_EQ(ntfs_collation_rule_known(0x10), 1);
    EXPECT_EQ(ntfs_collation_rule_known(2), 0);
}

// Every child VCN of the node blocks of `Many` made to point at its own block: a descent that would
// never end stops with an error.
TEST(IndexLookup, ChildVcnsLeadingRoundEndTheLookup) {
    TempDir dir;
    const std::string image = imagefile::CopyOf(dir, "ntfs_index.img");
    uint64_t many = 0, first = 0;
    for (const Listed& l : FlsNames(image)) {
        if (l.path == "Many") many = l.inode;
        if (l.path == "Many/entry 0000.txt") first = l.inode;
    }
    ASSERT_NE(many, 0u);
    std::vector<uint8_t> someKey;
    {
        MountedImage mounted(image, true);
        ASSERT_NE(mounted.vol(), nullptr);
        NtfsInode* ni = ntfs_open_inode(mounted.vol(), many, 0);
        NtfsAttr* alloc = ntfs_open_attr(ni, AT_INDEX_ALLOCATION, NTFS_I30, 4, 0);
        ASSERT_NE(alloc, nullptr);
        const uint32_t blockSize = mounted.vol()->indexRecordSize;
        std::vector<uint8_t> block(blockSize);
        int patched = 0;
        for (int64_t vcnPos = 0; vcnPos < alloc->dataSize; vcnPos += blockSize) {
            if (ntfs_read_attr_records(alloc, vcnPos, 1, blockSize, block.data(), 0) != 1) continue;
            uint8_t* header = block.data() + ntfs::kIndexBlockHeader;
            if (!(ntfs::ReadIndexHeader(header).flags & ntfs::kIndexNodeHasChildren)) continue;
            const int64_t self = ntfs::IndexBlockVcn(block.data());
            uint8_t* e = header + ntfs::ReadIndexHeader(header).entriesOffset;
            for (;;) {
                ntfs::IndexEntry fields = ntfs::ReadIndexEntry(e);
                if (fields.flags & ntfs::kIndexEntryHasChild) {
                    ntfstest::Put64(block, static_cast<size_t>(e + fields.length - 8 - block.data()),
                                    static_cast<uint64_t>(self));
                    ++patched;
                }
                if (fields.flags & ntfs::kIndexEntryLast) break;
                e += fields.length;
            }
            ASSERT_EQ(ntfs_write_mst_blocks(alloc, vcnPos, 1, blockSize, block.data(), 0), 1);
        }
        EXPECT_GT(patched, 0) << "Many has no node blocks";
        ntfs_close_attr(alloc);
        NtfsInode* file = ntfs_open_inode(mounted.vol(), first, 0);
        ASSERT_NE(file, nullptr);
        someKey = FileNamesUnder(file, many).at(0);
        ntfs_close_inode(file, 0);
        ntfs_close_inode(ni, 0);
    }
    MountedImage mounted(image);
    EXPECT_EQ(Lookup(mounted.vol(), many, someKey), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
}
