// The folder reads of one walk over a FAT volume's folders: chains cut where they run into clusters
// read before in the walk, and the further places of a folder bounded by an allowance.
#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryTypes.h"

namespace {
constexpr uint64_t kRepeatedEntriesFloor = 10000;
constexpr uint64_t kRepeatedEntriesPerFirstEntry = 4;
}  // namespace

FatFolderReads::FatFolderReads(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, uint64_t keptFatBytes,
                               std::shared_ptr<FatScanFacts> facts)
    : device_(device), buffer_(buffer), g_(g), chains_(device, g, keptFatBytes, std::move(facts)) {}

void FatFolderReads::MarkRead(const ClusterLink* head) {
    for (const ClusterLink* link = head->next; link; link = link->next)
        if (g_.IsDataCluster(link->cluster)) decoded_.Mark(link->cluster);
}

// The kept FAT's part of the root chain is read before any further copy's link is weighed, so that
// a stale link into a file the root itself lists (its entries' first clusters) is refused.
void FatFolderReads::WalkRoot(uint32_t rootCluster, const std::function<void(const FatShortEntry&)>& visit) {
    MarkStart(rootCluster);
    FatScanFacts::RootMarks marks;
    marks.rootCluster = rootCluster;
    FatEntryReader reader;
    const auto decode = [&](const ClusterLink* from) {
        const ClusterLink part{0, from->next, nullptr};
        MarkRead(&part);
        for (const ClusterLink* link = part.next; link; link = link->next) marks.clusters.push_back(link->cluster);
        DecodeFatChain(device_, buffer_, g_, &part, reader, [&](const FatShortEntry& entry) {
            if (entry.kind != FatEntryKind::kOther && !entry.deleted && entry.firstCluster >= 2) {
                MarkStart(entry.firstCluster);
                marks.starts.push_back(entry.firstCluster);
            }
            visit(entry);
        });
    };
    ClusterLink head;
    FatFurtherLinks kept;
    kept.keptOnly = true;
    chains_.WalkUntil(&head, rootCluster, nullptr, UINT64_MAX, kept);
    decode(&head);
    const ClusterLink* last = &head;
    while (last->next) last = last->next;
    chains_.Extend(&head, Further(false));
    decode(last);
    FreeCellsBehind(&head);
    chains_.facts().KeepRootMarks(std::move(marks));
}

void FatFolderReads::MarkRoot(uint32_t rootCluster) {
    FatScanFacts::RootMarks marks;
    if (!chains_.facts().RootMarked(rootCluster, &marks)) {
        WalkRoot(rootCluster, [](const FatShortEntry&) {});
        return;
    }
    MarkStart(rootCluster);
    for (const uint64_t cluster : marks.clusters)
        if (g_.IsDataCluster(cluster)) decoded_.Mark(cluster);
    for (const uint64_t start : marks.starts) MarkStart(start);
}

void FatFolderReads::MarkFolderReadBefore(uint32_t cluster, uint64_t clusters, bool deleted) {
    const auto [place, added] = firstPlaces_.try_emplace(cluster, FirstPlace{clusters, true, deleted});
    if (!added) {
        if (!place->second.before || place->second.clusters >= clusters) return;
        place->second.clusters = clusters;
    }
    ClusterLink head;
    chains_.WalkUntil(&head, cluster, nullptr, clusters, Further(deleted));
    MarkRead(&head);
    FreeCellsBehind(&head);
}

uint64_t FatFolderReads::Allowance() const {
    return kRepeatedEntriesFloor + kRepeatedEntriesPerFirstEntry * firstEntries_;
}

// A deleted folder's chain ends at another folder's first cluster, and only passes over where a
// live entry begins (its link lost with a FAT sector: the cluster is still that entry's).
FatFurtherLinks FatFolderReads::Further(bool deleted) {
    FatFurtherLinks further;
    further.deletedFolder = deleted;
    if (deleted) {
        further.startsAt = [this](uint64_t cluster) { return starts_.Contains(cluster); };
        further.beginsFolder = [this](uint64_t cluster) { return FolderStartsWithDots(cluster); };
    } else {
        further.startsAt = [this](uint64_t cluster) { return StartsAnother(cluster); };
    }
    further.look = [this](uint64_t cluster) { return Look(cluster); };
    return further;
}

