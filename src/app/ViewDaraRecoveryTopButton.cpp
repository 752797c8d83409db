/*
 * Builds the seven buttons from one table and styles them for the current skin. The constructor
 * runs OnCreate, which settles the captions, fits one font to them, resets the shared scan mode,
 * byte count and notice flags, then makes the buttons and wires each click to a member handler.
 * Table row, button slot, face bitmaps and handler all share one index, the id less 1500, so a
 * reordering has to be made in each of them. The two notice flags are process-wide, which is why
 * static methods can set them.
 */
#include "app/ViewDaraRecoveryTopButton.h"

#include <QPainter>

#include <array>

#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "platform/qt/CDC.h"
#include "recovery/view/ResultTreeItems.h"

uint8_t g_bShowLoadDrivesNotice = 0;
uint8_t g_bShowSyncNotice = 0;

namespace {
// Rows must stay in id order without gaps, because Button() turns an id into a slot by subtracting
// 1500.
struct TabButtonSpec {
    UINT id;
    int captionSlot;  // -1: the fixed caption
    const char* caption;
    UINT icon;
    const char* tooltip;
    COLORREF face;
    // Pixels in the view. Each button ends one pixel short of the next: the first covers 20 to 100
    // and the second starts at 101, so widening one means moving those after it.
    int left, width;
};

const TabButtonSpec kTabButtons[7] = {
    {1500, 146, "Fast Scan", 366, "Search deleted files only.\r\nFAT32 very fast,NTFS fast", RGB(98, 62, 188), 20, 80},
    {1501, 145, "Full Scan", 369, "Search all files in lost\\deleted partitions.", RGB(10, 87, 195), 101, 80},
    {1502, 143, "Volume Deep Scan", 371,
     "Search files with their internal code in partitions.Dynamic volume supported", RGB(2, 162, 2), 182, 112},
    {1503, 142, "Disk Deep Scan", 373, "Search files with their internal code in the disk.", RGB(216, 85, 43), 295, 100},
    {1504, -1, "Partition Recovery", 541, "Get back your lost your lost\\deleted partitions.", RGB(27, 160, 225), 396,
     118},
    {1505, -1, "Backup Disk", 540, "Back up your data before data recovery.", RGB(161, 1, 167), 515, 73},
    {1506, -1, "Change Skins", 542, "Change the skin.", RGB(46, 136, 240), 589, 100},
};
constexpr int kButtonTop = 65, kButtonBottom = 133;

// The face bitmaps of skins 8 and 9: four per button from 545 on (skin 8 pair, skin 9 pair).
std::pair<int, int> FaceBitmaps(int index, int skin) {
    // Button 2 starts at 545 + 8 = 553, so skin 8 gets 553 and 554, and skin 9 gets 555 and 556.
    const int first = 545 + 4 * index;
    if (skin == 8) return {first, first + 1};
    if (skin == 9) return {first + 2, first + 3};
    return {-1, -1};
}

// The hover colour comes first and the idle colour second, the reverse of FaceBitmaps, which
// returns the normal face before the hover one.
std::pair<COLORREF, COLORREF> TextColours(int skin) {
    switch (skin) {
    case 1: case 3: case 4: case 5: case 7: return {RGB(80, 80, 80), RGB(60, 60, 60)};
    case 2: return {RGB(80, 80, 80), RGB(220, 220, 220)};
    // Skins 6, 8 and 9 land here, as does any number outside 1 to 9.
    default: return {RGB(250, 250, 250), RGB(220, 220, 220)};
    }
}

QFont ArialFont(int height, int weight) { return GdiFont("Arial", height, weight); }

// The caption's room beside the face's edges.
constexpr int kCaptionInset = 2;

// Arial bold of cell height 15, or the largest smaller one at which every caption fits on one line
// of its button: below the icon there is room for one line only, and a second would be cut off at
// the button's bottom.
QFont FittedButtonFont(const std::array<QString, 7>& captions) {
    QFont font;
    // When no height fits, the loop runs out and the font of height 8 is returned, so a very long
    // caption can still be wider than its button. An 80 pixel button leaves 76 for text.
    for (int height = 15; height >= 8; --height) {
        font = ArialFont(height, 700);
        const QFontMetrics metrics(font);
        bool fits = true;
        for (size_t i = 0; i < captions.size() && fits; ++i)
            fits = DrawnTextWidth(metrics, Qt::TextSingleLine, captions[i]) <= kTabButtons[i].width - 2 * kCaptionInset;
        if (fits) break;
    }
    return font;
}
}  // namespace

void CViewDaraRecoveryTopButton::RequestLoadDrivesNotice() {
    g_bShowLoadDrivesNotice = 1;
    g_bShowSyncNotice = 0;
}

void CViewDaraRecoveryTopButton::RequestSyncNotice() {
    g_bShowLoadDrivesNotice = 0;
    g_bShowSyncNotice = 1;
}

