/*
 * Runs a modal three-page wizard that picks a source disk, then a target disk, then asks for
 * consent, and queues one whole-disk copy in g_MyPartition. m_nPage drives everything: -1 is the
 * source page, 0 the target page and 1 the options page, and OnNext and OnBack move it one step. A
 * click on a list row goes through OnListClick to CheckSource or CheckTarget, which end in Allow
 * or Refuse; the state of the Next button is thus what lets the user go on. The source is kept in
 * a member, but the target lives in the global g_nSelectedDisk.
 */
#include "dialogs/DLGCopyDisk.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstring>
#include <string>

#include "app/DialogKeys.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/DiskSlotGeometry.h"
#include "controls/ListFillers.h"
#include "controls/StaticEx.h"
#include "dialogs/CopyWizardLook.h"
#include "dialogs/DLGCopy.h"
#include "dialogs/NothingWrittenNotes.h"
#include "disk/DiskScan.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UiString.h"

CDLGCopyDisk::CDLGCopyDisk(QWidget* parent)
    : QDialog(parent),
      m_list(this),
      m_diskMap(this),
      m_stcExplanation(this),
      m_stcStatus(this),
      m_radDelete(this),
      m_radKeep(this),
      m_btnNext(this),
      m_btnCancel(this),
      m_btnBack(this),
      m_btnHelp(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Disk Copy");
    setModal(true);
    resize(kWidth, kHeight);
    // The rectangles given here and to the buttons below are provisional; OnInitDialog places
    // these controls again from the client rectangle.
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, CRect(6, 172, 610, 314), this,
                  kIdList);
    m_btnBack.Create("Back", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(311, 370, 399, 396), this, kIdBack);
    m_btnNext.Create("Next", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(409, 370, 497, 396), this, kIdNext);
    m_btnCancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(507, 370, 595, 396), this, kIdCancel);
    // Placed below the client area by the resource and never moved: present, never seen.
    m_btnHelp.Create("Help", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(6, kHeight + 20, 94, kHeight + 46), this,
                     kIdHelp);
    m_stcStatus.Create(QString(), WS_CHILD | WS_VISIBLE, CRect(6, 324, 610, 352), this, kIdStatus);
    // QDialog makes its push buttons auto-default, so Enter could press one of them; this turns
    // that off.
    for (CBtnSTAst* button : {&m_btnBack, &m_btnNext, &m_btnCancel, &m_btnHelp}) button->setAutoDefault(false);
    connect(&m_btnNext, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(&m_btnBack, &QPushButton::clicked, this, [this] { OnBack(); });
    // Cancel ends through the OK path; nothing is queued on the way.
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { accept(); });
    connect(&m_list, &CListCtrl::NotifyClick, this, [this](int item, int) { OnListClick(item, false); });
    connect(&m_list, &CListCtrl::NotifyRClick, this, [this](int item, int) { OnListClick(item, true); });
    // A double click beside the rows puts the selection back on the marked row; one on a row needs
    // nothing more here.
    connect(&m_list, &CListCtrl::NotifyDblClick, this, [this](int item, int) {
        if (item < 0) SelectRow(m_list.GetSelectionMark());
    });
    // Each option is its own group: the handlers uncheck the other.
    m_radDelete.setAutoExclusive(false);
    m_radKeep.setAutoExclusive(false);
    // Without auto-exclusion a click on a checked radio button unchecks it, so the handler checks
    // it again before clearing the other. Only this option enables Next, which is Finish on that
    // page.
    connect(&m_radDelete, &QRadioButton::clicked, this, [this] {
        m_radDelete.setChecked(true);
        m_radKeep.setChecked(false);
        m_btnNext.EnableWindow(TRUE);
    });
    connect(&m_radKeep, &QRadioButton::clicked, this, [this] {
        m_radKeep.setChecked(true);
        m_radDelete.setChecked(false);
        m_btnNext.EnableWindow(FALSE);
    });
}

