// The lost-partition search threads, their starters and the found-partition list.
#include "disk/PartitionSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <new>
#include <vector>

#include "util/ByteOrder.h"
#include "util/BitMath.h"
#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "ondisk/VolumeStructure.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

const char* const kStateExisting = "Existing";
const char* const kStateLost = "Deleted\\Lost";
const char* const kStateFound = "Found";
const char* const kSearchOpenFailedText =
    "The disk cannot be opened for reading. The search was not done.";

HANDLE g_hSearchThread = nullptr;

bool PartitionTableUnread(int slot) {
    return model::IsValidSlot(slot) && g_MyPartition.IsDiskPresent(slot) && g_MyPartition.IsDiskAccessible2(slot) != 1;
}

// ---- Found-partition list ----------------------------------------------------------------------------

int FoundPartitionList::GetItemCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

std::vector<FoundPartitionRow> FoundPartitionList::Rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
}

void FoundPartitionList::DeleteAllItems() {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    ++m_revision;
}

bool FoundPartitionList::SetCheck(int row, bool checked) {
    std::lock_guard lock(m_mutex);
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
    m_rows[static_cast<size_t>(row)].checked = checked;
    ++m_revision;
    return true;
}

bool FoundPartitionList::InsertSorted(FoundPartitionRow row) {
    std::lock_guard lock(m_mutex);
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row.first,
                               [](const FoundPartitionRow& r, uint64_t first) { return r.first < first; });
    if (at != m_rows.end() && at->first == row.first) return false;
    m_rows.insert(at, std::move(row));
    ++m_revision;
    return true;
}

namespace {
std::string CapacityText(uint64_t length, int bytesPerSector) {
    return CMyPartition::FormatSize(double(length) * double(bytesPerSector > 0 ? bytesPerSector : 0));
}
}  // namespace

bool FoundPartitionList::EndRowAt(uint64_t first, uint64_t last, int bytesPerSector) {
    std::lock_guard lock(m_mutex);
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), first,
                               [](const FoundPartitionRow& r, uint64_t value) { return r.first < value; });
    if (at == m_rows.end() || at->first != first || last < first) return false;
    at->last = last;
    at->length = last - first + 1;
    at->capacity = CapacityText(at->length, bytesPerSector);
    ++m_revision;
    return true;
}

int AddFoundPartitionRow(FoundPartitionList* list, const char* label, const char* fileSystem, uint64_t first,
                         uint64_t last, uint64_t length, const char* state, int bytesPerSector) {
    if (!list) return 0;
    FoundPartitionRow row;
    row.label = label;
    row.state = state;
    row.fileSystem = fileSystem;
    row.first = first;
    row.last = last;
    row.length = length;
    row.capacity = CapacityText(length, bytesPerSector);
    list->InsertSorted(std::move(row));
    return 0;
}

// ---- Threads -------------------------------------------------------------------------------------------

