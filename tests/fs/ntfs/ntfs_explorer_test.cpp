// The explorer's decoding of one index node: every entry bounded by the node, short DOS names and
// system files left out, folders told by the directory bit alone, a node larger than 512 bytes
// read whole; and the cancel points that browsing turns off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"

namespace {

struct EntrySpec {
    std::string name;
    uint8_t nameSpace = 1;  // Win32
    uint32_t attributes = 0x20;
    uint64_t record = 100;
};

// An index node: header (entries at 16), the entries, the closing entry.
std::vector<uint8_t> Node(const std::vector<EntrySpec>& entries) {
    std::vector<uint8_t> node(16, 0);
    for (const EntrySpec& e : entries) {
        const uint32_t key = 0x42 + 2 * uint32_t(e.name.size());
        const uint32_t length = (16 + key + 7) & ~7u;
        std::vector<uint8_t> entry(length, 0);
        std::memcpy(entry.data(), &e.record, 6);
        entry[8] = uint8_t(length), entry[9] = uint8_t(length >> 8);
        entry[10] = uint8_t(key), entry[11] = uint8_t(key >> 8);
        uint8_t* k = entry.data() + 16;
        const uint64_t size = 1536;
        std::memcpy(k + 0x30, &size, 8);
        std::memcpy(k + 0x38, &e.attributes, 4);
        k[0x40] = uint8_t(e.name.size());
        k[0x41] = e.nameSpace;
        for (size_t i = 0; i < e.name.size(); ++i) k[0x42 + 2 * i] = uint8_t(e.name[i]);
        node.insert(node.end(), entry.begin(), entry.end());
    }
    std::vector<uint8_t> end(16, 0);
    end[8] = 16, end[12] = 2;
    node.insert(node.end(), end.begin(), end.end());
    const uint32_t entriesOffset = 16, inUse = uint32_t(node.size());
    std::memcpy(node.data(), &entriesOffset, 4);
    std::memcpy(node.data() + 4, &inUse, 4);
    std::memcpy(node.data() + 8, &inUse, 4);
    return node;
}

struct Decoded {
    bool whole;
    std::vector<std::string> names;
    std::vector<uint64_t> kinds;
};

Decoded Decode(const std::vector<uint8_t>& node, uint32_t bytes) {
    std::vector<NtfsDirEntry*> entries;
    Decoded out{NtfsDecodeIndexNode(node.data(), bytes, &entries), {}, {}};
    for (NtfsDirEntry* e : entries) {
        out.names.push_back(e->name);
        out.kinds.push_back(e->kind);
        delete e;
    }
    return out;
}

TEST(NtfsExplorerIndexNode, ListsWhatTheFolderShows) {
    const std::string longName(40, 'n');
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        std::vector<std::string> names;
        std::vector<uint64_t> kinds;
    } cases[] = {
        {"a node of 700 bytes is read whole",
         {{longName + "1"}, {longName + "2"}, {longName + "3"}, {longName + "4"}},
         {longName + "1", longName + "2", longName + "3", longName + "4"},
         {0x20, 0x20, 0x20, 0x20}},
        {"a long name and its DOS alias are listed once",
         {{"Long File Name.txt", 1}, {"LONGFI~1.TXT", 2}, {"both.txt", 3}},
         {"Long File Name.txt", "both.txt"},
         {0x20, 0x20}},
        {"hidden, system or archive folders are folders",
         {{"Hidden", 1, 0x10000006}, {"Archive", 1, 0x10000020}, {"file", 1, 0x06}},
         {"Hidden", "Archive", "file"},
         {0x10, 0x10, 0x20}},
        {"system files and the folder itself are left out in any case",
         {{"$MFT"}, {"$Recycle.Bin", 1, 0x10000006}, {"."}, {"$boot"}, {"kept"}},
         {"kept"},
         {0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> node = Node(c.entries);
        if (std::string(c.what).find("700") != std::string::npos) { ASSERT_GT(node.size(), 512u); }
        const Decoded d = Decode(node, uint32_t(node.size()));
        EXPECT_TRUE(d.whole);
        EXPECT_EQ(d.names, c.names);
        EXPECT_EQ(d.kinds, c.kinds);
    }
}

TEST(NtfsExplorerIndexNode, EntriesThatRunPastTheNodeEndTheWalk) {
    const std::vector<uint8_t> node = Node({{"first"}, {"second"}});
    // Cut inside the second entry: the first stays, nothing past the node is read.
    const uint32_t cut = 16 + 96 + 20;  // "first" takes 96 bytes
    const Decoded d = Decode(node, cut);
    EXPECT_FALSE(d.whole);
    EXPECT_EQ(d.names, std::vector<std::string>{"first"});
    // A key length beyond its entry, and a name beyond its key.
    for (size_t field : {size_t(16 + 10), size_t(16 + 16 + 0x40)}) {
        std::vector<uint8_t> bad = Node({{"first"}});
        bad[field] = 0xF0;
        EXPECT_FALSE(Decode(bad, uint32_t(bad.size())).whole) << field;
    }
}

TEST(NtfsExplorerIndexNode, SizeTextsOfTheList) {
    const std::vector<uint8_t> node = Node({{"a.bin"}});
    std::vector<NtfsDirEntry*> entries;
    ASSERT_TRUE(NtfsDecodeIndexNode(node.data(), uint32_t(node.size()), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->sizeText, "1.50 KB");
    EXPECT_EQ(entries[0]->recordNumber, 100u);
    NtfsFreeDirEntries(entries[0]);
}

// A stop request meant for a worker survives a browse and is still there for the job.
TEST(NtfsExplorerCancelPoints, OffLeavesTheJobFlagsAlone) {
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    ntfs_set_cancel_points(false);
    EXPECT_FALSE(ntfs_cancel_requested());
    ntfs_set_cancel_points(true);
    EXPECT_EQ(g_bStopRequested.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 1);
    EXPECT_TRUE(ntfs_cancel_requested());
    EXPECT_EQ(g_bJobRunning.load(), 0);
}

}  // namespace
