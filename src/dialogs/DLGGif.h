// The animated picture window (dialog 170): a borderless popup that plays GIF 173 over the
// background bitmap 184, made layered with the background's pixel at (50, 50) as the colour to key
// out when the system offers layered windows. It closes with IDOK on the first timer tick that
// sees the close request.
#pragma once

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <cstdint>

#include "controls/PictureEx.h"
#include "platform/qt/CDC.h"

// The close request of the animated picture window; whoever shows the window sets it (and clears
// it before showing the next one).
extern std::atomic<uint8_t> g_bGifCloseRequest;

class CDLGGif : public QDialog {
public:
    static constexpr int kTimerMs = 10;

    explicit CDLGGif(QWidget* parent = nullptr);
    ~CDLGGif() override;
    // IDOK after the close request.
    int DoModal();
    // Shows the window without waiting, for a caller that keeps it beside its own work.
    BOOL Create();

    COLORREF KeyColor() const { return m_crKey; }
    // True when SetLayeredWindowAttributes was found and the colour key was set.
    bool IsLayered() const { return m_bLayered; }
    CPictureEx* Picture() { return &m_picture; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();
    void OnTimer();

    CDC m_memDC;
    CBitmap* m_pOldBitmap = nullptr;
    CBitmap m_background;
    COLORREF m_crKey = CLR_INVALID;
    CPictureEx m_picture;  // 1068
    bool m_bLayered = false;
    QTimer m_timer;
};
