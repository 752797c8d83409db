// The partition manager's menus 128, 507 and 508 as the frame keeps them, the commands of menu 128
// the frame answers (posted to it as WM_COMMAND, as the partition-manager view's links do), and the
// update handlers that enable five of them by the selected row's type.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/RecoveryDialogs.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "controls/MenuXP.h"
#include "dialogs/DLGProperty.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "disk/RowSelection.h"
#include "gui_support.h"
#include "platform/qt/Menu.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// What the dialog seam was asked to open.
struct Opened {
    // The maker asked, as a short word; comparing it along with the arguments shows which command
    // led to which dialog.
    std::string dialog;
    // Compared as a pointer, so the expectations tell a dialog owned by the frame from one given
    // no parent.
    QWidget* parent;
    int disk = 0;
    unsigned long long offset = 0;
    QString fileSystem, name;
    // Memberwise, so EXPECT_EQ on two vectors checks the number of calls, their order and every
    // argument at once.
    bool operator==(const Opened&) const = default;
};
// The recording lambdas capture nothing and reach this list as a global; it has to be cleared
// before each case or earlier calls would be counted again.
std::vector<Opened> g_opened;

// Works on a copy of the installed makers and replaces three of them; the rest keep what was
// installed. Each replacement returns at once, so no dialog has to be answered.
RecoveryDialogMakers RecordingMakers(RecoveryDialogMakers makers) {
    makers.runProperties = [](QWidget* parent) {
        g_opened.push_back({"properties", parent, 0, 0, {}, {}});
        return IDOK;
    };
    makers.runExplorer = [](QWidget* parent, int disk, unsigned long long offset, const QString& fileSystem,
                            const QString& name) {
        g_opened.push_back({"explorer", parent, disk, offset, fileSystem, name});
        return IDOK;
    };
    makers.runUpdates = [](QWidget* parent) {
        g_opened.push_back({"updates", parent, 0, 0, {}, {}});
        return IDCANCEL;
    };
    return makers;
}

class PartitionManagerMenu : public ::testing::Test {
protected:
    // The order matters: the hook, the dialog makers and the shared buffers are in place before
    // the frame is built.
    void SetUp() override {
        InstallMenuXPHook();
        InstallRecoveryDialogs();
        InitSharedBuffers();
        // Both flags are raised before the frame is built, so a test that finds them at 0
        // afterwards knows that the frame's creation lowered them.
        g_bPanelSelectionChanged = 1;
        g_bSystemDiskOpsAllowed = 1;
        frame_ = std::make_unique<CMainFrame>();
        frame_->show();
        guitest::PumpEvents();
        // Taken after the installation, so TearDown can put these makers back when a test has
        // replaced them.
        installed_ = RecoveryDialogs();
        g_opened.clear();
    }
    void TearDown() override {
        SetRecoveryDialogMakers(installed_);
        // A menu left open by a failed check is hidden while the frame still exists.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        // The frame goes before the shared buffers and the hook, the reverse of the order in
        // SetUp.
        frame_.reset();
        FreeSharedBuffers();
        UninstallMenuXPHook();
        // These globals outlive the fixture; without the reset, the row selected by one test would
        // carry over into the next.
        g_strCurrentStyleText.clear();
        g_strCurrentFileSystem.clear();
        g_bDynamicConversionQueued = 0;
        g_nCurrentDisk = 0;
        g_u64CurrentStart = 0;
    }
    // The command as the view's link posts it.
    void Post(UINT id) {
        // Posting only queues the command, so the events are pumped here and callers can check the
        // result as soon as Post returns.
        PostMessage(frame_.get(), WM_COMMAND, id, 0);
        guitest::PumpEvents();
    }
    // Returns pairs in menu order, not a map, because one command id can stand under two texts, as
    // 32923 does.
    static std::vector<std::pair<UINT, QString>> Items(QMenu* popup) {
        std::vector<std::pair<UINT, QString>> items;
        for (QAction* action : popup->actions())
            if (!action->isSeparator()) items.emplace_back(MenuCommandId(action), action->text());
        return items;
    }

    // Built with the fixture object, so it is in place before SetUp creates the frame and stays
    // until after TearDown.
    ScopedDisks disks_{""};
    std::unique_ptr<CMainFrame> frame_;
    RecoveryDialogMakers installed_;
};

