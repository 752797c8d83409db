/*
 * Runs a three-page wizard in one window: a disk and sector range, then a quick or full scan, then
 * the found partitions to tick before a recovery operation is queued. The search runs on its own
 * thread and writes rows, counters and flags straight into members of this window. A 10 ms timer
 * on the GUI thread picks those up and updates the widgets, and it also handles the flags that
 * list, combo and map clicks leave behind. g_MyPartition holds the disk model that the pages
 * share. The thread must be joined through OnDestroy before the window's members go.
 */
#include "dialogs/DLGPartitionRecover.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/DialogKeys.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/CaptionPainter.h"
#include "controls/DiskSlotGeometry.h"
#include "controls/Skin.h"
#include "dialogs/DiskMapPick.h"
#include "dialogs/NothingWrittenNotes.h"
#include "dialogs/PartitionExplorerOpen.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/RecoveryLayout.h"
#include "platform/qt/Resources.h"

namespace {
CDLGPartitionRecover::ExplorerOpener& ExplorerOpenerSlot() {
    // Built on first use, so setting it does not depend on the order of static initialisation.
    // While it is empty, OnListDblClick falls back to OpenPartitionExplorer.
    static CDLGPartitionRecover::ExplorerOpener opener;
    return opener;
}

// "Disk n" → n for 0 to 64; any other text gives 0.
int DiskFromComboText(const QString& text) {
    // Compares whole strings instead of parsing: "Disk 7" matches at n = 7, while "Disk 07", "Disk
    // 65" and an empty combo match nothing and so mean disk 0.
    for (int n = 0; n <= 64; ++n)
        if (text == QString("Disk %1").arg(n)) return n;
    return 0;
}
}  // namespace

void CDLGPartitionRecover::SetExplorerOpener(ExplorerOpener opener) { ExplorerOpenerSlot() = std::move(opener); }

// The hook runs on each timer tick, after new rows and clicks have been handled and before
// ShowProgress. It runs on the GUI thread, so a slow hook holds up the window.
std::function<void()>& BeforeProgressHookSlot() {
    static std::function<void()> hook;
    return hook;
}

void CDLGPartitionRecover::SetBeforeProgressHook(std::function<void()> hook) {
    BeforeProgressHookSlot() = std::move(hook);
}

QString CDLGPartitionRecover::GroupThousands(uint64_t value) {
    QString text = QString::number(static_cast<qulonglong>(value));
    // Works from the right, so an inserted comma never shifts a position still to come. For
    // 1234567 the first comma goes in at 4 ("1234,567") and the next at 1 ("1,234,567"); the
    // following position is -2 and ends the loop. Three digits or fewer start at 0 or below and
    // get no comma.
    for (int position = text.size() - 3; position > 0; position -= 3) text.insert(position, ',');
    return text;
}

