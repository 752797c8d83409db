// A contact sheet of button pictures for the screenshots folder: each picture with its label
// under it, twelve to a row.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <vector>

#include "gui_support.h"

namespace controltest {

class ContactSheet {
public:
    void Add(const QString& label, const QImage& image) { cells_.push_back({label, image}); }
    void Save(const QString& name) const {
        const int columns = 12, cellW = 104, cellH = 100;
        // Rounds up to whole rows: 13 pictures give (13 + 11) / 12 = 2, and no pictures give 0.
        int rows = int((cells_.size() + columns - 1) / columns);
        QImage sheet(columns * cellW, rows * cellH, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        QFont font("Arial");
        font.setPixelSize(9);
        painter.setFont(font);
        for (size_t i = 0; i < cells_.size(); ++i) {
            int x = int(i % columns) * cellW, y = int(i / columns) * cellH;
            // Pictures are drawn at their own size. The label starts at 74, so one taller than 70
            // pixels would run into it.
            painter.drawImage(x + 4, y + 4, cells_[i].image);
            painter.setPen(Qt::black);
            painter.drawText(QRect(x + 2, y + 74, cellW - 4, 26), Qt::TextWordWrap, cells_[i].label);
        }
        // Ends the painting first, so that the sheet is complete and no longer in use by the
        // painter when it is handed on.
        painter.end();
        guitest::SaveScreenshot(sheet, name);
    }

private:
    struct Cell {
        QString label;
        QImage image;
    };
    std::vector<Cell> cells_;
};

}  // namespace controltest
