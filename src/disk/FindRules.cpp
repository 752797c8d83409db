// The lost-partition search's rules for a boot sector it meets.
#include "disk/FindRules.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"

namespace search {

BootSectorFind TestBootSector(const uint8_t* step, uint32_t diskBytesPerSector) {
    BootSectorFind find;
    const volumeboot::Facts facts = volumeboot::FactsOf(step);
    if (!facts.sane) return find;
    const bool ntfs = facts.kind == volumeboot::Kind::kNtfs;
    const uint64_t volumeBytesPerSector = facts.sectorBytes;
    uint64_t total = facts.totalSectors;
    if (volumeBytesPerSector != diskBytesPerSector) {
        if (total > UINT64_MAX / volumeBytesPerSector) return find;
        total = total * volumeBytesPerSector / diskBytesPerSector;
        if (total == 0) return find;
    }
    // NTFS counts its sectors without the backup boot sector past them.
    if (ntfs) {
        if (total == UINT64_MAX) return find;
        ++total;
    }
    // A copy that does not start on a disk sector is never met by a search stepping by them.
    const auto inDiskSectors = [diskBytesPerSector](uint64_t bytes) {
        return bytes % diskBytesPerSector == 0 ? bytes / diskBytesPerSector : 0;
    };
    find.fileSystem = volumeboot::NameOf(facts.kind);
    find.ntfs = ntfs;
    find.fat32 = facts.kind == volumeboot::Kind::kFat32;
    find.totalSectors = total;
    const uint64_t backupAt = inDiskSectors(facts.copyAt[0]);
    find.backupAt = backupAt < total ? backupAt : 0;
    if (ntfs) {
        find.copyAfterCount = find.backupAt;
        find.lastCountedAt = inDiskSectors(facts.copyAt[1]);
        const uint64_t windowEnd = facts.copyWindowEnd / diskBytesPerSector;
        if (find.copyAfterCount != 0 && windowEnd > find.copyAfterCount + 1) find.copyWindowEnd = windowEnd;
    }
    find.facts = facts;
    return find;
}

FindRules::FindRules(PartitionSearchParams& params, HANDLE disk, ScanKind kind, ReadRoom* room)
    : p_(params), disk_(disk), kind_(kind), bytesPerSector_(static_cast<uint32_t>(params.bytesPerSector)),
      lastSector_(params.lastLba), diskLastSector_(params.lastLba), room_(room ? room : &ownRoom_),
      read_([this](uint64_t at, uint8_t* out, size_t count) {
          return scan::ReadBytesAt(disk_, bytesPerSector_, at, out, count, &room_->bounce);
      }) {
    // The wizard's whole disk runs to the count of its sectors, one past its last.
    const uint64_t diskSectors = model::IsValidSlot(p_.disk) ? g_MyPartition.GetDiskTotalSectors(p_.disk) : 0;
    if (diskSectors != 0) {
        diskLastSector_ = diskSectors - 1;
        lastSector_ = std::min(lastSector_, diskLastSector_);
    }
    // A row listed before this search started names no structure here: it is taken to hold files.
    for (const FoundPartitionRow& row : p_.resultList->Rows())
        rows_.Add({row.first, row.last, row.length, row.fileSystem, row.state == kStateExisting, false, {}, {}, true, true,
                   StructureFit::kLies, 0});
}

void FindRules::Cover(uint64_t first, uint64_t length) {
    if (length == 0 || first > UINT64_MAX - (length - 1)) return;
    uint64_t last = first + length - 1;
    // Stretches that touch or overlap become one.
    auto at = covered_.upper_bound(first);
    if (at != covered_.begin() && std::prev(at)->second + 1 >= first) --at;
    while (at != covered_.end() && (at->first <= last || at->first - 1 == last)) {
        first = std::min(first, at->first);
        last = std::max(last, at->second);
        at = covered_.erase(at);
    }
    covered_.emplace(first, last);
}

bool FindRules::Covers(uint64_t sector) const {
    auto at = covered_.upper_bound(sector);
    return at != covered_.begin() && std::prev(at)->second >= sector;
}

void ListedRows::Add(Row row) {
    const Key key{row.first, row.last};
    if (rows_.count(key)) return;
    firstByLast_.emplace(row.last, row.first);
    if (row.existing)
        existingFirsts_.insert(std::upper_bound(existingFirsts_.begin(), existingFirsts_.end(), row.first), row.first);
    rows_.emplace(key, std::move(row));
}

void ListedRows::Remove(uint64_t first, uint64_t last) {
    const auto at = rows_.find({first, last});
    if (at == rows_.end()) return;
    if (at->second.existing)
        existingFirsts_.erase(std::lower_bound(existingFirsts_.begin(), existingFirsts_.end(), first));
    for (auto [by, to] = firstByLast_.equal_range(last); by != to; ++by) {
        if (by->second != first) continue;
        firstByLast_.erase(by);
        break;
    }
    rows_.erase(at);
}

bool ListedRows::MoveEnd(uint64_t first, uint64_t last, uint64_t newLast) {
    if (newLast < first || rows_.count({first, newLast})) return false;
    auto node = rows_.extract({first, last});
    if (node.empty()) return false;
    for (auto [by, to] = firstByLast_.equal_range(last); by != to; ++by) {
        if (by->second != first) continue;
        firstByLast_.erase(by);
        break;
    }
    Row& row = node.mapped();
    row.last = newLast;
    row.length = newLast - first + 1;
    node.key() = {first, newLast};
    rows_.insert(std::move(node));
    firstByLast_.emplace(newLast, first);
    return true;
}

const ListedRows::Row* ListedRows::At(uint64_t first) const {
    const Row* found = nullptr;
    for (auto at = rows_.lower_bound({first, 0}); at != rows_.end() && at->first.first == first; ++at)
        if (!found || at->second.existing) found = &at->second;
    return found;
}

std::vector<ListedRows::Row*> ListedRows::AllAt(uint64_t first) {
    std::vector<Row*> all;
    for (auto at = rows_.lower_bound({first, 0}); at != rows_.end() && at->first.first == first; ++at)
        all.push_back(&at->second);
    return all;
}

std::vector<const ListedRows::Row*> ListedRows::EndingAt(uint64_t last) const {
    std::vector<const Row*> ending;
    for (auto [at, to] = firstByLast_.equal_range(last); at != to; ++at) ending.push_back(&rows_.at({at->second, last}));
    return ending;
}

std::vector<uint64_t> ListedRows::EndNtfsFindsBefore(uint64_t sector, std::vector<uint64_t>* removed) {
    std::vector<uint64_t> ended;
    for (auto [at, to] = firstByLast_.equal_range(sector); at != to;) {
        if (at->second >= sector || !rows_.at({at->second, sector}).ntfsFound) {
            ++at;
            continue;
        }
        ended.push_back(at->second);
        at = firstByLast_.erase(at);
    }
    std::vector<uint64_t> kept;
    for (uint64_t first : ended) {
        auto node = rows_.extract({first, sector});
        if (rows_.count({first, sector - 1})) {
            removed->push_back(first);
            continue;
        }
        Row& row = node.mapped();
        row.last = sector - 1;
        row.length = row.last - first + 1;
        node.key() = {first, row.last};
        rows_.insert(std::move(node));
        firstByLast_.emplace(row.last, first);
        kept.push_back(first);
    }
    return kept;
}

// The cases a boot sector is tried against, in this order; the first that decides ends it.
const FindRules::Case FindRules::kCases[] = {
    &FindRules::TakeWhereItsStructureLies,  // the structure it names lies where it says: a volume starts here
    &FindRules::TakeTheVolumeOfACopy,       // it is the copy of a volume whose own boot sector is damaged
    &FindRules::NoVolume,                   // a lone copy, or a boot sector whose structure is gone
};

std::optional<uint64_t> FindRules::Take(const uint8_t* step, uint64_t sector) {
    Meeting meeting{TestBootSector(step, bytesPerSector_), sector, {}};
    if (!meeting.find.fileSystem) return {};
    if (meeting.find.ntfs) EndAtCopyInLastCountedSector(&meeting.find, sector);
    for (const Case c : kCases) {
        const Verdict verdict = (this->*c)(meeting);
        if (verdict.decided) return verdict.last;
    }
    return {};
}

// A FAT32 boot sector where a volume whose structure lies keeps its copy is that copy unless its own
// FAT lies where it says: the other's folders may lie where the copy's root folder would, and the
// other's FAT entries may begin as a FAT does, so only a FAT place outside the other's FATs counts.
// NTFS keeps its copy past its volume.
FindRules::Verdict FindRules::TakeWhereItsStructureLies(Meeting& m) {
    ByteRange proveNothing;
    StructureProofs proofs = StructureProofs::kAll;
    if (m.find.fat32 && CopiedOf(m).found) {
        proveNothing = CopiedOf(m).fats;
        proofs = StructureProofs::kFatPlaces;
    }
    const StructureFit fit = StartsVolume(m.sector, m.find, proveNothing, proofs);
    if (fit == StructureFit::kNone) return {};
    return {true, TakeAsVolume(m.find, m.sector, m.sector, fit)};
}

// The volume is listed where it starts, once, with the copy's size and label; never the copy.
FindRules::Verdict FindRules::TakeTheVolumeOfACopy(Meeting& m) {
    const CopiedVolume& copied = CopiedOf(m);
    if (!copied.found) return {};
    BootSectorFind volume = m.find;
    volume.totalSectors = copied.totalSectors;
    return {true, TakeAsVolume(volume, copied.first, m.sector, copied.fit)};
}

FindRules::Verdict FindRules::NoVolume(Meeting&) { return {true, {}}; }

const FindRules::CopiedVolume& FindRules::CopiedOf(Meeting& m) {
    if (!m.copied) m.copied = VolumeOfCopy(m.find, m.sector);
    return *m.copied;
}

// Lists the volume at `first` (its boot sector read at `bootAt`) unless it passes the range's end, or
// is a leftover of another; its last sector when a row is there, listed now or before.
std::optional<uint64_t> FindRules::TakeAsVolume(BootSectorFind find, uint64_t first, uint64_t bootAt,
                                                StructureFit fit) {
    if (first > lastSector_) return {};
    // An NTFS row takes in its copy's sector past the count; where that sector would lie past the
    // disk's end, the volume ends with the disk, whatever range is searched.
    if (find.ntfs && !find.copyMet && find.totalSectors >= 2 && first <= diskLastSector_ &&
        find.totalSectors - 1 == diskLastSector_ - first + 1)
        --find.totalSectors;
    if (find.totalSectors - 1 > lastSector_ - first) return {};
    if (IsLeftOver(find, first)) return {};
    if (find.ntfs) EndBeforeAVolumeListedAt(&find, first);
    const uint64_t last = first + find.totalSectors - 1;
    const bool own = bootAt == first;
    switch (ShareTheStart(find, first, last, own, fit)) {
    case AtTheStart::kListedAlready: EndFoundRowsBefore(first); return last;
    case AtTheStart::kNotListed: return {};
    case AtTheStart::kAdd: break;
    }
    char label[256] = {};
    ReadPartitionVolumeLabelAt(p_.disk, first, bootAt, find.fileSystem, p_.bytesPerSector, label);
    // FAT keeps its label blank-padded to 11 characters.
    for (size_t end = std::strlen(label); end > 3 && label[end - 1] == ' '; --end) label[end - 1] = 0;
    if (!label[0]) std::strcpy(label, "(*)");
    const char* state = p_.tableUnread ? kStateFound : kStateLost;
    if (kind_ == ScanKind::kFull && model::IsPartitionKind(g_MyPartition.GetPartitionKind2(p_.disk, first)))
        state = kStateExisting;
    AddFoundPartitionRow(p_.resultList, label, find.fileSystem, first, last, find.totalSectors, state,
                         p_.bytesPerSector);
    EndFoundRowsBefore(first);
    std::optional<uint64_t> serial;
    if (find.facts.hasSerial) serial = find.facts.serial;
    rows_.Add({first, last, find.totalSectors, find.fileSystem, state == kStateExisting, find.ntfs,
               find.facts.structure, serial, {}, own, fit, find.facts.totalSectors});
    return last;
}

// Where rows start at `first` already: an existing partition's row keeps the start with its own
// bounds, and a row of the same sectors is this volume listed before. A volume found at the start of
// another found one of other sectors (a volume made again over the same sectors, its boot sector
// lost, the older one's copy left inside or past it) is told from it by the records of their MFTs: a
// boot sector whose records say it is another volume's gives way to one whose records agree, and is
// listed where none does. Two volumes whose records agree are each listed where a Full Scan of it
// lists files, and a row there whose Full Scan lists none gives way to the other; each row shows its
// own size and label, so the user can tell them apart.
FindRules::AtTheStart FindRules::ShareTheStart(const BootSectorFind& find, uint64_t first, uint64_t last, bool own,
                                               StructureFit fit) {
    std::vector<ListedRows::Row*> there = rows_.AllAt(first);
    if (there.empty()) return AtTheStart::kAdd;
    for (const ListedRows::Row* row : there)
        if (row->existing || row->last == last) return AtTheStart::kListedAlready;
    // NTFS serial numbers are 64 random bits: one of a row there is that volume at another size, a
    // resize's copy left behind.
    for (ListedRows::Row* row : there) {
        if (!find.ntfs || !row->serial || *row->serial != find.facts.serial) continue;
        TakeTheSizeOf(*row, find, last, own);
        return AtTheStart::kListedAlready;
    }
    const auto removeRow = [this](uint64_t from, uint64_t to) {
        rows_.Remove(from, to);
        p_.resultList->RemoveRow(from, to);
    };
    if (fit == StructureFit::kLiesOther) {
        for (const ListedRows::Row* row : there)
            if (row->fit == StructureFit::kLies) return AtTheStart::kNotListed;
    } else {
        std::vector<std::pair<uint64_t, uint64_t>> others;
        for (const ListedRows::Row* row : there)
            if (row->fit == StructureFit::kLiesOther) others.emplace_back(row->first, row->last);
        for (const auto& [from, to] : others) removeRow(from, to);
        if (!others.empty()) there = rows_.AllAt(first);
        if (there.empty()) return AtTheStart::kAdd;
    }
    const bool holds = HoldsFiles(find.facts.structure, first);
    std::vector<std::pair<uint64_t, uint64_t>> empty;
    for (ListedRows::Row* row : there) {
        if (!row->holdsFiles) row->holdsFiles = HoldsFiles(row->structure, first);
        if (*row->holdsFiles && !holds) return AtTheStart::kNotListed;
        if (!*row->holdsFiles) empty.emplace_back(row->first, row->last);
    }
    if (holds)
        for (const auto& [from, to] : empty) removeRow(from, to);
    return AtTheStart::kAdd;
}

// Two sizes of one NTFS volume: the size its own boot sector at its start gives, which the row of
// that boot sector keeps, else, among copies, the one $BadClus's "$Bad" stream agrees with (a resize
// gives it the volume's new clusters). A row takes in the sector of its boot sector's copy where one
// of the same count lies further (a resize's, in the partition's last sector). Whether the row moved.
bool FindRules::TakeTheSizeOf(ListedRows::Row& row, const BootSectorFind& find, uint64_t last, bool own) {
    bool take = false;
    if (find.facts.totalSectors == row.counted)
        take = last > row.last;
    else if (own)
        take = true;
    else if (!row.own) {
        const uint64_t bad = BadClusters(row.structure, row.first);
        take = bad != 0 && find.facts.structure.clusterCount == bad && row.structure.clusterCount != bad;
    }
    const uint64_t first = row.first, oldLast = row.last;
    if (!take || !rows_.MoveEnd(first, oldLast, last)) return false;
    // The node keeps its place in memory when it moves.
    row.counted = find.facts.totalSectors;
    row.structure = find.facts.structure;
    row.own = row.own || own;
    p_.resultList->EndRowAt(first, oldLast, last, p_.bytesPerSector);
    return true;
}

uint64_t FindRules::BadClusters(const VolumeStructure& structure, uint64_t first) {
    return first <= (UINT64_MAX / 4) / bytesPerSector_
               ? ntfs::BadClusClusters(structure, first * bytesPerSector_, read_, room_)
               : 0;
}

bool FindRules::HoldsFiles(const VolumeStructure& structure, uint64_t first) {
    return first <= (UINT64_MAX / 4) / bytesPerSector_ && StructureHoldsFiles(structure, first * bytesPerSector_, read_, room_);
}

// The volume whose boot sector's copy this would be, where that volume's structure lies: NTFS the
// count's sectors before it (or one fewer: a copy in the last counted sector, or up to two clusters
// more: a resize's copy in its partition's last sector), FAT32 the sectors its offset 0x32 names.
// Only a volume starting where the search looks, never at sector 0 (the table's): the search of free
// space, or of a range, lists the volumes that start in it.
FindRules::CopiedVolume FindRules::VolumeOfCopy(const BootSectorFind& find, uint64_t sector) {
    const uint64_t distances[2] = {find.ntfs ? find.copyAfterCount : find.fat32 ? find.backupAt : 0,
                                   find.ntfs ? find.lastCountedAt : 0};
    for (const uint64_t distance : distances)
        if (const std::optional<CopiedVolume> copied = CopiedAt(find, sector, distance)) return *copied;
    for (const uint64_t distance : WindowDistances(find, sector))
        if (const std::optional<CopiedVolume> copied = CopiedAt(find, sector, distance)) return *copied;
    return {};
}

std::optional<FindRules::CopiedVolume> FindRules::CopiedAt(const BootSectorFind& find, uint64_t sector,
                                                           uint64_t distance) {
    if (distance == 0 || distance >= sector || !Covers(sector - distance)) return {};
    const uint64_t first = sector - distance;
    // Volumes of one size and cluster size often keep their structure at one place: where the volume
    // there still has its boot sector and it names another serial, this is no copy of it.
    const BootSectorFind there = FindAt(first);
    if (there.fileSystem && there.ntfs == find.ntfs && there.facts.hasSerial && find.facts.hasSerial &&
        there.facts.serial != find.facts.serial)
        return {};
    const StructureFit fit = StartsVolume(first, find, {});
    if (fit == StructureFit::kNone) return {};
    if (find.ntfs && distance > find.copyAfterCount &&
        !volumeboot::WindowCopyHolds(find.facts, first * bytesPerSector_, read_, room_))
        return {};
    return CopiedVolume{true, first, find.ntfs ? distance + 1 : find.totalSectors, FatsOf(find, first), fit};
}

// The distances past the count, up to the window's end, at which a volume whose copy this is may
// start, nearest first: those where a record begins at the start's $MFT or $MFTMirr place. Each place
// lies at the same bytes from its start, so one read of each place's span answers them all.
std::vector<uint64_t> FindRules::WindowDistances(const BootSectorFind& find, uint64_t sector) {
    std::vector<uint64_t> distances;
    if (!find.ntfs || find.copyWindowEnd == 0) return distances;
    const uint64_t nearest = find.copyAfterCount + 1, furthest = std::min(find.copyWindowEnd - 1, sector - 1);
    if (nearest > furthest || sector > (UINT64_MAX / 4) / bytesPerSector_) return distances;
    const VolumeStructure& structure = find.facts.structure;
    // Up to two clusters of 2 MiB, in the room the search's copy looks share.
    const size_t spanBytes = (furthest - nearest) * bytesPerSector_ + 4;
    PageBuffer& span = room_->block;
    span.GrowTo(spanBytes);
    std::vector<bool> marked(furthest - nearest + 1);
    for (const uint64_t place : {structure.first, structure.mirror}) {
        if (place == 0 || place > UINT64_MAX / 4) continue;
        const uint64_t begin = (sector - furthest) * bytesPerSector_ + place;
        if (!read_(begin, span.data(), spanBytes)) continue;
        for (uint64_t distance = nearest; distance <= furthest; ++distance)
            if (std::memcmp(span.data() + (furthest - distance) * bytesPerSector_, "FILE", 4) == 0)
                marked[distance - nearest] = true;
    }
    for (uint64_t distance = nearest; distance <= furthest; ++distance)
        if (marked[distance - nearest]) distances.push_back(distance);
    return distances;
}

// Formats differ on whether an NTFS volume counts its copy's sector: most keep the copy past the
// sectors they count, one that counts its whole partition keeps it in the last sector it counts.
// The volume ends at its copy, so its row never reaches into a volume right after it.
void FindRules::EndAtCopyInLastCountedSector(BootSectorFind* find, uint64_t sector) {
    if (find->lastCountedAt == 0 || find->lastCountedAt > UINT64_MAX - sector) return;
    if (!IsVolumeOfSerial(sector + find->lastCountedAt, *find)) return;
    find->totalSectors = find->lastCountedAt + 1;
    find->backupAt = find->lastCountedAt;
    find->copyMet = true;
}

// An NTFS row ends in the sector of its copy when the count leaves that out. Where a copy was not
// found there (damaged, or a count of the whole partition), that sector may be where a listed volume
// starts: a row never reaches into a volume right after it, whichever of the two the search meets
// first.
void FindRules::EndBeforeAVolumeListedAt(BootSectorFind* find, uint64_t sector) const {
    if (find->totalSectors >= 2 && rows_.At(sector + find->totalSectors - 1)) --find->totalSectors;
}

void FindRules::EndFoundRowsBefore(uint64_t sector) {
    std::vector<uint64_t> removed;
    for (uint64_t first : rows_.EndNtfsFindsBefore(sector, &removed))
        p_.resultList->EndRowAt(first, sector, sector - 1, p_.bytesPerSector);
    for (uint64_t first : removed) p_.resultList->RemoveRow(first, sector);
}

// What a resize or move left of a volume is no volume. A boot sector at the place of another's copy
// whose own structure lies where it says is a volume of its own, not a leftover: one formatted right
// after another, or a copy of one put there, starts where the other's copy would be.
bool FindRules::IsLeftOver(const BootSectorFind& find, uint64_t sector) {
    if (find.KeepsCopy() && (IsCopyOfListedVolume(find, sector) || IsCopyOfAVolumeBefore(find, sector))) return false;
    return IsVolumeAsItWas(find, sector);
}

// A boot sector at the place where a listed volume of the same file system and size keeps its boot
// sector's copy is that copy. Anywhere else inside a listed volume it is a volume of its own: a disk
// partitioned again at another alignment keeps the old volume's boot sector, and the new volume
// starts inside the old one's area. A partition of the table may hold a volume smaller than itself.
//
// NTFS keeps its copy past the sectors it counts, and a resize puts it into the partition's last
// sector, up to a cluster past the volume's end when the partition does not end on a cluster: a boot
// sector in the last sector of a listed NTFS row is that row's copy when the row is at least as long
// as the volume it claims, or when it carries the serial of the row's volume.
bool FindRules::IsCopyOfListedVolume(const BootSectorFind& find, uint64_t sector) {
    if (find.ntfs) {
        for (const ListedRows::Row* row : rows_.EndingAt(sector)) {
            if (row->fileSystem == find.fileSystem && row->first != sector &&
                (row->length >= find.totalSectors || IsVolumeOfSerial(row->first, find)))
                return true;
        }
    }
    if (find.backupAt == 0 || find.backupAt > sector) return false;
    for (const ListedRows::Row* row : rows_.AllAt(sector - find.backupAt)) {
        if (row->fileSystem == find.fileSystem &&
            (row->length == find.totalSectors || (row->existing && row->length > find.totalSectors)))
            return true;
    }
    return false;
}

// A resize or move of a volume leaves its boot sector and the copy as they were at the old place and
// size, wherever the clusters at the new place did not go over them; both still carry the volume's
// serial number (FAT: its volume ID). A boot sector of that serial a copy's distance after one of the
// same serial is that one's copy.
bool FindRules::IsCopyOfAVolumeBefore(const BootSectorFind& find, uint64_t sector) {
    return find.facts.hasSerial && find.backupAt != 0 && find.backupAt <= sector &&
           IsVolumeOfSerial(sector - find.backupAt, find);
}

// A boot sector whose volume overlaps an existing partition that holds a volume of its serial is that
// volume as it was before a resize or move (a FAT16 volume moved here may have become FAT32 and kept
// its volume ID): for NTFS whatever its $MFT holds, as NTFS serials are 64 random bits, the same only
// in copies of one volume. FAT volume IDs repeat (formatters with a fixed ID, images written to many
// cards), so an old FAT volume under a new one of the same ID is a leftover only where its own FAT is
// gone, a FAT place inside the new volume's FATs proving nothing, or where its root directory begins
// with the entries the volume's root begins with now (a resize or move carries the root's entries
// over in their order, whatever clusters they get). A copy of the volume elsewhere (the same serial,
// apart from it) is a volume of its own, and so is one whose boot sector differs in its serial: a
// volume made anew.
bool FindRules::IsVolumeAsItWas(const BootSectorFind& find, uint64_t sector) {
    if (!find.facts.hasSerial) return false;
    const uint64_t last = sector + find.totalSectors - 1;
    for (uint64_t first : rows_.ExistingFirsts()) {
        if (first == sector) continue;
        if (first <= last && sector <= rows_.At(first)->last && IsVolumeOfSerial(first, find)) {
            if (find.ntfs) return true;
            const BootSectorFind now = FindAt(first);
            return StartsVolume(sector, find, now.ntfs ? ByteRange{} : FatsOf(now, first),
                                StructureProofs::kFatPlaces) == StructureFit::kNone ||
                   HaveTheSameRootEntries(sector, first);
        }
    }
    return false;
}

// Whether the sector holds a boot sector of the find's kind (NTFS, or FAT of either type) and serial
// number.
bool FindRules::IsVolumeOfSerial(uint64_t sector, const BootSectorFind& find) {
    if (!find.facts.hasSerial) return false;
    const BootSectorFind boot = FindAt(sector);
    return boot.fileSystem && boot.ntfs == find.ntfs && boot.facts.hasSerial && boot.facts.serial == find.facts.serial;
}

// The boot sector at a sector, read apart from the blocks; none when it cannot be read.
BootSectorFind FindRules::FindAt(uint64_t sector) {
    sector_.assign(bytesPerSector_, 0);
    if (sector > UINT64_MAX / bytesPerSector_ ||
        !scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_, sector_.data(), sector_.size()))
        return {};
    return TestBootSector(sector_.data(), bytesPerSector_);
}

