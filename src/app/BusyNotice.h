// The two modeless popups of the main frame: the busy notice `CDLGReading` (a 420 x 80 box with a
// thin border and no caption, one line of text, shown while a scan command loads drives or waits for
// the system) and the tips popup `CDLGPromote2` at the bottom-right of the screen.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>

#include "controls/HyperLink.h"
#include "platform/qt/CDC.h"
#include "platform/qt/FramePlacement.h"
#include "platform/qt/Static.h"

// The tips popup's rectangle, frame included, on a screen area: 275 x 360 pixels ending 2 pixels
// short of the area's right and bottom edges.
QRect TipsPopupFrame(const QRect& screenArea);

class CDLGReading : public QDialog {
public:
    explicit CDLGReading(QWidget* parent = nullptr);
    // Replaces the text; the caller shows and repaints the notice.
    void SetText(const QString& text) { m_text = text; }
    QString Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}  // the user cannot dismiss it

private:
    QString m_text;
    CFont m_font;
};

// The tips popup: a picture band, a paragraph, five links to product pages of the maker's web site
// (four other products, then this one) and the maker's sales address, on white. Placed by its
// frame, so the whole window lies on the screen's work area whatever the window decoration.
class CDLGPromote2 : public QDialog {
public:
    explicit CDLGPromote2(QWidget* parent = nullptr);

    // The product links 1558, 1559, 1560, 1561 and 1566 and the mail link 1339; null for another id.
    CHyperLink* Link(UINT id);
    CStatic* Paragraph() { return &m_paragraph; }
    CStatic* PictureStatic() { return &m_pictureStatic; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnInitDialog();
    void OnShowWindow();
    void PlaceFrame();
    void LayoutControls();

    QFont m_font;
    QPixmap m_picture;
    CHyperLink m_productLinks[5];  // bound to 1559, 1558, 1566, 1561 and 1560
    CHyperLink m_mailLink;         // bound to 1339
    CStatic m_paragraph;           // 1554
    CStatic m_pictureStatic;       // 1555
    CFramePlacement m_frame;
};
