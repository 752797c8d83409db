// GDI drawing over QPainter. Painters are aliased so that rectangles and lines land on the same
// pixels as in GDI; text keeps the platform's anti-aliasing.
#include "platform/qt/CDC.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QRegion>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/qt/Resources.h"

// ---- Objects -----------------------------------------------------------------------------------
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
    // The pen only records its attributes. MakePen turns them into a Qt pen at each drawing call,
    // so creation cannot fail.
    m_created = true;
    m_style = style;
    m_width = width;
    m_color = color;
    return TRUE;
}

// Only the created mark is cleared, after which MakePen yields no pen. A second call returns
// FALSE, as there is nothing left to delete.
BOOL CPen::DeleteObject() {
    bool was = m_created;
    m_created = false;
    return was;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    m_created = true;
    m_hollow = false;
    m_color = color;
    return TRUE;
}

// Any index other than BLACK_BRUSH records white. For NULL_BRUSH that colour does not show,
// because the fills and MakeBrush test the hollow mark first.
BOOL CBrush::CreateStockObject(int index) {
    m_created = true;
    m_hollow = index == NULL_BRUSH;
    m_color = index == BLACK_BRUSH ? RGB(0, 0, 0) : RGB(255, 255, 255);
    return TRUE;
}

BOOL CBrush::DeleteObject() {
    bool was = m_created;
    m_created = false;
    return was;
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                       BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                       BYTE pitchAndFamily, const char* faceName) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strikeOut;
    lf.lfCharSet = charSet;
    lf.lfOutPrecision = outPrecision;
    lf.lfClipPrecision = clipPrecision;
    lf.lfQuality = quality;
    lf.lfPitchAndFamily = pitchAndFamily;
    // The record starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so a longer name is
    // cut but still ends in a zero. A null name leaves the face empty, and ToQFont then keeps Qt's
    // default family.
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFontIndirect(const LOGFONTA* logFont) {
    if (!logFont) return FALSE;
    m_logFont = *logFont;
    // The caller's name may fill the whole array, while ToQFont reads it as a zero-terminated
    // string.
    m_logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    m_created = true;
    return TRUE;
}

BOOL CFont::CreateStockObject(int index) {
    LOGFONTA lf{};
    if (index == SYSTEM_FONT) {
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        std::strcpy(lf.lfFaceName, "System");
    } else {  // ANSI_VAR_FONT and DEFAULT_GUI_FONT: the 8-point dialog font
        lf.lfHeight = -11;
        lf.lfWeight = FW_NORMAL;
        std::strcpy(lf.lfFaceName, index == ANSI_VAR_FONT ? "MS Sans Serif" : "MS Shell Dlg");
    }
    return CreateFontIndirect(&lf);
}

BOOL CFont::DeleteObject() {
    bool was = m_created;
    m_created = false;
    return was;
}

int CFont::GetLogFont(LOGFONTA* logFont) const {
    if (!logFont || !m_created) return 0;
    *logFont = m_logFont;
    return int(sizeof(LOGFONTA));
}

// Converts the stored record anew on each call, without looking at the created mark. The sign of
// lfHeight chooses its meaning: negative is the character height and becomes the pixel size
// directly, positive is the cell height, and zero takes 12 pixels.
QFont CFont::ToQFont() const {
    QFont font;
    QString face = QString::fromLocal8Bit(m_logFont.lfFaceName);
    if (!face.isEmpty()) font.setFamily(face);
    font.setStyleHint(QFont::SansSerif);
    // A weight of zero leaves the choice open in GDI and becomes normal here; the clamp keeps
    // larger values in the range of 1 to 1000 that Qt accepts.
    int weight = m_logFont.lfWeight <= 0 ? FW_NORMAL : std::clamp<int>(m_logFont.lfWeight, 1, 1000);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(m_logFont.lfItalic != 0);
    font.setUnderline(m_logFont.lfUnderline != 0);
    font.setStrikeOut(m_logFont.lfStrikeOut != 0);
    if (m_logFont.lfQuality == NONANTIALIASED_QUALITY) font.setStyleStrategy(QFont::NoAntialias);
    LONG height = m_logFont.lfHeight;
    if (height < 0) {
        font.setPixelSize(int(-height));
    } else if (height > 0) {
        // A positive height asks for the cell height: scale the character height to fit it.
        font.setPixelSize(int(height));
        int cell = QFontMetrics(font).height();
        // For a height of 16 in a font whose cell measures 20 at that size, 16 * 16 / 20 = 12.8
        // rounds to 13 pixels. The lower limit of 1 matters because Qt rejects a pixel size of
        // zero.
        if (cell > 0 && cell != height) font.setPixelSize(std::max(1, int(std::lround(double(height) * height / cell))));
    } else {
        font.setPixelSize(12);
    }
    return font;
}

