// The Full Scan of every volume the lost-partition search lists on a disk damaged in one place, at
// the row exactly as listed: the scan reads the volume (through its boot sector's copy where the
// row was found through it), and every file it lists is written with the bytes the fixture holds;
// a volume whose master file table is gone ends failed with a word and lists nothing. Neither the
// search nor the scan nor the writers change the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disk/PartitionSearch.h"
#include "disk/scan_support.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/SearchFilter.h"
#include "recovery/damaged_disks.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

namespace {

const char* const kFoundVolumeDisk = "\\\\.\\PHYSICALDRIVE0";
const char* const kFoundVolumeMftUnreadable =
    "The master file table of this volume cannot be read. A Disk Deep Scan of the same sectors can still find its "
    "files by their contents.";

std::string RowText(uint64_t first, uint64_t last, const std::string& fileSystem, const std::string& label) {
    return std::to_string(first) + "-" + std::to_string(last) + " " + fileSystem + " " + label;
}

// The files of an NTFS volume image as fls and icat read them, in the manifest's form: live and
// deleted files with their unnamed data, NTFS's own files and named streams left out.
std::vector<writerharness::ManifestEntry> FilesAsTheToolsReadThem(const std::string& volume) {
    std::vector<writerharness::ManifestEntry> entries;
    std::istringstream lines(testsupport::RunCommand("fls -r -p " + testsupport::ShellQuote(volume)));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // "r/r" a file named in its folder, "-/r" a deleted one whose name only its record keeps.
        if ((line.rfind("r/r ", 0) != 0 && line.rfind("-/r ", 0) != 0) || tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.empty() || path[0] == '$' || path.find(':') != std::string::npos) continue;
        const bool deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
        std::string inode = line.substr(line.rfind(' ', tab) + 1);
        inode = inode.substr(0, inode.find(':'));
        const std::string data = testsupport::RunCommand("icat " + testsupport::ShellQuote(volume) + " " + inode);
        const std::string file = volume + ".file";
        std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        entries.push_back({"-", deleted ? "deleted" : "live", path, data.size(), testsupport::Sha256OfFile(file)});
    }
    return entries;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class FoundVolumesFullScan : public scantest::ScanTest {
protected:
    void TearDown() override {
        g_MyPartition.StopSearchThreads();
        g_bStopRequested = 0;
        ResetSearchFilter();
        ScanTest::TearDown();
    }

    // One search of the whole disk as the wizard runs it (to the count of its sectors); its rows.
    std::vector<FoundPartitionRow> Search(bool full) {
        FoundPartitionList list;
        std::atomic<uint8_t> finished{0}, active{0}, searching{0};
        std::atomic<uint64_t> done{0}, current{0};
        const auto start = full ? &CMyPartition::StartLostPartitionSearch2 : &CMyPartition::StartLostPartitionSearch;
        (g_MyPartition.*start)(&list, &finished, 0, &done, &current, 0, g_MyPartition.GetDiskTotalSectors(0), &active,
                               &searching);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(finished) << (full ? "Full" : "Quick") << " search";
        g_MyPartition.JoinSearchThread();
        return list.Rows();
    }

    // Runs the Full Scan of the row's range as the window does: the file system of the boot
    // sector it is read through, then that family's scan. The engine holds the result; true when
    // the volume was read and its files can be written.
    bool ScanRange(CRecoveryEngine& engine, const FoundPartitionRow& row, const damageddisks::Volume& volume,
                   uint32_t sectorBytes, const testsupport::ScopedMessageBoxes& boxes) {
        const bool ntfs = std::string(volume.fileSystem) == "NTFS";
        const bool fat16 = std::string(volume.fileSystem) == "FAT16";
        const uint64_t startByte = row.first * sectorBytes, sectors = row.last - row.first + 1;
        engine.Init();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // every file, deleted or not
        engine.ClearSource();
        engine.SetSource(kFoundVolumeDisk, "Lost partition", startByte, sectors, sectorBytes);
        const CRecoveryEngine::LostFileSystem kind = engine.ProbeLostFileSystem();
        EXPECT_EQ(kind, ntfs    ? CRecoveryEngine::kLostNtfs
                        : fat16 ? CRecoveryEngine::kLostFat16
                                : CRecoveryEngine::kLostFat32);
        if (ntfs) {
            const scanharness::ScanOutcome outcome =
                scanharness::RunFullScan(engine, kFoundVolumeDisk, startByte, "Lost partition", sectors, sectorBytes);
            EXPECT_EQ(outcome.bootResult, 0);
            EXPECT_EQ(engine.LostBootReadFromCopy(), volume.throughCopy);
            EXPECT_EQ(outcome.aborted, volume.mftUnreadable);
            EXPECT_EQ(engine.MftUnreadable(), volume.mftUnreadable);
            std::vector<std::string> shown;
            for (const auto& call : boxes.calls()) shown.push_back(call.text);
            EXPECT_EQ(shown, volume.mftUnreadable ? std::vector<std::string>{kFoundVolumeMftUnreadable}
                                                  : std::vector<std::string>{});
            if (volume.mftUnreadable) {
                EXPECT_EQ(engine.m_pVfsRoot ? engine.m_pVfsRoot->firstChild : nullptr, nullptr) << "a tree was listed";
                return false;
            }
            return outcome.bootResult == 0 && !outcome.aborted;
        }
        engine.SetScanMode(0);
        engine.SetFileSystemName(volume.fileSystem);
        engine.ClearBootFields();
        const int boot = fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector();
        EXPECT_EQ(boot, 0);
        EXPECT_EQ(engine.LostBootReadFromCopy(), volume.throughCopy);
        if (boot != 0) return false;
        scanharness::EnsureBlockBuffer();
        g_u64ScanTotal = sectors;
        g_u64ScanDone = 0;
        g_bJobRunning = 1;
        g_bScanAborted = 0;
        if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
        else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
        engine.WaitForWorker();
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_bScanAborted.load(), 0);
        for (const auto& call : boxes.calls()) ADD_FAILURE() << call.text;
        return g_bScanAborted == 0;
    }

