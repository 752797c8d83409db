// Volume geometry and cluster chains of FAT32 and FAT16 sources.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "util/ByteOrder.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"
#include "recovery/TimeTexts.h"

namespace {

constexpr uint64_t kFat32BadOrEnd = 0x0FFFFFF7;
constexpr uint64_t kFat16BadOrEnd = 0xFFF7;

bool UsableBoot(const FatBootFields& boot, uint32_t sectorsPerFat) {
    return boot.bytesPerSector >= 128 && boot.bytesPerSector % 128 == 0 && boot.sectorsPerCluster > 0 &&
           boot.numberOfFats > 0 && sectorsPerFat > 0;
}

// The highest cluster is bounded by the FAT's entries and by the clusters the data area holds.
void SetClusterLimit(FatGeometry* g, const FatBootFields& boot, uint64_t sourceStart) {
    const uint64_t fatEntries = g->fatBytes / g->entryBytes;
    const uint64_t volumeBytes = uint64_t{boot.totalSectors} * boot.bytesPerSector;
    const uint64_t dataOffset = g->dataStart - sourceStart;
    uint64_t limit = fatEntries;
    if (boot.totalSectors != 0) limit = volumeBytes > dataOffset ? (volumeBytes - dataOffset) / g->clusterBytes + 2 : 2;
    g->clusterLimit = std::min(fatEntries, limit);
}

}  // namespace

// The FatReader's stretches (at fixed places) and pages: a chain that visits distant regions of
// the FAT in turn, as a fragmented folder or file on a well-used volume does, reads each region
// once, not at every link. Past the bound the stretch used least recently gives way, and a stretch
// needed again once it gave way (or came back short), like the part of one past where its read
// stopped, is served in pages of 4 KiB through a small cache of its own, so that no order of links
// makes a link read a whole stretch again.
class FatReader::Windows {
public:
    // `start`: where on the device the FAT copy read begins.
    Windows(RawDeviceReader& device, const FatGeometry& g, uint64_t keptBytes, uint64_t start)
        : device_(device), g_(g), start_(start),
          maxWindows_(std::max<uint64_t>(1, std::min(keptBytes, g.fatBytes + kFatWindowBytes - 1) / kFatWindowBytes)) {
        windows_.emplace_back();
        windows_[0].bytes = ScratchBlock(kFatWindowBytes);
    }
    // False when not even the first window could be allocated.
    bool ready() const { return static_cast<bool>(windows_[0].bytes); }

    // The entry of `cluster`; false when it lies beyond the FAT or cannot be read.
    bool Next(uint64_t cluster, uint64_t* next) {
        const uint64_t byte = cluster * g_.entryBytes;
        if (byte >= g_.fatBytes) return false;
        const uint8_t* entry = Entry(byte);
        if (!entry) return false;
        *next = g_.entryBytes == 4 ? le::U32(entry) : le::U16(entry);
        return true;
    }
    // Reads from the device so far.
    uint64_t loads() const { return loads_; }
    // Stretch `index` as read whole, for a pass over the whole FAT: its bytes (loaded when not
    // held), how many the device gave and how many it holds.
    const uint8_t* Stretch(uint64_t index, uint32_t* got, uint32_t* wanted) {
        Window* window = Held(index);
        if (!window) window = Load(index);
        *got = window->got;
        *wanted = window->wanted;
        return window->bytes.get();
    }
    // A stretch or page that came back short (a read error, a device shorter than its FAT) is read
    // again by the next walk rather than trusted for the rest of the scan.
    void ForgetShortReads() {
        for (Window& window : windows_)
            if (window.index != kNone && window.got < window.wanted) {
                Release(window);
                window.used = 0;
            }
        for (Page& page : pages_)
            if (page.got < page.wanted) page.index = kNone;
        if (sector_.got < sector_.wanted) sector_.index = kNone;
    }

private:
    static constexpr uint64_t kNone = ~uint64_t{0};
    static constexpr uint32_t kPageBytes = 4096;
    static constexpr size_t kPages = 64;  // direct-mapped by page number: 256 KiB
    struct Window {
        ScratchBlock bytes;
        uint64_t index = kNone;  // the stretch held, kNone for none
        uint32_t got = 0;
        uint32_t wanted = 0;
        uint64_t used = 0;
    };
    struct Page {
        uint64_t index = kNone;
        uint32_t got = 0;
        uint32_t wanted = 0;
    };

