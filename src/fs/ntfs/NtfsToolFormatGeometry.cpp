// Format: the geometry check, the fixed areas of a new volume and the list of clusters in use from
// which every later cluster is taken and the cluster bitmap is finally written.
#include <algorithm>
#include <ctime>

#include "util/BitMath.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"
#include "fs/ntfs/ntfs_report.h"

using ntfs_report::Refuse;

namespace {

// A list of one run and a terminator of length 0, which carries the next virtual cluster:
// OneRun(2, 1) is {0, 2, 1}, {1, 0, 0}. FreeRunlistClusters relies on that terminator to stop.
FormatRunlist OneRun(int64_t lcn, int64_t length) { return {{0, lcn, length}, {length, 0, 0}}; }

}  // namespace

// Checks the geometry and fills in the sizes that the other format steps use, so it must succeed
// before them. It returns 1 on success. Values are stored as they are checked, so a refusal leaves
// the earlier ones set. A clusterSize of 0 on entry asks for a default.
int CNtfsTool::CheckGeometry(NtfsVolumeRecord* vol, int diskIndex, uint64_t startSector, uint32_t sectorSize,
                             uint64_t sectors) {
    if (sectorSize < 256 || sectorSize > 4096)
        return Refuse("The sector size is invalid.  The minimum size is 256 bytes and the maximum is 4096 bytes,"
                      "please click MENU 'Partition - Check file system' to fix the problem and try again.");
    // A count of 2^63 or more turns negative in the cast and is refused.
    if (static_cast<int64_t>(sectors) < 0) return Refuse("Couldn't determine the size of 0.\n");
    vol->sectorSize = sectorSize;
    // Room for the backup boot sector at the partition's end: two sectors of 256 bytes, otherwise
    // one. The comparison below keeps a tiny partition from wrapping the subtraction.
    const uint64_t reserved = sectorSize < 512 ? 512 / sectorSize : 1;
    const uint64_t usable = sectors > reserved ? sectors - reserved : 0;
    m_format.volumeSectors = usable;
    if (static_cast<int64_t>(startSector) < 0) return Refuse("The partition start sector specified < 0");
    // The boot sector has only 32 bits for the start sector.
    if (startSector > 0xFFFFFFFFull)
        return Refuse("Invalid partition start sector.  Maximum is 4294967295 (2^32-1).\n");
    m_format.startSector = startSector;
    // A disk index outside the table gives a zeroed entry, so sectors per track and heads become
    // 0, which the checks below accept.
    const DiskGeometryEntry geometry =
        diskIndex >= 0 && diskIndex < kDiskSlots ? g_DiskGeometry[diskIndex] : DiskGeometryEntry{};
    if (geometry.sectorsPerTrack > 65535)
        return Refuse("Invalid number of sectors per track.  Maximum is 65535.\n please click MENU 'Partition - "
                      "Check file system' to fix the problem and try again.");
    m_format.sectorsPerTrack = geometry.sectorsPerTrack;
    // The boot sector holds 16 bits of heads: a larger count cannot be written truly.
    if (geometry.tracksPerCylinder > 65535)
        return Refuse("Invalid number of heads.  Maximum is 65535.\n please click MENU 'Partition - Check file "
                      "system' to fix the problem and try again.");
    m_format.heads = geometry.tracksPerCylinder;

    // Bounded so that every byte position of the volume fits a signed 64-bit number.
    if (usable > (1ull << 52)) return Refuse("Device is too large to hold an NTFS volume (maximum size is 256TiB).\n");
    const uint64_t volumeSize = usable * sectorSize;
    if (volumeSize < 1048576) return Refuse("Device is too small.  Minimum NTFS volume size is 7MB.\n");
    if (vol->clusterSize == 0) {
        uint64_t cluster = std::max<uint32_t>(4096, sectorSize);
        // Doubles the cluster size until the cluster count fits in 32 bits. For 20 TiB, 4,096
        // bytes give a shift of 44 and leave 1, so 8,192 is tried; its shift of 45 leaves 0 and it
        // is kept.
        while (volumeSize >> (FloorLog2(cluster) + 32)) {
            cluster <<= 1;
            if (cluster > 65535)
                return Refuse("Device is too large to hold an NTFS volume (maximum size is 256TiB).\n");
        }
        vol->clusterSize = static_cast<uint32_t>(cluster);
    }
    const uint32_t cluster = vol->clusterSize;
    // Checked before the logarithm is taken, so that clusterSizeBits is exact and shifts can stand
    // in for division.
    if (!IsPowerOfTwo(cluster))
        return Refuse("The cluster size is invalid.  It must be a power of two, e.g. 1024, 4096.\n");
    if (cluster < sectorSize)
        return Refuse("The cluster size is invalid.  It must be equal to, or larger than, the sector size.\n");
    // With 512-byte sectors this allows up to 65,536 bytes; with 256-byte sectors only 32,768.
    if (cluster > 128 * sectorSize)
        return Refuse("The cluster size is invalid.  It cannot be more that 128 times the size of the sector size.\n");
    if (cluster > 65536)
        return Refuse("The cluster size is invalid.  The maximum cluster size is 65536 bytes (64kiB).\n");
    vol->clusterSizeBits = FloorLog2(cluster);
    // With force set, compression is switched off instead of refusing the format, and
    // CreateSystemFiles then leaves the root's compressed attribute unset.
    if (m_format.compression && cluster > 4096) {
        if (!m_format.force)
            return Refuse("Windows cannot use compression when the cluster size is larger than 4096 bytes.\n");
        m_format.compression = false;
    }
    const uint64_t clusters = volumeSize / cluster;
    if (usable * sectorSize / cluster != clusters || volumeSize / sectorSize != usable)
        return Refuse("Illegal combination of volume/cluster/sector size and/or cluster/sector number.\n");
    if (clusters >> 32) {
        if (cluster >= 65536)
            return Refuse("Device is too large to hold an NTFS volume (maximum size is 256TiB).\n");
        return Refuse("Number of clusters exceeds 32 bits.  Please try again with a larger\ncluster size or leave the "
                      "cluster size unspecified and the smallest possible cluster size for the size of the device "
                      "will be used.\n");
    }
    // The division rounds down, so trailing sectors that do not fill a cluster belong to none:
    // 2,048,001 sectors of 512 bytes make 256,000 clusters of 4,096 bytes and leave one sector.
    vol->clusterCount = static_cast<int64_t>(clusters);
    // Neither record type may be smaller than a sector: with 4,096-byte sectors the MFT record
    // grows from 1,024 to 4,096 bytes.
    vol->mftRecordSize = std::max<uint32_t>(1024, sectorSize);
    vol->mftRecordSizeBits = FloorLog2(vol->mftRecordSize);
    vol->indexRecordSize = std::max<uint32_t>(4096, sectorSize);
    vol->indexRecordSizeBits = FloorLog2(vol->indexRecordSize);
    return 1;
}