CDLGPartitionRecover::CDLGPartitionRecover(QWidget* parent)
    : QDialog(parent),
      m_cboDisk(this),
      m_list(this),
      m_range(this, [this] { OnRangeOption1090(); }, [this] { OnRangeOption1091(); }),
      m_radQuick(this),
      m_stcQuick(this),
      m_radFull(this),
      m_stcFull(this),
      m_stcSelect(this),
      m_listFrame(this),
      m_progress(this),
      m_stcProgress(this),
      m_stcReview(this),
      m_reviewMap(this),
      m_btnStop(this),
      m_btnBack(this),
      m_btnNext(this),
      m_btnCancel(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Partition Recovery");
    setModal(true);
    resize(kWidth, kHeight);
    // The template's two controls; OnInitDialog builds the rest.
    m_cboDisk.setGeometry(10, 10, 120, 24);
    m_list.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                  CRect(10, 40, 300, 200), this, kIdList);
    for (QWidget* widget : std::initializer_list<QWidget*>{&m_radQuick, &m_radFull, &m_progress}) widget->hide();
    // Qt makes radio buttons with the same parent exclude one another by default. With that turned
    // off, OnQuickScan and OnFullScan have to keep this pair exclusive by hand.
    for (QRadioButton* radio : {&m_radQuick, &m_radFull}) radio->setAutoExclusive(false);
    // Just leaves a flag: ChangeDisk rebuilds the map and the review on the next timer tick, not
    // inside the combo's own callback.
    m_cboDisk.onCloseUp = [this] { m_bDiskComboClosed = 1; };
    connect(&m_radQuick, &QRadioButton::clicked, this, [this] { OnQuickScan(); });
    connect(&m_radFull, &QRadioButton::clicked, this, [this] { OnFullScan(); });
    connect(&m_btnBack, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(&m_btnNext, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(&m_btnStop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(&m_list, &CListCtrl::NotifyClick, this, [this](int, int) { OnListClick(); });
    connect(&m_list, &CListCtrl::NotifyRClick, this, [this](int, int) { OnListRClick(); });
    connect(&m_list, &CListCtrl::NotifyDblClick, this, [this](int, int) { OnListDblClick(); });
    // This connection drives the wizard once OnInitDialog starts the timer. Without ticks no found
    // row would appear, no disk change would take effect and the end of a search would go
    // unnoticed.
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDLGPartitionRecover::~CDLGPartitionRecover() {
    m_timer.stop();
    // The search thread writes into this object: it must have returned before the members go.
    OnDestroy();
}

int CDLGPartitionRecover::DoModal() {
    // OnInitDialog fails when no disk is current. The window then still opens, but with just the
    // constructor's controls and no timer, and OnDestroy returns early because m_bInitialised was
    // never set.
    if (!OnInitDialog()) {
        const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
        OnDestroy();
        return result;
    }
    // Has to follow OnInitDialog, because findChildren sees just the children that exist by now.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    OnDestroy();
    return result;
}

// ---- Building ------------------------------------------------------------------------------------

bool CDLGPartitionRecover::OnInitDialog() {
    m_bSearchFinished = 0;
    // No search of an earlier wizard may still be running.
    g_MyPartition.JoinSearchThread();
    m_bListClicked = 0;
    m_bDiskComboClosed = 0;
    m_nDisk = g_nCurrentDisk;
    // Leaves before any page is built or the timer starts, so the code below may use m_nDisk as an
    // index that is not negative.
    if (m_nDisk < 0) return false;
    m_bReviewDirty = 0;
    g_bRangeSpecified = 0;
    m_nPage = 1;

    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    setGeometry(area.width() / 2 - kWidth / 2, area.height() / 2 - kHeight / 2, kWidth, kHeight);
    const CRect client(rect());
    // Pages 1 and 2 share this inner panel, while page 3 is laid out on the whole client area.
    // Both rectangles are taken after setGeometry, since the positions below derive from the final
    // size.
    const CRect panel(client.left + 20, client.top + 70, client.right - 20, client.bottom - 80);

    m_bWholeDisk = 0;
    m_bQuickScan = 1;
    m_u64StartLba = m_u64SectorCount = 0;
    m_u64SectorsDone = 0;
    m_bSearching = 0;
    // Must be set before the pages and buttons are created, as they copy m_font into their
    // controls.
    m_font = GdiFont("Arial", 15, FW_LIGHT);

    CreatePage1(panel);
    const int top = client.bottom - 35;
    // The three buttons are placed from the right edge, each 90 wide with a gap of 10: Cancel
    // covers right - 110 to right - 20, Next right - 210 to right - 120, Back right - 310 to right
    // - 220.
    CreateSkinButton(m_btnCancel, kIdCancel, UiTextOrEmpty(115), CRect(client.right - 110, top, client.right - 20, top + 20));
    CreateSkinButton(m_btnNext, kIdNext, UiTextOrEmpty(117), CRect(client.right - 210, top, client.right - 120, top + 20));
    CreateSkinButton(m_btnBack, kIdBack, UiTextOrEmpty(118), CRect(client.right - 310, top, client.right - 220, top + 20));
    g_MyPartition.ResetSnapshotCursor();

    m_range.startEdit.SetColors(RGB(250, 250, 250), RGB(255, 255, 255), RGB(40, 40, 40));
    m_range.endEdit.SetColors(RGB(250, 250, 250), RGB(255, 255, 255), RGB(40, 40, 40));
    m_range.fullDisk.setChecked(true);
    m_range.specified.setChecked(false);
    m_btnBack.setEnabled(false);
    // The range comes from the map: the edits only show it.
    m_range.startEdit.setEnabled(false);
    m_range.endEdit.setEnabled(false);

    CreatePage2(panel);
    CreatePage3(client);

    // A disk number past the style table counts as raw, which keeps the lookup in bounds. Both GPT
    // styles allow Next just when g_bGptSupported is set; other styles always allow it here.
    const int style = m_nDisk < kDiskSlots ? g_DiskStyle[m_nDisk] : kStyleRaw;
    m_btnNext.setEnabled(style == kStyleBasicGpt || style == kStyleDynamicGpt ? g_bGptSupported != 0 : true);

    m_btnStop.SetColors(RGB(161, 1, 167), RGB(161, 1, 167));
    m_btnBack.SetColors(RGB(2, 162, 2), RGB(2, 162, 2));
    m_btnNext.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnCancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_btnStop, &m_btnBack, &m_btnNext, &m_btnCancel}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
    // Tells OnDestroy that there is something to take down. It is set before the timer starts, so
    // the timer never runs in a window that OnDestroy would skip.
    m_bInitialised = true;
    m_timer.start(10);
    return true;
}

void CDLGPartitionRecover::CreateSkinButton(CBtnSTAst& button, UINT id, const QString& caption, const CRect& rect) {
    button.Create(caption, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
    button.SetIcon(0, 0);
    button.SetTooltipText("", TRUE);
    button.SetDrawBorder(FALSE, TRUE);
    // Push buttons in a QDialog are auto-default, so Enter would press the focused one. Turning
    // that off keeps a stray Enter from starting a search or finishing the wizard.
    button.setAutoDefault(false);
    button.setEnabled(true);
    button.show();
    button.setFont(m_font);
}

void CDLGPartitionRecover::CreatePage1(const CRect& p) {
    m_cboDisk.setGeometry(p.left + 20, p.top + 20, 120, m_cboDisk.sizeHint().height());
    m_cboDisk.clear();
    QStringList disks;
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (g_MyPartition.IsDiskPresent(slot)) disks << QString("Disk %1").arg(slot);
    // The sort is by text, so "Disk 10" comes before "Disk 2" and a combo index is not a disk
    // number. That is why the disk is looked up by its text here and read back through
    // DiskFromComboText.
    disks.sort();
    for (const QString& disk : disks) m_cboDisk.addItem(disk);
    // indexOf gives -1 when the current disk is not in the list; max turns that into the first
    // entry.
    m_cboDisk.setCurrentIndex(std::max(0, int(disks.indexOf(QString("Disk %1").arg(m_nDisk)))));
    m_cboDisk.show();
    m_cboDisk.raise();
    const int64_t total = int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk));
    m_range.Create(p, UiTextOrEmpty(76), 160, 32983, total);
    BuildDiskMap(m_nDisk);
    SetEdits(0, total);
    m_range.SetFont(m_font);
    m_cboDisk.setFont(m_font);
}

void CDLGPartitionRecover::BuildDiskMap(int disk) {
    m_range.ShowDisk(disk, false);
    m_range.map.SetExtent(int64_t(g_MyPartition.GetDiskTotalSectors(disk)));
}

// The controls are made once and hidden; ShowPage only toggles them. The choice between quick and
// full therefore survives going back and forth between the pages.
void CDLGPartitionRecover::CreatePage2(const CRect& p) {
    const DWORD label = WS_CHILD;
    m_radQuick.setText(UiTextOrEmpty(69));
    m_radQuick.setGeometry(CRect(p.left + 10, p.top + 20, p.right - 10, p.top + 40).ToQRect());
    m_stcQuick.Create(UiTextOrEmpty(68), label, CRect(p.left + 60, p.top + 50, p.right - 60, p.top + 110), this, 32986);
    m_radFull.setText(UiTextOrEmpty(145));
    m_radFull.setGeometry(CRect(p.left + 10, p.top + 120, p.right - 10, p.top + 140).ToQRect());
    m_stcFull.Create(UiTextOrEmpty(67), label, CRect(p.left + 60, p.top + 150, p.right - 60, p.top + 210), this, 32987);
    for (CStatic* text : {&m_stcQuick, &m_stcFull}) text->setWordWrap(true);
    m_radQuick.setChecked(true);
    m_radFull.setChecked(false);
    for (QWidget* control : std::initializer_list<QWidget*>{&m_radQuick, &m_stcQuick, &m_radFull, &m_stcFull}) {
        control->setFont(m_font);
        control->hide();
    }
}

void CDLGPartitionRecover::CreatePage3(const CRect& c) {
    m_stcSelect.Create(UiTextOrEmpty(233), WS_CHILD | SS_CENTER, CRect(c.left, c.top + 80, c.right - 20, c.top + 100),
                       this, 32988);
    m_stcSelect.setAlignment(Qt::AlignCenter);
    const CRect listRect(c.left + 40, c.top + 110, c.right - 40, c.bottom - 150);
    m_list.setGeometry(listRect.ToQRect());
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    const struct {
        int heading, width, kind;
    } columns[] = {{169, 200, kColumnCheckBox}, {168, 100, kColumnText}, {167, 100, kColumnText},
                   {166, 100, kColumnText},     {165, 130, kColumnText}, {164, 130, kColumnText}};
    // Column 0 holds the label and the check box. OnListClick, AfterListClick, FillLayoutList and
    // Finish read ticks from that column, so moving it means changing them too.
    for (int i = 0; i < 6; ++i) m_list.InsertColumn(i, UiTextOrEmpty(columns[i].heading), 100, columns[i].kind, LVCFMT_CENTER, -1);
    for (int i = 0; i < 6; ++i) m_list.SetColumnWidth(i, columns[i].width);
    // The frame reaches 4 pixels beyond the list on each side. It is disabled so that it takes no
    // clicks, and lowered so that it lies behind the list instead of over it.
    m_listFrame.Create(WS_CHILD | WS_DISABLED,
                       CRect(listRect.left - 4, listRect.top - 4, listRect.right + 4, listRect.bottom + 4), this, 0);
    m_listFrame.lower();
    m_progress.setGeometry(CRect(c.left + 40, c.bottom - 126, c.right - 40, c.bottom - 96).ToQRect());
    m_progress.setRange(0, 100);
    m_progress.setValue(0);
    m_stcProgress.Create(UiTextOrEmpty(66), WS_CHILD, CRect(c.left + 40, c.bottom - 86, c.left + 520, c.bottom - 66),
                         this, 32991);
    CreateSkinButton(m_btnStop, kIdStop, UiTextOrEmpty(114), CRect(c.right - 100, c.bottom - 86, c.right - 40, c.bottom - 56));
    m_stcReview.Create(UiTextOrEmpty(65), WS_CHILD, CRect(c.left + 40, c.bottom - 144, c.right - 40, c.bottom - 128),
                       this, 32990);
    for (QWidget* control : std::initializer_list<QWidget*>{&m_stcSelect, &m_list, &m_stcProgress, &m_stcReview})
        control->setFont(m_font);
    // Kept as a member because SetupReview recreates the map in the same place after a disk
    // change. The area, from bottom - 126 to bottom - 60, overlaps the progress bar, its text and
    // the Stop button, so ShowProgress must show either that group or the review, not both.
    m_reviewRect = CRect(c.left + 40, c.bottom - 126, c.right - 40, c.bottom - 60);
    SetupReview();
    for (QWidget* control : std::initializer_list<QWidget*>{&m_list, &m_listFrame, &m_progress, &m_stcSelect,
                                                            &m_stcReview, &m_stcProgress, &m_btnStop})
        control->hide();
}

// Runs once at start and again from ChangeDisk when the disk really changes. It drops the old map
// window and builds a new one, so that the disk index, style, identifier, extent and title all
// belong to m_nDisk.
void CDLGPartitionRecover::SetupReview() {
    g_MyPartition.ResetSearchList(m_nDisk);
    m_reviewMap.DestroyWindow();
    m_reviewMap.SetDiskIndex(m_nDisk);
    m_reviewMap.CreateRow(m_reviewRect, this, kIdDiskMap);
    m_reviewMap.SetDisk(m_nDisk, g_MyPartition.GetDiskStyle(m_nDisk), int64_t(g_MyPartition.GetDiskUid(m_nDisk)));
    m_reviewMap.SetExtent(int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk)));
    std::string name;
    g_MyPartition.GetDiskName(name, m_nDisk);
    m_reviewMap.SetTitle(name.c_str());
    // The result page shows it once a search has ended.
    m_reviewMap.hide();
}

