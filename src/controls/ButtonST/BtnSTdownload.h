// The picture buttons of the product-promotion dialog: the tab-style button whose face, in every
// skin, is its normal or hover bitmap copied 1:1, or white where it has none.
#pragma once

#include "controls/ButtonST/BtnSTtab.h"

class CBtnSTDownload : public CBtnSTTab {
public:
    explicit CBtnSTDownload(QWidget* parent = nullptr);

protected:
    void DrawSkinFace(CDC* dc) override;

private:
    // The class has no setter of the skin-6 fills; they are never drawn.
    using CBtnSTTab::SetFaceColors;
};
