// The FAT side of the recovery engine: volume geometry from a parsed boot sector, cluster chains
// through the FAT copies, and the decoding of directory entries shared by the Fast Scan and the
// scans of found partitions (FAT32 and FAT16 alike).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ondisk/FatDirectoryEntry.h"
#include "recovery/RecoveryTypes.h"

// One cell of a cluster chain; a chain hangs behind a caller-owned head cell holding cluster 0.
struct ClusterLink {
    uint64_t cluster = 0;
    ClusterLink* next = nullptr;
    ClusterLink* previous = nullptr;
};

constexpr uint32_t kFatWindowBytes = 409600;

// Where things are on the device, as byte positions that already include the source start.
struct FatGeometry {
    bool valid = false;
    uint32_t entryBytes = 4;       // 4 for FAT32, 2 for FAT16
    uint32_t bytesPerSector = 0;
    uint64_t fatStart = 0;         // first FAT
    uint64_t fatBytes = 0;         // of one FAT; the further copies follow the first
    uint32_t fatCount = 1;         // the FAT copies the boot sector counts
    // FAT32's extended flags with mirroring off (bit 7) name the one FAT kept (bits 0-3): every
    // chain reads that copy first, the others only where it holds no link. With mirroring on, or
    // an active FAT the count does not hold, the first FAT is read first.
    bool activeOnly = false;
    uint32_t activeFat = 0;
    uint64_t rootDirStart = 0;     // FAT16 fixed root directory region
    uint64_t rootDirBytes = 0;
    uint64_t dataStart = 0;        // cluster 2
    uint64_t clusterBytes = 0;
    uint64_t clusterLimit = 0;     // one past the highest cluster the FAT and the data area both hold

    bool IsDataCluster(uint64_t cluster) const { return valid && cluster >= 2 && cluster < clusterLimit; }
    uint64_t ClusterOffset(uint64_t cluster) const { return dataStart + (cluster - 2) * clusterBytes; }
};
FatGeometry Fat32Geometry(const FatBootFields& boot, uint64_t sourceStart);
FatGeometry Fat16Geometry(const FatBootFields& boot, uint64_t sourceStart);

// What a cluster's bytes are, as a folder's chain through a further FAT copy weighs them
// (FatLookAtCluster).
struct FatClusterLook {
    bool entries = false;  // every 32-byte slot is one a directory holds
    bool used = false;     // some slot comes before the end-of-folder slot: an all-zero cluster holds no entry
    bool ended = false;    // one of them is the end-of-folder slot (first byte 0): no entry follows
    bool live = false;     // one of them is neither the end mark nor deleted
};

// What a chain takes from a further FAT copy where the kept FAT holds no link (FatReader::Link). A
// further copy not kept in step leads into clusters other files use now, so its link is refused
// where it leads a live chain to a cluster the kept FAT links from another chain (that cluster
// belongs there, unless the kept FAT's own run to it starts at a cluster no chain reaches and no
// entry read starts: the run the chain lost), where another entry of the volume begins
// (`startsAt`, when given), for a deleted folder to one the kept FAT marks in use (its own entries
// there are free because of the deletion; every cluster a consistent kept FAT links is in use), and
// for a folder's chain (`look`, when given) to one whose bytes are no directory entries or hold no
// entry at all (zeros, as file data often is), for a live folder to one holding no live entry
// (another folder's deleted clusters), and for a deleted folder to one holding a live entry (its
// own entries were deleted with it; records that read as entries, in a file or in the rest of a
// file's last cluster, are live). A deleted folder's
// chain steps over a refused cluster along the same copy to the next one taken
// (FatReader::StepOver), but ends where it reaches another folder's first cluster the kept FAT
// holds free (`beginsFolder`); any other chain ends before a refused cluster. A folder's chain that
// took a further copy's link ends after the first cluster holding the end-of-folder slot.
struct FatFurtherLinks {
    bool deletedFolder = false;
    bool keptOnly = false;  // no further copy at all: the root's chain as the kept FAT holds it
    std::function<bool(uint64_t cluster)> startsAt;
    std::function<bool(uint64_t cluster)> beginsFolder;
    std::function<FatClusterLook(uint64_t cluster)> look;
};