void CDLGPartitionRecover::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Brings the clickable state in line with the selectable state whenever the window is shown.
    // The map's blocks then take clicks just when a range may be picked from it.
    m_range.map.SetBlocksClickable(m_range.map.IsSelectable());
}

void CDLGPartitionRecover::OnDestroy() {
    // DoModal and the destructor both come here. The first call does the work, later ones return
    // at once, and a window that was never initialised has nothing to undo.
    if (m_bDestroyed || !m_bInitialised) return;
    m_bDestroyed = true;
    // Stops the ticks before the maps are destroyed, because OnTimer uses both of them.
    m_timer.stop();
    // Ask the search to stop and wait for it: its list and flags are members of this window.
    if (m_bSearchStarted) g_MyPartition.StopSearchThreads();
    g_bRangeSpecified = 1;
    m_range.map.DestroyWindow();
    m_reviewMap.DestroyWindow();
    m_listFrame.hide();
}

// ---- Pages ---------------------------------------------------------------------------------------

void CDLGPartitionRecover::ShowPage(int page) {
    const std::initializer_list<QWidget*> page1 = {
        &m_cboDisk,    &m_range.fullDisk,   &m_range.specified, &m_range.inner,    &m_range.hint,   &m_range.map,
        &m_range.total, &m_range.startLabel, &m_range.startEdit, &m_range.endLabel, &m_range.endEdit};
    const std::initializer_list<QWidget*> page2 = {&m_radQuick, &m_stcQuick, &m_radFull, &m_stcFull};
    const std::initializer_list<QWidget*> page3 = {&m_stcSelect, &m_list, &m_listFrame};
    for (QWidget* widget : page1) widget->setVisible(page == 1);
    for (QWidget* widget : page2) widget->setVisible(page == 2);
    for (QWidget* widget : page3) widget->setVisible(page == 3);
    // The group box is shared by pages 1 and 2, which give it different titles; page 3 needs the
    // room for the list.
    m_range.range.setVisible(page != 3);
    // Page 3's progress and review controls are only hidden here, never shown, because which of
    // them belong on screen depends on the search. StartSearch shows the progress group, and
    // ShowProgress switches between the two on each tick.
    if (page != 3)
        for (QWidget* widget : std::initializer_list<QWidget*>{&m_progress, &m_stcProgress, &m_btnStop, &m_stcReview,
                                                               &m_reviewMap})
            widget->hide();
}

