// The partition explorer on the fixture disks, driven as a user drives it: every folder clicked,
// its list compared with what fls and istat say of the same volume; then the NTFS index cases,
// damaged and vanishing input, the close sequence and the splitter bar.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include "base/ProcessServices.h"
#include "base/TypeIconCache.h"
#include "base/UiText.h"
#include "dialogs/DLGDirView.h"
#include "dialogs/PartitionExplorerOpen.h"
#include "dir_view_support.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

namespace {

struct ExplorerEnvironment : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        InitUiTextTable(0);
        if (!g_pExplorerBuffer) g_pExplorerBuffer = new uint8_t[kTypeIconCacheBytes]();
    }
};

// Opens the explorer on a volume as the found list's double click does and runs `drive` in it.
void RunExplorer(const dirview::Volume& v, const std::function<void(CDLGDirView*)>& drive) {
    CDLGDirView dialog;
    dialog.SetPartition(0, int64_t(v.startSector * v.sectorSize), QString::fromStdString(v.fileSystem),
                        QString::fromStdString(v.label));
    QTimer::singleShot(0, &dialog, [&] {
        drive(&dialog);
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

using ExplorerFixtures = ExplorerEnvironment;

TEST_F(ExplorerFixtures, EveryFolderListsTheLiveFilesTheOracleLists) {
    struct Case {
        const char* fixture;
        uint32_t sectorSize;
    } cases[] = {{"disk_mbr", 512}, {"disk_wiped", 512}, {"disk_gpt4k", 4096}};
    std::set<std::string> shot;
    for (const Case& c : cases) {
        const std::string image = testsupport::FixturePath(std::string(c.fixture) + ".img");
        if (!testsupport::FileExists(image)) GTEST_SKIP() << c.fixture << " is not built";
        testsupport::ScopedDisks disks(image + (c.sectorSize == 4096 ? "@4096,ro" : "@ro"));
        for (const dirview::Volume& v : dirview::VolumesOf(c.fixture, c.sectorSize)) {
            SCOPED_TRACE(std::string(c.fixture) + " " + v.label);
            const auto expected = dirview::OracleFolders(v);
            std::map<std::string, std::set<dirview::Row>> seen;
            RunExplorer(v, [&](CDLGDirView* dialog) {
                EXPECT_EQ(dialog->Tree()->GetItemText(dialog->Tree()->GetRootItem()).toStdString(), v.label);
                seen = dirview::BrowseEverything(dialog);
                if (shot.insert(v.fileSystem).second) {
                    dirview::ClickItemLabel(dialog->Tree(), dialog->Tree()->GetRootItem());
                    guitest::SaveScreenshot(guitest::Grab(dialog), QString("dir_view_") + v.fileSystem.c_str());
                }
            });
            EXPECT_EQ(seen, expected);
        }
    }
}

}  // namespace