// Where a link came from: the copy that gave it (0 the kept FAT) and, when that copy's link was
// refused, the cluster it led to and whether a deleted folder's chain may step over it.
struct FatLinkSource {
    uint32_t copy = 0;
    uint64_t refused = 0;
    bool ends = false;  // refused for good: the chain ends before it
};

// Builds the chain of `first` behind `head`, each link as FatReader::Link takes it. Every cell holds
// a cluster of the chain once, in order; the walk ends at an end mark, a link free in every FAT copy,
// a reserved entry, a cluster outside the volume, a cluster already in the chain, or a FAT that no
// copy of can be read there. budgetSeconds 0 means no time limit.
// Returns 2 when built, 0 when the window cannot be allocated, -1 when the budget ran out (the
// cells found so far stay on the head).
int FatWalkChain(ClusterLink* head, uint64_t first, const char* devicePath, const FatGeometry& geometry,
                 int budgetSeconds);

// A set of clusters, in pages of 65,536 bits, so it costs memory by the regions of the volume it
// touches, not by the size of the FAT.
class FatClusterSet {
public:
    // Marks the cluster; false when it was marked before.
    bool Mark(uint64_t cluster);
    bool Contains(uint64_t cluster) const;

private:
    std::unordered_map<uint64_t, std::vector<uint64_t>> pages_;
};

class RawDeviceReader;

// Where a further FAT copy's link ends a chain: past every cluster and end mark of either FAT.
constexpr uint32_t kFatChainEnd = 0xFFFFFFFF;

// What a chain walker keeps of the FAT in whole stretches: 64 MiB, the FAT of a volume of 16 million
// clusters. A larger FAT is read once in stretches too, and a part needed again in small pages.
constexpr uint64_t kFatKeptBytes = 64ull << 20;

// The most FAT copies a reader consults; a boot sector counting more is taken to count this many.
constexpr uint32_t kFatMaxCopies = 4;

// What one scan of a volume learns of its FAT copies, shared by every reader the scan makes (a Fast
// Scan makes one for each folder it opens, the explorer one for each folder clicked): the
// allowance of steps over refused clusters, which on crafted links could otherwise repeat for
// every deleted folder, and what is gathered over the whole FAT (the kept FAT's links, each
// further copy's staleness), so each is paid once a scan. Safe to share between threads.
class FatScanFacts {
public:
    // The allowance: about two walks over the volume's clusters, which real stale copies (their
    // chains apart from one another) stay well within.
    explicit FatScanFacts(const FatGeometry& geometry);
    FatScanFacts(const FatScanFacts&) = delete;
    FatScanFacts& operator=(const FatScanFacts&) = delete;

    // Whether they are of a FAT of this geometry; a reader made with others makes its own.
    bool Fits(const FatGeometry& geometry) const {
        return geometry.fatStart == geometry_.fatStart && geometry.fatBytes == geometry_.fatBytes &&
               geometry.entryBytes == geometry_.entryBytes && geometry.clusterLimit == geometry_.clusterLimit &&
               geometry.activeFat == geometry_.activeFat && geometry.fatCount == geometry_.fatCount;
    }
    // Takes a step of the allowance; false once it is spent.
    bool TakeStep() { return stepsLeft_.fetch_sub(1, std::memory_order_relaxed) > 0; }
    int64_t stepsLeft() const { return std::max<int64_t>(0, stepsLeft_.load(std::memory_order_relaxed)); }

    // The root folder's clusters and the first clusters of its live entries, as a walk over the
    // root marks them (FatFolderReads::WalkRoot): kept once a scan, so that each later walk marks
    // them without reading the root again.
    struct RootMarks {
        uint32_t rootCluster = 0;
        std::vector<uint64_t> clusters;
        std::vector<uint64_t> starts;
    };
    // False when the root was not walked yet.
    bool RootMarked(uint32_t rootCluster, RootMarks* marks);
    void KeepRootMarks(RootMarks marks);

private:
    friend class FatReader;
    const FatGeometry geometry_;
    std::mutex rootMutex_;
    bool rootKept_ = false;
    RootMarks root_;
    std::atomic<int64_t> stepsLeft_;
    std::once_flag linkedOnce_;
    std::unique_ptr<uint64_t[]> linkedInKept_;  // a bit a cluster; null when it could not be gathered
    std::once_flag usedOnce_;
    std::unique_ptr<uint64_t[]> usedInKept_;    // the same, of the clusters the kept FAT does not hold free
    std::mutex staleMutex_;
    int8_t stale_[kFatMaxCopies] = {-1, -1, -1, -1};  // -1 not yet read
};