QFont GdiFont(const char* face, int height, int weight) {
    CFont font;
    font.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    return font.ToQFont();
}

LOGFONTA CFont::FromQFont(const QFont& font) {
    LOGFONTA lf{};
    // A font set in points reports a pixel size of -1, so its points are converted at 96 dots per
    // inch: 8 points give 10.67, rounded to 11. The height is stored negative so that ToQFont
    // returns the same pixel size.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 96.0 / 72.0));
    lf.lfHeight = -pixels;
    lf.lfWeight = font.weight();
    lf.lfItalic = font.italic();
    lf.lfUnderline = font.underline();
    lf.lfStrikeOut = font.strikeOut();
    if (font.styleStrategy() & QFont::NoAntialias) lf.lfQuality = NONANTIALIASED_QUALITY;
    std::strncpy(lf.lfFaceName, font.family().toLocal8Bit().constData(), LF_FACESIZE - 1);
    return lf;
}

// A refused size leaves the present image alone, while a failed allocation leaves a null one. The
// fill is needed because a new QImage holds undefined pixels.
BOOL CBitmap::CreateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return FALSE;
    m_image = QImage(width, height, QImage::Format_RGB32);
    if (m_image.isNull()) return FALSE;
    m_image.fill(Qt::black);
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) { return CreateBitmap(width, height); }

// Expects width times the absolute height of 32-bit pixels, row after row without gaps. With a
// positive height the first row is the bottom one, with a negative height the top one.
BOOL CBitmap::CreateFromDib(int width, int height, const uint32_t* pixels) {
    if (!pixels || width <= 0 || height == 0) return FALSE;
    bool bottomUp = height > 0;
    int rows = bottomUp ? height : -height;
    if (!CreateBitmap(width, rows)) return FALSE;
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<uint32_t*>(m_image.scanLine(bottomUp ? rows - 1 - r : r));
        for (int c = 0; c < width; ++c) line[c] = 0xFF000000u | (pixels[size_t(r) * size_t(width) + size_t(c)] & 0xFFFFFFu);
    }
    return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT resourceId) {
    QImage image = LoadResourceBitmap(resourceId);
    if (image.isNull()) return FALSE;
    m_image = image.convertToFormat(QImage::Format_RGB32);
    return TRUE;
}

// Unlike LoadBitmap this keeps the image's own format, including an alpha channel.
BOOL CBitmap::Attach(const QImage& image) {
    if (image.isNull()) return FALSE;
    m_image = image;
    return TRUE;
}

BOOL CBitmap::DeleteObject() {
    bool was = !m_image.isNull();
    m_image = QImage();
    return was;
}

// ---- Context -----------------------------------------------------------------------------------
CDC::CDC() {
    // These are the objects a new GDI device context starts with, so drawing works before anything
    // is selected.
    m_font.CreateStockObject(SYSTEM_FONT);
    m_pen.CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    m_brush.CreateSolidBrush(RGB(255, 255, 255));
}

CDC::CDC(QPainter* painter) : CDC() { Attach(painter); }

CDC::~CDC() { EndMemoryPainter(); }

// The painter stays the caller's and must outlive the attachment; Detach merely forgets it. The
// context takes over the painter's font but keeps its own pen, brush and colours, which the
// drawing calls hand to the painter when they need them.
BOOL CDC::Attach(QPainter* painter) {
    if (!painter) return FALSE;
    m_painter = painter;
    m_painter->setRenderHint(QPainter::Antialiasing, false);
    LOGFONTA lf = CFont::FromQFont(painter->font());
    m_font.CreateFontIndirect(&lf);
    return TRUE;
}

void CDC::Detach() { m_painter = nullptr; }

// A memory context has no painter until a created bitmap is selected, and until then the drawing
// calls paint nothing. The argument is not used.
BOOL CDC::CreateCompatibleDC(CDC*) {
    EndMemoryPainter();
    m_memory = true;
    m_painter = nullptr;
    return TRUE;
}

BOOL CDC::DeleteDC() {
    EndMemoryPainter();
    m_memory = false;
    m_painter = nullptr;
    return TRUE;
}

// Closes the painter on the selected bitmap and forgets the bitmap, which remains the caller's.
// The painter of a CImageDC is spared by the m_memory test. DeleteDC must therefore clear the flag
// after this call: cleared earlier, the painter would stay open on the bitmap.
void CDC::EndMemoryPainter() {
    if (m_ownedPainter && m_memory) {
        m_ownedPainter->end();
        m_ownedPainter.reset();
        m_painter = nullptr;
    }
    m_bitmap = m_memory ? nullptr : m_bitmap;
}

