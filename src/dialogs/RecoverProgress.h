// The small modal window shown while old result trees are freed by the release threads: started
// on first show, it closes itself once the engine has no release pending or the job has ended.
#pragma once

#include <QDialog>
#include <QFont>
#include <QProgressBar>
#include <QString>

#include <cstdint>

class CRecoveryEngine;

class CDLGRecoverProgress : public QDialog {
public:
    // engine: whose trees are released (the opener's); the main engine when null.
    explicit CDLGRecoverProgress(QWidget* parent = nullptr, CRecoveryEngine* engine = nullptr);

    int DoModal();
    void SetDiskNumber(int disk);
    void SetDriveLetter(const char* path);

    // "( 42 % ) - 42/100" below 100 percent, "99 % )" from there; a total of 0 counts as done.
    static QString CaptionText(uint64_t done, uint64_t total);
    QProgressBar* Bar() { return &m_bar; }

protected:
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void reject() override {}  // no way to close it by hand

private:
    static int PercentOf(uint64_t done, uint64_t total);
    void OnInitDialog();
    void LayOut();
    void StopTimers();

    CRecoveryEngine* m_engine;
    bool m_bStarted = false;
    bool m_bLayoutPending = false;
    bool m_bCaptionEnabled = false;
    int m_nFastTimer = 0;
    int m_nSlowTimer = 0;
    QPoint m_dragOffset;
    QFont m_font;
    QString m_strDevice;
    QProgressBar m_bar;
};