// The FAT of a source, read through the caller's open reader (its sector size set): a stretch of
// 409,600 bytes is read whole the first time a lookup needs it and kept, up to keptFatBytes of
// stretches; one needed again after it gave way, and the part of one past a bad sector, are read
// in pages of 4 KiB. So any order of lookups reads about the FAT once plus at most a page a lookup.
// Lookups read the kept FAT (the active one where FAT32's flags keep one only); the further copies
// are each read the same way, their buffers taken only when a copy is first asked for (Link asks
// only where the kept FAT holds no link). For a source that does not change while it lives.
class FatReader {
public:
    // `facts`: the scan's, shared with its other readers; a reader of its own without.
    FatReader(RawDeviceReader& device, const FatGeometry& geometry, uint64_t keptFatBytes = kFatKeptBytes,
              std::shared_ptr<FatScanFacts> facts = nullptr);
    ~FatReader();
    FatReader(const FatReader&) = delete;
    FatReader& operator=(const FatReader&) = delete;

    // False when no stretch could be allocated; every lookup then fails.
    bool ready() const;
    // The entry of `cluster` in the kept FAT as stored (all 32 bits of a FAT32 entry); false when
    // it lies beyond the FAT or cannot be read.
    bool Entry(uint64_t cluster, uint64_t* entry);
    // The FAT copies there are: the boot sector's count, 1 to kFatMaxCopies.
    uint32_t copies() const;
    // The same in copy `copy` (0 is the kept FAT, the active one; the others in their order on
    // the disk); false too when the copy is not counted or its buffer cannot be had.
    bool CopyEntry(uint32_t copy, uint64_t cluster, uint64_t* entry);
    // The link out of `cluster` as every chain and file run takes it: the kept FAT's entry or,
    // where that is free, can never be a link (1, the bad-cluster mark, a cluster past the volume)
    // or cannot be read, that of the first further copy holding a link (a FAT sector lost in one
    // copy keeps its links in the others), a FAT32 entry's reserved top four bits dropped. With
    // mirroring off a live chain goes on through the copies not kept only where the kept FAT's
    // entry was lost (free, or unreadable): a bad mark or a reserved value there is the kept FAT's
    // own. A link a further copy gives that `further` refuses is kFatChainEnd: the chain stops
    // before it, and `source` (when given) tells the copy and the cluster refused. 0 when every
    // copy read is free, the kept FAT's entry when none holds a link; false when no copy can be
    // read.
    bool Link(uint64_t cluster, uint32_t* link, const FatFurtherLinks& further = {}, FatLinkSource* source = nullptr);
    // For a deleted folder's chain whose further copy's link led to `refused`: the clusters after
    // it along that copy, each refused one passed over and marked in `passed` (the chain's loop
    // guard), up to the first `further` takes; kFatChainEnd where the copy's links end, loop back,
    // reach a cluster refused for good, or the scan's allowance of such steps is spent.
    uint32_t StepOver(uint32_t copy, uint64_t refused, const FatFurtherLinks& further, FatClusterSet* passed);
    // Whether further copy `copy` is stale: for some cluster it and the kept FAT both hold a link or
    // an end mark, and the two differ. Read once a scan, on first asking, over the whole FAT.
    bool Stale(uint32_t copy);
    // Whether the kept FAT holds `cluster` free while the FAT sector holding its entry was read
    // whole and holds other links: a chain a further copy led there took what the kept FAT gave
    // up, not a link it lost with its sector.
    bool FreeAmongKeptLinks(uint64_t cluster);
    // A stretch or page that came back short (a read error, a device shorter than its FAT) is read
    // again when next needed rather than trusted: called before each walk.
    void ForgetShortReads();
    // Reads from the device so far, of every copy.
    uint64_t loads() const;
    RawDeviceReader& device() const { return device_; }
    const FatGeometry& geometry() const { return geometry_; }
    FatScanFacts& facts() const { return *facts_; }

private:
    class Windows;
    // An entry as stored, without a FAT32 entry's reserved top four bits.
    uint32_t LinkBits(uint64_t stored) const {
        return static_cast<uint32_t>(stored & (geometry_.entryBytes == 2 ? 0xFFFF : 0x0FFFFFFF));
    }
    bool IsLink(uint32_t value) const;
    bool IsEndMark(uint32_t value) const;
    enum class Refusal { kTaken, kPassed, kEnds };
    Refusal Refused(uint32_t link, const FatFurtherLinks& further);
    // Whether the kept FAT links `cluster` from some cluster: gathered over the whole FAT once a
    // scan. Where it cannot be gathered every cluster counts as linked.
    bool LinkedInKept(uint64_t cluster);
    // Whether the kept FAT holds `cluster` other than free, for the steps over refused clusters:
    // gathered over the whole FAT once a scan, a bit a cluster, so that a step looks up one copy
    // only. Where it cannot be gathered, the kept FAT's entry is read.
    bool UsedInKept(uint64_t cluster);
    template <class Mark>
    void GatherKept(std::once_flag& once, std::unique_ptr<uint64_t[]>* gathered, Mark mark);
    // Whether `cluster` lies on a run of the kept FAT (each cluster linked from the one before it)
    // that starts at a cluster no chain reaches and `further` knows no entry to start at: a chain
    // whose link into it was lost.
    bool OnLostRun(uint64_t cluster, const FatFurtherLinks& further);
    // Visits every cluster of the volume whose entry copy `copy` holds, with that entry's link bits,
    // in one pass over the copy's stretches; with `other` a further copy, only where both hold the
    // entry, with the other's too. False when a copy cannot be read at all.
    template <class Visit>
    bool PassOver(uint32_t copy, uint32_t other, Visit visit);
    uint64_t CopyStart(uint32_t copy) const;
    // The windows of copy `copy`, made when first asked for; null when the copy is not counted or
    // its buffer cannot be had.
    Windows* CopyWindows(uint32_t copy);