void CViewDaraRecoveryTopButton::ClearNoticeRequests() {
    g_bShowLoadDrivesNotice = 0;
    g_bShowSyncNotice = 0;
}

CViewDaraRecoveryTopButton::CViewDaraRecoveryTopButton(QWidget* parent, const QRect& rect) : QWidget(parent) {
    setGeometry(rect);
    OnCreate();
}

CBtnSTTab* CViewDaraRecoveryTopButton::Button(UINT id) {
    // Ids outside the row give null, so callers must check. Id 1504 gives slot 4.
    return id >= 1500 && id <= 1506 ? m_buttons[id - 1500] : nullptr;
}

int CViewDaraRecoveryTopButton::OnCreate() {
    std::array<QString, 7> captions;
    // All captions are settled before any button is made, since the common font depends on the
    // widest of them relative to its button.
    for (size_t i = 0; i < captions.size(); ++i) {
        const TabButtonSpec& spec = kTabButtons[i];
        captions[i] = spec.captionSlot >= 0 && UiText[spec.captionSlot] ? UiText[spec.captionSlot] : spec.caption;
    }
    m_buttonFont = FittedButtonFont(captions);
    m_titleFont = ArialFont(19, 700);
    m_subtitleFont = ArialFont(15, 300);
    // Matches the Fast Scan button, which is the one created as selected below.
    g_strScanMode = std::string(kScanModeQuick);
    g_u64CheckedBytes = 0;
    ClearNoticeRequests();
    for (int i = 0; i < 7; ++i) {
        const TabButtonSpec& spec = kTabButtons[i];
        auto* button = new CBtnSTTab(this);
        // CRect takes edges, not a size, hence left plus width: the first button spans 20 to 100
        // across and 65 to 133 down.
        button->Create(captions[size_t(i)], WS_CHILD | WS_VISIBLE,
                       CRect(spec.left, kButtonTop, spec.left + spec.width, kButtonBottom), this, spec.id);
        button->SetIcon(spec.icon, 0);
        button->SetSkinBackground(FALSE);
        button->SetFlat(TRUE, FALSE);
        button->SetDrawBorder(FALSE, FALSE);
        button->SetBtnCursor(146, FALSE);
        button->SetTooltipText(spec.tooltip, TRUE);
        button->SetAlign(1, FALSE);
        button->SetFont(m_buttonFont, TRUE);
        button->SetSelected(spec.id == IDC_FAST_SCAN ? 1 : 0);
        button->SetTransparent(FALSE);
        button->SetFaceColors(spec.face, spec.face);
        button->show();
        m_buttons[size_t(i)] = button;
    }
    // Both calls go through every slot of m_buttons without a null check, so they must follow the
    // loop that fills it.
    ApplyFaceBitmaps(g_skinIndex);
    ApplySkinColours(g_skinIndex, TRUE);
    using Handler = void (CViewDaraRecoveryTopButton::*)();
    // Same order as kTabButtons; a swapped entry would start another button's job.
    const Handler handlers[7] = {&CViewDaraRecoveryTopButton::OnFastScan,       &CViewDaraRecoveryTopButton::OnFullScan,
                                 &CViewDaraRecoveryTopButton::OnVolumeDeepScan, &CViewDaraRecoveryTopButton::OnDiskDeepScan,
                                 &CViewDaraRecoveryTopButton::OnPartitionRecovery,
                                 &CViewDaraRecoveryTopButton::OnBackupDisk,     &CViewDaraRecoveryTopButton::OnChangeSkins};
    // Each lambda copies its handler pointer, because the local array is gone by the time a click
    // arrives. Passing the view as context ends the connection when the view is destroyed.
    for (int i = 0; i < 7; ++i)
        QObject::connect(m_buttons[size_t(i)], &QAbstractButton::clicked, this, [this, h = handlers[i]] { (this->*h)(); });
    return 0;
}

void CViewDaraRecoveryTopButton::ApplySkinColours(int skin, BOOL repaint) {
    const auto [hoverText, idleText] = TextColours(skin);
    for (CBtnSTTab* button : m_buttons) {
        button->SetColor(SKINBTN_COLOR_HOVER_TEXT, hoverText, repaint);
        button->SetColor(SKINBTN_COLOR_IDLE_TEXT, idleText, repaint);
    }
}

void CViewDaraRecoveryTopButton::ApplyFaceBitmaps(int skin) {
    for (int i = 0; i < 7; ++i) {
        // For skins other than 8 and 9 the pair is -1, -1, and it is still passed on, so bitmaps
        // set for an earlier skin are not simply left in place.
        const auto [normal, hover] = FaceBitmaps(i, skin);
        m_buttons[size_t(i)]->SetFaceBitmaps(normal, hover);
    }
}
