// The two modeless popups of the main frame: the busy notice `CDLGReading` (a borderless 420 x 80
// box with one line of text, shown while a scan command loads drives or waits for the system) and
// the tips popup `CDLGPromote2` at the bottom-right of the screen.
#pragma once

#include <QDialog>
#include <QLabel>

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
    QFont m_font;
};

class CDLGPromote2 : public QDialog {
public:
    explicit CDLGPromote2(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel m_picture;
    QLabel m_tips;
};