    RawDeviceReader& device_;
    const FatGeometry geometry_;
    const uint64_t keptFatBytes_;
    std::unique_ptr<Windows> windows_[kFatMaxCopies];  // [0] made with the reader, the others when first read
    std::shared_ptr<FatScanFacts> facts_;
    uint64_t freeSector_ = ~uint64_t{0};  // the kept FAT sector FreeAmongKeptLinks weighed last
    bool freeSectorHoldsLinks_ = false;
};

// The same walks, many on one source, through the caller's open reader (its sector size set): the
// FAT stretches read for one chain serve the next, so a scan that follows every folder's chain
// reads each part of the FAT once instead of once per folder, in whatever order the chains visit
// it. For a source that does not change while it lives; a reader that is not open gives chains of
// their first cluster only.
class FatChainWalker {
public:
    FatChainWalker(RawDeviceReader& device, const FatGeometry& geometry, uint64_t keptFatBytes = kFatKeptBytes,
                   std::shared_ptr<FatScanFacts> facts = nullptr);
    ~FatChainWalker();
    FatChainWalker(const FatChainWalker&) = delete;
    FatChainWalker& operator=(const FatChainWalker&) = delete;

    FatScanFacts& facts() { return fat_.facts(); }
    // As FatWalkChain.
    int Walk(ClusterLink* head, uint64_t first, int budgetSeconds);
    // As Walk without a time budget, also ending before a cluster that `stop` (when given) holds,
    // the first one too (the chain is then empty), and after maxLinks links; a further FAT copy's
    // links taken as `further` allows.
    int WalkUntil(ClusterLink* head, uint64_t first, const FatClusterSet* stop, uint64_t maxLinks,
                  const FatFurtherLinks& further = {});
    // Goes on from the last cell of the chain behind `head` (not empty), as WalkUntil would have
    // gone on from there, its cells counting as the chain so far.
    int Extend(ClusterLink* head, const FatFurtherLinks& further);

private:
    int WalkChain(ClusterLink* head, uint64_t first, int budgetSeconds, const FatClusterSet* stop, uint64_t maxLinks,
                  const FatFurtherLinks& further);
    int WalkOn(ClusterLink* tail, uint64_t steps, FatClusterSet& visited, int budgetSeconds, const FatClusterSet* stop,
               uint64_t maxLinks, const FatFurtherLinks& further);

