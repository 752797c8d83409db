// The deep-scan thread on the recovery engine: the carved-file tree, the job state, an open
// failure and a stop.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

namespace {

// The failure byte handed to the scan thread. It is atomic because the worker writes it while the
// test owns it.
std::atomic<uint8_t> g_testFailed{0};

// Opening at the end makes tellg the file's length in bytes; the division by 512 drops a partial
// last sector.
uint64_t CorpusSectors() {
    std::ifstream image(testsupport::FixturePath("carve_corpus.img"), std::ios::ate | std::ios::binary);
    return static_cast<uint64_t>(image.tellg()) / 512;
}

// Maps each file name in the manifest to its byte offset in the image. Blank lines and lines
// starting with # are skipped, columns after the offset are ignored, and a repeated name keeps its
// last offset.
std::map<std::string, uint64_t> CorpusOffsets() {
    std::map<std::string, uint64_t> offsets;
    std::ifstream in(testsupport::FixturePath("carve_corpus.manifest"));
    std::string line, name, type;
    uint64_t offset = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream(line) >> name >> type >> offset;
        offsets[name] = offset;
    }
    return offsets;
}

// Runs a deep scan of the whole corpus with the given types selected and waits for its end.
void RunDeepScan(CRecoveryEngine& engine, const char* device, std::initializer_list<int32_t> codes, uint64_t sectors) {
    // Indexed by type code, so each code passed in must be below kCarveFlagCount.
    int32_t flags[kCarveFlagCount] = {};
    for (int32_t code : codes) flags[code] = 1;
    engine.SetTypeSelection(flags);
    engine.SetSource(device, "", 0, sectors);
    // The worker gets pointers to these globals, so they are set before it starts. The running
    // flag begins at 1 so that a later 0 shows the scan cleared it.
    g_bJobRunning = 1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = sectors;
    // Neither outcome the tests expect, 0 for success or 1 for a failed open, so reading one of
    // those shows the scan wrote the byte.
    g_testFailed = 7;
    engine.StartDeepScan(0, sectors, &g_u64ScanDone, &g_bJobRunning, &g_testFailed);
    // Once the worker has ended, the tests can read the tree and the counters without it changing
    // them.
    engine.WaitForWorker();
}

// Lists the children in link order and checks on the way that each one points back to its parent.
std::vector<const CarveNode*> Children(const CarveNode* node) {
    std::vector<const CarveNode*> children;
    for (const CarveNode* child = node->firstChild; child; child = child->next) {
        EXPECT_EQ(child->parent, node);
        children.push_back(child);
    }
    return children;
}

TEST(DeepScanThread, FilesFindsByTypeUnderRecoveredFiles) {
    testsupport::ScopedDisks disks(testsupport::FixturePath("carve_corpus.img"));
    CRecoveryEngine engine;
    engine.Init();
    const uint64_t sectors = CorpusSectors();
    // Wmv comes before png in this list but after it in the folders expected below, so the tree's
    // order does not follow the selection's.
    RunDeepScan(engine, "\\\\.\\PHYSICALDRIVE0", {kCarveDoc, kCarveJpg, kCarveWmv, kCarvePng}, sectors);

    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_testFailed.load(), 0);
    EXPECT_EQ(g_u64ScanDone.load(), sectors);
    // Two doc files, one jpg and one png; wmv adds nothing.
    EXPECT_EQ(g_u64FilesFound.load(), 4u);
    EXPECT_EQ(g_strScanStatus.Get(), " \t  Scanning");
    EXPECT_EQ(engine.CountCarveRootChildren(), 1u);

    const CarveNode* recovered = engine.m_pCarveRoot->firstChild;
    ASSERT_NE(recovered, nullptr);
    EXPECT_EQ(recovered->name, "Recovered Files");
    EXPECT_EQ(recovered->kind, kNodeFolder);
    const auto folders = Children(recovered);
    std::vector<std::string> names;
    for (const CarveNode* folder : folders) names.push_back(folder->name);
    // One folder per selected type in code order; wmv (never produced) stays empty and unnamed by range.
    EXPECT_EQ(names, (std::vector<std::string>{"recovered_doc_files(0-1)", "recovered_jpg_files(0-0)",
                                               "recovered_png_files(0-0)", "recovered_wmv_files"}));

    const auto offsets = CorpusOffsets();
    const auto docs = Children(folders[0]);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(folders[0]->findCount, 2u);
    // The newest find first.
    EXPECT_EQ(docs[0]->name, "recovered_doc_file(1).doc");
    // Finds are numbered from 0 as they are made, and each new one goes to the head of the list,
    // so number 1 comes before number 0.
    EXPECT_EQ(docs[0]->byteOffset, offsets.at("big.doc"));
    EXPECT_EQ(docs[1]->name, "recovered_doc_file(0).doc");
    EXPECT_EQ(docs[1]->byteOffset, offsets.at("report.doc"));
    EXPECT_EQ(docs[1]->extension, "doc");
    EXPECT_EQ(docs[1]->kind, kNodeFile);
    EXPECT_EQ(docs[1]->typeCode, kCarveDoc);
    EXPECT_EQ(docs[1]->size, 15872u);
    const auto jpgs = Children(folders[1]);
    ASSERT_EQ(jpgs.size(), 1u);
    EXPECT_EQ(jpgs[0]->name, "recovered_jpg_file(0).jpg");
    EXPECT_EQ(jpgs[0]->byteOffset, offsets.at("photo.jpg"));
    EXPECT_TRUE(Children(folders[3]).empty());
}