// The map's row is also destroyed after the modal loop and before each rebuild, so DestroyWindow
// has to cope with a row that is already gone or was not created yet.
CDLGCopyDisk::~CDLGCopyDisk() { m_diskMap.DestroyWindow(); }

// IDOK does not prove that a copy was queued: Cancel and a Finish refused for its sector sizes
// also end through accept(). The close box gives IDCANCEL.
int CDLGCopyDisk::DoModal() {
    OnInitDialog();
    // Done after OnInitDialog so that the widgets created there get the key filter too.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    g_bCopyDiskRunning = 0;
    m_diskMap.DestroyWindow();
    return result;
}

void CDLGCopyDisk::OnInitDialog() {
    g_nSelectedDisk = 0;
    m_nPage = -1;
    m_listFont = GdiFont("Arial", 15, FW_LIGHT);
    m_list.SetBkColor(RGB(255, 255, 255));
    m_list.SetTextColor(RGB(0, 0, 0));
    m_list.setFont(m_listFont);
    m_u64SourceSize = 0;
    // Two different values that are no row numbers, so the first click on any row differs from the
    // last shown row and rebuilds the map.
    m_nLastShownRow = -3;
    m_nClickedRow = -4;
    m_btnBack.EnableWindow(FALSE);
    m_btnNext.EnableWindow(FALSE);

    const CRect c(rect());
    // From top to bottom the list pages stack the explanation (54 to 91), the map (96 to 162), the
    // list (from 172), the status line and the buttons. The options page has no map or list, so
    // its explanation gets a taller rectangle, and the two radio buttons lie inside that area.
    m_explanationListRect = CRect(c.left + 6, c.top + 54, c.right - 12, c.top + 91);
    m_explanationOptionsRect = CRect(c.left + 6, c.top + 76, c.right - 12, c.bottom - 78);
    m_mapRect = CRect(c.left + 6, c.top + 96, c.right - 12, c.top + 162);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    m_images.Create(20, 20, ILC_COLOR32 | ILC_MASK, 4, 1);
    m_images.Add(LoadResourceIcon(161));
    m_images.Add(LoadResourceIcon(142));
    m_list.InsertColumn(0, UiStringLatin1(156), LVCFMT_LEFT, 120);
    m_list.InsertColumn(1, UiStringLatin1(155), LVCFMT_LEFT, 100);
    m_list.InsertColumn(2, UiStringLatin1(154), LVCFMT_LEFT, 100);
    m_list.InsertColumn(3, UiStringLatin1(153), LVCFMT_LEFT, 200);
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    m_list.show();
    for (int slot = 0; slot < kDiskSlots; ++slot) AddDiskRow(&m_list, slot);

    if (m_list.GetItemCount() > 0) {
        // The current disk's row is preselected, or row 0 when the slot found lies past the end of
        // the list. This only marks the row: Next stays off until a click has been checked.
        const int row = g_MyPartition.FindDiskSlot(g_nCurrentDisk);
        SelectRow(row < m_list.GetItemCount() ? row : 0);
        m_list.EnsureVisible(0, FALSE);
        m_list.SetFocus();
    }

    m_textFont = GdiFont("Arial", 15, FW_LIGHT);
    m_stcExplanation.Create(UiStringLatin1(109), WS_CHILD | WS_VISIBLE, m_explanationListRect, this, kIdExplanation);
    m_stcExplanation.setWordWrap(true);
    m_stcExplanation.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_radDelete.setText(UiStringLatin1(86));
    m_radKeep.setText(UiStringLatin1(85));
    m_radDelete.setGeometry(CRect(c.left + 26, c.top + 191, c.right - 12, c.top + 211).ToQRect());
    m_radKeep.setGeometry(CRect(c.left + 26, c.top + 241, c.right - 12, c.top + 261).ToQRect());
    m_radDelete.hide();
    m_radKeep.hide();
    for (QWidget* text : std::initializer_list<QWidget*>{&m_stcExplanation, &m_radDelete, &m_radKeep})
        text->setFont(m_textFont);

    BuildDiskMap(g_nCurrentDisk, kIdDiskMap);
    m_diskMap.SetState(g_nCurrentDisk == 0 ? 1 : 0);

    m_list.setGeometry(CRect(c.left + 6, c.top + 172, c.right - 12, c.bottom - 92).ToQRect());
    m_stcStatus.setGeometry(CRect(c.left + 6, c.bottom - 82, c.right - 12, c.bottom - 54).ToQRect());
    m_stcStatus.setWordWrap(true);
    m_stcStatus.setFont(m_textFont);
    // Each button is 88 pixels wide with a gap of 10, counted from the right edge: Cancel starts
    // at right - 115, so Next ends at right - 125.
    m_btnCancel.setGeometry(CRect(c.right - 115, c.bottom - 36, c.right - 27, c.bottom - 10).ToQRect());
    m_btnNext.setGeometry(CRect(c.right - 213, c.bottom - 36, c.right - 125, c.bottom - 10).ToQRect());
    m_btnBack.setGeometry(CRect(c.right - 311, c.bottom - 36, c.right - 223, c.bottom - 10).ToQRect());

    // Text 83 explains the source page, 109 the target page and 110 the options page. It replaces
    // the text the control was created with.
    m_stcExplanation.SetWindowText(UiStringLatin1(83));
    m_btnNext.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnHelp.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnCancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_btnBack.SetColors(RGB(2, 162, 2), RGB(2, 162, 2));
    for (CBtnSTAst* button : {&m_btnNext, &m_btnHelp, &m_btnCancel, &m_btnBack}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
}

// Replaces the map with one for `disk`. The old row must go first, since the same m_diskMap object
// is used for each disk shown.
void CDLGCopyDisk::BuildDiskMap(int disk, UINT id) {
    m_diskMap.DestroyWindow();
    m_diskMap.SetDiskIndex(disk);
    m_diskMap.SetSelectable(1);
    m_diskMap.CreateRow(m_mapRect, this, id);
    m_diskMap.SetDisk(disk, g_MyPartition.GetDiskStyle(disk), int64_t(g_MyPartition.GetDiskUid(disk)));
    std::string name;
    g_MyPartition.GetDiskName(name, disk);
    char title[512] = {};
    // The buffer starts zeroed and at most 511 characters are copied, so a longer name is cut and
    // still ends in a zero.
    std::strncpy(title, name.c_str(), sizeof title - 1);
    m_diskMap.SetTitle(title);
    // Maps rebuilt by a click come after the filter loop in DoModal, so the filter is installed
    // here as well. Qt keeps a single entry for a filter that is installed twice.
    m_diskMap.installEventFilter(this);
}

void CDLGCopyDisk::SelectRow(int row) {
    // Makes a mark of -1, or row 0 of an empty list, a harmless request; callers rely on this and
    // do not check first.
    if (row < 0 || row >= m_list.GetItemCount()) return;
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The mark must follow the selection, because OnListClick reads the row from the mark and not
    // from the clicked item.
    m_list.SetSelectionMark(row);
}

void CDLGCopyDisk::SetStatus(const QString& text) {
    // A text already on show is not set again, so repeating a refused click on the target page
    // leaves the control untouched.
    if (m_stcStatus.GetWindowText() != text) m_stcStatus.SetWindowText(text);
}

// Turning Next off is what enforces a refusal; the disk that was refused stays stored in the
// source or target variable.
void CDLGCopyDisk::Refuse(const QString& text) {
    m_btnNext.EnableWindow(FALSE);
    SetStatus(text);
}

void CDLGCopyDisk::Allow(const QString& text) {
    m_btnNext.EnableWindow(TRUE);
    SetStatus(text);
}

// ---- Clicks -------------------------------------------------------------------------------------
void CDLGCopyDisk::OnListClick(int item, bool rightButton) {
    if (item < 0) {
        // A click beside the rows leaves the last marked row selected.
        SelectRow(m_list.GetSelectionMark());
    } else if (rightButton) {
        SelectRow(item);
    }
    if (!rightButton && g_nOpenedDiskCount <= 1) return;
    const int row = m_list.GetSelectionMark();
    if (row < 0 || row >= m_list.GetItemCount() || m_nPage == 1) return;
    bool number = false;
    // The disk comes from the number in column 1, not from the row index. A text that is no
    // number, or an invalid slot, ends the click before the number can index g_DiskStyle.
    const int disk = m_list.GetItemText(row, 1).toInt(&number);
    if (!number || !model::IsValidSlot(disk)) return;
    m_nClickedRow = row;
    // The map is rebuilt only when the row changes, but the checks below run on each click, so
    // clicking the same row again can turn Next back on.
    if (m_nClickedRow != m_nLastShownRow) {
        BuildDiskMap(disk, kIdRebuiltDiskMap);
        if (m_diskMap.HasSelection()) m_diskMap.ClearSelection();
        m_diskMap.SetState(1);
        m_diskMap.update();
        m_nLastShownRow = m_nClickedRow;
    }
    if (m_nPage == -1) CheckSource(disk);
    else CheckTarget(disk);
}

// Takes `disk` as the source and decides whether it may be copied. Dynamic disks are refused
// whatever else holds, a basic GPT disk depends only on g_bGptSupported, and the remaining styles
// need an accessible disk.
void CDLGCopyDisk::CheckSource(int disk) {
    m_nSourceDisk = disk;
    m_u64SourceSize = g_MyPartition.GetDiskTotalSectors(disk);
    SetStatus(QString());
    const int style = g_DiskStyle[disk];
    if (style == kStyleDynamicMbr || style == kStyleDynamicGpt) return Refuse(UiStringLatin1(92));
    if (style == kStyleBasicGpt)
        return g_bGptSupported ? Allow(UiStringLatin1(kUiTextPleaseClickNext))
                               : Refuse(UiStringLatin1(kUiTextGptNotSupported));
    if (g_MyPartition.IsDiskAccessible(disk)) return Allow(UiStringLatin1(kUiTextPleaseClickNext));
    Refuse(UiStringLatin1(kUiTextDiskWriteProtected));
}

// The first test that fails picks the hint, so the order matters: the source disk itself is
// reported as such even when it is also the system disk. The size test compares sector counts and
// lets equal disks through: with a source of 1000 sectors, a target of 1000 passes and one of 999
// is refused.
void CDLGCopyDisk::CheckTarget(int disk) {
    g_nSelectedDisk = disk;
    m_u64TargetSize = g_MyPartition.GetDiskTotalSectors(disk);
    if (disk == m_nSourceDisk) return Refuse(UiStringLatin1(91));
    // The boot disk is the one holding the system folder; none when that lies on no listed disk.
    if (g_nSystemDirDisk >= 0 && disk == g_nSystemDirDisk) return Refuse(UiStringLatin1(90));
    if (disk == g_nSystemDisk) return Refuse(UiStringLatin1(89));
    if (disk == g_nProgramDisk) return Refuse(UiStringLatin1(88));
    if (m_u64TargetSize < m_u64SourceSize) return Refuse(UiStringLatin1(87));
    if (g_MyPartition.IsDiskAccessible(disk)) return Allow(UiStringLatin1(108));
    Refuse(UiStringLatin1(107));
}

// ---- Pages --------------------------------------------------------------------------------------
void CDLGCopyDisk::ShowListPage(bool show) {
    m_list.setVisible(show);
    m_diskMap.setVisible(show);
    m_radDelete.setVisible(!show);
    m_radKeep.setVisible(!show);
}

void CDLGCopyDisk::OnNext() {
    if (m_nPage == 1) return Finish();
    // No row has this number, so the first click on the new page rebuilds the map even for the row
    // clicked last.
    m_nLastShownRow = -1;
    m_list.Invalidate();
    SelectRow(0);
    m_list.SetFocus();
    // Each page starts with Next off: the target page needs an accepted disk, the options page the
    // delete option.
    m_btnNext.EnableWindow(FALSE);
    m_btnBack.EnableWindow(TRUE);
    if (m_nPage == -1) {
        ShowListPage(true);
        m_stcExplanation.SetWindowText(UiStringLatin1(109));
        SetStatus(QString());
        // The whole source disk is copied. The size is read again on each pass through here, so
        // going back and choosing another source updates it.
        m_u64CopySize = g_MyPartition.GetDiskTotalSectors(m_nSourceDisk);
        m_nPage = 0;
        return;
    }
    ShowListPage(false);
    // setChecked does not emit clicked, so the handlers do not run and both buttons are set by
    // hand. Keep is preselected, which matches Next being off.
    m_radKeep.setChecked(true);
    m_radDelete.setChecked(false);
    m_stcExplanation.setGeometry(m_explanationOptionsRect.ToQRect());
    m_stcExplanation.SetWindowText(UiStringLatin1(110));
    SetStatus(UiStringLatin1(111));
    m_btnNext.SetWindowText(UiStringLatin1(kUiTextFinish));
    update();
    m_nPage = 1;
}

void CDLGCopyDisk::Finish() {
    const uint32_t bytes = SlotBytesPerSector(m_nSourceDisk);
    // Multiplying as doubles avoids a 64-bit overflow and affects only the text: 1,000,000 sectors
    // of 512 bytes give 512,000,000 bytes. The operation itself gets the exact sector count.
    const std::string sizeText = CMyPartition::FormatSize(double(m_u64CopySize) * double(bytes));
    g_bOperationQueued = 0;
    // Both disks must have a usable sector size. If one has not, nothing is queued, the user gets
    // a message box and the wizard still closes.
    if (HasUsableSectorSize(m_nSourceDisk) && HasUsableSectorSize(g_nSelectedDisk))
        g_MyPartition.AddCopyDiskOperation(m_nSourceDisk, g_nSelectedDisk, 6, m_u64CopySize, sizeText.c_str(),
                                           &g_bOperationQueued);
    else
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidBytesPerSector), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
    // Queued or refused, no copy is made: a Finish always says so.
    ShowNothingWrittenNote(kCopyNotMadeNote);
    accept();
}

