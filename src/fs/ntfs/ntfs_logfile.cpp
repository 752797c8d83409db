// The $LogFile check: the two restart pages at the start of the journal found and validated, the most
// recent one kept, and the answer whether Windows left the volume clean. An all-0xFF journal marks
// the volume log-file-empty.
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_report.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsLogFile.h"
#include "ondisk/NtfsMftRecord.h"

using ntfs_report::Refuse;

namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kLogPage = 4096;

bool IsRstr(const uint8_t* page) { return ntfs::HasRecordSignature(page, "RSTR"); }
bool IsChkd(const uint8_t* page) { return ntfs::HasRecordSignature(page, "CHKD"); }

// Counts the bits up to the highest one set: 0 gives 0, 1 gives 1, and 4194304 (2 to the 22nd)
// gives 23.
uint32_t BitLength(uint64_t value) {
    uint32_t bits = 0;
    for (; value; value >>= 1) ++bits;
    return bits;
}

// A page restored from a "CHKD" without an update sequence keeps its bytes as they are.
bool HasUpdateSequence(const uint8_t* page) { return !(IsChkd(page) && ntfs::ReadRestartPageHeader(page).usaCount == 0); }

}  // namespace

// Answers 1 for an acceptable header and 0 otherwise. The page sizes are checked first because the
// position, the array count and the restart area offset are then measured against them. Header
// fields are all it looks at, so the first 512 bytes of the page are enough.
int ntfs_check_restart_page_header(const uint8_t* page, int64_t pagePosition) {
    const ntfs::RestartPageHeader h = ntfs::ReadRestartPageHeader(page);
    if (h.systemPageSize < kBlock || !IsPowerOfTwo(h.systemPageSize) || h.logPageSize < kBlock ||
        !IsPowerOfTwo(h.logPageSize))
        return Refuse("$LogFile uses unsupported page size.\n");
    // The two copies sit at byte 0 and one system page further on, so with a system page size of
    // 4096 a header found at 2048 is refused.
    if (pagePosition != 0 && pagePosition != h.systemPageSize)
        return Refuse("Found restart area in incorrect position in $LogFile.\n");
    if (h.majorVersion != 1 || h.minorVersion != 1) {
        ReportEngineMessage("$LogFile version %i.%i is not supported.  (This driver supports version 1.1 only.)\n",
                            h.majorVersion, h.minorVersion);
        return 0;
    }
    // Lowest offset at which the restart area may begin: the end of the header, or the end of the
    // update sequence array when the page has one.
    uint32_t arrayEnd = ntfs::kRestartPageHeaderBytes;
    if (HasUpdateSequence(page)) {
        // One entry for the sequence number itself plus one per 512-byte block: a 4096-byte page
        // needs 4096 / 512 + 1 = 9.
        if (h.usaCount != h.systemPageSize / kBlock + 1)
            return Refuse("$LogFile restart page specifies inconsistent update sequence array count.\n");
        // The array must end by byte 510 of the first block, because the last two bytes of a block
        // hold the sequence number that the fixup replaces. Nine entries take 18 bytes.
        if (h.usaOffset < ntfs::kRestartPageHeaderBytes || h.usaOffset + 2u * h.usaCount > kBlock - 2)
            return Refuse("$LogFile restart page specifies inconsistent update sequence array offset.\n");
        arrayEnd = h.usaOffset + 2u * h.usaCount;
    }
    if (h.restartAreaOffset & 7 || h.restartAreaOffset < arrayEnd || h.restartAreaOffset > h.systemPageSize)
        return Refuse("$LogFile restart page specifies inconsistent restart area offset.\n");
    if (!IsChkd(page) && h.chkdskLsn != 0)
        return Refuse("$LogFile restart page is not modified by chkdsk but a chkdsk LSN is specified.\n");
    return 1;
}