    FatReader fat_;
};

// Fills a boot record from a FAT16 boot sector (its extended fields sit at 36..61).
void ParseFat16BootSector(FatBootFields* record, const uint8_t* sector);

// ---- Directory entries ----

enum class FatEntryKind { kFile, kFolder, kOther };

// One short directory entry, decoded.
struct FatShortEntry {
    FatEntryKind kind = FatEntryKind::kOther;
    bool deleted = false;
    std::string name;       // the long name when a valid one precedes the entry, else the short name
    std::string extension;  // short extension without blanks
    uint32_t firstCluster = 0;
    uint64_t size = 0;
    CalendarTime created;
    CalendarTime modified;
    CalendarDate accessed;
};

enum class FatFeedResult { kEnd, kNothing, kShortEntry };

// Reads a directory's entries one by one and pairs long-name entries with the short entry they
// belong to. A long name is kept only when its entries agree on the checksum, a live set counts
// down to 1 and the checksum matches the short name (for a deleted entry, whose first byte is lost,
// when the first byte the checksum implies is a legal short-name character).
class FatEntryReader {
public:
    // Forgets a long name gathered so far (at the start of each cluster).
    void ResetLongName() { parts_.clear(); }
    // `entry` is 32 bytes. kEnd for an all-zero entry; kShortEntry with `out` filled otherwise when
    // the entry is a short entry other than "." and "..".
    FatFeedResult Feed(const uint8_t* entry, FatShortEntry* out);

private:
    std::string TakeLongName(const fat::ShortEntry& shortEntry);

    std::vector<fat::LongEntry> parts_;  // in disk order: the end of the name first
};

// Short-name checksum of the 11 name bytes.
uint8_t FatShortNameChecksum(const uint8_t* name11);

// ---- Node lists ----

// A new node filled from a decoded entry (kind, names, cluster, size, dates); dates of folders only
// when withFolderDates.
FatNode* NewFatNode(const FatShortEntry& entry, bool withFolderDates);
// Keeps the tree lookup from taking one node for another: a sibling whose name an earlier folder
// holds, and a folder whose name an earlier file holds, are renamed "$Dir" + counter (from 0,
// skipping names the list holds), names compared as the lookup compares them. Files repeating a
// file's name keep it: the lookup never looks for a file by name.
void RenameRepeatedFolderNames(const std::vector<FatNode*>& nodes);
// Hangs the nodes under `folder` in order, replacing its (empty) child list.
void AttachFatChildren(FatNode* folder, const std::vector<FatNode*>& nodes);
// Frees every node below root (root stays, with its links cleared).
void FreeFatChildren(FatNode* root);

// Whether the 512 bytes read at a folder's first cluster begin with the "." and ".." entries.
bool FatFolderStartsWithDots(const uint8_t* sector);

// Whether every 32-byte slot of the cluster is one a directory holds: the end mark and nothing but
// zeros after it, a deleted entry, a long-name part, or a short entry with a legal name, sane
// attributes and a first cluster inside the volume. What a further FAT copy's link leads a
// folder's chain to must be, where file data would read as entries. `buffer` of kFatWindowBytes;
// a cluster that cannot be read whole is no directory. `look` (when given) gets the rest of what
// the slots are.
bool FatClusterHoldsEntries(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, uint64_t cluster,
                            FatClusterLook* look = nullptr);

// Decodes the entries of `bytes` bytes at `offset` (a cluster, or the fixed FAT16 root region),
// reading through the 409,600-byte buffer in pieces so a larger cluster is read whole. The reader
// keeps a long name that began in the folder's previous cluster (one reader per folder); an
// all-zero entry ends the range. `visit` gets each short entry.
void DecodeDirectoryRange(RawDeviceReader& device, uint8_t* buffer, uint64_t offset, uint64_t bytes,
                          FatEntryReader& reader, const std::function<void(const FatShortEntry&)>& visit);

