/*
 * Shows the files of the tree's current result node in a list, with search, filter, preview and
 * save controls below it. A tree click arrives through global flags that a timer polls;
 * OnTreeClick then has the engine look up the node by its path and fills the list from that node's
 * child chain. Rows keep the address of their node, so the list depends on the engine's result
 * tree staying alive. The filtered rebuilds start from the same current node without a new lookup.
 * All fillers append through AppendRow and, except on some early returns, end with a placeholder
 * row if nothing was listed.
 */
#include "app/ViewDaraRecoveryListTree.h"

#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstdio>

#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/MyPartition.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UiString.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
constexpr int kUiTextSearch = 50, kUiTextView = 51, kUiTextFilter = 52, kUiTextSaveFiles = 53, kUiTextNoSize = 120;

struct ColumnSpec {
    const char* heading;
    int kind;
};
// The order is fixed by the fillers: their texts[0] to texts[5] go to columns 1 to 6, so a column
// moved here must be moved in each of them.
const ColumnSpec kColumns[] = {{"File Name", kColumnCheckBox}, {"Size", kColumnText},         {"Type", kColumnText},
                               {"LBA\\MFT NO", kColumnText},  {"Created Date", kColumnText}, {"Modified Date", kColumnText},
                               {"State", kColumnText}};
}  // namespace

CViewDaraRecoveryListTree::CViewDaraRecoveryListTree(QWidget* parent, const QRect& rect) : QWidget(parent) {
    // The geometry must be set before OnCreate, which takes the control rectangles and the column
    // widths from rect(). The timer starts last, when the controls it works on exist.
    setGeometry(rect);
    OnCreate();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start(10);
}

CViewDaraRecoveryListTree::~CViewDaraRecoveryListTree() { OnDestroy(); }

// The list takes all but the lowest 194 pixels. With right 800 and bottom 600 the list ends at
// 406, the search box spans x 0 to 656, the search button 657 to 707 and the right-hand buttons
// 708 to 797. The preview runs from y 428 to 582, with the status line below it from 584 to 598.
CViewDaraRecoveryListTree::Layout CViewDaraRecoveryListTree::ComputeLayout() const {
    Layout l;
    const CRect c(rect());
    const int h = c.bottom - 194;  // the list's bottom
    l.client = c;
    l.list = CRect(c.left, c.top, c.right, h);
    l.filter = CRect(c.right - 92, h + 2, c.right - 3, h + 20);
    l.view = CRect(c.right - 92, h + 22, c.right - 3, h + 40);
    l.save = CRect(c.right - 92, h + 43, c.right - 3, c.bottom - 18);
    l.edit = CRect(c.left, h + 2, c.right - 144, h + 20);
    l.search = CRect(c.right - 143, h + 2, c.right - 93, h + 20);
    l.preview = CRect(c.left, h + 22, c.right - 94, c.bottom - 18);
    l.status = CRect(c.left + 2, c.bottom - 16, c.Width() / 2, c.bottom - 2);
    return l;
}

// The two flags run opposite ways: a nonzero enable enables the button, a nonzero hide hides it.
// The icon, tooltip and font are set on the created button, so Create comes first.
int CViewDaraRecoveryListTree::CreateSkinButton(CBtnSTAst& button, UINT id, UINT icon, const QString& caption,
                                                const QString& tip, const CRect& rect, BOOL enable, BYTE hide,
                                                const CFont& font) {
    button.Create(caption, WS_CHILD | WS_VISIBLE, rect, this, id);
    button.SetIcon(icon, 0);
    button.SetTooltipText(tip, TRUE);
    button.SetDrawBorder(FALSE, TRUE);
    button.EnableWindow(enable);
    button.setVisible(!hide);
    button.SetFont(font.ToQFont());
    return 1;
}