namespace {

std::mutex g_retryWaitMutex;
std::function<void(DWORD)> g_retryWait;

void RetryWait(DWORD milliseconds) {
    std::function<void(DWORD)> wait;
    {
        std::lock_guard lock(g_retryWaitMutex);
        wait = g_retryWait;
    }
    if (wait)
        wait(milliseconds);
    else
        Sleep(milliseconds);
}

// Where a file system keeps the copy of its boot sector: FAT32 at the sector its boot sector
// names (normally 6 in), NTFS in its last sector, past the sectors it counts.
enum class BackupCopy { kNone, kNamedSector, kLastSector };

struct BootSectorTest {
    const char* fileSystem;
    size_t signatureAt;
    const char* signature;
    size_t signatureLength;
    BackupCopy backup;
    size_t serialAt;  // FAT: the volume ID, kept only where the extended boot signature 0x29 is just before
};

// Tried in order; the first signature that matches decides the step.
constexpr BootSectorTest kBootSectorTests[] = {
    {"NTFS", 0, "\xEB\x52\x90NTFS    ", 11, BackupCopy::kLastSector, 0x48},
    {"FAT32", 82, "FAT32   ", 8, BackupCopy::kNamedSector, 0x43},
    {"FAT16", 54, "FAT16   ", 8, BackupCopy::kNone, 0x27},
};

struct BootSectorFind {
    const char* fileSystem = nullptr;
    uint64_t totalSectors = 0;  // sectors the volume occupies, in the disk's sectors
    uint64_t backupAt = 0;      // disk sectors from the volume's start to its boot sector's copy; 0: none
    uint64_t serial = 0;        // the volume's serial number (NTFS) or volume ID (FAT)
    bool hasSerial = false;     // FAT without the extended boot signature keeps no volume ID
    // What the boot sector names right after it: NTFS the first record of $MFT, FAT the first FAT.
    uint64_t structureAt = 0;   // bytes from the boot sector; 0: none that can be read
    // Where a copy of that structure lies, in bytes from the boot sector: NTFS the first record of
    // $MFTMirr (0: none that can be read), FAT each further FAT a FAT's length apart.
    uint64_t mirrorAt = 0;
    uint64_t fatBytes = 0;      // FAT: bytes of one FAT
    uint8_t fatCopies = 0;      // FAT: further FATs
    uint64_t mftLcn = 0;        // NTFS
    uint32_t recordBytes = 0;   // NTFS: bytes of an MFT record
    uint8_t media = 0;          // FAT: the media byte the first FAT entry repeats
    bool fat32 = false;
    // NTFS: disk sectors from the volume's start to the last sector its count covers (0: not on a
    // disk sector), where a format that counts its whole partition keeps the copy.
    uint64_t lastCountedAt = 0;
};

constexpr uint8_t kFatExtendedBootSignature = 0x29;

// The copy's place in disk sectors from the volume's start; 0 when the volume keeps none or the
// copy does not start on a disk sector (a search steps by disk sectors and never meets it).
uint64_t BackupPlace(const uint8_t* step, BackupCopy backup, uint64_t volumeSectors, uint16_t volumeBytesPerSector,
                     uint32_t diskBytesPerSector) {
    uint64_t at = 0;
    if (backup == BackupCopy::kLastSector) at = volumeSectors;
    if (backup == BackupCopy::kNamedSector && le::U16(step + 50) != 0xFFFF) at = le::U16(step + 50);
    if (at == 0 || at > UINT64_MAX / volumeBytesPerSector) return 0;
    const uint64_t bytes = at * volumeBytesPerSector;
    return bytes % diskBytesPerSector == 0 ? bytes / diskBytesPerSector : 0;
}

// Bytes of an MFT record from the boot sector's size code; 0 when it names no usable size.
uint32_t MftRecordBytes(const ntfs::BootSector& boot) {
    const uint64_t bytes = ntfs::RecordBytes(boot.RecordSizeCode(), boot.BytesPerCluster());
    return bytes >= 512 && bytes <= 65536 && bytes % 512 == 0 ? static_cast<uint32_t>(bytes) : 0;
}

// Where the structure a boot sector names lies, in bytes from the boot sector; 0 when the fields
// put it nowhere readable.
void SetStructure(BootSectorFind* find, const uint8_t* step, bool ntfs) {
    if (ntfs) {
        const ntfs::BootSector boot = ntfs::ReadBootSector(step);
        const uint64_t clusterBytes = boot.BytesPerCluster();
        find->mftLcn = boot.mftLcn;
        find->recordBytes = MftRecordBytes(boot);
        if (clusterBytes == 0 || find->recordBytes == 0 || find->mftLcn == 0 ||
            find->mftLcn > UINT64_MAX / 2 / clusterBytes)
            return;
        find->structureAt = find->mftLcn * clusterBytes;
        if (boot.mftMirrLcn != 0 && boot.mftMirrLcn <= UINT64_MAX / 2 / clusterBytes)
            find->mirrorAt = boot.mftMirrLcn * clusterBytes;
    } else {
        const fat::BootSector boot = fat::ParseBootSector(fat::SectorBytes(step, fat::kBootSectorBytes));
        find->media = boot.media;
        find->structureAt = uint64_t{boot.reservedSectors} * boot.bytesPerSector;
        const uint32_t fatSectors = boot.fatSectors16 ? boot.fatSectors16 : boot.fat32FatSectors;
        find->fatBytes = uint64_t{fatSectors} * boot.bytesPerSector;
        // Formatters write two FATs; a few more are read, never a crafted count's worth.
        if (find->fatBytes != 0 && boot.fatCount > 1) find->fatCopies = std::min<uint8_t>(boot.fatCount - 1, 3);
    }
}

// The file system and size a boot sector claims; fileSystem stays null when a signature matched but
// its fields are unusable, or none matched. Sizes given in the volume's own sector size are counted
// in the disk's, so finds are exact whatever the disk's sector size.
BootSectorFind TestBootSector(const uint8_t* step, uint32_t diskBytesPerSector) {
    BootSectorFind find;
    for (const BootSectorTest& test : kBootSectorTests) {
        if (std::memcmp(step + test.signatureAt, test.signature, test.signatureLength) != 0) continue;
        const bool ntfs = test.backup == BackupCopy::kLastSector;
        uint16_t volumeBytesPerSector = le::U16(step + 11);
        uint64_t total = ntfs ? le::U64(step + 40) : le::U32(step + 32);
        // A FAT volume below 65,536 sectors keeps its size in the 16-bit field only.
        if (!ntfs && total == 0) total = le::U16(step + 19);
        if (volumeBytesPerSector == 0 || volumeBytesPerSector % 256 != 0 || total == 0) return find;
        const uint64_t backupAt = BackupPlace(step, test.backup, total, volumeBytesPerSector, diskBytesPerSector);
        if (ntfs) {
            const uint64_t lastCounted = (total - 1) * volumeBytesPerSector;
            if (total <= UINT64_MAX / volumeBytesPerSector && lastCounted % diskBytesPerSector == 0)
                find.lastCountedAt = lastCounted / diskBytesPerSector;
        }
        if (volumeBytesPerSector != diskBytesPerSector) {
            if (total > UINT64_MAX / volumeBytesPerSector) return find;
            total = total * volumeBytesPerSector / diskBytesPerSector;
            if (total == 0) return find;
        }
        // NTFS counts its sectors without the backup boot sector in the volume's last sector.
        if (ntfs) {
            if (total == UINT64_MAX) return find;
            ++total;
        }
        find.fileSystem = test.fileSystem;
        find.totalSectors = total;
        find.backupAt = backupAt < total ? backupAt : 0;
        find.fat32 = test.backup == BackupCopy::kNamedSector;
        if (ntfs) {
            find.serial = le::U64(step + test.serialAt);
            find.hasSerial = true;
        } else if (step[test.serialAt - 1] == kFatExtendedBootSignature) {
            find.serial = le::U32(step + test.serialAt);
            find.hasSerial = true;
        }
        SetStructure(&find, step, ntfs);
        return find;
    }
    return find;
}

enum class ScanKind { kQuick, kFull };

// One search run: the open disk, the block buffer and the shared block counter of its areas.
class BlockScanner {
public:
    BlockScanner(PartitionSearchParams& params, HANDLE disk, uint8_t* buffer, ScanKind kind)
        : p_(params), disk_(disk), buffer_(buffer), kind_(kind),
          bytesPerSector_(static_cast<uint32_t>(params.bytesPerSector)),
          sectorsPerBlock_(kSearchBlockBytes / bytesPerSector_) {}