// The bytes of the disk that the FATs of the FAT volume at `sector` take.
FindRules::ByteRange FindRules::FatsOf(const BootSectorFind& find, uint64_t sector) const {
    const VolumeStructure& fats = find.facts.structure;
    if (find.ntfs || fats.first == 0 || sector > (UINT64_MAX / 4) / bytesPerSector_) return {};
    const uint64_t begin = sector * bytesPerSector_ + fats.first;
    return {begin, begin + fats.fatCount * fats.fatBytes};
}

// Whether the FAT volumes at the two sectors begin their root directories with the same entries:
// names and attributes of the entries in the first 512 bytes, up to the first unused one. False when
// either cannot be read.
bool FindRules::HaveTheSameRootEntries(uint64_t first, uint64_t second) {
    std::string names[2];
    return RootEntryNames(first, &names[0]) && RootEntryNames(second, &names[1]) && names[0] == names[1];
}

bool FindRules::RootEntryNames(uint64_t sector, std::string* names) {
    uint8_t bytes[fat::kBootSectorBytes] = {};
    if (sector > (UINT64_MAX / 4) / bytesPerSector_ ||
        !scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_, bytes, sizeof bytes, &room_->bounce))
        return false;
    const fat::BootSector boot = fat::ParseBootSector(bytes);
    const bool fat32 = fat::FieldStartsWith(boot.fat32.typeText, "FAT32   ", fat::TextCase::Exact);
    uint64_t root = 0;
    if (boot.bytesPerSector == 0 || boot.sectorsPerCluster == 0 || !fat::RootDirectorySector(boot, fat32, &root))
        return false;
    uint8_t entries[512] = {};
    if (!scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_ + root * boot.bytesPerSector, entries,
                           sizeof entries, &room_->bounce))
        return false;
    for (size_t at = 0; at < sizeof entries && entries[at] != 0; at += 32)
        names->append(reinterpret_cast<const char*>(entries + at), 12);
    return true;
}

// Whether a volume starts at `sector` by the boot sector: its fields sane, the structure it names
// lying where it says from there, in any of the parts `proofs` takes. A part inside `proveNothing`
// does not count. A few reads of records or sectors.
StructureFit FindRules::StartsVolume(uint64_t sector, const BootSectorFind& find, ByteRange proveNothing,
                                     StructureProofs proofs) {
    if (sector > (UINT64_MAX / 4) / bytesPerSector_ || !find.facts.sane) return StructureFit::kNone;
    return StructureFitAt(find.facts.structure, sector * bytesPerSector_, read_, proveNothing.begin, proveNothing.end,
                          proofs, room_);
}

}  // namespace search