int CViewDaraRecoveryListTree::OnCreate() {
    m_rcClient = CRect(rect());
    // Stands in the status line until a tick in the tree replaces it with the total size.
    m_strStatus = UiString(kUiTextNoSize);
    m_bPictureShown = FALSE;
    m_bKeyPreviewPending = 0;
    // The order of the Add calls fixes the image numbers the fillers use: 0 for a deleted file, 1
    // for an existing one.
    m_imageList.Create(16, 16, ILC_COLOR8 | ILC_MASK, 4, 0);
    m_imageList.Add(LoadResourceIcon(335));  // deleted entries
    m_imageList.Add(LoadResourceIcon(354));  // existing ones
    m_fontControls.CreateFont(15, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
    const Layout l = ComputeLayout();
    m_listFiles.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT, l.list,
                       this, IDC_FILE_LIST);
    m_listFiles.show();
    CreateSkinButton(m_btnFilter, IDC_FILTER, 0, UiString(kUiTextFilter), "", l.filter, FALSE, 0, m_fontControls);
    CreateSkinButton(m_btnViewImage, IDC_VIEW_IMAGE, 0, UiString(kUiTextView), "", l.view, FALSE, 0, m_fontControls);
    CreateSkinButton(m_btnRecover, IDC_RECOVER, 0, UiString(kUiTextSaveFiles), "", l.save, FALSE, 0, m_fontControls);
    m_editSearch.Create(WS_CHILD | WS_VISIBLE, l.edit, this, 0);
    m_editSearch.SetColors(RGB(250, 250, 250), RGB(255, 255, 255), RGB(40, 40, 40));
    CreateSkinButton(m_btnFindNext, IDC_FIND_NEXT, 0, UiString(kUiTextSearch), "", l.search, FALSE, 0, m_fontControls);
    m_richPreview.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                             ES_AUTOHSCROLL | ES_READONLY,
                         l.preview, this, IDC_PREVIEW_TEXT);
    // The picture and the text preview occupy the same rectangle, here and after each resize.
    m_staticPicture.Create("", WS_CHILD | WS_VISIBLE, l.preview, this, 0);
    m_rcPreview = l.preview;
    m_rcStatus = l.status;
    m_fontList.CreateFont(15, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, 0, 0, 0, "Arial");
    for (QWidget* control : std::initializer_list<QWidget*>{&m_richPreview, &m_editSearch, &m_staticPicture})
        control->setFont(m_fontControls.ToQFont());
    // Every column first gets a width of 100 (State 50); then the widths of the client width at
    // creation, which a later resize keeps.
    for (int column = 0; column < 7; ++column)
        m_listFiles.InsertColumn(column, kColumns[column].heading, column == 6 ? 50 : 100, kColumns[column].kind,
                                 LVCFMT_LEFT, -1);
    m_listFiles.SetColumnWidth(0, 240);
    // A client 900 wide gives these five columns 150 each. With 240 for the name and the 50 that
    // State keeps, the columns come to 1040.
    for (int column = 1; column <= 5; ++column) m_listFiles.SetColumnWidth(column, m_rcClient.Width() / 6);
    m_listFiles.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    QPalette palette = m_richPreview.palette();
    palette.setColor(QPalette::Base, QColor(230, 230, 230));
    m_richPreview.setPalette(palette);
    // The scan mode and the tree click are globals that outlive this widget. Clearing them here
    // keeps the first timer tick from handling a click left over from before.
    g_strScanMode = std::string(kScanModeQuick);
    g_hTreeClickItem = nullptr;
    g_bTreeClicked = 0;
    g_nTreeClickKind = kTreeClickNone;
    m_listFiles.SetBkColor(RGB(255, 255, 255));
    m_listFiles.SetTextColor(RGB(0, 0, 0));
    m_btnRecover.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_btnFilter.SetColors(RGB(2, 162, 2), RGB(2, 162, 2));
    m_btnFindNext.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_btnViewImage.SetColors(RGB(161, 1, 167), RGB(161, 1, 167));
    for (CBtnSTAst* button : {&m_btnRecover, &m_btnFilter, &m_btnFindNext, &m_btnViewImage})
        button->SetBtnCursor(146, TRUE);
    // All four buttons were created disabled. Filter and search are usable from the start; saving
    // and viewing remain off.
    m_btnRecover.EnableWindow(FALSE);
    m_btnFilter.EnableWindow(TRUE);
    m_btnFindNext.EnableWindow(TRUE);
    m_btnViewImage.EnableWindow(FALSE);
    m_listFiles.SetImageList(&m_imageList, LVSIL_NORMAL);
    m_listFiles.SetFont(m_fontList);
    QObject::connect(&m_btnRecover, &QAbstractButton::clicked, this, [this] { OnRecover(); });
    QObject::connect(&m_btnViewImage, &QAbstractButton::clicked, this, [this] { OnViewImage(); });
    QObject::connect(&m_btnFilter, &QAbstractButton::clicked, this, [this] { OnFilter(); });
    QObject::connect(&m_btnFindNext, &QAbstractButton::clicked, this, [this] { OnFindNext(); });
    QObject::connect(&m_listFiles, &CListCtrl::NotifyClick, this, [this](int, int) { OnClickList(); });
    QObject::connect(&m_listFiles, &CListCtrl::NotifyKeyDown, this, [this](UINT) { OnKeydownList(); });
    QObject::connect(m_listFiles.model(), &QAbstractItemModel::modelReset, this, [this] { OnListEmptied(); });
    // eventFilter tells the two watched controls apart by address, so each key is handled only in
    // the control it belongs to.
    m_editSearch.installEventFilter(this);
    m_listFiles.installEventFilter(this);
    QObject::connect(&m_listFiles, &CListCtrl::NotifyRClick, this,
                     [this](int row, int) { OnRClickList(row, m_listFiles.LastRButtonDownPoint()); });
    return 0;
}