    // Scans `length` sectors from `first` block by block, the last block only as far as the area
    // reaches (a volume may start in an area's last few sectors); false when a stop was requested.
    bool Scan(uint64_t first, uint64_t length) {
        const uint64_t blocks = DivRoundUp(length, sectorsPerBlock_);
        for (uint64_t b = 0; b < blocks; ++b) {
            if (g_bStopRequested) return false;
            const uint64_t blockFirst = first + b * sectorsPerBlock_;
            const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(sectorsPerBlock_, length - b * sectorsPerBlock_));
            scan::ReadBytesAt(disk_, bytesPerSector_, blockFirst * bytesPerSector_, buffer_,
                              size_t{sectors} * bytesPerSector_);
            uint64_t resume = b + 1;
            for (uint32_t k = 0; k < sectors; ++k) {
                const uint64_t sector = blockFirst + k;
                uint64_t total = TestStep(buffer_ + size_t{k} * bytesPerSector_, sector);
                // Quick Scan goes on at the block holding the volume's last sector, so a volume
                // that follows closely, even one starting in that sector (the NTFS copy's place
                // a damaged copy leaves in the row), is still seen; the rest of this buffer is
                // still tested.
                if (total && kind_ == ScanKind::kQuick)
                    resume = std::max(resume, (sector + total - 1 - first) / sectorsPerBlock_);
            }
            CountBlock(blockFirst);
            b = resume - 1;
        }
        return true;
    }

private:
    // The volume's size when a row was listed (or already there) for this step, else 0.
    uint64_t TestStep(const uint8_t* step, uint64_t sector) {
        BootSectorFind find = TestBootSector(step, bytesPerSector_);
        if (!find.fileSystem) return 0;
        if (IsNtfs(find)) EndAtCopyInLastCountedSector(&find, sector);
        if (sector > p_.lastLba || find.totalSectors - 1 > p_.lastLba - sector) return 0;
        const std::vector<FoundPartitionRow> rows = p_.resultList->Rows();
        if (IsCopyOrLeftOver(rows, find, sector)) return 0;
        char label[256] = {};
        ReadPartitionVolumeLabel(p_.disk, sector, find.fileSystem, p_.bytesPerSector, label);
        // FAT keeps its label blank-padded to 11 characters.
        for (size_t end = std::strlen(label); end > 3 && label[end - 1] == ' '; --end) label[end - 1] = 0;
        if (!label[0]) std::strcpy(label, "(*)");
        const char* state = p_.tableUnread ? kStateFound : kStateLost;
        if (kind_ == ScanKind::kFull && model::IsPartitionKind(g_MyPartition.GetPartitionKind2(p_.disk, sector)))
            state = kStateExisting;
        if (IsNtfs(find)) EndBeforeAVolumeListedAt(rows, &find, sector);
        AddFoundPartitionRow(p_.resultList, label, find.fileSystem, sector, sector + find.totalSectors - 1,
                             find.totalSectors, state, p_.bytesPerSector);
        EndFoundRowsBefore(sector);
        // A row that was there already (an existing partition's) keeps its own bounds.
        if (IsNtfs(find) && !HasRowStartingAt(rows, sector))
            ntfsRowsByLast_.emplace(sector + find.totalSectors - 1, sector);
        return find.totalSectors;
    }

