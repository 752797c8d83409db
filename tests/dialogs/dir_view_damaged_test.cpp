// The partition explorer of a found volume whose boot sector or first MFT record is damaged, opened
// over the volume's row as the found list's double click opens it: it reads the volume through
// what a Full Scan of the row reads it through, and lists in every folder what the intact volume
// lists; where nothing of the volume can be read it says so over the list and names the scan of the
// row's sectors that can still find its files. The disk never changes. Damage is made in copies of
// the fixture disks.
#include <gtest/gtest.h>

#include <QLabel>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "dialogs/DLGDirView.h"
#include "dir_view_support.h"
#include "gui_support.h"
#include "recovery/damaged_disks.h"
#include "recovery/damaged_volume.h"
#include "support/support.h"

namespace {

using namespace damagedvolume;
using Folders = std::map<std::string, std::set<dirview::Row>>;

struct DamagedExplorer : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        InitUiTextTable(0);
        if (!g_pExplorerBuffer) g_pExplorerBuffer = new uint8_t[kTypeIconCacheBytes]();
    }
};

struct Disk {
    const char* fixture;
    uint32_t sectorBytes;
    std::string Suffix() const { return sectorBytes == 512 ? "" : "@" + std::to_string(sectorBytes); }
};
const Disk kWiped{"disk_wiped", 512}, kGpt4k{"disk_gpt4k", 4096}, kMbr{"disk_mbr", 512};

// The one volume of this file system the fixture's description names, as its row lists it.
dirview::Volume VolumeOf(const Disk& disk, const std::string& fileSystem) {
    for (const dirview::Volume& v : dirview::VolumesOf(disk.fixture, disk.sectorBytes))
        if (v.fileSystem == fileSystem) return v;
    ADD_FAILURE() << "no " << fileSystem << " volume on " << disk.fixture;
    return {};
}

struct Seen {
    Folders folders;
    bool notice = false;
    std::string noticeText;
};

// The explorer opened over the volume, every folder clicked.
Seen Browse(const dirview::Volume& v) {
    Seen seen;
    dirview::RunExplorer(v, [&](CDLGDirView* dialog) {
        seen.notice = dialog->Notice()->isVisible();
        seen.noticeText = dialog->Notice()->text().toStdString();
        seen.folders = dirview::BrowseEverything(dialog);
    });
    return seen;
}

// The explorer over the intact fixture: what a damaged copy must list.
Folders IntactFolders(const dirview::Volume& v, uint32_t sectorBytes) {
    testsupport::ScopedDisks disks(v.image + (sectorBytes == 512 ? "@ro" : "@" + std::to_string(sectorBytes) + ",ro"));
    const Seen seen = Browse(v);
    EXPECT_FALSE(seen.notice);
    return seen.folders;
}

// Opens the explorer over the volume in a damaged copy of its disk (writable: only the code keeps
// it unchanged) and checks the disk after.
Seen BrowseDamaged(const dirview::Volume& volume, const std::string& suffix,
                   const std::function<void(const std::string& image)>& damage, const testsupport::TempDir& dir) {
    const std::string image = dir.CopyFixture(std::filesystem::path(volume.image).filename().string(), "damaged.img");
    damage(image);
    const std::string before = testsupport::ImageDigest(image);
    dirview::Volume v = volume;
    v.image = image;
    Seen seen;
    {
        testsupport::ScopedDisks disks(image + suffix);
        testsupport::ScopedMessageBoxes boxes;
        seen = Browse(v);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    }
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the explorer wrote to the disk";
    return seen;
}

struct ReadableCase {
    const char* what;
    Disk disk;
    const char* fileSystem;
    Damage damage;
};

TEST_F(DamagedExplorer, EveryFolderListsWhatTheIntactVolumeLists) {
    const ReadableCase cases[] = {
        {"NTFS boot sector zeroed", kWiped, "NTFS", BootZeroed},
        {"NTFS boot sector overwritten", kWiped, "NTFS", BootScrambled},
        {"NTFS parameter block zeroed, its signature kept", kWiped, "NTFS", BpbZeroed},
        {"$MFT's first record zeroed, the boot sector whole", kWiped, "NTFS", MftRecordZeroed},
        {"$MFT's first record torn, the boot sector whole", kWiped, "NTFS", MftRecordTorn},
        {"NTFS boot sector and $MFT's first record zeroed", kWiped, "NTFS", AndBootZeroed(MftRecordZeroed)},
        {"FAT32 boot sector zeroed", kWiped, "FAT32", BootZeroed},
        {"FAT32 parameter block zeroed, its signature kept", kWiped, "FAT32", BpbZeroed},
        {"NTFS on 4,096-byte sectors, boot sector zeroed", kGpt4k, "NTFS", BootZeroed},
        {"FAT32 on 4,096-byte sectors, boot sector zeroed", kGpt4k, "FAT32", BootZeroed},
    };
    std::map<std::string, Folders> intact;
    for (const ReadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fixture = testsupport::FixturePath(std::string(c.disk.fixture) + ".img");
        if (!testsupport::FileExists(fixture)) GTEST_SKIP() << c.disk.fixture << " is not built";
        const dirview::Volume volume = VolumeOf(c.disk, c.fileSystem);
        const std::string key = std::string(c.disk.fixture) + c.fileSystem;
        if (!intact.count(key)) {
            // The intact explorer is the fls oracle's (ExplorerFixtures), and lists files.
            intact[key] = IntactFolders(volume, c.disk.sectorBytes);
            ASSERT_GT(intact[key].size(), 1u);
        }
        testsupport::TempDir dir;
        const Seen seen = BrowseDamaged(volume, c.disk.Suffix(), [&](const std::string& image) {
            c.damage(image, volume.startSector * c.disk.sectorBytes);
        }, dir);
        EXPECT_FALSE(seen.notice) << seen.noticeText;
        EXPECT_EQ(seen.folders, intact[key]);
    }
}