void CDLGCopyDisk::OnBack() {
    m_list.Invalidate();
    SelectRow(0);
    m_list.SetFocus();
    m_radDelete.hide();
    m_radKeep.hide();
    // The earlier choice is not taken as accepted again: a row has to be clicked and checked on
    // the page returned to.
    m_btnNext.EnableWindow(FALSE);
    m_stcExplanation.setGeometry(m_explanationListRect.ToQRect());
    // The options page renamed the button to Finish, so its label is restored before a list page
    // shows.
    if (m_btnNext.GetWindowText() != UiStringLatin1(kUiTextNext)) m_btnNext.SetWindowText(UiStringLatin1(kUiTextNext));
    SetStatus(QString());
    if (m_nPage == 1) {
        ShowListPage(true);
        m_btnBack.EnableWindow(TRUE);
        m_stcExplanation.SetWindowText(UiStringLatin1(109));
        m_nPage = 0;
    } else if (m_nPage == 0) {
        ShowListPage(true);
        m_btnBack.EnableWindow(FALSE);
        m_stcExplanation.SetWindowText(UiStringLatin1(83));
        m_nPage = -1;
    }
}

// ---- Look and keys ------------------------------------------------------------------------------
void CDLGCopyDisk::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The caption band is painted after the body, so it ends up on top where the two overlap.
    PaintCopyWizardBody(painter, rect(), kCopyWizardBody);
    PaintCopyWizardCaption(painter, rect(), 174, 487);
}

void CDLGCopyDisk::keyPressEvent(QKeyEvent* event) {
    // Accepting the event here keeps these keys from QDialog, whose default handling closes the
    // dialog on Escape and presses a default button on Enter.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

// A focused child gets a key press before the dialog does, so the same keys are stopped here
// first; returning true ends their delivery.
bool CDLGCopyDisk::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}
