// Empty tables, deleted layouts, raw disks, boot flags and hidden partitions.
#include "partition/exec/DiskStyleOperations.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "disk/DiskScan.h"
#include "disk/PendingLetters.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/MasterBootCode.h"
#include "partition/exec/PartitionTables.h"
#include "util/ByteOrder.h"
#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

// Rewrites a disk's partition table: new empty tables, deleted layouts, boot flags, hidden
// partitions, conversions between MBR and GPT, and new boot code. Work on sector 0 goes through
// SectorZero, while the rest uses the Windows disk controls and DriveLayout. A conversion first
// checks that the listed partitions fit, saves the old layout, replaces the table and recreates
// the entries one by one; if it stops or fails after the old table is gone, the saved layout is
// written back. Sector contents of the partitions are not moved, only the entries that describe
// them. Methods answer 0 for failure and non-zero for success.
constexpr uint64_t kGptHiddenAttribute = 0x4000000000000000ull;

// A refusal's report: the title, a line appended (or the description replaced) and the caption.
void Report(const char* title, const std::string& line, const char* caption, bool replace = false) {
    // Replacing drops what an earlier step had put into the description; appending keeps it.
    if (replace) FailReplacing(title, line);
    else FailAppending(title, line);
    // A null caption leaves the one already set.
    if (caption) g_strErrorCaption = std::string(caption);
}

// The subtraction is unsigned and wraps: a first GUID field of 5 minus a random 7 gives
// 0xFFFFFFFE, which is a valid signature too.
uint32_t NewMbrSignature() {
    GUID id{};
    CoCreateGuid(&id);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return id.Data1 - static_cast<uint32_t>(std::rand());
}

// Sector 0 as whole sectors of the disk's own size: the first 512 bytes are what the callers edit.
class SectorZero {
public:
    // Raw disk transfers must cover whole sectors, so the buffer takes the disk's own sector size,
    // for example 4096 bytes. When the geometry can't be read or is not a multiple of 512, the
    // size stays 512.
    explicit SectorZero(HANDLE disk) : disk_(disk) {
        DISK_GEOMETRY geometry{};
        DWORD returned = 0;
        if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                            nullptr) &&
            geometry.BytesPerSector >= 512 && geometry.BytesPerSector % 512 == 0)
            size_ = geometry.BytesPerSector;
        // Zero-filled, so that a Write without a Read clears the sector. A failed allocation
        // leaves null, which Read and Write turn into 0.
        bytes_.reset(new (std::nothrow) uint8_t[size_]());
    }
    // Null when the allocation failed, so callers use it only after Read has succeeded.
    uint8_t* bytes() { return bytes_.get(); }
    // The bytes of sector 0 moved, counted in the 512 the callers see; 0 on failure.
    DWORD Read() { return bytes_ && ReadAt(disk_, 0, bytes_.get(), size_) == size_ ? 512 : 0; }
    // A short write counts as a failure: either the whole sector went out or the answer is 0.
    DWORD Write() { return bytes_ && WriteAt(disk_, 0, bytes_.get(), size_) == size_ ? 512 : 0; }

private:
    HANDLE disk_;
    uint32_t size_ = 512;
    std::unique_ptr<uint8_t[]> bytes_;
};

// Edits the boot flags of the four entries in sector 0. Returns 512 after a write, and also when
// no entry starts at startSector, as for a logical partition, whose entry is not in this sector; 0
// means that a read or write failed.
int WriteBootIndicator(HANDLE disk, uint64_t startSector, bool active) {
    SectorZero sector(disk);
    const DWORD read = sector.Read();
    if (read == 0) return 0;
    // The MBR table begins at byte 446 with four entries of 16 bytes: entry 2 is at byte 478, its
    // type 4 bytes further and its 32-bit start sector at byte 486.
    uint8_t* entries = sector.bytes() + 446;
    for (int i = 0; i < 4; ++i) {
        uint8_t* entry = entries + 16 * i;
        if (le::U32(entry + 8) != startSector) continue;
        // 0x05 and 0x0F are extended partitions, which hold logical ones and can't be booted
        // themselves, so they are not made active.
        const bool container = entry[4] == 0x05 || entry[4] == 0x0F;
        // Clearing touches this entry alone. Setting rewrites all four flags, since an MBR may
        // have just one active entry: for i = 2 they become 0, 0, 0x80, 0.
        if (!active) entry[0] = 0;
        else if (!container)
            for (int j = 0; j < 4; ++j) entries[16 * j] = j == i ? 0x80 : 0;
        const DWORD written = sector.Write();
        UpdateDiskProperties(disk);
        return static_cast<int>(written);
    }
    return static_cast<int>(read);
}