// Copies the pen, so later changes to the caller's object do not reach the context. The former pen
// is appended to a list and the result points at that copy, ready to be selected back. A null pen
// changes nothing but still adds an entry. Brushes work the same way.
CPen* CDC::SelectObject(CPen* pen) {
    m_previousPens.push_back(m_pen);
    if (pen) m_pen = *pen;
    return &m_previousPens.back();
}

CBrush* CDC::SelectObject(CBrush* brush) {
    m_previousBrushes.push_back(m_brush);
    if (brush) m_brush = *brush;
    return &m_previousBrushes.back();
}

// An uncreated font is ignored and the current one stays, unlike an uncreated pen or brush, which
// is copied and then draws nothing.
CFont* CDC::SelectObject(CFont* font) {
    m_previousFonts.push_back(m_font);
    if (font && font->IsCreated()) m_font = *font;
    return &m_previousFonts.back();
}

// Bitmaps are held by pointer, with a painter open on their image, so a bitmap must outlive its
// selection and keep its image meanwhile. Selecting null or an uncreated bitmap closes that
// painter and leaves the context with none.
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    // Read before EndMemoryPainter, which clears m_bitmap.
    CBitmap* previous = m_bitmap;
    if (!m_memory) return nullptr;
    EndMemoryPainter();
    if (bitmap && bitmap->IsCreated()) {
        m_bitmap = bitmap;
        m_ownedPainter = std::make_unique<QPainter>(&bitmap->Image());
        m_painter = m_ownedPainter.get();
        m_painter->setRenderHint(QPainter::Antialiasing, false);
    }
    return previous;
}

// Nothing goes onto the lists of previous objects here, so a caller who needs the replaced object
// back must use SaveDC and RestoreDC or select it anew. An unknown index changes nothing.
void CDC::SelectStockObject(int index) {
    switch (index) {
    case NULL_BRUSH:
    case WHITE_BRUSH:
    case BLACK_BRUSH: m_brush.CreateStockObject(index); break;
    case NULL_PEN: m_pen.CreatePen(PS_NULL, 0, 0); break;
    case WHITE_PEN: m_pen.CreatePen(PS_SOLID, 1, RGB(255, 255, 255)); break;
    case BLACK_PEN: m_pen.CreatePen(PS_SOLID, 1, RGB(0, 0, 0)); break;
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: m_font.CreateStockObject(index); break;
    default: break;
    }
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF old = m_textColor;
    m_textColor = color;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF old = m_bkColor;
    m_bkColor = color;
    return old;
}

int CDC::SetBkMode(int mode) {
    int old = m_bkMode;
    m_bkMode = mode;
    return old;
}

CPoint CDC::MoveTo(int x, int y) {
    CPoint old = m_position;
    m_position = CPoint(x, y);
    return old;
}

// The result is the depth of the stack counted from 1, the number RestoreDC takes. The painter is
// saved alongside so that its clip and transform come back too. The selected bitmap is not part of
// the saved state.
int CDC::SaveDC() {
    m_saved.push_back({m_font, m_pen, m_brush, m_textColor, m_bkColor, m_bkMode, m_position});
    if (m_painter) m_painter->save();
    return int(m_saved.size());
}

// A positive number names the level to return to, a negative one means the latest. With three
// levels saved, RestoreDC(1) gives target 0, drops levels 3 and 2, then loads and drops level 1.
// Zero wraps to a huge index and is refused. Each dropped level also restores the painter, so the
// painter must not be exchanged between a save and its restore.
BOOL CDC::RestoreDC(int saved) {
    if (m_saved.empty()) return FALSE;
    size_t target = saved < 0 ? m_saved.size() - 1 : size_t(saved - 1);
    if (target >= m_saved.size()) return FALSE;
    while (m_saved.size() > target + 1) {
        m_saved.pop_back();
        if (m_painter) m_painter->restore();
    }
    const SavedState& s = m_saved.back();
    m_font = s.font;
    m_pen = s.pen;
    m_brush = s.brush;
    m_textColor = s.textColor;
    m_bkColor = s.bkColor;
    m_bkMode = s.bkMode;
    m_position = s.position;
    m_saved.pop_back();
    if (m_painter) m_painter->restore();
    return TRUE;
}

