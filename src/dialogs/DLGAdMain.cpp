/*
 * Shows eight product pages and reveals the next one through an animated transition. OnNext
 * selects the page, TransitionPasses works out the whole animation as a list of copies, and a
 * timer applies one pass per tick to the off-screen image m_area, which paintEvent puts on the
 * window. SetStepping marks the time a step takes and locks the two paging buttons. Outside a
 * step, a set m_bRepaint makes the next paint draw the current page whole.
 */
#include "dialogs/DLGAdMain.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/StartupServices.h"
#include "app/WebSite.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"
#include "platform/qt/UrlOpener.h"

// Holds 1 from the start of a step until the timer call that finds no pass left. It is global, so
// the constructor and destructor both reset it.
std::atomic<uint8_t> g_bSlideshowBusy{0};

namespace {
const QColor kAreaBackground(133, 133, 133);
constexpr int kStepDelayMs = 10, kStepPixels = 20;
// A drip whose random pieces keep coming out empty still ends.
constexpr int kMaxDripPasses = 100000;

// Pages are numbered from 1, so page n is entry n - 1. An entry holds the bitmap id, the name, the
// description and the web page that the open button leads to.
const ProductPage kPages[8] = {
    {593, "Kelmoria", "Finds deleted and lost files on hard disks, memory cards and USB drives and copies them to a safe place.",
     "kelmoria.html"},
    {583, "Kelmoria Disk Copy", "Copies a whole disk or one partition to another disk, sector by sector or by used space.",
     "disk_copy.html"},
    {600, "Kelmoria Partition Manager", "Resizes, moves, creates and formats partitions without losing the files on them.",
     "partition_manager.html"},
    {595, "Kelmoria Backup", "Keeps copies of your folders and volumes up to date and brings them back when you need them.",
     "backup.html"},
    {594, "Kelmoria Disk Wipe", "Overwrites free space, partitions or whole disks so that no tool can read the old data again.",
     "disk_wipe.html"},
    {602, "Kelmoria Photo Rescue", "Recovers pictures, music and videos from camera cards, even after they were formatted.",
     "photo_rescue.html"},
    {604, "Kelmoria Boot Disk", "Starts a computer whose system no longer boots, from a CD or a USB stick, to reach its disks.",
     "boot_disk.html"},
    {603, "Kelmoria Space Map", "Shows what takes the room on your disks, folder by folder, in one picture.", "space_map.html"},
};

// Page 7 gives 8; page 8 and numbers out of range give 1, which closes the circle.
int PageAfter(int page) { return page >= 1 && page <= 7 ? page + 1 : 1; }

QRect Strip(int x, int y, int w, int h) { return QRect(x, y, w, h); }

// One 1:1 piece of each column (or row) per pass; a piece's height (or width) grows by rand() % 10.
std::vector<TransitionPass> DripPasses(int w, int h, int s, bool vertical, bool fromFarEdge) {
    // The extra lane covers a remainder: a width of 50 with s = 20 gives 3 lanes at 0, 20 and 40.
    // The last one reaches past the picture and is trimmed when drawn.
    const int lanes = (vertical ? w : h) / s + 1, length = vertical ? h : w;
    std::vector<int> progress(size_t(lanes), 0);
    std::srand(unsigned(std::time(nullptr)));
    std::vector<TransitionPass> passes;
    for (int round = 0; round < kMaxDripPasses; ++round) {
        TransitionPass pass;
        for (int lane = 0; lane < lanes; ++lane) {
            int& done = progress[size_t(lane)];
            if (done >= length) continue;
            const int piece = std::rand() % 10;
            // From the far edge the piece is placed before what is already drawn: length 100, done
            // 30 and piece 7 give 63, so it covers 63 to 69. Near the end the value can turn
            // negative, as with done 95 and piece 9, which gives -4.
            const int at = fromFarEdge ? length - done - piece : done;
            const QRect r = vertical ? Strip(lane * s, at, s, piece) : Strip(at, lane * s, piece, s);
            // An empty piece adds no copy, so a pass may hold fewer copies than there are
            // unfinished lanes, or none.
            if (piece > 0) pass.push_back({r, r});
            done += piece;
        }
        // Once every lane has reached the full length the picture is complete, so these effects
        // need no closing full copy.
        if (std::all_of(progress.begin(), progress.end(), [&](int p) { return p >= length; })) {
            passes.push_back(std::move(pass));
            return passes;
        }
        passes.push_back(std::move(pass));
    }
    passes.push_back({{QRect(0, 0, w, h), QRect(0, 0, w, h)}});
    return passes;
}
}  // namespace

const ProductPage& ProductPageInfo(int page) { return kPages[page >= 1 && page <= 8 ? page - 1 : 0]; }

