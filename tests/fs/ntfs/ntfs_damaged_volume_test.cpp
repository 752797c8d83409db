// The resize and the move on damaged volumes, each made from the filled ntfs_resize4k volume by
// changing a few bytes: $Bitmap calling live files' clusters free or free clusters used, a record
// whose attribute is longer than the record, a data run past the volume's end, $BadClus given bad
// clusters or an attribute list. Each operation, and its work estimate, refuses before its first
// write and leaves the disk byte-identical.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fs/ntfs/NtfsResize.h"
#include "ntfs_damage.h"
#include "ntfs_records.h"
#include "ntfs_resize_support.h"

using namespace resizetest;
using ntfsdamage::NtfsImage;

namespace {

constexpr int64_t kDamagedLead = 1 << 20;
constexpr const char* kCheckAllocationError =
    "Check cluster allocation error. please click MENU 'Partition - Check file system' to fix the problem and try "
    "again.";

struct Damage {
    const char* name;
    std::function<void(const NtfsImage&)> apply;
};

// Clusters of ntfs_resize4k (istat): fragmented.bin from 2409 (below an 18 MiB end, where a shrink
// relocates to), filler 01.bin 4608-4863, tail.bin (record 78) from 6401, 7168-7295 free.
const Damage kDamages[] = {
    {"BitmapHidesAFileBelowTheNewEnd", [](const NtfsImage& v) { v.SetBitmapBytes(2416, 248, false); }},
    {"BitmapHidesAWholeFile", [](const NtfsImage& v) { v.SetBitmapBytes(4608, 256, false); }},
    {"BitmapClaimsFreeClusters", [](const NtfsImage& v) { v.SetBitmapBytes(7168, 128, true); }},
    {"AttributeLongerThanItsRecord", [](const NtfsImage& v) { v.StretchFirstAttribute(67); }},
    {"DataRunPastTheVolumeEnd", [](const NtfsImage& v) { v.SendRunPastTheEnd(78); }},
};

struct Operation {
    const char* name;
    // Runs on the disk; true when the engine reported success.
    std::function<bool(VolumeOnDisk&)> run;
};

bool ResizeTo(VolumeOnDisk& disk, int64_t newSectors) {
    const bool grow = newSectors > disk.volumeSectors();
    uint32_t minimum = 0;
    int64_t outSize = 0;
    int status = -1;
    const int ret = ntfs_resize(disk.handle(), 0, disk.offset(), static_cast<int64_t>(disk.DiskSectors()),
                                grow ? newSectors : disk.volumeSectors(), disk.volumeSectors(), newSectors, 8, 512,
                                grow ? 0 : 1, &minimum, &outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &status);
    EXPECT_EQ(ret == 0, status == 1) << ret << " " << status;
    return status == 1;
}

const Operation kOperations[] = {
    {"Shrink", [](VolumeOnDisk& disk) { return ResizeTo(disk, 18 << 11); }},
    {"Grow", [](VolumeOnDisk& disk) { return ResizeTo(disk, 40 << 11); }},
    {"MoveUp", [](VolumeOnDisk& disk) {
         return ntfs_move(disk.handle(), (kDamagedLead + (1 << 20)) / 512, kDamagedLead / 512, 512, 8, &g_u64StepDone, nullptr,
                          &g_u64OverallDone) == 1;
     }},
    {"ShrinkEstimate", [](VolumeOnDisk& disk) {
         uint64_t work = 0, total = 0;
         int status = -1;
         ntfs_estimate_resize_work(disk.handle(), disk.offset(), disk.volumeSectors(), disk.volumeSectors(), 18 << 11,
                                   static_cast<int64_t>(disk.DiskSectors()), 8, 512, 1, nullptr, nullptr, &work,
                                   &total, &status);
         return status == 1;
     }},
    {"MoveEstimate", [](VolumeOnDisk& disk) {
         uint64_t work = 0, total = 0;
         return ntfs_estimate_move_work(disk.handle(), (kDamagedLead + (1 << 20)) / 512, kDamagedLead / 512, 512, 8, &work,
                                        &total) == 1;
     }},
};

TEST(NtfsDamagedVolume, ResizeAndMoveRefuseBeforeTheFirstWrite) {
    for (const Damage& damage : kDamages) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(damage.name) + " / " + op.name);
            VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 16 << 20);
            damage.apply(NtfsImage(disk.disk(), disk.offset()));
            const std::string before = disk.Snapshot();
            ResetJobState();
            EXPECT_FALSE(op.run(disk));
            EXPECT_NE(g_strEngineLog.Get().find(kCheckAllocationError), std::string::npos) << g_strEngineLog.Get();
            disk.Close();
            EXPECT_TRUE(disk.Unchanged(before));
        }
    }
}

}  // namespace

