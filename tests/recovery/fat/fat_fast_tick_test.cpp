// A ticked volume or folder of a FAT Fast Scan: the folders never opened are read in one load
// before Save Files. Deleted folders whose chains run into one tail of directory clusters (a
// cross-link) read in one tick show, tick and write each file of the tail once, under the first
// folder reaching it (or a folder below the ticked one that showed it already), and the count and
// bytes ticked are what the writer writes. Volumes without cross-links tick what opening every
// folder one by one shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "recovery/RecoveryEngine.h"
#include "recovery/writer_harness.h"
#include "support/fat_shared_tail.h"
#include "support/support.h"

using namespace testsupport;
using namespace writerharness;

namespace {

const char* const kTickDevice = "\\\\.\\PHYSICALDRIVE0";

bool FastScanVolume(CRecoveryEngine& engine, bool fat16) {
    engine.Init();
    engine.SetSource(kTickDevice, "", 0, 0);
    engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
    if ((fat16 ? engine.ReadFat16BootSector() : engine.ReadFat32BootSector()) != 0) return false;
    return (fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree()) == 2 && engine.m_pFatRoot->firstChild;
}

FatNode* ChildNamed(FatNode* folder, const std::string& name) {
    for (FatNode* child = folder->firstChild; child; child = child->next)
        if (child->name == name) return child;
    return nullptr;
}

std::vector<std::string> ChildNames(const FatNode* folder) {
    std::vector<std::string> names;
    for (const FatNode* child = folder->firstChild; child; child = child->next) names.push_back(child->name);
    return names;
}

struct TickTotals {
    uint64_t files = 0, bytes = 0;
};

// The box of `top` ticked as the folder tree ticks it: every node read below it, files counted;
// then the folders never opened read in one load, their files counted too (what the window's
// status line and Save Files get).
TickTotals TickAndLoad(CRecoveryEngine& engine, FatNode* top) {
    TickTotals totals;
    WalkResultTree(top, [&](FatNode* node) {
        node->checkState = 1;
        if (node->kind == kNodeFile) ++totals.files, totals.bytes += node->size;
        return true;
    });
    engine.LoadTickedFastFatFolders(top, &totals.files, &totals.bytes);
    return totals;
}

// Runs the Fast Scan's writer on the engine's ticked files into `out`.
void WriteTicked(CRecoveryEngine& engine, bool fat16, uint64_t total, const std::string& out) {
    RunWriter(engine, total, [&] {
        if (fat16) engine.StartRecoverFat16(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else engine.StartRecoverFat32(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct SharedTailTickCase {
    const char* title;
    bool fat16;
    int openedBefore;  // the folder the user opened before ticking the volume, -1 none
    int liveFolder;    // the folder whose entry is live, -1 none
};

class FatFastScanSharedTailTick : public ::testing::TestWithParam<SharedTailTickCase> {};

// Six folders whose chains run into one tail of 128 deleted files: ticking the volume ticks 134
// files, not 6 × 128 + 6, and Save Files writes each once with its own bytes. The tail shows under
// the first folder, under a live one before the deleted ones, or under the folder the user opened
// before, which showed it already.
TEST_P(FatFastScanSharedTailTick, TicksAndWritesEachFileOnce) {
    const SharedTailTickCase& c = GetParam();
    constexpr int kFolders = 6, kTailClusters = 8;
    TempDir dir;
    SharedTailVolume volume;
    ASSERT_TRUE(MakeSharedTailFatVolume(dir / "shared.img", c.fat16, kFolders, kTailClusters, &volume, c.liveFolder));
    ScopedDisks disks(dir / "shared.img");
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    ASSERT_TRUE(FastScanVolume(engine, c.fat16));
    FatNode* top = engine.m_pFatRoot->firstChild;
    std::vector<FatNode*> folders;
    for (const std::string& name : volume.folders) {
        folders.push_back(ChildNamed(top, name));
        ASSERT_NE(folders.back(), nullptr) << name;
    }
    if (c.openedBefore >= 0) {
        // Opened alone, a folder shows the whole tail.
        ASSERT_EQ(engine.LoadFastFatChildren(folders[c.openedBefore], 0), 2);
        EXPECT_EQ(ChildNames(folders[c.openedBefore]).size(), 1 + volume.tailFiles.size());
    }

    const TickTotals ticked = TickAndLoad(engine, top);
    EXPECT_EQ(ticked.files, volume.Files());
    EXPECT_EQ(ticked.bytes, volume.Bytes());
    const int holder = c.openedBefore >= 0 ? c.openedBefore : std::max(c.liveFolder, 0);
    for (int i = 0; i < kFolders; ++i) {
        std::vector<std::string> expected{volume.ownFiles[i].name};
        if (i == holder)
            for (const SharedTailFile& file : volume.tailFiles) expected.push_back(file.name);
        EXPECT_EQ(ChildNames(folders[i]), expected) << volume.folders[i];
    }

    TempDir out;
    WriteTicked(engine, c.fat16, ticked.bytes, out.path() + "/");
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(g_u64ScanDone.load(), ticked.bytes);
    const std::vector<std::string> written = FilesBelow(out.path());
    EXPECT_EQ(written.size(), ticked.files);
    std::set<std::string> names;
    for (const std::string& path : written) {
        const std::string name = BaseName(path);
        EXPECT_TRUE(names.insert(name).second) << "written twice: " << name;
        const SharedTailFile* file = volume.Find(name);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(ReadWholeFile(out / path), std::vector<uint8_t>(file->bytes.begin(), file->bytes.end())) << path;
    }
    EXPECT_EQ(names.size(), volume.Files());
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatFastScanSharedTailTick,
                         ::testing::Values(SharedTailTickCase{"fat32", false, -1, -1},
                                           SharedTailTickCase{"fat32_third_folder_opened_before", false, 2, -1},
                                           SharedTailTickCase{"fat32_fifth_folder_live", false, -1, 4},
                                           SharedTailTickCase{"fat16", true, -1, -1},
                                           SharedTailTickCase{"fat16_last_folder_opened_before", true, 5, -1}),
                         [](const ::testing::TestParamInfo<SharedTailTickCase>& info) { return info.param.title; });

// ---- Volumes without cross-links ----

struct ShownNode {
    int32_t kind;
    uint8_t deleted, invalidFolder, checkState;
    uint64_t size;
    bool operator==(const ShownNode& o) const {
        return std::tie(kind, deleted, invalidFolder, checkState, size) ==
               std::tie(o.kind, o.deleted, o.invalidFolder, o.checkState, o.size);
    }
};

std::map<std::string, ShownNode> ShownTree(const FatNode* top) {
    std::map<std::string, ShownNode> shown;
    std::vector<std::pair<const FatNode*, std::string>> stack;
    for (const FatNode* child = top->firstChild; child; child = child->next) stack.emplace_back(child, child->name);
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        shown[path] = {node->kind, node->deleted, node->invalidFolder, node->checkState, node->size};
        for (const FatNode* child = node->firstChild; child; child = child->next)
            stack.emplace_back(child, path + "/" + child->name);
    }
    return shown;
}

struct PlainTickCase {
    const char* fixture;
    bool fat16;
    std::vector<std::string> openedBefore;  // folder paths opened before the tick, in order
    bool write;
};

class FatFastScanPlainTick : public ::testing::TestWithParam<PlainTickCase> {};

// The volume ticked reads every folder never opened in one load; a moved folder, named by its live
// entry and its deleted old one, shows its content at both, also when the user opened its live place
// before. The tree, the totals and what Save Files writes are those of every folder opened one by
// one and the volume ticked then.
TEST_P(FatFastScanPlainTick, TicksWhatOpeningEveryFolderShows) {
    const PlainTickCase& c = GetParam();
    const std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    ScopedDisks disks(image + "@ro");
    ScopedMessageBoxes boxes;

    CRecoveryEngine oneByOne;
    ASSERT_TRUE(FastScanVolume(oneByOne, c.fat16));
    std::vector<FatNode*> stack{oneByOne.m_pFatRoot->firstChild};
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (node->kind == kNodeFolder && node->parent != oneByOne.m_pFatRoot) {
            ASSERT_EQ(oneByOne.LoadFastFatChildren(node, 0), 2) << node->name;
        }
        for (FatNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
    const TickTotals expected = TickAndLoad(oneByOne, oneByOne.m_pFatRoot->firstChild);

    CRecoveryEngine ticked;
    ASSERT_TRUE(FastScanVolume(ticked, c.fat16));
    for (const std::string& path : c.openedBefore) {
        FatNode* folder = ticked.m_pFatRoot->firstChild;
        for (size_t from = 0; folder && from <= path.size();) {
            const size_t slash = std::min(path.find('/', from), path.size());
            folder = ChildNamed(folder, path.substr(from, slash - from));
            from = slash + 1;
        }
        ASSERT_NE(folder, nullptr) << path;
        ASSERT_EQ(ticked.LoadFastFatChildren(folder, 0), 2) << path;
    }
    const TickTotals totals = TickAndLoad(ticked, ticked.m_pFatRoot->firstChild);
    EXPECT_EQ(totals.files, expected.files);
    EXPECT_EQ(totals.bytes, expected.bytes);
    EXPECT_GT(totals.files, 0u);
    EXPECT_EQ(ShownTree(ticked.m_pFatRoot->firstChild), ShownTree(oneByOne.m_pFatRoot->firstChild));
    if (!c.write) return;

    TempDir outTicked, outOneByOne;
    WriteTicked(oneByOne, c.fat16, expected.bytes, outOneByOne.path() + "/");
    WriteTicked(ticked, c.fat16, totals.bytes, outTicked.path() + "/");
    EXPECT_EQ(g_u64ScanDone.load(), totals.bytes);
    EXPECT_TRUE(boxes.calls().empty());
    const std::vector<std::string> written = FilesBelow(outTicked.path());
    EXPECT_EQ(written.size(), totals.files);
    ASSERT_EQ(written, FilesBelow(outOneByOne.path()));
    for (const std::string& path : written)
        EXPECT_EQ(Sha256OfFile(outTicked / path), Sha256OfFile(outOneByOne / path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFastScanPlainTick,
                         ::testing::Values(PlainTickCase{"fat32_basic", false, {}, true},
                                           PlainTickCase{"fat16_basic", true, {"Documents"}, true},
                                           PlainTickCase{"fat32_moved", false, {"Zeta", "Zeta/Alpha2"}, true},
                                           PlainTickCase{"fat16_moved", true, {}, true},
                                           PlainTickCase{"fat32_moved_big", false, {"Z", "Z/Moved"}, false}),
                         [](const ::testing::TestParamInfo<PlainTickCase>& info) {
                             return std::string(info.param.fixture) + (info.param.openedBefore.empty() ? "" : "_opened");
                         });

}  // namespace
