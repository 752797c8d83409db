/*
 * Picks the hover or normal bitmap at each paint; white also fills whatever a smaller bitmap
 * leaves uncovered.
 */
#include "controls/ButtonST/BtnSTdownload.h"

CBtnSTDownload::CBtnSTDownload(QWidget* parent) : CBtnSTTab(parent) {}

void CBtnSTDownload::DrawSkinFace(CDC* dc) {
    const CRect c = GetClientRect();
    DrawFaceBitmap(dc, c, m_bHover ? m_nHoverFaceBitmap : m_nNormalFaceBitmap,
                   [&] { dc->FillSolidRect(c, RGB(255, 255, 255)); });
}
