/*
 * Lets the user tick file types in a tree and hands the choice to a recovery engine as flags
 * indexed by type code. One static table serves both directions: FillTypeTree builds the root, the
 * groups and the type rows from it, and ApplyTypes turns the text of a ticked row back into its
 * code. DoModal fills the tree before it shows the dialog. OK closes the dialog when at least one
 * type is ticked, and Cancel applies nothing itself.
 */
#include "dialogs/DeepFileType.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstring>

#include "app/DialogKeys.h"
#include "app/RecoveryWindowState.h"
#include "app/WebSite.h"
#include "base/UiText.h"
#include "platform/qt/CheckStateImages.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UiString.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {
constexpr int kUiTextAllTypes = 80, kUiTextOtherTypesLink = 140, kUiTextNoTypeTicked = 232;
constexpr const char* kExplanation =
    "Deep Scan use file internal format to search your data.It offers more powerful data recovery ability   ( 41 "
    "file types supported ).";

// A row's text is both its label and the key by which its code is found again, so the texts must
// stay unique. Each code indexes the flag array and must therefore lie below kCarveFlagCount.
const DeepTypeGroup kTypeGroups[] = {
    {"Office Files   *.*",
     {{"*.doc  (MS Word XP/2003 Documents)", kCarveDoc},
      {"*.docx  (MS Word 2007 Documents)", kCarveDocx},
      {"*.xls  (MS Word XP/2003 Spreadsheets)", kCarveXls},
      {"*.xlsx  (MS Word 2007 Spreadsheets)", kCarveXlsx},
      {"*.ppt  (MS Word XP/2003 Presentations)", kCarvePpt},
      {"*.pptx  (MS Word 2007 Presentations)", kCarvePptx},
      {"*.pst  (MS outlook Data Files)", kCarvePst}}},
    {"Pictures   *.*",
     {{"*.jpg  (JPEG Images)", kCarveJpg},
      {"*.gif  (GIF Animated Images)", kCarveGif},
      {"*.png  (Portable Network Graphics)", kCarvePng},
      {"*.bmp  (Bitmap Images)", kCarveBmp},
      {"*.cur  (Cursor Files)", kCarveCur},
      {"*.ico  (Icon Files)", kCarveIco},
      {"*.emf  (EMF Files)", kCarveEmf},
      {"*.wmf  (Windows Meta Files)", kCarveWmf},
      {"*.tif  (TIFF Images)", kCarveTif}}},
    {"Musics   *.*",
     {{"*.mp3  (Digital Audio)", kCarveMp3},
      {"*.wma  (Windows Media Audio Files)", kCarveWma},
      {"*.mid  (MIDI Sequence)", kCarveMid},
      {"*.wav  (Wave Sound)", kCarveWav}}},
    {"Video/Films   *.*",
     {{"*.mov  (Quick Time File Format)", kCarveMov},
      {"*.mp4  (MPEG-4 Files)", kCarveMp4},
      {"*.avi  (Video Clip)", kCarveAvi},
      {"*.wmv  (Windows Media Audio/Video Files)", kCarveWmv},
      {"*.3gp4  (3gp4 Files)", kCarve3gp4}}},
    {"Compressed Files   *.*",
     {{"*.zip  (Compressed(zipped) Folder)", kCarveZip},
      {"*.rar (WinRAR Compressed Files)", kCarveRar},
      {"*.cab  (Cabinet Files)", kCarveCab},
      {"*.jar  (JAR Files)", kCarveJar}}},
    {"Other Files   *.*",
     {{"*.vsd  (VSD Files)", kCarveVsd},
      {"*.flv (FLV Files)", kCarveFlv},
      {"*.ani  (Animated Cursor)", kCarveAni},
      {"*.max  (MAX Files)", kCarveMax},
      {"*.3ds (3DS Files)", kCarve3ds},
      {"*.cdr  (CorelDraw Files)", kCarveCdr},
      {"*.msi  (Windows Installer Package)", kCarveMsi},
      {"*.hlp  (Help Files)", kCarveHlp},
      {"*.chm  (Compiled HTML Help Files)", kCarveChm},
      {"*.swf  (Shockwave Flash Object)", kCarveSwf},
      {"*.ma  (MAYA Files)", kCarveMaya}}},
};

