/*
 * Drives the wizard as a small state machine on m_nPage: OnNext goes from -1 to 0 to 1 and then to
 * Finish, OnBack goes the other way. DoModal first fills the list from g_MyPartition, and a click
 * then sends the marked row to ChooseSource or ChooseTarget, which look it up under the same
 * number in the summary table. The source is kept in members, while the target's disk, start and
 * kind are kept in globals. Finish passes both on to AddCopyPartitionOperation. List rows and
 * summary rows must therefore stay in the same order while the dialog is open.
 */
#include "dialogs/DLGCopy.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>

#include "app/DialogKeys.h"
#include "util/LetterCase.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/DiskSlotGeometry.h"
#include "controls/ListRowTables.h"
#include "controls/StaticEx.h"
#include "dialogs/CopyWizardLook.h"
#include "dialogs/NothingWrittenNotes.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UiString.h"

int32_t g_nCopyTargetKind = 0;
uint8_t g_bCopyTargetDiskWritable = 0;
uint8_t g_bCopyTargetNodeWritable = 0;
uint8_t g_bOperationQueued = 0;

CDLGCopy::CDLGCopy(QWidget* parent)
    : QDialog(parent),
      m_list(this),
      m_stcHint(this),
      m_btnHelp(this),
      m_btnCancel(this),
      m_btnBack(this),
      m_btnNext(this),
      m_btnCaption(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Copy Wizard");
    setModal(true);
    resize(kWidth, kHeight);
    // These rectangles are provisional: OnInitDialog places the buttons and the list again once
    // the dialog has its final geometry.
    m_btnBack.Create("Back", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(366, 520, 441, 543), this, kIdBack);
    m_btnNext.Create("Next", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(451, 520, 526, 543), this, kIdNext);
    m_btnCancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(535, 520, 610, 543), this, kIdCancel);
    m_btnHelp.Create("Help", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(1, 520, 76, 543), this, kIdHelp);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA,
                  CRect(0, 78, 610, 500), this, kIdList);
    // Push buttons in a QDialog are auto-default, so Enter could press one of them; that is turned
    // off here.
    for (CBtnSTAst* button : {&m_btnBack, &m_btnNext, &m_btnCancel, &m_btnHelp}) button->setAutoDefault(false);
    connect(&m_btnNext, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(&m_btnBack, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(&m_list, &CListCtrl::NotifyClick, this, [this](int, int) { OnListClick(); });
    // A right click marks the row under the pointer first, as a left click does.
    connect(&m_list, &CListCtrl::NotifyRClick, this, [this](int item, int) {
        if (item >= 0) {
            m_list.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_list.SetSelectionMark(item);
        }
        OnListClick();
    });
    // The timer ticks every 10 ms until DoModal stops it, but the flag lets only the first tick
    // move the focus. OnInitDialog starts it before exec(), so that tick arrives inside the
    // dialog's own event loop.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_bFocusPending) return;
        m_list.SetFocus();
        m_bFocusPending = 0;
    });
}

CDLGCopy::~CDLGCopy() { m_timer.stop(); }

int CDLGCopy::DoModal() {
    OnInitDialog();
    // Keys go to the focused child and not to the dialog, so the filter has to sit on the
    // children. It is installed after OnInitDialog, so that widgets made there are covered too.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    m_timer.stop();
    g_bCopyDiskRunning = 0;
    return result;
}

