// The $LogFile check on copies of a mkntfs volume: the journal as mkntfs leaves it (all 0xFF), and
// restart pages written into it, whole and broken one field at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/ntfs_records.h"
#include "support/support.h"

using namespace testsupport;
using ntfstest::Put16;
using ntfstest::Put32;
using ntfstest::Put64;

namespace {

using Page = std::vector<uint8_t>;
// The update sequence array begins at 30 and holds 9 two-byte words, so it ends at 30 + 18 = 48,
// where the restart area starts. The client array follows 64 bytes into that area, at 112.
constexpr size_t kArea = 48, kClients = kArea + 64;

// A valid "RSTR" page of 4 KiB with one log client in use and the clean flag set.
Page RestartPage(int64_t logFileSize) {
    Page p(4096, 0);
    std::memcpy(p.data(), "RSTR", 4);
    Put16(p, 4, 30);
    // Nine words: the sequence number and one saved word for each of the eight 512-byte sectors in
    // 4,096 bytes.
    Put16(p, 6, 9);
    Put32(p, 16, 4096);
    Put32(p, 20, 4096);
    Put16(p, 24, kArea);
    Put16(p, 26, 1);
    Put16(p, 28, 1);
    Put64(p, kArea, 0x1000);
    Put16(p, kArea + 8, 1);
    // 0xFFFF ends a client list. The free list is therefore empty, while the in-use list below
    // starts at client 0, the one client there is.
    Put16(p, kArea + 10, 0xFFFF);
    Put16(p, kArea + 12, 0);
    Put16(p, kArea + 14, 0x2);
    // The field is 67 minus the width of the journal size in bits, so it has to follow the real
    // size. For 2 MiB (2^21) the loop counts 22 and the field is 45.
    uint32_t bits = 0;
    for (uint64_t v = static_cast<uint64_t>(logFileSize); v; v >>= 1) ++bits;
    Put32(p, kArea + 16, 67 - bits);
    Put16(p, kArea + 20, 64 + 160);
    Put16(p, kArea + 22, 64);
    Put64(p, kArea + 24, static_cast<uint64_t>(logFileSize));
    Put16(p, kArea + 36, 48);
    Put16(p, kArea + 38, 64);
    // Previous and next client: as the single member of the in-use list, client 0 has neither.
    Put16(p, kClients + 16, 0xFFFF);
    Put16(p, kClients + 18, 0xFFFF);
    return p;
}

// A copy of ntfs_write whose $LogFile starts with the two pages (protected by their update sequence
// unless they are "CHKD" pages without one).
class LogFileVolume {
public:
    LogFileVolume() : path_(imagefile::CopyOf(dir_, "ntfs_write.img")), disks_(path_) {
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        vol_ = ntfs_mount_volume(handle_, 0);
    }
    ~LogFileVolume() {
        ntfs_unmount_volume(vol_, 0);
        CloseHandle(handle_);
    }
    NtfsVolumeRecord* vol() { return vol_; }
    int64_t LogFileSize() {
        return WithLogFile([](NtfsAttr* na) { return na->dataSize; });
    }
    // The pages come by value because the fix-ups overwrite the end of each sector in these
    // copies; a caller can pass one page twice, or use it again, unaltered.
    void WritePages(Page first, Page second) {
        WithLogFile([&](NtfsAttr* na) {
            for (Page* p : {&first, &second}) {
                // A page whose sequence fields are what a case broke goes out as it is.
                if (le::U16(p->data() + 6) != 0) ntfs_prepare_fixups(p->data(), 4096);
                EXPECT_EQ(ntfs_pwrite_attr(na, p == &first ? 0 : 4096, 4096, p->data(), 0), 4096);
            }
            return int64_t{0};
        });
    }
    // Opens the unnamed data of inode 2, $LogFile, for the length of one step. The attribute is
    // closed right after it, so a step may hand back a number but must not keep the pointer.
    int64_t WithLogFile(const std::function<int64_t(NtfsAttr*)>& step) {
        NtfsInode* ni = ntfs_open_inode(vol_, 2, 0);
        NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
        int64_t result = step(na);
        ntfs_close_attr(na);
        ntfs_close_inode(ni, 0);
        return result;
    }

private:
    // Declaration order matters: the image is copied into dir_, and the disks are opened on path_.
    // On the way out the destructor body unmounts and closes the handle before disks_ and then
    // dir_ are destroyed.
    TempDir dir_;
    std::string path_;
    ScopedDisks disks_;
    HANDLE handle_;
    NtfsVolumeRecord* vol_;
};

}  // namespace