TEST_F(PartitionManagerMenu, MenusAreKeptButNotShown) {
    // The frame's creation starts the panel from a clean selection and offers no system-disk operations.
    EXPECT_EQ(g_bPanelSelectionChanged, 0);
    EXPECT_EQ(g_bSystemDiskOpsAllowed, 0);
    std::vector<QString> bar;
    for (QAction* action : frame_->menuBar()->actions()) bar.push_back(action->text());
    // The comparison is exact and ordered, so a partition manager popup that turned up in the bar
    // would fail here.
    EXPECT_EQ(bar, (std::vector<QString>{"General", "Recovery", "Data Backup", "Our Products", "Help"}));
    EXPECT_EQ(frame_->KeptMenu(521), nullptr);

    QMenu* manager = frame_->KeptMenu(IDR_PARTITION_MANAGER_MENU);
    ASSERT_NE(manager, nullptr);
    std::vector<QString> popups;
    for (QAction* action : manager->actions()) popups.push_back(action->text());
    EXPECT_EQ(popups, (std::vector<QString>{"General", "Wizard", "Disk Operations", "Partition Operations"}));
    using ItemList = std::vector<std::pair<UINT, QString>>;
    // Submenus are fetched by position: 0 is General, 1 Wizard, 2 Disk Operations and 3 Partition
    // Operations, as the list of popups above has just confirmed.
    EXPECT_EQ(Items(GetSubMenu(manager, 1)),
              (ItemList{{32913, "Disk Copy Wizard"}, {32914, "Partition Copy Wizard"}, {32915, "Partition Recovery Wizard"}}));
    EXPECT_EQ(Items(GetSubMenu(manager, 2)),
              (ItemList{{32930, "Clone Disk"},
                     {32790, "Delete All Partitions"},
                     {32920, "Make A Raw Disk"},
                     {32791, "Rebuild MBR"},
                     {32792, "Initialize Disk"},
                     {32793, "Convert MBR\\GPT"},
                     {33001, "Convert Dynamic Disk To Basic Disk"},
                     {32811, "Wipe Disk"},
                     {32794, "Surface Test"},
                     {32795, "Partition Recovery"},
                     {32796, "Properties"}}));
    // 32923 appears twice, as "Convert To Logical" and as "Convert To Primary": both items send
    // the same command.
    EXPECT_EQ(Items(GetSubMenu(manager, 3)),
              (ItemList{{32797, "Move/Resize Partition"}, {32801, "Create Partition"},  {32802, "Delete Partition"},
                     {32934, "Copy Partition"},        {32800, "Explore Partition"}, {32803, "Format Partition"},
                     {32804, "Change Label"},          {32805, "Add/Change Letter"}, {32998, "Set Active Partition"},
                     {33006, "Set Inactive Partition"}, {32923, "Convert To Logical"}, {32923, "Convert To Primary"},
                     {32919, "Hide Partition"},        {32806, "Check File System"}, {32807, "Convert FAT To NTFS"},
                     {32808, "Surface Test"},          {32812, "Wipe Partition"},    {32810, "Properties"}}));
    // For General only the ids and their order are compared; its texts are not checked.
    std::vector<UINT> general;
    for (const auto& [id, text] : Items(GetSubMenu(manager, 0))) general.push_back(id);
    EXPECT_EQ(general, (std::vector<UINT>{32770, 32772, 32780, 32941, 32781, 33041}));
    ASSERT_NE(frame_->KeptMenu(IDR_DISK_CONTEXT_MENU), nullptr);
    ASSERT_NE(frame_->KeptMenu(IDR_PARTITION_CONTEXT_MENU), nullptr);
    EXPECT_EQ(Items(GetSubMenu(frame_->KeptMenu(IDR_DISK_CONTEXT_MENU), 0)),
              (ItemList{{32794, "Surface Test"}, {32795, "Partition Recovery"}, {32796, "Properties"}}));
    EXPECT_EQ(Items(GetSubMenu(frame_->KeptMenu(IDR_PARTITION_CONTEXT_MENU), 0)),
              (ItemList{{32800, "Explore Partition"}, {32810, "Properties"}}));
}