void CDLGCopy::OnInitDialog() {
    m_nSourceDisk = g_nCurrentDisk;
    // Without a current disk the setup ends here. DoModal still runs the dialog, with the
    // constructor's layout and an empty list, and Finish refuses a negative source disk.
    if (m_nSourceDisk < 0) return;
    m_strTargetStyle.clear();
    m_nTargetKind = 0;
    m_u64SourceLength = m_u64TargetLength = 0;
    m_nSourceStyle = g_MyPartition.GetDiskStyle(m_nSourceDisk);

    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    const int w = area.width() / 2, h = area.height() / 2;
    // 300 and 280 are half of kWidth and kHeight, which centres the dialog: the 1024 x 768
    // fallback gives 512 - 300 = 212 and 384 - 280 = 104. The client rectangle is taken after this
    // line because the layout below is measured from it.
    setGeometry(w - 300, h - 280, kWidth, kHeight);
    const CRect c(rect());

    // Drops the disk selected before the wizard opened; ChooseTarget sets it again from the
    // clicked row.
    g_nSelectedDisk = -2;
    m_btnBack.EnableWindow(FALSE);

    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    m_rows.clear();
    m_images.Create(20, 20, ILC_COLOR32 | ILC_MASK, 4, 1);
    m_images.Add(LoadResourceIcon(161));
    m_images.Add(LoadResourceIcon(142));
    // The list is given a pointer to m_images. That member is declared before m_list and so is
    // destroyed after it, which keeps the pointer valid for the list's whole life.
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    // The order here fixes what a column means: entry i heads the texts that FillRows reads as
    // column i, so the two must change together. The caption slots run downwards, from 163 to 157.
    const struct {
        int slot, format, width;
    } columns[] = {{163, LVCFMT_LEFT, 150},  {162, LVCFMT_LEFT, 100}, {161, LVCFMT_RIGHT, 100}, {160, LVCFMT_RIGHT, 100},
                   {159, LVCFMT_RIGHT, 100}, {158, LVCFMT_LEFT, 100}, {157, LVCFMT_LEFT, 100}};
    for (int i = 0; i < 7; ++i)
        m_list.InsertColumn(i, UiStringLatin1(columns[i].slot), columns[i].format, columns[i].width);
    m_list.EnableColumnNavigation(FALSE);
    // An owner-data list holds no items of its own: it has one per row of the table.
    FillRows();
    m_list.SetItemCount(int(m_rows.size()));

    if (m_list.GetItemCount() > 0) {
        // The slot is checked before it indexes the table, and a disk that is not present has row
        // -1, so in both cases no row is marked. Marking does not run ChooseSource, so Next stays
        // off until the user clicks a row.
        const int row = model::IsValidSlot(m_nSourceDisk) ? g_nCopyListDiskRow[m_nSourceDisk] : -1;
        if (row >= 0 && row < m_list.GetItemCount()) {
            m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_list.SetSelectionMark(row);
        }
        m_list.EnsureVisible(0, FALSE);
        m_list.SetFocus();
    }

    m_hintFont = GdiFont("Arial", 15, FW_LIGHT);
    // The caption line is a button used as a label, hence the left alignment and the focus policy
    // that keeps it out of the tab order.
    m_btnCaption.Create(UiStringLatin1(105), WS_CHILD | WS_VISIBLE,
                        CRect(c.left + 6, c.top + 52, c.right - 12, c.top + 72), this, kIdCaption);
    m_btnCaption.SetAlign(SKINBTN_ALIGN_LEFT, FALSE);
    m_btnCaption.setFont(m_hintFont);
    m_btnCaption.setFocusPolicy(Qt::NoFocus);
    const CRect listRect(c.left + 6, c.top + 78, c.right - 12, c.bottom - 96);
    m_list.setGeometry(listRect.ToQRect());
    // With a 600 x 560 client area the button row starts at 560 - 36 = 524. Cancel is at x = 502,
    // Next at 404 and Back at 306, each 88 wide with a gap of 10.
    const int top = c.bottom - 10 - 26;
    m_btnCancel.setGeometry(c.right - 10 - 88, top, 88, 26);
    m_btnNext.setGeometry(c.right - 10 - 88 - 10 - 88, top, 88, 26);
    m_btnBack.setGeometry(c.right - 10 - 3 * 88 - 2 * 10, top, 88, 26);
    m_btnHelp.setGeometry(c.left + 10, top, 88, 26);

    m_btnNext.EnableWindow(FALSE);
    m_bFocusPending = 1;
    m_timer.start(10);

    m_stcHint.Create(QString(), WS_CHILD | WS_VISIBLE | SS_NOTIFY,
                     CRect(listRect.left, listRect.bottom + 2, listRect.right, c.bottom - 52), this, kIdHint);
    m_stcHint.setFont(m_hintFont);
    m_stcHint.setWordWrap(true);
    m_stcHint.setAlignment(Qt::AlignLeft | Qt::AlignTop);

    SetCaption(UiStringLatin1(104));
    SetHint(QString());
    m_nPage = -1;
    m_listFont = GdiFont("Arial", 15, FW_LIGHT);
    m_list.setFont(m_listFont);

    m_btnHelp.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnCancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_btnBack.SetColors(RGB(2, 162, 2), RGB(2, 162, 2));
    m_btnNext.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    for (CBtnSTAst* button : {&m_btnHelp, &m_btnCancel, &m_btnBack, &m_btnNext}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
}

// Gives each present disk a blank row, a bold row with its name, another blank row and then one
// row per partition. If the first disk has two partitions, its rows are 0, 1, 2 and then 3 and 4,
// and the next disk starts at 5. Adding or dropping a row here would shift the list against the
// summary table that the clicks are looked up in.
void CDLGCopy::FillRows() {
    m_rows.clear();
    // Slots without a disk keep -1, which OnInitDialog tests before it marks a row.
    std::fill(std::begin(g_nCopyListSpacerRow), std::end(g_nCopyListSpacerRow), -1);
    std::fill(std::begin(g_nCopyListDiskRow), std::end(g_nCopyListDiskRow), -1);
    std::fill(std::begin(g_nCopyListLineRow), std::end(g_nCopyListLineRow), -1);
    char text[512];
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (!g_MyPartition.IsDiskPresent(slot)) continue;
        g_nCopyListSpacerRow[slot] = int32_t(m_rows.size());
        m_rows.emplace_back();
        // Puts the model's cursor B on the slot's first partition. The walk below depends on that
        // shared cursor, so nothing in between may move it.
        g_MyPartition.FirstPartitionB(slot);
        CopyListRow diskRow;
        // Emptied before the call, so a reader that writes nothing leaves an empty cell and not
        // the text of the one before.
        text[0] = 0;
        g_MyPartition.CopyDiskName(slot, text);
        diskRow.texts[0] = text;
        diskRow.bold.fill(1);
        g_nCopyListDiskRow[slot] = int32_t(m_rows.size());
        m_rows.push_back(diskRow);
        g_nCopyListLineRow[slot] = int32_t(m_rows.size());
        m_rows.emplace_back();
        // Bounded by the list's own length: a damaged list cannot run the walk on forever.
        for (size_t guard = 0; !g_MyPartition.PartitionCursorBAtEnd() && guard < 1u << 20; ++guard) {
            CopyListRow row;
            for (int column = 0; column < 7; ++column) {
                text[0] = 0;
                g_MyPartition.GetPartitionColumnText(slot, column, text);
                row.texts[size_t(column)] = text;
            }
            m_rows.push_back(row);
            g_MyPartition.NextPartitionB();
        }
    }
}

