/*
 * Keeps the side bar in step with the selected disk or partition row and docks it at the right
 * edge of the view. The selection is shared through globals: a short timer polls the change flag,
 * rebuilds the panel for the kind of row found, then clears the flag. A rebuild empties the side
 * bar and adds the wizard, operations and pending groups in that order, since later calls address
 * them by index. The links come from static tables in which each entry carries its own test, run
 * against those globals and the disk model at the moment of filling. A link's availability
 * therefore changes only with the next rebuild.
 */
#include "panel/KorvaluneView.h"

#include <QResizeEvent>

#include <strings.h>

#include <cctype>
#include <initializer_list>
#include <vector>

#include "app/MainFrame.h"
#include "base/ProcessServices.h"
#include "disk/DiskModel.h"
#include "disk/DiskScan.h"
#include "disk/LetterVolumes.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingOperations.h"
#include "disk/RowSelection.h"
#include "panel/DirectUIGroup.h"

namespace {

// These are positions in the side bar, so they hold only while StartPanel adds the wizard and
// operations groups first, even when they stay empty.
constexpr int kWizardGroup = 0, kOperationsGroup = 1, kPendingGroup = 2;
// Toolbar 128 gives the pending group's images, 16 pixels wide on the mask colour 0xFF00FF.
constexpr UINT kPendingToolbar = 128, kPendingImageFlags = 8;
constexpr COLORREF kPendingImageMask = 0xFF00FF;
// The limit itself is excluded: a partition of 600000 sectors does not qualify, one of 600001
// does.
constexpr uint64_t kConvertToLogicalMinSectors = 600000;

// The whole text has to match. Disk rows carry texts such as "Basic MBR Disk" and partition rows
// short ones such as "MBR", so a test for one does not accept the other.
bool StyleIs(std::initializer_list<const char*> styles) {
    for (const char* style : styles)
        if (g_strCurrentStyleText == style) return true;
    return false;
}

// "Dynamic Disk" is not in this list, so OnTimer sends such a row to FillPartitionPanel, which
// tests for it separately and leaves the operations group without links.
bool IsDiskStyleText() {
    return StyleIs({"Basic MBR Disk", "Basic GPT Disk", "Dynamic MBR Disk", "Dynamic GPT Disk", "RAW Disk"});
}

// The selected row's drive letter, upper-cased; 0 when its name does not begin with one. A name
// without a letter never counts as the system's or the program's drive, whatever it starts with.
char SelectedLetter() {
    const char* name = SelectedRowName();
    return HasLetterField(name) ? UpperChar(name[0]) : 0;
}

bool DiskAccessible() { return g_bCurrentDiskAccessible == 1; }
bool Usable() { return DiskAccessible() && g_bCurrentNewPartition == 1; }
bool HasSelectedDisk() { return model::IsValidSlot(g_nCurrentDisk); }

// The system's and the program's disk are left alone unless operations on them are allowed.
bool DiskRule() {
    return (g_nCurrentDisk != g_nProgramDisk && g_nCurrentDisk != g_nSystemDisk) || g_bSystemDiskOpsAllowed;
}
// A row without a drive letter passes. Both sides are upper-cased, so a system drive stored as 'c'
// still matches a row named with 'C'.
bool DriveRule() {
    const char letter = SelectedLetter();
    return letter == 0 || (letter != UpperChar(g_chSystemDrive) && letter != UpperChar(g_chProgramDrive)) ||
           g_bSystemDiskOpsAllowed;
}
// This looks for the short "GPT" of a partition row and so serves the partition links; the disk
// links test the long disk texts through BasicMbrOrSupportedGpt.
bool GptRule() { return g_strCurrentStyleText != "GPT" || g_bGptSupported; }

bool BasicMbrOrSupportedGpt() {
    return StyleIs({"Basic MBR Disk"}) || (StyleIs({"Basic GPT Disk"}) && g_bGptSupported);
}
bool BasicMbrRawOrSupportedGpt() { return StyleIs({"RAW Disk"}) || BasicMbrOrSupportedGpt(); }

bool KnownFileSystem() {
    for (const char* name : {"NTFS", "FAT32", "FAT16", "FAT"})
        if (g_strCurrentFileSystem == name) return true;
    return false;
}

// The test is a plain function pointer, so the lambdas in the tables cannot capture and must read
// the globals. The caption is also the key by which a link item finds its icon, so its spelling
// has to agree with the icon table.
struct PanelLink {
    const char* caption;
    UINT command;
    bool (*offered)();
};

// The "Disk Operations" group, in its order.
const PanelLink kDiskLinks[] = {
    {"Clone Disk", ID_PM_CLONE_DISK,
     [] { return BasicMbrRawOrSupportedGpt() && DiskAccessible() && g_MyPartition.CountDisks() > 1; }},
    {"Delete All Partitions", ID_PM_DELETE_ALL_PARTITIONS,
     [] { return BasicMbrOrSupportedGpt() && DiskAccessible() && DiskRule(); }},
    {"Make A Raw Disk", ID_PM_MAKE_RAW_DISK, [] { return BasicMbrOrSupportedGpt() && DiskAccessible() && DiskRule(); }},
    {"Rebuild MBR", ID_PM_REBUILD_MBR, [] { return BasicMbrOrSupportedGpt() && DiskAccessible(); }},
    {"Initialize Disk", ID_PM_INITIALIZE_DISK, [] { return StyleIs({"RAW Disk"}) && DiskAccessible() && DiskRule(); }},
    {"Convert MBR\\GPT", ID_PM_CONVERT_MBR_GPT,
     [] {
         // GPT support is required for an MBR disk as well, because the conversion would turn it
         // into a GPT disk.
         return StyleIs({"Basic MBR Disk", "Basic GPT Disk"}) && DiskAccessible() && g_bGptSupported && DiskRule();
     }},
    {"Convert Dynamic Disk To Basic Disk", ID_PM_CONVERT_DYNAMIC_TO_BASIC,
     [] {
         return (StyleIs({"Dynamic MBR Disk"}) || (StyleIs({"Dynamic GPT Disk"}) && g_bGptSupported)) &&
                DiskAccessible() && DiskRule();
     }},
    {"Wipe Disk", ID_PM_WIPE_DISK, [] { return BasicMbrRawOrSupportedGpt() && DiskAccessible() && DiskRule(); }},
    {"Surface Test", ID_PM_DISK_SURFACE_TEST, [] { return StyleIs({"Basic MBR Disk", "RAW Disk", "Basic GPT Disk"}); }},
    {"Partition Recovery", ID_PM_DISK_PARTITION_RECOVERY, [] { return BasicMbrRawOrSupportedGpt() && DiskAccessible(); }},
    {"Properties", ID_PM_DISK_PROPERTIES, [] { return StyleIs({"Basic MBR Disk", "Basic GPT Disk", "RAW Disk"}); }},
};

// The "Partition Operations" group, in its order. The disk model is asked last, so that only a
// selection that passes the other tests reads the disk.
const PanelLink kPartitionLinks[] = {
    {"Move/Resize Partition", ID_PM_MOVE_RESIZE,
     [] { return Usable() && g_u64CurrentMinSize > 0 && g_bCanMoveResize && GptRule() && DriveRule(); }},
    {"Create Partition", ID_PM_CREATE_PARTITION,
     [] {
         return Usable() && (g_nCurrentDiskStyle == kStyleBasicMbr || g_nCurrentDiskStyle == kStyleBasicGpt) &&
                g_bCanCreatePartition && GptRule();
     }},
    {"Delete Partition", ID_PM_DELETE_PARTITION,
     [] { return Usable() && g_bCanDeletePartition && GptRule() && DriveRule(); }},
    {"Copy Partition", ID_PM_COPY_PARTITION,
     [] {
         // Lost partitions and free space hold nothing to copy and are ruled out by kind.
         // DriveRule is not asked, so the system drive can be offered for copying.
         const int kind = g_nCurrentKind;
         return kind != kKindLost && kind != kKindMbrFree && kind != kKindGptFree && Usable() &&
                g_strCurrentStyleText != "Raw" && GptRule();
     }},
    {"Explore Partition", ID_PM_EXPLORE_PARTITION, [] { return Usable() && g_bCanExplorePartition; }},
    {"Format Partition", ID_PM_FORMAT_PARTITION,
     [] { return Usable() && g_bCanFormatPartition && GptRule() && DriveRule(); }},
    // Asked of the disk model at this moment; a row without a disk has no partition to ask about.
    {"Change Label", ID_PM_CHANGE_LABEL,
     [] {
         return KnownFileSystem() && HasSelectedDisk() &&
                g_MyPartition.GetPartitionMinSize(g_nCurrentDisk, g_u64CurrentStart) > 0 &&
                g_MyPartition.GetPartitionUsedBytes(g_nCurrentDisk, g_u64CurrentStart) > 0;
     }},
    {"Add/Change Letter", ID_PM_CHANGE_LETTER, [] { return Usable() && g_bCanChangeLetter && DriveRule(); }},
    {"Set Active Partition", ID_PM_SET_ACTIVE, [] { return Usable() && g_bCanSetActive && DriveRule(); }},
    {"Set Inactive Partition", ID_PM_SET_INACTIVE, [] { return Usable() && g_bCanSetInactive && DriveRule(); }},
    // Never on the system drive, whether system-disk operations are allowed or not.
    {"Convert To Logical", ID_PM_CONVERT_LOGICAL_PRIMARY,
     [] {
         const char letter = SelectedLetter();
         // The cheap tests on the globals come first, and the model counts the primaries only if
         // they pass. A disk's only primary partition is not offered for conversion.
         return g_strCurrentStyleText == "MBR" && g_strCurrentKindText == "Primary" && Usable() &&
                g_u64CurrentLength > kConvertToLogicalMinSectors && (letter == 0 || letter != UpperChar(g_chSystemDrive)) &&
                g_MyPartition.CountPrimaryPartitions(g_nCurrentDisk) > 1;
     }},
    {"Convert To Primary", ID_PM_CONVERT_LOGICAL_PRIMARY,
     [] {
         // A primary partition needs an entry of its own in the MBR's table of four, so a full
         // table rules this out. The command id is shared with "Convert To Logical", but the two
         // need different kind texts and cannot appear together.
         return g_strCurrentStyleText == "MBR" && g_strCurrentKindText == "Logical" && Usable() && DriveRule() &&
                g_MyPartition.CountEmptyMbrSlots(g_nCurrentDisk) > 0;
     }},
    {"Hide Partition", ID_PM_HIDE_PARTITION,
     [] { return HasLetterField(SelectedRowName()) && Usable() && GptRule() && DriveRule(); }},
    {"Check File System", ID_PM_CHECK_FILE_SYSTEM,
     [] { return HasLetterField(SelectedRowName()) && Usable(); }},
    {"Convert FAT To NTFS", ID_PM_CONVERT_FAT_TO_NTFS,
     [] { return g_pszSelFileSystem && strncasecmp(g_pszSelFileSystem, "fat", 3) == 0 && Usable() && DriveRule(); }},
    {"Surface Test", ID_PM_PARTITION_SURFACE_TEST, [] { return true; }},
    {"Wipe Partition", ID_PM_WIPE_PARTITION, [] { return Usable() && GptRule() && DriveRule(); }},
    {"Properties", ID_PM_PARTITION_PROPERTIES, [] { return true; }},
};

// These have no condition of their own; StartPanel decides for the whole group.
const PanelLink kWizardLinks[] = {
    {"Disk Copy Wizard", ID_PM_DISK_COPY_WIZARD, [] { return true; }},
    {"Partition Copy Wizard", ID_PM_PARTITION_COPY_WIZARD, [] { return true; }},
    {"Partition Recovery Wizard", ID_PM_PARTITION_RECOVERY_WIZARD, [] { return true; }},
};

// The array is taken by reference so that its length is deduced and a table can grow without a
// count to maintain. Links whose test fails are left out, not added as disabled items.
template <size_t N>
void AddLinks(CWndDirectUI& sideBar, int group, const PanelLink (&links)[N]) {
    for (const PanelLink& link : links)
        if (link.offered()) sideBar.AddLinkItem(group, QString::fromUtf8(link.caption), int(link.command));
}

}  // namespace

