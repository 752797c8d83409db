// The ntfs_mftext fixture: $MFT's data in three attribute records (record 0 and two extent records
// its attribute list names, the higher record number holding the lower VCNs), and what the resize
// tests read of it: the extents with their runs, and a copy carrying a stray extent record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsResize.h"
#include "ntfs_records.h"
#include "ondisk/NtfsMftRecord.h"
#include "support/support.h"

namespace mftextents {

constexpr const char* kFixture = "ntfs_mftext";
constexpr uint32_t kSectorsPerCluster = 8;

// One attribute record of $MFT's $DATA: where it is, the VCNs it maps and its real runs.
struct MftExtent {
    uint64_t record = 0;
    int64_t lowest = 0, highest = 0;
    std::vector<RunlistElement> runs;
};

// $MFT's $DATA extents in the order its attribute list names them (VCN order), read through the
// engine's mount of the volume at partitionOffset; empty when the mount fails.
inline std::vector<MftExtent> MftExtentsOf(HANDLE disk, int64_t partitionOffset) {
    std::vector<MftExtent> extents;
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, partitionOffset);
    if (!vol) return extents;
    const NtfsInode* mft = vol->mftInode;
    std::vector<uint8_t> record(vol->mftRecordSize);
    for (uint32_t at = 0; mft->attrList && at + 26 <= mft->attrListSize; at += le::U16(mft->attrList + at + 4)) {
        const uint8_t* entry = mft->attrList + at;
        if (le::U16(entry + 4) == 0) break;
        if (le::U32(entry) != AT_DATA || entry[6] != 0) continue;
        MftExtent extent;
        extent.record = MREF(le::U64(entry + 16));
        if (ntfs_read_mft_record(vol, extent.record, record.data(), partitionOffset) != 0) break;
        ntfs::AttributeWalk walk(record.data(), ntfs::BytesInUse(record.data()), ntfs::kEngineAttributeRules);
        for (ntfs::Attribute a; walk.Next(&a);) {
            if (a.type != AT_DATA || a.nameLength != 0 || !a.nonResident) continue;
            const uint8_t* attr = record.data() + a.offset;
            extent.lowest = ntfs_les64(attr + ntfs::kAttrLowestVcn);
            extent.highest = ntfs_les64(attr + ntfs::kAttrHighestVcn);
            RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, vol->mftRecordSize - a.offset, nullptr);
            for (const RunlistElement* run = rl; run && run->length != 0; ++run)
                if (run->lcn >= 0) extent.runs.push_back(*run);
            ntfs_free(rl);
        }
        extents.push_back(extent);
    }
    ntfs_unmount_volume(vol, partitionOffset);
    return extents;
}

// Whether any run of the extent reaches cluster `end` or past it.
inline bool ReachesPast(const MftExtent& extent, int64_t end) {
    for (const RunlistElement& run : extent.runs)
        if (run.lcn + run.length > end) return true;
    return false;
}

// A copy of the fixture in `dir` with one more record in use that names $MFT as its base and holds
// a $DATA extent for VCN `vcn` alone (a hole), which $MFT's attribute list does not name: a leftover
// extent the volume's readers pass over. Returns the copy's path.
inline std::string WithStrayMftExtent(const testsupport::TempDir& dir, int64_t vcn) {
    const std::string image = dir.CopyFixture(std::string(kFixture) + ".img", "stray.img");
    testsupport::ScopedDisks disks(image + "@512");
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, 0);
    EXPECT_NE(vol, nullptr);
    if (vol) {
        EXPECT_EQ(ntfs_attr_map_whole_runlist(vol->mftBitmap, 0), 0);
        // The first record past the system files that is not in use.
        std::vector<uint8_t> bits(8);
        EXPECT_EQ(ntfs_read_runlist_data(vol, vol->mftBitmap->runlist, 0, 8, bits.data(), 0), 8);
        uint64_t stray = 16;
        while (stray < 64 && ntfs_bit_test(bits.data(), static_cast<int64_t>(stray))) ++stray;
        ntfstest::RecordBuilder record(vol->mftRecordSize, 1);
        ntfstest::Put64(record.bytes(), 32, uint64_t{1} << 48);  // base: $MFT, sequence 1
        ntfstest::Put32(record.bytes(), 44, static_cast<uint32_t>(stray));
        record.NonResident(AT_DATA, vcn, vcn, {0x01, 0x01, 0x00}, 0, 0, 0);
        EXPECT_EQ(ntfs_write_mft_record(vol, stray, record.bytes().data(), 0), 0);
        bits[stray / 8] |= static_cast<uint8_t>(1u << (stray % 8));
        EXPECT_EQ(ntfs_write_runlist_data(vol, vol->mftBitmap->runlist, 0, 8, bits.data(), 0), 8);
        ntfs_unmount_volume(vol, 0);
    }
    CloseHandle(disk);
    return image;
}

}  // namespace mftextents