// Looks for an exact match of the whole label. 0 means that no row has this text, so 0 cannot
// serve as the code of a type.
int32_t CodeOfText(const QString& text) {
    for (const DeepTypeGroup& group : kTypeGroups)
        for (const DeepTypeRow& row : group.types)
            if (text == QLatin1String(row.text)) return row.code;
    return 0;
}
}  // namespace

// The span views a static array, so it stays valid as long as the program runs.
std::span<const DeepTypeGroup> DeepTypeTable() { return kTypeGroups; }

// A null engine selects the global one. The dialog keeps the bare pointer, so an engine passed in
// must outlive it.
CDLGDeepFileType::CDLGDeepFileType(QWidget* parent, CRecoveryEngine* engine)
    : QDialog(parent), m_engine(engine ? engine : &g_RecoveryEngine), m_explanation(this), m_tree(this), m_link(this),
      m_cancel(this), m_ok(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Deep Scan Setting");
    setModal(true);
    resize(510, 392);
    m_tree.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_CHECKBOXES,
                  CRect(0, 60, 510, 302), this, 1299);
    m_ok.Create("OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, CRect(326, 357, 401, 380), this, IDOK);
    m_cancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(423, 357, 498, 380), this, IDCANCEL);
    connect(&m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The tree is rebuilt here at each call, so ticks from an earlier showing of the same object are
// not carried over.
int CDLGDeepFileType::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDLGDeepFileType::OnInitDialog() {
    const QRect client = rect();
    const QFont font = GdiFont("Arial", 15, 300);
    // QRect::right() is the last column inside, one less than the edge CRect uses, hence the + 1:
    // at a width of 510 the text spans 2 to 508.
    m_explanation.Create(kExplanation, WS_CHILD | WS_VISIBLE | SS_NOTIFY,
                         CRect(client.left() + 2, client.top() + 2, client.right() + 1 - 2, client.top() + 52), this, 1132);
    m_explanation.setWordWrap(true);
    m_explanation.setFont(font);
    m_ok.setFont(font);
    m_cancel.setFont(font);
    CreateCheckStateImages(m_stateImages);
    m_tree.SetImageList(&m_stateImages, TVSIL_STATE);
    FillTypeTree();
    m_ok.SetColors(RGB(27, 160, 225), RGB(27, 160, 225));
    m_cancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    for (CBtnSTAst* button : {&m_ok, &m_cancel}) {
        button->SetFlat(TRUE, TRUE);
        button->SetDrawBorder(FALSE, TRUE);
    }
    // This comes after the controls have been created, so that the search finds them. A repeated
    // DoModal does no harm, as Qt keeps a filter object once per watched object.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CDLGDeepFileType::FillTypeTree() {
    const QRect client = rect();
    const int right = client.right() + 1, bottom = client.bottom() + 1;
    // In a client area of 510 by 392 the tree covers rows 60 to 301, and the link below starts at
    // row 307, clear of it.
    m_tree.setGeometry(QRect(QPoint(0, 60), QPoint(right - 1, bottom - 90 - 1)));
    m_link.SetURL(kSupportMailLink);
    m_link.SetUnderline(1);
    m_link.SetWindowText(UiString(kUiTextOtherTypesLink));
    m_link.show();
    m_link.setGeometry(30, bottom - 85, 240, 20);
    m_tree.DeleteAllItems();
    const HTREEITEM root = m_tree.InsertItem(UiString(kUiTextAllTypes));
    for (const DeepTypeGroup& group : kTypeGroups) {
        const HTREEITEM item = m_tree.InsertItem(group.text, root);
        for (const DeepTypeRow& row : group.types) m_tree.InsertItem(row.text, item);
        // A node is expanded after its rows are in, since a node without children has nothing to
        // open; the root follows last for the same reason.
        m_tree.Expand(item, TVE_EXPAND);
    }
    m_tree.Expand(root, TVE_EXPAND);
}

BOOL CDLGDeepFileType::ApplyTypes() {
    int32_t flags[kCarveFlagCount] = {};
    BOOL anyTicked = FALSE;
    const HTREEITEM root = m_tree.GetRootItem();
    // Walks the two levels that FillTypeTree built. An empty tree has no root, skips the loop and
    // reports that nothing is ticked.
    for (HTREEITEM group = root ? m_tree.GetChildItem(root) : nullptr; group; group = m_tree.GetNextSiblingItem(group))
        for (HTREEITEM type = m_tree.GetChildItem(group); type; type = m_tree.GetNextSiblingItem(type)) {
            // The check box state is an image index kept from bit 12 upward: 0x1000 >> 12 is 1,
            // unticked, and 0x2000 >> 12 is 2, ticked. Just the type rows are tested; the boxes of
            // the root and the groups are not read.
            if ((m_tree.GetItemState(type, TVIS_STATEIMAGEMASK) >> 12) == 1) continue;
            anyTicked = TRUE;
            // The test for 0 keeps a label missing from the table from setting flags[0].
            if (const int32_t code = CodeOfText(m_tree.GetItemText(type))) flags[code] = 1;
        }
    // The engine gets the complete array each time, so a type that is no longer ticked is switched
    // off as well.
    m_engine->SetTypeSelection(flags);
    return anyTicked;
}

void CDLGDeepFileType::OnOK() {
    // With nothing ticked the dialog shows a message and stays open, so that the user can tick a
    // type or cancel.
    if (!ApplyTypes()) {
        MessageBoxA(nullptr, UiTextOrEmpty(kUiTextNoTypeTicked), UiTextOrEmpty(kUiTextErrorCaption),
                    MB_ICONINFORMATION | MB_OK);
        return;
    }
    accept();
}

// Searches from the top down, each group before its own rows, and returns the first match. The
// null test comes first so that no text is asked of a missing root.
HTREEITEM CDLGDeepFileType::FindItem(const QString& text) const {
    const HTREEITEM root = m_tree.GetRootItem();
    if (!root || m_tree.GetItemText(root) == text) return root;
    for (HTREEITEM group = m_tree.GetChildItem(root); group; group = m_tree.GetNextSiblingItem(group)) {
        if (m_tree.GetItemText(group) == text) return group;
        for (HTREEITEM type = m_tree.GetChildItem(group); type; type = m_tree.GetNextSiblingItem(type))
            if (m_tree.GetItemText(type) == text) return type;
    }
    return nullptr;
}

bool CDLGDeepFileType::eventFilter(QObject* watched, QEvent* event) {
    // Neither Enter nor Esc ends the dialog, and Up and Down do not move the tree's selection.
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGDeepFileType::keyPressEvent(QKeyEvent* event) {
    // Covers keys that reach the dialog itself; accepting the event keeps it from travelling on to
    // the parent.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGDeepFileType::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    // The button strip takes the bottom 50 rows. At a height of 392 the body fills rows 0 to 341,
    // the dividing line is row 342 and the strip runs from 343 to 391, behind the buttons placed
    // from row 357.
    const int line = r.height() - 50;
    painter.fillRect(QRect(0, 0, r.width(), line), QColor(248, 248, 248));
    painter.fillRect(QRect(0, line, r.width(), 1), QColor(179, 179, 179));
    painter.fillRect(QRect(0, line + 1, r.width(), r.height() - line - 1), QColor(220, 220, 220));
}
