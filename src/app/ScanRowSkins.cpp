// The scan-button row's nine skin painters, the skin menu of button 1506 and its nine commands.
#include <QMenu>
#include <QPainter>

#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/CaptionPainter.h"
#include "controls/Skin.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

// PaintIconAndTexts reads this at each paint, so a changed title shows at the next repaint.
QString g_strProductTitle;

namespace {
// The band covers rows 0 to 134. Row 135 is the first row of the strip below, which runs down to
// the widget's bottom.
constexpr int kBandHeight = 135;

// Menu 380's items in their order, with their skins.
struct SkinItem {
    const char* text;
    // A number from 1 to 9. It picks the entry in kSkinCommands and kPainters and is stored in the
    // registry as one digit.
    int skin;
};
// The order is alphabetical and not by number, so a menu position must never be used as a skin
// number: the first item is skin 6.
constexpr SkinItem kSkinMenu[9] = {{"Adroid Style", 6}, {"Blue Sky", 5}, {"Classical", 3}, {"Cloud", 9}, {"Cristal", 2},
                                   {"Gray", 7},         {"Silver", 4},   {"Space", 8},     {"Vista", 1}};

QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

// A gradient band of the caption painter (empty texts: only the gradient); nothing for an empty band.
void Band(CDC* dc, int l, int t, int r, int b, QColor from, QColor to, int direction) {
    // Vista and Silver count on this test: in a row 400 pixels wide or less, their right half from
    // 400 to w is empty and is skipped.
    if (r <= l || b <= t) return;
    CDC scratch;
    g_captionPainter.Paint(dc, &scratch, CRect(l, t, r, b), CRect(), nullptr, QString(), QString(), 0,
                           RGB(from.red(), from.green(), from.blue()), RGB(to.red(), to.green(), to.blue()), direction,
                           0, 0);
}

// The right and bottom edges are excluded, so l = 0 and r = 1 fill one column. An empty or
// inverted rectangle draws nothing.
void Fill(CDC* dc, int l, int t, int r, int b, QColor colour) {
    if (r > l && b > t) dc->Painter()->fillRect(QRect(l, t, r - l, b - t), colour);
}

// A 1-pixel line without its end point.
void HLine(CDC* dc, int y, int x0, int x1, QColor colour) { Fill(dc, x0, y, x1, y + 1, colour); }
void VLine(CDC* dc, int x, int y0, int y1, QColor colour) { Fill(dc, x, y0, x + 1, y1, colour); }

// Draws a bitmap resource at its own size. With rows left at -1 the whole image is drawn,
// otherwise only its top rows; a bitmap that cannot be loaded leaves what was painted before.
void Blit(CDC* dc, UINT id, int x, int y, int rows = -1) {
    QImage image = LoadResourceBitmap(id);
    if (image.isNull()) return;
    if (rows >= 0) image = image.copy(0, 0, image.width(), rows);
    dc->Painter()->drawImage(QPoint(x, y), image);
}

// Step F: columns and rows of the frame, each with its colour.
struct FrameStep {
    // Only the two column kinds use x; the row kinds ignore it.
    enum Kind { kColumn, kColumnFromRight, kRow1, kRow0 } kind;
    int x;
    QColor colour;
};
// The steps run in list order, and a later one overwrites the pixels it shares with an earlier
// one, so the order decides the colour of the corners.
void Frame(CDC* dc, int w, std::initializer_list<FrameStep> steps) {
    for (const FrameStep& step : steps) {
        switch (step.kind) {
        case FrameStep::kColumn: Fill(dc, step.x, 0, step.x + 1, kBandHeight, step.colour); break;
        // x counts from the right edge starting at 1: in a row 800 pixels wide, 1 is column 799
        // and 2 is column 798.
        case FrameStep::kColumnFromRight: Fill(dc, w - step.x, 0, w - step.x + 1, kBandHeight, step.colour); break;
        // Stops one pixel short of both ends, so the outermost columns keep their colour.
        case FrameStep::kRow1: Fill(dc, 1, 1, w - 1, 2, step.colour); break;
        case FrameStep::kRow0: Fill(dc, 0, 0, w, 1, step.colour); break;
        }
    }
}
using F = FrameStep;
const QColor kDarkFrame(64, 64, 64), kPaleColumn(176, 201, 227), kPaleRow(192, 211, 233);
// The product name and slogan over the light bands of the Vista, Blue Sky and Gray rows, where white
// would not stand out: the dark grey of the Silver row.
const QColor kDarkText(40, 40, 40);
}  // namespace

// Must run before the lines drawn on or below row 135, which it would cover. A widget no taller
// than the band gets no strip.
void CViewDaraRecoveryTopButton::PaintLowerStrip(CDC* dc) { Fill(dc, 0, kBandHeight, width(), height(), Rgb(250, 250, 250)); }