// Maps a requested number to one that TransitionPasses draws: 9 and numbers outside 1 to 12 become
// 8, and 10 becomes 2.
int TransitionEffect(int effect) {
    if (effect < 1 || effect > 12 || effect == 9) return 8;
    return effect == 10 ? 2 : effect;
}

std::vector<TransitionPass> TransitionPasses(int effect, int w, int h, int s) {
    std::vector<TransitionPass> passes;
    const QRect whole(0, 0, w, h);
    auto copy = [](const QRect& r) { return TransitionBlit{r, r}; };
    switch (TransitionEffect(effect)) {
    case 1:
    case 2: {  // blinds: every s-th one-pixel column (row), offset by one more each pass
        const bool columns = TransitionEffect(effect) == 1;
        // The division drops a remainder: 50 columns with a step of 20 give a count of 2, so pass
        // i copies columns i and 20 + i, and columns 40 to 49 appear only with the final full
        // copy.
        const int step = std::max(s, 2), count = (columns ? w : h) / step;
        for (int i = 0; i < step; ++i) {
            TransitionPass pass;
            for (int j = 0; j < count; ++j)
                pass.push_back(copy(columns ? Strip(j * step + i, 0, 1, h) : Strip(0, j * step + i, w, 1)));
            passes.push_back(std::move(pass));
        }
        break;
    }
    case 3:
        for (int x = 0; x < w; x += std::max(s, 1)) passes.push_back({copy(Strip(x, 0, std::max(s, 1), h))});
        break;
    case 4:
        // Strips run from right to left, each ending at c: a width of 50 with s = 20 gives strips
        // at 30, 10 and -10. When s divides the width, the last strip lies wholly outside and is
        // skipped when drawn.
        for (int c = w; c >= 0; c -= std::max(s, 1)) passes.push_back({copy(Strip(c - std::max(s, 1), 0, std::max(s, 1), h))});
        break;
    case 5: return DripPasses(w, h, std::max(s, 1), true, false);
    case 6: return DripPasses(w, h, std::max(s, 1), true, true);
    case 7: return DripPasses(w, h, std::max(s, 1), false, false);
    case 8: return DripPasses(w, h, std::max(s, 1), false, true);
    case 11:
    case 12: {  // the whole picture squeezed into a strip growing from the left (right) edge
        const bool left = TransitionEffect(effect) == 11;
        // A width of 50 with s = 20 gives strips 20, 40 and 60 wide. The last one stretches the
        // picture beyond its true width, and the full copy that follows brings it back to 1:1.
        for (int i = 1; i <= w / std::max(s, 1) + 1; ++i) {
            const int width = std::max(s, 1) * i;
            passes.push_back({TransitionBlit{whole, left ? Strip(0, 0, width, h) : Strip(w - width, 0, width, h)}});
        }
        break;
    }
    default: break;
    }
    passes.push_back({copy(whole)});  // the final full copy makes the end exact
    return passes;
}

CDLGAdMain::CDLGAdMain(QWidget* parent)
    : QDialog(parent), m_name(this), m_description(this), m_open(this), m_next(this), m_pre(this) {
    (void)IDD_AD_MAIN;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Our Products");
    setModal(true);
    setFixedSize(kAdWindowWidth, kAdWindowHeight);
    g_bSlideshowBusy = 0;
    // Gives 0 to 11; a 0 plays as effect 8 through TransitionEffect.
    m_chooseEffect = [] { return std::rand() % 12; };
    m_transitionTimer.setSingleShot(false);
    connect(&m_transitionTimer, &QTimer::timeout, this, [this] { OnTransitionTimer(); });
    m_open.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 222, 55), this, IDC_AD_OPEN);
    m_next.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 60, 430), this, IDC_AD_NEXT);
    m_pre.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 60, 430), this, IDC_AD_PRE);
    m_name.Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), this, IDC_AD_NAME);
    m_description.Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), this, IDC_AD_TEXT);
    connect(&m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(&m_pre, &QPushButton::clicked, this, [this] { OnPre(); });
    connect(&m_open, &QPushButton::clicked, this, [this] { OnOpenProductPage(); });
    // The focused button receives the keys first; the filter passes them to the dialog's own key
    // handling.
    for (QWidget* child : {static_cast<QWidget*>(&m_open), static_cast<QWidget*>(&m_next), static_cast<QWidget*>(&m_pre)})
        child->installEventFilter(this);
    OnInitDialog();
}

CDLGAdMain::~CDLGAdMain() {
    // Stopped before the flag is cleared, so no further pass can run on a window that is being
    // destroyed.
    m_transitionTimer.stop();
    g_bSlideshowBusy = 0;
}

