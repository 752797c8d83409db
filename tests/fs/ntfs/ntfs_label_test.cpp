// CNtfsTool::ChangeLabel on a fixture volume inside a disk image: ntfslabel reads back what was
// written, the volume stays consistent, and a record without room is left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "ntfs_resize_support.h"

using namespace resizetest;

namespace {

constexpr int64_t kLabelLead = 1 << 20;

std::string LabelOf(VolumeOnDisk& disk) {
    disk.Close();
    const std::string volume = disk.Extract(kLabelLead, disk.volumeSectors() * disk.bytesPerSector());
    EXPECT_TRUE(VolumeIsConsistent(volume));
    std::string label = RunCommand("ntfslabel -f " + ShellQuote(volume) + " 2>/dev/null");
    while (!label.empty() && label.back() == '\n') label.pop_back();
    return label;
}

// Edits $Volume's FILE record (record 3) and its mirror copy in place on the disk image, fix-ups
// undone and redone.
template <typename Edit>
void EditVolumeRecord(VolumeOnDisk& disk, Edit edit) {
    disk.Close();
    for (int64_t lcnField : {0x30, 0x38}) {
        const int64_t at = kLabelLead + static_cast<int64_t>(Le64In(disk.disk(), kLabelLead + lcnField)) * 4096 + 3 * 1024;
        std::vector<uint8_t> record = disk.ReadDisk(at, 1024);
        ASSERT_EQ(ntfs_fixup_after_read(record.data(), 1024), 0);
        edit(record.data());
        ASSERT_EQ(ntfs_prepare_fixups(record.data(), 1024), 0);
        disk.WriteDisk(at, record);
    }
    disk.Open();
}

struct LabelCase {
    const char* name;
    std::string label;
    std::string expected;
};

class NtfsLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(NtfsLabel, NtfslabelReadsItBack) {
    const LabelCase& c = GetParam();
    VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
    ResetJobState();
    CNtfsTool tool;
    EXPECT_EQ(tool.ChangeLabel(disk.handle(), kLabelLead, c.label.c_str()), 1) << g_strEngineLog.Get();
    EXPECT_EQ(LabelOf(disk), c.expected);
    EXPECT_EQ(FileHashes(disk.Extract(kLabelLead, disk.volumeSectors() * 512)), disk.hashes());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsLabel,
    ::testing::Values(LabelCase{"Empty", "", ""}, LabelCase{"TenCharacters", "Ten chars!", "Ten chars!"},
                      LabelCase{"Units128", std::string(128, 'L'), std::string(128, 'L')},
                      LabelCase{"LongerIsCut", std::string(200, 'x') + "tail", std::string(128, 'x')},
                      LabelCase{"NonAscii", "Données ünï 日本", "Données ünï 日本"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsLabelRecord, WithoutAVolumeNameOneIsAdded) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
    uint16_t instanceBefore = 0;
    EditVolumeRecord(disk, [&](uint8_t* record) {
        // Remove $VOLUME_NAME (0x60) from the record.
        for (uint32_t at = le::U16(record + 20); le::U32(record + at) != AT_END; at += le::U32(record + at + 4)) {
            if (le::U32(record + at) != AT_VOLUME_NAME) continue;
            const uint32_t length = le::U32(record + at + 4), inUse = le::U32(record + 24);
            std::memmove(record + at, record + at + length, inUse - at - length);
            le::Put32(record + 24, inUse - length);
            break;
        }
        instanceBefore = le::U16(record + 40);
    });
    ResetJobState();
    CNtfsTool tool;
    EXPECT_EQ(tool.ChangeLabel(disk.handle(), kLabelLead, "Added"), 1) << g_strEngineLog.Get();
    EXPECT_EQ(LabelOf(disk), "Added");
    EditVolumeRecord(disk, [&](uint8_t* record) { EXPECT_EQ(le::U16(record + 40), instanceBefore + 1); });
}

TEST(NtfsLabelRecord, NoRoomWritesNothing) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
    EditVolumeRecord(disk, [](uint8_t* record) { le::Put32(record + 28, le::U32(record + 24)); });
    const std::string before = disk.Snapshot();
    ResetJobState();
    CNtfsTool tool;
    EXPECT_EQ(tool.ChangeLabel(disk.handle(), kLabelLead, "A label longer than the old one"), 0);
    EXPECT_EQ(g_strEngineLog.Get(), "Error resizing resident attribute.\n\r\n");
    disk.Close();
    EXPECT_TRUE(disk.Unchanged(before));
}

// $Volume's record in $MFT refuses the new label in its second sector after its first took it. When
// the first gives its old bytes back the label fails with the volume as it was; when it refuses them
// too the record stays torn, and the failure says so last.
TEST(NtfsLabelRecord, ARecordTheWriteLeftTornIsSaid) {
    const struct {
        const char* name;
        bool firstGoesBad;  // the record's first sector takes one write only
    } cases[] = {{"given back", false}, {"left torn", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
        const int64_t first =
            (kLabelLead + static_cast<int64_t>(Le64In(disk.disk(), kLabelLead + 0x30)) * 4096 + 3 * 1024) / 512;
        const std::string before = disk.Snapshot();
        disk.Open(",failwrite=" + std::to_string(first + 1) +
                  (c.firstGoesBad ? ",failrewrite=" + std::to_string(first) : ""));
        ResetJobState();
        CNtfsTool tool;
        EXPECT_EQ(tool.ChangeLabel(disk.handle(), kLabelLead, "Torn"), 0);
        EXPECT_EQ(GiveBackClosingProblem(g_strEngineLog.Get(), "Error writing MFT Record to disk.", !c.firstGoesBad),
                  "")
            << g_strEngineLog.Get();
        disk.Close();
        EXPECT_EQ(disk.Unchanged(before), !c.firstGoesBad);
    }
}

// The unmount writes $Volume's record once more when a failed write left it dirty, and answers for
// its own write-backs. A disk whose refusal has passed (the test reopens it without its faults)
// takes the record whole with the new label: the unmount answers 0, and the label then says nothing
// of a record left torn. One that still refuses answers a failure; an unmount whose own write leaves
// the record torn answers kNtfsNotGivenBack.
TEST(NtfsLabelRecord, TheUnmountAnswersWhetherItsWriteOfTheRecordLanded) {
    const struct {
        const char* name;
        bool labelFirst;     // a failed label write before the unmount, else the record only marked dirty
        bool refusalPasses;  // the faults gone before the unmount
        int unmounted;
    } cases[] = {
        {"a torn label record written whole at the unmount", true, true, 0},
        {"a torn label record refused again", true, false, -1},
        {"the unmount's own write leaving the record torn", false, false, kNtfsNotGivenBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
        const int64_t first =
            (kLabelLead + static_cast<int64_t>(Le64In(disk.disk(), kLabelLead + 0x30)) * 4096 + 3 * 1024) / 512;
        disk.Open(",failwrite=" + std::to_string(first + 1) + ",failrewrite=" + std::to_string(first));
        ResetJobState();
        NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), kLabelLead);
        ASSERT_NE(vol, nullptr);
        CNtfsTool tool;
        if (c.labelFirst) EXPECT_EQ(tool.WriteVolumeLabel(vol, "Torn", kLabelLead), kNtfsNotGivenBack);
        else ntfs_mark_inode_dirty(vol->volumeInode);
        if (c.refusalPasses) {
            disk.Open();
            vol->diskHandle = disk.handle();
        }
        EXPECT_EQ(ntfs_unmount_volume(vol, kLabelLead), c.unmounted) << g_strEngineLog.Get();
        if (c.refusalPasses) {
            EXPECT_EQ(LabelOf(disk), "Torn");
        }
    }
}

TEST(NtfsLabelRecord, AVolumeThatDoesNotMountIsReported) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kLabelLead, 0);
    ResetJobState();
    CNtfsTool tool;
    EXPECT_EQ(tool.ChangeLabel(disk.handle(), kLabelLead + 4096, "x"), 0);
    EXPECT_NE(g_strEngineLog.Get().find("Couldn't open the volume."), std::string::npos);
}

}  // namespace