// Moves the controls and also refreshes the stored rectangles: OnPaint draws the status text at
// m_rcStatus, which would stay at its old place otherwise. Column widths are left alone.
void CViewDaraRecoveryListTree::LayoutControls() {
    const Layout l = ComputeLayout();
    m_rcClient = l.client;
    m_listFiles.setGeometry(l.list.ToQRect());
    m_btnFilter.setGeometry(l.filter.ToQRect());
    m_btnViewImage.setGeometry(l.view.ToQRect());
    m_btnRecover.setGeometry(l.save.ToQRect());
    m_editSearch.setGeometry(l.edit.ToQRect());
    m_btnFindNext.setGeometry(l.search.ToQRect());
    m_richPreview.setGeometry(l.preview.ToQRect());
    m_staticPicture.setGeometry(l.preview.ToQRect());
    m_rcPreview = l.preview;
    m_rcStatus = l.status;
    update();
}

void CViewDaraRecoveryListTree::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutControls();
}

void CViewDaraRecoveryListTree::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    OnPaint(&dc);
}

bool CViewDaraRecoveryListTree::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return is the main key and Enter the one on the keypad. Returning true consumes the key, so
    // the control does not also handle it.
    if (watched == &m_editSearch && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        OnFindNext();
        return true;
    }
    if (watched == &m_listFiles && key == Qt::Key_Space) {
        // Consumed as well, so the list's own reaction to the space bar does not run on top of
        // this one.
        OnSpaceInList();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CViewDaraRecoveryListTree::OnPaint(CDC* dc) {
    CFont* previous = dc->SelectObject(&m_fontControls);
    // The total alone would read as the whole folder's while the filter hides files.
    dc->TextOut(m_rcStatus.left, m_rcStatus.top, m_bListFiltered ? m_strStatus + kListFilteredNote : m_strStatus);
    dc->SelectObject(previous);
}

// Called from the destructor, so the file named by m_strPreviewFile does not outlast the pane. An
// empty path means there is nothing to remove.
void CViewDaraRecoveryListTree::OnDestroy() {
    if (!m_strPreviewFile.isEmpty() && QFile::exists(m_strPreviewFile)) QFile::remove(m_strPreviewFile);
}

// ---- Timer --------------------------------------------------------------------------------------

void CViewDaraRecoveryListTree::OnTimer() {
    // The click is handled before a pending key preview, so when both wait in the same tick the
    // preview runs after the list has been refilled.
    if (g_bTreeClicked) OnTreeClick();
    if (m_bKeyPreviewPending) OnPendingKeyPreview();
}

void CViewDaraRecoveryListTree::OnTreeClick() {
    // Cleared before the work and before the kind is checked, so an ignored kind is dropped too
    // and the next tick does not repeat it.
    g_bTreeClicked = 0;
    const int click = g_nTreeClickKind;
    if (click != kTreeClickTicked && click != kTreeClickUnticked && click != kTreeClickItem) return;
    CRecoveryEngine& engine = g_RecoveryEngine;
    int32_t kind = 0;
    bool totalGrew = false;
    // Called only after a successful lookup, so a folder that cannot be found leaves the old rows
    // in place. The wait cursor set here is taken back once, after the switch.
    auto refill = [&](auto fill) {
        m_listFiles.DeleteAllItems();
        setCursor(Qt::WaitCursor);
        fill();
    };
    switch (CurrentResultKind()) {
    // The lookups return 0 on success and write the node's kind, which the filler needs to tell a
    // single file from a folder.
    case ResultKind::kQuickFat32:
    case ResultKind::kQuickFat16:
        if (engine.FindFatNodeByPath(&kind) != 0) break;
        // Runs between the lookup and the filling, so the rows are made from the node as this call
        // leaves it. Its result matters further down: if the total grew, even a plain item click
        // refreshes the status line.
        totalGrew = ReadUnopenedTickedFolders(engine.m_pFatCurrent);
        refill([&] { FillListQuickFat(&m_listFiles, &m_imageList, kind); });
        break;
    case ResultKind::kQuickNtfs:
        if (engine.FindVfsNodeByPath(&kind) == 0) refill([&] { FillListQuickNtfs(&m_listFiles, &m_imageList, kind); });
        break;
    case ResultKind::kLostFat:
        if (engine.FindFatNodeByPath(&kind) == 0) refill([&] { FillListLostFat(&m_listFiles, &m_imageList, kind); });
        break;
    case ResultKind::kLostNtfs:
        if (engine.FindVfsNodeByPath(&kind) == 0) refill([&] { FillListLostNtfs(&m_listFiles, &m_imageList, kind); });
        break;
    case ResultKind::kDeep:
        if (engine.FindCarveNodeByPath() == 0) refill([&] { FillListDeepScan(&m_listFiles, &m_imageList); });
        break;
    case ResultKind::kNone: break;
    }
    unsetCursor();
    // A plain click changes no ticks, so the rows' boxes and the total are already right unless
    // reading the folders added to it.
    if (click == kTreeClickItem && !totalGrew) return;
    // Also when the folder could not be looked up and the list kept its rows.
    ShowNodeTicksInRows();
    m_strStatus = "Total recovered files size: " + FormatFileSize(g_u64CheckedBytes);
    update();
}

// ---- Fillers ------------------------------------------------------------------------------------

namespace {
QString Number(uint64_t value) { return QString::number(value); }
// Written once per listed file: one formatting call, not six passes over a growing text.
QString DateTimeText(const CalendarTime& t) {
    // Six numbers of at most 11 characters and five separators make 71, which fits. The numbers
    // are not padded: month 3 prints as 3 and minute 7 as 7.
    char text[80];
    const int length =
        std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    // snprintf returns the length it wanted to write, or a negative number on failure. The clamp
    // turns these into at most 79 characters or an empty text.
    return QString::fromLatin1(text, std::clamp(length, 0, int(sizeof text) - 1));
}
}  // namespace

void CViewDaraRecoveryListTree::AppendRow(CListCtrlEx* list, const QString& name, int image, const QString texts[6],
                                          uint8_t check, const void* node) {
    const int row = list->InsertItem(list->GetItemCount(), name, image);
    // The row holds the bare address and does not own the node, so it may be used only as long as
    // the engine keeps that node.
    list->SetItemData(row, reinterpret_cast<DWORD_PTR>(node));
    list->SetItemImage(row, 0, image);
    for (int column = 1; column <= 6; ++column) list->SetItemText(row, column, texts[column - 1]);
    // A file that happens to carry the placeholder's text is listed, but its box is not set.
    if (name != kNoDeletedFileText) list->SetCheck(row, 0, check != 0);
}

// Fillers call this last, since it goes by the row count. The placeholder gets no node as item
// data, and its box is disabled so that it cannot be ticked like a file.
void CViewDaraRecoveryListTree::AppendPlaceholderRowIfEmpty(CListCtrlEx* list) {
    if (list->GetItemCount() > 0) return;
    const int row = list->InsertItem(0, kNoDeletedFileText, 2);
    list->SetItemImage(row, 0, 2);
    list->SetItemEnabled(row, 0, FALSE);
}

namespace {
// This pair lets the templates below serve both file systems: the position column shows the first
// cluster for FAT and the record number for NTFS.
uint64_t PositionOf(const FatNode& node) { return node.firstCluster; }
uint64_t PositionOf(const VfsNode& node) { return node.recordNumber; }
// A file's date the filter looks at: 0 creation, 1 modification, 2 last access.
template <class Node>
CalendarDate DateOf(const Node& node, int index) {
    // Creation and modification carry a time of day, which is dropped here: the filter compares
    // whole days. Any index other than 0 and 1 falls through to the last access.
    if (index == 0) return {node.created.year, node.created.month, node.created.day};
    if (index == 1) return {node.modified.year, node.modified.month, node.modified.day};
    return node.accessed;
}
}  // namespace

// The common frame of the FAT and NTFS fillers: a file item lists its node alone, a folder its
// files in chain order. In a Full Scan existing files carry image 1, deleted ones image 0.
template <class Node>
int CViewDaraRecoveryListTree::FillFromNode(CListCtrlEx* list, Node* current, int kind, const FillRules& rules) {
    auto listNode = [&](const Node* node, const char* marker) {
        // The texts follow the columns after the name: size, type, position, created, modified,
        // state.
        const QString texts[6] = {Number(node->size),           QString::fromStdString(node->extension),
                                  QString::number(int64_t(PositionOf(*node))), DateTimeText(node->created),
                                  DateTimeText(node->modified), marker};
        // Without existingToo the image is 0 for every row, even for a single file that is not
        // deleted.
        const int image = rules.existingToo && !node->deleted ? 1 : 0;
        AppendRow(list, QString::fromStdString(node->name), image, texts, node->checkState, node);
    };
    // Without a current node nothing is listed and the placeholder below is the only row.
    if (!current) {
    } else if (kind == kNodeFile) {
        // A single file that is not deleted is left out when the rule asks for deletion, and the
        // placeholder appears in its place.
        if (!rules.singleNeedsDeleted || current->deleted) listNode(current, kRowMarkerItself);
    } else if (!rules.ntfsFolders || IsFolderKind(current->kind)) {
        for (const Node* child = current->firstChild; child; child = child->next) {
            // In FAT every child that is not a folder counts as a file. In NTFS a child must be of
            // the file kind and have a name, so unnamed records are passed over.
            const bool file = rules.ntfsFolders ? child->kind == kNodeFile && !child->name.empty() : child->kind != kNodeFolder;
            if (file && (rules.existingToo || child->deleted)) listNode(child, kRowMarkerChild);
        }
    }
    AppendPlaceholderRowIfEmpty(list);
    // The same value whether files or only the placeholder were listed, so it does not tell the
    // caller if anything was found.
    return 2;
}

int CViewDaraRecoveryListTree::FillListQuickFat(CListCtrlEx* list, CImageList*, int kind) {
    return FillFromNode(list, g_RecoveryEngine.m_pFatCurrent, kind, {true, false, false});
}

int CViewDaraRecoveryListTree::FillListLostFat(CListCtrlEx* list, CImageList*, int kind) {
    // Differs from the quick FAT list in the last rule alone.
    return FillFromNode(list, g_RecoveryEngine.m_pFatCurrent, kind, {true, false, true});
}

int CViewDaraRecoveryListTree::FillListQuickNtfs(CListCtrlEx* list, CImageList*, int kind) {
    return FillFromNode(list, g_RecoveryEngine.m_pVfsCurrent, kind, {true, true, false});
}

int CViewDaraRecoveryListTree::FillListLostNtfs(CListCtrlEx* list, CImageList*, int kind) {
    // Differs from the quick NTFS list in the first and the last rule.
    return FillFromNode(list, g_RecoveryEngine.m_pVfsCurrent, kind, {false, true, true});
}

// The finds of a per-type folder; a find of size 0 is not listed.
int CViewDaraRecoveryListTree::FillListDeepScan(CListCtrlEx* list, CImageList*) {
    list->DeleteAllItems();
    const CarveNode* folder = g_RecoveryEngine.m_pCarveCurrent;
    // Leaves the list empty, without the placeholder, unlike a folder that has no finds to show.
    if (!folder) return 0;
    for (const CarveNode* find = folder->firstChild; find; find = find->next) {
        if (find->size == 0) continue;
        // A find has no dates, so both date columns get a fixed text. Its position is a byte
        // offset, where the other lists show a cluster or a record number.
        const QString texts[6] = {Number(find->size), QString::fromStdString(find->extension),
                                  QString::number(int64_t(find->byteOffset)), "-:-:-", "-:-:-", kRowMarkerFind};
        AppendRow(list, QString::fromStdString(find->name), 0, texts, find->checkState, find);
    }
    AppendPlaceholderRowIfEmpty(list);
    return 2;
}

// ---- Sizes --------------------------------------------------------------------------------------

QString CViewDaraRecoveryListTree::FormatFileSize(uint64_t bytes) {
    const int64_t n = int64_t(bytes);
    // From 2^60 bytes on the text is empty, so the status line then ends after its label.
    if (n >= (int64_t(1) << 60)) return QString();
    // The list names the range from 2^50 EB, unlike the disk model's texts.
    if (n >= (int64_t(1) << 50)) return QString::number(n >> 50) + " EB";
    // Below 1024 the count is shown as it is: 1023 gives "1023 bite".
    if (n < 1024) return QString::number(n) + " bite";
    double divisor = 1;
    const char* unit = CMyPartition::SizeUnit(double(n), &divisor);
    // Whole division cuts off the rest: with a divisor of 1024, 1536 bytes come out as 1. The unit
    // is appended without a space, so any gap has to be part of the unit text.
    return QString::number(n / int64_t(divisor)) + unit;
}

// ---- Filtered rebuilds ---------------------------------------------------------------------------

template <class Node>
int CViewDaraRecoveryListTree::RebuildFiltered(const FilterSettings& filter, Node* folder, bool ntfs) {
    // The list is emptied before the early returns, so both of them leave it without rows and
    // without the placeholder.
    m_listFiles.DeleteAllItems();
    // A filter that is switched on but has no criterion chosen gives 1, a missing folder 0, and a
    // completed rebuild 2.
    if (filter.useFilter && !filter.byName && !filter.bySize && !filter.byDate) return 1;
    if (!folder) return 0;
    const int dateIndex = FilterDateIndex(filter);
    // An NTFS node of another kind, such as a single file, lists nothing and ends with the
    // placeholder. A FAT node is walked whatever its kind.
    if (!ntfs || folder->kind == kNodeFolder || folder->kind == kNodeLostFiles) {
        for (Node* child = folder->firstChild; child; child = child->next) {
            // The same test for a file as in FillFromNode, but deletion is not asked for: a
            // rebuilt list holds existing files too, also after a quick scan. The image then tells
            // them apart.
            const bool taken = ntfs ? child->kind == kNodeFile && !child->name.empty() : child->kind != kNodeFolder;
            if (!taken) continue;
            // With the filter off every file of the folder is listed, which makes this also the
            // way back from a filtered list.
            if (filter.useFilter) {
                const CalendarDate date = DateOf(*child, dateIndex);
                // The extension is passed without the name, and the date is the one chosen by
                // dateIndex: with index 1, a file is judged by its modification day.
                if (!PassesFilter(filter, child->size, child->extension, date.year, date.month, date.day)) continue;
            }
            const QString texts[6] = {QString::number(child->size),
                                      QString::fromStdString(child->extension),
                                      QString::number(int64_t(PositionOf(*child))),
                                      DateTimeText(child->created),
                                      DateTimeText(child->modified),
                                      kRowMarkerChild};
            AppendRow(&m_listFiles, QString::fromStdString(child->name), child->deleted ? 0 : 1, texts,
                      child->checkState, child);
        }
    }
    // Also reached when the folder has files but the filter rejects them all, so the user sees the
    // placeholder and not a blank list.
    AppendPlaceholderRowIfEmpty(&m_listFiles);
    return 2;
}

// Works on the engine's current NTFS node as it stands, so a lookup must have set that node before
// the filter is applied.
int CViewDaraRecoveryListTree::RebuildFilteredNtfsList(const FilterSettings& filter) {
    return RebuildFiltered(filter, g_RecoveryEngine.m_pVfsCurrent, true);
}

// The FAT counterpart: the false turns off the folder-kind check and the need for a name.
int CViewDaraRecoveryListTree::RebuildFilteredFatList(const FilterSettings& filter) {
    return RebuildFiltered(filter, g_RecoveryEngine.m_pFatCurrent, false);
}