// The hidden form of these types is the type plus 0x10, so NTFS 0x07 becomes 0x17. Any other type
// comes back unchanged, including one that is already hidden.
uint8_t HiddenType(uint8_t type) {
    switch (type) {
        case 0x07: return 0x17;
        case 0x06: return 0x16;
        case 0x0B: return 0x1B;
        case 0x0C: return 0x1C;
        default: return type;
    }
}

// Common body of both initialisers. It writes an empty table of the wanted style with a new disk
// identity; the slot is only tested, and the handle decides which disk is changed.
int InitializeDisk(HANDLE disk, int slot, bool gpt) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const char* title = gpt ? "Initialize disk to GPT error!\r\n Description: \r\n"
                            : "Initialize disk to MBR error!\r\n Description: \r\n";
    const char* caption = gpt ? "Initialize disk to GPT error!" : "Initialize disk to MBR error!";
    if (slot < 0) {
        Report(title, UiTextOrEmpty(kUiTextInvalidDiskId), caption);
        return 0;
    }
    if (!IsUsableHandle(disk)) {
        g_dwLastError = GetLastError();
        Report(title, UiTextOrEmpty(kUiTextInvalidHandle), caption);
        return 0;
    }
    CREATE_DISK create;
    // The style-specific parts share a union, so everything is cleared before one of them is
    // filled.
    std::memset(&create, 0, sizeof create);
    if (gpt) {
        create.PartitionStyle = PARTITION_STYLE_GPT;
        CoCreateGuid(&create.Gpt.DiskId);
        // 128 entries is the usual size of a GPT array, and FitsInGpt counts on the same number.
        create.Gpt.MaxPartitionCount = 128;
    } else {
        create.PartitionStyle = PARTITION_STYLE_MBR;
        create.Mbr.Signature = NewMbrSignature();
    }
    const bool created = SendControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create);
    // Windows keeps its own view of the partitions, so it is told to read the disk again after
    // each change of the table.
    UpdateDiskProperties(disk);
    return created ? 1 : 0;
}

}  // namespace

int InitializeDiskMbr(HANDLE disk, int slot) { return InitializeDisk(disk, slot, false); }
int InitializeDiskGpt(HANDLE disk, int slot) { return InitializeDisk(disk, slot, true); }

// Drops the layout and puts an empty table in its place. The style names the table wanted
// afterwards, 1 for GPT and anything else for MBR, so it need not be the one the disk has now.
int DeleteAllPartitions(HANDLE disk, int slot, int style) {
    constexpr const char* kTitle = "Delete all partition error!\r\n Description: \r\n";
    if (slot < 0) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidDiskId), "Delete all partition error!");
        return 0;
    }
    // Both styles are checked before the delete, because after it the old table is gone.
    if (style == 1) {
        if (!g_bGptSupported) {
            Report(kTitle, kNoGptSupport, "Delete partition error!", true);
            return 0;
        }
    } else if (!ProbeDriveLayoutEx(disk)) {
        Report(kTitle, UiTextOrEmpty(kUiTextLayoutFailed), "Delete partition error!", true);
        return 0;
    }
    if (!IsUsableHandle(disk)) return 0;
    if (!SendControl(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT)) return 0;
    UpdateDiskProperties(disk);
    // Gives the system time to take in the removed layout before the new table is created.
    ExecutorPause(500);
    // A disk left without its new empty table is no success.
    const int initialised = style == 1 ? InitializeDiskGpt(disk, slot) : InitializeDiskMbr(disk, slot);
    UpdateDiskProperties(disk);
    return initialised == 1 ? 1 : 0;
}

// Leaves the disk without any table: the layout is deleted, then sector 0 is overwritten with
// zeros. The answer is 1 only when both steps worked.
int MakeRawDisk(HANDLE disk, int slot) {
    constexpr const char* kTitle = "Make a raw disk error!\r\n Description: \r\n";
    constexpr const char* kCaption = "Delete make a raw disk error!";
    if (slot < 0) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidDiskId), kCaption);
        return 0;
    }
    if (!IsUsableHandle(disk)) return 0;
    const bool deleted = SendControl(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT);
    SectorZero sector(disk);  // zero-filled: the whole first sector of the disk's size is cleared
    if (sector.Write() == 0) {
        g_dwLastError = GetLastError();
        g_strErrorTitle = std::string(kTitle);
        g_strErrorCaption = std::string(kCaption);
        return 0;
    }
    UpdateDiskProperties(disk);
    return deleted ? 1 : 0;
}

