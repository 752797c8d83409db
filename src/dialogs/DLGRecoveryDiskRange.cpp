/*
 * Lets the user choose a disk and a sector range to scan, and hands the choice on through globals
 * such as g_i64ScanStartLba, g_u64ScanTotal and g_nRangeDisk. DoModal prepares the controls and
 * runs the dialog. Closing the disk list and clicking the map only leave flags, which OnTimer
 * picks up every 10 ms to update the controls. OnOK checks the two edits and publishes the range
 * only if it accepts them. The scan mode in g_strScanMode decides whether the whole disk may be
 * chosen and how strictly the order of the two sectors is checked.
 */
#include "dialogs/DLGRecoveryDiskRange.h"
#include "dialogs/DiskMapPick.h"
#include "dialogs/SkinnedDialogFrame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/RecoveryWindowState.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/DiskSlotGeometry.h"
#include "controls/ListFillers.h"
#include "controls/Skin.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "platform/qt/Resources.h"

namespace {

// Signed, so that callers can compare with total - 1 and an empty disk gives -1 there instead of a
// huge unsigned number.
int64_t DiskTotal(int disk) { return int64_t(g_MyPartition.GetDiskTotalSectors(disk)); }

void AskForSearchRange() {
    MessageBoxA(nullptr, UiTextOrEmpty(kUiTextSelectSearchRange), UiTextOrEmpty(kUiTextInfoCaption), MB_OK);
}
}  // namespace

CDiskRangeCombo::CDiskRangeCombo(QWidget* parent) : CComboBox(parent) { setEditable(false); }

// Qt also calls this when the combo box itself is hidden: only a list that was open counts as closed.
void CDiskRangeCombo::hidePopup() {
    // Read before the base call, which hides the list and would make this false each time.
    const bool open = view() && view()->isVisible();
    CComboBox::hidePopup();
    if (open && onCloseUp) onCloseUp();
}

