// The write-free NTFS device layer: writes are checked like real ones and answered in whole sectors
// without touching the disk; the requests the writing layer refuses are refused the same way.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/dryrun/DryRun.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/image_file_support.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// A copy of the small write volume as disk 0, optionally with disk options ("@ro").
class DryDisk {
public:
    explicit DryDisk(const std::string& options = "")
        : path_(imagefile::CopyOf(dir_, "ntfs_write.img")),
          fingerprint_(imagefile::Fingerprint(path_)),
          disks_(path_ + options) {
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~DryDisk() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE handle() const { return handle_; }
    bool Unchanged() const { return imagefile::Fingerprint(path_) == fingerprint_; }

private:
    TempDir dir_;
    std::string path_;
    std::string fingerprint_;
    ScopedDisks disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST(NtfsDryDevice, WritesAreCheckedAndAnsweredInWholeSectors) {
    DryDisk disk;
    ASSERT_NE(disk.handle(), INVALID_HANDLE_VALUE);
    // As large as the largest write below: a write-free write keeps what it was given.
    const std::vector<uint8_t> data(10000, 0x5C);
    const uint64_t writesBefore = ntfs_disk_write_count();
    const struct {
        int64_t pos, count;
        bool buffer;
        int64_t answer;
    } cases[] = {
        {0, 0, true, 0},
        {0, 1, true, 512},
        {512, 513, true, 1024},
        {0, 1000, true, 1024},
        {777, 1000, true, 1024},
        {int64_t{1} << 50, 1000, true, 1024},  // far past the disk: not checked against it
        {0, 100, false, -1},
        {0, -1, true, -1},
        {-1, 100, true, -1},
        {-1, -1, false, -1},
        {0, INT64_MAX - 100, true, -1},  // too large to round up to whole sectors
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos) + " count " + std::to_string(c.count) +
                     (c.buffer ? "" : " no buffer"));
        ntfs_error_code = 0;
        EXPECT_EQ(ntfs_write_raw_dry(disk.handle(), c.pos, c.count, c.buffer ? data.data() : nullptr, 4096),
                  c.answer);
        EXPECT_EQ(ntfs_error_code, c.answer < 0 ? NTFS_EINVAL : 0);
        if (c.answer < 0 && c.count < 1000000) {
            // The writing layer refuses the same request with the same code (the huge count it would
            // start writing from the buffer, so it is not asked).
            ntfs_error_code = 0;
            EXPECT_EQ(ntfs_write_raw(disk.handle(), c.pos, c.count, c.buffer ? data.data() : nullptr, 4096), -1);
            EXPECT_EQ(ntfs_error_code, NTFS_EINVAL);
        }
    }
    CNtfsToolDry tool;
    for (int64_t count : {int64_t{0}, int64_t{10000}}) {
        EXPECT_EQ(ntfs_write_raw_by_sectors_dry(disk.handle(), 0, data.data(), count), 512u) << count;
        EXPECT_EQ(tool.WriteRawBySectors(disk.handle(), 0, data.data(), count), 512u) << count;
    }
    // What the sector writer refuses is refused in both modes.
    EXPECT_EQ(ntfs_write_raw_by_sectors_dry(disk.handle(), 0, nullptr, 512), 0u);
    EXPECT_EQ(tool.WriteRawBySectors(disk.handle(), -512, data.data(), 512), 0u);
    EXPECT_EQ(ntfs_disk_write_count(), writesBefore);
    EXPECT_FALSE(ntfs_write_free());
    EXPECT_TRUE(disk.Unchanged());
}

TEST(NtfsDryDevice, ReadsGoToTheDisk) {
    DryDisk disk("@ro");
    std::vector<uint8_t> real(1024, 0), dry(1024, 0xEE);
    ASSERT_EQ(ntfs_read_raw(disk.handle(), 0, 1024, real.data(), 0), 1024);
    // A count of 1 reads a whole sector.
    EXPECT_EQ(ntfs_read_raw_dry(disk.handle(), 0, 1, dry.data(), 0), 512);
    EXPECT_TRUE(std::equal(dry.begin(), dry.begin() + 512, real.begin()));
    EXPECT_EQ(dry[512], 0xEE);
    g_strEngineLog.Empty();
    EXPECT_EQ(ntfs_read_raw_dry(disk.handle(), 0, 0, dry.data(), 0), 0);
    uint32_t windowsError = 99;
    EXPECT_EQ(ntfs_read_raw_by_sectors_dry(disk.handle(), 512, dry.data(), 513, &windowsError), 1024u);
    EXPECT_EQ(windowsError, 0u);
    EXPECT_TRUE(std::equal(dry.begin(), dry.begin() + 512, real.begin() + 512));
    CNtfsToolDry tool;
    EXPECT_EQ(tool.ReadRawBySectors(disk.handle(), 0, dry.data(), 1024), 1024u);
    EXPECT_TRUE(dry == real);
    EXPECT_TRUE(g_strEngineLog.Get().empty());
    EXPECT_TRUE(disk.Unchanged());
}