// ---- Clipping ----------------------------------------------------------------------------------
namespace {
// Maps the device's area back through the painter's transform, because clip regions are read and
// set in logical coordinates. It gives an unclipped painter a region to subtract from.
QRect LogicalDeviceRect(QPainter* painter) {
    QPaintDevice* device = painter->device();
    QRect rect(0, 0, device ? device->width() : 0, device ? device->height() : 0);
    return painter->worldTransform().inverted().mapRect(rect);
}

QRegion CurrentClip(QPainter* painter) {
    return painter->hasClipping() ? painter->clipRegion() : QRegion(LogicalDeviceRect(painter));
}

// A width of 0 counts as one pixel, as in GDI, and a style other than null, dash or dot is drawn
// solid.
QPen MakePen(const CPen& pen) {
    if (!pen.IsCreated() || pen.Style() == PS_NULL) return QPen(Qt::NoPen);
    Qt::PenStyle style = pen.Style() == PS_DASH ? Qt::DashLine : pen.Style() == PS_DOT ? Qt::DotLine : Qt::SolidLine;
    QPen result(ToQColor(pen.Color()), std::max(1, pen.Width()), style, Qt::FlatCap, Qt::MiterJoin);
    return result;
}

QBrush MakeBrush(const CBrush& brush) {
    if (!brush.IsCreated() || brush.IsHollow()) return QBrush(Qt::NoBrush);
    return QBrush(ToQColor(brush.Color()));
}

// Strips mnemonic prefixes the way DrawText shows them: "&&" is one ampersand, "&x" is x.
QString StripPrefixes(const QString& text) {
    QString out;
    // "A&&B &C&" becomes "A&B C": the first ampersand of a pair is skipped and the character after
    // it kept, and a lone one at the end is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        out += text[i];
    }
    return out;
}
}  // namespace

int CDC::GetClipBox(LPRECT rect) const {
    if (!rect) return 0;
    QRect box = m_painter ? CurrentClip(m_painter).boundingRect() : QRect();
    *rect = CRect(box);
    return box.isEmpty() ? 1 : 2;  // NULLREGION, SIMPLEREGION
}

// Qt's clip operations replace or intersect but do not subtract, so the reduced region is worked
// out here and set whole. The result is 2 even when nothing of the clip is left.
int CDC::ExcludeClipRect(const RECT& rect) {
    if (!m_painter) return 0;
    m_painter->setClipRegion(CurrentClip(m_painter).subtracted(QRegion(CRect(rect).ToQRect())));
    return 2;
}

int CDC::IntersectClipRect(const RECT& rect) {
    if (!m_painter) return 0;
    m_painter->setClipRegion(CurrentClip(m_painter).intersected(QRegion(CRect(rect).ToQRect())));
    return 2;
}

// ---- Drawing -----------------------------------------------------------------------------------
void CDC::FillSolidRect(const RECT& rect, COLORREF color) {
    // As in the class library, the fill leaves the colour as the background colour.
    SetBkColor(color);
    CRect r(rect);
    if (m_painter && !r.IsRectEmpty()) m_painter->fillRect(r.ToQRect(), ToQColor(color));
}

// A negative cx or cy extends the rectangle to the left or upwards, which Draw3dRect relies on.
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    CRect r(x, y, x + cx, y + cy);
    r.NormalizeRect();
    FillSolidRect(r, color);
}

void CDC::FillRect(const RECT& rect, CBrush* brush) {
    CRect r(rect);
    if (!m_painter || !brush || !brush->IsCreated() || brush->IsHollow() || r.IsRectEmpty()) return;
    m_painter->fillRect(r.ToQRect(), ToQColor(brush->Color()));
}

// The right and bottom edges of a RECT lie outside it, so the last column is right - 1 and the
// last row bottom - 1.
void CDC::FrameRect(const RECT& rect, CBrush* brush) {
    CRect r(rect);
    if (!m_painter || !brush || !brush->IsCreated() || brush->IsHollow() || r.IsRectEmpty()) return;
    QColor color = ToQColor(brush->Color());
    m_painter->fillRect(QRect(r.left, r.top, r.Width(), 1), color);
    m_painter->fillRect(QRect(r.left, r.bottom - 1, r.Width(), 1), color);
    m_painter->fillRect(QRect(r.left, r.top, 1, r.Height()), color);
    m_painter->fillRect(QRect(r.right - 1, r.top, 1, r.Height()), color);
}

void CDC::Draw3dRect(const RECT& rect, COLORREF topLeft, COLORREF bottomRight) {
    CRect r(rect);
    Draw3dRect(r.left, r.top, r.Width(), r.Height(), topLeft, bottomRight);
}

// With x = 0 and cx = 10 the right line is asked for at x 10 with width -1, which normalizes to
// column 9. The top and left lines stop one pixel short, so the top-right and bottom-left corners
// take the bottomRight colour.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
    // FillSolidRect changes the background colour, so the caller's is kept here and put back at
    // the end.
    COLORREF bk = m_bkColor;
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx, y, -1, cy, bottomRight);
    FillSolidRect(x, y + cy, cx, -1, bottomRight);
    m_bkColor = bk;
}

