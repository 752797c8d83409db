// The skinned push button of the dialogs, the task-link pane and the file-list view: a face in the
// look of the current skin, an optional icon beside or above the caption, hover tracking in flat
// mode, a tool tip, its own cursor and a check-box mode.
#pragma once

#include "controls/ButtonST/SkinButton.h"

class CBtnSTAst : public CSkinButton {
public:
    explicit CBtnSTAst(QWidget* parent = nullptr);

    // The two face colours. Skin 6 fills an idle face with the second (no operation sets the flag
    // that would choose the first). No repaint.
    void SetColors(COLORREF crSelectedFill, COLORREF crNormalFill);
    COLORREF GetSelectedFill() const { return m_crSelectedFill; }
    COLORREF GetNormalFill() const { return m_crNormalFill; }

protected:
    // The painter of g_skinIndex: skins 1, 4 to 8 and any other value a flat fill with raised
    // edges, skin 2 two bands under a thin frame, skins 3 and 9 two bands under a rounded frame.
    // Records its colours as the caption's ground.
    void DrawFace(CDC* dc) override;

private:
    BYTE m_byAlternateFace = 0;
    // Before SetColors, the windows' most common colour.
    COLORREF m_crSelectedFill = RGB(27, 160, 225);
    COLORREF m_crNormalFill = RGB(27, 160, 225);
};