    // The entry's bytes at FAT byte `byte` (an entry never straddles a stretch or a page). The first
    // lookup in a stretch reads its page only: a reader made for one folder's chain of a cluster or
    // two, as each folder the Fast Scan opens gets, reads a page, not a whole stretch. A lookup in
    // another page of that stretch reads the stretch whole.
    const uint8_t* Entry(uint64_t byte) {
        const uint64_t index = byte / kFatWindowBytes;
        const uint64_t at = byte % kFatWindowBytes;
        Window* window = Held(index);
        const bool paged = !window && (given_.Contains(index) || touched_.Mark(index) || PageHeld(byte));
        if (paged) {
            if (const uint8_t* entry = PagedEntry(byte)) return entry;
            if (pageBytes_) return nullptr;  // the page came back short
        }
        if (!window) window = Load(index);
        if (at + g_.entryBytes <= window->got) return window->bytes.get() + at;
        // Past where the stretch's read stopped (a bad sector): the pages after it may still be read.
        return PagedEntry(byte);
    }

    Window* Held(uint64_t index) {
        Window* window = &windows_[last_];
        if (window->index != index) {
            const auto held = held_.find(index);
            if (held == held_.end()) return nullptr;
            last_ = held->second;
            window = &windows_[last_];
        }
        window->used = ++clock_;
        return window;
    }

    // Reads a stretch whole into a free window, a new one while the bound allows it, else the one
    // used least recently. A window that cannot be allocated lowers the bound to the windows there are.
    Window* Load(uint64_t index) {
        size_t slot = Free();
        if (slot == windows_.size() && windows_.size() < maxWindows_) {
            ScratchBlock bytes(kFatWindowBytes);
            if (bytes) {
                windows_.emplace_back();
                windows_.back().bytes = std::move(bytes);
            } else {
                maxWindows_ = windows_.size();
            }
        }
        if (slot == windows_.size()) {
            slot = 0;
            for (size_t i = 1; i < windows_.size(); ++i)
                if (windows_[i].used < windows_[slot].used) slot = i;
        }
        Window& window = windows_[slot];
        if (window.index != kNone) Release(window);
        ++loads_;
        const uint64_t offset = index * kFatWindowBytes;
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kFatWindowBytes, g_.fatBytes - offset));
        // Nothing is cleared first: only the `got` bytes that came from the device are read.
        window.got = device_.Read(start_ + offset, length, window.bytes.get());
        window.wanted = length;
        window.index = index;
        window.used = ++clock_;
        held_[index] = slot;
        last_ = slot;
        return &window;
    }

    // The window gives its stretch up; the stretch is read in pages from then on.
    void Release(Window& window) {
        held_.erase(window.index);
        given_.Mark(window.index);
        window.index = kNone;
    }

    // The first window that holds no stretch, windows_.size() when every one holds one.
    size_t Free() const {
        for (size_t i = 0; i < windows_.size(); ++i)
            if (windows_[i].index == kNone) return i;
        return windows_.size();
    }

    bool PageHeld(uint64_t byte) const {
        const uint64_t index = byte / kPageBytes;
        return pageBytes_ && pages_[index % kPages].index == index;
    }

    // The entry through the page cache; null when the page came back short or, with no page
    // buffer to be had, when the stretch is read whole instead.
    const uint8_t* PagedEntry(uint64_t byte) {
        if (!pageBytes_) {
            pageBytes_ = ScratchBlock(kPages * kPageBytes);
            if (!pageBytes_) return nullptr;
        }
        const uint64_t index = byte / kPageBytes;
        const size_t slot = static_cast<size_t>(index % kPages);
        Page& page = pages_[slot];
        const uint8_t* entry = UnitEntry(&page, pageBytes_.get() + slot * kPageBytes, kPageBytes, byte);
        // Past where the page's read stopped (a bad sector): the sector holding the entry may still
        // be read, so only the bad sector's own links are lost.
        return entry || page.got >= page.wanted ? entry : SectorEntry(byte);
    }

    // The entry through a one-sector cache, for the sectors of a page after one that failed. Where
    // a sector is a page or more, the page that failed was that sector: it is not read again.
    const uint8_t* SectorEntry(uint64_t byte) {
        const uint32_t sectorBytes = std::max<uint32_t>(g_.bytesPerSector, 512);
        if (sectorBytes >= kPageBytes || kPageBytes % sectorBytes != 0) return nullptr;
        return UnitEntry(&sector_, sectorBytes_, sectorBytes, byte);
    }

    // The entry at FAT byte `byte` from the `unitBytes` of the FAT that `unit` holds in `bytes`,
    // read first when it holds another; null where the read stopped before the entry.
    const uint8_t* UnitEntry(Page* unit, uint8_t* bytes, uint32_t unitBytes, uint64_t byte) {
        const uint64_t index = byte / unitBytes;
        if (unit->index != index) {
            ++loads_;
            const uint64_t offset = index * unitBytes;
            unit->wanted = static_cast<uint32_t>(std::min<uint64_t>(unitBytes, g_.fatBytes - offset));
            unit->got = device_.Read(start_ + offset, unit->wanted, bytes);
            unit->index = index;
        }
        const uint64_t at = byte % unitBytes;
        return at + g_.entryBytes <= unit->got ? bytes + at : nullptr;
    }

    RawDeviceReader& device_;
    const FatGeometry& g_;
    const uint64_t start_;
    uint64_t maxWindows_;
    std::vector<Window> windows_;                   // windows_[0] is allocated with the walker
    std::unordered_map<uint64_t, size_t> held_;     // stretch -> its window
    FatClusterSet given_;                           // stretches read whole once and given up since
    FatClusterSet touched_;                         // stretches a lookup was served in
    size_t last_ = 0;                               // the window used last
    ScratchBlock pageBytes_;                        // kPages pages, allocated when first needed
    Page pages_[kPages];
    Page sector_;                                   // the sector of SectorEntry
    uint8_t sectorBytes_[kPageBytes] = {};
    uint64_t clock_ = 0, loads_ = 0;
};