CKorvaluneView::CKorvaluneView(CKorvaluneDoc* document, QWidget* parent) : QWidget(parent), m_pDocument(document) {
    m_scrollBar.hide();
    OnCreate();
}

CKorvaluneView::~CKorvaluneView() = default;

int CKorvaluneView::OnCreate() {
    // Without the side bar's window neither the panel is filled nor the timer started.
    if (!m_sideBar.Create(RECT{0, 0, kSideBarWidth, 0}, this, kSideBarControlId)) return -1;
    FillDiskPanel();
    m_sideBar.SetDrawStyle(3);
    m_bRefreshPending = false;
    g_MyPartition.GetDiskGeometryText(0, m_geometry[0], m_geometry[1], m_geometry[2], m_geometry[3], m_geometry[4]);
    // Left set on purpose of the first timer tick, which sees it, fills the disk panel again and
    // clears it.
    m_bRefreshPending = true;
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start(10);
    return 0;
}

// The old groups go first, so indices start again from 0. The wizard band is added even when it
// gets no links; without it the operations group would slide to index 0 and AddLinks would fill
// the wrong group.
void CKorvaluneView::StartPanel(const char* operations) {
    m_sideBar.RemoveAllGroups();
    m_sideBar.AddGroup("Wizard");
    // While a dynamic disk's conversion is queued the panel offers neither wizards nor operations.
    const bool offers = !g_bDynamicConversionQueued;
    if (offers && !StyleIs({"Dynamic MBR Disk", "Dynamic GPT Disk", "Dynamic Disk"}))
        AddLinks(m_sideBar, kWizardGroup, kWizardLinks);
    m_sideBar.AddGroup(operations);
}