// Answers the owner-data list, which asks for a cell at the moment it needs it. lParam points to
// the list's own structure, and the answer is written into that.
LRESULT CDLGCopy::OnWindowMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_QUICKLIST_GETCELLINFO) {
        auto* info = reinterpret_cast<CQuickListCellInfo*>(lParam);
        const int item = info->m_nItem, column = info->m_nSubItem;
        info->m_bNoSelection = 0;
        // A cell outside the table is left without text. Columns stop at 6 because texts has seven
        // entries, although the flag arrays are longer.
        if (item < 0 || size_t(item) >= m_rows.size() || column < 0 || column > 6) return 0;
        const CopyListRow& row = m_rows[size_t(item)];
        info->m_strText = QString::fromLocal8Bit(row.texts[size_t(column)].c_str());
        info->m_bBold = row.bold[size_t(column)];
        info->m_bItalic = row.italic[size_t(column)];
    } else if (message == WM_QUICKLIST_NAVIGATIONTEST) {
        auto* info = reinterpret_cast<QuickListNavigateInfo*>(lParam);
        // Only request 2 is turned down; for other requests allow keeps the value the list put
        // there.
        if (info->requested == 2) info->allow = 0;
    }
    // A cell click (WM_QUICKLIST_CLICKED) was only ever traced for a debugger; nothing acts on it.
    return 0;
}