    // An NTFS row ends in the sector of its copy when the count leaves that out. Where a copy was
    // not found there (damaged, or a count of the whole partition), that sector may be where a
    // listed volume starts: a row never reaches into a volume right after it, whichever of the two
    // the search meets first.
    static void EndBeforeAVolumeListedAt(const std::vector<FoundPartitionRow>& rows, BootSectorFind* find,
                                         uint64_t sector) {
        if (find->totalSectors >= 2 && HasRowStartingAt(rows, sector + find->totalSectors - 1)) --find->totalSectors;
    }
    static bool HasRowStartingAt(const std::vector<FoundPartitionRow>& rows, uint64_t first) {
        const auto at = std::lower_bound(rows.begin(), rows.end(), first,
                                         [](const FoundPartitionRow& row, uint64_t value) { return row.first < value; });
        return at != rows.end() && at->first == first;
    }
    void EndFoundRowsBefore(uint64_t sector) {
        std::vector<uint64_t> firsts;
        for (auto [at, to] = ntfsRowsByLast_.equal_range(sector); at != to;) {
            if (at->second >= sector) {
                ++at;
                continue;
            }
            firsts.push_back(at->second);
            at = ntfsRowsByLast_.erase(at);
        }
        for (uint64_t first : firsts) {
            p_.resultList->EndRowAt(first, sector - 1, p_.bytesPerSector);
            ntfsRowsByLast_.emplace(sector - 1, first);
        }
    }

    static bool IsNtfs(const BootSectorFind& find) { return std::strcmp(find.fileSystem, "NTFS") == 0; }

    // Formats differ on whether an NTFS volume counts its copy's sector: most keep the copy past the
    // sectors they count, one that counts its whole partition keeps it in the last sector it
    // counts. The volume ends at its copy, so its row never reaches into a volume right after it.
    void EndAtCopyInLastCountedSector(BootSectorFind* find, uint64_t sector) {
        if (find->lastCountedAt == 0 || find->lastCountedAt > UINT64_MAX - sector) return;
        if (!IsVolumeOfSerial(sector + find->lastCountedAt, *find)) return;
        find->totalSectors = find->lastCountedAt + 1;
        find->backupAt = find->lastCountedAt;
    }