FatClusterLook FatFolderReads::Look(uint64_t cluster) {
    const auto known = looks_.find(cluster);
    if (known != looks_.end()) return known->second;
    FatClusterLook look;
    look.entries = FatClusterHoldsEntries(device_, buffer_, g_, cluster, &look);
    looks_.emplace(cluster, look);
    return look;
}

bool FatFolderReads::FolderStartsWithDots(uint64_t cluster) {
    if (!g_.IsDataCluster(cluster)) return false;
    const auto known = dots_.find(cluster);
    if (known != dots_.end()) return known->second;
    uint8_t sector[512] = {};
    const bool dots = device_.Read(g_.ClusterOffset(cluster), 512, sector) == 512 && ::FatFolderStartsWithDots(sector);
    dots_.emplace(cluster, dots);
    return dots;
}

// A further FAT copy's link is rare, so the sector it leads to is read only then, once.
bool FatFolderReads::StartsAnother(uint64_t cluster) { return starts_.Contains(cluster) || FolderStartsWithDots(cluster); }

// At the folder's first place the chain ends before a cluster read before, and its clusters count
// as read; a further place reads the clusters its first place read (maxLinks).
FatFolderReads::ChainRead FatFolderReads::ReadChain(uint32_t cluster, bool firstPlace, uint64_t maxLinks, bool deleted,
                                                    const std::function<void(const FatShortEntry&)>& visit) {
    ClusterLink head;
    chains_.WalkUntil(&head, cluster, firstPlace ? &decoded_ : nullptr, maxLinks, Further(deleted));
    ChainRead read;
    for (const ClusterLink* link = head.next; link; link = link->next) {
        ++read.clusters;
        if (firstPlace) decoded_.Mark(link->cluster);
    }
    if (firstPlace && onFirstChain) onFirstChain(read.clusters);
    FatEntryReader reader;
    DecodeFatChain(device_, buffer_, g_, &head, reader, [&](const FatShortEntry& entry) {
        if (entry.kind != FatEntryKind::kOther) {
            ++read.entries;
            ++walked_;
            if (!deleted && !entry.deleted && entry.firstCluster >= 2) starts_.Mark(entry.firstCluster);
        }
        visit(entry);
    });
    FreeCellsBehind(&head);
    return read;
}

FatFolderReads::Place FatFolderReads::Read(uint32_t cluster, bool deleted,
                                           const std::function<void(const FatShortEntry&, bool)>& visit) {
    Place shown;
    const auto [place, first] = firstPlaces_.try_emplace(cluster, FirstPlace{});
    if (first) {
        const ChainRead read =
            ReadChain(cluster, true, UINT64_MAX, deleted, [&](const FatShortEntry& entry) { visit(entry, true); });
        place->second.clusters = read.clusters;
        place->second.deleted = deleted;
        firstEntries_ += read.entries;
        return Place{true, true, read.clusters};
    }
    const FirstPlace firstPlace = place->second;
    if (!WalkKeptEntries(cluster, firstPlace, visit)) return shown;
    return Place{true, false, firstPlace.clusters};
}

// A further place of a folder: its entries are read again at the second place and kept for the
// places after it, so a large volume keeps nothing but what is shown at two places or more. That
// read and every walk of the kept entries are charged to the allowance, whether the entries make
// nodes or not; false when the place stays empty. The first read of a folder read before the walk
// is its first place's read in the walk, and counts as one.
bool FatFolderReads::WalkKeptEntries(uint32_t cluster, const FirstPlace& place,
                                     const std::function<void(const FatShortEntry&, bool)>& visit) {
    if (repeatedEntries_ >= Allowance()) return false;
    auto kept = kept_.find(cluster);
    if (kept == kept_.end()) {
        kept = kept_.emplace(cluster, std::vector<FatShortEntry>{}).first;
        std::vector<FatShortEntry>& entries = kept->second;
        const ChainRead read = ReadChain(cluster, false, place.clusters, place.deleted, [&](const FatShortEntry& entry) {
            if (entry.kind != FatEntryKind::kOther) entries.push_back(entry);
        });
        (place.before ? firstEntries_ : repeatedEntries_) += read.entries;
    }
    const std::vector<FatShortEntry>& entries = kept->second;
    if (repeatedEntries_ + entries.size() > Allowance()) return false;
    repeatedEntries_ += entries.size();
    for (const FatShortEntry& entry : entries) {
        ++walked_;
        visit(entry, false);
    }
    return true;
}