CDLGRecoveryDiskRange::CDLGRecoveryDiskRange(QWidget* parent)
    : QDialog(parent),
      m_nDisk(g_nCurrentDisk),
      m_btnSearchFilter(this),
      m_btnScan(this),
      m_btnCancel(this),
      m_cboDisk(this),
      m_range(this, [this] { OnCommand1090(); }, [this] { OnCommand1091(); }) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Disk Range");
    setModal(true);
    resize(kWidth, kHeight);
    // The template's four controls; OnInitDialog places them.
    m_btnScan.Create("Scan", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, CRect(490, 490, 580, 510), this, kIdScan);
    m_btnCancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(590, 490, 680, 510), this, kIdCancel);
    m_btnSearchFilter.Create("Search Filter", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(390, 490, 480, 510), this,
                             kIdSearchFilter);
    // Enter presses Scan. The other two buttons have autoDefault off, so taking the focus does not
    // make them the default in its place.
    m_btnScan.setDefault(true);
    m_btnCancel.setAutoDefault(false);
    m_btnSearchFilter.setAutoDefault(false);
    m_cboDisk.setGeometry(20, 60, 160, 24);
    for (CEdit* edit : {&m_range.startEdit, &m_range.endEdit}) edit->hide();
    for (CStatic* label : {&m_range.hint, &m_range.total, &m_range.startLabel, &m_range.endLabel}) label->hide();
    connect(&m_btnScan, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(&m_btnSearchFilter, &QPushButton::clicked, this, [this] { OnSearchFilter(); });
    // Only raises a flag; the switch to the new disk happens in OnTimer, after the combo box has
    // finished closing its list.
    m_cboDisk.onCloseUp = [this] { m_bDiskChanged = 1; };
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDLGRecoveryDiskRange::~CDLGRecoveryDiskRange() { m_timer.stop(); }

int CDLGRecoveryDiskRange::DoModal() {
    OnInitDialog();
    // A key press goes to the focused child before the dialog, so each child needs the filter.
    // This comes after OnInitDialog so that controls created there are covered too.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// "Full scan" in this class means the kScanModeLost mode; every other mode is handled as a deep
// scan, which may cover the whole disk.
bool CDLGRecoveryDiskRange::IsFullScanMode() const { return g_strScanMode.Get() == kScanModeLost; }

bool CDLGRecoveryDiskRange::OnInitDialog() {
    // Each opening starts from the default search filter unless the opener gave one.
    if (!m_bSearchFilterGiven) m_searchFilter = SearchFilter();
    g_bRangeSpecified = 0;
    m_bDiskChanged = 0;
    // Replaces the constructor's g_nCurrentDisk: each opening starts on disk 0, and the total, the
    // map and the combo box below are set for the same disk.
    m_nDisk = 0;

    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    setGeometry(area.width() / 2 - kWidth / 2, area.height() / 2 - kHeight / 2, kWidth, kHeight);
    const CRect client(rect());

    g_i64ScanStartLba = 0;
    // Must be set before CreateControls, which passes this total to m_range.Create.
    g_u64ScanTotal = g_MyPartition.GetDiskTotalSectors(0);
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    CreateControls(client);
    m_range.ShowDisk(0, IsFullScanMode());
    m_range.map.SetExtent(int64_t(g_u64ScanTotal.load()));
    g_MyPartition.ResetSnapshotCursor();

    if (DiskTotal(0) <= 0) {
        MessageBoxA(nullptr, UiTextOrEmpty(55), UiTextOrEmpty(kUiTextErrorCaption), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }

    LayOutButtonsAndCombo(client);
    m_cboDisk.clear();
    FillDiskCombo(&m_cboDisk, 0);
    m_cboDisk.setCurrentIndex(0);
    m_range.SetFont(m_font);
    m_cboDisk.setFont(m_font);

    // Opens with "Specified Range" checked; in lost mode the whole-disk button is disabled as
    // well. SetRadios covers the buttons and the look of the edits, SetRangeMode the global flag
    // and the map, so the two calls belong together.
    SetRadios(false, !IsFullScanMode());
    SetRangeMode(true);
    if (IsFullScanMode()) SetEdits(0, 0);

    m_btnSearchFilter.setVisible(m_bShowSearchFilter != 0);
    m_btnSearchFilter.SetColors(RGB(2, 162, 2), RGB(2, 162, 2));
    m_btnCancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_btnScan.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    for (CBtnSTAst* button : {&m_btnSearchFilter, &m_btnCancel, &m_btnScan}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
    // Started last, so that no tick works on controls that are not set up yet.
    m_timer.start(10);
    return true;
}

void CDLGRecoveryDiskRange::CreateControls(const CRect& c) {
    m_range.Create(CRect(c.left + 20, c.top + 90, c.right - 20, c.bottom - 80), UiTextOrEmpty(kUiTextScanningRange), 10,
                   32994, int64_t(g_u64ScanTotal.load()));
    for (CEdit* edit : {&m_range.startEdit, &m_range.endEdit}) {
        edit->SetNonClientEdge(0);
        edit->SetWindowText("0");
        edit->show();
    }
}

// Places the buttons from the right edge inwards, 90 wide with gaps of 10. In a client area 700
// wide, Cancel starts at 590, Scan at 490 and Search Filter at 390, the same columns as in the
// constructor.
void CDLGRecoveryDiskRange::LayOutButtonsAndCombo(const CRect& c) {
    const int top = c.bottom - 10 - 20;
    m_btnCancel.setGeometry(c.right - 20 - 90, top, 90, 20);
    m_btnScan.setGeometry(c.right - 20 - 90 - 10 - 90, top, 90, 20);
    m_btnSearchFilter.setGeometry(c.right - 20 - 3 * 90 - 2 * 10, top, 90, 20);
    m_cboDisk.setGeometry(c.left + 20, c.top + 60, 160, m_cboDisk.sizeHint().height());
}

void CDLGRecoveryDiskRange::SetRadios(bool fullDiskChecked, bool fullDiskEnabled) {
    m_range.fullDisk.setChecked(fullDiskChecked);
    m_range.fullDisk.setEnabled(fullDiskEnabled);
    m_range.specified.setChecked(!fullDiskChecked);
    m_range.specified.setEnabled(true);
    // Comes last because it reads the state of the "Specified Range" button set above.
    UpdateEditLook();
}

// The range edits take typing while "Specified Range" is checked: a partition the table no longer
// lists is reached by its start sector, which no block of the map offers.
void CDLGRecoveryDiskRange::UpdateEditLook() {
    const bool typing = m_range.specified.isChecked();
    for (CEdit* edit : {&m_range.startEdit, &m_range.endEdit}) {
        edit->setEnabled(typing);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, typing ? QColor(255, 255, 255) : ToQColor(kSkinnedDialogBody));
        // Has to follow the call above: setColor without a group writes all groups, the disabled
        // one included.
        palette.setColor(QPalette::Disabled, QPalette::Base, ToQColor(kSkinnedDialogBody));
        edit->setPalette(palette);
    }
}

void CDLGRecoveryDiskRange::SetEdits(int64_t start, int64_t end) {
    DiskMapPick{&m_range.map, &m_range.startEdit, &m_range.endEdit}.ShowSectors(start, end);
}


// Switches the global flag and the map together. The radio buttons and the edits are left to the
// caller.
void CDLGRecoveryDiskRange::SetRangeMode(bool specified) {
    g_bRangeSpecified = specified ? 1 : 0;
    m_range.map.SetSelectable(specified ? 1 : 0);
    m_range.map.SetState(specified ? 1 : 2);
    m_range.map.SelectPartition(g_nCurrentDisk, 0);
    m_range.map.update();
}

void CDLGRecoveryDiskRange::ShowWholeDisk() {
    // The total of the disk shown, which Scan takes for the whole disk.
    DiskMapPick{&m_range.map, &m_range.startEdit, &m_range.endEdit}.ShowWholeDisk(DiskTotal(m_nDisk));
}

void CDLGRecoveryDiskRange::OnCommand1090() {
    SetRangeMode(false);
    m_range.specified.setChecked(false);
    UpdateEditLook();
    if (!IsFullScanMode()) ShowWholeDisk();
}

void CDLGRecoveryDiskRange::OnCommand1091() {
    SetRangeMode(true);
    m_range.fullDisk.setChecked(false);
    UpdateEditLook();
    // An end of 0 counts as "no range chosen" in OnOK, so Scan asks for a range until one is
    // clicked or typed.
    SetEdits(0, 0);
}

void CDLGRecoveryDiskRange::OnTimer() {
    const bool fullScan = IsFullScanMode();
    // The flag is cleared before the work, so a change signalled meanwhile is kept for the next
    // tick.
    if (m_bDiskChanged) {
        m_bDiskChanged = 0;
        SetEdits(0, 0);
        SetRadios(!fullScan, !fullScan);
        const QString text = m_cboDisk.currentText();
        bool number = false;
        // Depends on the wording of the combo entries: "Disk 3" gives 3, while further text after
        // the number makes toInt fail. Such an entry, or a number that is no valid slot, falls
        // back to disk 0.
        const int disk = text.startsWith("Disk ") ? text.mid(5).toInt(&number) : 0;
        m_nDisk = number && model::IsValidSlot(disk) ? disk : 0;
        // m_nDisk has to be set by now, since ShowWholeDisk below takes its total from it.
        m_range.ShowDisk(m_nDisk, false);
        m_range.map.SetExtent(DiskTotal(m_nDisk));
        if (fullScan)
            SetRangeMode(true);
        else
            ShowWholeDisk();
    }
    // A click is used up even when it has no effect, as with "Full Disk" checked; otherwise it
    // would act later, once the mode changes.
    if (g_bMapClicked == 1) {
        g_bMapClicked = 0;
        if (m_range.fullDisk.isChecked()) return;
        if (g_bRangeRowClicked == 1) {
            if (!fullScan) ShowWholeDisk();
            return;
        }
        DiskMapPick{&m_range.map, &m_range.startEdit, &m_range.endEdit}.ShowBlock(g_nCurrentDisk, g_u64CurrentStart);
    }
}

// Both refusals return before a scan global is written and leave the dialog open for another try.
void CDLGRecoveryDiskRange::OnOK() {
    const int64_t total = int64_t(SlotTotalSectors(m_nDisk));
    int64_t first = ParseSectorText(m_range.startEdit.GetWindowText());
    int64_t last = ParseSectorText(m_range.endEdit.GetWindowText());
    // A typed start past the disk's last sector names no range on it: clamped and swapped it would
    // become sectors the user never typed, so the typed values stay for correcting. (A slot without
    // sectors still ends with its empty range.)
    if (m_range.specified.isChecked() && total > 0 && first > total - 1) {
        AskForSearchRange();
        return;
    }
    // Both ends are inclusive sector numbers, so the highest is total - 1. On a disk of 1,000
    // sectors an end of 5000 becomes 999, and with a start of 200 the count below is 999 - 200 + 1
    // = 800.
    for (int64_t* value : {&first, &last}) {
        if (*value < 0) *value = 0;
        if (*value > total - 1) *value = total - 1;
    }
    // A Full Scan reads the boot sector at the range's start: swapped, an end typed below the start
    // (or left at 0) would become that start and report a healthy volume as damaged. The deep
    // scans read every sector of the range, so they take the pair in either order.
    if (IsFullScanMode() && first > last) {
        AskForSearchRange();
        return;
    }
    if (first > last) std::swap(first, last);
    // Shows the user the clamped and ordered values, and the check below reads the end back from
    // the edit.
    SetEdits(first, last);
    // Applies to the whole disk too, so ShowWholeDisk must have filled the end edit before Scan is
    // pressed. In a deep scan, 500 and 0 pass, because the swap has made them 0 and 500.
    if (m_range.endEdit.GetWindowText() == "0") {
        AskForSearchRange();
        return;
    }
    int64_t start = 0;
    uint64_t count = 0;
    if (!m_range.specified.isChecked()) {
        count = g_MyPartition.GetDiskTotalSectors(m_nDisk);
    } else {
        start = first;
        count = uint64_t(last - first + 1);
        std::string name;
        g_MyPartition.FindPartitionNameAtSector(m_nDisk, uint64_t(start), &name);
        // A block the map names by its boot sector's copy (its label where the model has only
        // "(*)New Volume") gives the scan's result and output folder that name too.
        if (const char* shown = m_range.map.BlockNameAt(m_nDisk, uint64_t(start))) name = shown;
        g_strRangePartitionName = name;
    }
    // With a total of 0 the clamp turns both ends into -1, which gives start -1 and count 1; here
    // that becomes the empty range.
    if (start < 0 || count == 0) start = 0, count = 0;
    g_i64ScanStartLba = start;
    g_u64ScanTotal = count;
    g_nRangeDisk = m_nDisk;
    accept();
}

// Passes m_searchFilter by pointer for editing in place. Without a registered runSearchFilter the
// button does nothing.
void CDLGRecoveryDiskRange::OnSearchFilter() {
    if (const auto run = RecoveryDialogs().runSearchFilter) run(this, &m_searchFilter);
}

void CDLGRecoveryDiskRange::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The engine is reset once per dialog object; a later show event must not reset it again.
    if (m_bShown) return;
    m_bShown = 1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    g_RecoveryEngine.ResetForNewScan();
    QApplication::restoreOverrideCursor();
}

void CDLGRecoveryDiskRange::closeEvent(QCloseEvent* event) {
    g_bRangeSpecified = 1;
    m_range.map.DestroyWindow();
    QDialog::closeEvent(event);
}

namespace {
// Escape is listed because QDialog would reject the dialog on it.
bool IsSwallowedRangeKey(int key) {
    return key == Qt::Key_Escape || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up ||
           key == Qt::Key_Down;
}
}  // namespace

void CDLGRecoveryDiskRange::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedRangeKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

// Drops the keys before a child sees them; keyPressEvent covers those that reach the dialog
// itself. Up or Down on the closed combo box would otherwise change its entry without closing a
// list, so m_bDiskChanged would stay unset and the map would still show the old disk.
bool CDLGRecoveryDiskRange::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedRangeKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGRecoveryDiskRange::paintEvent(QPaintEvent*) {
    PaintSkinnedDialogFrame(this, kBottomBar, UiTextOrEmpty(54), 467);
}