// Outlines the strip on the left, bottom and right; its top stays open towards the band.
void CViewDaraRecoveryTopButton::PaintBlackEdge(CDC* dc) {
    const int w = width(), h = height();
    VLine(dc, 0, kBandHeight, h, Qt::black);
    // The end point is excluded, so the bottom right pixel comes from the right-hand line.
    HLine(dc, h - 1, 0, w - 1, Qt::black);
    VLine(dc, w - 1, kBandHeight, h, Qt::black);
}

// Draws the icon, title and slogan over the finished background, so the painters call it after
// their bands and bitmaps. The pen and font are put back for the drawing that follows.
void CViewDaraRecoveryTopButton::PaintIconAndTexts(CDC* dc, QColor text) {
    QPainter* painter = dc->Painter();
    const QImage icon = LoadResourceIconImage(128);
    if (!icon.isNull()) painter->drawImage(QRect(6, 8, 32, 32), icon);
    painter->save();
    painter->setPen(text);
    painter->setFont(m_titleFont);
    // The rectangle is as wide as the widget but starts at 50, so it reaches past the right edge,
    // where the widget clips it.
    painter->drawText(QRect(50, 10, width(), 30), Qt::AlignLeft | Qt::AlignTop, g_strProductTitle);
    painter->setFont(m_subtitleFont);
    painter->drawText(QRect(50, 30, width(), 30), Qt::AlignLeft | Qt::AlignTop,
                      UiText[176] ? UiText[176] : "Make your data recovery easier");
    painter->restore();
}

void CViewDaraRecoveryTopButton::PaintVista(CDC* dc) {
    const int w = width();
    Band(dc, 0, 0, 400, kBandHeight, Rgb(26, 161, 164), Rgb(86, 198, 126), 1);
    Band(dc, 400, 0, w, kBandHeight, Rgb(26, 161, 164), Rgb(86, 198, 126), 3);
    PaintLowerStrip(dc);
    // Three one-pixel lines across both halves of the gradient, so they must follow the bands.
    HLine(dc, 56, 0, w, Rgb(29, 164, 104));
    HLine(dc, 57, 0, w, Rgb(81, 176, 144));
    HLine(dc, 58, 0, w, Rgb(100, 209, 177));
    Band(dc, 0, 134, w, 135, Rgb(43, 164, 218), Rgb(21, 87, 116), 2);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, kDarkText);
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumn, 1, Rgb(122, 162, 208)}, {F::kColumnFromRight, 1, kDarkFrame},
                  {F::kColumnFromRight, 2, kPaleColumn}, {F::kRow1, 0, kPaleRow}, {F::kRow0, 0, kDarkFrame}});
}

void CViewDaraRecoveryTopButton::PaintCristal(CDC* dc) {
    const int w = width();
    // The two bands meet at row 30, which belongs to the lower one.
    Band(dc, 0, 0, w, 30, Rgb(58, 91, 122), Rgb(80, 92, 104), 0);
    Band(dc, 0, 30, w, kBandHeight, Rgb(59, 109, 162), Rgb(58, 91, 122), 0);
    PaintLowerStrip(dc);
    Blit(dc, 581, 390, 0);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, Rgb(250, 250, 250));
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumnFromRight, 1, kDarkFrame}, {F::kColumnFromRight, 2, kPaleColumn},
                  {F::kRow1, 0, kPaleRow}, {F::kRow0, 0, kDarkFrame}});
}

void CViewDaraRecoveryTopButton::PaintClassical(CDC* dc) {
    const int w = width();
    // Equal start and end colours make this a plain fill.
    Band(dc, 0, 0, w, kBandHeight, Rgb(160, 191, 222), Rgb(160, 191, 222), 0);
    // Cropped to 130 rows from y = 2, the picture ends at row 131 and stays inside the band.
    Blit(dc, 363, 2, 2, 130);
    PaintLowerStrip(dc);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, Rgb(250, 250, 250));
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumn, 1, Rgb(122, 162, 208)}, {F::kColumnFromRight, 1, kDarkFrame},
                  {F::kColumnFromRight, 2, kPaleColumn}, {F::kRow1, 0, kPaleRow}, {F::kRow0, 0, kDarkFrame}});
}