// The root directory (FAT16: its fixed region; FAT32: the chain of rootCluster, walked as
// FatFolderReads::WalkRoot walks it), entry by entry. `device` open with its sector size set;
// `facts` the scan's (see FatScanFacts), when it has any.
void DecodeFatRootDirectory(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, bool fat16,
                            uint32_t rootCluster, const std::function<void(const FatShortEntry&)>& visit,
                            std::shared_ptr<FatScanFacts> facts = nullptr);
// The clusters of a chain in order, up to the first that lies outside the data area.
void DecodeFatChain(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, const ClusterLink* head,
                    FatEntryReader& reader, const std::function<void(const FatShortEntry&)>& visit);

// The folder reads of one walk over a volume's folders (a Full Scan's build, or one load of Fast
// Scan folders), through one chain walker, so the FAT is read once for the walk.
// Chains that run into one another (cross-links: the FAT entries of two folders lead into the same
// clusters) are cut as a disk checker cuts them: a folder's chain read at its first place ends
// before a cluster read before in the walk, so every directory cluster is decoded at one first
// place, under the first folder that reaches it.
// A folder reached through several entries (a moved folder's old entry beside its live one) is
// shown at each of them: a further place reads the clusters its first place read. What the further
// places read and walk together is bounded by four entries for each entry read at a first place,
// plus a floor of 10,000: folders crafted to name one another many times cost about one scan of
// the volume's entries, and a place past the bound stays empty.
class FatFolderReads {
public:
    // `device` open with its sector size set and `buffer` of kFatWindowBytes, both outliving this;
    // `facts` the scan's, when it reads the volume in several walks (see FatScanFacts).
    FatFolderReads(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, uint64_t keptFatBytes = kFatKeptBytes,
                   std::shared_ptr<FatScanFacts> facts = nullptr);
    FatFolderReads(const FatFolderReads&) = delete;
    FatFolderReads& operator=(const FatFolderReads&) = delete;

    FatChainWalker& chains() { return chains_; }
    RawDeviceReader& device() { return device_; }
    const FatGeometry& geometry() const { return g_; }

    // The data clusters of a chain read outside Read count as read.
    void MarkRead(const ClusterLink* head);
    // FAT32's root directory, entry by entry to `visit`: its chain as the kept FAT holds it first,
    // the first clusters of its live entries marked as starts; then, where the kept FAT holds no
    // link, on through a further FAT copy as a live folder's chain goes (no cluster where a folder
    // or a live entry read before begins, nor one without directory entries). Its clusters count
    // as read, and its first cluster as a start.
    void WalkRoot(uint32_t rootCluster, const std::function<void(const FatShortEntry&)>& visit);
    // What WalkRoot marks, without its entries: from the scan's facts where a walk kept them.
    void MarkRoot(uint32_t rootCluster);
    // Entries read at a first place outside Read (the root directory's).
    void CountFirstEntries(uint64_t entries) {
        firstEntries_ += entries;
        walked_ += entries;
    }
    // A folder read before the walk began, its first place showing `clusters` clusters of its
    // chain: those count as read, walked through the FAT only. A place of the folder in the walk is
    // a further place; the first read of its entries in the walk counts as a first place's.
    void MarkFolderReadBefore(uint32_t cluster, uint64_t clusters, bool deleted);
    // A cluster where a live entry read outside Read (the root directory's, and the root folder
    // itself) begins: a chain followed through a further FAT copy stops before it.
    void MarkStart(uint64_t cluster) { starts_.Mark(cluster); }
    // Whether the folder whose first cluster is `cluster` begins with "." and "..": read once.
    bool FolderStartsWithDots(uint64_t cluster);
    // What the cluster's bytes are (FatClusterHoldsEntries): read once.
    FatClusterLook Look(uint64_t cluster);

    struct Place {
        bool shown = false;     // false: a further place past the allowance, left empty
        bool first = false;     // the folder's first place in the walk
        uint64_t clusters = 0;  // the clusters of its chain the place shows
    };
    // Reads the folder whose first cluster is `cluster`: each entry goes to visit(entry, first) (at
    // a first place every entry, at a further place those of files and folders).
    // A further FAT copy leads a chain to no cluster where a live entry read in the walk, or a
    // folder (its cluster beginning with "." and ".."), begins, nor a deleted folder's chain (when
    // `deleted`) to a cluster the first FAT marks in use.
    Place Read(uint32_t cluster, bool deleted, const std::function<void(const FatShortEntry&, bool first)>& visit);