// Steps over refused clusters cost a FAT lookup each and, on crafted links, could repeat for every
// deleted folder of a scan.
constexpr int64_t kStepsFloor = 65536;

FatScanFacts::FatScanFacts(const FatGeometry& geometry)
    : geometry_(geometry), stepsLeft_(kStepsFloor + 2 * static_cast<int64_t>(std::min<uint64_t>(geometry.clusterLimit, uint64_t{1} << 40))) {}

bool FatScanFacts::RootMarked(uint32_t rootCluster, RootMarks* marks) {
    const std::lock_guard<std::mutex> lock(rootMutex_);
    if (!rootKept_ || root_.rootCluster != rootCluster) return false;
    *marks = root_;
    return true;
}

void FatScanFacts::KeepRootMarks(RootMarks marks) {
    const std::lock_guard<std::mutex> lock(rootMutex_);
    if (rootKept_) return;
    root_ = std::move(marks);
    rootKept_ = true;
}

FatReader::FatReader(RawDeviceReader& device, const FatGeometry& geometry, uint64_t keptFatBytes,
                     std::shared_ptr<FatScanFacts> facts)
    : device_(device), geometry_(geometry), keptFatBytes_(keptFatBytes),
      facts_(facts && facts->Fits(geometry) ? std::move(facts) : std::make_shared<FatScanFacts>(geometry)) {
    windows_[0].reset(new (std::nothrow) Windows(device_, geometry_, keptFatBytes_, CopyStart(0)));
}

FatReader::~FatReader() = default;

bool FatReader::ready() const { return windows_[0] && windows_[0]->ready(); }

bool FatReader::Entry(uint64_t cluster, uint64_t* entry) { return ready() && windows_[0]->Next(cluster, entry); }

uint32_t FatReader::copies() const { return std::clamp<uint32_t>(geometry_.fatCount, 1, kFatMaxCopies); }

// Copy 0 is the active FAT, the others follow in their order on the disk.
uint64_t FatReader::CopyStart(uint32_t copy) const {
    const uint64_t active = geometry_.activeFat;
    const uint64_t onDisk = copy == 0 ? active : copy <= active ? copy - 1 : copy;
    return geometry_.fatStart + onDisk * geometry_.fatBytes;
}

FatReader::Windows* FatReader::CopyWindows(uint32_t copy) {
    if (copy == 0) return ready() ? windows_[0].get() : nullptr;
    if (copy >= copies()) return nullptr;
    std::unique_ptr<Windows>& windows = windows_[copy];
    if (!windows) {
        windows.reset(new (std::nothrow) Windows(device_, geometry_, keptFatBytes_, CopyStart(copy)));
        if (windows && !windows->ready()) windows.reset();  // asked again next time
    }
    return windows.get();
}

bool FatReader::CopyEntry(uint32_t copy, uint64_t cluster, uint64_t* entry) {
    Windows* windows = CopyWindows(copy);
    return windows && windows->Next(cluster, entry);
}

// A cluster of the volume or an end mark; 1, the bad-cluster mark, the reserved values and clusters
// past the volume never are.
bool FatReader::IsLink(uint32_t value) const { return geometry_.IsDataCluster(value) || IsEndMark(value); }

bool FatReader::IsEndMark(uint32_t value) const { return value >= (geometry_.entryBytes == 2 ? 0xFFF8u : 0x0FFFFFF8u); }