void CDLGPartitionRecover::OnNext() {
    m_btnBack.setEnabled(true);
    m_u64CurrentLba = 0;
    if (m_nPage == 1) {
        // ReadRange has told the user what is wrong when it returns false, and the wizard stays on
        // page 1.
        if (!ReadRange()) return;
        m_btnStop.setEnabled(false);
        m_btnNext.setText(UiTextOrEmpty(117));
        m_range.range.setTitle(UiTextOrEmpty(113));
        ShowPage(2);
        m_nPage = 2;
    } else if (m_nPage == 2) {
        // StartSearch moves to page 3 itself, once the thread has been started.
        StartSearch();
    } else if (m_nPage == 3) {
        // Finish closes the window unless the user answers No to its question; in that case page 3
        // stays open with the list as it was.
        Finish();
    }
}

void CDLGPartitionRecover::OnBack() {
    m_btnStop.setEnabled(false);
    // Goes back one page at a time. No search can be running here, because Back is disabled until
    // the search ends or is stopped. The found rows are kept until StartSearch clears them.
    if (m_nPage == 3) {
        m_btnNext.setText(UiTextOrEmpty(117));
        m_range.range.setTitle(UiTextOrEmpty(113));
        m_btnBack.setEnabled(true);
        ShowPage(2);
        m_nPage = 2;
    } else if (m_nPage == 2) {
        m_btnNext.setText(UiTextOrEmpty(117));
        m_range.range.setTitle(UiTextOrEmpty(kUiTextScanningRange));
        m_btnBack.setEnabled(false);
        ShowPage(1);
        m_nPage = 1;
    }
}

bool CDLGPartitionRecover::ReadRange() {
    const int64_t total = int64_t(SlotTotalSectors(m_nDisk));
    // The last sector is inclusive: a disk of 1000 sectors gives start 0, end 999 and count 1000.
    // A total of 0 gives zeros for all three instead of wrapping around.
    if (m_range.fullDisk.isChecked()) {
        m_bWholeDisk = 1;
        m_u64StartLba = 0;
        m_u64EndLba = total > 0 ? uint64_t(total - 1) : 0;
        m_u64SectorCount = uint64_t(std::max<int64_t>(total, 0));
        return true;
    }
    m_bWholeDisk = 0;
    int64_t start = ParseSectorText(m_range.startEdit.GetWindowText());
    int64_t end = ParseSectorText(m_range.endEdit.GetWindowText());
    // Forces both ends onto the disk before they are compared. With 1000 sectors, "1200" and "100"
    // become 999 and 100, are swapped to 100 and 999, and give a count of 999 - 100 + 1 = 900.
    for (int64_t* value : {&start, &end}) {
        if (*value < 0) *value = 0;
        if (*value > total - 1) *value = std::max<int64_t>(total - 1, 0);
    }
    if (start > end) {
        std::swap(start, end);
        // Writes the swapped pair back, so the edits show the range that will really be searched.
        SetEdits(start, end);
    }
    // After the swap end is the larger value, so 0 means that both ends are sector 0. A disk that
    // reports no sectors ends up here too, as clamping leaves 0 for both.
    if (end == 0) {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextSelectSearchRange), UiTextOrEmpty(kUiTextInfoCaption), MB_OK);
        return false;
    }
    m_u64StartLba = uint64_t(start);
    m_u64EndLba = uint64_t(end);
    m_u64SectorCount = uint64_t(end - start + 1);
    return true;
}

void CDLGPartitionRecover::SetEdits(int64_t start, int64_t end) {
    DiskMapPick{&m_range.map, &m_range.startEdit, &m_range.endEdit}.ShowSectors(start, end);
}

// Makes the whole disk the range: the map stops taking a selection and the edits go back to the
// full extent. The other option has to be unchecked by hand, as in OnRangeOption1091, which does
// the reverse and opens the map for picking.
void CDLGPartitionRecover::OnRangeOption1090() {
    g_bRangeSpecified = 0;
    m_range.map.SetSelectable(0);
    m_range.map.SetBlocksClickable(0);
    m_range.map.SetState(2);
    m_range.map.SelectPartition(m_nDisk, 0);
    m_range.map.update();
    SetEdits(0, int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk)));
    m_range.specified.setChecked(false);
}

