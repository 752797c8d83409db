/*
 * Paints a partition block and turns clicks on it into the shared pick variables. SetPartition
 * stores the texts and sizes and creates the warning icon, SetKey gives block and icon the same
 * disk and start, and DrawPartition builds the face from them, showing the icon when the key
 * matches a failed operation or the error mark is set. A press or double click copies the key into
 * the globals that name the current choice; a double click may also open the explorer through the
 * installed dialog table. The icon handles its own clicks and explains the problem in a message
 * box.
 */
#include "controls/StaticEx.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstring>
#include <strings.h>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "controls/DiskMapPainting.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "platform/qt/Resources.h"

uint8_t g_bMapClicked = 0;
uint8_t g_bRangeRowClicked = 0;
uint8_t g_bRecoverRowClicked = 0;
int32_t g_bRangeSpecified = 0;
uint8_t g_bCopyDiskRunning = 0;

namespace {
// The table is built on the first call, so it is ready even if another file uses it during static
// initialisation.
DiskMapDialogs& MapDialogs() {
    static DiskMapDialogs dialogs;
    return dialogs;
}

// Copies a text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyBlockText(char (&out)[N], const char* text) {
    // Zeroing first supplies the terminator, since strncpy writes at most N - 1 bytes, and leaves
    // an empty string for a null text.
    std::memset(out, 0, N);
    if (text) std::strncpy(out, text, N - 1);
}

// With filled false only the inner colour and the frame are drawn, and the used share is not
// shown.
struct UsageBarColours {
    COLORREF inner;
    bool filled;
    COLORREF fillFrom, fillTo;
    COLORREF frame;
};

// The usage bar's colours by the first characters of the file-system name, case ignored.
UsageBarColours BarColoursFor(const char* fs) {
    auto is = [fs](const char* prefix) { return strncasecmp(fs, prefix, std::strlen(prefix)) == 0; };
    const COLORREF blue = RGB(51, 102, 204);
    // FAT32 must be tested before FAT, whose prefix it shares. FAT16 fails the first test and gets
    // the FAT colours; an empty or unlisted name falls through to the grey bar without a fill.
    if (is("FAT32")) return {RGB(155, 225, 151), true, RGB(55, 173, 49), blue, RGB(55, 173, 49)};
    if (is("NTFS")) return {RGB(138, 230, 227), true, RGB(27, 124, 122), blue, RGB(27, 124, 122)};
    if (is("FAT")) return {RGB(253, 250, 146), true, RGB(245, 241, 115), blue, RGB(245, 241, 115)};
    if (is("EXT2") || is("EXT3")) return {RGB(227, 176, 227), true, RGB(245, 241, 115), blue, RGB(225, 225, 225)};
    return {RGB(245, 245, 245), false, 0, 0, RGB(225, 225, 225)};
}

}  // namespace

void SetDiskMapDialogs(const DiskMapDialogs& dialogs) { MapDialogs() = dialogs; }
const DiskMapDialogs& GetDiskMapDialogs() { return MapDialogs(); }

// ---- Warning icon -----------------------------------------------------------------------------

void CStaticErrorIcon::SetKey(int disk, int64_t start, BYTE enabled, int iconId) {
    m_nDisk = disk;
    m_i64Start = start;
    m_bEnabled = enabled;
    m_nIconId = iconId;
}

void CStaticErrorIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, LoadResourceIcon(UINT(m_nIconId)).pixmap(16, 16));
}

void CStaticErrorIcon::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) Explain();
    // The click is the icon's own: the block beneath does not see it.
    event->accept();
}

void CStaticErrorIcon::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press of its own to the icon.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) Explain();
    event->accept();
}

// The model's own description of the partition comes first; the caption of a failed operation is
// used only when there is none. If neither applies, the click shows nothing. Until SetKey enables
// the icon, it stays silent.
void CStaticErrorIcon::Explain() {
    if (m_bEnabled != 1) return;
    std::string problem;
    g_MyPartition.GetPartitionErrorText(problem, m_nDisk, uint64_t(m_i64Start));
    std::string text;
    if (!problem.empty()) {
        text = "There are some problem in the partition.\n\rDescription: \n\r" + problem;
    } else {
        const std::string caption = g_strErrorCaption.Get();
        // Only the start sector is compared: the failed keys name partitions, and a block's start
        // is what the failure report kept of them.
        if (caption.empty() || (m_i64Start != g_i64FailedStart && m_i64Start != g_i64FailedStart2)) return;
        text = "There are some error happened .\n\rDescription: \n\r" + caption;
    }
    MessageBoxA(nullptr, text.c_str(), "Information!", MB_OK | MB_ICONINFORMATION);
}

// ---- Partition block --------------------------------------------------------------------------

CStaticEx::CStaticEx(QWidget* parent) : CStatic(parent), m_icon(this) {
    m_icon.hide();
    // Without tracking, Qt sends move events only while a button is held, and the hover look would
    // not appear.
    setMouseTracking(true);
}