TEST(DeepScanThread, ADeviceThatCannotBeOpenedLeavesEmptyFoldersAndFails) {
    testsupport::ScopedDisks disks(testsupport::FixturePath("carve_corpus.img"));
    testsupport::ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    RunDeepScan(engine, "\\\\.\\PHYSICALDRIVE9", {kCarveJpg}, 100);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_testFailed.load(), 1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Open device failed.");
    EXPECT_EQ(boxes.calls()[0].caption, UiTextOrEmpty(252));
    const CarveNode* recovered = engine.m_pCarveRoot->firstChild;
    ASSERT_NE(recovered, nullptr);
    // The type folder exists although the open failed, and with no finds its name carries no
    // range.
    ASSERT_EQ(Children(recovered).size(), 1u);
    EXPECT_EQ(recovered->firstChild->name, "recovered_jpg_files");
}

TEST(DeepScanThread, AStopBeforeTheTreeEndsAtOnce) {
    DeepScanParams params;
    CarveNode root;
    std::atomic<uint64_t> done{0};
    std::atomic<uint8_t> busy{1}, failed{5};
    params.doneCounter = &done;
    params.busyFlag = &busy;
    params.failedFlag = &failed;
    params.treeRoot = &root;
    // Set before the call, which runs the scan on the test's own thread, so there is no worker to
    // wait for. The scan resets the request itself.
    g_bStopRequested = 1;
    DeepScanThread(&params);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_EQ(failed.load(), 5);  // a stopped scan does not write the failure byte
    EXPECT_EQ(root.firstChild, nullptr);
}

TEST(CarvedFileTree, AFolderTakesFindsWhileItHoldsAtMost500) {
    CarveNode root;
    CarveNode* recovered = NewCarveFolder(0);
    recovered->parent = &root;
    root.firstChild = recovered;
    // Only a png folder is in place, so the jpg folders must come from AddCarvedFile.
    CarveNode* png = NewCarveFolder(kCarvePng);
    png->parent = recovered;
    recovered->firstChild = png;
    // Find 500 arrives when the folder holds 500 and still fits, making 501. Find 501 then meets a
    // folder of 501 and opens a new one, placed ahead of the full one.
    for (uint32_t n = 0; n < 502; ++n) AddCarvedFile(recovered, kCarveJpg, n * 512ull, 100, n, "jpg", "x");
    ASSERT_TRUE(NameCarveFolderRanges(recovered));
    std::vector<std::string> names;
    std::vector<uint32_t> counts;
    for (const CarveNode* folder = recovered->firstChild; folder; folder = folder->next) {
        names.push_back(folder->name);
        counts.push_back(folder->findCount);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"recovered_jpg_files(501-501)", "recovered_jpg_files(0-500)",
                                               "recovered_png_files"}));
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 501, 0}));
    // Freeing starts below root, which is a local of the test and did not come from
    // NewCarveFolder.
    FreeCarveTree(recovered);
}

}  // namespace