void CKorvaluneView::FillDiskPanel() {
    StartPanel("Disk Operations");
    if (!g_bDynamicConversionQueued) AddLinks(m_sideBar, kOperationsGroup, kDiskLinks);
    FillPendingOperations();
}

void CKorvaluneView::FillPartitionPanel() {
    StartPanel("Partition Operations");
    const bool diskRow = IsDiskStyleText() || StyleIs({"Dynamic Disk"});
    if (!g_bDynamicConversionQueued && !diskRow) AddLinks(m_sideBar, kOperationsGroup, kPartitionLinks);
    FillPendingOperations();
}

// Removing the group before adding it makes the call repeatable: OnTimer runs it again after a
// panel fill that already ended with it, and the list is replaced, not doubled.
void CKorvaluneView::FillPendingOperations() {
    m_sideBar.RemoveGroup(kPendingGroup);
    if (!g_MyPartition.HasPendingOperations()) return;
    const int group = m_sideBar.AddGroup("Pending Operations");
    std::vector<std::string> texts;
    g_MyPartition.GetSnapshotDescriptions(texts);
    // The first empty text ends the list: "A", "", "B" shows only "A". At most kPendingListMax
    // lines are added.
    for (size_t i = 0; i < texts.size() && i < size_t(kPendingListMax) && !texts[i].empty(); ++i)
        m_sideBar.AddItem(group, new CDirectUITextItem(QString::fromStdString(texts[i])));
    m_sideBar.LoadImages(kPendingToolbar, -1, kPendingImageFlags, kPendingImageMask, 16);
}

