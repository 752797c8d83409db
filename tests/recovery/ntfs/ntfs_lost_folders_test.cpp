// NTFS volumes whose folders' records are gone (zeroed, or overwritten by another volume's record),
// the rest whole (disk_ntfs_lost_folders_*): every file that names such a folder, live or deleted,
// is listed under "Lost Files" in the group folder of that record number, a folder there with its
// whole subtree. The Full Scan lists and writes each of them with its bytes; the Fast
// Scan lists the deleted ones and marks only the folders that hold one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ondisk/NtfsBootSector.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_volume.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// The records the fixture's folders were given: sub, sub/deep, and the deleted old.
constexpr uint64_t kSubRecord = 64, kDeepRecord = 65, kOldRecord = 66;
constexpr uint64_t kRoot = 5;

struct LostMember {
    const char* fixture;
    uint32_t sectorBytes;
};
const LostMember kLostMembers[] = {{"disk_ntfs_lost_folders_4k", 512},
                                   {"disk_ntfs_lost_folders_512", 512},
                                   {"disk_ntfs_lost_folders_64k", 512},
                                   {"disk_ntfs_lost_folders_s4096", 4096}};

// A record of the volume at `start` zeroed at $MFT's place, and where `mirrorToo` and $MFTMirr's
// cluster holds a copy of it, there too.
damagedvolume::Damage RecordZeroed(uint64_t record, bool mirrorToo = false) {
    return [=](const std::string& image, uint64_t start) {
        const damagedvolume::NtfsPlaces places = damagedvolume::NtfsPlacesAt(image, start);
        damagedvolume::Zero(image, places.mftRecord + record * places.recordBytes, places.recordBytes);
        const ntfs::BootSector boot = ntfs::ReadBootSector(damagedvolume::ReadAt(image, start, 512).data());
        if (mirrorToo && (record + 1) * places.recordBytes <= boot.BytesPerCluster())
            damagedvolume::Zero(image, places.mirrorRecord + record * places.recordBytes, places.recordBytes);
    };
}

// A record of another NTFS volume with records of the same size written over a record: numbered
// other than its place, it is no record of this volume.
damagedvolume::Damage OverwrittenByAnotherVolumesRecord(uint64_t record) {
    const uint64_t theirRecord = record == kRoot ? kRoot + 1 : kRoot;
    return [=](const std::string& image, uint64_t start) {
        const damagedvolume::NtfsPlaces places = damagedvolume::NtfsPlacesAt(image, start);
        const bool small = places.recordBytes == 1024;
        const std::string other = FixturePath(small ? "ntfs_basic.img" : "disk_gpt4k.img");
        const damagedvolume::NtfsPlaces theirs = damagedvolume::NtfsPlacesAt(other, small ? 0 : 256 * 4096);
        ASSERT_EQ(theirs.recordBytes, places.recordBytes);
        damagedvolume::WriteAt(image, places.mftRecord + record * places.recordBytes,
                               damagedvolume::ReadAt(other, theirs.mftRecord + theirRecord * theirs.recordBytes,
                                                     theirs.recordBytes));
    };
}

struct LostCase {
    const char* what;
    damagedvolume::Damage damage;
    // Manifest folders whose files are read in a group folder, longest first: manifest prefix, tree prefix.
    std::vector<std::pair<std::string, std::string>> moved;
    bool needsOtherVolume = false;
};

std::vector<LostCase> LostCases() {
    const std::string first = "Lost Files/$Dir0000001/", second = "Lost Files/$Dir0000002/";
    return {
        {"the root folder's record zeroed at $MFT's place", RecordZeroed(kRoot), {{"", first}}},
        {"the root folder's record zeroed at $MFT's and $MFTMirr's places", RecordZeroed(kRoot, true), {{"", first}}},
        {"a folder's record zeroed", RecordZeroed(kSubRecord), {{"sub/", first}}},
        {"a folder's record and that of the folder inside it zeroed",
         [](const std::string& image, uint64_t start) {
             RecordZeroed(kSubRecord)(image, start);
             RecordZeroed(kDeepRecord)(image, start);
         },
         {{"sub/deep/", second}, {"sub/", first}}},
        {"a deleted folder's record zeroed", RecordZeroed(kOldRecord), {{"old/", first}}},
        {"a folder's record overwritten by another volume's", OverwrittenByAnotherVolumesRecord(kSubRecord),
         {{"sub/", first}}, true},
        {"the root folder's record overwritten by another volume's", OverwrittenByAnotherVolumesRecord(kRoot),
         {{"", first}}, true},
    };
}

std::string TreePathOf(const std::string& manifestPath, const LostCase& c) {
    for (const auto& [from, to] : c.moved)
        if (manifestPath.rfind(from, 0) == 0) return to + manifestPath.substr(from.size());
    return manifestPath;
}

// A path of NTFS's own files ("$Extend/$Quota"), a group folder's name aside.
bool NtfsOwnPath(std::string path) {
    const std::string lost = "Lost Files/$Dir";
    if (path.rfind(lost, 0) == 0) path = path.substr(std::min(path.size(), path.find('/', lost.size()) + 1));
    return path.empty() || path[0] == '$' || path.find("/$") != std::string::npos;
}

// The file nodes, by path, NTFS's own files left out.
std::vector<std::string> FilePaths(const VfsNode* root) {
    std::vector<std::string> files;
    for (const auto& [path, item] : scanharness::TreeByPath(root))
        if (item.node->kind == kNodeFile && !NtfsOwnPath(path)) files.push_back(path);
    return files;
}

bool HoldsDeletedFile(const VfsNode* folder) {
    std::vector<const VfsNode*> stack{folder->firstChild};
    while (!stack.empty()) {
        const VfsNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        if (node->kind == kNodeFile && node->deleted) return true;
        stack.push_back(node->next);
        stack.push_back(node->firstChild);
    }
    return false;
}

