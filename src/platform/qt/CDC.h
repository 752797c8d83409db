// The device context of the GUI: a CDC over a QPainter with the GDI drawing the painters of the
// windows use (solid and 3-D rectangles, lines, text with the DT_ flags, fonts by face, height and
// weight, pens, brushes, gradients, bitmaps and memory contexts), and the GDI objects it selects.
//
// Selecting an object copies its description into the context, so deleting an object that is
// still selected never leaves the context with a dangling pointer.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/Gdi.h"

struct LOGFONTA {
    LONG lfHeight;  // > 0: cell height, < 0: character height, 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTA;

class CPen {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color);
    BOOL DeleteObject();
    bool IsCreated() const { return m_created; }
    int Style() const { return m_style; }
    int Width() const { return m_width; }
    COLORREF Color() const { return m_color; }

private:
    friend class CDC;
    bool m_created = false;
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_color = RGB(0, 0, 0);
};

class CBrush {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateStockObject(int index);  // WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH
    BOOL DeleteObject();
    bool IsCreated() const { return m_created; }
    bool IsHollow() const { return m_hollow; }
    COLORREF Color() const { return m_color; }

private:
    friend class CDC;
    bool m_created = false;
    bool m_hollow = false;
    COLORREF m_color = RGB(255, 255, 255);
};

class CFont {
public:
    CFont() = default;
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                    BYTE pitchAndFamily, const char* faceName);
    BOOL CreateFontIndirect(const LOGFONTA* logFont);
    BOOL CreateStockObject(int index);  // ANSI_VAR_FONT, SYSTEM_FONT, DEFAULT_GUI_FONT
    BOOL DeleteObject();
    int GetLogFont(LOGFONTA* logFont) const;
    bool IsCreated() const { return m_created; }
    // The Qt font of this description. A positive height is the cell height, as in GDI.
    QFont ToQFont() const;
    static LOGFONTA FromQFont(const QFont& font);

private:
    friend class CDC;
    bool m_created = false;
    LOGFONTA m_logFont{};
};

// The Qt font GDI gives for CreateFont(height, 0, 0, 0, weight, 0, ..., face): a positive height
// is the cell height, a negative one the character height, as the windows' font tables give them.
QFont GdiFont(const char* face, int height, int weight);

// A bitmap is a 32-bit QImage.
class CBitmap {
public:
    CBitmap() = default;
    BOOL CreateBitmap(int width, int height);
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    // From 32-bit pixels (red in bits 16-23, green 8-15, blue 0-7); a positive height means the
    // first row of pixels is the bottom line, as in a device-independent bitmap.
    BOOL CreateFromDib(int width, int height, const uint32_t* pixels);
    BOOL LoadBitmap(UINT resourceId);  // from the resource file
    BOOL Attach(const QImage& image);
    BOOL DeleteObject();
    bool IsCreated() const { return !m_image.isNull(); }
    CSize GetSize() const { return CSize(m_image.width(), m_image.height()); }
    QImage& Image() { return m_image; }
    const QImage& Image() const { return m_image; }

private:
    QImage m_image;
};

// The width a text takes as drawn with Qt's text flags (Qt::TextSingleLine for a list cell): a
// tab's advance alone is far wider than the gap drawn for it.
int DrawnTextWidth(const QFontMetrics& metrics, int flags, const QString& text);

// A text that DrawText painted: the rectangle it was given and the one the text takes, laid out
// as drawn (wrapped, shortened with an ellipsis). Tests watch these to find texts cut by their
// rectangles.
struct DrawnText {
    QString text;
    QRect box;
    QRect needed;
    UINT format;
};
using DrawnTextWatcher = std::function<void(const DrawnText&)>;
// Sets the watcher of every painted DrawText (an empty one: none); returns the one it replaces.
DrawnTextWatcher SetDrawnTextWatcher(DrawnTextWatcher watcher);

class CDC;
using HDC = CDC*;
using HFONT = CFont*;

class CDC {
public:
    CDC();
    // A context that draws with an existing painter (a widget's paint event, a delegate).
    explicit CDC(QPainter* painter);
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL Attach(QPainter* painter);
    void Detach();
    QPainter* Painter() const { return m_painter; }
    HDC GetSafeHdc() { return m_painter || m_memory ? this : nullptr; }

    // Memory contexts: a context without a device until a bitmap is selected into it.
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    bool IsMemoryDC() const { return m_memory; }