// Expects a header that ntfs_check_restart_page_header accepted, since it relies on the area
// offset and page size found there. It works on the first 512 bytes, before the whole page is
// loaded, so the client records themselves wait for ntfs_check_log_client_array.
int ntfs_check_restart_area(const uint8_t* page) {
    const ntfs::RestartPageHeader h = ntfs::ReadRestartPageHeader(page);
    const uint32_t areaOffset = h.restartAreaOffset;
    // The area is read from the first 512 bytes: all 40 of its bytes must lie there.
    if (areaOffset >= 487 || areaOffset + ntfs::kRestartAreaBytes > kBlock) return 0;
    const ntfs::RestartArea ra = ntfs::ReadRestartArea(page + areaOffset);
    if (ra.clientArrayOffset & 7 || areaOffset + ra.clientArrayOffset > kBlock - 2)
        return Refuse("$LogFile restart area specifies  inconsistent client array offset.\n");
    const auto clientsEnd = static_cast<uint16_t>(ra.clientArrayOffset + ntfs::kLogClientRecordBytes * ra.logClients);
    // Both clientsEnd and restartAreaLength count from the start of the restart area, so
    // areaOffset is added to turn them into page positions before they are compared with the page
    // size.
    if (areaOffset + clientsEnd > h.systemPageSize || areaOffset + ra.restartAreaLength > h.systemPageSize ||
        clientsEnd > ra.restartAreaLength)
        return Refuse("$LogFile restart area is out of bounds of the system page size specified by the restart page header and/or the specified restart area length is inconsistent.\n");
    // The list heads are indexes into the client array. The value kLogNoClient stands for an empty
    // list and is exempt from the range test.
    if ((ra.clientFreeList != ntfs::kLogNoClient && ra.clientFreeList >= ra.logClients) ||
        (ra.clientInUseList != ntfs::kLogNoClient && ra.clientInUseList >= ra.logClients))
        return Refuse("$LogFile restart area specifies overflowing client free and/or in use lists.\n");
    // The width follows from the journal size: for 4194304 bytes BitLength gives 23, so the field
    // must be 67 - 23 = 44.
    if (ra.seqNumberBits != 67 - BitLength(static_cast<uint64_t>(ra.fileSize)))
        return Refuse("$LogFile restart area specifies inconsistent sequence number bits.\n");
    if (ra.logRecordHeaderLength & 7)
        return Refuse("$LogFile restart area specifies inconsistent log record header length.\n");
    if (ra.logPageDataOffset & 7) return Refuse("$LogFile restart area specifies inconsistent log page data offset.\n");
    return 1;
}

// Walks the free list and then the in-use list through their next links. It needs the whole page
// in memory, because client records may lie beyond the first 512 bytes.
int ntfs_check_log_client_array(const uint8_t* page) {
    const ntfs::RestartPageHeader h = ntfs::ReadRestartPageHeader(page);
    const ntfs::RestartArea ra = ntfs::ReadRestartArea(page + h.restartAreaOffset);
    const uint32_t arrayAt = h.restartAreaOffset + ra.clientArrayOffset;
    uint32_t budget = ra.logClients;
    for (uint16_t head : {ra.clientFreeList, ra.clientInUseList}) {
        bool first = true;
        // The budget counts down over both lists, so a list that loops still ends.
        for (uint16_t index = head; budget > 0 && index != ntfs::kLogNoClient; --budget) {
            // Computed in 64 bits so that a large index cannot wrap around before it is compared
            // with the page size.
            const uint64_t at = arrayAt + static_cast<uint64_t>(index) * ntfs::kLogClientRecordBytes;
            if (index >= ra.logClients || at + ntfs::kLogClientRecordBytes > h.systemPageSize)
                return Refuse("$LogFile log client array is corrupt.\n");
            const uint8_t* client = page + at;
            // The head of a list has no predecessor; a head that names one means the links are
            // broken.
            if (first && ntfs::LogClientPrevious(client) != ntfs::kLogNoClient)
                return Refuse("$LogFile log client array is corrupt.\n");
            first = false;
            index = ntfs::LogClientNext(client);
        }
    }
    return 1;
}