class NtfsLostFolders : public ::testing::Test {
protected:
    void TearDown() override { ResetSearchFilter(); }

    // The damaged volume's sectors at byte 0 of a file of their own, for the Fast Scan.
    static std::string VolumeAlone(const std::string& image, uint64_t start, uint32_t sectorBytes, TempDir& work) {
        const std::string volume = work / "volume.img";
        RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=1M iflag=skip_bytes skip=" +
                   std::to_string(start * sectorBytes) + " conv=sparse status=none");
        return volume;
    }

    static std::string Suffix(uint32_t sectorBytes) { return sectorBytes == 512 ? "@ro" : "@4096,ro"; }

    // Each member damaged by each case, in a copy of its own: run(member, case, the volume's first
    // sector, the manifest, the damaged image, the copy's folder).
    using DamagedRun = std::function<void(const LostMember&, const LostCase&, uint64_t,
                                          const std::vector<writerharness::ManifestEntry>&, const std::string&, TempDir&)>;
    static void ForEachDamage(const DamagedRun& run) {
        for (const LostMember& member : kLostMembers) {
            if (!FileExists(FixturePath(std::string(member.fixture) + ".img")))
                GTEST_SKIP() << member.fixture << " is not built";
            const uint64_t start = writerharness::InfoStartSector(member.fixture, "lost.1");
            const auto manifest = writerharness::ReadManifest(member.fixture, "1");
            for (const LostCase& c : LostCases()) {
                SCOPED_TRACE(std::string(member.fixture) + ": " + c.what);
                if (c.needsOtherVolume && !FileExists(FixturePath("ntfs_basic.img"))) continue;
                TempDir work;
                const std::string image = work.CopyFixture(std::string(member.fixture) + ".img", "damaged.img");
                c.damage(image, start * member.sectorBytes);
                run(member, c, start, manifest, image, work);
            }
        }
    }

    // The tree paths of the manifest's files in `states`, sorted.
    static std::vector<std::string> ExpectedPaths(const std::vector<writerharness::ManifestEntry>& manifest,
                                                  const LostCase& c, std::vector<std::string> states) {
        std::vector<std::string> expected;
        for (const writerharness::ManifestEntry& entry : manifest)
            if (std::find(states.begin(), states.end(), entry.state) != states.end())
                expected.push_back(TreePathOf(entry.path, c));
        std::sort(expected.begin(), expected.end());
        return expected;
    }
};

// The Full Scan lists and marks every file of the manifest once, those of a lost folder in its group
// folder, and writes each with its bytes.
TEST_F(NtfsLostFolders, TheFullScanListsAndWritesEveryFileOfALostFolder) {
    ForEachDamage([](const LostMember& member, const LostCase& c, uint64_t start,
                     const std::vector<writerharness::ManifestEntry>& manifest, const std::string& image, TempDir&) {
        ScopedDisks disks(image + Suffix(member.sectorBytes));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // every file, deleted or not
        const scanharness::ScanOutcome outcome = scanharness::RunFullScan(
            engine, "\\\\.\\PHYSICALDRIVE0", start * member.sectorBytes, "Lost partition", 0, member.sectorBytes);
        ASSERT_EQ(outcome.bootResult, 0);
        ASSERT_FALSE(outcome.aborted);
        VfsNode* volume = engine.m_pVfsRoot->firstChild;
        ASSERT_NE(volume, nullptr);

        EXPECT_EQ(FilePaths(engine.m_pVfsRoot), ExpectedPaths(manifest, c, {"live", "deleted"}));
        for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot))
            if (item.node->kind == kNodeFile) {
                EXPECT_TRUE(item.node->marked) << path << " is not marked";
            }

        const uint64_t bytes = writerharness::TickFiles(engine.m_pVfsRoot, [](const VfsNode&) { return true; });
        TempDir out;
        writerharness::RunWriter(engine, bytes, [&] {
            engine.StartRecoverLostNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        for (const writerharness::ManifestEntry& entry : manifest) {
            if (entry.state != "live" && entry.state != "deleted") continue;
            const std::string file = writerharness::ExpectedOutput(out.path(), volume->name, TreePathOf(entry.path, c));
            ASSERT_TRUE(FileExists(file)) << entry.path << " was not written";
            EXPECT_EQ(std::filesystem::file_size(file), entry.size) << entry.path;
            EXPECT_EQ(Sha256OfFile(file), entry.sha256) << entry.path;
        }
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    });
}

// The Fast Scan lists the deleted files of the manifest, those of a lost folder in its group
// folder; of the folders it grouped, only those holding a deleted file are marked (shown), so a
// lost folder of live files alone does not appear.
TEST_F(NtfsLostFolders, TheFastScanListsTheDeletedFilesAndShowsOnlyFoldersHoldingThem) {
    ForEachDamage([](const LostMember& member, const LostCase& c, uint64_t start,
                     const std::vector<writerharness::ManifestEntry>& manifest, const std::string& image, TempDir& work) {
        ScopedDisks disks(VolumeAlone(image, start, member.sectorBytes, work) + Suffix(member.sectorBytes));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        const scanharness::ScanOutcome outcome = scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
        ASSERT_EQ(outcome.bootResult, 0);
        ASSERT_FALSE(outcome.aborted);
        ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);

        EXPECT_EQ(FilePaths(engine.m_pVfsRoot), ExpectedPaths(manifest, c, {"deleted"}));
        for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot)) {
            if (path.rfind("Lost Files/", 0) != 0 || item.node->kind != kNodeFolder) continue;
            EXPECT_EQ(item.node->marked != 0, HoldsDeletedFile(item.node)) << path;
        }
    });
}

}  // namespace