// The cheap tests first: the look reads a cluster, and the kept FAT's links are gathered over the
// whole FAT once. A deleted folder takes no cluster the kept FAT marks in use, which every cluster
// a consistent kept FAT links is: its chains, where stale copies are the rule (mirroring off), do
// not pay for the gathering. A cluster reused since (in use) is passed over, the deleted folder's
// later clusters may lie past it; a deleted folder's first cluster is not: the copy's chain went
// on into another folder.
FatReader::Refusal FatReader::Refused(uint32_t link, const FatFurtherLinks& further) {
    if (!geometry_.IsDataCluster(link)) return Refusal::kTaken;
    const bool deleted = further.deletedFolder;
    uint64_t kept = 0;
    if (deleted && Entry(link, &kept) && LinkBits(kept) != 0) return Refusal::kPassed;
    if (deleted && further.beginsFolder && further.beginsFolder(link)) return Refusal::kEnds;
    if (further.startsAt && further.startsAt(link)) return Refusal::kPassed;
    if (further.look) {
        const FatClusterLook look = further.look(link);
        if (!look.entries || !look.used || look.live == deleted) return Refusal::kPassed;
    }
    if (deleted || !LinkedInKept(link) || OnLostRun(link, further)) return Refusal::kTaken;
    return Refusal::kPassed;
}

// A stretch is read whole into each copy's windows and its entries decoded in a row; an entry past
// where a read stopped (a bad sector) is asked for alone, so only the bad sector's entries are lost.
template <class Visit>
bool FatReader::PassOver(uint32_t copy, uint32_t other, Visit visit) {
    const bool pair = other != copy;
    Windows* const windows = CopyWindows(copy);
    Windows* const otherWindows = pair ? CopyWindows(other) : nullptr;
    if (!windows || (pair && !otherWindows)) return false;
    const uint32_t width = geometry_.entryBytes;
    const uint64_t perStretch = kFatWindowBytes / width;
    const auto decode = [width](const uint8_t* entry) -> uint64_t { return width == 4 ? le::U32(entry) : le::U16(entry); };
    // A crafted boot sector may count far more clusters than the device holds entries for.
    const uint64_t length = device_.Length();
    const auto onDevice = [&](uint32_t c) { return length > CopyStart(c) ? (length - CopyStart(c)) / width : 0; };
    const uint64_t limit = std::min({geometry_.clusterLimit, onDevice(copy), onDevice(other)});
    for (uint64_t index = 0; index * perStretch < limit; ++index) {
        uint32_t got = 0, wanted = 0, otherGot = 0, otherWanted = 0;
        const uint8_t* bytes = windows->Stretch(index, &got, &wanted);
        const uint8_t* otherBytes = pair ? otherWindows->Stretch(index, &otherGot, &otherWanted) : nullptr;
        const uint64_t first = index * perStretch;
        const uint64_t begin = std::max<uint64_t>(first, 2);
        const uint64_t end = std::min<uint64_t>(first + wanted / width, limit);
        // The entries every read gave, in a row; then those past where a read stopped, one by one.
        const uint64_t whole = std::min<uint64_t>(end, first + std::min(got, pair ? otherGot : got) / width);
        for (uint64_t cluster = begin; cluster < whole; ++cluster) {
            const size_t at = static_cast<size_t>(cluster - first) * width;
            visit(cluster, LinkBits(decode(bytes + at)), pair ? LinkBits(decode(otherBytes + at)) : 0);
        }
        for (uint64_t cluster = std::max(begin, whole); cluster < end; ++cluster) {
            uint64_t stored = 0, otherStored = 0;
            if (!CopyEntry(copy, cluster, &stored) || (pair && !CopyEntry(other, cluster, &otherStored))) continue;
            visit(cluster, LinkBits(stored), LinkBits(otherStored));
        }
    }
    return true;
}

namespace {

// A link holds 28 bits at most: so many bits, whatever the boot sector counts.
uint64_t BitsFor(const FatGeometry& g) { return std::min<uint64_t>(g.clusterLimit, uint64_t{0x0FFFFFFF} + 1); }

bool BitSet(const uint64_t* bits, const FatGeometry& g, uint64_t cluster) {
    return cluster < BitsFor(g) && (bits[cluster >> 6] >> (cluster & 63) & 1);
}

}  // namespace

// One pass over the kept FAT into a bit a cluster, once a scan: `mark(at, value)` names the cluster
// whose bit an entry sets (or one past the bits for none). Left null where it cannot be gathered.
template <class Mark>
void FatReader::GatherKept(std::once_flag& once, std::unique_ptr<uint64_t[]>* gathered, Mark mark) {
    std::call_once(once, [&] {
        const uint64_t limit = BitsFor(geometry_);
        std::unique_ptr<uint64_t[]> bits(new (std::nothrow) uint64_t[(limit + 63) / 64]());
        uint64_t* words = bits.get();
        if (words && PassOver(0, 0, [words, limit, &mark](uint64_t at, uint32_t value, uint32_t) {
                const uint64_t cluster = mark(at, value);
                if (cluster < limit) words[cluster >> 6] |= uint64_t{1} << (cluster & 63);
            }))
            *gathered = std::move(bits);
    });
}