int SetPartitionActive(HANDLE disk, uint64_t startSector) { return WriteBootIndicator(disk, startSector, true); }
int SetPartitionInactive(HANDLE disk, uint64_t startSector) { return WriteBootIndicator(disk, startSector, false); }

// Takes the letter away, then marks the entry that starts at startSector as hidden, by an
// attribute on GPT and by the type byte on MBR. The unnamed parameter is the slot, which is not
// needed here.
int HidePartition(HANDLE disk, int, uint64_t startSector, char letter, int style, int bytesPerSector) {
    constexpr const char* kTitle = "Hide partition error!\r\n Description: \r\n";
    constexpr const char* kCaption = "Hide partition error.";
    if (bytesPerSector <= 0 || bytesPerSector % 512) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidBytesPerSector), kCaption);
        return 0;
    }
    // Anything but a letter means that the partition has none, so there is nothing to remove.
    if (std::isalpha(static_cast<unsigned char>(letter))) RemoveDriveLetter(letter);
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    const bool gpt = style == 1;
    if (gpt ? !layout.ReadEx(disk) : !layout.Read(disk)) {
        Report(kTitle, gpt ? kNoGptSupport : "Get drive layout error.", kCaption);
        return 0;
    }
    // The count comes from the disk, so it is held to what the buffer can contain.
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        // A copy: the change reaches the layout only through Put below.
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsEmptyEntry(entry) || static_cast<uint64_t>(FirstSectorOf(entry, static_cast<uint32_t>(bytesPerSector))) !=
                                       startSector)
            continue;
        // Bit 62 of the GPT attributes is the hidden flag of Windows basic data partitions.
        if (gpt) entry.Gpt.Attributes = kGptHiddenAttribute;
        else entry.Mbr.PartitionType = HiddenType(entry.Mbr.PartitionType);
        // Windows writes an MBR entry back only when this flag is set, so without it the new type
        // would not reach the disk.
        entry.RewritePartition = 1;
        layout.Put(i, entry);
        break;
    }
    if (!layout.Write(disk)) {
        Report(kTitle, "Set drive layout error.", kCaption);
        return 0;
    }
    UpdateDiskProperties(disk);
    return 1;
}

// ---- Style conversions ------------------------------------------------------------------------------

namespace {

constexpr const char* kToGptTitle = "Convert disk form MBR to GPT error!\r\n Description: \r\n";
constexpr const char* kToGptCaption = "Convert partition to GPT error!";
constexpr const char* kToMbrCaption = "Convert partition to MBR error!";
constexpr int kUiTextToMbrTitle = 218;
constexpr const char* kDoesNotFit = "The partitions do not fit in the new partition table.";
constexpr const char* kTableNotWritten = "The new partition table could not be written.";

// The disk's table as it was before a conversion, put back whole when the conversion does not
// finish: the same style, disk signature or GUID, and entries.
class SavedLayout {
public:
    // False when there is no memory or the layout can't be read. A conversion must not go on then,
    // since it would have nothing to return to.
    bool Save(HANDLE disk) {
        buffer_.reset(scan::NewLayoutBuffer());
        return buffer_ && scan::GetLayoutEx(disk, buffer_.get());
    }
    // Needs a successful Save, because the buffer is used without a test. It brings back the table
    // alone; the sectors inside the partitions are not part of it.
    void Restore(HANDLE disk) {
        DRIVE_LAYOUT_INFORMATION_EX header;
        // Copies just the fixed part in front of the entry array, which holds the style and the
        // disk's identity.
        std::memcpy(&header, buffer_.get(), offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
        CREATE_DISK create;
        std::memset(&create, 0, sizeof create);
        create.PartitionStyle = static_cast<PARTITION_STYLE>(header.PartitionStyle);
        if (header.PartitionStyle == PARTITION_STYLE_GPT) {
            create.Gpt.DiskId = header.Gpt.DiskId;
            // A saved count of 0 falls back to the usual 128 entries.
            create.Gpt.MaxPartitionCount = header.Gpt.MaxPartitionCount ? header.Gpt.MaxPartitionCount : 128;
        } else {
            create.Mbr.Signature = header.Mbr.Signature;
        }
        // The order matters: the half-built table is removed, the disk gets its old style and
        // identity, and only then can entries of that style be set.
        SendControl(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT);
        SendControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create);
        const size_t count = std::min<size_t>(scan::LayoutCountEx(buffer_.get()), scan::MaxLayoutEntriesEx());
        for (size_t i = 0; i < count; ++i) {
            PARTITION_INFORMATION_EX entry = scan::LayoutEntryEx(buffer_.get(), i);
            // The table was created anew, so every entry has to be written, also those that did
            // not change.
            entry.RewritePartition = 1;
            scan::PutLayoutEntryEx(buffer_.get(), i, entry);
        }
        SendControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer_.get(), static_cast<DWORD>(scan::kLayoutBufferSize));
        UpdateDiskProperties(disk);
    }

private:
    std::unique_ptr<uint8_t[]> buffer_;
};