void CDC::DrawFocusRect(const RECT& rect) {
    CRect r(rect);
    if (!m_painter || r.IsRectEmpty()) return;
    m_painter->save();
    m_painter->setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
    m_painter->setBrush(Qt::NoBrush);
    // A one-pixel outline in Qt covers one column and one row more than its rectangle, so a RECT
    // 10 wide is passed as 9. The shapes below subtract 1 for the same reason.
    m_painter->drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    m_painter->restore();
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    CRect r(left, top, right, bottom);
    r.NormalizeRect();
    if (!m_painter || r.IsRectEmpty()) return FALSE;
    QPen pen = MakePen(m_pen);
    QBrush brush = MakeBrush(m_brush);
    if (pen.style() == Qt::NoPen) {
        // Without a pen GDI leaves out the last column and row, so a 10 by 10 rectangle fills 9 by
        // 9 pixels.
        if (brush.style() != Qt::NoBrush) m_painter->fillRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1), brush);
        return TRUE;
    }
    int inner = pen.width();
    // The fill stays inside the border: with a pen of 2, a rectangle 10 wide fills 6 columns from
    // left + 2. One no wider or higher than its two borders has no inside to fill.
    if (brush.style() != Qt::NoBrush && r.Width() > 2 * inner && r.Height() > 2 * inner)
        m_painter->fillRect(QRect(r.left + inner, r.top + inner, r.Width() - 2 * inner, r.Height() - 2 * inner), brush);
    if (inner == 1) {
        m_painter->setPen(pen);
        m_painter->setBrush(Qt::NoBrush);
        m_painter->drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    } else {
        // A thick border is four bars wholly inside the rectangle, whereas a Qt stroke would be
        // centred on the edge and reach outside it. The bars take only the pen's colour, not its
        // dash style.
        QColor color = pen.color();
        m_painter->fillRect(QRect(r.left, r.top, r.Width(), inner), color);
        m_painter->fillRect(QRect(r.left, r.bottom - inner, r.Width(), inner), color);
        m_painter->fillRect(QRect(r.left, r.top, inner, r.Height()), color);
        m_painter->fillRect(QRect(r.right - inner, r.top, inner, r.Height()), color);
    }
    return TRUE;
}

BOOL CDC::Ellipse(const RECT& rect) {
    CRect r(rect);
    if (!m_painter || r.IsRectEmpty()) return FALSE;
    m_painter->setPen(MakePen(m_pen));
    m_painter->setBrush(MakeBrush(m_brush));
    m_painter->drawEllipse(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    return TRUE;
}

BOOL CDC::RoundRect(const RECT& rect, POINT corner) {
    CRect r(rect);
    if (!m_painter || r.IsRectEmpty()) return FALSE;
    m_painter->setPen(MakePen(m_pen));
    m_painter->setBrush(MakeBrush(m_brush));
    // The corner holds the full width and height of the corner ellipse, while Qt wants radii: 8 by
    // 8 becomes 4 and 4.
    m_painter->drawRoundedRect(QRectF(r.left, r.top, r.Width() - 1, r.Height() - 1), corner.x / 2.0, corner.y / 2.0);
    return TRUE;
}

BOOL CDC::Pie(const RECT& rect, POINT start, POINT end) {
    CRect r(rect);
    if (!m_painter || r.IsRectEmpty()) return FALSE;
    double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    // Screen y grows downwards, so it is negated to match Qt's angles, which run counter-clockwise
    // from the right.
    auto angleOf = [&](POINT p) { return std::atan2(-(p.y - cy), p.x - cx) * 180.0 / M_PI; };
    double a1 = angleOf(start), a2 = angleOf(end);
    double span = a2 - a1;
    // The pie runs counter-clockwise from start to end. From the top (90 degrees) to the right (0)
    // the span is -90 and becomes 270; equal angles give the full 360. Qt takes sixteenths of a
    // degree, so 270 is passed as 4320.
    if (span <= 0) span += 360.0;
    m_painter->setPen(MakePen(m_pen));
    m_painter->setBrush(MakeBrush(m_brush));
    m_painter->drawPie(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1), int(std::lround(a1 * 16)),
                       int(std::lround(span * 16)));
    return TRUE;
}

BOOL CDC::LineTo(int x, int y) {
    CPoint from = m_position;
    // The position moves even when nothing is drawn, so the next LineTo still starts where this
    // line ends.
    m_position = CPoint(x, y);
    if (!m_painter) return FALSE;
    QPen pen = MakePen(m_pen);
    if (pen.style() == Qt::NoPen) return TRUE;
    if (from == m_position) return TRUE;
    if (pen.style() == Qt::SolidLine && pen.width() == 1) {
        DrawThinLine(from, m_position, pen.color());
        return TRUE;
    }
    // Wide and styled pens: a flat-capped stroke, which also leaves out the end point.
    m_painter->setPen(pen);
    m_painter->drawLine(from.ToQPoint(), m_position.ToQPoint());
    return TRUE;
}