// Sizes both bitmaps and the MFT and places the MFT bitmap. InitMftRunlists continues from that
// run, so this must come first.
int CNtfsTool::InitBitmaps() {
    NtfsVolumeRecord* vol = m_format.volume;
    const int64_t clusterSize = vol->clusterSize;
    const int64_t length = RoundUp(RoundUp(BitmapBytes(vol->clusterCount), 8), 512);
    m_format.clusterBitmapLength = static_cast<int32_t>(length);
    // The rounded bitmap has bits for clusters that do not exist, and they are entered as used.
    // For 256,000 clusters, 32,000 bytes round up to 32,256, which leaves 258,048 - 256,000 =
    // 2,048 such bits.
    const int64_t tail = length * 8 - vol->clusterCount;
    if (tail > 0 && !AllocateExtent(vol->clusterCount, tail)) return 0;
    // Room for records 0 to 26, but at least one cluster: 27,648 bytes with 1,024-byte records, or
    // 65,536 bytes and 64 records when clusters are that large.
    m_format.mftSize = static_cast<int32_t>(std::max<int64_t>(27 * int64_t{vol->mftRecordSize}, clusterSize));
    const int64_t mftBitmapLength = RoundUp(RoundUp(BitmapBytes(m_format.mftSize / vol->mftRecordSize), 8), 512);
    m_format.mftBitmap.assign(static_cast<size_t>(mftBitmapLength), 0);
    // One cluster, or as many as the bitmap needs where clusters are smaller than it.
    const int64_t lcn = DivRoundUpSigned(8192, clusterSize);
    // The run starts right after the 8,192 bytes that InitBootRunlist reserves. With 4,096-byte
    // clusters, it is cluster 2, one cluster long for a 512-byte bitmap.
    const int64_t clusters = DivRoundUpSigned(mftBitmapLength, clusterSize);
    m_format.mftBitmapRunlist = OneRun(lcn, clusters);
    return AllocateExtent(lcn, clusters);
}