void CDLGPartitionRecover::OnRangeOption1091() {
    g_bRangeSpecified = 1;
    m_range.map.SetSelectable(1);
    m_range.map.SetBlocksClickable(1);
    m_range.map.SetState(1);
    m_range.map.SelectPartition(m_nDisk, 0);
    m_range.map.update();
    m_range.fullDisk.setChecked(false);
    SetEdits(0, int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk)));
}

void CDLGPartitionRecover::OnRangeOption1092() {
    g_bRangeSpecified = 0;
    m_range.map.SetSelectable(0);
    m_range.map.SetBlocksClickable(1);
    m_range.map.SetState(2);
    m_range.map.update();
    m_range.fullDisk.setChecked(false);
    m_range.specified.setChecked(false);
}

void CDLGPartitionRecover::OnQuickScan() {
    // With auto-exclusion off, clicking the checked button would clear it. Setting it again keeps
    // exactly one of the two marked, which StartSearch counts on because it looks at m_radFull
    // alone.
    m_radQuick.setChecked(true);
    m_radFull.setChecked(false);
}

void CDLGPartitionRecover::OnFullScan() {
    m_radFull.setChecked(true);
    m_radQuick.setChecked(false);
}

// ---- Search --------------------------------------------------------------------------------------

void CDLGPartitionRecover::SetButtonsForSearch(bool running) {
    // Stop is the opposite of the other three, so during a search the buttons offer no way out but
    // Stop. The close box still works, and OnDestroy then ends the thread.
    m_btnBack.setEnabled(!running);
    m_btnCancel.setEnabled(!running);
    m_btnNext.setEnabled(!running);
    m_btnStop.setEnabled(running);
}

void CDLGPartitionRecover::StartSearch() {
    // Everything from here to the start call resets state that the thread or the next tick will
    // read, so it must be finished before the thread runs. Otherwise rows or flags of an earlier
    // search could mix with the new one.
    g_MyPartition.FreeSearchResults();
    // With a tick count of 0 the list is not read, so the layout is built without any recovered
    // rows even though the old rows are still in the list.
    FillLayoutList(m_nDisk, 0, g_MyPartition.GetDiskStyle(m_nDisk), &m_list);
    m_list.Invalidate();
    m_bReviewDirty = 1;
    m_btnNext.setText(UiTextOrEmpty(kUiTextFinish));
    ShowPage(3);
    for (QWidget* widget : std::initializer_list<QWidget*>{&m_progress, &m_stcProgress, &m_btnStop}) widget->show();
    m_bQuickScan = m_radFull.isChecked() ? 0 : 1;
    m_btnStop.setEnabled(true);
    m_u64SectorsDone = 0;
    // Counts as incomplete until the search itself clears the flag. FollowRowStates hands the
    // buttons back on its own just for a search that cleared it.
    m_bSearchIncomplete = 1;
    m_list.DeleteAllItems();
    m_found.DeleteAllItems();
    // Taken after the clearing, so that CopyFoundRows reacts to rows the new search adds and not
    // to the clearing itself.
    m_u64ShownRevision = m_found.Revision();
    m_bSearchFinished = 0;
    m_bSearching = 1;
    m_bFinishPending = true;

    const uint64_t total = g_MyPartition.GetDiskTotalSectors(m_nDisk);
    // The default is a quick search over the whole disk. A full scan uses
    // StartLostPartitionSearch2, over the chosen range if there is one. A quick scan of a range
    // depends on what its first sector belongs to: a lost or free area picks
    // StartLostPartitionSearch3, another known kind picks StartListExistingPartitions.
    auto start = &CMyPartition::StartLostPartitionSearch;
    uint64_t first = 0, last = total;
    if (!m_bQuickScan) {
        start = &CMyPartition::StartLostPartitionSearch2;
        if (!m_bWholeDisk) first = m_u64StartLba, last = m_u64EndLba;
    } else if (!m_bWholeDisk) {
        const int kind = g_MyPartition.FindPartitionByStart(m_nDisk, m_u64StartLba);
        // A range that starts at no partition, or in raw free space, searches the whole disk.
        if (kind != kKindRawFree) {
            start = model::IsLostMbrOrGptFreeKind(kind) ? &CMyPartition::StartLostPartitionSearch3
                                                        : &CMyPartition::StartListExistingPartitions;
            first = m_u64StartLba;
            last = m_u64EndLba;
        }
    }
    // Stays set once a search has started, so OnDestroy always stops and joins. The call below
    // hands the thread pointers to members, and the window must outlive their use.
    m_bSearchStarted = true;
    (g_MyPartition.*start)(&m_found, &m_bSearchFinished, m_nDisk, &m_u64SectorsDone, &m_u64CurrentLba, first, last,
                           &m_bSearchIncomplete, &m_bSearching);
    SetButtonsForSearch(true);
    m_nPage = 3;
}

void CDLGPartitionRecover::OnStop() {
    // Wait for the thread to return, so no row arrives after Stop and Back, Next or Finish see
    // the final list.
    if (g_hSearchThread) g_MyPartition.StopSearchThreads();
    m_bSearching = 0;
    // The thread has returned (or never started): nothing more arrives.
    m_bFinishPending = false;
    // Written after the join, so a value the thread stored on its way out cannot replace it.
    // FollowRowStates then leaves the buttons as they are set below.
    m_bSearchIncomplete = 1;
    m_btnBack.setEnabled(true);
    m_btnCancel.setEnabled(true);
    m_btnNext.setEnabled(true);
    m_btnStop.setEnabled(false);
}

// ---- Timer ---------------------------------------------------------------------------------------