TEST_F(PartitionManagerMenu, CommandsTheFrameAnswers) {
    SetRecoveryDialogMakers(RecordingMakers(installed_));
    g_nCurrentDisk = 0;
    // A start in sectors: with 512-byte sectors the explorer is expected to get 2048 * 512 =
    // 1048576 bytes.
    g_u64CurrentStart = 2048;
    g_strCurrentFileSystem = "NTFS";
    CopyTextBounded(g_pszSelName, kSharedBufferSize, "C:KVMBRNTFS1");
    // The geometry table is global and TearDown does not touch it, so the test keeps the old value
    // and writes it back at the end.
    const uint32_t savedSectorSize = g_DiskGeometry[0].bytesPerSector;
    g_DiskGeometry[0].bytesPerSector = 512;
    struct Case {
        UINT id;
        // An empty list means that none of the recorded dialogs may open for the command.
        std::vector<Opened> opened;
    } cases[] = {
        {32770, {}},
        {32772, {}},
        {32780, {}},
        {32941, {}},
        {32781, {{"properties", nullptr, 0, 0, {}, {}}}},
        {32796, {{"properties", nullptr, 0, 0, {}, {}}}},
        {32810, {{"properties", nullptr, 0, 0, {}, {}}}},
        {32800, {{"explorer", frame_.get(), 0, 2048ull * 512, "NTFS", "C:KVMBRNTFS1"}}},
        {33041, {{"updates", frame_.get(), 0, 0, {}, {}}}},
        // A link the frame does not carry out.
        {32797, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        g_opened.clear();
        Post(c.id);
        EXPECT_EQ(g_opened, c.opened);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // The explorer opens only on the four file systems, on a disk of the table with a sector size.
    struct Explore {
        // The selected start stays at sector 2048 from above; each row changes only the file
        // system, the disk number and the sector size.
        const char* fileSystem;
        int disk;
        uint32_t sectorSize;
        bool opens;
    } explores[] = {{"FAT32", 0, 512, true}, {"FAT16", 0, 4096, true}, {"FAT", 0, 512, true},
                    {"EXT3", 0, 512, false}, {"", 0, 512, false},     {"Unallocated", 0, 512, false},
                    {"NTFS", -1, 512, false}, {"NTFS", 64, 512, false}, {"NTFS", 0, 0, false}};
    for (const Explore& e : explores) {
        SCOPED_TRACE(std::string(e.fileSystem) + " disk " + std::to_string(e.disk));
        g_opened.clear();
        g_strCurrentFileSystem = e.fileSystem;
        g_nCurrentDisk = e.disk;
        // Entry 0 is set even for the rows with disk -1 or 64. It holds a usable 512 there, so
        // those refusals must come from the disk number, while the last row is refused for its
        // sector size of 0.
        g_DiskGeometry[0].bytesPerSector = e.sectorSize;
        Post(32800);
        // Must be an ASSERT, since the next line reads the first record.
        ASSERT_EQ(g_opened.size(), e.opens ? 1u : 0u);
        // The 4096-byte row expects 2048 * 4096 = 8388608, so an offset worked out with a fixed
        // 512 would fail.
        if (e.opens) { EXPECT_EQ(g_opened[0].offset, 2048ull * e.sectorSize); }
    }
    g_DiskGeometry[0].bytesPerSector = savedSectorSize;
}

// The installed seam opens the real properties dialog, modal and without parent.
TEST_F(PartitionManagerMenu, PropertiesOpenTheRealDialog) {
    QWidget* seen = nullptr;
    bool properties = false;
    // Starts as the frame, not null, so the final check for a null parent passes only if the poll
    // really read it from the dialog.
    QWidget* parent = frame_.get();
    // The modal dialog holds up Post until it is closed, so a timer running in the dialog's event
    // loop has to inspect and close it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The timer keeps firing; once a dialog has been seen, later ticks do nothing.
        if (!modal || seen) return;
        seen = modal;
        properties = dynamic_cast<CDLGProperty*>(modal) != nullptr;
        // Read before the close; afterwards `seen` serves only as a mark and is not dereferenced.
        parent = modal->parentWidget();
        guitest::SaveScreenshot(guitest::Grab(modal), "partition_manager_properties");
        modal->close();
    });
    poll.start(5);
    Post(ID_PM_DISK_PROPERTIES);
    ASSERT_TRUE(guitest::PumpUntil([&] { return seen && !QApplication::activeModalWidget(); }));
    EXPECT_TRUE(properties);
    EXPECT_EQ(parent, nullptr);
}