// Lays out the MFT, then its mirror, then the start of the journal. It returns 0 when they do not
// fit or when the mirror's clusters overlap an extent already listed.
int CNtfsTool::InitMftRunlists(uint64_t sectors) {
    NtfsVolumeRecord* vol = m_format.volume;
    const int64_t clusterSize = vol->clusterSize;
    int64_t mftLcn = m_format.mftBitmapRunlist[0].lcn + m_format.mftBitmapRunlist[0].length;
    // The MFT does not start below byte 16,384. With 4,096-byte clusters the bitmap ends at
    // cluster 3, byte 12,288, so the MFT moves to cluster 4.
    if (mftLcn * clusterSize < 16384) mftLcn = DivRoundUpSigned(16384, clusterSize);
    m_format.mftLcn = mftLcn;
    vol->mftLcn = mftLcn;
    // AllocateScatteredClusters starts its search here and turns to the clusters below only when
    // the volume above is full.
    m_format.mftZoneEnd = mftLcn;
    const int64_t mftClusters = DivRoundUpSigned(m_format.mftSize, clusterSize);
    if (mftLcn + mftClusters > vol->clusterCount) return 0;
    m_format.mftRunlist = OneRun(mftLcn, mftClusters);
    AllocateExtent(mftLcn, mftClusters);
    // The mirror sits in the middle of the partition, counted in the disk's own sectors: a 512-byte
    // factor would put it past the end of a volume of smaller sectors.
    const int64_t mirrorClusters = DivRoundUpSigned(4 * int64_t{vol->mftRecordSize}, clusterSize);
    const int64_t mirrorLcn = static_cast<int64_t>(sectors * vol->sectorSize / 2) / clusterSize;
    // On a small volume the middle can fall inside the MFT; this is refused, as is a mirror that
    // would run past the last cluster.
    if (mirrorLcn < mftLcn + mftClusters || mirrorLcn + mirrorClusters > vol->clusterCount) return 0;
    m_format.mirrorLcn = mirrorLcn;
    vol->mftMirrLcn = mirrorLcn;
    m_format.mirrorRunlist = OneRun(mirrorLcn, mirrorClusters);
    const int ok = AllocateExtent(mirrorLcn, mirrorClusters);
    // The journal follows the mirror directly, so InitLogFileRunlist depends on this method having
    // run.
    m_format.logFileLcn = mirrorLcn + mirrorClusters;
    return ok;
}

int CNtfsTool::InitLogFileRunlist() {
    NtfsVolumeRecord* vol = m_format.volume;
    const int64_t clusterSize = vol->clusterSize;
    const int64_t volumeSize = vol->clusterCount * clusterSize;
    // The size starts from the volume size and is halved until it ends before the last cluster.
    // With 1,000 clusters of 4,096 bytes and the journal at 501, 2 MiB needs 512 clusters and does
    // not fit, so 1 MiB with 256 is taken.
    int64_t size = volumeSize < 2097152 ? 262144 : volumeSize < 4000000 ? 524288 : volumeSize <= 209715200 ? 2097152
                                                                                                         : 67108864;
    while (size > 0 && m_format.logFileLcn + size / clusterSize >= vol->clusterCount) size /= 2;
    const int64_t clusters = size / clusterSize;
    size = RoundUp(size, clusterSize);
    // A journal halved below 256 KiB fails the format.
    if (size < 262144 || clusters <= 0) return 0;
    m_format.logFileSize = static_cast<int32_t>(size);
    m_format.logFileRunlist = OneRun(m_format.logFileLcn, clusters);
    return AllocateExtent(m_format.logFileLcn, clusters);
}

// The 8,192 bytes of boot data take two 4,096-byte clusters, or one when clusters are larger.
// InitBitmaps uses the same rounding for its first cluster, so the two must change together.
int CNtfsTool::InitBootRunlist() {
    const int64_t clusterSize = m_format.volume->clusterSize;
    const int64_t clusters = DivRoundUpSigned(8192, clusterSize);
    m_format.bootRunlist = OneRun(0, clusters);
    return AllocateExtent(0, clusters);
}

int CNtfsTool::InitBadClusterRunlist() {
    // One hole as long as the volume: the file has the volume's length, yet nothing enters the
    // allocation list.
    m_format.badClusterRunlist = OneRun(LCN_SPARSE_HOLE, m_format.volume->clusterCount);
    return 1;
}

// Adds a range to the list, which is kept sorted by first cluster as the binary searches require.
// It returns 0 when the range overlaps one already listed, though the range is still recorded, and
// 1 otherwise. An empty range succeeds without a change.
int CNtfsTool::AllocateExtent(int64_t first, int64_t count) {
    if (count == 0) return 1;
    std::vector<FormatExtent>& list = m_format.allocation;
    // The first extent that starts after `first`; the one before it is the last at or before it.
    auto next = std::upper_bound(list.begin(), list.end(), first,
                                 [](int64_t f, const FormatExtent& e) { return f < e.first; });
    bool overlap = false;
    if (next != list.begin()) {
        FormatExtent& previous = *(next - 1);
        if (previous.first + previous.count > first) overlap = true;
    }
    if (next != list.end() && first + count > next->first) overlap = true;
    // A range joins the extent that ends where it begins, but not the one after it: adding cluster
    // 2 to {0, 2}, {3, 1} gives {0, 3}, {3, 1}. Neighbours may therefore touch, and code must not
    // expect a gap between them.
    if (next != list.begin() && (next - 1)->first + (next - 1)->count == first) {
        (next - 1)->count += count;
    } else {
        list.insert(next, FormatExtent{first, count});
    }
    return overlap ? 0 : 1;
}

