// A child window drawing a pie chart of named values: a tilted three-dimensional pie with
// translucent slices (style 2) or a flat pie in a framed background with a scrollable legend
// (style 1). The chart owns its items; the properties dialog's space page shows used and free space
// with it. All drawing goes to an off-screen ARGB image put on the window in one operation.
#pragma once

#include <QImage>
#include <QPointF>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <map>
#include <numbers>

#include "platform/qt/CDC.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/GdiPlus.h"

class QPainter;
class QPainterPath;

// Degrees to radians in single precision, as both pies compute their angles.
inline float Radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

class CPieChartItem {
public:
    double m_dValue = 0;
    float m_fFraction = 0;
    float m_fSweep = 0;
    float m_fShadeFactor = 120.0f;
    float m_fDarkFactor = 10.0f;
    ARGB m_clrShade = 0;
    ARGB m_clrDark = 0;
    ARGB m_clrColor = 0;
    QString m_strLabel;
    QString m_strName;
    float m_fViewSweep = 0;
    BYTE m_byAlpha = 255;
    QPointF m_ptStart;
    QPointF m_ptEnd;
    int m_nIndex = 0;
    int m_bHot = 0;
    int m_nExplode = 0;
};

class CPieChartWnd : public QWidget {
public:
    explicit CPieChartWnd(QWidget* parent = nullptr);
    ~CPieChartWnd() override;
    CPieChartWnd(const CPieChartWnd&) = delete;
    CPieChartWnd& operator=(const CPieChartWnd&) = delete;

    // Creates (or creates again after DestroyWindow) the visible child window at rect in parent.
    virtual BOOL Create(const QString& title, const RECT& rect, QWidget* parent, UINT id);
    // Hides the window and marks it destroyed; the items and settings stay in the object.
    void DestroyWindow();
    bool GetSafeHwnd() const { return m_bCreated; }
    int CreationCount() const { return m_nCreations; }

    // ---- Items ----
    CPieChartItem* AddItem(const QString& name, const QString& label, double value, ARGB color, BYTE alpha);
    BOOL HasItem(const QString& name) const;
    CPieChartItem* FindItem(const QString& name) const;
    int GetItemIndex(const QString& name) const;
    QString GetItemName(const CPieChartItem* item) const { return item ? item->m_strName : QString(); }
    CPieChartItem* GetHotItem() const;
    BOOL RemoveItem(const QString& name);
    BOOL RemoveItem(CPieChartItem* item);
    BOOL RemoveItemAt(int key);
    BOOL RemoveAllItems();
    BOOL SetItemLabel(CPieChartItem* item, const QString& label);
    BOOL SetItemValue(CPieChartItem* item, double value);
    BOOL SetItemColor(CPieChartItem* item, ARGB color);
    BOOL SetItemShadeFactor(CPieChartItem* item, float factor);
    BOOL SetItemDarkFactor(CPieChartItem* item, float factor);
    float GetItemDarkFactor(const CPieChartItem* item) const { return item ? item->m_fDarkFactor : -1.0f; }
    BOOL SetAllDarkFactors(float factor);
    BOOL SetAllShadeColors(float factor);
    BOOL SetItemExplode(CPieChartItem* item, int percent);
    BOOL SetAllExplode(int percent);
    BOOL SetItemTransparency(CPieChartItem* item, float percent);
    BOOL SetAllTransparency(float percent);
    BOOL RenumberItems();
    void SortItemsByValue(BOOL descending);
    void SortItemsByIndex();
    const std::map<int, CPieChartItem*>& Items() const { return m_mapItems; }
    int GetItemCount() const { return m_nItemCount; }
    double GetTotal() const { return m_dTotal; }

    // ---- Chart properties ----
    void SetChartStyle(int style);
    void SetChartSize(int pixels) { m_nChartSize = pixels; }
    void SetTiltAngle(float degrees);
    BOOL SetDepth(float pixels);
    void SetStartAngle(float degrees);
    void SetLabelsVisible(BOOL show);
    void SetBackColor(COLORREF color);
    void SetBackColor3D(COLORREF color) { m_crBack3D = color; }
    void SetTextColor(ARGB color);
    void SetHighlightColor(ARGB color);
    void SetFillColor(ARGB color);
    void SetBaseColor(ARGB color);
    int SetBaseShadeFactor(float factor);
    int SetBaseDarkFactor(float factor);
    float GetBaseShadeFactor() const { return m_fBaseShadeFactor; }
    float GetBaseDarkFactor() const { return m_fBaseDarkFactor; }
    void SetTitle(const QString& title);
    void SetTitleFont(const LOGFONTA& font);
    void SetLegendFont(const LOGFONTA& font);
    void SetLegendFontSize(int points);
    BOOL SetOffsetX(int pixels);
    void SetPieRect(const CRect& rect) { m_rcPie = rect; }
    void SetLegendRect(const CRect& rect);
    BOOL SaveImage(const QString& path);
    int HitTest(int x, int y);