    // Ticks every file the scan listed, writes them and compares each written file of the
    // manifest's volume with it; the files the row lists as not whole or guessed must be counted as
    // not recovered completely, the writer's notice giving each reason on a line of its own with
    // one of its files, and those not whole come out no longer than the manifest has them.
    template <class Node, class StartWriter>
    void RecoverEveryFileAndCompare(CRecoveryEngine& engine, Node* root, bool fat,
                                    const std::vector<writerharness::ManifestEntry>& manifest,
                                    const damageddisks::Volume& volume, const testsupport::ScopedMessageBoxes& boxes,
                                    StartWriter startWriter) {
        ASSERT_NE(root->firstChild, nullptr) << "no volume node";
        const std::string top = root->firstChild->name;
        const uint64_t total = writerharness::TickFiles(root, [](const Node&) { return true; });
        testsupport::TempDir out;
        writerharness::RunWriter(engine, total, [&] { startWriter(out.path() + "/"); });
        EXPECT_EQ(g_bJobRunning.load(), 0);
        const size_t notWhole = volume.notWhole.size(), guessed = volume.guessed.size(),
                     pastCount = volume.pastCount.size();
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), notWhole + guessed + pastCount);
        std::vector<std::string> notices;
        for (const auto& call : boxes.calls()) notices.push_back(call.text);
        ASSERT_EQ(notices.size(), notWhole + guessed + pastCount ? 1u : 0u) << (notices.empty() ? "" : notices.front());
        if (notWhole + guessed + pastCount) {
            const auto files = [](size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
            const auto its = [](size_t n) { return std::string(n == 1 ? "its" : "their"); };
            // `line` is `counted` naming one of `paths`.
            const auto namesOne = [&](const std::string& line, const std::string& counted,
                                      const std::vector<const char*>& paths) {
                return std::any_of(paths.begin(), paths.end(), [&](const char* path) {
                    const std::string output = writerharness::ExpectedOutput("", top, path).substr(1);
                    return line == counted + out.path() + "/" + output + "\".";
                });
            };
            std::vector<std::string> lines;
            for (size_t from = 0, end = 0; end != std::string::npos; from = end + 2) {
                end = notices[0].find("\r\n", from);
                lines.push_back(notices[0].substr(from, end == std::string::npos ? end : end - from));
            }
            ASSERT_EQ(lines.size(), (notWhole ? 1u : 0u) + (pastCount ? 1u : 0u) + (guessed ? 1u : 0u)) << notices[0];
            if (notWhole) {
                EXPECT_TRUE(namesOne(lines.front(),
                                     files(notWhole) + " could not be recovered completely: " + its(notWhole) +
                                         " data could not be read from the disk (damaged or overwritten), for "
                                         "example \"",
                                     volume.notWhole))
                    << lines.front();
            }
            if (pastCount) {
                const std::string& line = lines[notWhole ? 1 : 0];
                const std::string them = pastCount == 1 ? "it." : "them.";
                EXPECT_TRUE(namesOne(line.substr(0, line.size() - (" A Full Scan over a longer range reads " + them).size()),
                                     files(pastCount) + " could not be recovered completely: " + its(pastCount) +
                                         " data lies past the end of the volume as its boot sector counts it, for "
                                         "example \"",
                                     volume.pastCount))
                    << line;
                EXPECT_TRUE(line.ends_with("\". A Full Scan over a longer range reads " + them)) << line;
            }
            if (guessed) {
                EXPECT_TRUE(namesOne(lines.back(),
                                     files(guessed) + " may not be recovered completely: " + its(guessed) +
                                         " cluster chain was lost, and " + its(guessed) +
                                         " data was taken from the clusters that follow, for example \"",
                                     volume.guessed))
                    << lines.back();
            }
        }

        // FAT short names come out as stored, in capitals.
        std::map<std::string, std::string> written;
        for (const std::string& file : writerharness::FilesBelow(out.path())) written[fat ? LowerAscii(file) : file] = file;
        size_t compared = 0;
        for (const writerharness::ManifestEntry& entry : manifest) {
            if (entry.state != "live" && entry.state != "deleted") continue;
            // The FAT scan of a found volume keeps no empty file below the root; one in the root,
            // live or deleted, is written empty.
            if (fat && entry.size == 0 && entry.path.find('/') != std::string::npos) continue;
            // A file of a volume whose root folder's record is gone is read in the root's group folder.
            std::string path = volume.rootFolderLost ? "Lost Files/$Dir0000001/" + entry.path : entry.path;
            const auto outputOf = [&](const std::string& treePath) {
                const std::string relative = writerharness::ExpectedOutput("", top, treePath).substr(1);
                return fat ? LowerAscii(relative) : relative;
            };
            if (fat && entry.state == "deleted" && !written.count(outputOf(path))) {
                // A deleted short-name entry has lost its first character on disk.
                const size_t slash = path.rfind('/');
                path[slash == std::string::npos ? 0 : slash + 1] = '_';
            }
            const auto found = written.find(outputOf(path));
            if (found == written.end()) {
                ADD_FAILURE() << entry.state << " " << entry.path << " was not written";
                continue;
            }
            const std::string file = out.path() + "/" + found->second;
            const auto listedIn = [&](const std::vector<const char*>& paths) {
                return std::any_of(paths.begin(), paths.end(), [&](const char* path) { return entry.path == path; });
            };
            const bool listedNotWhole = listedIn(volume.notWhole) || listedIn(volume.pastCount);
            if (listedNotWhole) {
                EXPECT_LE(std::filesystem::file_size(file), entry.size) << entry.path;
            } else {
                EXPECT_EQ(std::filesystem::file_size(file), entry.size) << entry.path;
                EXPECT_EQ(testsupport::Sha256OfFile(file), entry.sha256) << entry.path;
            }
            written.erase(found);
            ++compared;
        }
        EXPECT_GT(compared, 0u);
        // What else was listed: NTFS's metafiles and the deleted records whose clusters the image
        // build reused, nothing made up from misread entries.
        for (const auto& [key, file] : written) {
            const std::string name = file.substr(file.rfind('/') + 1);
            EXPECT_TRUE(!fat && (name[0] == '$' || name.rfind("filler ", 0) == 0)) << "written: " << file;
        }
    }
};