// Qt's own thin lines drawn leftwards or upwards keep the end point and drop the start; this walk
// lights one pixel per step along the longer axis, from the start point up to but not including
// the end point, whatever the direction. A crossing exactly halfway between two pixels takes the
// one farther from the start.
void CDC::DrawThinLine(CPoint from, CPoint to, const QColor& color) {
    const bool xMajor = std::abs(to.x - from.x) >= std::abs(to.y - from.y);
    const int64_t major = xMajor ? to.x - from.x : to.y - from.y;
    const int64_t minor = xMajor ? to.y - from.y : to.x - from.x;
    const int64_t steps = major < 0 ? -major : major;
    const int majorStep = major < 0 ? -1 : 1;
    const int64_t minorAbs = minor < 0 ? -minor : minor;
    auto minorAt = [&](int64_t i) {
        // Rounds i * minorAbs / steps to the nearest integer without floating point, halves going
        // up; the sign is applied afterwards. From (0,0) to (4,2) the offsets for i = 0 to 3 are
        // 0, 1, 1, 2, which lights (0,0), (1,1), (2,1) and (3,2). The 64-bit type leaves room for
        // the products on long lines.
        const int64_t offset = (2 * i * minorAbs + steps) / (2 * steps);
        return int(minor < 0 ? -offset : offset);
    };
    // Pixels in a row along the major axis with one minor offset are filled as one rectangle.
    int64_t runStart = 0;
    // The last value, i = steps, is one past the final pixel and only closes the open run. In the
    // example above the run starting at 1 is closed by i = 3 and covers two pixels.
    for (int64_t i = 1; i <= steps; ++i) {
        if (i < steps && minorAt(i) == minorAt(runStart)) continue;
        // A line going left or up has its runs behind the start, so the smaller end becomes the
        // rectangle's corner: steps 1 to 2 give a = -1, b = -2, low = -2 and length = 2.
        const int a = int(runStart) * majorStep, b = int(i - 1) * majorStep;
        const int low = std::min(a, b), length = std::abs(b - a) + 1, across = minorAt(runStart);
        const QRect run = xMajor ? QRect(from.x + low, from.y + across, length, 1)
                                 : QRect(from.x + across, from.y + low, 1, length);
        m_painter->fillRect(run, color);
        runStart = i;
    }
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
    if (!m_painter) return CLR_INVALID;
    m_painter->fillRect(QRect(x, y, 1, 1), ToQColor(color));
    return color;
}

// Pixels can be read back only from a context that draws on an image; otherwise, or outside the
// image, the result is CLR_INVALID. The coordinates are the image's own, without the painter's
// transform.
COLORREF CDC::GetPixel(int x, int y) const {
    QImage* image = DeviceImage();
    if (!image || !image->rect().contains(x, y)) return CLR_INVALID;
    return FromQColor(image->pixelColor(x, y));
}

void CDC::GradientFillRect(const RECT& rect, COLORREF from, COLORREF to, bool vertical) {
    CRect r(rect);
    if (!m_painter || r.IsRectEmpty()) return;
    QLinearGradient gradient(QPointF(r.left, r.top), vertical ? QPointF(r.left, r.bottom) : QPointF(r.right, r.top));
    gradient.setColorAt(0, ToQColor(from));
    gradient.setColorAt(1, ToQColor(to));
    m_painter->fillRect(r.ToQRect(), gradient);
}

// ---- Text --------------------------------------------------------------------------------------
void CDC::ApplyFont() {
    if (m_painter) m_painter->setFont(m_font.ToQFont());
}

// Here y is the top of the text, while Qt places the baseline, hence the added ascent. Unlike
// DrawText this does not save the painter, whose font and pen stay changed afterwards.
BOOL CDC::TextOut(int x, int y, const QString& text) {
    if (!m_painter) return FALSE;
    ApplyFont();
    QFontMetrics metrics(m_painter->font());
    if (m_bkMode == OPAQUE)
        m_painter->fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), ToQColor(m_bkColor));
    m_painter->setPen(ToQColor(m_textColor));
    m_painter->drawText(QPoint(x, y + metrics.ascent()), text);
    return TRUE;
}

namespace {
// A static inside a function is built on first use, so a watcher can be set even while other
// globals are being constructed.
DrawnTextWatcher& TheDrawnTextWatcher() {
    static DrawnTextWatcher watcher;
    return watcher;
}
}  // namespace

DrawnTextWatcher SetDrawnTextWatcher(DrawnTextWatcher watcher) {
    return std::exchange(TheDrawnTextWatcher(), std::move(watcher));
}