void CDLGPartitionRecover::OnTimer() {
    // The order within a tick matters. New rows come first so that FollowRowStates can lock them
    // in the same tick, and AfterListClick runs before the review test so that a tick shows in the
    // map at once.
    CopyFoundRows();
    FollowRowStates();
    if (m_bListClicked) AfterListClick();
    if (m_bDiskComboClosed) ChangeDisk();
    if (const std::function<void()>& hook = BeforeProgressHookSlot()) hook();
    ShowProgress();
    // The review waits until the search is over on screen, then is rebuilt from the label, file
    // system and capacity of the marked row. Without a marked row the three texts are empty. The
    // flag is cleared afterwards, so the map is not rebuilt on each tick.
    if (!SearchShownAsRunning() && m_bReviewDirty) {
        const int mark = m_list.GetSelectionMark();
        const QString label = mark >= 0 ? m_list.GetItemText(mark, kColLabel).left(255) : QString();
        const QString fileSystem = mark >= 0 ? m_list.GetItemText(mark, kColFileSystem).left(255) : QString();
        const QString capacity = mark >= 0 ? m_list.GetItemText(mark, kColCapacity).left(255) : QString();
        m_reviewMap.Rebuild(label.toUtf8().constData(), capacity.toUtf8().constData(), fileSystem.toUtf8().constData());
        m_bReviewDirty = 0;
    }
    FollowMapSelection();
}

// The rows the search published since the last tick. They arrive sorted, possibly in front of
// rows already shown; no row can be ticked while the search runs, so the list is refilled whole.
void CDLGPartitionRecover::CopyFoundRows() {
    // The revision is read before the rows. If the thread publishes in between, the rows are newer
    // than the number kept, and the next tick merely refills the list again. In the reverse order
    // such rows could stay unseen.
    const uint64_t revision = m_found.Revision();
    if (revision == m_u64ShownRevision) return;
    m_u64ShownRevision = revision;
    const std::vector<FoundPartitionRow> rows = m_found.Rows();
    m_list.DeleteAllItems();
    for (const FoundPartitionRow& row : rows) {
        const int item = m_list.InsertItem(m_list.GetItemCount(), QString::fromStdString(row.label));
        m_list.SetItemText(item, kColState, QString::fromStdString(row.state));
        m_list.SetItemText(item, kColFileSystem, QString::fromStdString(row.fileSystem));
        // Sector numbers go in as plain digits, without the grouping used for progress, because
        // the list text is also the data: ParseSectorText reads it back when a row is ticked,
        // opened or finished.
        m_list.SetItemText(item, kColFirst, QString::number(static_cast<qulonglong>(row.first)));
        m_list.SetItemText(item, kColLast, QString::number(static_cast<qulonglong>(row.last)));
        m_list.SetItemText(item, kColCapacity, QString::fromStdString(row.capacity));
    }
}

void CDLGPartitionRecover::FollowRowStates() {
    // While the search runs the check boxes stay locked, since CopyFoundRows empties and refills
    // the list and would lose a tick. Repainting only after a change keeps the 10 ms timer from
    // making the list flicker.
    if (m_bSearching) {
        bool changed = false;
        for (int row = 0; row < m_list.GetItemCount(); ++row)
            if (m_list.IsItemEnabled(row, 0)) m_list.SetItemEnabled(row, 0, FALSE), changed = true;
        if (changed) m_list.Invalidate();
    }
    if (!m_bSearchFinished) return;
    m_bSearchFinished = 0;
    // The thread has set its last flag and is returning.
    g_MyPartition.JoinSearchThread();
    // The thread may have published rows after this tick's first copy. Once it has been joined
    // nothing more can come, so this copy is the final one, and the rows it adds are unlocked
    // below with the rest.
    CopyFoundRows();
    m_bFinishPending = false;
    for (int row = 0; row < m_list.GetItemCount(); ++row)
        if (!m_list.IsItemEnabled(row, 0)) m_list.SetItemEnabled(row, 0, TRUE);
    m_list.Invalidate();
    // A search that ran to its end gives the buttons back; a stopped one already did in Stop.
    if (!m_bSearching && !m_bSearchIncomplete) {
        SetButtonsForSearch(false);
        m_btnStop.hide();
    }
}

// The searching flag falls before the thread publishes its finish; until that finish is taken
// the search still counts as running on screen.
bool CDLGPartitionRecover::SearchShownAsRunning() const { return m_bSearching || m_bFinishPending; }

void CDLGPartitionRecover::ShowProgress() {
    if (SearchShownAsRunning()) {
        // Reads the counter once, so the text and the bar agree even though the thread keeps
        // counting.
        const uint64_t done = m_u64SectorsDone, count = m_u64SectorCount;
        const QString text = GroupThousands(done) + " of " + GroupThousands(count) +
                             " sectors. Scanning LBA: " + QString::number(static_cast<qulonglong>(m_u64CurrentLba.load()));
        // Ticks come every 10 ms, so the label is touched just when its text differs.
        if (text != m_stcProgress.text()) m_stcProgress.SetWindowText(text);
        // Divides as double, which gives a fraction and cannot overflow: 250 of 1000 gives 25, and
        // 999 of 1000 gives 99 because the conversion cuts 99.9. A count of 0 shows 0 instead of
        // dividing by zero.
        m_progress.setValue(count ? int(double(done) / double(count) * 100) : 0);
        m_stcReview.hide();
        m_reviewMap.hide();
        return;
    }
    // This runs on each tick, also on pages 1 and 2, so the page test keeps the review from
    // appearing there.
    m_stcReview.setVisible(m_nPage == 3);
    m_reviewMap.setVisible(m_nPage == 3);
    m_btnStop.hide();
    m_stcProgress.hide();
    m_progress.hide();
}