// Every listed partition lies inside the usable area of an empty GPT of this disk.
bool FitsInGpt(const FoundPartition* found, uint32_t bytesPerSector, uint64_t totalSectors) {
    // The entry array takes 128 entries of 128 bytes, 16,384 bytes in all: 32 sectors of 512
    // bytes, or 4 of 4096. The caller has ruled out a sector size of 0.
    const uint64_t arraySectors = DivRoundUp(128 * 128, bytesPerSector);
    // In front lie the protective MBR, the header and the array, so with 512-byte sectors the
    // first usable sector is 34.
    const uint64_t firstUsable = 2 + arraySectors;
    // Smaller disks can't hold both copies of the header and array, and the subtraction below
    // would wrap. The limit is 68 sectors at 512 bytes.
    if (totalSectors < 2 * (1 + arraySectors) + 2) return false;
    // The backup array and header fill the end of the disk: of 1,000,000 sectors of 512 bytes the
    // last usable one is 999,966.
    const uint64_t lastUsable = totalSectors - 2 - arraySectors;
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        if (!IsListed(found[i])) continue;
        // The longest fit is counted from the start: with a last usable sector of 999,966, a
        // partition at 2048 may have up to 997,919 sectors.
        if (found[i].u64FoundStart < firstUsable || found[i].u64FoundLength > lastUsable - found[i].u64FoundStart + 1)
            return false;
    }
    return true;
}

// Every listed partition can be addressed by 32-bit MBR fields.
bool FitsInMbr(const FoundPartition* found) {
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        if (!IsListed(found[i])) continue;
        // The start is tested first so that the subtraction can't wrap. The last sector must also
        // stay within 32 bits: a start of 2048 leaves room for 4,294,965,248 sectors.
        if (found[i].u64FoundStart > 0xFFFFFFFFull ||
            found[i].u64FoundLength > 0xFFFFFFFFull - found[i].u64FoundStart + 1)
            return false;
    }
    return true;
}

// The GPT header signature in LBA 1, in the disk's own sector size.
bool HasGptHeader(HANDLE disk, uint32_t bytesPerSector) {
    std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[bytesPerSector]());
    // LBA 1 begins one sector into the disk, so its byte offset equals the sector size. Byte 8 is
    // the lowest byte of the header's revision, which is 0 in revision 1.0. A failed allocation or
    // a short read counts as no header.
    return sector && ReadAt(disk, bytesPerSector, sector.get(), bytesPerSector) == bytesPerSector &&
           std::memcmp(sector.get(), "EFI PART", 8) == 0 && sector[8] == 0;
}

