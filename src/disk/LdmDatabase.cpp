/*
 * Reads the database of a dynamic disk straight from its sectors: checks the private header that
 * locates it, then searches its records. The MBR and GPT checks fetch the header at different
 * places, compare it with the partition layout and deliver values as they go, so a failing check
 * can leave some outputs set. The finders pass a visitor to WalkDatabase, which hands it
 * fixed-size slots in disk order until the visitor returns false. While a DatabaseAnswersScope is
 * alive on a thread, plex and volume-letter lookups for the same disk and range share one full
 * walk instead of walking each time.
 */
#include "disk/LdmDatabase.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"

namespace ldm {
namespace {

constexpr size_t kWalkBlockBytes = 256 * 1024;

const char kReadDiskFailed[] = "Read disk failed.";
const char kBadPrivateHeaderMagic[] = "Invalid PRIVHEAD MAGIC.";
const char kBadDatabaseOffset[] = "Invalid LDM data base starting offset,larger than disk size.";
const char kBadLogicalStart[] = "Invalid disk starting offset,larger than disk size.";
const char kLogicalStartDiffersMbr[] =
    "The logical disk starting offset is different between the PRIVHEAD and the MBR boot sector.";
const char kDatabaseStartDiffersGpt[] =
    "The logical disk starting offset is different between the PRIVHEAD and the GPT boot sector.";

// The byte count in got is cleared before the seek, so a failed seek looks like a read of nothing.
// WalkDatabase depends on this, as it judges by the count alone.
bool SeekAndRead(const DiskView& disk, uint64_t sector, uint8_t* out, DWORD bytes, DWORD* got) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(sector * disk.bytesPerSector);
    *got = 0;
    if (!SetFilePointerEx(disk.handle, position, nullptr, FILE_BEGIN)) return false;
    return ReadFile(disk.handle, out, bytes, got, nullptr) != 0;
}

// A read buffer taken from the thread's pool of earlier ones and given back when done: a fresh
// zero-filled 256 KiB per walk cost more than the walk. Walks nest (a record's visit may walk the
// database again), so each level holds its own. Only bytes a read delivered are ever looked at.
class PooledBlock {
public:
    explicit PooledBlock(size_t bytes) {
        std::vector<PageBuffer>& pool = Pool();
        if (!pool.empty()) {
            block_ = std::move(pool.back());
            pool.pop_back();
        }
        // A pooled block that is too small is dropped for a new one; a larger one is used as it
        // is, still holding bytes from its earlier use.
        if (block_.size() < bytes) block_ = PageBuffer(bytes);
    }
    ~PooledBlock() { Pool().push_back(std::move(block_)); }
    PooledBlock(const PooledBlock&) = delete;
    PooledBlock& operator=(const PooledBlock&) = delete;
    uint8_t* data() { return block_.data(); }

private:
    // One pool per thread, so no lock is needed; it grows only to the largest number of blocks
    // alive at once.
    static std::vector<PageBuffer>& Pool() {
        thread_local std::vector<PageBuffer> pool;
        return pool;
    }
    PageBuffer block_;
};

void Say(bool messages, const char* text) {
    if (messages) ShowMessage(text);
}

// A sector field of the header must name a sector of the disk.
bool InsideDisk(uint64_t value, uint64_t diskSize) { return value != 0 && value <= diskSize; }

void Deliver(uint64_t* out, uint64_t value) {
    if (out) *out = value;
}

void CopyTexts(const PrivateHeader& header, const PrivateHeaderOutputs& out) {
    // The full field is copied, so each target needs at least the size of the header's field; a
    // null target is skipped.
    auto copy = [](char* to, const char* from, size_t size) {
        if (to) std::copy(from, from + size, to);
    };
    copy(out.diskId, header.diskId, sizeof header.diskId);
    copy(out.hostId, header.hostId, sizeof header.hostId);
    copy(out.diskGroupId, header.diskGroupId, sizeof header.diskGroupId);
    copy(out.diskGroupName, header.diskGroupName, sizeof header.diskGroupName);
}

// Reads the 512-byte header at a byte offset; the magic is checked here for both styles.
std::optional<PrivateHeader> ReadHeaderAt(const DiskView& disk, uint64_t offset, bool messages) {
    std::array<uint8_t, kPrivateHeaderBytes> bytes{};
    if (!ReadBytesAt(disk, offset, bytes.data(), bytes.size())) {
        Say(messages, kReadDiskFailed);
        return std::nullopt;
    }
    if (!HasPrivateHeaderMagic(bytes)) {
        Say(messages, kBadPrivateHeaderMagic);
        return std::nullopt;
    }
    return ParsePrivateHeader(bytes);
}

// Database size and the two reserved values, delivered in order and each checked after it was.
bool DeliverTrailingFields(const PrivateHeader& h, uint64_t diskSize, bool messages,
                           const PrivateHeaderOutputs& out) {
    // Each value is written before its test, so on false the offending one has already reached the
    // caller, and the ones after it have not.
    const std::pair<uint64_t*, uint64_t> fields[] = {
        {out.databaseSize, h.databaseSize}, {out.reserved1, h.reserved1}, {out.reserved2, h.reserved2}};
    for (const auto& [target, value] : fields) {
        Deliver(target, value);
        if (!InsideDisk(value, diskSize)) {
            Say(messages, kBadDatabaseOffset);
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadBytesAt(const DiskView& disk, uint64_t offset, uint8_t* out, size_t count) {
    if (!IsUsableSectorSize(disk.bytesPerSector) || count == 0) return false;
    // Raw disk reads need whole sectors, so the range is widened and then cut back. Offset 1000
    // and count 512 with 512-byte sectors give first 1, within 488 and 1000 bytes to cover, hence
    // 2 sectors or 1024 bytes.
    uint64_t first = offset / disk.bytesPerSector;
    uint64_t within = offset % disk.bytesPerSector;
    const uint64_t sectors = DivRoundUp(within + count, disk.bytesPerSector);
    const size_t bytes = sectors * disk.bytesPerSector;
    PooledBlock buffer(bytes);
    DWORD got = 0;
    if (!SeekAndRead(disk, first, buffer.data(), static_cast<DWORD>(bytes), &got)) return false;
    if (got < within + count) return false;
    std::copy_n(buffer.data() + within, count, out);
    return true;
}

WalkEnd WalkDatabase(const DiskView& disk, uint64_t start, uint64_t size,
                     const std::function<bool(VblkSlot)>& visit) {
    if (!IsUsableSectorSize(disk.bytesPerSector)) return WalkEnd::BeyondDisk;
    const uint64_t blockSectors = std::max<uint64_t>(1, kWalkBlockBytes / disk.bytesPerSector);
    // A database smaller than a block gets a smaller buffer; a size of 0 still yields one sector,
    // though the loop below then visits nothing and ends Finished.
    PooledBlock block(std::min(blockSectors, std::max<uint64_t>(size, 1)) * disk.bytesPerSector);
    uint64_t i = 0;
    while (i < size) {
        uint64_t sector = start + i;
        // The comparison with start catches a sum that wrapped past 64 bits.
        if (sector < start || sector > disk.geometrySectors) return WalkEnd::BeyondDisk;
        // Never ask for sectors above the disk's total in one block.
        uint64_t count = std::min({blockSectors, size - i, disk.geometrySectors - sector + 1});
        DWORD got = 0;
        SeekAndRead(disk, sector, block.data(), static_cast<DWORD>(count * disk.bytesPerSector), &got);
        // The count alone decides: a partial sector is dropped and the next round starts at the
        // first sector not delivered. With 512-byte sectors, 1300 bytes give 2 whole sectors.
        uint64_t whole = got / disk.bytesPerSector;
        if (whole == 0) return WalkEnd::ReadFailed;
        for (uint64_t s = 0; s < whole; ++s) {
            const uint8_t* first512 = block.data() + s * disk.bytesPerSector;
            for (size_t k = 0; k < kVblksPerSector; ++k) {
                VblkSlot slot(first512 + k * kVblkBytes, kVblkBytes);
                if (!visit(slot)) return WalkEnd::Stopped;
            }
        }
        i += whole;
    }
    return WalkEnd::Finished;
}

// Returns 1 only when every check passes. Outputs are written along the way, so on 0 those before
// the failing check may already hold header values, while the texts are copied on success only.
int CheckPrivateHeaderMbr(const DiskView& disk, uint64_t diskSize, bool messages,
                          std::optional<uint64_t> firstPartitionStart,
                          const PrivateHeaderOutputs& out) {
    if (!IsUsableSectorSize(disk.bytesPerSector)) {
        Say(messages, "Invalid bytes per sector.");
        return 0;
    }
    if (!firstPartitionStart) {
        Say(messages, "Get partition layout failed.");
        return 0;
    }
    if (disk.geometrySectors < kPrivateHeaderMbrOffset) return 0;
    auto header = ReadHeaderAt(disk, kPrivateHeaderMbrOffset, messages);
    if (!header) return 0;
    Deliver(out.logicalDiskStart, header->logicalDiskStart);
    if (header->logicalDiskStart != *firstPartitionStart) {
        Say(messages, kLogicalStartDiffersMbr);
        return 0;
    }
    if (!InsideDisk(header->logicalDiskStart, diskSize)) {
        Say(messages, kBadLogicalStart);
        return 0;
    }
    Deliver(out.logicalDiskSize, header->logicalDiskSize);
    Deliver(out.databaseStart, header->databaseStart);
    if (!InsideDisk(header->databaseStart, diskSize)) {
        Say(messages, kBadDatabaseOffset);
        return 0;
    }
    if (!DeliverTrailingFields(*header, diskSize, messages, out)) return 0;
    CopyTexts(*header, out);
    return 1;
}

namespace {

struct GptLdmPlaces {
    std::optional<GptLdmEntry> metadata;
    std::optional<uint64_t> dataStart;
};

GptLdmPlaces FindLdmPartitions(const std::vector<GptLdmEntry>& entries) {
    GptLdmPlaces places;
    for (const auto& entry : entries) {  // the last entry of each type counts
        if (entry.metadata) places.metadata = entry;
        else places.dataStart = entry.start;
    }
    return places;
}

}  // namespace

int CheckPrivateHeaderGpt(const DiskView& disk, uint64_t diskSize, bool messages,
                          const std::optional<std::vector<GptLdmEntry>>& entries,
                          const PrivateHeaderOutputs& out) {
    if (!IsUsableSectorSize(disk.bytesPerSector)) {
        Say(messages, "Disk byte per sector error.");
        return 0;
    }
    if (!entries) {
        Say(messages, "This windows operating system DOES NOT support GPT partition style.");
        return 0;
    }
    GptLdmPlaces places = FindLdmPartitions(*entries);
    if (places.metadata) {
        // Delivered before the remaining checks, so the caller gets the metadata partition's
        // extent even if the data partition is missing or the header unreadable.
        Deliver(out.databaseStart, places.metadata->start);
        Deliver(out.databaseSize, places.metadata->length);
    }
    if (!places.metadata) {
        Say(messages, "Error!Missing LDM meta data record in GPT partition table.");
        return 0;
    }
    if (!places.dataStart) {
        Say(messages, "Error!Missing LDM data record in GPT partition table.");
        return 0;
    }
    // The header is the metadata partition's last sector; a zero length wraps and fails below.
    uint64_t headerSector = places.metadata->start + places.metadata->length - 1;
    // A metadata partition at 34 with 2048 sectors puts the header at 2081.
    if (!InsideDisk(headerSector, diskSize)) {
        Say(messages, "Invalid PRIVHEAD starting offset,larger than disk size.");
        return 0;
    }
    if (headerSector > disk.geometrySectors) return 0;
    auto header = ReadHeaderAt(disk, headerSector * disk.bytesPerSector, messages);
    if (!header) return 0;
    Deliver(out.logicalDiskStart, header->logicalDiskStart);
    if (header->logicalDiskStart != *places.dataStart) {
        Say(messages, kLogicalStartDiffersMbr);
        return 0;
    }
    if (!InsideDisk(header->logicalDiskStart, diskSize)) {
        Say(messages, kBadLogicalStart);
        return 0;
    }
    Deliver(out.logicalDiskSize, header->logicalDiskSize);
    if (header->databaseStart != places.metadata->start) {
        Say(messages, kDatabaseStartDiffersGpt);
        return 0;
    }
    if (!InsideDisk(places.metadata->start, diskSize)) {
        Say(messages, kBadDatabaseOffset);
        return 0;
    }
    // This replaces the database size taken from the metadata partition with the header's own
    // value.
    if (!DeliverTrailingFields(*header, diskSize, messages, out)) return 0;
    CopyTexts(*header, out);
    return 1;
}

// Returns 0 both for no match and for a walk that broke off, and leaves objectId alone then. It
// walks on its own each time, since the shared answers hold only plexes and letters.
int FindDiskRecord(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize,
                   const char* diskId, uint64_t* objectId) {
    std::optional<uint64_t> match;
    WalkEnd end = WalkDatabase(disk, databaseStart, databaseSize, [&](VblkSlot slot) {
        if (!IsVblk(slot)) return true;
        auto record = ParseDiskRecord(slot);
        if (record && SameGuidText(record->guidText, diskId, 64)) match = record->objectId;
        return !match;
    });
    if (end == WalkEnd::ReadFailed) ShowMessage(kReadDiskFailed);
    if (!match) return 0;
    *objectId = *match;
    return 1;
}

namespace {

// What one full walk of a database found: the first plex record and the first volume letter hint
// of each object id, and how the walk ended. A walk that stops at its first match visits the same
// slots in the same order up to it, so it ends Stopped when the full walk saw a match, else as the
// full walk did.
struct DatabaseAnswers {
    DiskView disk;
    uint64_t start = 0, size = 0;
    bool walked = false;
    WalkEnd end = WalkEnd::Finished;
    std::unordered_map<uint64_t, PlexRecord> plexes;
    std::unordered_map<uint64_t, char> letters;

    bool Covers(const DiskView& d, uint64_t s, uint64_t n) const {
        return d.handle == disk.handle && d.bytesPerSector == disk.bytesPerSector &&
               d.geometrySectors == disk.geometrySectors && s == start && n == size;
    }
    void WalkOnce() {
        if (walked) return;
        // Set before the walk, so a walk that fails is not repeated; its end value is kept and
        // given to later lookups.
        walked = true;
        end = WalkDatabase(disk, start, size, [&](VblkSlot slot) {
            if (!IsVblk(slot)) return true;
            if (VblkType(slot) == kTypePlex) {
                // emplace keeps the first record of a repeated id, as a walk stopping at its first
                // match would.
                if (auto record = ParsePlexRecord(slot)) plexes.emplace(record->objectId, *record);
            } else if (VblkType(slot) == kTypeVolume) {
                auto head = ReadRecordHead(slot);
                // A volume without a hint is left out, so a later record with the same id can
                // still supply one, as in FindVolumeLetter's own walk.
                auto hint = head ? VolumeLetterHint(slot) : std::nullopt;
                if (hint) letters.emplace(head->objectId, *hint);
            }
            return true;
        });
    }
};

thread_local DatabaseAnswers* g_answers = nullptr;

DatabaseAnswers* AnswersFor(const DiskView& disk, uint64_t start, uint64_t size) {
    // Only the innermost scope is asked; when it covers another range the caller walks for itself.
    if (!g_answers || !g_answers->Covers(disk, start, size)) return nullptr;
    g_answers->WalkOnce();
    return g_answers;
}

// The answer for `id` from the full walk, and how a walk stopping at it would have ended.
template <class Value>
WalkEnd Answer(const DatabaseAnswers& answers, const std::unordered_map<uint64_t, Value>& found, uint64_t id,
               std::optional<Value>* match) {
    // Suppose the walk ended ReadFailed after plex 7 was seen: id 7 answers Stopped, because a
    // walk looking for it would not have reached the failure, while id 9 answers ReadFailed.
    const auto it = found.find(id);
    if (it == found.end()) return answers.end;
    *match = it->second;
    return WalkEnd::Stopped;
}

}  // namespace

// Nothing is read until the first lookup. Answers then stay as found for the life of the scope, so
// database changes made meanwhile are not seen through it.
DatabaseAnswersScope::DatabaseAnswersScope(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize)
    : previous_(g_answers) {
    auto* answers = new DatabaseAnswers;
    answers->disk = disk;
    answers->start = databaseStart;
    answers->size = databaseSize;
    g_answers = answers;
}

// Deletes whatever is current and restores the one before, so nested scopes must end in reverse
// order on the thread that opened them.
DatabaseAnswersScope::~DatabaseAnswersScope() {
    delete g_answers;
    g_answers = static_cast<DatabaseAnswers*>(previous_);
}

// The result tells whether the search ran to a proper end, found whether it matched: an unknown id
// in a readable database gives 1 with found 0 and the other outputs untouched.
int FindPlexRecord(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize,
                   uint64_t plexId, int* plexType, uint64_t* volumeId, uint8_t* found) {
    *found = 0;
    std::optional<PlexRecord> match;
    WalkEnd end;
    if (DatabaseAnswers* answers = AnswersFor(disk, databaseStart, databaseSize)) {
        end = Answer(*answers, answers->plexes, plexId, &match);
    } else {
        end = WalkDatabase(disk, databaseStart, databaseSize, [&](VblkSlot slot) {
            if (!IsVblk(slot) || VblkType(slot) != kTypePlex) return true;
            auto record = ParsePlexRecord(slot);
            if (record && record->objectId == plexId) match = record;
            return !match;
        });
    }
    if (end == WalkEnd::ReadFailed) ShowMessage(kReadDiskFailed);
    // A range beyond the disk fails without a message; only a read failure shows one.
    if (end == WalkEnd::ReadFailed || end == WalkEnd::BeyondDisk) return 0;
    if (match) {
        *plexType = match->plexType;
        *volumeId = match->volumeId;
        *found = 1;
    }
    return 1;
}

// Also returns 1 when no hint exists, leaving letter untouched, so the caller has to set it
// beforehand to tell the difference.
int FindVolumeLetter(const DiskView& disk, uint64_t volumeId, uint64_t databaseStart,
                     uint64_t databaseSize, char* letter) {
    std::optional<char> hint;
    WalkEnd end;
    if (DatabaseAnswers* answers = AnswersFor(disk, databaseStart, databaseSize)) {
        end = Answer(*answers, answers->letters, volumeId, &hint);
    } else {
        end = WalkDatabase(disk, databaseStart, databaseSize, [&](VblkSlot slot) {
            if (!IsVblk(slot) || VblkType(slot) != kTypeVolume) return true;
            auto head = ReadRecordHead(slot);
            if (head && head->objectId == volumeId) hint = VolumeLetterHint(slot);
            // Going on while there is no hint lets a later record of the same volume supply it.
            return !hint;
        });
    }
    if (end == WalkEnd::ReadFailed) ShowMessage("Read disk error.");
    if (end == WalkEnd::ReadFailed || end == WalkEnd::BeyondDisk) return 0;
    if (hint) *letter = *hint;
    return 1;
}

}  // namespace ldm