void CKorvaluneView::SetFlatDrawStyle() { m_sideBar.SetDrawStyle(1); }

void CKorvaluneView::SetThemedDrawStyle() { m_sideBar.SetDrawStyle(4); }

// The flag is cleared only after the panel has been rebuilt from the current globals. If the first
// refresh and a selection change fall on the same tick, the disk panel is filled first and then
// replaced by the one for the selected row.
void CKorvaluneView::OnTimer() {
    if (m_bRefreshPending) {
        FillDiskPanel();
        m_bRefreshPending = false;
    }
    if (g_bPanelSelectionChanged == 1) {
        if (IsDiskStyleText())
            FillDiskPanel();
        else
            FillPartitionPanel();
        if (g_MyPartition.HasPendingOperations())
            FillPendingOperations();
        else
            m_sideBar.RemoveGroup(kPendingGroup);
        g_bPanelSelectionChanged = 0;
    }
}

void CKorvaluneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

// The side bar keeps its top and width; only its left edge and height follow the view. With cx
// 1000, a scroll bar of 17 and a side bar of 200, client is 983 and the side bar starts at 783. In
// a view narrower than the side bar the left edge turns negative, so its left part is cut off.
void CKorvaluneView::OnSize(int cx, int cy) {
    // The view's own scroll bar takes its width off the client area, as WS_VSCROLL does.
    const bool scroll = height() < kViewScrollHeight;
    m_scrollBar.setVisible(scroll);
    // A hidden scroll bar counts as zero width, which lets the side bar reach the edge of the
    // view.
    const int barWidth = scroll ? m_scrollBar.sizeHint().width() : 0;
    const int client = cx - barWidth;
    m_scrollBar.setGeometry(client, 0, barWidth, cy);
    const int top = m_sideBar.geometry().top();
    const int width = m_sideBar.width();
    m_sideBar.setGeometry(client - width, top, width, cy);
    m_sideBar.update();
}