TEST_F(PartitionManagerMenu, UpdateHandlersFollowTheSelectedRowsType) {
    // Each digit of `enabled` answers for the id at the same place in `ids`. "Basic GPT Disk"
    // without GPT support gives "10100": Surface Test and Properties stay on, Partition Recovery
    // goes off. A queued dynamic conversion turns all five off, even for "Basic MBR Disk" and
    // "MBR".
    struct Case {
        const char* style;
        uint8_t gpt, dynamicQueued;
        // 32794 Surface Test, 32795 Partition Recovery, 32796 Properties (disk), 32800 Explore
        // Partition, 32810 Properties (partition)
        const char* enabled;
    } cases[] = {
        {"Basic MBR Disk", 1, 0, "11100"},   {"Basic GPT Disk", 1, 0, "11100"}, {"Basic GPT Disk", 0, 0, "10100"},
        {"RAW Disk", 0, 0, "11100"},         {"Dynamic MBR Disk", 1, 0, "00000"}, {"Dynamic GPT Disk", 1, 0, "00000"},
        {"MBR", 1, 0, "00011"},              {"GPT", 0, 0, "00011"},            {"Dynamic", 1, 0, "00011"},
        {"Raw", 1, 0, "00011"},              {"", 1, 0, "00000"},               {"______________________", 1, 0, "00000"},
        {"Basic MBR Disk", 1, 1, "00000"},   {"MBR", 1, 1, "00000"},
    };
    // The order must match the digits of `enabled`.
    const UINT ids[] = {32794, 32795, 32796, 32800, 32810};
    QMenu* disk = GetSubMenu(frame_->KeptMenu(IDR_PARTITION_MANAGER_MENU), 2);
    QMenu* partition = GetSubMenu(frame_->KeptMenu(IDR_PARTITION_MANAGER_MENU), 3);
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(partition, nullptr);
    // Gives the first action with the id, or null when the menu has none.
    auto action = [](QMenu* menu, UINT id) -> QAction* {
        for (QAction* a : menu->actions())
            if (MenuCommandId(a) == id) return a;
        return nullptr;
    };
    // Saved here because TearDown resets the style text and the queued flag but not this one.
    const uint8_t savedGpt = g_bGptSupported;
    for (const Case& c : cases) {
        // Adding the flag to '0' makes a readable digit; a bare uint8_t would be taken as a
        // character code.
        SCOPED_TRACE(std::string(c.style) + " gpt " + char('0' + c.gpt) + " queued " + char('0' + c.dynamicQueued));
        g_strCurrentStyleText = c.style;
        g_bGptSupported = c.gpt;
        g_bDynamicConversionQueued = c.dynamicQueued;
        std::string handlers, shown;
        // Asks the handlers directly, before any menu is shown, so a wrong rule can be told from a
        // menu that was not updated.
        for (UINT id : ids) handlers += IsPartitionManagerCommandEnabled(id) ? '1' : '0';
        EXPECT_EQ(handlers, c.enabled);
        // Where the menu is shown, the handlers set its items; the other items stay enabled.
        for (QMenu* menu : {disk, partition}) {
            // popup() returns at once, unlike exec(), so the loop can wait for the menu to show
            // and then hide it itself.
            menu->popup(QPoint(10, 10));
            guitest::PumpUntil([&] { return menu->isVisible(); });
            menu->hide();
        }
        // The ids below 32800 (32794 to 32796) are in the disk menu; 32800 and 32810 are in the
        // partition menu.
        for (UINT id : ids) shown += action(id < 32800 ? disk : partition, id)->isEnabled() ? '1' : '0';
        EXPECT_EQ(shown, c.enabled);
        // Checked for every row, so Clone Disk and Move/Resize Partition must stay enabled even
        // where the five digits are "00000".
        EXPECT_TRUE(action(disk, 32930)->isEnabled());
        EXPECT_TRUE(action(partition, 32797)->isEnabled());
    }
    g_bGptSupported = savedGpt;
}

}  // namespace