// The disk ends 6 MiB before the volume's boot sector says it does (tail.bin, from 25 MiB, is cut
// off): a shrink, which would relocate tail.bin, and a grow, whose new end is not there either, refuse
// before their first write, in the words of the check.
TEST(NtfsDamagedVolume, ResizeOfAVolumeCutShortRefusesBeforeTheFirstWrite) {
    for (const int64_t newSectors : {int64_t{18} << 11, int64_t{40} << 11}) {
        SCOPED_TRACE(newSectors);
        VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 0);
        disk.Close();
        std::filesystem::resize_file(disk.disk(), kDamagedLead + (26 << 20));
        disk.Open();
        const std::string before = disk.Snapshot();
        ResetJobState();
        EXPECT_FALSE(ResizeTo(disk, newSectors));
        EXPECT_EQ(g_strEngineLog.Get(), "Boot sector: the volume's 65535 sectors run past the end of the device.\n\r\n");
        disk.Close();
        EXPECT_TRUE(disk.Unchanged(before));
    }
}

namespace {

using ntfsdamage::Le;

// The attribute records of a record (fix-ups undone), each as its bytes.
std::vector<std::vector<uint8_t>> AttributesOf(const std::vector<uint8_t>& record) {
    std::vector<std::vector<uint8_t>> attributes;
    for (size_t at = Le(record, 0x14, 2); at + 8 <= record.size();) {
        const uint64_t type = Le(record, at, 4), length = Le(record, at + 4, 4);
        if (type == AT_END || length == 0) break;
        attributes.emplace_back(record.begin() + static_cast<ptrdiff_t>(at),
                                record.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    }
    return attributes;
}

std::u16string NameOf(const std::vector<uint8_t>& attribute) {
    std::u16string name;
    for (size_t i = 0; i < attribute[9]; ++i) name += static_cast<char16_t>(Le(attribute, Le(attribute, 10, 2) + 2 * i, 2));
    return name;
}

// A new record in the place and with the header of `like`, holding the attributes given.
std::vector<uint8_t> RecordLike(const std::vector<uint8_t>& like, uint64_t number, uint64_t baseReference,
                                const std::vector<std::vector<uint8_t>>& attributes,
                                const std::vector<uint8_t>& list = {}, uint16_t listInstance = 0) {
    ntfstest::RecordBuilder record(static_cast<uint32_t>(like.size()), static_cast<uint16_t>(Le(like, 16, 2)));
    bool listPlaced = list.empty();
    for (const auto& a : attributes) {
        if (!listPlaced && Le(a, 0, 4) > AT_ATTRIBUTE_LIST) {
            record.Resident(AT_ATTRIBUTE_LIST, list, u"", listInstance);
            listPlaced = true;
        }
        record.Raw(a.data());
    }
    std::vector<uint8_t>& bytes = record.bytes();
    ntfstest::Put16(bytes, 0x30, static_cast<uint16_t>(Le(like, 0x30, 2)));
    ntfstest::Put16(bytes, 18, static_cast<uint16_t>(Le(like, 18, 2)));
    ntfstest::Put64(bytes, 0x20, baseReference);
    ntfstest::Put16(bytes, 0x28, static_cast<uint16_t>(Le(like, 0x28, 2) + (list.empty() ? 0 : 1)));
    ntfstest::Put32(bytes, 0x2C, static_cast<uint32_t>(number));
    return bytes;
}

// $BadClus (record 8) given an attribute list naming each of its attributes, $Bad in record
// badRecord: there, written into that record (made an extent of $BadClus) when badWritten, or
// nowhere when not; in $BadClus's own record when badRecord is 8.
void ListBadClus(const NtfsImage& volume, uint64_t badRecord, bool badWritten) {
    const std::vector<uint8_t> old = volume.Record(8);
    const auto sequence = static_cast<uint16_t>(Le(old, 16, 2));
    const uint64_t self = uint64_t{sequence} << 48 | 8, away = uint64_t{sequence} << 48 | badRecord;
    std::vector<uint8_t> list;
    std::vector<std::vector<uint8_t>> kept, moved;
    for (const auto& a : AttributesOf(old)) {
        const bool isBad = Le(a, 0, 4) == AT_DATA && NameOf(a) == u"$Bad";
        const auto entry = ntfstest::ListEntry(static_cast<uint32_t>(Le(a, 0, 4)), 0, isBad ? away : self,
                                               static_cast<uint16_t>(Le(a, 14, 2)), NameOf(a));
        list.insert(list.end(), entry.begin(), entry.end());
        (isBad && badRecord != 8 ? moved : kept).push_back(a);
    }
    volume.PutRecord(8, RecordLike(old, 8, 0, kept, list, static_cast<uint16_t>(Le(old, 0x28, 2))));
    if (badRecord == 8) return;
    if (!badWritten) moved.clear();
    volume.PutRecord(static_cast<int64_t>(badRecord), RecordLike(old, badRecord, self, moved));
}

// $BadClus's record rebuilt with $Bad mapping the runs `pairs` gives, its other fields as they were.
void SetBadRuns(const NtfsImage& volume, const std::vector<uint8_t>& pairs) {
    const std::vector<uint8_t> old = volume.Record(8);
    std::vector<std::vector<uint8_t>> attributes = AttributesOf(old);
    for (auto& a : attributes) {
        if (Le(a, 0, 4) != AT_DATA || NameOf(a) != u"$Bad") continue;
        ntfstest::RecordBuilder scratch;
        const size_t at = scratch.NonResident(
            AT_DATA, static_cast<int64_t>(Le(a, 0x10, 8)), static_cast<int64_t>(Le(a, 0x18, 8)), pairs,
            static_cast<int64_t>(Le(a, 0x28, 8)), static_cast<int64_t>(Le(a, 0x30, 8)),
            static_cast<int64_t>(Le(a, 0x38, 8)), u"$Bad", 0, 0, static_cast<uint16_t>(Le(a, 14, 2)));
        const auto begin = scratch.bytes().begin() + static_cast<ptrdiff_t>(at);
        a.assign(begin, begin + static_cast<ptrdiff_t>(Le(scratch.bytes(), at + 4, 4)));
    }
    volume.PutRecord(8, RecordLike(old, 8, 0, attributes));
}

}  // namespace

// The bad clusters are the runs of $Bad that are not holes. The count holds no stop test: a stop
// request stays for the resize's own test after it instead of failing the count.
TEST(NtfsDamagedVolume, BadClustersAreTheRealRunsOfBad) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 0);
    const NtfsImage image(disk.disk(), disk.offset());
    ASSERT_EQ(image.totalClusters(), 8191);
    // A hole of 7000 clusters, 3 bad at 7000, a hole of 97, 2 bad at 7100, a hole to the end.
    SetBadRuns(image, {0x02, 0x58, 0x1B, 0x21, 0x03, 0x58, 0x1B, 0x01, 0x61, 0x11, 0x02, 0x64, 0x02, 0x41, 0x04, 0x00});
    ResetJobState();
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), disk.offset());
    ASSERT_NE(vol, nullptr);
    NtfsResizeContext ctx{};
    g_bStopRequested = 1;
    EXPECT_EQ(ntfs_resize_count_bad_clusters(&ctx, vol, disk.offset()), 5) << g_strEngineLog.Get();
    EXPECT_EQ(ctx.badClusters, 5);
    EXPECT_EQ(g_bStopRequested, 1);
    EXPECT_EQ(g_bJobRunning, 1);
    g_bStopRequested = 0;
    ntfs_unmount_volume(vol, disk.offset());
}