    // A boot sector is a copy, or what a resize or move left of a volume, only where no volume of
    // its own starts: a volume formatted right after another, or a copy of one put there, starts
    // where the other's copy would be, and its first MFT record or first FAT is there too.
    bool IsCopyOrLeftOver(const std::vector<FoundPartitionRow>& rows, const BootSectorFind& find, uint64_t sector) {
        if (IsCopyOfListedVolume(rows, find, sector) || IsCopyOfAVolumeBefore(find, sector))
            return !StartsVolume(sector, find);
        return IsVolumeAsItWas(rows, find, sector);
    }

    // A boot sector at the place where a listed volume of the same file system and size keeps its
    // boot sector's copy is that copy. Anywhere else inside a listed volume it is a volume of its
    // own: a disk partitioned again at another alignment keeps the old volume's boot sector, and
    // the new volume starts inside the old one's area. A partition of the table may hold a volume
    // smaller than itself.
    //
    // NTFS keeps its copy past the sectors it counts, and a resize puts it into the partition's last
    // sector, up to a cluster past the volume's end when the partition does not end on a cluster: a
    // boot sector in the last sector of a listed NTFS row is that row's copy when the row is at
    // least as long as the volume it claims, or when it carries the serial of the row's volume.
    bool IsCopyOfListedVolume(const std::vector<FoundPartitionRow>& rows, const BootSectorFind& find, uint64_t sector) {
        const bool ntfs = IsNtfs(find);
        const bool copyPlace = find.backupAt != 0 && find.backupAt <= sector;
        for (const FoundPartitionRow& row : rows) {
            if (row.fileSystem != find.fileSystem) continue;
            if (ntfs && row.last == sector && row.first != sector &&
                (row.length >= find.totalSectors || IsVolumeOfSerial(row.first, find)))
                return true;
            if (!copyPlace || row.first != sector - find.backupAt) continue;
            if (row.length == find.totalSectors || (row.state == kStateExisting && row.length > find.totalSectors))
                return true;
        }
        return false;
    }

    // A resize or move of a volume leaves its boot sector and the copy as they were at the old
    // place and size, wherever the clusters at the new place did not go over them; both still carry
    // the volume's serial number (FAT: its volume ID). A boot sector of that serial a copy's
    // distance after one of the same serial is that one's copy.
    bool IsCopyOfAVolumeBefore(const BootSectorFind& find, uint64_t sector) {
        return find.hasSerial && find.backupAt != 0 && find.backupAt <= sector &&
               IsVolumeOfSerial(sector - find.backupAt, find);
    }

    // A boot sector whose volume overlaps an existing partition that holds a volume of its serial
    // is that volume as it was before a resize or move (a FAT16 volume moved here may have become
    // FAT32 and kept its volume ID). NTFS serials are 64 random bits, the same only in copies of
    // one volume; FAT volume IDs repeat (formatters with a fixed ID, images written to many cards),
    // so an old FAT volume under a new one of the same ID is a leftover only where its own FAT is
    // gone or its root directory begins with the entries the volume's root begins with now (a
    // resize or move carries the root's entries over in their order, whatever clusters they get).
    // A copy of the volume elsewhere (the same serial, apart from it) is a volume of its own,
    // and so is one whose boot sector differs in its serial: a volume made anew.
    bool IsVolumeAsItWas(const std::vector<FoundPartitionRow>& rows, const BootSectorFind& find, uint64_t sector) {
        if (!find.hasSerial) return false;
        const uint64_t last = sector + find.totalSectors - 1;
        for (const FoundPartitionRow& row : rows) {
            if (row.state != kStateExisting || row.first == sector) continue;
            if (row.first <= last && sector <= row.last && IsVolumeOfSerial(row.first, find))
                return IsNtfs(find) || !StartsVolume(sector, find) || HaveTheSameRootEntries(sector, row.first);
        }
        return false;
    }