void CDLGAdMain::OnInitDialog() {
    // The eight pictures are loaded once and kept, so a step needs no loading.
    for (int page = 1; page <= 8; ++page) m_pages[page - 1] = LoadResourceBitmap(ProductPageInfo(page).bitmap);
    m_textFont = GdiFont("Arial", 16, 300);
    m_titleFont = GdiFont("Arial", 16, 700);
    const struct {
        CBtnSTDownload* button;
        int normal, hover;
    } buttons[] = {{&m_open, 584, 585}, {&m_pre, 596, 597}, {&m_next, 598, 599}};
    for (const auto& b : buttons) {
        b.button->SetSkinBackground(0);
        b.button->SetFlat(TRUE, TRUE);
        b.button->SetDrawBorder(FALSE, TRUE);
        b.button->SetBtnCursor(146, TRUE);
        b.button->SetColor(1, RGB(80, 80, 80), TRUE);
        b.button->SetColor(3, RGB(60, 60, 60), TRUE);
        b.button->show();
        b.button->setEnabled(true);
        b.button->SetSelected(0);
        // The face is the button's own picture pair, not the parent's background.
        b.button->SetTransparent(FALSE);
        b.button->SetFaceBitmaps(b.normal, b.hover);
    }
    m_open.SetAlign(1, TRUE);
    m_pre.SetTooltipText("Pre", TRUE);
    m_next.SetTooltipText("Next", TRUE);
    m_name.setFont(m_titleFont);
    m_description.setFont(m_textFont);
    m_description.setWordWrap(true);
    m_description.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (CStatic* text : {&m_name, &m_description}) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(252, 252, 252));
        text->setPalette(palette);
        text->setAutoFillBackground(false);
    }
    // The canvas on which passes accumulate. As paintEvent copies it, a repaint in the middle of a
    // transition shows the state reached so far.
    m_area = QImage(kAdPageWidth, kAdPageHeight, QImage::Format_RGB32);
    m_area.fill(kAreaBackground);
    LayOutControls();
}

// A number out of range selects page 1. The page is only recorded here; the next paint outside a
// step draws it and sets the texts.
void CDLGAdMain::SetProduct(int page) {
    m_nCurrentPage = page >= 1 && page <= 8 ? page : 1;
    m_nNextPage = PageAfter(m_nCurrentPage);
    m_bRepaint = true;
}

int CDLGAdMain::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CDLGAdMain::LayOutControls() {
    const QRect r = rect();
    const int right = r.width(), bottom = r.height();
    // The button is 222 x 55 with a margin of 5 pixels to the right and below; the two texts end
    // at right - 227, where it begins.
    m_open.setGeometry(CRect(right - 227, bottom - 60, right - 5, bottom - 5).ToQRect());
    m_name.setGeometry(CRect(60, 440, right - 227, 460).ToQRect());
    m_description.setGeometry(CRect(60, 460, right - 227, bottom).ToQRect());
    m_pre.setGeometry(CRect(0, 0, 60, 430).ToQRect());
    m_next.setGeometry(CRect(680, 0, right, 430).ToQRect());
}

void CDLGAdMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QRect screen = TheStartupServices().fullScreenArea();
    const int cx = int(screen.width() / 2.0), cy = int(screen.height() / 2.0);
    move(cx - kAdWindowWidth / 2, cy - kAdWindowHeight / 2);
    LayOutControls();
}

// Sets the texts and the following page but leaves the picture alone: ShowCurrentPage draws it at
// once, while OnNext reveals it pass by pass.
void CDLGAdMain::SelectCurrentPage() {
    if (m_nCurrentPage < 1 || m_nCurrentPage > 8) m_nCurrentPage = 1;
    m_nNextPage = PageAfter(m_nCurrentPage);
    const ProductPage& page = ProductPageInfo(m_nCurrentPage);
    m_name.setText(page.name);
    m_description.setText(page.description);
}

void CDLGAdMain::ShowCurrentPage() {
    SelectCurrentPage();
    m_area.fill(kAreaBackground);
    QPainter(&m_area).drawImage(0, 0, m_pages[m_nCurrentPage - 1]);
}

void CDLGAdMain::paintEvent(QPaintEvent*) {
    // A repaint request while a step runs waits for the step's end, so a step is never cut short.
    if (m_bRepaint && !IsStepping()) ShowCurrentPage();
    QPainter painter(this);
    painter.fillRect(rect(), kAreaBackground);
    painter.drawImage(PictureRect().topLeft(), m_area);
}

void CDLGAdMain::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        // Gaining or losing activation redraws the current page whole, or after the running step
        // if there is one.
        m_bRepaint = true;
        update();
    }
}