    // ---- Objects -------------------------------------------------------------------------------
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    void SelectStockObject(int index);
    CFont* GetCurrentFont() { return &m_font; }
    CPen* GetCurrentPen() { return &m_pen; }
    CBrush* GetCurrentBrush() { return &m_brush; }
    CBitmap* GetCurrentBitmap() { return m_bitmap; }

    // ---- Attributes ----------------------------------------------------------------------------
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_bkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return m_bkMode; }
    CPoint MoveTo(int x, int y);
    CPoint GetCurrentPosition() const { return m_position; }
    int SaveDC();
    BOOL RestoreDC(int saved);  // -1: the latest

    // ---- Clipping ------------------------------------------------------------------------------
    int GetClipBox(LPRECT rect) const;
    int ExcludeClipRect(const RECT& rect);
    int IntersectClipRect(const RECT& rect);

    // ---- Drawing -------------------------------------------------------------------------------
    void FillSolidRect(const RECT& rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FillRect(const RECT& rect, CBrush* brush);
    void FrameRect(const RECT& rect, CBrush* brush);
    void Draw3dRect(const RECT& rect, COLORREF topLeft, COLORREF bottomRight);
    void Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight);
    void DrawFocusRect(const RECT& rect);
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(const RECT& rect) { return Rectangle(rect.left, rect.top, rect.right, rect.bottom); }
    BOOL Ellipse(const RECT& rect);
    // A rectangle with corners rounded by ellipses of corner.x by corner.y pixels, outlined with
    // the pen and filled with the brush.
    BOOL RoundRect(const RECT& rect, POINT corner);
    // Counter-clockwise from the radial through start to the radial through end.
    BOOL Pie(const RECT& rect, POINT start, POINT end);
    // The line stops one pixel short of its end point, as in GDI.
    BOOL LineTo(int x, int y);
    COLORREF SetPixel(int x, int y, COLORREF color);
    COLORREF GetPixel(int x, int y) const;
    // Gradient between two colours over a rectangle, left to right or top to bottom.
    void GradientFillRect(const RECT& rect, COLORREF from, COLORREF to, bool vertical);

    // ---- Text ----------------------------------------------------------------------------------
    // The reference point is the top-left corner of the text's cell.
    BOOL TextOut(int x, int y, const QString& text);
    // Returns the height of the text; with DT_CALCRECT it only measures into rect.
    int DrawText(const QString& text, LPRECT rect, UINT format);
    int DrawText(const QString& text, const RECT& rect, UINT format) {
        RECT copy = rect;
        return DrawText(text, &copy, format & ~DT_CALCRECT);
    }
    CSize GetTextExtent(const QString& text) const;
    int GetTextHeight() const;

    // ---- Bitmaps -------------------------------------------------------------------------------
    // Any raster operation (SRCCOPY, SRCAND, PATINVERT, DSTINVERT ...) combines the source, the
    // current brush's colour as the pattern and the target bit by bit on the red, green and blue
    // channels. The source is not needed for the operations that do not use it.
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop);
    BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, int widthSource,
                    int heightSource, DWORD rop);
    void DrawImage(int x, int y, const QImage& image);
    void DrawImage(const RECT& target, const QImage& image);

protected:
    void DrawThinLine(CPoint from, CPoint to, const QColor& color);
    // Makes the painter draw with the context's current pen, brush and font.
    void ApplyFont();
    QImage* DeviceImage() const;
    void EndMemoryPainter();

    QPainter* m_painter = nullptr;
    std::unique_ptr<QPainter> m_ownedPainter;
    bool m_memory = false;
    CBitmap* m_bitmap = nullptr;
    CFont m_font;
    CPen m_pen;
    CBrush m_brush;
    COLORREF m_textColor = RGB(0, 0, 0);
    COLORREF m_bkColor = RGB(255, 255, 255);
    int m_bkMode = OPAQUE;
    CPoint m_position;
    struct SavedState {
        CFont font;
        CPen pen;
        CBrush brush;
        COLORREF textColor, bkColor;
        int bkMode;
        CPoint position;
    };
    std::vector<SavedState> m_saved;
    // Copies of the objects replaced by SelectObject, so that the returned "previous object"
    // stays valid for as long as the context lives.
    std::deque<CPen> m_previousPens;
    std::deque<CBrush> m_previousBrushes;
    std::deque<CFont> m_previousFonts;
};

// A context that paints into a QImage (tests, screenshots and off-screen work).
class CImageDC : public CDC {
public:
    explicit CImageDC(QImage* image);
    ~CImageDC() override;
};
