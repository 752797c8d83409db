// "Our Products" (601): a modal slideshow of eight product pages, each a 620 x 430 picture with the
// product's name and description below it and a button that opens the product's web page. The
// tall arrow buttons at the sides (and the Left and Right keys) step to the next page through a
// transition effect picked at random. Transitions run on a timer of the GUI thread; while one runs
// the arrows are off and the dialog cannot be closed.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "controls/ButtonST/BtnSTdownload.h"
#include "platform/qt/Static.h"

constexpr UINT IDD_AD_MAIN = 601;
constexpr UINT IDC_AD_PRE = 1567, IDC_AD_NEXT = 1134, IDC_AD_OPEN = 1139, IDC_AD_NAME = 1568, IDC_AD_TEXT = 1569;
constexpr int kAdPageWidth = 620, kAdPageHeight = 430;
constexpr int kAdWindowWidth = 740, kAdWindowHeight = 630;

// Set while a page step runs.
extern std::atomic<uint8_t> g_bSlideshowBusy;

struct ProductPage {
    UINT bitmap;
    const char* name;
    const char* description;
    const char* webPage;  // a file of the web site's folder
};
// Pages 1 to 8; any other number gives page 1.
const ProductPage& ProductPageInfo(int page);

// One pass of a transition: pieces of the picture copied (or squeezed) into the picture area.
struct TransitionBlit {
    QRect source;  // in the picture
    QRect target;  // in the area; a size other than the source's squeezes the piece
};
using TransitionPass = std::vector<TransitionBlit>;
// The effect an effect number plays: numbers outside 1 to 12 and 9 play 8, 10 plays 2.
int TransitionEffect(int effect);
// The passes of an effect over a w x h picture with a step of `step` pixels; a wait follows every
// pass but the last.
std::vector<TransitionPass> TransitionPasses(int effect, int w, int h, int step);

class CDLGAdMain : public QDialog {
public:
    explicit CDLGAdMain(QWidget* parent = nullptr);
    ~CDLGAdMain() override;

    // The page to open on: 1 to 8 (anything else opens page 1).
    void SetProduct(int page);
    int DoModal();
    // Ends the dialog unless a check (a step) runs.
    void reject() override;
    // One page step: the next page comes in through a random effect. Pre does the same as Next.
    void OnNext();
    void OnPre() { OnNext(); }
    void OnOpenProductPage();
    // Plays `effect` from `source` (at sourceOrigin) onto the picture area (at targetOrigin), one
    // pass every `delay` ms, then ends the step.
    void PlayTransition(const QImage& source, QPoint sourceOrigin, QPoint targetOrigin, int w, int h, int delay,
                        int step, int effect);

    int CurrentPage() const { return m_nCurrentPage; }
    int NextPage() const { return m_nNextPage; }
    bool IsStepping() const { return g_bSlideshowBusy.load() != 0; }
    bool CanClose() const { return !IsStepping(); }
    // The picture area as it is shown.
    const QImage& PictureArea() const { return m_area; }
    QRect PictureRect() const { return QRect(60, 0, kAdPageWidth, kAdPageHeight); }
    CBtnSTDownload* PreButton() { return &m_pre; }
    CBtnSTDownload* NextButton() { return &m_next; }
    CBtnSTDownload* OpenButton() { return &m_open; }
    CStatic* NameStatic() { return &m_name; }
    CStatic* DescriptionStatic() { return &m_description; }
    // Picks the effect number of each step (rand() % 12 unless replaced).
    void SetEffectChooser(std::function<int()> chooser) { m_chooseEffect = std::move(chooser); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void LayOutControls();
    void ShowCurrentPage();
    // Makes the current page's texts and picture the ones on show; the next page follows it.
    void SelectCurrentPage();
    void SetStepping(bool stepping);
    void OnTransitionTimer();
    void ApplyPass(const TransitionPass& pass);

    QImage m_pages[8];
    QFont m_textFont;
    QFont m_titleFont;
    int m_nCurrentPage = 1;
    int m_nNextPage = 2;
    bool m_bRepaint = true;
    CStatic m_name;
    CStatic m_description;
    CBtnSTDownload m_open;
    CBtnSTDownload m_next;
    CBtnSTDownload m_pre;

    QImage m_area;  // the picture area's pixels
    QImage m_source;
    QPoint m_sourceOrigin, m_targetOrigin;
    std::vector<TransitionPass> m_passes;
    size_t m_nextPass = 0;
    QTimer m_transitionTimer;
    std::function<int()> m_chooseEffect;
};