void CDLGPartitionRecover::ChangeDisk() {
    m_bDiskComboClosed = 0;
    const int previous = m_nDisk;
    m_nDisk = DiskFromComboText(m_cboDisk.currentText());
    m_range.startEdit.SetWindowText("");
    m_range.endEdit.SetWindowText("");
    m_range.specified.setChecked(false);
    m_range.fullDisk.setChecked(true);
    const int style = g_MyPartition.GetDiskStyle(m_nDisk);
    // A basic GPT disk needs g_bGptSupported, and a dynamic disk of either style disables Next,
    // which keeps the wizard on page 1 until another disk is chosen.
    if (style == kStyleBasicGpt)
        m_btnNext.setEnabled(g_bGptSupported != 0);
    else
        m_btnNext.setEnabled(style != kStyleDynamicMbr && style != kStyleDynamicGpt);
    BuildDiskMap(m_nDisk);
    m_range.map.SetBlocksClickable(0);
    m_range.map.setVisible(m_nPage == 1);
    // Fills the edits, emptied above, with the new disk's extent, so no sector number of the
    // previous disk is left to be searched.
    SetEdits(0, int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk)));
    // The review is where the user confirms the new table: it must name, scale and key the disk
    // the search will run on, not the one the wizard opened with.
    if (m_nDisk != previous) SetupReview();
}

void CDLGPartitionRecover::FollowMapSelection() {
    if (!g_bMapClicked) return;
    // Cleared before the click is handled, so one click on the map is followed once. The map
    // reports through globals: g_bRecoverRowClicked asks for the whole disk, otherwise
    // g_u64CurrentStart names the block to show in the edits.
    g_bMapClicked = 0;
    const DiskMapPick pick{&m_range.map, &m_range.startEdit, &m_range.endEdit};
    if (m_range.map.HasSelection()) m_range.map.ClearSelection();
    if (g_bRecoverRowClicked)
        pick.ShowWholeDisk(int64_t(g_MyPartition.GetDiskTotalSectors(m_nDisk)));
    else
        pick.ShowBlock(m_nDisk, g_u64CurrentStart);
}

// ---- Found-partition list ------------------------------------------------------------------------

void CDLGPartitionRecover::OnListClick() {
    const CPoint point = m_list.LastLButtonDownPoint();
    m_nClickedRow = m_list.HitTest(point);
    if (m_nClickedRow >= 0 && m_nClickedRow < m_list.GetItemCount() && m_list.PointInCheckBox(m_nClickedRow, 0, point)) {
        // Unlocks all the rows, because the tick that blocked some of them may be the one just
        // removed. AfterListClick locks again those that still overlap.
        for (int row = 0; row < m_list.GetItemCount(); ++row) m_list.SetItemEnabled(row, 0, TRUE);
        m_list.SetCheck(m_nClickedRow, 0, m_list.GetCheck(m_nClickedRow, 0) ? TRUE : FALSE);
    }
    // Set for a click anywhere in the list, since the marked row also feeds the review. The layout
    // is worked out in AfterListClick on the next tick.
    m_bListClicked = 1;
}

void CDLGPartitionRecover::OnListRClick() {
    m_nClickedRow = m_list.GetSelectionMark();
}

void CDLGPartitionRecover::OnListDblClick() {
    const int mark = m_list.GetSelectionMark();
    if (mark < 0) return;
    const uint64_t first = uint64_t(ParseSectorText(m_list.GetItemText(mark, kColFirst)));
    const uint64_t last = uint64_t(ParseSectorText(m_list.GetItemText(mark, kColLast)));
    m_nDisk = DiskFromComboText(m_cboDisk.currentText());
    const uint64_t sectorBytes = SlotBytesPerSector(m_nDisk);
    // Sectors become bytes: first 2048 and last 4095 at 512 bytes give offset 1048576 and length
    // 2048 * 512 = 1048576. The length is 0 when last lies before first or when the product could
    // pass 64 bits, and max keeps that test from dividing by a sector size of 0.
    const unsigned long long offset = first * sectorBytes;
    // The explorer reads the volume over the row's sectors, as a Full Scan of the row does.
    const unsigned long long length = last >= first && last - first < UINT64_MAX / std::max<uint64_t>(sectorBytes, 1)
                                          ? (last - first + 1) * sectorBytes
                                          : 0;
    // The sectors decide, by the boot sector the Full Scan reads them through, not the column: a
    // partition its type names ("swap", "Ext3") may hold a volume all the same.
    const QString fileSystem = ExplorerFileSystemAt(m_nDisk, offset, length, uint32_t(sectorBytes));
    if (fileSystem.isEmpty()) {
        // No boot sector or copy there names a file system the explorer or a Full Scan reads, and an
        // empty explorer would say nothing: the word names what can still find the files.
        const QString text = QString("Nothing on these sectors can be read as a volume here. A Disk Deep Scan of "
                                     "sectors %1 to %2 can still find its files by their contents.")
                                 .arg(static_cast<qulonglong>(first))
                                 .arg(static_cast<qulonglong>(last));
        MessageBoxA(nullptr, text.toUtf8().constData(), UiTextOrEmpty(kUiTextInfoCaption), MB_OK | MB_ICONINFORMATION);
        return;
    }
    const QString name = m_list.GetItemText(mark, kColLabel);
    // An opener set through SetExplorerOpener replaces the built-in explorer and gets the same
    // arguments.
    if (const ExplorerOpener& opener = ExplorerOpenerSlot())
        opener(this, m_nDisk, offset, fileSystem, name, length);
    else
        OpenPartitionExplorer(this, m_nDisk, offset, fileSystem, name, length);
}