void CViewDaraRecoveryTopButton::PaintSilver(CDC* dc) {
    const int w = width();
    Band(dc, 0, 0, 400, kBandHeight, Rgb(168, 168, 168), Rgb(250, 250, 250), 1);
    Band(dc, 400, 0, w, kBandHeight, Rgb(168, 168, 168), Rgb(250, 250, 250), 3);
    // Covers the gradients from row 59 down, so they show only on rows 0 to 58.
    Fill(dc, 0, 59, w, kBandHeight, Rgb(240, 239, 244));
    PaintLowerStrip(dc);
    Fill(dc, 0, 134, w, 135, Rgb(200, 200, 200));
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, kDarkText);
    const QColor pale(239, 239, 239);
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumn, 1, pale}, {F::kColumnFromRight, 1, kDarkFrame},
                  {F::kColumnFromRight, 2, pale}, {F::kRow1, 0, pale}, {F::kRow0, 0, kDarkFrame}});
}

// Also the painter for a skin number outside 1 to 9, through entry 0 of kPainters.
void CViewDaraRecoveryTopButton::PaintBlueSky(CDC* dc) {
    const int w = width();
    Band(dc, 0, 0, w, kBandHeight, Rgb(250, 250, 254), Rgb(141, 198, 244), 0);
    PaintLowerStrip(dc);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, kDarkText);
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumnFromRight, 1, kDarkFrame}, {F::kColumnFromRight, 2, kPaleColumn},
                  {F::kRow1, 0, kPaleRow}, {F::kRow0, 0, kDarkFrame}});
}

// Does not call PaintBlackEdge, so the lower strip has no black outline in this skin.
void CViewDaraRecoveryTopButton::PaintAdroidStyle(CDC* dc) {
    const int w = width();
    Band(dc, 0, 0, w, kBandHeight, Rgb(140, 140, 140), Rgb(57, 59, 58), 0);
    PaintLowerStrip(dc);
    Band(dc, 0, 134, w, 135, Rgb(43, 164, 218), Rgb(21, 87, 116), 2);
    PaintIconAndTexts(dc, Rgb(250, 250, 250));
    const QColor pale(220, 220, 220);
    Frame(dc, w, {{F::kColumn, 0, kDarkFrame}, {F::kColumn, 1, pale}, {F::kColumnFromRight, 1, kDarkFrame},
                  {F::kColumnFromRight, 2, pale}, {F::kRow1, 0, pale}, {F::kRow0, 0, kDarkFrame}});
}

// Uses neither Frame nor PaintBlackEdge: its own side lines run the full height, through band and
// strip.
void CViewDaraRecoveryTopButton::PaintGray(CDC* dc) {
    const int w = width(), h = height();
    Band(dc, 0, 0, w, 8, Rgb(213, 218, 237), Rgb(255, 254, 255), 0);
    Band(dc, 0, 8, w, 133, Rgb(219, 223, 235), Rgb(213, 218, 237), 0);
    PaintLowerStrip(dc);
    HLine(dc, 133, 0, w, Rgb(178, 181, 190));
    HLine(dc, 134, 0, w, Rgb(121, 130, 147));
    // Row 135 already belongs to the lower strip, so this line has to come after PaintLowerStrip.
    HLine(dc, 135, 0, w, Rgb(93, 117, 151));
    VLine(dc, 0, 0, h, Rgb(227, 238, 255));
    VLine(dc, w - 1, 0, h, Rgb(121, 130, 147));
    // Drawn after the side lines, these three rows also replace the edge pixels they cross.
    HLine(dc, 50, 0, w, Rgb(183, 189, 201));
    HLine(dc, 51, 0, w, Rgb(210, 216, 228));
    HLine(dc, 52, 0, w, Rgb(230, 236, 250));
    PaintIconAndTexts(dc, kDarkText);
}

void CViewDaraRecoveryTopButton::PaintSpace(CDC* dc) {
    const int w = width();
    Band(dc, 0, 0, w, kBandHeight, Rgb(110, 110, 110), Rgb(110, 110, 110), 0);
    // The picture is not cropped; the strip painted next covers whatever reaches below the band.
    Blit(dc, 573, 2, 2);
    PaintLowerStrip(dc);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, Rgb(110, 110, 110));
    const QColor pale(200, 200, 200);
    Frame(dc, w, {{F::kColumn, 0, pale}, {F::kColumnFromRight, 1, pale}, {F::kRow1, 0, pale}});
}

void CViewDaraRecoveryTopButton::PaintCloud(CDC* dc) {
    const int w = width();
    const QColor blue(7, 145, 216);
    // With w = 1000 the blue runs from 745 to 919 and bitmap 580 starts at 920. With w = 900 it
    // runs to the right edge without that bitmap, and at 745 or less there is no blue at all.
    Band(dc, 745, 2, w > 940 ? w - 80 : w, kBandHeight, blue, blue, 0);
    if (w > 940) Blit(dc, 580, w - 80, 2);
    Blit(dc, 544, 2, 2);
    PaintLowerStrip(dc);
    PaintBlackEdge(dc);
    PaintIconAndTexts(dc, Rgb(250, 250, 250));
    const QColor pale(200, 200, 200);
    Frame(dc, w, {{F::kColumn, 0, pale}, {F::kColumnFromRight, 1, pale}, {F::kRow1, 0, pale}});
}

void CViewDaraRecoveryTopButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The erased background, which skin 9 leaves showing in places.
    painter.fillRect(rect(), palette().window());
    CDC dc(&painter);
    using Painter = void (CViewDaraRecoveryTopButton::*)(CDC*);
    // Indexed by skin number, so the order of the entries matters. Entry 0 is the fallback and
    // repeats Blue Sky.
    static constexpr Painter kPainters[10] = {
        &CViewDaraRecoveryTopButton::PaintBlueSky, &CViewDaraRecoveryTopButton::PaintVista,
        &CViewDaraRecoveryTopButton::PaintCristal, &CViewDaraRecoveryTopButton::PaintClassical,
        &CViewDaraRecoveryTopButton::PaintSilver,  &CViewDaraRecoveryTopButton::PaintBlueSky,
        &CViewDaraRecoveryTopButton::PaintAdroidStyle, &CViewDaraRecoveryTopButton::PaintGray,
        &CViewDaraRecoveryTopButton::PaintSpace,   &CViewDaraRecoveryTopButton::PaintCloud};
    // A value such as 0 or 12 selects entry 0, but g_skinIndex itself is unchanged, so the menu
    // then ticks no item.
    const int skin = g_skinIndex >= 1 && g_skinIndex <= 9 ? g_skinIndex : 0;
    (this->*kPainters[skin])(&dc);
}

// Builds the menu afresh with the current skin ticked. The caller deletes it after use; the Qt
// parent would otherwise keep it until this widget is destroyed.
QMenu* CViewDaraRecoveryTopButton::MakeSkinMenu() {
    auto* menu = new QMenu("Change Skin", this);
    for (const SkinItem& item : kSkinMenu) {
        QAction* action = menu->addAction(item.text);
        action->setCheckable(true);
        action->setChecked(item.skin == g_skinIndex);
        action->setData(kSkinCommands[item.skin]);
        // The lambda keeps its own copy of the number, so each action stays tied to its own skin.
        const int skin = item.skin;
        QObject::connect(action, &QAction::triggered, this, [this, skin] { OnSkinCommand(skin); });
    }
    return menu;
}

void CViewDaraRecoveryTopButton::OnChangeSkins() {
    QMenu* menu = MakeSkinMenu();
    CBtnSTTab* button = Button(IDC_CHANGE_SKINS);
    // Opens below the button's left corner and blocks until the menu closes. The chosen action's
    // handler runs inside this call, so the menu may be deleted right after it.
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
    delete menu;
}

// Switches the skin, stores it, then repaints the panes. A registry failure is reported but does
// not undo the switch or stop the repaint.
void CViewDaraRecoveryTopButton::OnSkinCommand(int skin) {
    g_skinIndex = skin;
    ApplyFaceBitmaps(skin);
    HKEY key = nullptr;
    // The key is created only when it cannot be opened. Writing under HKEY_LOCAL_MACHINE normally
    // needs administrator rights.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        key = nullptr;
        MessageBoxA(nullptr, UiText[230] ? UiText[230] : "Create Reg Key Failed.", UiText[kUiTextErrorCaption],
                    MB_ICONERROR | MB_OK);
    }
    if (key) {
        // One byte, no terminating zero: the frame reads it back with a one-byte buffer.
        const BYTE digit = BYTE('0' + skin);
        // Skin 7 is stored as the character '7'; a number above 9 would not fit this form.
        // ApplySkinColours runs only once the value is stored.
        if (RegSetValueExA(key, "skin", 0, REG_SZ, &digit, 1) != ERROR_SUCCESS)
            MessageBoxA(nullptr, UiText[231] ? UiText[231] : "Set Reg Key Failed.", UiText[kUiTextErrorCaption],
                        MB_ICONERROR | MB_OK);
        else
            ApplySkinColours(skin, TRUE);
        RegCloseKey(key);
    }
    // The row's parent is the middle splitter and that one's parent the outer. If either cast
    // fails, the panes reached through it are skipped and only this row and its buttons repaint.
    auto* middle = dynamic_cast<CSplitterWnd_3*>(parentWidget());
    if (middle && middle->m_pList) middle->m_pList->update();
    auto* outer = middle ? dynamic_cast<CSplitterWnd_4*>(middle->parentWidget()) : nullptr;
    if (outer && outer->m_pAssist) outer->m_pAssist->update();
    update();
    for (CBtnSTTab* button : m_buttons) button->update();
}
