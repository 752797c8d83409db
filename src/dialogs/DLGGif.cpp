/*
 * Shows a frameless window that other code ends by raising an atomic flag, so the code that asks
 * for the close needs no call into the widget. Both DoModal and Create run OnInitDialog first: it
 * selects the background into a memory context, samples the colour key from it, loads the
 * animation and starts the timer. From then on paintEvent copies from that context, and the timer
 * polls the flag.
 */
#include "dialogs/DLGGif.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/DialogKeys.h"
#include "platform/qt/DialogTemplate.h"

std::atomic<uint8_t> g_bGifCloseRequest{0};

namespace {
constexpr UINT IDD_GIF = 170;
constexpr UINT kBackgroundBitmap = 184;
constexpr UINT kAnimationGif = 173;
constexpr DWORD kColorKey = 0x1u;                           // LWA_COLORKEY
constexpr BYTE kAlpha = 100;                                // ignored with the colour key alone

using SetLayeredWindowAttributesFn = BOOL (*)(HWND, COLORREF, BYTE, DWORD);
}  // namespace

CDLGGif::CDLGGif(QWidget* parent) : QDialog(parent), m_picture(this) {
    (void)IDD_GIF;
    constexpr int kTemplateWidth = 194, kTemplateHeight = 148;  // dialog units
    constexpr UINT kPictureId = 1068;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    const QSize units = DialogBaseUnits(GdiFont("Arial", -12, FW_NORMAL));
    const CRect size = MapDialogRect(CRect(0, 0, kTemplateWidth, kTemplateHeight), units);
    setFixedSize(size.Width(), size.Height());
    m_picture.Create(QString(), WS_CHILD | WS_VISIBLE, MapDialogRect(CRect(33, 35, 33 + 83, 35 + 37), units), this,
                     kPictureId);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDLGGif::~CDLGGif() {
    m_picture.StopAnimation();
    // Members are destroyed in reverse order of declaration, so m_background would go before
    // m_memDC. Putting the old bitmap back takes the background out of the context first.
    m_memDC.SelectObject(m_pOldBitmap);
    // Ends the context's painting on the background before the bitmap goes.
    m_memDC.DeleteDC();
}

int CDLGGif::DoModal() {
    setModal(true);
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

BOOL CDLGGif::Create() {
    OnInitDialog();
    show();
    return TRUE;
}

void CDLGGif::OnInitDialog() {
    m_background.LoadBitmap(kBackgroundBitmap);
    // The context has to hold the background before the pixel is read, since the key colour comes
    // from the selected bitmap.
    m_memDC.CreateCompatibleDC(nullptr);
    m_pOldBitmap = m_memDC.SelectObject(&m_background);
    // Outside the bitmap this is CLR_INVALID, which keys out no pixel.
    m_crKey = m_memDC.GetPixel(50, 50);
    HMODULE user32 = LoadLibraryA("user32.dll");
    auto setLayered = user32 ? reinterpret_cast<SetLayeredWindowAttributesFn>(
                                   GetProcAddress(user32, "SetLayeredWindowAttributes"))
                             : nullptr;
    // The layered style goes with the call; without the function the window stays a plain popup.
    if (setLayered) m_bLayered = setLayered(reinterpret_cast<HWND>(this), m_crKey, kAlpha, kColorKey) != FALSE;
    if (m_picture.Load(kAnimationGif, "GIF")) m_picture.Draw();
    m_timer.start();
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CDLGGif::OnTimer() {
    // The timer is not stopped when the window closes and the flag may stay set, so the visibility
    // test keeps a hidden window from being accepted again.
    if (g_bGifCloseRequest.load() && isVisible()) accept();
}

void CDLGGif::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    dc.BitBlt(0, 0, width(), height(), &m_memDC, 0, 0, SRCCOPY);
}

bool CDLGGif::eventFilter(QObject* watched, QEvent* event) {
    // Catches these keys while a child has the focus; keyPressEvent handles them for the window
    // itself.
    if (event->type() == QEvent::KeyPress && IsEscapeEnterOrUpDownKey(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGGif::keyPressEvent(QKeyEvent* event) {
    if (IsEscapeEnterOrUpDownKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}