// $BadClus with an attribute list: $Bad is looked up through the list, wherever it lies, and the
// shrink is refused as having hopelessly many bad sectors (the resize rewrites $Bad only in $BadClus's
// own record); a list naming a $Bad that is not there is a damaged volume. Nothing is written.
TEST(NtfsDamagedVolume, BadClusWithAnAttributeListRefusesBeforeTheFirstWrite) {
    // A record of ntfs_resize4k's $MFT that no file uses.
    constexpr uint64_t kSpareRecord = 30;
    const struct {
        const char* name;
        uint64_t badRecord;
        bool badWritten, hopeless;
    } cases[] = {
        {"BadInAnotherRecord", kSpareRecord, true, true},
        {"BadBesideItsList", 8, true, true},
        {"ListedBadMissing", kSpareRecord, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 16 << 20);
        ListBadClus(NtfsImage(disk.disk(), disk.offset()), c.badRecord, c.badWritten);
        const std::string before = disk.Snapshot();
        ResetJobState();
        EXPECT_FALSE(ResizeTo(disk, 18 << 11));
        const std::string log = g_strEngineLog.Get();
        EXPECT_EQ(log.find("Hopelessly many bad sectors has been detected!") != std::string::npos, c.hopeless) << log;
        EXPECT_NE(log.find(kCheckAllocationError), std::string::npos) << log;
        disk.Close();
        EXPECT_TRUE(disk.Unchanged(before));
    }
}
