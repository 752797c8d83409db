// The write-free consistency check and label beside the engine's, on the fixture volumes and on
// damaged ones: the same results and engine log; the write-free runs leave the disk byte for byte as
// it was and no write reaches it, while the engine's label on an identical disk is what ntfslabel reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "util/ByteOrder.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_resize_support.h"
#include "support/progress_pauses.h"

using namespace resizetest;

namespace {

constexpr int64_t kCheckLabelLead = 1 << 20;

// Changes the stored bytes of the disk before a case runs.
using Damage = std::function<void(VolumeOnDisk&)>;

// MFT record n of the 4 KiB-cluster fixture as stored (fix-ups in place), in $MFT and, when asked, in
// $MFTMirr; `fixups` undoes and redoes them around the edit.
void EditRecord(VolumeOnDisk& disk, uint64_t n, bool mirrorToo, bool fixups, const std::function<void(uint8_t*)>& edit) {
    disk.Close();
    for (int64_t lcnField : {0x30, 0x38}) {
        if (lcnField == 0x38 && !mirrorToo) break;
        const int64_t at = kCheckLabelLead + static_cast<int64_t>(Le64In(disk.disk(), kCheckLabelLead + lcnField) * 4096 + n * 1024);
        std::vector<uint8_t> record = disk.ReadDisk(at, 1024);
        if (fixups) {
            ASSERT_EQ(ntfs_fixup_after_read(record.data(), 1024), 0);
        }
        edit(record.data());
        if (fixups) {
            ASSERT_EQ(ntfs_prepare_fixups(record.data(), 1024), 0);
        }
        disk.WriteDisk(at, record);
    }
    disk.Open();
}

// Reopens the disk with reads failing over MFT record n of the 4 KiB-cluster fixture.
void FailReadOfRecord(VolumeOnDisk& disk, uint64_t n) {
    disk.Close();
    const int64_t sector = (kCheckLabelLead + static_cast<int64_t>(Le64In(disk.disk(), kCheckLabelLead + 0x30)) * 4096) / 512 +
                           static_cast<int64_t>(n) * 2;
    disk.Open(",failread=" + std::to_string(sector) + "-" + std::to_string(sector + 1));
}

// Reopens the disk with reads failing over the 4 KiB-cluster fixture's $Bitmap cluster, as the resize
// tests damage it.
void FailReadOfBitmap(VolumeOnDisk& disk) {
    const int64_t sector = kCheckLabelLead / 512 + 1031 * 8;
    disk.Open(",failread=" + std::to_string(sector) + "-" + std::to_string(sector + 7));
}

// Seeded byte changes in the attribute area of $Volume's record and of a file's record, the update
// sequence kept sound so that the damage reaches the parsers.
Damage Scramble(unsigned seed) {
    return [seed](VolumeOnDisk& disk) {
        std::mt19937 random(seed);
        for (uint64_t n : {uint64_t{3}, uint64_t{65}}) {
            std::vector<std::pair<uint32_t, uint8_t>> changes;
            // $MFTMirr gets the same changes: a mirror that differs would stop the mount.
            EditRecord(disk, n, n == 3, true, [&](uint8_t* record) {
                const uint32_t inUse = std::min<uint32_t>(le::U32(record + 24), 1024 - 8);
                for (int i = 0; changes.empty() && inUse > 56 && i < (n == 3 ? 2 : 12); ++i)
                    changes.emplace_back(56 + random() % (inUse - 56), static_cast<uint8_t>(random()));
                for (const auto& [at, value] : changes) record[at] = value;
            });
        }
    };
}

struct Case {
    const char* name;
    const char* fixture;
    uint32_t bytesPerSector;
    Damage damage;
    int64_t offset = kCheckLabelLead;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Answer {
    int result = -1;
    int status = -1;
    std::string log;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << "result " << a.result << ", status " << a.status << ", log:\n" << a.log;
}

// The case's disk, damaged as it says.
std::unique_ptr<VolumeOnDisk> MakeDisk(const Case& c) {
    auto disk = std::make_unique<VolumeOnDisk>(c.fixture, c.bytesPerSector, kCheckLabelLead, 0);
    if (c.damage) c.damage(*disk);
    return disk;
}

// Runs `call` on the open disk and checks that nothing was written to it.
Answer RunWriteFree(const VolumeOnDisk& disk, const std::function<Answer()>& call) {
    const std::string before = disk.Snapshot();
    const uint64_t writes = ntfs_disk_write_count();
    ResetJobState();
    const Answer a = call();
    EXPECT_EQ(ntfs_disk_write_count(), writes);
    EXPECT_TRUE(disk.Unchanged(before));
    return a;
}

Answer RunWriting(const std::function<Answer()>& call) {
    ResetJobState();
    return call();
}

void NoDamage(VolumeOnDisk&) {}

// ---- Consistency check ----------------------------------------------------------------------------

class NtfsCheckDry : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsCheckDry, AnswersAsTheEngine) {
    const testsupport::ProgressPausesSkipped skipped;
    const Case& c = GetParam();
    auto disk = MakeDisk(c);
    const Answer writeFree = RunWriteFree(*disk, [&] {
        CNtfsToolDry tool;
        Answer a;
        a.result = tool.CheckVolume(disk->handle(), c.offset, &a.status);
        a.log = g_strEngineLog.Get();
        return a;
    });
    const Answer writing = RunWriting([&] {
        CNtfsTool tool;
        Answer a;
        a.result = tool.CheckVolume(disk->handle(), c.offset, &a.status);
        a.log = g_strEngineLog.Get();
        return a;
    });
    EXPECT_EQ(writeFree, writing);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, NtfsCheckDry,
    ::testing::Values(
        Case{"Clusters4K", "ntfs_resize4k", 512, NoDamage}, Case{"Clusters64K", "ntfs_resize64k", 512, NoDamage},
        Case{"Sectors4K", "ntfs_resize_s4k", 4096, NoDamage}, Case{"Full", "ntfs_full", 512, NoDamage},
        Case{"BrokenUpdateSequence", "ntfs_resize4k", 512,
             [](VolumeOnDisk& d) { EditRecord(d, 65, false, false, [](uint8_t* r) { r[1022] ^= 0x55; }); }},
        Case{"AttributeOfLengthZero", "ntfs_resize4k", 512,
             [](VolumeOnDisk& d) {
                 EditRecord(d, 67, false, false, [](uint8_t* r) {
                     const uint32_t first = le::U16(r + 20);
                     le::Put32(r + first + le::U32(r + first + 4) + 4, 0);
                 });
             }},
        Case{"RecordUnreadable", "ntfs_resize4k", 512, [](VolumeOnDisk& d) { FailReadOfRecord(d, 65); }},
        Case{"BitmapUnreadable", "ntfs_resize4k", 512, FailReadOfBitmap},
        Case{"Scrambled1", "ntfs_resize4k", 512, Scramble(1)}, Case{"Scrambled2", "ntfs_resize4k", 512, Scramble(2)},
        Case{"Scrambled3", "ntfs_resize4k", 512, Scramble(3)},
        Case{"NotAVolume", "ntfs_resize4k", 512, NoDamage, kCheckLabelLead + 512}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Volume label ---------------------------------------------------------------------------------

// The label ntfslabel reads on the disk as it is now (the disk stays open as it was).
std::string LabelOf(const VolumeOnDisk& disk) {
    const std::string volume = disk.Extract(kCheckLabelLead, disk.volumeSectors() * disk.bytesPerSector());
    std::string label = RunCommand("ntfslabel -f " + ShellQuote(volume) + " 2>/dev/null");
    while (!label.empty() && label.back() == '\n') label.pop_back();
    return label;
}

struct LabelCase {
    const char* name;
    Case volume;
    std::string label;
    std::string expected;  // what ntfslabel reads after the engine's label; unused when it fails
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class NtfsLabelDry : public ::testing::TestWithParam<LabelCase> {};

TEST_P(NtfsLabelDry, AnswersAsTheEngineAndKeepsTheOldLabel) {
    const LabelCase& c = GetParam();
    auto dryDisk = MakeDisk(c.volume);
    const std::string oldLabel = LabelOf(*dryDisk);
    const Answer writeFree = RunWriteFree(*dryDisk, [&] {
        CNtfsToolDry tool;
        return Answer{tool.ChangeLabel(dryDisk->handle(), c.volume.offset, c.label.c_str()), 0,
                      g_strEngineLog.Get()};
    });
    auto disk = MakeDisk(c.volume);
    const Answer writing = RunWriting([&] {
        CNtfsTool tool;
        return Answer{tool.ChangeLabel(disk->handle(), c.volume.offset, c.label.c_str()), 0, g_strEngineLog.Get()};
    });
    EXPECT_EQ(writeFree, writing);
    EXPECT_EQ(LabelOf(*dryDisk), oldLabel);
    if (writing.result == 1) {
        EXPECT_EQ(LabelOf(*disk), c.expected);
    }
}

// $Volume's record without its $VOLUME_NAME (the label is inserted where the lookup stopped).
void RemoveVolumeName(VolumeOnDisk& disk) {
    EditRecord(disk, 3, true, true, [](uint8_t* record) {
        for (uint32_t at = le::U16(record + 20); le::U32(record + at) != AT_END; at += le::U32(record + at + 4)) {
            if (le::U32(record + at) != AT_VOLUME_NAME) continue;
            const uint32_t length = le::U32(record + at + 4), inUse = le::U32(record + 24);
            std::memmove(record + at, record + at + length, inUse - at - length);
            le::Put32(record + 24, inUse - length);
            break;
        }
    });
}

// $Volume's record with no room left.
void FillVolumeRecord(VolumeOnDisk& disk) {
    EditRecord(disk, 3, true, true, [](uint8_t* record) { le::Put32(record + 28, le::U32(record + 24)); });
}

const Case kVolume{"", "ntfs_resize4k", 512, NoDamage};

INSTANTIATE_TEST_SUITE_P(
    Labels, NtfsLabelDry,
    ::testing::Values(
        LabelCase{"Empty", kVolume, "", ""}, LabelCase{"TenCharacters", kVolume, "Ten chars!", "Ten chars!"},
        LabelCase{"LongerIsCut", kVolume, std::string(200, 'x') + "tail", std::string(128, 'x')},
        LabelCase{"NonAscii", kVolume, "Données ünï 日本", "Données ünï 日本"},
        LabelCase{"Sectors4K", Case{"", "ntfs_resize_s4k", 4096, NoDamage}, "Sectors", "Sectors"},
        LabelCase{"NoVolumeName", Case{"", "ntfs_resize4k", 512, RemoveVolumeName}, "Added", "Added"},
        LabelCase{"NoRoom", Case{"", "ntfs_resize4k", 512, FillVolumeRecord}, "A label longer than the old one", ""},
        LabelCase{"VolumeRecordUnreadable",
                  Case{"", "ntfs_resize4k", 512, [](VolumeOnDisk& d) { FailReadOfRecord(d, 3); }}, "Unread", ""},
        LabelCase{"BitmapUnreadable", Case{"", "ntfs_resize4k", 512, FailReadOfBitmap}, "Bitmap", "Bitmap"},
        LabelCase{"Scrambled1", Case{"", "ntfs_resize4k", 512, Scramble(1)}, "Scrambled", "Scrambled"},
        LabelCase{"Scrambled3", Case{"", "ntfs_resize4k", 512, Scramble(3)}, "Scrambled", "Scrambled"},
        LabelCase{"Scrambled4", Case{"", "ntfs_resize4k", 512, Scramble(4)}, "Scrambled", "Scrambled"},
        LabelCase{"Scrambled5", Case{"", "ntfs_resize4k", 512, Scramble(5)}, "Scrambled", "Scrambled"},
        LabelCase{"NotAVolume", Case{"", "ntfs_resize4k", 512, NoDamage, kCheckLabelLead + 4096}, "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The label goes into the $Volume record in memory and is "written"; reading the record from the disk
// again gives the old one. The same step on the engine writes it there.
TEST(NtfsLabelDryKnown, TheRecordReadBackIsTheOldOne) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLabelLead, 0);
    ResetJobState();
    NtfsVolumeRecord* vol = ntfs_mount_volume_dry(disk.handle(), kCheckLabelLead);
    ASSERT_NE(vol, nullptr);
    std::vector<uint8_t> stored(vol->mftRecordSize);
    ASSERT_EQ(ntfs_read_one_mft_record_dry(vol, 3, stored.data(), kCheckLabelLead), 0);
    CNtfsToolDry tool;
    ASSERT_EQ(tool.WriteVolumeLabel(vol, "Memory only", kCheckLabelLead), 1) << g_strEngineLog.Get();
    const std::vector<uint8_t> inMemory(vol->volumeInode->record, vol->volumeInode->record + vol->mftRecordSize);
    std::vector<uint8_t> readBack(vol->mftRecordSize);
    ASSERT_EQ(ntfs_read_one_mft_record_dry(vol, 3, readBack.data(), kCheckLabelLead), 0);
    EXPECT_TRUE(readBack == stored);
    EXPECT_FALSE(inMemory == stored);
    ntfs_unmount_volume_dry(vol, kCheckLabelLead);
}

// A disk that refuses the write of $Volume's record cannot be told from one that takes it: the
// write-free label answers as on a sound disk, where the engine's label fails.
TEST(NtfsLabelDryKnown, AWriteFailureIsNotForeseen) {
    const testsupport::ProgressPausesSkipped skipped;
    const std::string failing = ",failwrite=" + std::to_string(kCheckLabelLead / 512 + 4 * 8 + 6) + "-" +
                                std::to_string(kCheckLabelLead / 512 + 4 * 8 + 7);
    VolumeOnDisk dryDisk("ntfs_resize4k", 512, kCheckLabelLead, 0, failing);
    const Answer writeFree = RunWriteFree(dryDisk, [&] {
        CNtfsToolDry tool;
        return Answer{tool.ChangeLabel(dryDisk.handle(), kCheckLabelLead, "Unwritable"), 0, g_strEngineLog.Get()};
    });
    EXPECT_EQ(writeFree, (Answer{1, 0, ""}));
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLabelLead, 0, failing);
    const Answer writing = RunWriting([&] {
        CNtfsTool tool;
        return Answer{tool.ChangeLabel(disk.handle(), kCheckLabelLead, "Unwritable"), 0, g_strEngineLog.Get()};
    });
    EXPECT_EQ(writing.result, 0);
    EXPECT_NE(writing.log.find("Error writing MFT Record to disk.\n"), std::string::npos) << writing.log;
}

// A read-only disk entry takes the write-free label and check as a writable one does: neither tries a
// write.
TEST(NtfsLabelDryKnown, AReadOnlyDiskEntryTakesTheLabel) {
    const testsupport::ProgressPausesSkipped skipped;
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLabelLead, 0, ",ro");
    const Answer label = RunWriteFree(disk, [&] {
        CNtfsToolDry tool;
        return Answer{tool.ChangeLabel(disk.handle(), kCheckLabelLead, "Read only"), 0, g_strEngineLog.Get()};
    });
    EXPECT_EQ(label, (Answer{1, 0, ""}));
    const Answer check = RunWriteFree(disk, [&] {
        CNtfsToolDry tool;
        Answer a;
        a.result = tool.CheckVolume(disk.handle(), kCheckLabelLead, &a.status);
        a.log = g_strEngineLog.Get();
        return a;
    });
    EXPECT_EQ(check, (Answer{1, 1, ""}));
}

}  // namespace