// Removes each extent that touches the range and puts back the parts outside it: freeing 4
// clusters from 3 out of {0, 10} leaves {0, 3} and {7, 3}. Freeing a range that is not in use
// succeeds and changes nothing.
int CNtfsTool::FreeExtent(int64_t first, int64_t count) {
    std::vector<FormatExtent>& list = m_format.allocation;
    const int64_t end = first + count;
    int ok = 1;
    for (size_t i = 0; i < list.size();) {
        // A copy, because the erase and the insertions below would invalidate a reference into the
        // list.
        const FormatExtent e = list[i];
        if (e.first >= end || e.first + e.count <= first) {
            ++i;
            continue;
        }
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        if (e.first < first && !AllocateExtent(e.first, first - e.first)) ok = 0;
        if (e.first + e.count > end && !AllocateExtent(end, e.first + e.count - end)) ok = 0;
        // Putting parts back can insert or merge extents and shift the indexes, so the scan starts
        // over. The parts lie outside the range and are skipped next time.
        i = 0;
    }
    return ok;
}

int CNtfsTool::FreeRunlistClusters(const RunlistElement* rl) {
    int ok = 1;
    // A null list is accepted. Runs with a negative cluster have no space to free, and one failure
    // does not stop the remaining runs from being freed.
    for (; rl && rl->length != 0; ++rl)
        if (rl->lcn >= 0 && !FreeExtent(rl->lcn, rl->length)) ok = 0;
    return ok;
}

// Returns 1 when the cluster was already in use, and 0 when it was free and has now been taken.
// With a bit other than 1 it returns 0 and leaves the list alone.
int CNtfsTool::TestAndAllocateCluster(int64_t cluster, int bit) {
    if (bit != 1) return 0;
    const std::vector<FormatExtent>& list = m_format.allocation;
    auto next = std::upper_bound(list.begin(), list.end(), cluster,
                                 [](int64_t c, const FormatExtent& e) { return c < e.first; });
    // The last extent starting at or before the cluster is the one that can hold it, so no other
    // is examined.
    if (next != list.begin() && (next - 1)->first + (next - 1)->count > cluster) return 1;
    AllocateExtent(cluster, 1);
    return 0;
}

// Takes the first free clusters it meets, one at a time, and returns them as a terminated runlist.
// An empty vector means there was not enough space; a count of 0 gives a list holding just the
// terminator.
FormatRunlist CNtfsTool::AllocateScatteredClusters(int64_t count) {
    FormatRunlist rl;
    int64_t vcn = 0, taken = 0;
    int64_t zoneEnd = m_format.mftZoneEnd;
    int64_t from = zoneEnd, to = m_format.volume->clusterCount;
    for (;;) {
        for (int64_t cluster = from; cluster < to && taken < count; ++cluster) {
            if (TestAndAllocateCluster(cluster, 1)) continue;
            // A cluster that directly follows the last run extends it, so a new run starts only
            // after a gap on disk.
            if (!rl.empty() && rl.back().lcn + rl.back().length == cluster) {
                ++rl.back().length;
            } else {
                rl.push_back({vcn, cluster, 1});
            }
            ++vcn;
            ++taken;
        }
        if (taken == count) {
            rl.push_back({vcn, 0, 0});
            return rl;
        }
        // Below the MFT: each pass searches the lower half of what is left.
        to = zoneEnd;
        zoneEnd /= 2;
        from = zoneEnd;
        if (to == 0) break;
    }
    // The terminator is needed before the list is handed to FreeRunlistClusters, which would
    // otherwise read past the end. The clusters taken so far go back to the free space.
    rl.push_back({vcn, LCN_SPARSE_HOLE, 0});
    FreeRunlistClusters(rl.data());
    return {};
}

int64_t CNtfsTool::NtfsTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    // NTFS counts 100-nanosecond units from 1601; the constant is the distance to 1970 in those
    // units. One second after the Unix epoch gives 116444736010000000. Nanoseconds below a full
    // unit are dropped.
    return seconds * 10000000 + 116444736000000000LL + nanoseconds / 100;
}

// The resolution is whole seconds, so calls within the same second return equal times.
int64_t CNtfsTool::CurrentNtfsTime() { return NtfsTimeFromUnix(static_cast<int64_t>(std::time(nullptr)), 0); }