// Every disk of the damaged-disk table: both searches of the whole disk list the table's rows, and
// the Full Scan of each row as listed (its first sector and its length, in the disk's sectors) reads
// the volume (through its copy where the table says) and recovers every file, live and deleted, of
// the fixture's manifest, byte for byte, but those whose FAT links were lost in every FAT, which are
// counted as not recovered completely; a volume whose MFT is gone ends failed with a word. A disk
// holding a boot region alone lists nothing to scan.
TEST_F(FoundVolumesFullScan, EveryRowListedOnADamagedDiskIsReadWhole) {
    for (const damageddisks::Disk& disk : damageddisks::Disks()) {
        SCOPED_TRACE(disk.what);
        if (!disk.Built()) GTEST_SKIP() << disk.fixture << " is not built";
        const std::string image = disk.MakeIn(dir_);
        const std::string before = testsupport::ImageDigest(image);
        std::vector<FoundPartitionRow> listed;
        {
            testsupport::ScopedDisks disks(image + disk.ImageSuffix());
            ASSERT_EQ(scantest::RunScan(), 1u);
            std::vector<std::string> want;
            for (const damageddisks::Volume& v : disk.volumes)
                want.push_back(RowText(v.first, v.last, v.fileSystem, std::string(kStateLost) + " (*)" + v.label));
            for (const bool full : {false, true}) {
                std::vector<std::string> rows;
                for (const FoundPartitionRow& row : Search(full)) {
                    rows.push_back(RowText(row.first, row.last, row.fileSystem, row.state + " " + row.label));
                    EXPECT_EQ(row.length, row.last - row.first + 1);
                    // A row the other search listed the same way is scanned once.
                    const bool seen = std::any_of(listed.begin(), listed.end(), [&](const FoundPartitionRow& other) {
                        return other.first == row.first && other.last == row.last;
                    });
                    if (!seen) listed.push_back(row);
                }
                EXPECT_EQ(rows, want) << (full ? "Full" : "Quick") << " search";
            }
            g_MyPartition.FreeModel();

            for (const FoundPartitionRow& row : listed) {
                SCOPED_TRACE(RowText(row.first, row.last, row.fileSystem, row.label));
                const auto volume = std::find_if(disk.volumes.begin(), disk.volumes.end(), [&](const damageddisks::Volume& v) {
                    return v.first == row.first && v.last == row.last;
                });
                if (volume == disk.volumes.end()) {
                    ADD_FAILURE() << "a row of no volume of the disk";
                    continue;
                }
                testsupport::ScopedMessageBoxes boxes;
                CRecoveryEngine engine;
                if (!ScanRange(engine, row, *volume, disk.sectorBytes, boxes)) continue;
                const std::vector<writerharness::ManifestEntry> manifest =
                    volume->older ? FilesAsTheToolsReadThem(damageddisks::OlderVolumeImage(image, row.first, row.last, dir_))
                                  : writerharness::ReadManifest(disk.fixture, volume->manifestVolume);
                if (std::string(volume->fileSystem) == "NTFS") {
                    RecoverEveryFileAndCompare(engine, engine.m_pVfsRoot, false, manifest, *volume, boxes,
                                               [&](const std::string& to) {
                                                   engine.StartRecoverLostNtfs(to.c_str(), &g_szCurrentItem,
                                                                               &g_u64ScanDone, &g_bJobRunning);
                                               });
                } else {
                    const bool fat16 = std::string(volume->fileSystem) == "FAT16";
                    RecoverEveryFileAndCompare(engine, engine.m_pFatRoot, true, manifest, *volume, boxes,
                                               [&](const std::string& to) {
                                                   if (fat16)
                                                       engine.StartRecoverLostFat16(to.c_str(), &g_szCurrentItem,
                                                                                    &g_u64ScanDone, &g_bJobRunning);
                                                   else
                                                       engine.StartRecoverLostFat32(to.c_str(), &g_szCurrentItem,
                                                                                    &g_u64ScanDone, &g_bJobRunning);
                                               });
                }
            }
        }
        EXPECT_EQ(testsupport::ImageDigest(image), before) << "the disk was written";
    }
}

}  // namespace