CStaticEx::CStaticEx(uint64_t total, uint64_t used, uint64_t free, QWidget* parent) : CStaticEx(parent) {
    m_u64Total = total;
    m_u64Used = used;
    m_u64Free = free;
}

BOOL CStaticEx::CreateBlock(const RECT& rect, QWidget* parent) {
    return Create(QString(), WS_CHILD | WS_VISIBLE | SS_NOTIFY, rect, parent, kPartitionBlockId);
}

int CStaticEx::SetPartition(uint64_t total, uint64_t used, uint64_t free, const char* name, const char* sizeText,
                            const char* fsName, int kind, int64_t uid, BYTE hasError) {
    m_u64Total = total;
    m_u64Used = used;
    m_u64Free = free;
    CopyBlockText(m_szName, name);
    CopyBlockText(m_szSize, sizeText);
    CopyBlockText(m_szFileSystem, fsName);
    m_nKind = kind;
    m_i64Uid = uid;
    m_bHasError = hasError;
    m_nState = kNormal;
    m_icon.Create(QString(), WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(), this, kWarningIconId);
    // The flag has to be set before PlaceIcon, which returns at once without it. The icon is
    // created with an empty rectangle and gets its real one there.
    m_bIconCreated = true;
    PlaceIcon();
    m_icon.hide();
    return 2;
}

int CStaticEx::SetKey(int disk, int64_t start) {
    m_nDisk = disk;
    m_i64Start = start;
    // The 1 enables the icon's message, which looks the problem up under this same disk and start.
    m_icon.SetKey(disk, start, 1, 240);
    return 2;
}

int CStaticEx::SetTitle(const char* text) {
    CopyBlockText(m_szTitle, text);
    return 2;
}

// Copies the whole array whatever the length of the title, so out must have room for 256 bytes.
int CStaticEx::GetTitle(char* out) const {
    std::memcpy(out, m_szTitle, sizeof m_szTitle);
    return 2;
}

void CStaticEx::SetClickable(BYTE clickable) { m_bClickable = clickable; }

void CStaticEx::PlaceIcon() {
    if (!m_bIconCreated) return;
    const CRect client = GetClientRect();
    // A strip 20 pixels wide at the right edge, from 37 pixels down to the bottom: a client height
    // of 60 leaves 23. The max keeps the height from going negative in a block lower than 37
    // pixels.
    m_icon.setGeometry(client.right - 20, client.top + 37, 20, std::max(0, int(client.bottom - client.top - 37)));
    m_icon.update();
}

void CStaticEx::resizeEvent(QResizeEvent* event) {
    CStatic::resizeEvent(event);
    PlaceIcon();
}

// Disk and start must match as a pair, as partitions on different disks can begin at the same
// sector.
bool CStaticEx::ShowsWarning() const {
    return (m_nDisk == g_nFailedDisk && m_i64Start == g_i64FailedStart) ||
           (m_nDisk == g_nFailedDisk2 && m_i64Start == g_i64FailedStart2) || m_bHasError == 1;
}

CRect CStaticEx::UsageFill(const CRect& bar, uint64_t used, uint64_t total) {
    const CRect inner(bar.left + 2, bar.top + 2, bar.right - 2, bar.bottom - 2);
    // A total of 0 or a used count at or past it fills the bar; the ratio is never formed for them.
    if (total == 0 || used >= total) return inner;
    // The share is taken of the outer width. In a bar 102 wide, 250 of 1000 gives 25 pixels and 0
    // used gives 3; 990 of 1000 gives 100, more than the 98 inside the frame, so the inner
    // rectangle is returned.
    int width = int(float(bar.Width()) * (float(used) / float(total)));
    if (width <= 0) width = 3;
    if (width > bar.Width() - 4) return inner;
    return CRect(bar.left + 2, bar.top + 2, bar.left + 2 + width, bar.bottom - 2);
}

QString CStaticEx::HeadLine() const {
    QString line = QString::fromUtf8(m_szName);
    if (m_szFileSystem[0]) line += " (" + QString::fromUtf8(m_szFileSystem) + ")";
    return line;
}