bool FatReader::LinkedInKept(uint64_t cluster) {
    FatScanFacts& facts = *facts_;
    // A lost sector of the kept FAT keeps no link: the copies hold those.
    GatherKept(facts.linkedOnce_, &facts.linkedInKept_,
               [](uint64_t, uint32_t value) { return value >= 2 ? uint64_t{value} : ~uint64_t{0}; });
    const uint64_t* linked = facts.linkedInKept_.get();
    return !linked || BitSet(linked, geometry_, cluster);
}

bool FatReader::UsedInKept(uint64_t cluster) {
    FatScanFacts& facts = *facts_;
    GatherKept(facts.usedOnce_, &facts.usedInKept_,
               [](uint64_t at, uint32_t value) { return value != 0 ? at : ~uint64_t{0}; });
    if (const uint64_t* used = facts.usedInKept_.get()) return BitSet(used, geometry_, cluster);
    uint64_t kept = 0;
    return Entry(cluster, &kept) && LinkBits(kept) != 0;
}

// Walked back one cluster at a time, as files mostly lie: a run the chain cannot see the start of
// is not taken. Each step back is one of the scan's steps.
bool FatReader::OnLostRun(uint64_t cluster, const FatFurtherLinks& further) {
    uint64_t at = cluster;
    while (at > 2 && facts_->TakeStep()) {
        const uint64_t before = at - 1;
        uint64_t stored = 0;
        if (!Entry(before, &stored) || LinkBits(stored) != at) return false;
        if (!LinkedInKept(before)) return !(further.startsAt && further.startsAt(before));
        at = before;
    }
    return false;
}

bool FatReader::Stale(uint32_t copy) {
    if (copy == 0 || copy >= copies()) return false;
    FatScanFacts& facts = *facts_;
    const std::lock_guard<std::mutex> lock(facts.staleMutex_);
    if (facts.stale_[copy] < 0) {
        bool stale = false;
        PassOver(0, copy, [this, &stale](uint64_t, uint32_t kept, uint32_t other) {
            if (IsLink(kept) && IsLink(other) && kept != other && !(IsEndMark(kept) && IsEndMark(other))) stale = true;
        });
        facts.stale_[copy] = stale ? 1 : 0;
    }
    return facts.stale_[copy] == 1;
}

bool FatReader::FreeAmongKeptLinks(uint64_t cluster) {
    uint64_t stored = 0;
    if (!geometry_.IsDataCluster(cluster) || !Entry(cluster, &stored) || LinkBits(stored) != 0) return false;
    const uint64_t perSector = std::max<uint32_t>(geometry_.bytesPerSector, 512) / geometry_.entryBytes;
    const uint64_t sector = cluster / perSector;
    if (sector != freeSector_) {
        freeSector_ = sector;
        // Read whole: an entry that cannot be read makes it a lost sector.
        bool whole = true, links = false;
        for (uint64_t at = sector * perSector; at < (sector + 1) * perSector && whole; ++at) {
            uint64_t entry = 0;
            if (at * geometry_.entryBytes >= geometry_.fatBytes) break;
            whole = Entry(at, &entry);
            if (at >= 2 && IsLink(LinkBits(entry))) links = true;
        }
        freeSectorHoldsLinks_ = whole && links;
    }
    return freeSectorHoldsLinks_;
}

bool FatReader::Link(uint64_t cluster, uint32_t* link, const FatFurtherLinks& further, FatLinkSource* source) {
    bool read = false;
    uint32_t noLink = 0;  // the first entry read that is neither free nor a link
    *link = 0;
    const uint32_t copiesRead = further.keptOnly ? 1 : copies();
    for (uint32_t copy = 0; copy < copiesRead; ++copy) {
        uint64_t stored = 0;
        if (!CopyEntry(copy, cluster, &stored)) continue;
        read = true;
        const uint32_t value = LinkBits(stored);
        if (value == 0) continue;
        if (!IsLink(value)) {
            if (noLink == 0) noLink = value;
            // The kept FAT's own mark, where the copies not kept are not kept in step.
            if (copy == 0 && geometry_.activeOnly && !further.deletedFolder) break;
            continue;
        }
        const Refusal refusal = copy > 0 ? Refused(value, further) : Refusal::kTaken;
        if (source) *source = FatLinkSource{copy, refusal == Refusal::kTaken ? 0 : value, refusal == Refusal::kEnds};
        *link = refusal == Refusal::kTaken ? value : kFatChainEnd;
        return true;
    }
    if (source) *source = FatLinkSource{};
    *link = noLink;
    return read;
}

