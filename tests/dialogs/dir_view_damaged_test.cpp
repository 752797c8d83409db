// The partition explorer of a found volume whose boot sector or first MFT record is damaged, opened
// over the volume's row as the found list's double click opens it: it reads the volume through
// what a Full Scan of the row reads it through, and lists in every folder what the intact volume
// lists; where nothing of the volume can be read it says so over the list and names the scan of the
// row's sectors that can still find its files, and so does a folder that cannot be read, saying
// where the Full Scan lists its files. The disk never changes. Damage is made in copies of the
// fixture disks.
#include <gtest/gtest.h>

#include <QLabel>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "dialogs/DLGDirView.h"
#include "dir_view_support.h"
#include "fs/ntfs/ntfs_damage.h"
#include "fs/ntfs/ntfs_records.h"
#include "gui_support.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_disks.h"
#include "recovery/damaged_volume.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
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
// `screenshot`: the name the explorer's picture is saved under as it opens ("": none).
Seen Browse(const dirview::Volume& v, const std::string& screenshot = "") {
    Seen seen;
    dirview::RunExplorer(v, [&](CDLGDirView* dialog) {
        if (!screenshot.empty()) guitest::SaveScreenshot(guitest::Grab(dialog), QString::fromStdString(screenshot));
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
// it unchanged), runs `drive` in it and checks the disk after; the copy's path.
std::string DriveDamaged(const dirview::Volume& volume, const std::string& suffix,
                         const std::function<void(const std::string& image)>& damage, const testsupport::TempDir& dir,
                         const std::function<void(CDLGDirView*)>& drive) {
    const std::string image = dir.CopyFixture(std::filesystem::path(volume.image).filename().string(), "damaged.img");
    damage(image);
    const std::string before = testsupport::ImageDigest(image);
    dirview::Volume v = volume;
    v.image = image;
    {
        testsupport::ScopedDisks disks(image + suffix);
        testsupport::ScopedMessageBoxes boxes;
        dirview::RunExplorer(v, drive);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    }
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the explorer wrote to the disk";
    return image;
}

Seen BrowseDamaged(const dirview::Volume& volume, const std::string& suffix,
                   const std::function<void(const std::string& image)>& damage, const testsupport::TempDir& dir,
                   const std::string& screenshot = "") {
    Seen seen;
    DriveDamaged(volume, suffix, damage, dir, [&](CDLGDirView* dialog) {
        if (!screenshot.empty()) guitest::SaveScreenshot(guitest::Grab(dialog), QString::fromStdString(screenshot));
        seen.notice = dialog->Notice()->isVisible();
        seen.noticeText = dialog->Notice()->text().toStdString();
        seen.folders = dirview::BrowseEverything(dialog);
    });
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

// Where the Full Scan lists the files of a folder the explorer cannot read: under "Lost Files" where
// the folder's record is gone, else where they were (the root's at the volume's top level).
enum class Place { kLostFiles, kInPlace };

std::string FullScanSentence(uint64_t first, uint64_t last, Place place, bool root) {
    const std::string where = place == Place::kLostFiles ? "under \"Lost Files\""
                              : root                     ? "at the volume's top level"
                                                         : "in the same folder";
    return "A Full Scan of sectors " + std::to_string(first) + " to " + std::to_string(last) + " lists its files " +
           where + ".";
}

std::string RootFolderNoticeFor(uint64_t first, uint64_t last, Place place = Place::kLostFiles) {
    return "The root folder of this volume cannot be read. " + FullScanSentence(first, last, place, true);
}

std::string FolderNoticeFor(uint64_t first, uint64_t last, Place place) {
    return "This folder cannot be read. " + FullScanSentence(first, last, place, false);
}

// The disks of the shared table: every volume a search lists on each, opened over its row, lists
// what the intact volume lists, or, where no MFT can be read, says so and names the Disk Deep Scan,
// or, where the root folder's record cannot, the Full Scan.
TEST_F(DamagedExplorer, EveryRowOfTheDamagedDisksListsWhatTheIntactVolumeLists) {
    for (const damageddisks::Disk& disk : damageddisks::Disks()) {
        SCOPED_TRACE(disk.what);
        const std::string fixture = testsupport::FixturePath(std::string(disk.fixture) + ".img");
        if (!disk.Built()) GTEST_SKIP() << disk.fixture << " is not built";
        for (const damageddisks::Volume& row : disk.volumes) {
            SCOPED_TRACE(std::to_string(row.first) + "-" + std::to_string(row.last));
            const dirview::Volume volume{fixture, disk.sectorBytes, row.first, row.fileSystem,
                                         std::string("(*)") + row.label, row.last - row.first + 1};
            // An older volume is what the disk holds with the copy in the row's last sector put back
            // at its start.
            testsupport::TempDir olderDir;
            dirview::Volume intactVolume = volume;
            if (row.older) {
                intactVolume.image = olderDir.CopyFixture(std::string(disk.fixture) + ".img", "older.img");
                WriteAt(intactVolume.image, row.first * disk.sectorBytes,
                        ReadAt(intactVolume.image, row.last * disk.sectorBytes, disk.sectorBytes));
            }
            const bool rootAlone = row.mftUnreadable || row.rootFolderLost;
            const Folders intact = rootAlone ? Folders{{"", {}}} : IntactFolders(intactVolume, disk.sectorBytes);
            ASSERT_GT(intact.size(), rootAlone ? 0u : 1u);
            testsupport::TempDir dir;
            const Seen seen = BrowseDamaged(volume, disk.ImageSuffix(), disk.damage, dir);
            EXPECT_EQ(seen.notice, rootAlone) << seen.noticeText;
            if (row.mftUnreadable) {
                EXPECT_EQ(seen.noticeText, MftNoticeFor(row.first, row.last));
            }
            if (row.rootFolderLost) {
                EXPECT_EQ(seen.noticeText, RootFolderNoticeFor(row.first, row.last));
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

// ---- Folders that cannot be read ----

// The members of the lost-folders fixture: files in the root, in "sub" (record 64) and in
// "sub/deep"; 512 B to 64 KiB clusters, 4,096-byte sectors.
const Disk kLostFolderMembers[] = {{"disk_ntfs_lost_folders_4k", 512},
                                   {"disk_ntfs_lost_folders_512", 512},
                                   {"disk_ntfs_lost_folders_64k", 512},
                                   {"disk_ntfs_lost_folders_s4096", 4096}};
constexpr uint64_t kRootRecord = 5, kSubRecord = 64;

// A record zeroed at $MFT's place, and at $MFTMirr's too where `mirrorToo` and its cluster holds a copy.
Damage RecordZeroed(uint64_t record, bool mirrorToo = false) {
    return [=](const std::string& image, uint64_t start) {
        const NtfsPlaces places = NtfsPlacesAt(image, start);
        Zero(image, places.mftRecord + record * places.recordBytes, places.recordBytes);
        const ntfs::BootSector boot = ntfs::ReadBootSector(ReadAt(image, start, 512).data());
        if (mirrorToo && (record + 1) * places.recordBytes <= boot.BytesPerCluster())
            Zero(image, places.mirrorRecord + record * places.recordBytes, places.recordBytes);
    };
}

// $MFTMirr's copy of record 1 ($MFTMirr's own), numbered 1, written at the record's place.
Damage OtherRecordWritten(uint64_t record) {
    return [=](const std::string& image, uint64_t start) {
        const NtfsPlaces places = NtfsPlacesAt(image, start);
        WriteAt(image, places.mftRecord + record * places.recordBytes,
                ReadAt(image, places.mirrorRecord + places.recordBytes, places.recordBytes));
    };
}

// The record rewritten with its update sequence kept whole, after `change` has had its bytes.
Damage RecordChanged(uint64_t record, std::function<void(std::vector<uint8_t>& bytes)> change) {
    return [=](const std::string& image, uint64_t start) {
        const ntfsdamage::NtfsImage volume(image, static_cast<int64_t>(start));
        std::vector<uint8_t> bytes = volume.Record(static_cast<int64_t>(record));
        change(bytes);
        volume.PutRecord(static_cast<int64_t>(record), bytes);
    };
}

// The folder's $I30 index root renamed "$I31": its record and its name stand, its index is gone.
Damage IndexRootRenamed(uint64_t record) {
    return RecordChanged(record, [](std::vector<uint8_t>& r) {
        for (size_t at = le::U16(r.data() + 0x14); at + 16 <= r.size();) {
            const uint32_t type = le::U32(r.data() + at), length = le::U32(r.data() + at + 4);
            if (type == 0xFFFFFFFF || length == 0) break;
            const size_t name = at + le::U16(r.data() + at + 10);
            if (type == 0x90 && r[at + 9] == 4 && r[name + 6] == '0') r[name + 6] = '1';
            at += length;
        }
    });
}

// The folder's record flagged as not in use, a folder's still, as a deletion left half done leaves it.
Damage MarkedNotInUse(uint64_t record) {
    return RecordChanged(record, [](std::vector<uint8_t>& r) { r[22] &= 0xFE; });
}

// The files a Full Scan of the row lists in the damaged copy, by their path from the volume's node;
// where `write`, each written by the NTFS writer, with the sha256 of what was written ("" else).
std::map<std::string, std::string> FullScanOfRow(const dirview::Volume& volume, const std::string& image,
                                                 const std::string& suffix, bool write) {
    testsupport::ScopedDisks disks(image + suffix);
    testsupport::ScopedMessageBoxes boxes;
    ResetSearchFilter();
    g_bSearchListedTypes = 0;  // every file
    CRecoveryEngine engine;
    engine.Init();
    const scanharness::ScanOutcome outcome =
        scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", volume.startSector * volume.sectorSize,
                                 "Lost partition", volume.sectors, volume.sectorSize);
    EXPECT_EQ(outcome.bootResult, 0);
    EXPECT_FALSE(outcome.aborted);
    testsupport::TempDir out;
    if (write && outcome.bootResult == 0 && !outcome.aborted) {
        const uint64_t total = writerharness::TickFiles(engine.m_pVfsRoot, [](const VfsNode&) { return true; });
        writerharness::RunWriter(engine, total, [&] {
            engine.StartRecoverLostNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    }
    std::map<std::string, std::string> files;
    const std::string top = engine.m_pVfsRoot->firstChild ? engine.m_pVfsRoot->firstChild->name : "";
    for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot))
        if (item.node->kind == kNodeFile)
            files[path] =
                write ? testsupport::Sha256OfFile(writerharness::ExpectedOutput(out.path(), top, path)) : "";
    engine.Cleanup();
    ResetSearchFilter();
    return files;
}

// The paths of the files a Full Scan of the row lists in the damaged copy, from the volume's node.
std::set<std::string> FullScanFiles(const dirview::Volume& volume, const std::string& image,
                                    const std::string& suffix) {
    std::set<std::string> paths;
    for (const auto& [path, written] : FullScanOfRow(volume, image, suffix, false)) paths.insert(path);
    return paths;
}

// Each file of `rows` (the intact folder's) is listed by the Full Scan where the notice says: at the
// folder's path ("" for the root), or below "Lost Files" and not at that path.
void ExpectFullScanListsThem(const std::set<std::string>& scanned, const std::string& folder,
                             const std::set<dirview::Row>& rows, Place place) {
    ASSERT_FALSE(rows.empty());
    for (const dirview::Row& row : rows) {
        const std::string name = row.at(0), atFolder = folder.empty() ? name : folder + "/" + name;
        const bool inLostFiles = std::any_of(scanned.begin(), scanned.end(), [&](const std::string& path) {
            return path.rfind("Lost Files/", 0) == 0 && path.size() > name.size() &&
                   path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
        });
        if (place == Place::kInPlace) {
            EXPECT_TRUE(scanned.count(atFolder)) << atFolder << " is not where the notice says";
        } else {
            EXPECT_FALSE(scanned.count(atFolder)) << atFolder << " is listed where the folder was";
            EXPECT_TRUE(inLostFiles) << name << " is not under \"Lost Files\"";
        }
    }
}

struct UnreadFolderCase {
    const char* what;
    Damage damage;
    Place place;
};

// The root folder of an NTFS volume that cannot be read, the rest whole: the explorer, which reads
// folders through their indexes from the root's on, says so over the root item alone and names the
// Full Scan of the row's sectors and where it lists the files, as a Full Scan of the damaged copy
// does list them: under "Lost Files" where the root's record is gone (zeroed at $MFT's place, at
// $MFTMirr's too where its cluster holds a copy, or another record numbered otherwise written
// there); at the volume's top level where the record stands and only its index cannot be read.
TEST_F(DamagedExplorer, AVolumeWhoseRootFolderCannotBeReadNamesTheFullScan) {
    const UnreadFolderCase cases[] = {
        {"the root folder's record zeroed at $MFT's place", RecordZeroed(kRootRecord), Place::kLostFiles},
        {"the root folder's record zeroed at $MFT's and $MFTMirr's places", RecordZeroed(kRootRecord, true),
         Place::kLostFiles},
        {"another record written over the root folder's", OtherRecordWritten(kRootRecord), Place::kLostFiles},
        {"the root folder's index root renamed, its record whole", IndexRootRenamed(kRootRecord), Place::kInPlace},
        {"the root folder's record flagged not in use", MarkedNotInUse(kRootRecord), Place::kInPlace},
    };
    for (const Disk& disk : kLostFolderMembers) {
        if (!testsupport::FileExists(testsupport::FixturePath(std::string(disk.fixture) + ".img")))
            GTEST_SKIP() << disk.fixture << " is not built";
        const dirview::Volume volume = VolumeOf(disk, "NTFS");
        const uint64_t last = volume.startSector + volume.sectors - 1;
        const Folders intact = IntactFolders(volume, disk.sectorBytes);
        for (const UnreadFolderCase& c : cases) {
            SCOPED_TRACE(std::string(disk.fixture) + ": " + c.what);
            testsupport::TempDir dir;
            const bool first = disk.fixture == kLostFolderMembers[0].fixture;
            const std::string screenshot = !first                      ? ""
                                           : &c == &cases[0]           ? "dir_view_root_folder_unreadable"
                                           : c.place == Place::kInPlace ? "dir_view_root_index_unreadable"
                                                                       : "";
            std::string image;
            const Seen seen = BrowseDamaged(volume, disk.Suffix(), [&](const std::string& copy) {
                image = copy;
                c.damage(copy, volume.startSector * disk.sectorBytes);
            }, dir, screenshot);
            EXPECT_TRUE(seen.notice);
            EXPECT_EQ(seen.noticeText, RootFolderNoticeFor(volume.startSector, last, c.place));
            EXPECT_EQ(seen.folders, (Folders{{"", {}}})) << "the root item alone, without files";
            ExpectFullScanListsThem(FullScanFiles(volume, image, disk.Suffix()), "", intact.at(""), c.place);
        }
    }
}

// A folder below the root that cannot be read opens empty with a notice over the list, as the root's
// does: it names the Full Scan of the row's sectors and where that lists the folder's files, as a
// Full Scan of the damaged copy does list them: under "Lost Files" where the folder's record is gone
// (zeroed, or another record numbered otherwise written there), in the same folder where its record
// and name stand. A click on another folder takes the notice away and shows that folder's files; a
// click back on the folder brings it back.
TEST_F(DamagedExplorer, AFolderThatCannotBeReadSaysWhereTheFullScanListsItsFiles) {
    const UnreadFolderCase cases[] = {
        {"sub's record zeroed", RecordZeroed(kSubRecord), Place::kLostFiles},
        {"another record written over sub's", OtherRecordWritten(kSubRecord), Place::kLostFiles},
        {"sub's index root renamed, its record whole", IndexRootRenamed(kSubRecord), Place::kInPlace},
        {"sub's record flagged not in use", MarkedNotInUse(kSubRecord), Place::kInPlace},
    };
    for (const Disk& disk : kLostFolderMembers) {
        if (!testsupport::FileExists(testsupport::FixturePath(std::string(disk.fixture) + ".img")))
            GTEST_SKIP() << disk.fixture << " is not built";
        const dirview::Volume volume = VolumeOf(disk, "NTFS");
        const uint64_t last = volume.startSector + volume.sectors - 1;
        const Folders intact = IntactFolders(volume, disk.sectorBytes);
        ASSERT_TRUE(intact.count("sub"));
        for (const UnreadFolderCase& c : cases) {
            SCOPED_TRACE(std::string(disk.fixture) + ": " + c.what);
            const bool shot = disk.fixture == kLostFolderMembers[0].fixture &&
                              (&c == &cases[0] || c.place == Place::kInPlace);
            testsupport::TempDir dir;
            std::string image;
            const std::string notice = FolderNoticeFor(volume.startSector, last, c.place);
            DriveDamaged(volume, disk.Suffix(), [&](const std::string& copy) {
                image = copy;
                c.damage(copy, volume.startSector * disk.sectorBytes);
            }, dir, [&](CDLGDirView* dialog) {
                CTreeCtrl* tree = dialog->Tree();
                const HTREEITEM root = tree->GetRootItem();
                ASSERT_NE(root, nullptr);
                EXPECT_FALSE(dialog->Notice()->isVisible()) << "the root folder reads";
                HTREEITEM sub = nullptr;
                for (HTREEITEM child = tree->GetChildItem(root); child; child = tree->GetNextSiblingItem(child))
                    if (tree->GetItemText(child) == "sub") sub = child;
                ASSERT_NE(sub, nullptr);
                ASSERT_TRUE(dirview::ClickItemLabel(tree, sub));
                EXPECT_TRUE(dialog->Notice()->isVisible());
                EXPECT_EQ(dialog->Notice()->text().toStdString(), notice);
                EXPECT_EQ(dialog->List()->GetItemCount(), 0);
                EXPECT_EQ(tree->GetChildItem(sub), nullptr) << "no subfolder read from a folder that cannot be";
                if (shot) {
                    guitest::SaveScreenshot(guitest::Grab(dialog), c.place == Place::kLostFiles
                                                                       ? "dir_view_folder_unreadable"
                                                                       : "dir_view_folder_index_unreadable");
                }
                ASSERT_TRUE(dirview::ClickItemLabel(tree, root));
                EXPECT_FALSE(dialog->Notice()->isVisible());
                EXPECT_EQ(dirview::ListRows(dialog->List()), intact.at(""));
                ASSERT_TRUE(dirview::ClickItemLabel(tree, sub));
                EXPECT_TRUE(dialog->Notice()->isVisible());
                EXPECT_EQ(dialog->Notice()->text().toStdString(), notice);
            });
            ExpectFullScanListsThem(FullScanFiles(volume, image, disk.Suffix()), "sub", intact.at("sub"), c.place);
        }
    }
}

// ---- A hostile first record in $MFTMirr ----

// A run of `length` clusters starting `delta` clusters from the previous run's start.
using MftRun = std::pair<int64_t, int64_t>;

// The mapping pairs of the runs, each field in as few bytes as hold it with its sign.
std::vector<uint8_t> MappingPairs(const std::vector<MftRun>& runs) {
    std::vector<uint8_t> pairs;
    for (const auto& [length, delta] : runs) {
        std::vector<uint8_t> fields[2];
        int64_t values[2] = {length, delta};
        for (int f = 0; f < 2; ++f) {
            for (int64_t v = values[f];;) {
                fields[f].push_back(static_cast<uint8_t>(v));
                const bool negative = fields[f].back() & 0x80;
                v >>= 8;
                if ((v == 0 && !negative) || (v == -1 && negative)) break;
            }
        }
        pairs.push_back(static_cast<uint8_t>(fields[1].size() << 4 | fields[0].size()));
        for (const std::vector<uint8_t>& field : fields) pairs.insert(pairs.end(), field.begin(), field.end());
    }
    pairs.push_back(0);
    return pairs;
}

// $MFT's first record zeroed and $MFTMirr's copy of it made anew, with valid fix-ups: its
// attributes as they were, but its $DATA giving these runs after a first one at $MFT's own cluster,
// so that the copy is taken as the first record of the MFT there.
Damage HostileMirrorRecord(std::function<std::vector<MftRun>(int64_t mftLcn, int64_t volumeClusters)> runs) {
    return [runs](const std::string& image, uint64_t start) {
        const NtfsPlaces places = NtfsPlacesAt(image, start);
        const ntfsdamage::NtfsImage volume(image, static_cast<int64_t>(start));
        const std::vector<uint8_t> old = volume.Record(0);
        const ntfs::BootSector boot = ntfs::ReadBootSector(ReadAt(image, start, ntfs::kBootSectorBytes).data());
        const std::vector<MftRun> list = runs(static_cast<int64_t>(boot.mftLcn), volume.totalClusters());
        int64_t clusters = 0;
        for (const MftRun& run : list) clusters = run.first > INT64_MAX - clusters ? INT64_MAX : clusters + run.first;
        const int64_t allocated = std::min(clusters, INT64_MAX / volume.clusterSize()) * volume.clusterSize();
        ntfstest::RecordBuilder record(places.recordBytes);
        for (size_t at = le::U16(old.data() + 0x14); at + 8 <= old.size();) {
            const uint32_t type = le::U32(old.data() + at), length = le::U32(old.data() + at + 4);
            if (type == 0xFFFFFFFF || length == 0 || at + length > old.size()) break;
            if (type == 0x80 && old[at + 9] == 0)
                record.NonResident(0x80, 0, clusters - 1, MappingPairs(list), allocated, allocated, allocated);
            else
                record.Raw(old.data() + at);
            at += length;
        }
        record.Protect(0x4B56);
        Zero(image, places.mftRecord, places.recordBytes);
        WriteAt(image, static_cast<int64_t>(places.mirrorRecord), record.bytes());
    };
}

// The explorer's read mount takes $MFTMirr's first record where $MFT's is gone: one whose runs leave
// the volume, claim more clusters than a disk holds or wrap round, or come by the hundred, ends with
// the notice naming the Full Scan (which reads what of the $MFT lies in the volume), at once, without
// a message box, within a few megabytes; the disk stays unchanged. Through the boot sector's copy as
// through the volume's own.
TEST_F(DamagedExplorer, AHostileFirstRecordInTheMirrorEndsWithTheNotice) {
    const std::string fixture = testsupport::FixturePath("disk_wiped.img");
    if (!testsupport::FileExists(fixture)) GTEST_SKIP() << "disk_wiped is not built";
    const dirview::Volume volume = VolumeOf(kWiped, "NTFS");
    // $MFT's own first run of the fixture, whole: record 5, the root folder's, lies in it.
    const int64_t mftClusters = ntfsdamage::NtfsImage(fixture, int64_t(volume.startSector * 512)).RunOf(0, 0x80).length;
    ASSERT_GT(mftClusters, 2);
    struct Case {
        const char* what;
        std::function<std::vector<MftRun>(int64_t mftLcn, int64_t volumeClusters)> runs;
    };
    const Case cases[] = {
        {"a second run past the volume's end",
         [&](int64_t mft, int64_t clusters) {
             return std::vector<MftRun>{{mftClusters, mft}, {16, clusters + 1000 - mft}};
         }},
        {"one run of 2^40 clusters", [](int64_t mft, int64_t) { return std::vector<MftRun>{{int64_t{1} << 40, mft}}; }},
        {"runs of 2^62 clusters, wrapping the VCNs round",
         [](int64_t mft, int64_t) {
             return std::vector<MftRun>{{int64_t{1} << 62, mft}, {int64_t{1} << 62, 1}, {int64_t{1} << 62, 1}};
         }},
        {"a run far before the volume's start, the LCN going negative",
         [&](int64_t mft, int64_t) { return std::vector<MftRun>{{mftClusters, mft}, {16, -(int64_t{1} << 50)}}; }},
        {"150 runs of one cluster, every other one past the volume",
         [](int64_t mft, int64_t clusters) {
             std::vector<MftRun> runs{{1, mft}};
             for (int i = 0; i < 150; ++i) runs.push_back({1, i % 2 == 0 ? clusters : 1 - clusters});
             return runs;
         }},
    };
    const std::string notice = "This volume cannot be read here. A Full Scan of sectors 86016 to 135167 may still "
                               "find its files.";
    for (const Case& c : cases) {
        for (const bool bootZeroed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bootZeroed ? ", through the boot sector's copy" : ""));
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const auto started = std::chrono::steady_clock::now();
            testsupport::TempDir dir;
            const Damage damage = HostileMirrorRecord(c.runs);
            const Seen seen = BrowseDamaged(volume, kWiped.Suffix(), [&](const std::string& image) {
                const uint64_t start = volume.startSector * 512;
                bootZeroed ? AndBootZeroed(damage)(image, start) : damage(image, start);
            }, dir);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
            EXPECT_TRUE(seen.notice);
            EXPECT_EQ(seen.noticeText, notice);
            EXPECT_EQ(seen.folders, (Folders{{"", {}}})) << "the root item alone, without files";
        }
    }
}

// ---- A count lowered below the master file table ----

struct LoweredCountCase {
    const char* what;
    Disk disk;
    uint64_t count;    // sectors, below $MFT's first cluster
    bool lengthKnown;  // opened from a found row; a disk map's block gives no length
};

// A tool lowered the boot sector's count below the master file table's runs, mkntfs's copy of the
// boot sector past the old count zeroed: the explorer cannot read the volume. The Full Scan of the
// row reads the $MFT's runs over the row's sectors, and lists and writes every file of the volume
// in its folder: the notice names that scan. Opened without a length, the scan of a range no longer
// than the count stops at the master file table: the notice names the Disk Deep Scan, as before.
TEST_F(DamagedExplorer, ACountLoweredBelowTheMftNamesTheFullScanThatReadsIt) {
    const LoweredCountCase cases[] = {
        {"64 KiB clusters, the count at 200 sectors", kLostFolderMembers[2], 200, true},
        {"4 KiB clusters", kLostFolderMembers[0], 24, true},
        {"512-byte clusters", kLostFolderMembers[1], 31, true},
        {"4,096-byte sectors", kLostFolderMembers[3], 3, true},
        {"64 KiB clusters, opened without a length", kLostFolderMembers[2], 200, false},
    };
    for (const LoweredCountCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!testsupport::FileExists(testsupport::FixturePath(std::string(c.disk.fixture) + ".img")))
            GTEST_SKIP() << c.disk.fixture << " is not built";
        const dirview::Volume row = VolumeOf(c.disk, "NTFS");
        dirview::Volume volume = row;
        if (!c.lengthKnown) volume.sectors = 0;
        const uint64_t start = volume.startSector * c.disk.sectorBytes;
        const auto lowered = [&](const std::string& image) {
            const NtfsPlaces places = NtfsPlacesAt(image, start);
            ASSERT_GE(places.mftRecord, start + (c.count + 1) * c.disk.sectorBytes) << "the count reaches the $MFT";
            NtfsCopyZeroed(image, start);
            std::vector<uint8_t> boot = ReadAt(image, start, ntfs::kBootSectorBytes);
            le::Put64(boot.data() + 0x28, c.count);
            WriteAt(image, start, boot);
        };
        testsupport::TempDir dir;
        std::string image;
        const Seen seen = BrowseDamaged(volume, c.disk.Suffix(), [&](const std::string& copy) {
            image = copy;
            lowered(copy);
        }, dir, &c == &cases[0] ? "dir_view_count_below_the_mft" : "");
        const std::string first = std::to_string(row.startSector), last = std::to_string(row.startSector + row.sectors - 1);
        EXPECT_TRUE(seen.notice);
        EXPECT_EQ(seen.noticeText,
                  c.lengthKnown ? "This volume cannot be read here. A Full Scan of sectors " + first + " to " + last +
                                      " may still find its files."
                                : "The master file table of this volume cannot be read. A Disk Deep Scan of its "
                                  "sectors can still find its files by their contents.");
        EXPECT_EQ(seen.folders, (Folders{{"", {}}})) << "the root item alone, without files";
        if (!c.lengthKnown) continue;
        // What the notice promises: every file in its folder, whole.
        std::map<std::string, std::string> expected;
        for (const writerharness::ManifestEntry& entry : writerharness::ReadManifest(c.disk.fixture, "1"))
            if (entry.state == "live" || entry.state == "deleted") expected[entry.path] = entry.sha256;
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(FullScanOfRow(row, image, c.disk.Suffix(), true), expected);
    }
}

}  // namespace