// Makes the listed partitions entries of the new table; 0 with the report filled (or on a stop).
int CreateFoundEntries(HANDLE disk, int slot, const OperationRecord& record, bool gpt, const char* title) {
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    const uint64_t totalSectors = g_DiskGeometry[slot].totalSectors;
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        // A stop is taken between two partitions, and only on the way to GPT. The 0 carries no
        // message, and the caller then restores the old table; on the way to MBR the loop does not
        // look at the request.
        if (gpt && TakeStopRequest()) return 0;
        const FoundPartition& found = record.found[i];
        if (!IsListed(found)) continue;
        if (CreateFoundPartition(disk, slot, record, found, gpt, bytesPerSector, totalSectors) != 1) {
            Report(title, kCreateFailed,
                   gpt ? "Convert disk form MBR to GPT error!" : "Convert disk form GPT to MBR error!");
            return 0;
        }
        // Follows the creation of the same entry, because the letter is looked for by the start
        // sector of a partition that must exist by then.
        if (!BringPendingLetter(disk, slot, found.u64FoundStart, static_cast<char>(found.chWantedLetter),
                                gpt ? 1 : 0)) {
            // The null caption keeps the one set before.
            Report(title, "Assign drive letter failed.", nullptr);
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Creates one entry with the start and length found earlier, so the file system inside is reached
// again at the same sectors. Gives back the creator's answer, of which only 1 counts as success.
int CreateFoundPartition(HANDLE disk, int slot, const OperationRecord& record, const FoundPartition& found, bool gpt,
                         uint32_t bytesPerSector, uint64_t totalSectors) {
    const char letterText[3] = {static_cast<char>(found.chWantedLetter), ':', 0};
    // Cleared for each partition, so that a result left from the previous one is not taken for
    // this one.
    g_nArrivalResult = 0;
    int created = 0;
    if (gpt) {
        created = CreateGptPartition(disk, slot, letterText, found.u64FoundStart, found.u64FoundLength, bytesPerSector,
                                     0, totalSectors);
    } else {
        static const char* const kFileSystems[] = {"", "FAT16", "FAT32", "NTFS"};
        const int32_t code = found.nFsCode;
        // Primary only while two or more slots are free, since the last one is kept for the
        // extended partition around logical ones. On an empty table the first three partitions see
        // 4, 3 and 2 free slots and become primary; the fourth sees 1 and becomes logical.
        const uint8_t primary = CountEmptyMbrSlotsOnHandle(disk) >= 2 ? 1 : 0;
        // Codes 1, 2 and 3 name FAT16, FAT32 and NTFS; any other code is mapped to index 0, the
        // empty name, so the table is not read out of range.
        created = CreateMbrPartition(disk, slot, letterText, primary, record.bActive,
                                     kFileSystems[code >= 1 && code <= 3 ? code : 0], found.u64FoundStart,
                                     found.u64FoundLength, bytesPerSector, totalSectors);
    }
    UpdateDiskProperties(disk);
    return created;
}

// Everything that can refuse is tested before the first change: slot, sector size, GPT support,
// handle, stop request, fit and saved layout. From DeleteAllPartitions on, each way out without
// success goes through Restore.
int ConvertDiskMbrToGpt(HANDLE disk, int slot, LayoutSnapshot* snapshot) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const OperationRecord& record = *snapshot->record;
    if (slot < 0 || slot >= kDiskSlots) {
        Report(kToGptTitle, UiTextOrEmpty(kUiTextInvalidDiskId), kToGptCaption);
        return 0;
    }
    if (record.nBytesPerSector <= 0 || record.nBytesPerSector % 512) {
        Report(kToGptTitle, "Invalid disk parameters.", kToGptCaption);
        return 0;
    }
    if (!g_bGptSupported) {
        Report(kToGptTitle, kNoGptSupport, kToGptCaption, true);
        return 0;
    }
    if (!IsUsableHandle(disk)) {
        g_dwLastError = GetLastError();
        Report(kToGptTitle, UiTextOrEmpty(kUiTextInvalidHandle), kToGptCaption);
        return 0;
    }
    if (TakeStopRequest()) return 0;
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    // A sector size of 0 is caught first, because FitsInGpt divides by it.
    if (bytesPerSector == 0 || !FitsInGpt(record.found, bytesPerSector, g_DiskGeometry[slot].totalSectors)) {
        Report(kToGptTitle, kDoesNotFit, kToGptCaption);
        return 0;
    }
    SavedLayout saved;
    if (!saved.Save(disk)) {
        Report(kToGptTitle, UiTextOrEmpty(kUiTextLayoutFailed), kToGptCaption, true);
        return 0;
    }
    // Style 1 is the style wanted, not the present one: this call removes the MBR layout and
    // leaves an empty GPT.
    if (!DeleteAllPartitions(disk, slot, 1)) {
        Report(kToGptTitle, UiTextOrEmpty(kUiTextDeletePartitionError), kToGptCaption);
        // The delete may have succeeded and only the new table failed, so the old layout is
        // written back here as well.
        saved.Restore(disk);
        return 0;
    }
    int done = 0;
    // The header is read back from the disk before any entry is made, so partitions are not
    // created on a disk that did not become GPT.
    if (!HasGptHeader(disk, bytesPerSector)) Report(kToGptTitle, kTableNotWritten, kToGptCaption);
    else done = CreateFoundEntries(disk, slot, record, true, kToGptTitle);
    if (!done) saved.Restore(disk);
    return done;
}

// The counterpart of ConvertDiskMbrToGpt, with the same order of tests, save, replacement and
// restore. It deletes and creates the table itself instead of calling DeleteAllPartitions, and it
// takes no stop request.
int ConvertDiskGptToMbr(HANDLE disk, int slot, LayoutSnapshot* snapshot) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const OperationRecord& record = *snapshot->record;
    const char* title = UiTextOrEmpty(kUiTextToMbrTitle);
    if (slot < 0 || slot >= kDiskSlots) {
        Report(title, UiTextOrEmpty(kUiTextInvalidDiskId), kToMbrCaption);
        return 0;
    }
    if (record.nBytesPerSector <= 0 || record.nBytesPerSector % 512) {
        Report(title, "Invalid disk parameters.", kToMbrCaption);
        return 0;
    }
    if (!IsUsableHandle(disk)) {
        g_dwLastError = GetLastError();
        Report("Convert disk form form GPT to MBR error!\r\n Description: \r\n", UiTextOrEmpty(kUiTextInvalidHandle),
               kToMbrCaption);
        return 0;
    }
    if (!ProbeDriveLayoutEx(disk)) {
        Report(title, UiTextOrEmpty(kUiTextLayoutFailed), kToMbrCaption, true);
        return 0;
    }
    // MBR fields hold 32 bits, so a partition that reaches past sector 0xFFFFFFFF refuses the
    // conversion while the GPT is still in place.
    if (!FitsInMbr(record.found)) {
        Report(title, kDoesNotFit, kToMbrCaption);
        return 0;
    }
    SavedLayout saved;
    if (!saved.Save(disk)) {
        Report(title, UiTextOrEmpty(kUiTextLayoutFailed), kToMbrCaption, true);
        return 0;
    }
    const bool deleted = SendControl(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT);
    UpdateDiskProperties(disk);
    // The layout was not removed, so there is nothing to restore.
    if (!deleted) {
        Report(title, UiTextOrEmpty(kUiTextDeletePartitionError), kToMbrCaption);
        return 0;
    }
    CREATE_DISK create;
    std::memset(&create, 0, sizeof create);
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = NewMbrSignature();
    const bool created = SendControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create);
    UpdateDiskProperties(disk);
    int done = 0;
    if (!created) Report(title, kTableNotWritten, kToMbrCaption);
    else done = CreateFoundEntries(disk, slot, record, false, title);
    // Covers both a table that could not be created and an entry or letter that failed halfway
    // through the list.
    if (!done) saved.Restore(disk);
    return done;
}