// Where the master file table cannot be read a Full Scan of the sectors stops there too: the notice
// names the Disk Deep Scan.
std::string MftNoticeFor(uint64_t first, uint64_t last) {
    return "The master file table of this volume cannot be read. A Disk Deep Scan of sectors " +
           std::to_string(first) + " to " + std::to_string(last) + " can still find its files by their contents.";
}

// The disks of the shared table: every volume a search lists on each, opened over its row, lists
// what the intact volume lists, or, where no MFT can be read, says so and names the Disk Deep Scan.
TEST_F(DamagedExplorer, EveryRowOfTheDamagedDisksListsWhatTheIntactVolumeLists) {
    for (const damageddisks::Disk& disk : damageddisks::Disks()) {
        SCOPED_TRACE(disk.what);
        const std::string fixture = testsupport::FixturePath(std::string(disk.fixture) + ".img");
        if (!disk.Built()) GTEST_SKIP() << disk.fixture << " is not built";
        for (const damageddisks::Volume& row : disk.volumes) {
            SCOPED_TRACE(row.first);
            const dirview::Volume volume{fixture, disk.sectorBytes, row.first, row.fileSystem,
                                         std::string("(*)") + row.label, row.last - row.first + 1};
            const Folders intact = row.mftUnreadable ? Folders{{"", {}}} : IntactFolders(volume, disk.sectorBytes);
            ASSERT_GT(intact.size(), row.mftUnreadable ? 0u : 1u);
            testsupport::TempDir dir;
            const Seen seen = BrowseDamaged(volume, disk.ImageSuffix(), disk.damage, dir);
            EXPECT_EQ(seen.notice, row.mftUnreadable) << seen.noticeText;
            if (row.mftUnreadable) {
                EXPECT_EQ(seen.noticeText, MftNoticeFor(row.first, row.last));
            }
            EXPECT_EQ(seen.folders, intact);
        }
    }
}

struct UnreadableCase {
    const char* what;
    Disk disk;
    const char* fileSystem;
    Damage damage;
    bool lengthKnown;  // opened from a found row; a disk map's block gives no length
    const char* notice;
};

// Neither boot sector usable, or no MFT either way: the root item alone, no file, and one sentence
// over the list naming the scan of the row's sectors, as the row shows them, that can still find its
// files: the Full Scan, or where that would stop at the master file table, the Disk Deep Scan.
TEST_F(DamagedExplorer, AVolumeThatCannotBeReadSaysSoAndNamesTheScanOfItsSectors) {
    const UnreadableCase cases[] = {
        {"NTFS: boot sector and the first four records of $MFT and $MFTMirr zeroed", kWiped, "NTFS",
         AndBootZeroed(MftHeadsZeroed), true,
         "This volume cannot be read here. A Full Scan of sectors 86016 to 135167 may still find its files."},
        {"NTFS: both first MFT records zeroed, the boot sector whole", kWiped, "NTFS", BothMftRecordsZeroed, true,
         "The master file table of this volume cannot be read. A Disk Deep Scan of sectors 86016 to 135167 can "
         "still find its files by their contents."},
        {"NTFS: boot sector and both first MFT records zeroed, read through the copy", kWiped, "NTFS",
         AndBootZeroed(BothMftRecordsZeroed), true,
         "The master file table of this volume cannot be read. A Disk Deep Scan of sectors 86016 to 135167 can "
         "still find its files by their contents."},
        {"NTFS on 4,096-byte sectors: both first MFT records zeroed", kGpt4k, "NTFS", BothMftRecordsZeroed, true,
         "The master file table of this volume cannot be read. A Disk Deep Scan of sectors 256 to 8447 can still "
         "find its files by their contents."},
        {"NTFS: both first MFT records zeroed, opened without a length", kWiped, "NTFS", BothMftRecordsZeroed, false,
         "The master file table of this volume cannot be read. A Disk Deep Scan of its sectors can still find its "
         "files by their contents."},
        {"FAT16, which keeps no copy: boot sector zeroed", kMbr, "FAT16", BootZeroed, true,
         "This volume cannot be read here. A Full Scan of sectors 253952 to 286719 may still find its files."},
        // A disk map's block gives no length: no NTFS copy is looked for.
        {"NTFS: boot sector zeroed, opened without a length", kWiped, "NTFS", BootZeroed, false,
         "This volume cannot be read here. A Full Scan of its sectors may still find its files."},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fixture = testsupport::FixturePath(std::string(c.disk.fixture) + ".img");
        if (!testsupport::FileExists(fixture)) GTEST_SKIP() << c.disk.fixture << " is not built";
        dirview::Volume volume = VolumeOf(c.disk, c.fileSystem);
        if (!c.lengthKnown) volume.sectors = 0;
        testsupport::TempDir dir;
        const Seen seen = BrowseDamaged(volume, c.disk.Suffix(), [&](const std::string& image) {
            c.damage(image, volume.startSector * c.disk.sectorBytes);
        }, dir);
        EXPECT_TRUE(seen.notice);
        EXPECT_EQ(seen.noticeText, c.notice);
        EXPECT_EQ(seen.folders, (Folders{{"", {}}})) << "the root item alone, without files";
    }
}

}  // namespace