// ---- Texts --------------------------------------------------------------------------------------
void CDLGCopy::SetHint(const QString& text) {
    // An unchanged text is not set again, which spares the control a needless update; the two
    // setters below do the same.
    if (m_stcHint.GetWindowText() != text) m_stcHint.SetWindowText(text);
}

void CDLGCopy::SetCaption(const QString& text) {
    if (m_btnCaption.GetWindowText() != text) m_btnCaption.SetWindowText(text);
}

void CDLGCopy::SetNextText(const QString& text) {
    if (m_btnNext.GetWindowText() != text) m_btnNext.SetWindowText(text);
}

// Every path through ChooseSource and ChooseTarget ends in Refuse or Allow, so a click always
// replaces both the hint and the Next state left by the click before.
void CDLGCopy::Refuse(const QString& hint) {
    m_btnNext.EnableWindow(FALSE);
    SetHint(hint);
}

void CDLGCopy::Allow(const QString& hint) {
    m_btnNext.EnableWindow(TRUE);
    SetHint(hint);
}

std::string CDLGCopy::SourceSizeText() const {
    const uint32_t bytes = SlotBytesPerSector(m_nSourceDisk);
    // The product is formed in doubles, so a large sector count cannot wrap around as it could in
    // 64-bit integers. For example, 2,097,152 sectors of 512 bytes give 1,073,741,824 bytes.
    return CMyPartition::FormatSize(double(m_u64SourceLength) * double(bytes));
}

// ---- Clicks -------------------------------------------------------------------------------------
void CDLGCopy::OnListClick() {
    // The row comes from the selection mark and not from the click itself, so a right click on no
    // row (item -1) judges the row marked earlier. On page 1 clicks do nothing.
    const int row = m_list.GetSelectionMark();
    if (m_nPage == -1) ChooseSource(row);
    else if (m_nPage == 0) ChooseTarget(row);
}

void CDLGCopy::ChooseSource(int row) {
    // Rows without a disk (the blank rows, or no row at all) are refused here, before the model's
    // readers would report them.
    const DiskListRow* summary = g_MyPartition.SummaryTable().Row(row);
    if (!summary || summary->IsSeparator() || !model::IsValidSlot(summary->diskNumber))
        return Refuse(UiStringLatin1(236));
    uint64_t start = 0, length = 0;
    std::string fileSystemText, styleText;
    int kind = 0, kindAgain = 0;
    uint8_t writable = 0, usable = 0;
    // Disk and names go straight into the members before the checks below, so a refused row
    // overwrites the previous source as well. Next being off is what keeps such a row from being
    // carried forward.
    g_MyPartition.GetListRowDetails(row, &m_nSourceDisk, &start, &length, m_szSourceName, m_szSourceFileSystem,
                                    &fileSystemText, &styleText, &kind, &writable, &usable, &kindAgain);
    m_u64SourceStart = start;
    m_nSourceKind = kind;
    const int style = g_DiskStyle[m_nSourceDisk];
    // Dynamic GPT disks are refused outright, basic GPT disks only when g_bGptSupported is not
    // set.
    if (style == kStyleDynamicGpt) return Refuse(UiStringLatin1(98));
    if (style == kStyleBasicGpt && !g_bGptSupported) return Refuse(UiStringLatin1(kUiTextGptNotSupported));
    m_nSourceStyle = g_MyPartition.GetDiskStyle(m_nSourceDisk);
    // The length that is kept comes from this lookup by disk, style and start; the one returned
    // with the row details is not used.
    g_MyPartition.GetPartitionLength(m_nSourceDisk, m_nSourceStyle, m_u64SourceStart, &m_u64SourceLength);
    if (model::IsLostMbrOrGptFreeKind(kind)) return Refuse(UiStringLatin1(103));
    if (kind == 0) return Refuse(UiStringLatin1(236));
    Allow(UiStringLatin1(kUiTextPleaseClickNext));
}

