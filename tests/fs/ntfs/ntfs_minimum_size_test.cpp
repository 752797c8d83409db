// The minimum-size check on a volume past 2 TiB: the minimum in sectors is reported whole, not cut
// to what 32 bits hold. The volume is a sparse mkntfs image with 64 KiB clusters, so only its
// system files take space.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/ProcessServices.h"
#include "disk/DiskModel.h"
#include "fs/ntfs/NtfsTool.h"
#include "support/support.h"

using namespace testsupport;

TEST(NtfsMinimumSize, AMinimumPast32BitsOfSectorsIsReportedWhole) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    const std::string image = dir / "big.img";
    constexpr uint64_t kSectors = 2200ull << 21;  // 2,200 GiB
    constexpr uint32_t kSectorsPerCluster = 128;
    int status = 0;
    RunCommand("truncate -s " + std::to_string(kSectors * 512) + " " + ShellQuote(image) +
                   " && mkntfs -F -q -f -c 65536 -s 512 -p 0 -H 0 -S 0 " + ShellQuote(image) + " >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    ScopedDisks disks(image + "@ro");
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, 512, kSectors};
    // Nearly every cluster in use: the volume cannot shrink below about its own size.
    const uint64_t clusters = (kSectors - 1) / kSectorsPerCluster;
    const uint64_t usedClusters = clusters - 10;
    CNtfsTool tool;
    uint64_t minimum = 0;
    int64_t outSize = 0;
    status = 0;
    const int64_t kept = tool.GetMinimumSize(disk, static_cast<int64_t>(kSectors), static_cast<int64_t>(kSectors),
                                             static_cast<int64_t>(kSectors), usedClusters, kSectorsPerCluster, 512, 1,
                                             &minimum, &outSize, &status, 0);
    CloseHandle(disk);
    g_DiskGeometry[0] = {};
    ASSERT_EQ(kept, static_cast<int64_t>(usedClusters + 1)) << g_strEngineLog.Get();
    EXPECT_EQ(status, 1);
    EXPECT_GT(minimum, uint64_t{UINT32_MAX});
    EXPECT_EQ(minimum, (usedClusters + 1) * kSectorsPerCluster);
}