// Puts new boot code into sector 0 by reading, changing and writing it, so bytes that no step here
// sets go back as they were. Returns 512 on success, not 1.
int RebuildMbr(HANDLE disk, int slot, int bootCode) {
    constexpr const char* kTitle = "Rebuild disk MBR error!\r\n Description: \r\n";
    constexpr const char* kCaption = "Rebuild MBR error!";
    if (slot < 0) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidDiskId), kCaption);
        return 0;
    }
    if (!IsUsableHandle(disk)) return 0;
    SectorZero sector(disk);
    if (sector.Read() == 0) return 0;
    uint8_t* bytes = sector.bytes();
    // Only a boot code of 6 selects the second variant; every other value gets the first.
    std::memcpy(bytes, bootCode == 6 ? kMasterBootCode2 : kMasterBootCode1, kMasterBootCodeSize);
    // Bytes 440 to 443 hold the signature by which Windows tells MBR disks apart. A new one is
    // made only if all four are 0 at this point.
    if (bytes[440] == 0 && bytes[441] == 0 && bytes[442] == 0 && bytes[443] == 0) {
        const uint32_t signature = NewMbrSignature();
        // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
        for (int i = 0; i < 4; ++i) bytes[440 + i] = static_cast<uint8_t>(signature >> (8 * i));
    }
    // Without 55 AA at the end of the 512 bytes, firmware does not accept the sector as a boot
    // record.
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    const DWORD written = sector.Write();
    if (written == 0) {
        g_dwLastError = GetLastError();
        g_strErrorTitle = std::string(kTitle);
        g_strErrorCaption = std::string(kCaption);
        return 0;
    }
    return static_cast<int>(written);
}
