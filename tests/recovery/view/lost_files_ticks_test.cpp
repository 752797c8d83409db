// The files a Full Scan groups under "Lost Files" because their folder's record is gone are ticked
// and counted as any file is: ticking "Lost Files" ticks every one of them, live or deleted, and
// counts each file and byte once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "recovery/SearchFilter.h"
#include "recovery/damaged_volume.h"
#include "recovery/scan_harness.h"
#include "recovery/view/ResultTreeItems.h"
#include "support/support.h"

namespace {

TEST(LostFilesTicks, TickingLostFilesCountsEveryFileOfALostRootFolder) {
    const char* const fixture = "disk_ntfs_lost_folders_4k";
    if (!testsupport::FileExists(testsupport::FixturePath(std::string(fixture) + ".img")))
        GTEST_SKIP() << fixture << " is not built";
    const uint64_t start = 2048 * 512;  // lost.1 of its description
    testsupport::TempDir work;
    const std::string image = work.CopyFixture(std::string(fixture) + ".img", "damaged.img");
    const damagedvolume::NtfsPlaces places = damagedvolume::NtfsPlacesAt(image, start);
    damagedvolume::Zero(image, places.mftRecord + 5 * places.recordBytes, places.recordBytes);  // the root folder's
    testsupport::ScopedDisks disks(image + "@ro");
    testsupport::ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ResetSearchFilter();
    g_bSearchListedTypes = 0;  // every file, deleted or not
    const scanharness::ScanOutcome outcome =
        scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", start, "Lost partition");
    ResetSearchFilter();
    ASSERT_EQ(outcome.bootResult, 0);
    ASSERT_FALSE(outcome.aborted);
    VfsNode* volume = engine.m_pVfsRoot->firstChild;
    ASSERT_NE(volume, nullptr);
    VfsNode* lost = volume->firstChild;
    ASSERT_NE(lost, nullptr);
    ASSERT_EQ(lost->kind, kNodeLostFiles);

    // The manifest's files: "volume, state, path, size, digest" lines.
    uint64_t files = 0, size = 0;
    std::ifstream manifest(testsupport::FixturePath(std::string(fixture) + ".manifest"));
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string volume, state, path, bytes;
        std::getline(fields, volume, '\t');
        std::getline(fields, state, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, bytes, '\t');
        if (state != "live" && state != "deleted") continue;
        ++files;
        size += std::stoull(bytes);
    }
    ASSERT_EQ(files, 10u);
    g_u64CheckedFileCount = 0;
    uint64_t bytes = 0;
    engine.m_pVfsCurrent = lost;
    ASSERT_EQ(engine.PropagateVfsCheck(1, &bytes, nullptr, nullptr), 2);
    EXPECT_EQ(g_u64CheckedFileCount, files);
    EXPECT_EQ(bytes, size);
    g_u64CheckedFileCount = 0;
}

}  // namespace
