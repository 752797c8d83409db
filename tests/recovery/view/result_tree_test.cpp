// The result trees in a tree control: the fills' first level, the path lookups (whole paths
// only) and the check propagation over engine nodes, totals and state images.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/view/ResultTreeItems.h"
#include "support/vfs_children.h"

namespace {

// A small NTFS-shaped tree:
//   holder / "C: (NTFS)" / Docs / a.txt (10), b.txt (0)
//                        / Pics / c.jpg (5)
//                        / Empty
//                        / top.bin (7, deleted, shown as a leaf at the top)
struct TickTree {
    CRecoveryEngine engine;
    CTreeCtrl tree;
    std::map<std::string, VfsNode*> nodes;
    std::map<std::string, HTREEITEM> items;

    TickTree() {
        engine.Init();
        tree.Create(TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES, CRect(0, 0, 300, 300), nullptr, 1513);
        VfsNode* top = Add(engine.m_pVfsRoot, "top", "C: (NTFS)", kNodeFolder, 0);
        Add(Add(top, "Docs", "Docs", kNodeFolder, 0), "a", "a.txt", kNodeFile, 10);
        Add(nodes["Docs"], "b", "b.txt", kNodeFile, 0);
        Add(Add(top, "Pics", "Pics", kNodeFolder, 0), "c", "c.jpg", kNodeFile, 5);
        Add(top, "Empty", "Empty", kNodeFolder, 0);
        Add(top, "f", "top.bin", kNodeFile, 7);
        for (auto& [key, node] : nodes) node->deleted = 1, node->marked = 1;
        engine.FillVfsTreeRoot(&tree);
        items["top"] = tree.GetRootItem();
        for (HTREEITEM item = tree.GetChildItem(items["top"]); item; item = tree.GetNextSiblingItem(item))
            items[Key(tree.GetItemText(item).toStdString())] = item;
        // The folders opened, as the tree control's loader gives them their children's items.
        for (const char* folder : {"Docs", "Pics"}) {
            tree.DeletePlaceholderChild(items[folder]);
            for (VfsNode* child = nodes[folder]->firstChild; child; child = child->next)
                items[Key(child->name)] = tree.InsertItem(QString::fromStdString(child->name), items[folder]);
        }
    }
    std::string Key(const std::string& name) {
        for (auto& [key, node] : nodes)
            if (node->name == name) return key;
        return name;
    }
    VfsNode* Add(VfsNode* parent, const std::string& key, const std::string& name, int32_t kind, uint64_t size) {
        auto* node = new VfsNode;
        node->name = name;
        node->kind = kind;
        node->size = size;
        testsupport::VfsChildAppender(parent).Append(node);
        nodes[key] = node;
        return node;
    }
    std::vector<std::string> PathOf(const std::string& key) {
        std::vector<std::string> path;
        for (VfsNode* node = nodes[key]; node && node != engine.m_pVfsRoot; node = node->parent)
            path.insert(path.begin(), node->name);
        return path;
    }
    // A click on the item's check box as the tree control hands it on.
    void Toggle(const std::string& key) {
        HTREEITEM item = items[key];
        const int newState = tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12 == 3 ? 1 : 3;
        ReplacePathList(engine, PathOf(key));
        int32_t kind = 0;
        ASSERT_EQ(engine.FindVfsNodeByPath(&kind), 0) << key;
        EXPECT_EQ(engine.PropagateVfsCheck(newState == 3, &g_u64CheckedBytes, &tree, item), 2);
        if (item == tree.GetRootItem() && newState == 1) g_u64CheckedFileCount = g_u64CheckedBytes = 0;
        guitest::PumpEvents();
    }
    std::string Bytes() {
        std::ostringstream out;
        for (const char* key : {"top", "Docs", "a", "b", "Pics", "c", "Empty", "f"}) out << int(nodes[key]->checkState);
        return out.str();
    }
    std::string States() {
        std::ostringstream out;
        for (const char* key : {"top", "Docs", "a", "b", "Pics", "c", "Empty", "f"})
            out << (tree.GetItemState(items[key], TVIS_STATEIMAGEMASK) >> 12);
        return out.str();
    }
};

TEST(ResultTreeChecks, TicksReachNodesTotalsAndItems) {
    struct Case {
        const char* name;
        std::vector<std::string> clicks;
        uint64_t presetCount, presetBytes;  // totals before the clicks
        const char* bytes;                  // check bytes: top Docs a b Pics c Empty f
        const char* states;                 // state images in the same order
        uint64_t count, total;
    } cases[] = {
        {"ticking the top ticks 10, 0 and 5 bytes and the top-level file", {"top"}, 0, 0, "11111111", "33333333", 4, 22},
        {"unticking the top again empties both totals", {"top", "top"}, 0, 0, "00000000", "11111111", 0, 0},
        {"one folder of several: its parent is partly ticked", {"Docs"}, 0, 0, "11110000", "23331111", 2, 10},
        {"ticking a folder whose files are all ticked changes no total", {"Docs", "Docs", "Docs"}, 0, 0, "11110000",
         "23331111", 2, 10},
        {"unticking one of two ticked sibling folders", {"Docs", "Pics", "Docs"}, 0, 0, "10001100", "21113311", 1, 5},
        {"unticking the only ticked folder clears its parent", {"Pics", "Pics"}, 0, 0, "00000000", "11111111", 0, 0},
        {"a deleted file at the NTFS top level counts", {"f"}, 0, 0, "10000001", "21111113", 1, 7},
        {"ticking the last unticked sibling ticks the parent", {"Docs", "Pics", "Empty", "f"}, 0, 0, "11111111",
         "33333333", 4, 22},
        {"totals left by other folders are added to", {"Pics"}, 3, 100, "10001100", "21113311", 4, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickTree t;
        g_u64CheckedFileCount = c.presetCount;
        g_u64CheckedBytes = c.presetBytes;
        for (const std::string& click : c.clicks) t.Toggle(click);
        EXPECT_EQ(t.Bytes(), c.bytes);
        EXPECT_EQ(t.States(), c.states);
        EXPECT_EQ(g_u64CheckedFileCount, c.count);
        EXPECT_EQ(g_u64CheckedBytes, c.total);
    }
}

// A Fast Scan keeps the volume's live entries without showing them (unmarked): the boxes follow
// what the user can tick, so ticking every shown entry fills the boxes above, and one click on a
// full top clears everything.
TEST(ResultTreeChecks, EntriesTheTreeDoesNotShowDoNotWeigh) {
    struct Case {
        const char* name;
        std::vector<std::string> clicks;
        const char* states;  // top Docs a b Pics c Empty f
        const char* bytes;
        const char* hidden;  // check bytes of live.txt, Live, inner.txt, d.txt
    } cases[] = {
        // A ticked folder takes everything below it, its live file too.
        {"every shown entry below the top ticked one by one", {"Docs", "Pics", "Empty", "f"}, "33333333", "11111111",
         "0001"},
        {"both shown files of a folder that also holds a live one", {"a", "b"}, "23331111", "11110000", "0000"},
        {"the full top unticked with one click", {"Docs", "Pics", "Empty", "f", "top"}, "11111111", "00000000", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickTree t;
        t.Add(t.nodes["top"], "live", "live.txt", kNodeFile, 3);
        t.Add(t.Add(t.nodes["top"], "Live", "Live", kNodeFolder, 0), "inner", "inner.txt", kNodeFile, 4);
        t.Add(t.nodes["Docs"], "docLive", "d.txt", kNodeFile, 2);
        for (const std::string& click : c.clicks) t.Toggle(click);
        EXPECT_EQ(t.States(), c.states);
        EXPECT_EQ(t.Bytes(), c.bytes);
        std::string hidden;
        for (const char* key : {"live", "Live", "inner", "docLive"}) hidden += char('0' + t.nodes[key]->checkState);
        EXPECT_EQ(hidden, c.hidden);
    }
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
}

// What the tree's ticks leave below a node and among its siblings, as the lookups' current node
// sees them.
TEST(ResultTreeChecks, SubtreeStateAndTickedSiblingFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> clicks;
        const char* node;
        int subtree;       // 1 nothing ticked below, 2 a mix, 3 everything
        int siblingFile;   // a ticked file among the node's parent's children
    } cases[] = {
        {"nothing ticked", {}, "Docs", 1, 0},
        {"an empty folder counts as nothing ticked", {"top"}, "Empty", 1, 1},
        {"one of two files", {"a"}, "Docs", 2, 0},
        {"one of two files, seen from the ticked file", {"a"}, "a", 1, 1},
        {"both files", {"a", "b"}, "Docs", 3, 0},
        {"a folder below the top, the top's file unticked", {"Docs"}, "top", 2, 0},
        {"the top's own file ticked", {"f"}, "Pics", 1, 1},
        {"a ticked folder is no ticked file", {"Pics"}, "Docs", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickTree t;
        for (const std::string& click : c.clicks) t.Toggle(click);
        ReplacePathList(t.engine, t.PathOf(c.node));
        int32_t kind = 0;
        ASSERT_EQ(t.engine.FindVfsNodeByPath(&kind), 0);
        int state = 0;
        EXPECT_EQ(t.engine.GetVfsSubtreeCheckState(&state), 0);
        EXPECT_EQ(state, c.subtree);
        EXPECT_EQ(t.engine.VfsParentHasCheckedFile(), c.siblingFile);
    }
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
}

TEST(ResultTreeChecks, FatSubtreeStateAndTickedSiblingFiles) {
    CRecoveryEngine engine;
    engine.Init();
    auto add = [](FatNode* parent, const char* name, int32_t kind, uint8_t checked) {
        auto* node = new FatNode;
        node->name = name;
        node->kind = kind;
        node->checkState = checked;
        node->parent = parent;
        FatNode** link = &parent->firstChild;
        while (*link) link = &(*link)->next;
        return *link = node;
    };
    FatNode* volume = add(engine.m_pFatRoot, "E: (FAT32)", kNodeFolder, 0);
    FatNode* folder = add(volume, "DOCS", kNodeFolder, 0);
    add(folder, "A.TXT", kNodeFile, 1);
    add(folder, "B.TXT", kNodeFile, 0);
    ReplacePathList(engine, {"E: (FAT32)", "DOCS"});
    int32_t kind = 0;
    ASSERT_EQ(engine.FindFatNodeByPath(&kind), 0);
    int state = 0;
    EXPECT_EQ(engine.GetFatSubtreeCheckState(&state), 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(engine.FatParentHasCheckedFile(), 0);
    ReplacePathList(engine, {"E: (FAT32)", "DOCS", "B.TXT"});
    ASSERT_EQ(engine.FindFatNodeByPath(&kind), 0);
    EXPECT_EQ(engine.FatParentHasCheckedFile(), 1);

    // The getter counts every node below, also those the user cannot tick: a damaged folder left
    // unticked beside a ticked file makes a mix, while the folder's box weighs the file alone.
    FatNode* pics = add(volume, "PICS", kNodeFolder, 0);
    add(pics, "C.JPG", kNodeFile, 1);
    add(pics, "LOST", kNodeFolder, 0)->invalidFolder = true;
    ReplacePathList(engine, {"E: (FAT32)", "PICS"});
    ASSERT_EQ(engine.FindFatNodeByPath(&kind), 0);
    EXPECT_EQ(engine.GetFatSubtreeCheckState(&state), 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(CheckBoxIndex(pics), 3);
}

TEST(DeepScanFolderLabels, TypeAndPrefixFromTheFirst19Characters) {
    const struct {
        const char* label;
        int code;
        const char* prefix;
    } cases[] = {
        {"RECOVERED_JPG_FILES (1-50)", kCarveJpg, "recovered_jpg_files("},
        {"recovered_doc_files", kCarveDoc, "recovered_doc_files("},
        {"recovered_docx_files", kCarveDocx, "recovered_docx_files("},
        {"Recovered Files", 0, ""},
        {"recovered_jp", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int code = -1;
        std::string prefix = "left over";
        EXPECT_EQ(CarveFolderTypeFromLabel(c.label, &code, &prefix), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(prefix, c.prefix);
    }
}

TEST(ResultTreeChecks, TotalsNeverGoBelowZero) {
    TickTree t;
    g_u64CheckedFileCount = g_u64CheckedBytes = 0;
    t.Toggle("Docs");  // 2 files, 10 bytes
    g_u64CheckedBytes = 4;  // as if a reset left the total behind the ticks
    t.Toggle("Docs");       // a.txt (10) cannot be taken from 4; the count reaching 0 empties it
    EXPECT_EQ(g_u64CheckedFileCount, 0u);
    EXPECT_EQ(g_u64CheckedBytes, 0u);
    t.Toggle("Docs");
    g_u64CheckedFileCount = 5;
    g_u64CheckedBytes = 4;
    t.Toggle("Docs");  // 10 is skipped, 0 changes nothing
    EXPECT_EQ(g_u64CheckedFileCount, 3u);
    EXPECT_EQ(g_u64CheckedBytes, 4u);
}

TEST(ResultTreeLookups, EveryComponentMustMatch) {
    TickTree t;
    struct Case {
        std::vector<std::string> path;
        int result;
        const char* current;  // name of the current node afterwards
    } cases[] = {
        {{"C: (NTFS)", "Docs", "a.txt"}, 0, "a.txt"},
        {{"c: (ntfs)", "DOCS"}, 0, "Docs"},
        {{"C: (NTFS)", "Gone", "c.jpg"}, 1, "Docs"},       // a missing middle folder: nothing
        {{"C: (NTFS)", "Pics", "a.txt"}, 1, "Docs"},       // a.txt lies elsewhere
        {{"Other (NTFS)", "Docs"}, 1, "Docs"},
        {{"C: (NTFS)", "Doc"}, 1, "Docs"},                 // whole names only
        {{}, 1, "Docs"},
    };
    for (const Case& c : cases) {
        ReplacePathList(t.engine, c.path);
        int32_t kind = -1;
        EXPECT_EQ(t.engine.FindVfsNodeByPath(&kind), c.result) << c.path.size();
        ASSERT_NE(t.engine.m_pVfsCurrent, nullptr);
        EXPECT_EQ(t.engine.m_pVfsCurrent->name, c.current);
        if (c.result != 0) { EXPECT_EQ(kind, 0); }
    }
    CRecoveryEngine empty;
    empty.Init();
    int32_t kind = 0;
    EXPECT_EQ(empty.FindVfsNodeByPath(&kind), 99);
    EXPECT_EQ(empty.FindFatNodeByPath(&kind), 1);
    EXPECT_EQ(empty.FindCarveNodeByPath(), 99);
}

TEST(ResultTreeFills, NtfsFirstLevelFoldersThenDeletedFiles) {
    TickTree t;
    t.nodes["Empty"]->marked = 0;   // no deleted file below: hidden in a Fast Scan
    t.nodes["Pics"]->indexLost = 1;  // never shown
    auto firstLevel = [&] {
        std::vector<std::string> texts;
        for (HTREEITEM item = t.tree.GetChildItem(t.tree.GetRootItem()); item; item = t.tree.GetNextSiblingItem(item)) {
            int image = 0, selected = 0;
            t.tree.GetItemImage(item, image, selected);
            texts.push_back(t.tree.GetItemText(item).toStdString() + ":" + std::to_string(image) + std::to_string(selected) +
                            (t.tree.HasPlaceholderChild(item) ? "+" : ""));
        }
        return texts;
    };
    t.engine.FillVfsTreeRoot(&t.tree);
    EXPECT_EQ(firstLevel(), (std::vector<std::string>{"Docs:25+", "top.bin:66"}));
    t.engine.FillLostVfsTreeRoot(&t.tree);
    EXPECT_EQ(firstLevel(), (std::vector<std::string>{"Docs:25+", "Empty:25+", "top.bin:66"}));
    EXPECT_TRUE(t.tree.GetItemState(t.tree.GetRootItem(), TVIS_EXPANDED));
}

}  // namespace