void CStaticEx::DrawPartition(CDC* dc) {
    const CRect c = GetClientRect();
    struct Look {
        CRect band;
        COLORREF from, to, frame, corner;
    };
    const CRect narrowBand(c.left + 2, c.top + 2, c.right - 2, c.bottom - 2);
    const CRect wideBand(c.left + 2, c.top + 2, c.right - 1, c.bottom - 2);
    Look look{};
    // Hover is tested before the state, so a hovered block looks selected whatever its state is.
    if (m_hover.hover == 1 || m_nState == kSelected)
        look = {narrowBand, RGB(250, 250, 250), RGB(250, 250, 250), RGB(101, 152, 204), RGB(101, 152, 204)};
    else if (m_nState == kNormal)
        look = {wideBand, RGB(250, 250, 250), RGB(215, 215, 215), RGB(211, 211, 211), RGB(215, 215, 215)};
    else
        look = {wideBand, RGB(220, 220, 220), RGB(233, 242, 248), RGB(233, 242, 248), RGB(220, 220, 220)};
    PaintMapBand(dc, look.band, look.from, look.to, 0);
    DrawRoundedFrame(dc, c, look.frame, look.corner, true);

    CFont bold, light;
    bold.CreateFont(14, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Verdana");
    light.CreateFont(14, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Verdana");
    dc->SetBkMode(TRANSPARENT);
    // The fonts are locals while dc belongs to the caller, so the earlier font is selected back
    // before they are destroyed.
    CFont* previous = dc->SelectObject(&bold);
    dc->DrawText(HeadLine(), CRect(c.left + 7, c.top + 20, c.right - 4, c.bottom), 0);
    dc->SelectObject(previous);
    previous = dc->SelectObject(&light);
    dc->DrawText(QString::fromUtf8(m_szSize), CRect(c.left + 7, c.top + 35, c.right - 4, c.bottom), 0);
    dc->SelectObject(previous);

    // The bar is inset by 9 pixels on both sides, so a block narrower than 20 would leave it less
    // than 2 pixels wide.
    if (c.Width() >= 20) {
        const CRect bar(c.left + 9, c.top + 5, c.right - 9, c.top + 19);
        const UsageBarColours colours = BarColoursFor(m_szFileSystem);
        dc->FillSolidRect(CRect(bar.left + 2, bar.top + 2, bar.right - 2, bar.bottom - 2), colours.inner);
        if (colours.filled) PaintMapBand(dc, UsageFill(bar, m_u64Used, m_u64Total), colours.fillFrom, colours.fillTo, 0);
        DrawRoundedFrame(dc, bar, colours.frame, colours.frame, false);
    }
    // Painting only shows the icon; SetPartition hides it again. The isHidden test spares a show
    // call on later paints.
    if (ShowsWarning() && m_bIconCreated && m_icon.isHidden()) m_icon.show();
}

void CStaticEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    DrawPartition(&dc);
}

void CStaticEx::mouseMoveEvent(QMouseEvent*) {
    if (!m_bClickable) return;
    if (m_hover.OnMove()) update();
}

void CStaticEx::leaveEvent(QEvent* event) {
    m_hover.OnLeave();
    update();
    CStatic::leaveEvent(event);
}

// The order of the tests matters. A left press refreshes the undo and redo state even on a block
// that is not clickable, a right press only on a clickable one. The row flags are cleared before
// the range test, so in whole-disk mode the click still counts as one on a block, though its key
// is not published.
void CStaticEx::mousePressEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton, right = event->button() == Qt::RightButton;
    if (!left && !right) return;
    if (left) g_MyPartition.UpdateUndoRedoState();
    if (!m_bClickable) return;
    if (right) g_MyPartition.UpdateUndoRedoState();
    if (g_bCopyDiskRunning == 1) return;
    g_bRangeRowClicked = 0;
    g_bRecoverRowClicked = 0;
    if (g_bRangeSpecified == 0) return;
    g_bMapClicked = 1;
    g_nCurrentDisk = m_nDisk;
    g_u64CurrentStart = uint64_t(m_i64Start);
    g_bPanelSelectionChanged = 1;
}

// Qt delivers the second press of a double click here instead of to mousePressEvent. Unlike a
// single press, it publishes the choice in whole-disk mode too.
void CStaticEx::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!m_bClickable || g_bCopyDiskRunning == 1) return;
    g_bRangeRowClicked = 0;
    g_bRecoverRowClicked = 0;
    g_bMapClicked = 1;
    g_nCurrentDisk = m_nDisk;
    g_u64CurrentStart = uint64_t(m_i64Start);
    g_bPanelSelectionChanged = 1;
    // The choice is already published at this point, so a double click that opens no explorer
    // still counts as a pick.
    if (g_bCurrentDiskAccessible != 1 || g_bCurrentNewPartition != 1) return;
    const bool browsable =
        strncasecmp(m_szFileSystem, "FAT", 3) == 0 || strncasecmp(m_szFileSystem, "NTF", 3) == 0;
    const DiskMapDialogs& dialogs = GetDiskMapDialogs();
    // The range test on m_nDisk must come before the g_DiskGeometry lookup it guards.
    if (!browsable || !dialogs.runExplorer || m_nDisk < 0 || m_nDisk >= kDiskSlots) return;
    // The start is in sectors and the explorer takes bytes: start 2048 with 512-byte sectors gives
    // 1048576.
    const uint64_t offset = uint64_t(m_i64Start) * g_DiskGeometry[m_nDisk].bytesPerSector;
    dialogs.runExplorer(this, m_nDisk, offset, m_szFileSystem, m_szName);
}