void CDLGCopy::ChooseTarget(int row) {
    const DiskListRow* summary = g_MyPartition.SummaryTable().Row(row);
    if (!summary || summary->IsSeparator() || !model::IsValidSlot(summary->diskNumber))
        return Refuse(UiStringLatin1(237));
    std::string fileSystemText, styleText;
    int kindAgain = 0;
    uint8_t isDiskRow = 0;
    // Fills the globals that Finish reads later. g_nCopyTargetKind holds the clicked region's kind
    // only for now, as the style branches below replace it with the kind of the copy;
    // m_nTargetKind keeps the region's own.
    g_MyPartition.GetListRowSelection(row, &g_nSelectedDisk, &g_u64SelectedStart, &g_nCopyTargetKind,
                                      &g_bCopyTargetDiskWritable, &g_bCopyTargetNodeWritable, &fileSystemText,
                                      &styleText, &isDiskRow, &kindAgain);
    m_nTargetKind = g_nCopyTargetKind;
    // Lower case makes the comparisons below independent of how the model spells the style.
    m_strTargetStyle = LowerText(styleText);
    m_nTargetStyle = g_MyPartition.GetDiskStyle(g_nSelectedDisk);
    g_MyPartition.GetPartitionLength(g_nSelectedDisk, m_nTargetStyle, g_u64SelectedStart, &m_u64TargetLength);
    const std::string& style = m_strTargetStyle;
    // Tested before the kind, so these styles get text 97 where the next check could answer with
    // 237.
    if (style == "raw disk" || style == "raw" || style == "unformatted" || style == "unallocated")
        return Refuse(UiStringLatin1(97));
    // The same test that rules a row out as a source is required of a target.
    if (!model::IsLostMbrOrGptFreeKind(m_nTargetKind)) return Refuse(UiStringLatin1(237));
    if (m_u64SourceLength > m_u64TargetLength)
        return Refuse(UiStringLatin1(96) + QString::fromStdString(SourceSizeText()));
    const int primaries = g_MyPartition.CountPrimaryPartitions(g_nSelectedDisk);
    // An MBR table has four entries. With 0 to 2 counted the copy becomes a primary partition,
    // with 3 a logical one, and with 4 the target is refused.
    if (style == "mbr") {
        if (primaries >= 4) return Refuse(UiStringLatin1(95));
        g_nCopyTargetKind = primaries <= 2 ? kKindPrimary : kKindLogical;
    } else if (style == "gpt") {
        // 128 is the usual number of entries in a GPT: a disk with 127 still takes the copy, one
        // with 128 does not.
        if (primaries >= 128) return Refuse(UiStringLatin1(93));
        g_nCopyTargetKind = kKindGptData;
    } else {
        return Refuse(UiStringLatin1(97));
    }
    // Checked last, so the write-protect hint shows only for a region that fits in every other
    // respect. Both flags must be exactly 1.
    if (g_bCopyTargetDiskWritable == 1 && g_bCopyTargetNodeWritable == 1)
        return Allow(UiStringLatin1(kUiTextPleaseClickNext));
    Refuse(UiStringLatin1(kUiTextDiskWriteProtected));
}

// ---- Pages --------------------------------------------------------------------------------------
void CDLGCopy::MarkRow(int row) {
    // A row past the end is not marked, as with row 1 of an empty list, but the list still gets
    // the focus and a repaint.
    if (row < m_list.GetItemCount()) {
        m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.SetSelectionMark(row);
    }
    m_list.SetFocus();
    m_list.Invalidate();
}

void CDLGCopy::OnNext() {
    // Row 1 is the first present disk's name row, below its blank row 0. Moving the mark loses
    // nothing, because the click has already stored its choice in the members or globals, and it
    // does not judge the new row.
    MarkRow(1);
    if (m_nPage == -1) {
        m_btnBack.EnableWindow(TRUE);
        // Off again until ChooseTarget accepts a row, so page 1 cannot be reached without a
        // target.
        m_btnNext.EnableWindow(FALSE);
        SetHint(QString());
        SetCaption(UiStringLatin1(105));
        m_nPage = 0;
    } else if (m_nPage == 0) {
        m_btnBack.EnableWindow(TRUE);
        // Next stays on here because this page has nothing to choose; the next press runs Finish.
        m_btnNext.EnableWindow(TRUE);
        SetHint(UiStringLatin1(102));
        SetCaption(QString());
        m_list.hide();
        SetNextText(UiStringLatin1(kUiTextFinish));
        update();
        m_nPage = 1;
    } else {
        Finish();
    }
}