void CDLGAdMain::SetStepping(bool stepping) {
    g_bSlideshowBusy = stepping ? 1 : 0;
    m_pre.setEnabled(!stepping);
    m_next.setEnabled(!stepping);
}

void CDLGAdMain::OnNext() {
    if (IsStepping()) return;
    SetStepping(true);
    // Painting leaves the flag set, so it is cleared here, where the passes take over the drawing
    // of m_area.
    m_bRepaint = false;
    // m_nNextPage was worked out when the current page was selected; SelectCurrentPage now moves
    // it one further, from 8 to 1.
    m_nCurrentPage = m_nNextPage;
    SelectCurrentPage();
    // The old page is wiped first, so the new one emerges from plain grey.
    m_area.fill(kAreaBackground);
    update(PictureRect());
    PlayTransition(m_pages[m_nCurrentPage - 1], QPoint(0, 0), QPoint(0, 0), kAdPageWidth, kAdPageHeight, kStepDelayMs,
                   kStepPixels, m_chooseEffect());
}

void CDLGAdMain::PlayTransition(const QImage& source, QPoint sourceOrigin, QPoint targetOrigin, int w, int h, int delay,
                                int step, int effect) {
    SetStepping(true);
    m_source = source;
    m_sourceOrigin = sourceOrigin;
    m_targetOrigin = targetOrigin;
    m_passes = TransitionPasses(effect, w, h, step);
    m_nextPass = 0;
    // Without a delay the whole animation is applied in this call. The timer handler then finds no
    // pass left and only does the closing work.
    if (delay <= 0) {
        while (m_nextPass < m_passes.size()) ApplyPass(m_passes[m_nextPass++]);
        OnTransitionTimer();
        return;
    }
    // The list holds at least one pass for every effect, so this access is valid. With effect 1
    // and a step of 20 there are 21 passes: one now, 20 on the following ticks, and the tick after
    // those ends the step.
    ApplyPass(m_passes[m_nextPass++]);
    m_transitionTimer.start(delay);
}

void CDLGAdMain::ApplyPass(const TransitionPass& pass) {
    QPainter painter(&m_area);
    // Pieces that reach beyond the picture show nothing there: every copy stays inside the area.
    painter.setClipRect(QRect(m_targetOrigin, QSize(kAdPageWidth, kAdPageHeight)));
    // The part of the source to the right of and below the origin; pieces are trimmed to it.
    const QRect picture(m_sourceOrigin, m_source.size() - QSize(m_sourceOrigin.x(), m_sourceOrigin.y()));
    for (const TransitionBlit& blit : pass) {
        if (blit.source.size() == blit.target.size()) {
            const QRect source = blit.source.translated(m_sourceOrigin).intersected(picture);
            if (source.isEmpty()) continue;
            // The target follows from the trimmed source rectangle, not from blit.target. That
            // works because copies of equal size use the same rectangle for both. A strip at -10
            // that is 20 wide is trimmed to 0 to 9 and lands there.
            painter.drawImage(source.topLeft() - m_sourceOrigin + m_targetOrigin, m_source, source);
        } else {
            // Stretched copies cannot be trimmed without changing their scale, so the clip
            // rectangle cuts off what goes beyond the area.
            painter.drawImage(blit.target.translated(m_targetOrigin), m_source, blit.source.translated(m_sourceOrigin));
        }
    }
    painter.end();
    update(PictureRect());
}

// Draws one pass per tick. The first tick with nothing left stops the timer, drops the passes and
// unlocks the buttons.
void CDLGAdMain::OnTransitionTimer() {
    if (m_nextPass < m_passes.size()) {
        ApplyPass(m_passes[m_nextPass++]);
        return;
    }
    m_transitionTimer.stop();
    m_passes.clear();
    SetStepping(false);
}

// The current page changes at the start of a step, so during a transition this already opens the
// page being revealed.
void CDLGAdMain::OnOpenProductPage() { OpenUrl(QString::fromStdString(WebSitePage(ProductPageInfo(m_nCurrentPage).webPage))); }

void CDLGAdMain::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
        // Both arrow keys move forward, and a press during a step is swallowed without being
        // stored for later.
        if (!IsStepping()) OnNext();
        event->accept();
        return;
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    // Accepted without effect, so QDialog neither closes on Escape nor clicks a default button on
    // Enter.
    case Qt::Key_Down: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

bool CDLGAdMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Space stays with the button, which it presses. Other keys end here, so the arrows turn
        // the page instead of moving the focus between buttons.
        if (key->key() != Qt::Key_Space) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CDLGAdMain::closeEvent(QCloseEvent* event) {
    if (!CanClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Closing a dialog can arrive as a close event or as a direct reject(), so both ask CanClose.
void CDLGAdMain::reject() {
    if (CanClose()) QDialog::reject();
}