uint32_t FatReader::StepOver(uint32_t copy, uint64_t refused, const FatFurtherLinks& further, FatClusterSet* passed) {
    uint64_t at = refused;
    while (geometry_.IsDataCluster(at) && passed->Mark(at) && facts_->TakeStep()) {
        uint64_t stored = 0;
        if (!CopyEntry(copy, at, &stored)) break;
        const uint32_t value = LinkBits(stored);
        if (!geometry_.IsDataCluster(value)) break;
        if (UsedInKept(value)) {  // the cheap test first: Refused passes over it too
            at = value;
            continue;
        }
        const Refusal refusal = Refused(value, further);
        if (refusal == Refusal::kTaken) return value;
        if (refusal == Refusal::kEnds) break;
        at = value;
    }
    return kFatChainEnd;
}

void FatReader::ForgetShortReads() {
    for (const std::unique_ptr<Windows>& windows : windows_)
        if (windows) windows->ForgetShortReads();
}

uint64_t FatReader::loads() const {
    uint64_t loads = 0;
    for (const std::unique_ptr<Windows>& windows : windows_)
        if (windows) loads += windows->loads();
    return loads;
}

namespace {

ClusterLink* AppendLink(ClusterLink* tail, uint64_t cluster) {
    auto* link = NewOrDie<ClusterLink>();
    link->cluster = cluster;
    link->previous = tail;
    tail->next = link;
    return link;
}

}  // namespace

