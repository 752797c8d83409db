// The drop-down window of the colour picker: a borderless popup with a grid of 40 named colour
// cells (8 columns), a default box above it and a custom box below it when their texts are given,
// following the mouse and the arrow keys, with each colour's name as a tool tip. It reports each
// highlight (CPN_SELCHANGE) and the end of the choice (CPN_SELENDOK, CPN_SELENDCANCEL) to the
// picker that made it, exactly once, and then deletes itself. The custom box asks the colour
// chooser (the system colour dialog unless replaced) for any colour.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

#include "controls/ColourPicker.h"
#include "platform/qt/ToolTip.h"

// Shows a modal colour dialog over `parent` starting at `initial`; true with the colour in
// *chosen on OK.
using ColourChooser = std::function<bool(QWidget* parent, COLORREF initial, COLORREF* chosen)>;
// An empty chooser restores the system colour dialog.
void SetColourChooser(ColourChooser chooser);

class CColourPopup : public QWidget {
public:
    static constexpr int kCustomBox = -2;
    static constexpr int kDefaultBox = -3;
    static constexpr int kNoEntry = -1;

    CColourPopup();
    CColourPopup(QPoint position, COLORREF colour, CColourPicker* parent, const QString& defaultText, const QString& customText);
    ~CColourPopup() override;

    BOOL Create(QPoint position, COLORREF colour, CColourPicker* parent, const QString& defaultText, const QString& customText);

    static int GetColourCount() { return 40; }
    static COLORREF GetColour(int index);
    static QString GetColourName(int index);
    int GetIndex(int row, int column) const;
    int GetRow(int index) const;
    int GetColumn(int index) const;
    BOOL GetCellRect(int index, RECT* rect) const;
    int GetCurrentSelection() const { return m_currentSelection; }
    int GetChosenSelection() const { return m_chosenSelection; }
    COLORREF GetCurrentColour() const { return m_colour; }
    CToolTipCtrl& ToolTips() { return m_toolTips; }

    // WM_ACTIVATEAPP: losing the application's activation cancels the choice.
    void OnActivateApp(BOOL active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Initialise();
    void SetWindowSize();
    void CreateToolTips();
    void FindCellFromColour(COLORREF colour);
    void ChangeSelection(int entry);
    void EndSelection(UINT message);
    void DrawCell(CDC* dc, int entry);
    void DrawBoxButton(CDC* dc, const CRect& button, int entry, const QString& text);
    int FirstBox() const;
    int LastBox() const;

    int m_count = 40;
    int m_columns = 0;
    int m_rows = 0;
    int m_boxSize = 18;
    int m_margin = 2;
    int m_currentSelection = kNoEntry;
    int m_chosenSelection = kNoEntry;
    QString m_defaultText;
    QString m_customText;
    CRect m_customBox;
    CRect m_defaultBox;
    CRect m_windowRect;  // screen coordinates
    CFont m_font;
    COLORREF m_initialColour = 0;
    COLORREF m_colour = 0;
    CToolTipCtrl m_toolTips;
    CColourPicker* m_parent = nullptr;
    BOOL m_chooserOpen = FALSE;
    bool m_ended = false;
};
