// NTFS volumes formatted again over an older volume of bigger clusters, the new boot sector whole
// (disk_ntfs_old_records_*): the older MFT's records left in the new one's clusters, in use and
// deleted, under the same names, are no files of the volume. The Fast Scan of the volume and the
// Full Scan of its sectors list exactly the files of the fixture's manifest that each lists (the
// Fast Scan the deleted ones), each once at its path, and write each with its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct Member {
    const char* fixture;
    uint32_t sectorBytes;
};

const Member kMembers[] = {{"disk_ntfs_old_records_16k_512", 512},
                           {"disk_ntfs_old_records_16k_2k", 512},
                           {"disk_ntfs_old_records_16k_4k", 512},
                           {"disk_ntfs_old_records_4kn_16k_4k", 4096}};

// A path of NTFS's own files ("$Extend/$Quota"), which the manifest leaves out.
bool OwnFilePath(const std::string& path) { return path[0] == '$' || path.find("/$") != std::string::npos; }

// The file nodes of the scan's tree, by path, NTFS's own files left out.
std::vector<std::string> ListedFiles(const VfsNode* root) {
    std::vector<std::string> files;
    for (const auto& [path, item] : scanharness::TreeByPath(root))
        if (item.node->kind == kNodeFile && !OwnFilePath(path)) files.push_back(path);
    return files;
}

TEST(NtfsOldRecords, ScansListTheVolumesFilesOnceWithTheirBytes) {
    for (const Member& member : kMembers) {
        const std::string fixture = FixturePath(std::string(member.fixture) + ".img");
        if (!FileExists(fixture)) GTEST_SKIP() << member.fixture << " is not built";
        const uint64_t start = writerharness::InfoStartSector(member.fixture, "lost.1");
        ASSERT_GT(start, 0u);
        const auto manifest = writerharness::ReadManifest(member.fixture, "1");
        for (const bool fullScan : {false, true}) {
            SCOPED_TRACE(std::string(member.fixture) + (fullScan ? " Full Scan" : " Fast Scan"));
            TempDir work;
            // A Fast Scan reads a volume from its device's first byte: the volume's sectors alone.
            std::string image = fixture;
            if (!fullScan) {
                image = work / "volume.img";
                RunCommand("dd if=" + ShellQuote(fixture) + " of=" + ShellQuote(image) +
                           " bs=" + std::to_string(member.sectorBytes) + " skip=" + std::to_string(start) +
                           " conv=sparse status=none");
            }
            ScopedDisks disks(image + (member.sectorBytes == 512 ? "@ro" : "@4096,ro"));
            ScopedMessageBoxes boxes;
            CRecoveryEngine engine;
            engine.Init();
            ResetSearchFilter();
            g_bSearchListedTypes = 0;  // every file, deleted or not
            const scanharness::ScanOutcome outcome =
                fullScan ? scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", start * member.sectorBytes,
                                                    "Lost partition", 0, member.sectorBytes)
                         : scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
            ResetSearchFilter();
            ASSERT_EQ(outcome.bootResult, 0);
            ASSERT_FALSE(outcome.aborted);
            ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);

            std::vector<std::string> expected;
            for (const writerharness::ManifestEntry& entry : manifest)
                if (entry.state == "deleted" || (fullScan && entry.state == "live")) expected.push_back(entry.path);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ListedFiles(engine.m_pVfsRoot), expected);

            const uint64_t total = writerharness::TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) {
                return node.name[0] != '$';
            });
            const std::string destination = work / "out/";
            ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
            writerharness::RunWriter(engine, total, [&] {
                if (fullScan)
                    engine.StartRecoverLostNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
                else
                    engine.StartRecoverNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            });
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
            EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
            const std::string top = engine.m_pVfsRoot->firstChild->name;
            for (const writerharness::ManifestEntry& entry : manifest) {
                if (!std::binary_search(expected.begin(), expected.end(), entry.path)) continue;
                EXPECT_EQ(Sha256OfFile(writerharness::ExpectedOutput(destination, top, entry.path)), entry.sha256)
                    << entry.path;
            }
        }
    }
}

}  // namespace
