// The tab-style skinned button of the scan-button row: a face per skin, a selected flag that the
// owner sets on the button of the current scan mode (near-black caption, and a face of its own in
// skins 1, 4 and 6), two fill colours for skin 6, face bitmaps for skins 8 and 9, and a mode in
// which the face is the saved parent background.
#pragma once

#include <QImage>

#include "controls/ButtonST/ButtonFaces.h"
#include "controls/ButtonST/SkinButton.h"

class CBtnSTTab : public CSkinButton {
public:
    explicit CBtnSTTab(QWidget* parent = nullptr);

    // Stores the flag; the owner repaints. TRUE.
    BOOL SetSelected(BYTE selected);
    BYTE GetSelected() const { return m_bySelected; }
    void SetFaceColors(COLORREF selectedFill, COLORREF normalFill);
    // Resource ids of the skin-8/9 faces without and with the pointer over the button; -1: none.
    // Loaded at each paint.
    void SetFaceBitmaps(int normalId, int hoverId);
    int GetNormalFaceBitmap() const { return m_nNormalFaceBitmap; }
    int GetHoverFaceBitmap() const { return m_nHoverFaceBitmap; }
    using CSkinButton::SetColor;
    // Releases the saved background; repaints only when turned on (the next paint saves it anew).
    void SetTransparent(BOOL transparent);

protected:
    void DrawFace(CDC* dc) override;
    // The face of g_skinIndex, or of the class: the download-style button has one face only. The
    // faces of known colours record them as the caption's ground.
    virtual void DrawSkinFace(CDC* dc);
    void DrawCaption(CDC* dc, const QString& caption, CRect textRect) override;
    int TopAlignedImageTop() const override { return 3; }
    void OnMouseLeave() override;

    BYTE m_bySelected = 0;
    COLORREF m_crSelectedFill = RGB(27, 160, 225);
    COLORREF m_crNormalFill = RGB(27, 160, 225);
    int m_nNormalFaceBitmap = -1;
    int m_nHoverFaceBitmap = -1;

private:
    void DrawSkin5Face(CDC* dc, const CRect& c);
    // The client rectangle in one colour, recorded as the caption's ground.
    void FillFace(CDC* dc, const CRect& c, COLORREF colour);
};