    // Told the clusters of each first place's chain before its entries are decoded (progress).
    std::function<void(uint64_t clusters)> onFirstChain;
    // Entries decoded or walked at every place, counted where it happens.
    uint64_t walked() const { return walked_; }

private:
    struct FirstPlace {
        uint64_t clusters = 0;
        bool before = false;  // read before the walk: its first read here is not charged
        bool deleted = false;  // its chain walked as a deleted folder's, at every place
    };
    struct ChainRead {
        uint64_t clusters = 0;
        uint64_t entries = 0;  // files and folders, whether they make nodes or not
    };
    ChainRead ReadChain(uint32_t cluster, bool firstPlace, uint64_t maxLinks, bool deleted,
                        const std::function<void(const FatShortEntry&)>& visit);
    FatFurtherLinks Further(bool deleted);
    bool StartsAnother(uint64_t cluster);
    bool WalkKeptEntries(uint32_t cluster, const FirstPlace& place,
                         const std::function<void(const FatShortEntry&, bool)>& visit);
    uint64_t Allowance() const;

    RawDeviceReader& device_;
    uint8_t* buffer_;
    FatGeometry g_;
    FatChainWalker chains_;
    FatClusterSet decoded_;                                           // directory clusters read at a first place
    FatClusterSet starts_;                                            // first clusters of live entries read
    std::unordered_map<uint64_t, bool> dots_;                         // cluster -> begins with "." and ".."
    std::unordered_map<uint64_t, FatClusterLook> looks_;              // cluster -> what its bytes are
    std::unordered_map<uint32_t, FirstPlace> firstPlaces_;           // folder cluster -> its first place
    std::unordered_map<uint32_t, std::vector<FatShortEntry>> kept_;  // entries of folders read at a further place
    uint64_t firstEntries_ = 0;     // entries read at the first place of their folder (the root's too)
    uint64_t repeatedEntries_ = 0;  // entries charged to the allowance: read and walked at further places
    uint64_t walked_ = 0;
};

// Reads a folder's entries into new nodes (each with checkState; deleted when its entry or the
// folder is), those `keep` accepts given the entry and that deleted mark. A folder whose first
// cluster does not begin with "." and ".." gives none; a folder entry naming the folder itself, a
// folder above it or the root cluster (0: none) is a loop and passed over; every folder found gets
// its bad-directory mark from its own first sector. 2 read, 0 no buffer, -1 when the device cannot
// be opened or the folder's first sector cannot be read. The whole chain is read; `facts` the
// scan's, when it has any.
int ReadFatFolder(const char* devicePath, const FatGeometry& g, uint32_t rootCluster, const FatNode* folder,
                  uint8_t checkState, const std::function<bool(const FatShortEntry&, bool)>& keep,
                  std::vector<FatNode*>* nodes, std::shared_ptr<FatScanFacts> facts = nullptr);
// The same as one place of a walk's reads (see FatFolderReads). *clusters (when given) gets the
// clusters of its chain the folder shows. 2 read, -1 when its first sector cannot be read.
int ReadFatFolder(FatFolderReads& reads, uint32_t rootCluster, const FatNode* folder, uint8_t checkState,
                  const std::function<bool(const FatShortEntry&, bool)>& keep, std::vector<FatNode*>* nodes,
                  uint64_t* clusters = nullptr);

// ---- Chain builders and window lookups for any source ----
int Fat32BuildClusterChain(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                           FatBootFields boot);
// The same within a 4-second budget (previews): -1 when the budget runs out or no buffer.
int Fat32BuildClusterChainTimed(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                                FatBootFields boot);
int Fat16BuildClusterChain(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                           FatBootFields boot);
int Fat16BuildClusterChainTimed(ClusterLink* head, uint64_t first, const char* devicePath, uint64_t sourceStart,
                                FatBootFields boot);
// The entry of `cluster` in a window whose first entry is windowFirst: 2 when both the cluster's
// and the next cluster's entries lie in the window, else -1.
int FatNextClusterInWindow2(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next);
int Fat16NextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next);

unsigned __stdcall BuildLostFat32TreeThread(void* params);
unsigned __stdcall BuildLostFat16TreeThread(void* params);