void CDLGPartitionRecover::AfterListClick() {
    m_bListClicked = 0;
    int ticked = 0;
    for (int row = 0; row < m_list.GetItemCount(); ++row)
        if (m_list.GetCheck(row, 0)) ++ticked;
    // Hands the ticked rows to the layout before the unticked rows are tested in the loop below,
    // so the tests follow the new ticks and not the previous ones.
    FillLayoutList(m_nDisk, ticked, g_MyPartition.GetDiskStyle(m_nDisk), &m_list);
    // A disk whose table was never read has no lost volumes to tell from existing ones.
    const bool tableUnread = PartitionTableUnread(m_nDisk);
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        // Ticked rows are left alone: they stay enabled so that the user can take the tick away
        // again.
        if (m_list.GetCheck(row, 0)) continue;
        const int64_t first = ParseSectorText(m_list.GetItemText(row, kColFirst));
        const int64_t last = ParseSectorText(m_list.GetItemText(row, kColLast));
        // A row whose sectors run into a found partition is locked, so it cannot be ticked on top
        // of it. It becomes available again when a later click leaves no overlap.
        if (g_MyPartition.RangeOverlapsFoundPartition(uint64_t(first), uint64_t(last))) {
            m_list.SetItemEnabled(row, 0, FALSE);
            m_list.SetItemText(row, kColState, UiTextOrEmpty(63));
            continue;
        }
        m_list.SetItemEnabled(row, 0, TRUE);
        // Looks up what the disk model has at the row's first sector. A primary, logical or GPT
        // data partition there marks the row as existing. Otherwise it is called lost, or merely
        // found when the table could not be read.
        const int kind = g_MyPartition.GetPartitionKind2(m_nDisk, uint64_t(first));
        const bool existing = kind == kKindPrimary || kind == kKindLogical || kind == kKindGptData;
        m_list.SetItemText(row, kColState, existing ? UiTextOrEmpty(62)
                                           : tableUnread ? UiTextOrEmpty(kUiTextFound) : UiTextOrEmpty(61));
    }
    m_list.Invalidate();
    // OnTimer tests this flag later in the same tick, so the review follows the click without
    // delay.
    m_bReviewDirty = 1;
}

int CDLGPartitionRecover::FillLayoutList(int disk, int tickedRows, int diskStyle, CListCtrlEx* list) {
    if (disk < 0) {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidDiskId), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        return -1;
    }
    std::vector<RecoveryLayoutRow> ticked;
    // A tick count of 0 or a null list skips the loop and builds the layout from no rows. A larger
    // count only switches the loop on: which rows are taken depends on their check boxes. The
    // texts are cut to 511 and 255 characters.
    for (int row = 0; tickedRows > 0 && list && row < list->GetItemCount(); ++row) {
        if (!list->GetCheck(row, 0)) continue;
        RecoveryLayoutRow layoutRow;
        layoutRow.label = list->GetItemText(row, kColLabel).left(511).toStdString();
        layoutRow.fileSystem = list->GetItemText(row, kColFileSystem).left(255).toStdString();
        layoutRow.first = uint64_t(ParseSectorText(list->GetItemText(row, kColFirst)));
        layoutRow.last = uint64_t(ParseSectorText(list->GetItemText(row, kColLast)));
        ticked.push_back(layoutRow);
    }
    return BuildRecoveryLayout(disk, diskStyle, ticked);
}

// Looks at the highlight of a row, not at its check box. Finish queues the operation just when
// some row is highlighted.
bool CDLGPartitionRecover::HasSelectedRow() {
    for (int row = 0; row < m_list.GetItemCount(); ++row)
        if (m_list.GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) return true;
    return false;
}

// ---- Finish --------------------------------------------------------------------------------------

void CDLGPartitionRecover::Finish() {
    // Zero-filled because a start of 0 marks the end of the used entries; the loop below stops
    // there or after 128.
    uint64_t starts[128] = {};
    int32_t existing = 0;
    m_cboDisk.hide();
    g_MyPartition.CollectPartitionStarts(m_nDisk, starts, &existing);
    // Counts the ticked rows that begin where an existing partition begins. With 3 existing
    // partitions, 2 of them ticked and 1 lost row ticked, matched is 2 and differs from 3, so the
    // user is asked before an existing partition is left out of the new table.
    int matched = 0;
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        if (!m_list.GetCheck(row, 0)) continue;
        const uint64_t first = uint64_t(ParseSectorText(m_list.GetItemText(row, kColFirst)));
        for (int i = 0; i < 128 && starts[i] != 0; ++i)
            if (starts[i] == first) ++matched;
    }
    if (matched != existing) {
        // No returns to page 3 with nothing queued. The last node is clamped to the disk just
        // after the user has agreed to go on.
        if (MessageBoxA(nullptr, UiTextOrEmpty(180), "", MB_YESNO | MB_ICONEXCLAMATION) == IDNO) return;
        g_MyPartition.ClampLastNodeToDisk(m_nDisk);
    }
    uint8_t queued = 0;
    const uint32_t bytesPerSector = SlotBytesPerSector(m_nDisk);
    char sizeText[512] = {};
    const std::string size =
        CMyPartition::FormatSize(double(g_MyPartition.GetDiskTotalSectors(m_nDisk)) * double(bytesPerSector));
    // Copies at most 511 characters into a zeroed buffer, so the text always ends in a zero.
    std::strncpy(sizeText, size.c_str(), sizeof sizeText - 1);
    // Sector sizes such as 512 and 4096 pass; 0 and 520 bring the error message and queue nothing.
    // The wizard still closes with OK afterwards.
    if (bytesPerSector != 0 && bytesPerSector % 512 == 0) {
        // This only adds the operation to a queue, which is why the note below can tell the user
        // that the partition table is unchanged.
        if (HasSelectedRow()) g_MyPartition.AddPartitionRecoveryOperation(m_nDisk, 10, sizeText, &queued);
    } else {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidBytesPerSector), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
    }
    ShowNothingWrittenNote(kPartitionTableUnchangedNote);
    accept();
}

// ---- Keys and painting ---------------------------------------------------------------------------

void CDLGPartitionRecover::keyPressEvent(QKeyEvent* event) {
    // Stops these keys before QDialog sees them, whose own handler closes the window on Escape and
    // presses the default button on Enter.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

bool CDLGPartitionRecover::eventFilter(QObject* watched, QEvent* event) {
    // A child with the focus gets the key first, so the same test is applied here to the children
    // on which DoModal installed the filter.
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGPartitionRecover::paintEvent(QPaintEvent*) { PaintSkinnedDialogFrame(this, kBottomBar, UiTextOrEmpty(64), 473); }