// A failing third sector: the sector loop returns 0 although two sectors came in, and the raw read,
// whose whole read failed first, reports the read error without setting an error code.
TEST(NtfsDryDevice, AFailingSectorFailsTheWholeRead) {
    DryDisk disk("@ro,failread=2");
    std::vector<uint8_t> buffer(1536);
    uint32_t windowsError = 0;
    EXPECT_EQ(ntfs_read_raw_by_sectors_dry(disk.handle(), 0, buffer.data(), 1536, &windowsError), 0u);
    EXPECT_EQ(windowsError, static_cast<uint32_t>(ERROR_CRC));
    EXPECT_EQ(CNtfsToolDry().ReadRawBySectors(disk.handle(), 0, buffer.data(), 1536), 0u);
    g_strEngineLog.Empty();
    g_bErrorOccurred = 0;
    ntfs_error_code = 7;
    EXPECT_EQ(ntfs_read_raw_dry(disk.handle(), 0, 1500, buffer.data(), 0), 0);
    EXPECT_EQ(g_strEngineLog.Get(), "Read MFT sector error.\r\n");
    EXPECT_EQ(g_bErrorOccurred, 1);
    EXPECT_EQ(ntfs_error_code, 7);
    // Sectors before the failing one read whole.
    EXPECT_EQ(ntfs_read_raw_dry(disk.handle(), 0, 1024, buffer.data(), 0), 1024);
}

// The opens keep their stop tests: in write-free mode they also clear dry_run_finished. Releases,
// closes and searches finish their work under a pending stop and leave it for the next stop test.
TEST(NtfsDryDevice, StopTestsClearTheFinishedFlag) {
    DryDisk disk("@ro");
    NtfsVolumeRecord* vol = ntfs_mount_volume_dry(disk.handle(), 0);
    ASSERT_NE(vol, nullptr);
    NtfsInodeDry* root = ntfs_open_inode_dry(vol, 5, 0);
    ASSERT_NE(root, nullptr);
    const struct {
        const char* name;
        std::function<bool()> stopped;  // runs the operation (closing what it opened); true on its stop answer
    } opens[] = {
        {"open inode",
         [&] {
             NtfsInodeDry* ni = ntfs_open_inode_dry(vol, 5, 0);
             return !ni || ntfs_close_inode_dry(ni, 0) != 0;
         }},
        {"open attribute",
         [&] {
             NtfsAttrDry* na = ntfs_open_attr_dry(root, AT_INDEX_ROOT, NTFS_I30, 4, 0);
             return !na || ntfs_close_attr_dry(na) != 0;
         }},
        {"new search context",
         [&] {
             NtfsSearchCtxDry* ctx = ntfs_new_search_ctx_dry(root, nullptr);
             ntfs_free_dry(ctx);
             return !ctx;
         }},
    };
    for (const auto& open : opens) {
        SCOPED_TRACE(open.name);
        dry_run_finished = 1;
        g_bJobRunning = 1;
        g_bStopRequested = 1;
        EXPECT_TRUE(open.stopped());
        EXPECT_EQ(g_bStopRequested, 0);
        EXPECT_EQ(g_bJobRunning, 0);
        EXPECT_EQ(dry_run_finished, 0);
        // The request was taken: the same call goes through now.
        EXPECT_FALSE(open.stopped());
    }
    g_bStopRequested = 1;
    NtfsSearchCtxDry* ctx = static_cast<NtfsSearchCtxDry*>(ntfs_calloc(sizeof(NtfsSearchCtxDry)));
    ntfs_init_search_ctx_dry(ctx, root, nullptr);
    EXPECT_EQ(ntfs_attr_find_dry(AT_INDEX_ROOT, NTFS_I30, 4, 0, nullptr, 0, ctx), 0);
    EXPECT_EQ(le::U32(ctx->attr), AT_INDEX_ROOT);
    ntfs_free_dry(ctx);
    EXPECT_EQ(ntfs_close_inode_dry(root, 0), 0);
    EXPECT_EQ(g_bStopRequested, 1);
    // Outside write-free mode a stop leaves the flag alone.
    dry_run_finished = 1;
    EXPECT_EQ(ntfs_open_inode(vol, 5, 0), nullptr);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(dry_run_finished, 1);
    dry_run_finished = 0;
    ntfs_unmount_volume_dry(vol, 0);
    EXPECT_TRUE(disk.Unchanged());
}