// Results: 0 for a good page, -2 for a page that is not valid (the caller may try another
// position), -4 for no memory and -24 for a failed read. The outputs are written on success alone,
// and the page buffer then belongs to the caller if restartPage was given.
int ntfs_check_restart_page(NtfsAttr* logFile, const uint8_t* first512, int64_t pagePosition, uint8_t** restartPage,
                            int64_t* lsn, int64_t partitionOffset) {
    // This must come before the allocation, because the buffer size is taken from the header.
    if (!ntfs_check_restart_page_header(first512, pagePosition) || !ntfs_check_restart_area(first512)) return -2;
    const ntfs::RestartPageHeader h = ntfs::ReadRestartPageHeader(first512);
    auto* page = static_cast<uint8_t*>(ntfs_calloc(h.systemPageSize));
    if (!page) return -4;
    if (h.systemPageSize > kBlock) {
        int64_t got = ntfs_read_attr(logFile, pagePosition, h.systemPageSize, page, partitionOffset);
        if (got != h.systemPageSize) {
            ReportEngineMessage("Failed to read whole restart page into the buffer.\n");
            ntfs_free(page);
            return got < 0 && ntfs_error_code == NTFS_ENOMEM ? -4 : -24;
        }
    } else {
        std::memcpy(page, first512, kBlock);
    }
    const ntfs::RestartArea ra = ntfs::ReadRestartArea(page + h.restartAreaOffset);
    // A failed fixup is tolerated when the restart area ends by byte 510, since what is needed
    // then lies in the first block. An area at 48 with length 224 ends at 272 and passes; one
    // ending at 600 is refused.
    if (HasUpdateSequence(page) && ntfs_fixup_after_read(page, h.systemPageSize) != 0 &&
        h.restartAreaOffset + ra.restartAreaLength > kBlock - 2) {
        ReportEngineMessage("Multi sector transfer error detected in $LogFile restart page.\n");
        ntfs_free(page);
        return -2;
    }
    if (!IsRstr(page) && ra.clientInUseList != ntfs::kLogNoClient && !ntfs_check_log_client_array(page)) {
        ntfs_free(page);
        return -2;
    }
    // An "RSTR" page's chkdsk LSN is always 0: its age is its restart area's current LSN. A "CHKD"
    // page is as recent as chkdsk's change to it.
    if (lsn) *lsn = static_cast<int64_t>(IsRstr(page) ? ra.currentLsn : h.chkdskLsn);
    if (restartPage)
        *restartPage = page;
    else
        ntfs_free(page);
    return 0;
}

