// The explorer's decoding of one index node: every entry bounded by the node, short DOS names and
// system files left out, folders told by the directory bit alone, a node larger than 512 bytes
// read whole; and the cancel points that browsing holds off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsTool.h"
#include "support/support.h"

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

// An entry allocator that runs out of memory after a given number of entries.
int g_entriesLeft = 0;
NtfsDirEntry* RunningOut() { return g_entriesLeft-- > 0 ? new NtfsDirEntry : nullptr; }

struct ScopedShortMemory {
    explicit ScopedShortMemory(int entries) {
        g_entriesLeft = entries;
        NtfsSetDirEntryAllocator(RunningOut);
    }
    ~ScopedShortMemory() { NtfsSetDirEntryAllocator(nullptr); }
};

void ExpectOneMemoryBox(const testsupport::ScopedMessageBoxes& boxes) {
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Can not get more memory.");
    EXPECT_EQ(boxes.calls()[0].type & MB_TYPEMASK, UINT(MB_OK));
}

TEST(NtfsExplorerIndexNode, RunningOutOfMemoryDropsTheNodeAndSaysSo) {
    testsupport::ScopedMessageBoxes boxes;
    const std::vector<uint8_t> node = Node({{"first"}, {"second"}, {"third"}});
    std::vector<NtfsDirEntry*> entries;
    {
        ScopedShortMemory memory(2);
        EXPECT_FALSE(NtfsDecodeIndexNode(node.data(), uint32_t(node.size()), &entries));
    }
    EXPECT_TRUE(entries.empty());
    ExpectOneMemoryBox(boxes);
}

// The 3,006 entries of `Many` fill several index blocks: running out of memory inside one keeps the
// blocks read before it, drops that block's entries, reads no further block and says so once.
TEST(NtfsExplorerFolder, RunningOutOfMemoryEndsTheFolderWithTheBlocksReadSoFar) {
    const std::string image = testsupport::FixturePath("ntfs_index.img");
    if (!testsupport::FileExists(image)) GTEST_SKIP() << "ntfs_index is not built";
    testsupport::ScopedDisks disks(image + "@ro");
    auto readMany = [](CNtfsTool* tool, std::vector<NtfsDirEntry*>* added) {
        tool->SetSelectedPath({"KVINDEX", "Many"});
        tool->FindSelectedNode();
        ASSERT_NE(tool->SelectedEntry(), nullptr);
        ASSERT_EQ(tool->SelectedEntry()->name, "Many");
        EXPECT_EQ(tool->ReadSelectedFolder(0, 0, added), 1);
    };
    std::vector<NtfsDirEntry*> added;
    {
        testsupport::ScopedMessageBoxes boxes;
        CNtfsTool tool;
        ASSERT_EQ(tool.BuildRootTree(0, 0, "KVINDEX"), 1);
        readMany(&tool, &added);
        EXPECT_EQ(added.size(), 3006u);
        EXPECT_TRUE(boxes.calls().empty());
    }
    {
        testsupport::ScopedMessageBoxes boxes;
        CNtfsTool tool;
        ASSERT_EQ(tool.BuildRootTree(0, 0, "KVINDEX"), 1);
        ScopedShortMemory memory(1500);
        readMany(&tool, &added);
        EXPECT_GT(added.size(), 0u);
        EXPECT_LT(added.size(), 1500u);
        size_t children = 0;
        for (const NtfsDirEntry* e = tool.SelectedEntry()->firstChild; e; e = e->next) ++children;
        EXPECT_EQ(children, added.size());
        ExpectOneMemoryBox(boxes);
    }
    {
        // Out of memory at the root's first entry: the volume shows no entries.
        testsupport::ScopedMessageBoxes boxes;
        CNtfsTool tool;
        ScopedShortMemory memory(0);
        ASSERT_EQ(tool.BuildRootTree(0, 0, "KVINDEX"), 1);
        EXPECT_EQ(tool.RootEntry()->firstChild, nullptr);
        ExpectOneMemoryBox(boxes);
    }
}

// A stop request meant for a worker survives a browse and is still there for the job, also when the
// browse runs while a measurement holds the cancel points off: the browse leaves them held.
TEST(NtfsExplorerCancelPoints, ABrowseLeavesAStopAndThePointsAsItFoundThem) {
    const std::string image = testsupport::FixturePath("ntfs_index.img");
    if (!testsupport::FileExists(image)) GTEST_SKIP() << "ntfs_index is not built";
    testsupport::ScopedDisks disks(image + "@ro");
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    {
        const CancelPointsHeld held;
        CNtfsTool tool;
        ASSERT_EQ(tool.BuildRootTree(0, 0, "KVINDEX"), 1);
        EXPECT_FALSE(ntfs_cancel_requested());
    }
    EXPECT_EQ(g_bStopRequested.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 1);
    EXPECT_TRUE(ntfs_cancel_requested());
    EXPECT_EQ(g_bJobRunning.load(), 0);
}

}  // namespace