bool FatClusterSet::Mark(uint64_t cluster) {
    auto& page = pages_[cluster >> 16];
    if (page.empty()) page.assign(1024, 0);
    uint64_t& word = page[(cluster & 0xFFFF) >> 6];
    const uint64_t bit = uint64_t{1} << (cluster & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
}

bool FatClusterSet::Contains(uint64_t cluster) const {
    const auto page = pages_.find(cluster >> 16);
    return page != pages_.end() && (page->second[(cluster & 0xFFFF) >> 6] >> (cluster & 63) & 1);
}

namespace {

// FAT32 keeps its root folder in clusters, so the data area follows the FATs; FAT16 has its fixed
// root directory region in between.
FatGeometry GeometryOf(const FatBootFields& boot, uint64_t sourceStart, bool fat16) {
    const uint32_t sectorsPerFat = fat16 ? boot.sectorsPerFat16 : boot.sectorsPerFat32;
    FatGeometry g;
    if (!UsableBoot(boot, sectorsPerFat)) return g;
    const uint64_t bps = boot.bytesPerSector;
    g.entryBytes = fat16 ? 2 : 4;
    g.bytesPerSector = boot.bytesPerSector;
    g.fatStart = sourceStart + uint64_t{boot.reservedSectors} * bps;
    g.fatBytes = uint64_t{sectorsPerFat} * bps;
    g.fatCount = boot.numberOfFats;
    // FAT16 has no such flags. An active FAT past the count cannot be honoured: every copy is read.
    const uint16_t flags = fat16 ? 0 : le::U16(boot.extensionFlags);
    g.activeFat = flags & 0x0F;
    g.activeOnly = (flags & 0x80) != 0 && g.activeFat < g.fatCount;
    if (!g.activeOnly) g.activeFat = 0;
    g.rootDirStart = g.fatStart + uint64_t{boot.numberOfFats} * g.fatBytes;
    g.rootDirBytes = fat16 ? uint64_t{boot.rootEntries} * 32 / bps * bps : 0;
    g.dataStart = g.rootDirStart + g.rootDirBytes;
    g.clusterBytes = uint64_t{boot.sectorsPerCluster} * bps;
    g.valid = true;
    SetClusterLimit(&g, boot, sourceStart);
    return g;
}

}  // namespace

FatGeometry Fat32Geometry(const FatBootFields& boot, uint64_t sourceStart) {
    return GeometryOf(boot, sourceStart, false);
}

FatGeometry Fat16Geometry(const FatBootFields& boot, uint64_t sourceStart) {
    return GeometryOf(boot, sourceStart, true);
}

FatChainWalker::FatChainWalker(RawDeviceReader& device, const FatGeometry& geometry, uint64_t keptFatBytes,
                               std::shared_ptr<FatScanFacts> facts)
    : fat_(device, geometry, keptFatBytes, std::move(facts)) {}

FatChainWalker::~FatChainWalker() = default;

int FatChainWalker::Walk(ClusterLink* head, uint64_t first, int budgetSeconds) {
    return WalkChain(head, first, budgetSeconds, nullptr, UINT64_MAX, {});
}

int FatChainWalker::WalkUntil(ClusterLink* head, uint64_t first, const FatClusterSet* stop, uint64_t maxLinks,
                              const FatFurtherLinks& further) {
    return WalkChain(head, first, 0, stop, maxLinks, further);
}

int FatChainWalker::Extend(ClusterLink* head, const FatFurtherLinks& further) {
    if (!fat_.ready()) return 0;
    fat_.ForgetShortReads();
    FatClusterSet visited;
    ClusterLink* tail = head;
    uint64_t steps = 0;
    for (ClusterLink* link = head->next; link; link = link->next, ++steps) {
        visited.Mark(link->cluster);
        tail = link;
    }
    if (tail == head || !fat_.geometry().IsDataCluster(tail->cluster) || !fat_.device().IsOpen()) return 2;
    return WalkOn(tail, steps, visited, 0, nullptr, UINT64_MAX, further);
}

int FatChainWalker::WalkChain(ClusterLink* head, uint64_t first, int budgetSeconds, const FatClusterSet* stop,
                              uint64_t maxLinks, const FatFurtherLinks& further) {
    FatReader& fat = fat_;
    if (!fat.ready()) return budgetSeconds ? -1 : 0;
    const FatGeometry& g = fat.geometry();
    fat.ForgetShortReads();
    if (maxLinks == 0 || (stop && stop->Contains(first))) return 2;
    ClusterLink* tail = AppendLink(head, first);
    if (!g.IsDataCluster(first)) return 2;
    if (!fat.device().IsOpen()) return 2;  // nothing to follow; the caller reads the first cluster only
    FatClusterSet visited;
    visited.Mark(first);
    return WalkOn(tail, 1, visited, budgetSeconds, stop, maxLinks, further);
}

// From `tail`, the chain's `steps`-th cell, on to the chain's end.
int FatChainWalker::WalkOn(ClusterLink* tail, uint64_t steps, FatClusterSet& visited, int budgetSeconds,
                           const FatClusterSet* stop, uint64_t maxLinks, const FatFurtherLinks& further) {
    FatReader& fat = fat_;
    const FatGeometry& g = fat.geometry();
    const uint64_t started = JobClockSeconds();
    auto expired = [&] { return budgetSeconds && JobClockSeconds() - started >= static_cast<uint64_t>(budgetSeconds); };
    const uint64_t endMark = g.entryBytes == 4 ? kFat32BadOrEnd : kFat16BadOrEnd;
    uint64_t current = tail->cluster;
    bool throughOther = false;  // a further copy's link taken, or weighed, along the chain
    for (; steps < maxLinks; ++steps) {
        const uint64_t loads = fat.loads();
        uint32_t next = 0;
        FatLinkSource source;
        if (!fat.Link(current, &next, further, &source)) break;
        // No entry follows a folder's end-of-folder slot, and writers leave one in the folder's last
        // cluster unless it is full: a copy not kept in step goes on past it into other data.
        throughOther = throughOther || source.copy > 0;
        if (throughOther && further.look && further.look(current).ended) break;
        // A deleted folder's clusters lie along the copy that still links them, between clusters
        // reused since: those are passed over, not the end of the folder.
        if (next == kFatChainEnd && further.deletedFolder && source.refused && !source.ends)
            next = fat.StepOver(source.copy, source.refused, further, &visited);
        if ((fat.loads() != loads || steps % 4096 == 0) && expired()) return -1;
        if (next >= endMark || !g.IsDataCluster(next) || (stop && stop->Contains(next)) || !visited.Mark(next)) break;
        tail = AppendLink(tail, next);
        current = next;
    }
    return 2;
}

int FatWalkChain(ClusterLink* head, uint64_t first, const char* devicePath, const FatGeometry& g, int budgetSeconds) {
    RawDeviceReader device;
    if (device.Open(devicePath)) device.SetSectorSize(g.bytesPerSector);
    return FatChainWalker(device, g).Walk(head, first, budgetSeconds);
}

void ParseFat16BootSector(FatBootFields* r, const uint8_t* s) { ParseFatBootSector(r, s, true); }

// ---- Window lookups (the FAT32 contract with 4-byte entries, the FAT16 one with 2-byte entries) ----

namespace {

int NextInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next, uint32_t width) {
    const auto inWindow = [&](uint64_t c) {
        return c >= windowFirst && (c - windowFirst) * width + (width - 1) < kFatWindowBytes;
    };
    if (!inWindow(cluster)) {
        *next = cluster;
        return -1;
    }
    const uint8_t* entry = window + (cluster - windowFirst) * width;
    *next = width == 4 ? le::U32(entry) : le::U16(entry);
    return inWindow(*next) ? 2 : -1;
}

}  // namespace