void CDLGCopy::Finish() {
    // The cast makes a start of 2^63 or more count as negative. This refusal returns without
    // accept(), so the wizard stays open, unlike the sector size refusal below, which goes on to
    // close it.
    if (m_nSourceDisk < 0 || int64_t(m_u64SourceStart) < 0) {
        MessageBoxA(nullptr, UiTextOrEmpty(181), UiTextOrEmpty(kUiTextErrorCaption), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const std::string sizeText = SourceSizeText();
    char letters[24] = {};
    g_MyPartition.GetFreeDriveLetters(letters);
    std::string letterText;
    // Takes the first non-zero entry: if the array starts 0, 0, 'E', 'F', the text is "E:". With
    // no free letter it stays empty.
    for (char letter : letters) {
        if (!letter) continue;
        letterText = std::string(1, letter) + ":";
        break;
    }
    g_bOperationQueued = 0;
    // Both disks must pass before anything is queued.
    if (HasUsableSectorSize(m_nSourceDisk) && HasUsableSectorSize(g_nSelectedDisk)) {
        char label[256] = {};
        // The label is the name without its first three characters: "C: Data" gives "Data", and a
        // name of three characters or fewer leaves it empty. At most 253 characters go into the
        // zeroed 256-byte buffer, so the text stays terminated.
        if (std::strlen(m_szSourceName) > 3) std::strncpy(label, m_szSourceName + 3, 253);
        // The source's length is passed a second time after the target's start, so a source of 500
        // sectors asks for 500 even in a region of 800.
        g_MyPartition.AddCopyPartitionOperation(m_nSourceDisk, 5, label, m_szSourceName, letterText.c_str(),
                                                m_szSourceFileSystem, m_u64SourceStart, m_u64SourceLength,
                                                g_nSelectedDisk, g_u64SelectedStart, m_u64SourceLength,
                                                g_nCopyTargetKind, sizeText.c_str(), &g_bOperationQueued);
    } else {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextInvalidBytesPerSector), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
    }
    // Queued or refused, no copy is made: a Finish that closes the wizard always says so.
    ShowNothingWrittenNote(kCopyNotMadeNote);
    accept();
}

void CDLGCopy::OnBack() {
    m_list.Invalidate();
    MarkRow(1);
    SetHint(QString());
    if (m_nPage == 1) {
        SetNextText(UiStringLatin1(kUiTextNext));
        SetCaption(UiStringLatin1(101));
        // Going back turns Next off on either page, so the row has to be clicked and checked again
        // before the wizard moves on.
        m_btnNext.EnableWindow(FALSE);
        m_btnBack.EnableWindow(TRUE);
        m_nPage = 0;
    } else if (m_nPage == 0) {
        SetCaption(UiStringLatin1(104));
        m_btnNext.EnableWindow(FALSE);
        m_btnBack.EnableWindow(FALSE);
        m_nPage = -1;
    }
    // Only page 1 hides the list. MarkRow ran above while it was still hidden, so the focus is set
    // again once it is on show.
    if (m_list.isHidden()) {
        m_list.show();
        m_list.SetFocus();
    }
    update();
}

// ---- Look and keys ------------------------------------------------------------------------------
void CDLGCopy::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintCopyWizardBody(painter, rect(), kCopyWizardBody);
    PaintCopyWizardCaption(painter, rect(), 175, 461);
}

void CDLGCopy::keyPressEvent(QKeyEvent* event) {
    // Accepting the event without passing it on keeps QDialog's own key handling, such as Esc
    // rejecting the dialog, from running for these keys.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

bool CDLGCopy::eventFilter(QObject* watched, QEvent* event) {
    // Returning true stops the key before the focused child sees it; keyPressEvent covers presses
    // that reach the dialog itself.
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}