// Lays the text out from the left in a room 16777216 pixels wide, so that no box limits the
// measured width.
int DrawnTextWidth(const QFontMetrics& metrics, int flags, const QString& text) {
    const int unbounded = 1 << 24;
    const QRect room(0, 0, unbounded, metrics.height());
    return metrics.boundingRect(room, flags & ~(Qt::AlignHCenter | Qt::AlignRight), text).width();
}

// Translates the DT_ flags to Qt's, shortens the text if asked and measures it, then either
// reports the size or draws. The result is the text height, or 0 without a rectangle or, when
// drawing, without a painter.
int CDC::DrawText(const QString& text, LPRECT rect, UINT format) {
    if (!rect) return 0;
    QFont font = m_font.ToQFont();
    QFontMetrics metrics(font);
    QString shown = text;
    int flags = 0;
    bool prefixes = !(format & DT_NOPREFIX);
    if (prefixes) flags |= Qt::TextShowMnemonic;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical alignment counts only for a single line, as in GDI; other text starts at the top.
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    }
    if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    CRect box(*rect);
    if ((format & DT_END_ELLIPSIS) && !(format & DT_WORDBREAK)) {
        QString plain = prefixes ? StripPrefixes(shown) : shown;
        // The width the text takes as drawn with these flags: a tab's advance alone is far wider
        // than the gap drawn for it, and would shorten a label that fits.
        if (DrawnTextWidth(metrics, flags, plain) > box.Width()) {
            shown = metrics.elidedText(plain, Qt::ElideRight, std::max(0, box.Width()));
            // The prefixes are already gone from the shortened text, so an ampersand left from
            // "&&" must not be taken for a mnemonic again. A shortened label therefore shows no
            // underlined letter.
            flags &= ~Qt::TextShowMnemonic;
        }
    }
    QRect bounds = metrics.boundingRect(box.ToQRect(), flags, shown);
    // Measuring needs no painter and is not reported to the watcher. The top-left corner of the
    // caller's rectangle stays where it is.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + bounds.width();
        rect->bottom = rect->top + bounds.height();
        return bounds.height();
    }
    if (!m_painter) return 0;
    if (const DrawnTextWatcher& watcher = TheDrawnTextWatcher()) watcher({shown, box.ToQRect(), bounds, format});
    m_painter->save();
    m_painter->setFont(font);
    // Intersecting keeps the clip already in force; replacing it would let text appear in areas
    // excluded earlier.
    if (!(format & DT_NOCLIP)) m_painter->setClipRect(box.ToQRect(), Qt::IntersectClip);
    if (m_bkMode == OPAQUE) m_painter->fillRect(bounds, ToQColor(m_bkColor));
    m_painter->setPen(ToQColor(m_textColor));
    m_painter->drawText(box.ToQRect(), flags, shown);
    m_painter->restore();
    return bounds.height();
}

// Measures with the context's own font, so it works without a painter.
CSize CDC::GetTextExtent(const QString& text) const {
    QFontMetrics metrics(m_font.ToQFont());
    return CSize(metrics.horizontalAdvance(text), metrics.height());
}

int CDC::GetTextHeight() const { return QFontMetrics(m_font.ToQFont()).height(); }

// ---- Bitmaps -----------------------------------------------------------------------------------
QImage* CDC::DeviceImage() const {
    // A selected bitmap goes first, then the painter's device if that is an image. The type test
    // must precede the cast, because widgets are paint devices too.
    if (m_bitmap) return &m_bitmap->Image();
    if (m_painter && m_painter->device() && m_painter->device()->devType() == QInternal::Image)
        return static_cast<QImage*>(m_painter->device());
    return nullptr;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop) {
    return StretchBlt(x, y, width, height, source, xSource, ySource, width, height, rop);
}

