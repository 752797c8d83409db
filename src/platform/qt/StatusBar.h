// The common controls' status window: a row of parts given by their right edges (-1 runs to the
// window's right side), each with a text and an icon, laid along the bottom of its parent.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <vector>

#include "platform/qt/Gdi.h"
#include "platform/qt/Window.h"

class CStatusBarCtrl : public QWidget, public CWindowStyle {
public:
    // The window's limit on parts; SetParts refuses more.
    static constexpr int kMaxParts = 256;

    explicit CStatusBarCtrl(QWidget* parent = nullptr);

    // Placed along the bottom of `parent`, as wide as its client area and one text line high.
    BOOL Create(DWORD style, QWidget* parent, UINT id);
    BOOL SetParts(int count, const int* rightEdges);
    int GetParts(int count, int* rightEdges) const;
    // `type` carries the drawing-type bits of the text (kept, read back by GetTextType).
    BOOL SetText(const QString& text, int part, int type);
    QString GetText(int part) const;
    int GetTextType(int part) const;
    BOOL SetIcon(int part, const QIcon& icon);
    QIcon GetIcon(int part) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Cell {
        int right = -1;
        QString text;
        int type = 0;
        QIcon icon;
    };
    bool Valid(int part) const { return part >= 0 && part < int(m_cells.size()); }

    std::vector<Cell> m_cells = std::vector<Cell>(1);
};
