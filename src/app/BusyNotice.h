// The two modeless popups of the main frame: the busy notice `CDLGReading` (a borderless 420 x 80
// box with one line of text, shown while a scan command loads drives or waits for the system) and
// the tips popup `CDLGPromote2` at the bottom-right of the screen.
#pragma once

#include <QDialog>
#include <QLabel>

class CDLGReading : public QDialog {
public:
    explicit CDLGReading(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const { return m_text.text(); }

private:
    QLabel m_text;
};

class CDLGPromote2 : public QDialog {
public:
    explicit CDLGPromote2(QWidget* parent = nullptr);

private:
    QLabel m_tips;
};