    // Whether the sector holds a boot sector of the find's kind (NTFS, or FAT of either type) and
    // serial number.
    bool IsVolumeOfSerial(uint64_t sector, const BootSectorFind& find) {
        if (!find.hasSerial) return false;
        sector_.assign(bytesPerSector_, 0);
        if (!scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_, sector_.data(), sector_.size()))
            return false;
        const BootSectorFind boot = TestBootSector(sector_.data(), bytesPerSector_);
        return boot.fileSystem && IsNtfs(boot) == IsNtfs(find) && boot.hasSerial && boot.serial == find.serial;
    }

    // Whether the FAT volumes at the two sectors begin their root directories with the same
    // entries: names and attributes of the entries in the first 512 bytes, up to the first unused
    // one. False when either cannot be read.
    bool HaveTheSameRootEntries(uint64_t first, uint64_t second) {
        std::string names[2];
        return RootEntryNames(first, &names[0]) && RootEntryNames(second, &names[1]) && names[0] == names[1];
    }

    bool RootEntryNames(uint64_t sector, std::string* names) {
        uint8_t bytes[fat::kBootSectorBytes] = {};
        if (sector > (UINT64_MAX / 4) / bytesPerSector_ ||
            !scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_, bytes, sizeof bytes))
            return false;
        const fat::BootSector boot = fat::ParseBootSector(bytes);
        const bool fat32 = fat::FieldStartsWith(boot.fat32.typeText, "FAT32   ", fat::TextCase::Exact);
        uint64_t root = 0;
        if (boot.bytesPerSector == 0 || boot.sectorsPerCluster == 0 || !fat::RootDirectorySector(boot, fat32, &root))
            return false;
        uint8_t entries[512] = {};
        if (!scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_ + root * boot.bytesPerSector, entries,
                               sizeof entries))
            return false;
        for (size_t at = 0; at < sizeof entries && entries[at] != 0; at += 32)
            names->append(reinterpret_cast<const char*>(entries + at), 12);
        return true;
    }

    // Whether the structure the boot sector at `sector` names is where it says, in any of its
    // copies, so that one damaged sector does not hide a volume: NTFS the first record of $MFT,
    // else that of $MFTMirr; FAT the first entries of the first FAT, else of a further one. A few
    // reads of a record or a few bytes.
    bool StartsVolume(uint64_t sector, const BootSectorFind& find) {
        if (find.structureAt == 0 || sector > (UINT64_MAX / 4) / bytesPerSector_) return false;
        const uint64_t start = sector * bytesPerSector_;
        if (!IsNtfs(find)) {
            for (uint64_t copy = 0; copy <= find.fatCopies; ++copy) {
                uint8_t entries[8] = {};
                const uint64_t at = start + find.structureAt + copy * find.fatBytes;
                if (scan::ReadBytesAt(disk_, bytesPerSector_, at, entries, sizeof entries) &&
                    fat::IsFirstFatSector(entries, find.fat32, find.media))
                    return true;
            }
            return false;
        }
        return IsFirstMftRecordThere(start + find.structureAt, find) ||
               (find.mirrorAt != 0 && IsFirstMftRecordThere(start + find.mirrorAt, find));
    }

    // Whether the record at byte `at` of the disk is the first record of the find's $MFT (as
    // $MFTMirr's first record is too).
    bool IsFirstMftRecordThere(uint64_t at, const BootSectorFind& find) {
        record_.assign(find.recordBytes, 0);
        return scan::ReadBytesAt(disk_, bytesPerSector_, at, record_.data(), record_.size()) &&
               ntfs::ApplyFixups(record_.data(), find.recordBytes) == ntfs::FixupResult::kApplied &&
               ntfs::IsFirstMftRecord(record_.data(), find.recordBytes, find.mftLcn);
    }

    void CountBlock(uint64_t blockFirst) {
        if (++counted_ <= 50) return;
        *p_.currentLba = blockFirst;
        *p_.doneSectors += uint64_t{50} * sectorsPerBlock_;
        counted_ = 0;
    }

    PartitionSearchParams& p_;
    HANDLE disk_;
    uint8_t* buffer_;
    ScanKind kind_;
    uint32_t bytesPerSector_;
    uint32_t sectorsPerBlock_;
    int counted_ = 0;
    std::vector<uint8_t> sector_;  // one sector read apart from the blocks
    std::vector<uint8_t> record_;  // an MFT record read apart from the blocks
    std::multimap<uint64_t, uint64_t> ntfsRowsByLast_;  // the NTFS rows this search listed: last to first sector
};

void Prologue(PartitionSearchParams& p) {
    *p.activeFlag = 1;
    *p.doneSectors = 0;
    *p.searchingFlag = 1;
}

unsigned Epilogue(PartitionSearchParams& p) {
    *p.searchingFlag = 0;
    *p.activeFlag = 0;
    *p.finishedFlag = 1;
    return 0;
}