namespace {

// Bits 16-23 of a raster operation: its result for every pattern, source and destination bit,
// at bit 4P + 2S + D.
uint8_t RopTable(DWORD rop) { return uint8_t(rop >> 16); }

// Whether the result depends on the operand whose weight in the table index is `weight`
// (4 pattern, 2 source, 1 destination).
bool RopUses(uint8_t table, int weight) {
    // Compares each entry with the one whose index differs only in the operand's bit. SRCCOPY's
    // table 0xCC has bits 2, 3, 6 and 7 set, so only weight 2 finds a difference: the result
    // depends on the source alone.
    for (int k = 0; k < 8; ++k)
        if (((table >> k) & 1) != ((table >> (k ^ weight)) & 1)) return true;
    return false;
}

// The result bits of the table for one destination bit, over whole words of pattern and source.
uint32_t RopFor(uint8_t table, int destination, uint32_t pattern, uint32_t source) {
    // Each set entry adds the bit positions where pattern and source have that combination, so all
    // 32 bits are worked out together.
    uint32_t out = 0;
    for (int p = 0; p < 2; ++p)
        for (int s = 0; s < 2; ++s)
            if ((table >> (4 * p + 2 * s + destination)) & 1) out |= (p ? pattern : ~pattern) & (s ? source : ~source);
    return out;
}

}  // namespace

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, int widthSource,
                     int heightSource, DWORD rop) {
    const uint8_t table = RopTable(rop);
    const bool usesSource = RopUses(table, 2), usesPattern = RopUses(table, 4), usesTarget = RopUses(table, 1);
    // An operation that ignores the source, such as PATCOPY with table 0xF0, may be called with a
    // null context.
    QImage* image = usesSource && source ? source->DeviceImage() : nullptr;
    if (!m_painter || width <= 0 || height <= 0) return FALSE;
    QRect from;
    if (usesSource) {
        if (!image || widthSource <= 0 || heightSource <= 0) return FALSE;
        // A source rectangle that reaches past the bitmap takes what the bitmap holds, stretched
        // over the whole target.
        from = QRect(xSource, ySource, widthSource, heightSource).intersected(image->rect());
        if (from.isEmpty()) return FALSE;
    }
    const QRect target(x, y, width, height);
    // The plain copy needs none of the per-pixel work below. CompositionMode_Source replaces the
    // target pixels instead of blending with them.
    if (table == RopTable(SRCCOPY)) {
        m_painter->save();
        m_painter->setCompositionMode(QPainter::CompositionMode_Source);
        m_painter->drawImage(target, *image, from);
        m_painter->restore();
        return TRUE;
    }
    // A hollow brush has no pattern to combine: the operations that use one leave the target.
    if (usesPattern && m_brush.IsHollow()) return TRUE;
    QImage stretched;
    if (usesSource) {
        // The source is first brought to the target's size, so that each source pixel meets
        // exactly one target pixel in the loop.
        stretched = QImage(width, height, QImage::Format_RGB32);
        QPainter copier(&stretched);
        copier.setCompositionMode(QPainter::CompositionMode_Source);
        copier.drawImage(stretched.rect(), *image, from);
    }
    // Every operation is result = low XOR (target AND mask), with low and mask the table's rows
    // for a destination bit of 0 and the two rows' difference: two passes of Qt's raster
    // operations, or one plain copy when the target plays no part.
    const QRgb pattern = ToQColor(m_brush.Color()).rgb() & 0xFFFFFFu;
    QImage low(width, height, QImage::Format_RGB32), mask(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row) {
        const auto* in = usesSource ? reinterpret_cast<const QRgb*>(stretched.constScanLine(row)) : nullptr;
        auto* lowLine = reinterpret_cast<QRgb*>(low.scanLine(row));
        auto* maskLine = reinterpret_cast<QRgb*>(mask.scanLine(row));
        for (int column = 0; column < width; ++column) {
            const uint32_t s = in ? in[column] & 0xFFFFFFu : 0;
            // For SRCPAINT, table 0xEE, zero is s and one is all ones, so low is s and the mask is
            // NOT s; s XOR (target AND NOT s) equals target OR s.
            const uint32_t zero = RopFor(table, 0, pattern, s), one = RopFor(table, 1, pattern, s);
            lowLine[column] = 0xFF000000u | (zero & 0xFFFFFFu);
            maskLine[column] = 0xFF000000u | ((zero ^ one) & 0xFFFFFFu);
        }
    }
    m_painter->save();
    // The AND pass must come before the XOR pass, or the mask would also cut bits out of low.
    if (usesTarget) {
        m_painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        m_painter->drawImage(target.topLeft(), mask);
        m_painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    } else {
        m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    }
    m_painter->drawImage(target.topLeft(), low);
    m_painter->restore();
    return TRUE;
}

void CDC::DrawImage(int x, int y, const QImage& image) {
    if (m_painter && !image.isNull()) m_painter->drawImage(QPoint(x, y), image);
}

void CDC::DrawImage(const RECT& target, const QImage& image) {
    if (m_painter && !image.isNull()) m_painter->drawImage(CRect(target).ToQRect(), image);
}

// Opens its own painter on the image, which must outlive this context. The memory flag is not set
// here, so EndMemoryPainter leaves the painter alone and the destructor ends it.
CImageDC::CImageDC(QImage* image) {
    m_ownedPainter = std::make_unique<QPainter>(image);
    Attach(m_ownedPainter.get());
}

CImageDC::~CImageDC() {
    // The painter is inactive if it could not start, on a null image for example, and Qt warns
    // when an inactive painter is ended.
    if (m_ownedPainter && m_ownedPainter->isActive()) m_ownedPainter->end();
}