TEST(LogFileCheck, AnEmptyJournalIsClean) {
    LogFileVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    EXPECT_EQ(volume.vol()->logFileEmpty, 0);
    EXPECT_EQ(ntfs_check_logfile_of_volume(volume.vol(), 0), 0);
    EXPECT_EQ(volume.vol()->logFileEmpty, 1) << "mkntfs leaves the journal all 0xFF";
}

TEST(LogFileCheck, ATooSmallJournalIsRefused) {
    LogFileVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    // 50 and 49 pages of 4,096 bytes, just on either side of the smallest size accepted.
    for (int64_t size : {int64_t{204800}, int64_t{200704}}) {
        g_strEngineLog.Empty();
        volume.vol()->logFileEmpty = 0;
        int checked = static_cast<int>(volume.WithLogFile([&](NtfsAttr* na) {
            // Changes the size in the opened attribute, so the journal need not be cut on disk.
            na->dataSize = size;
            return ntfs_logfile_check_restart_pages(na, nullptr, 0);
        }));
        EXPECT_EQ(checked, size == 204800 ? 1 : 0) << size;
        EXPECT_EQ(g_strEngineLog.Get().find("$LogFile is too small."), size == 204800 ? std::string::npos : 0) << size;
    }
}

TEST(LogFileCheck, RestartPagesBrokenFieldByField) {
    // The values break the valid page's rules by a known amount: a count of 3 where 4,096 bytes
    // need 9, an array at 500 that would end at 518, past the first sector, a restart area at 44
    // inside the array that ends at 48, a length of 100 where 64 + 160 = 224 are needed, and a
    // free list starting at client 3 where there is one client.
    const struct {
        const char* what;
        std::function<void(Page&)> breakIt;
        const char* message;  // nullptr: the volume is clean
    } cases[] = {
        {"valid", [](Page&) {}, nullptr},
        {"lower-case magic", [](Page& p) { std::memcpy(p.data(), "rstr", 4); }, nullptr},
        {"system page size", [](Page& p) { Put32(p, 16, 1000); }, "$LogFile uses unsupported page size.\n"},
        {"log page size", [](Page& p) { Put32(p, 20, 256); }, "$LogFile uses unsupported page size.\n"},
        {"version", [](Page& p) { Put16(p, 28, 2); },
         "$LogFile version 2.1 is not supported.  (This driver supports version 1.1 only.)\n"},
        {"sequence count", [](Page& p) { Put16(p, 6, 3); },
         "$LogFile restart page specifies inconsistent update sequence array count.\n"},
        {"sequence offset", [](Page& p) { Put16(p, 4, 500); },
         "$LogFile restart page specifies inconsistent update sequence array offset.\n"},
        {"restart area offset", [](Page& p) { Put16(p, 24, 44); },
         "$LogFile restart page specifies inconsistent restart area offset.\n"},
        {"chkdsk LSN", [](Page& p) { Put64(p, 8, 5); },
         "$LogFile restart page is not modified by chkdsk but a chkdsk LSN is specified.\n"},
        {"client array offset", [](Page& p) { Put16(p, kArea + 22, 60); },
         "$LogFile restart area specifies  inconsistent client array offset.\n"},
        {"restart area length", [](Page& p) { Put16(p, kArea + 20, 100); },
         "$LogFile restart area is out of bounds of the system page size specified by the restart page header and/or the specified restart area length is inconsistent.\n"},
        {"free list", [](Page& p) { Put16(p, kArea + 10, 3); },
         "$LogFile restart area specifies overflowing client free and/or in use lists.\n"},
        {"sequence number bits", [](Page& p) { Put32(p, kArea + 16, 7); },
         "$LogFile restart area specifies inconsistent sequence number bits.\n"},
        {"record header length", [](Page& p) { Put16(p, kArea + 36, 47); },
         "$LogFile restart area specifies inconsistent log record header length.\n"},
        {"page data offset", [](Page& p) { Put16(p, kArea + 38, 63); },
         "$LogFile restart area specifies inconsistent log page data offset.\n"},
        {"client array of a CHKD page",
         [](Page& p) {
             std::memcpy(p.data(), "CHKD", 4);
             // Client 0 heads the in-use list, so it can have no client before it; here it names
             // itself.
             Put16(p, kClients + 16, 0);
         },
         "$LogFile log client array is corrupt.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogFileVolume volume;
        ASSERT_NE(volume.vol(), nullptr);
        Page page = RestartPage(volume.LogFileSize());
        c.breakIt(page);
        // Both places get the same page; a whole second page could otherwise be used in place of
        // the broken one.
        volume.WritePages(page, page);
        // Cleared, with the error code, so that what is compared below comes from this check and
        // not from the mount or the writes.
        g_strEngineLog.Empty();
        ntfs_error_code = 0;
        const int result = ntfs_check_logfile_of_volume(volume.vol(), 0);
        const std::string log = g_strEngineLog.Get();
        if (!c.message) {
            EXPECT_EQ(result, 0) << log;
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(ntfs_error_code, NTFS_ENOTSUP);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("Did not find any restart pages in $LogFile and it was not empty.\n"), std::string::npos);
    }
}

// Two valid pages, the first clean and the second not: the more recent one decides whether the
// volume is clean. An "RSTR" page is as recent as its restart area's current LSN (its chkdsk LSN is
// always 0), a "CHKD" page as its chkdsk LSN; they compare as signed numbers, and on a tie the page
// at the journal's start is kept.
TEST(LogFileCheck, TheMoreRecentPageDecides) {
    // The lowest value when read as signed, so 5 is newer; an unsigned comparison would keep the
    // first page.
    constexpr uint64_t kNegative = 0x8000000000000000ull;
    // In the "CHKD" rows the current LSNs point the opposite way from the chkdsk LSNs: 900 against
    // 50, but 100 against 200. Comparing the wrong field would fail both rows.
    const struct {
        const char* name;
        const char* magic;
        uint64_t firstLsn, secondLsn;  // current LSNs
        uint64_t firstChkdsk, secondChkdsk;
        bool secondKept;
    } cases[] = {
        {"second newer", "RSTR", 100, 200, 0, 0, true},
        {"second older", "RSTR", 200, 100, 0, 0, false},
        {"a tie", "RSTR", 300, 300, 0, 0, false},
        {"first negative", "RSTR", kNegative, 5, 0, 0, true},
        {"chkdsk LSNs, second newer", "CHKD", 900, 50, 100, 200, true},
        {"chkdsk LSNs, second older", "CHKD", 50, 900, 200, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogFileVolume volume;
        ASSERT_NE(volume.vol(), nullptr);
        Page clean = RestartPage(volume.LogFileSize()), dirty = clean;
        for (Page* p : {&clean, &dirty}) std::memcpy(p->data(), c.magic, 4);
        // Without the clean flag the second page makes the check answer -1, so the result tells
        // which page was kept.
        Put16(dirty, kArea + 14, 0);
        Put64(clean, kArea, c.firstLsn);
        Put64(dirty, kArea, c.secondLsn);
        Put64(clean, 8, c.firstChkdsk);
        Put64(dirty, 8, c.secondChkdsk);
        volume.WritePages(clean, dirty);
        g_strEngineLog.Empty();
        EXPECT_EQ(ntfs_check_logfile_of_volume(volume.vol(), 0), c.secondKept ? -1 : 0) << g_strEngineLog.Get();
    }
}