// The stop path: the flags stay as the wizard's Stop command set them.
unsigned Stopped(PartitionSearchParams& p) {
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    *p.finishedFlag = 1;
    return 0;
}

bool IsSearchableSectorSize(int32_t bytesPerSector) {
    return bytesPerSector >= 512 && bytesPerSector % 512 == 0 && kSearchBlockBytes % bytesPerSector == 0;
}

void AddExistingRows(PartitionSearchParams& p) {
    if (!p.diskListHead) return;
    for (PartitionNode* node = p.diskListHead->next; node; node = node->next) {
        switch (node->kind) {
        case kKindPrimary: case kKindLogical: case kKindUnregistered: case kKindGptReserved: case kKindGptData:
            AddFoundPartitionRow(p.resultList, node->name, node->fileSystem, node->start, node->end, node->length,
                                 kStateExisting, p.bytesPerSector);
            break;
        default:
            break;
        }
    }
}

// Opens the disk read-only (the search only reads), retrying for 20 seconds as a disk that is
// being attached may not answer yet.
HANDLE OpenForSearch(int slot) {
    const std::string path = PhysicalDrivePath(slot);
    for (int attempt = 1;; ++attempt) {
        HANDLE disk = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (disk != INVALID_HANDLE_VALUE && disk != nullptr) return disk;
        if (attempt >= kSearchOpenAttempts || g_bStopRequested) return INVALID_HANDLE_VALUE;
        RetryWait(1000);
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    }
}

// The body shared by the three search threads; `areas` runs the block scans.
template <typename Areas>
unsigned RunSearch(PartitionSearchParams& p, ScanKind kind, Areas areas) {
    Prologue(p);
    if (!IsSearchableSectorSize(p.bytesPerSector)) return Epilogue(p);
    HANDLE disk = OpenForSearch(p.disk);
    if (disk == INVALID_HANDLE_VALUE) {
        if (g_bStopRequested) return Stopped(p);
        ShowMessage(kSearchOpenFailedText);
        return Epilogue(p);
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSearchBlockBytes]);
    if (!buffer) {
        ShowMessage("Run out of the memory.");
        CloseHandle(disk);
        return Epilogue(p);
    }
    AddExistingRows(p);
    BlockScanner scanner(p, disk, buffer.get(), kind);
    bool finished = areas(scanner);
    CloseHandle(disk);
    return finished ? Epilogue(p) : Stopped(p);
}

}  // namespace

void SetSearchRetryWait(std::function<void(DWORD)> wait) {
    std::lock_guard lock(g_retryWaitMutex);
    g_retryWait = std::move(wait);
}

unsigned __stdcall LostPartitionSearchThread(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kQuick, [&p](BlockScanner& scanner) {
        if (!p.diskListHead) return true;
        // The layout's free space starts at 2,048, but a disk partitioned at the old alignment had its
        // volume at 63: the sectors before the first region are tested too, from the one after the
        // table's own sector, when no region covers them.
        uint64_t lowest = UINT64_MAX;
        for (PartitionNode* node = p.diskListHead->next; node; node = node->next) lowest = std::min(lowest, node->start);
        if (lowest != UINT64_MAX && lowest > 1 && !scanner.Scan(1, lowest - 1)) return false;
        for (PartitionNode* node = p.diskListHead->next; node; node = node->next)
            if (model::IsAnyFreeKind(node->kind) && node->end >= node->start &&
                !scanner.Scan(node->start, node->end - node->start + 1))
                return false;
        for (PartitionNode* node = p.diskListHead->next; node && node->next; node = node->next) {
            const uint64_t nextStart = node->next->start;
            if (node->end + 1 == nextStart || nextStart <= node->end) continue;
            if (!scanner.Scan(node->end, nextStart - node->end + 1)) return false;
        }
        return true;
    });
}

unsigned __stdcall LostPartitionSearchThread2(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kFull, [&p](BlockScanner& scanner) {
        uint64_t length = p.lastLba >= p.firstLba ? p.lastLba - p.firstLba : p.firstLba - p.lastLba;
        return scanner.Scan(p.firstLba, length);
    });
}

