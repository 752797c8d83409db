// The disk-loading notice (dialog 236): a borderless modal window with the disk picture that
// follows the disk model's rescan every 10 ms. It writes the scan's progress in the bottom strip of
// the picture and ends with IDOK once the rescan reports that it has finished.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <cstdint>

#include "platform/qt/Static.h"

class CDLGReload : public QDialog {
public:
    static constexpr int kTimerMs = 10;
    static constexpr int kWidth = 400, kHeight = 202;

    explicit CDLGReload(QWidget* parent = nullptr);
    // IDOK once the rescan has finished, IDCANCEL after a close request.
    int DoModal();

    QString ProgressText() const { return QString::fromLatin1(m_szText); }
    // Where the progress text is written: the picture's bottom strip.
    static QRect TextStrip();
    CStatic* Picture() { return &m_picture; }
    void OnTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();

    // The picture static, which paints the whole client area with the text over its strip.
    class CReloadPicture : public CStatic {
    public:
        explicit CReloadPicture(const CDLGReload* owner) : m_owner(owner) {}

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        const CDLGReload* m_owner;
    };

    CReloadPicture m_picture;  // 1356
    bool m_bShownOnce = false;  // the last numbers below are still unset
    int32_t m_nLastPartition = 0;
    int32_t m_nLastDisk = 0;
    char m_szText[512] = {};
    QImage m_image;
    QTimer m_timer;
};