// Returns 1 when the journal is usable or empty, 0 otherwise. For an empty journal restartPage is
// left untouched, so the caller must set it to null beforehand. A page handed out must be freed by
// the caller.
int ntfs_logfile_check_restart_pages(NtfsAttr* logFile, uint8_t** restartPage, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = logFile->inode->volume;
    if (vol->logFileEmpty == 1) return 1;
    int64_t size = logFile->dataSize;
    if (size > (int64_t{1} << 32)) size = int64_t{1} << 32;
    // The size is capped at 4 GiB and rounded down to whole 4096-byte pages. Two restart pages and
    // 48 log pages are the minimum, which makes 50 * 4096 = 204800 bytes.
    size &= ~(kLogPage - 1);
    if (size < 2 * kLogPage || (size - 2 * kLogPage) / kLogPage < 48) return Refuse("$LogFile is too small.\n");
    uint8_t block[kBlock] = {};
    bool empty = true;
    uint8_t* pages[2] = {nullptr, nullptr};
    int64_t lsns[2] = {0, 0};
    auto release = [&]() {
        ntfs_free(pages[0]);
        ntfs_free(pages[1]);
    };
    // Probes 0, 512, 1024, 2048, 4096 and so on. The second copy sits at the system page size, a
    // power of two from 512 up, so doubling reaches it whatever that size is.
    for (int64_t pos = 0; pos < size; pos = pos ? pos * 2 : kBlock) {
        if (ntfs_read_attr(logFile, pos, kBlock, block, partitionOffset) != kBlock) {
            release();
            return Refuse("Failed to read first NTFS_BLOCK_SIZE bytes of potential restart page.\n");
        }
        // The journal counts as empty while the probed blocks begin with four 0xFF bytes. Once
        // other data was seen, such a block means the written part is over and the search stops.
        if (le::U32(block) != 0xFFFFFFFF)
            empty = false;
        else if (!empty)
            break;
        // Log records begin here, so no restart page follows.
        if (ntfs::HasRecordSignature(block, "RCRD")) break;
        if (!IsRstr(block) && !IsChkd(block)) continue;
        const int slot = pages[0] ? 1 : 0;
        const int checked = ntfs_check_restart_page(logFile, block, pos, &pages[slot], &lsns[slot], partitionOffset);
        if (checked == 0) {
            // A good page past position 0 is the second copy, even if the first was bad. After a
            // good page at 0 the search goes on for its partner.
            if (pos != 0 || slot == 1) break;
            continue;
        }
        // A page that is not valid does not end the search, and its slot stays null for the next
        // candidate. Memory and read failures do end it.
        if (checked == -2) continue;
        release();
        return 0;
    }
    if (empty) {
        release();
        // Remembered on the volume, so that ntfs_logfile_is_clean can answer 1 without a page.
        vol->logFileEmpty = 1;
        return 1;
    }
    if (!pages[0]) return Refuse("Did not find any restart pages in $LogFile and it was not empty.\n");
    uint8_t* kept = pages[0];
    if (pages[1]) {
        // The higher LSN is the more recent page; on a tie the first one stays.
        const int keep = lsns[1] > lsns[0] ? 1 : 0;
        kept = pages[keep];
        ntfs_free(pages[1 - keep]);
    }
    if (restartPage)
        *restartPage = kept;
    else
        ntfs_free(kept);
    return 1;
}

// Meant for the page kept by ntfs_logfile_check_restart_pages: the signature is tested again here,
// but the restart area offset is used as it stands.
int ntfs_logfile_is_clean(NtfsAttr* logFile, const uint8_t* restartPage) {
    if (logFile->inode->volume->logFileEmpty == 1) return 1;
    if (!restartPage) return Refuse("Restart page header is NULL.\n");
    if (!IsRstr(restartPage) && !IsChkd(restartPage))
        return Refuse("Restart page buffer is invalid.\nThis is probably a bug in that the $LogFile should have been \nconsistency checked before calling this function.\n");
    const ntfs::RestartArea ra =
        ntfs::ReadRestartArea(restartPage + ntfs::ReadRestartPageHeader(restartPage).restartAreaOffset);
    // Either sign is enough: no client has the journal in use, or the clean flag is set.
    return ra.clientInUseList == ntfs::kLogNoClient || (ra.flags & ntfs::kRestartAreaClean) ? 1 : 0;
}

// Returns 0 for a clean journal. Otherwise it returns -1 with NTFS_EIO when record 2 or its data
// cannot be opened, and NTFS_ENOTSUP when the journal is damaged or not clean.
int ntfs_check_logfile_of_volume(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsInode* ni = ntfs_open_inode(vol, 2, partitionOffset);
    if (!ni) {
        ReportEngineMessage("Failed to open inode FILE_LogFile.\n");
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, partitionOffset);
    if (!na) {
        ReportEngineMessage("Failed to open $FILE_LogFile/$DATA\n");
        ntfs_close_inode(ni, partitionOffset);
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    uint8_t* page = nullptr;
    int32_t error = 0;
    // The order matters: the page is asked about cleanness after it was validated. With an empty
    // journal it is still null, which ntfs_logfile_is_clean accepts because it looks at the volume
    // mark first.
    if (!ntfs_logfile_check_restart_pages(na, &page, partitionOffset) || !ntfs_logfile_is_clean(na, page))
        error = NTFS_ENOTSUP;
    ntfs_free(page);
    ntfs_close_attr(na);
    ntfs_close_inode(ni, partitionOffset);
    if (error) {
        // Set after the closing calls, so that they cannot overwrite it.
        ntfs_error_code = error;
        return -1;
    }
    return 0;
}