    void GetChartRect(RECT* out, bool pie) const;
    // Both faces of the tilted pie: the top face T and the bottom face B.
    void Get3DFaceRects(CRect* top, CRect* bottom) const;
    // Degrees of p around the centre of r, in [0, 360).
    static float AngleOfPoint(QPointF p, const CRect& r);

    static ARGB ShadeColor(ARGB color, float factor);
    static ARGB DarkenColor(ARGB color, float factor);

    // Read-only views for callers that inspect the chart.
    int Style() const { return m_nStyle; }
    float TiltAngle() const { return m_fTiltAngle; }
    float StartAngle() const { return m_fStartAngle; }
    float ViewStartAngle() const { return m_fViewStartAngle; }
    float Depth() const { return m_fDepth; }
    BOOL LabelsVisible() const { return m_bShowLabels; }
    ARGB BaseColor() const { return m_clrBase; }
    ARGB BaseShade() const { return m_clrBaseShade; }
    ARGB BaseDark() const { return m_clrBaseDark; }
    ARGB FillColor() const { return m_clrLegendFill; }
    COLORREF BackColor() const { return m_crBack; }
    COLORREF BackColor3D() const { return m_crBack3D; }
    int FrontKey() const { return m_nFrontKey; }
    int BackKey() const { return m_nBackKey; }
    int LegendLeft() const { return m_nLegendLeft; }
    int RowHeight() const { return m_nRowHeight; }
    int RowGap() const { return m_nRowGap; }
    int FirstRow() const { return m_nFirstRow; }
    int LegendHeight() const { return m_nLegendHeight; }
    QScrollBar* LegendScrollBar() { return &m_wndLegendScroll; }
    // Scroll codes as the legend bar sends them: SB_LINEUP 0, SB_LINEDOWN 1, SB_PAGEUP 2,
    // SB_PAGEDOWN 3, SB_THUMBPOSITION 4, SB_THUMBTRACK 5.
    void OnVScroll(int code, int pos);
    void Compute3DGeometry();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PieChartPainter;
    void RecalcFractions();
    void RepaintChart() { update(); }
    void ComputeRimPoints();
    void Draw3DChart(QPainter& dc);
    void DrawFlatChart(QPainter& dc);
    void DrawFrame(QPainter& g);
    void DrawLegend(QPainter& g);
    void DrawPercentLabels(QPainter& g);
    int SaveImageIfRequested(const QImage& image);
    int HitTest3D(QPointF q);
    int HitTestFlat(QPointF q);
    void RecalcLegendLayout();
    void RecalcLegendHeight();
    void UpdateLegendScrollBar();
    int SetFirstRowFromPos(int pos, bool tracking);
    CPieChartItem* ItemAt(int key) const;
    int SliceTopWidth() const;
    // One slice in modes 0 to 3 or 4 to 7; with g null only the test point is tried.
    int DrawSlice3D(QPainter* g, CPieChartItem* item, float start, int mode, QPointF test);
    int DrawWideSlice3D(QPainter* g, CPieChartItem* item, float start, int mode, QPointF test);
    int DrawPart(QPainter* g, const CPieChartItem* item, const QPainterPath& path, int kind, const QRectF& top,
                 const QRectF& bottom, QPointF test);

    COLORREF m_crBack3D = RGB(250, 250, 250);
    int m_nChartSize = 150;
    QScrollBar m_wndLegendScroll;
    int m_nItemCount = 0;
    float m_fStartAngle = 0;
    float m_fViewStartAngle = 0;
    float m_fTiltAngle = 0;
    float m_fDepth = 0.5f;
    double m_dTotal = 0;
    COLORREF m_crBack = RGB(236, 233, 216);
    int m_nSwatchWidth = 50;
    int m_nRowHeight = 20;
    int m_nLegendLeft = 200;
    int m_nScrollInset = 20;
    int m_nRowGap = 10;
    QString m_strLegendFont;
    int m_nLegendFontStyle = 0;
    int m_nLegendFontSize = -1;
    int m_nLegendHeight = 0;
    int m_nFirstRow = 0;
    int m_nVisibleHeight = 1000;
    ARGB m_clrText = MakeARGB(255, 0, 0, 0);
    ARGB m_clrLegendFill = MakeARGB(255, 255, 255, 255);
    ARGB m_clrBase = MakeARGB(255, 255, 255, 255);
    ARGB m_clrBaseShade = MakeARGB(255, 255, 255, 255);
    ARGB m_clrBaseDark = MakeARGB(255, 255, 255, 255);
    float m_fBaseShadeFactor = 200.0f;
    float m_fBaseDarkFactor = 10.0f;
    QString m_strTitle;
    QString m_strTitleFont;
    int m_nTitleFontStyle = 0;
    int m_nOffsetX = 0;
    int m_nFrontKey = -1;
    int m_nBackKey = -1;
    ARGB m_clrHighlight = MakeARGB(255, 107, 230, 255);
    QString m_strImagePath;
    int m_bSavePending = 0;
    int m_bShowLabels = 1;
    std::map<int, CPieChartItem*> m_mapItems;
    int m_nStyle = 2;
    CRect m_rcPie;
    CRect m_rcLegend;
    bool m_bCreated = false;
    int m_nCreations = 0;
};