int FatNextClusterInWindow2(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next) {
    return NextInWindow(window, windowFirst, cluster, next, 4);
}

int Fat16NextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next) {
    return NextInWindow(window, windowFirst, cluster, next, 2);
}

int CRecoveryEngine::FatNextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster,
                                            uint64_t* next) const {
    return FatNextClusterInWindow2(window, windowFirst, cluster, next);
}

int CRecoveryEngine::Fat16NextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster,
                                              uint64_t* next) const {
    return ::Fat16NextClusterInWindow(window, windowFirst, cluster, next);
}

// ---- Chain builders ----

int Fat32BuildClusterChain(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                           FatBootFields boot) {
    return FatWalkChain(head, first, devicePath, Fat32Geometry(boot, sourceStart), 0);
}

int Fat32BuildClusterChainTimed(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                                FatBootFields boot) {
    return FatWalkChain(head, first, devicePath, Fat32Geometry(boot, sourceStart), 4);
}

int Fat16BuildClusterChain(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                           FatBootFields boot) {
    return FatWalkChain(head, first, devicePath, Fat16Geometry(boot, sourceStart), 0);
}

int Fat16BuildClusterChainTimed(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                                FatBootFields boot) {
    return FatWalkChain(head, first, devicePath, Fat16Geometry(boot, sourceStart), 4);
}

int CRecoveryEngine::Fat32GetClusterChain(ClusterLink* head, uint64_t first) {
    return FatWalkChain(head, first, m_szDevicePath, Fat32Geometry(m_FatBoot, 0), 0);
}

int CRecoveryEngine::Fat16GetClusterChain(ClusterLink* head, uint64_t first) {
    return FatWalkChain(head, first, m_szDevicePath, Fat16Geometry(m_FatBoot, 0), 0);
}

uint64_t CRecoveryEngine::GetFatTableBytes() const {
    return uint64_t{m_FatBoot.sectorsPerFat32} * m_FatBoot.bytesPerSector;
}

// ---- Boot-sector readers ----

// 0 usable, 1 nothing read, -1 unusable geometry, kBootOpenFailed when the device does not open.
// The sector size must be a multiple of 128; a boot sector with no cluster size, no FAT or an
// empty FAT is refused too, since every later position is computed from those fields.
int CRecoveryEngine::ReadFatBootAt(uint64_t offset, bool fat16) {
    std::vector<uint8_t> sector;
    if (const int read = ReadBootBlock(m_szDevicePath, offset, &sector); read != 0) return read;
    return TakeFatBootSector(sector.data(), fat16);
}

// 0 usable, -1 unusable geometry.
int CRecoveryEngine::TakeFatBootSector(const uint8_t* sector, bool fat16) {
    if (fat16) ParseFat16BootSector(&m_FatBoot, sector);
    else ParseFatBootSector(&m_FatBoot, sector);
    const uint64_t bps = m_FatBoot.bytesPerSector;
    const uint64_t sectorsPerFat = fat16 ? m_FatBoot.sectorsPerFat16 : m_FatBoot.sectorsPerFat32;
    m_u64FatTableOffset = uint64_t{m_FatBoot.reservedSectors} * bps;
    m_u64FatAreaOffset = m_u64FatTableOffset + sectorsPerFat * m_FatBoot.numberOfFats * bps;
    m_u64FatVolumeBytes = uint64_t{m_FatBoot.totalSectors} * bps;
    if (bps == 0 || bps % 128 != 0) return -1;
    const FatGeometry g = fat16 ? Fat16Geometry(m_FatBoot, 0) : Fat32Geometry(m_FatBoot, 0);
    return g.valid ? 0 : -1;
}

int CRecoveryEngine::ReadFat32BootSector() { return ReadFatBootAt(0, false); }
int CRecoveryEngine::ReadFat16BootSector() { return ReadFatBootAt(0, true); }

int CRecoveryEngine::ReadLostFat32BootSector() {
    std::vector<uint8_t> sector;
    if (const int read = ReadLostBootBlock(kLostFat32, &sector); read != 0) return read;
    return TakeFatBootSector(sector.data(), false);
}

int CRecoveryEngine::ReadLostFat16BootSector() {
    std::vector<uint8_t> sector;
    if (const int read = ReadLostBootBlock(kLostFat16, &sector); read != 0) return read;
    return TakeFatBootSector(sector.data(), true);
}