unsigned __stdcall LostPartitionSearchThread3(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kQuick, [&p](BlockScanner& scanner) {
        if (p.lastLba < p.firstLba) return true;
        return scanner.Scan(p.firstLba, p.lastLba - p.firstLba + 1);
    });
}

unsigned __stdcall ListExistingPartitionsThread(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    Prologue(p);
    AddExistingRows(p);
    return Epilogue(p);
}

// ---- Members of the disk model -------------------------------------------------------------------------

int CMyPartition::StartSearchThread(unsigned(__stdcall* thread)(void*), FoundPartitionList* list,
                                    std::atomic<uint8_t>* finishedFlag, int slot, std::atomic<uint64_t>* doneSectors,
                                    std::atomic<uint64_t>* currentLba, uint64_t firstLba, uint64_t lastLba,
                                    std::atomic<uint8_t>* activeFlag, std::atomic<uint8_t>* searchingFlag) {
    // One search at a time: the previous worker reads m_SearchParams until it has returned.
    JoinSearchThread();
    if (!list || !finishedFlag || !doneSectors || !currentLba || !activeFlag || !searchingFlag) return 0;
    m_SearchParams = PartitionSearchParams{};
    m_SearchParams.finishedFlag = finishedFlag;
    m_SearchParams.disk = slot;
    m_SearchParams.doneSectors = doneSectors;
    m_SearchParams.currentLba = currentLba;
    m_SearchParams.firstLba = firstLba;
    m_SearchParams.lastLba = lastLba;
    m_SearchParams.searchingFlag = searchingFlag;
    m_SearchParams.activeFlag = activeFlag;
    m_SearchParams.resultList = list;
    if (model::IsValidSlot(slot)) {
        m_SearchParams.bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
        if (m_pPendingChain) m_SearchParams.diskListHead = m_pPendingChain->disks[slot].listHead;
        m_SearchParams.tableUnread = PartitionTableUnread(slot);
    }
    g_bStopRequested = 0;
    SetLastError(0);
    uintptr_t handle = _beginthreadex(nullptr, 0, thread, &m_SearchParams, 0, nullptr);
    g_hSearchThread = reinterpret_cast<HANDLE>(handle);
    if (!handle) {
        DWORD error = GetLastError();
        if (error == 1455)
            ShowMessage("The paging file is too small for this operation to complete.Please change the virtual "
                        "memory size.'");
        else if (error == 8)
            ShowMessage("Not enough storage is available to process this command.Please close some programs to get "
                        "more memory and try again.'");
        else
            ShowMessage("Error happened,error code :" + std::to_string(error));
    }
    return 0;
}

int CMyPartition::StartLostPartitionSearch(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                           std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                           uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                           std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartLostPartitionSearch2(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                            std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                            uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                            std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread2, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartLostPartitionSearch3(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                            std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                            uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                            std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread3, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartListExistingPartitions(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                              std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                              uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                              std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(ListExistingPartitionsThread, list, finishedFlag, slot, doneSectors, currentLba,
                             firstLba, lastLba, activeFlag, searchingFlag);
}

void CMyPartition::JoinSearchThread() {
    if (!g_hSearchThread) return;
    WaitForSingleObject(g_hSearchThread, INFINITE);
    CloseHandle(g_hSearchThread);
    g_hSearchThread = nullptr;
}

int CMyPartition::StopSearchThreads() {
    // A worker cannot be ended by force safely: ask it to stop and wait, so nothing it uses (the
    // wizard's list and flags) goes away under it.
    g_bStopRequested = 1;
    JoinSearchThread();
    g_bStopRequested = 1;
    return 0;
}

int CMyPartition::ClearWorkerHandles() {
    g_hSearchThread = nullptr;
    return 1;
}

int CMyPartition::FindPartitionByStart(int slot, uint64_t sector) {
    if (slot < 0) return model::ShowInvalidDiskId(), -1;
    if (!model::IsValidSlot(slot) || !m_pPendingChain) return 0;
    for (PartitionNode* node = model::FirstNodeOf(m_pPendingChain, slot); node; node = node->next)
        if (node->start == sector) return node->kind;
    return 0;
}

void CMyPartition::FreeSearchResults() {
    if (!m_pSearchList) return;
    scan::EmptyList(m_pSearchList);
    std::memset(static_cast<void*>(m_pSearchList), 0, sizeof(PartitionNode));
}
