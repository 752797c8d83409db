/*
 * Parses toolbar resources, recolours their bitmaps and draws the row of buttons. LoadToolBar
 * reads the record, then sets buttons, sizes and strip in that order, because SetSizes works out
 * the minimum width from the buttons already present. The button list links each command to its
 * picture in the strip, for painting and for TB_GETBITMAP alike.
 */
#include "platform/qt/ToolBar.h"

#include <QPainter>

#include <algorithm>
#include <utility>

#include "platform/qt/Resources.h"

bool ParseToolbarRecord(const QByteArray& bytes, ToolbarRecord* record) {
    auto word = [&](int at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
    if (!record || bytes.size() < 8) return false;
    const int count = word(6);
    // The header is four little-endian 16-bit words, the count last, so three commands need 8 + 2
    // * 3 = 14 bytes. The record is not touched until both length checks have passed.
    if (bytes.size() < 8 + 2 * qsizetype(count)) return false;
    record->version = word(0);
    record->width = word(2);
    record->height = word(4);
    record->commands.clear();
    for (int i = 0; i < count; ++i) record->commands.push_back(UINT(word(8 + 2 * i)));
    return true;
}

QImage AfxLoadSysColorBitmap(UINT id) {
    QImage image = LoadResourceBitmap(id);
    if (image.isNull()) return image;
    image = image.convertToFormat(QImage::Format_RGB32);
    const std::pair<QRgb, int> map[] = {{qRgb(0, 0, 0), COLOR_BTNTEXT},
                                        {qRgb(128, 128, 128), COLOR_BTNSHADOW},
                                        {qRgb(192, 192, 192), COLOR_BTNFACE},
                                        {qRgb(255, 255, 255), COLOR_BTNHIGHLIGHT}};
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            for (const auto& [from, to] : map)
                if ((row[x] | 0xFF000000u) == from) {
                    row[x] = ToQColor(GetSysColor(to)).rgb();
                    // Stops at the first match; otherwise a system colour equal to a later entry's
                    // source would be mapped a second time.
                    break;
                }
    }
    return image;
}

bool LoadToolbarRecord(UINT id, ToolbarRecord* record) { return ParseToolbarRecord(LoadResourceData(id, "TOOLBAR"), record); }

CControlBar::CControlBar() : CWindowStyle(0) {}

void CControlBar::SetFloating(bool floating) {
    if (floating == m_floating) return;
    // Read before setParent, which hides the widget. isVisible is also false while only the frame
    // is hidden, so a bar not hidden itself still counts as visible.
    const bool visible = isVisible() || !isHidden();
    if (floating) {
        m_dockSite = parentWidget();
        setParent(nullptr, Qt::Tool);
    } else {
        setParent(m_dockSite, Qt::Widget);
    }
    m_floating = floating;
    if (visible) show();
}

BOOL CToolBar::Create(QWidget* parent, DWORD style, UINT id) {
    CreateChild(this, parent, CRect(0, 0, 0, 0), id, style, [] {});
    m_dockSite = parent;
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id) {
    ToolbarRecord record;
    if (!LoadToolbarRecord(id, &record) || record.width <= 0 || record.height <= 0) return FALSE;
    if (!SetButtons(record.commands.data(), int(record.commands.size()))) return FALSE;
    // The button is 7 pixels larger than its image each way: 16 by 15 gives 23 by 22.
    SetSizes(CSize(record.width + 7, record.height + 7), CSize(record.width, record.height));
    return LoadBitmap(id);
}

BOOL CToolBar::SetButtons(const UINT* ids, int count) {
    if (count < 0 || (count > 0 && !ids)) return FALSE;
    m_buttons.clear();
    int image = 0;
    // Separators take no image and leave the counter alone: ids 5, 0, 7 get images 0, -1, 1.
    for (int i = 0; i < count; ++i) m_buttons.push_back({ids[i], ids[i] == 0 ? -1 : image++});
    update();
    return TRUE;
}

void CToolBar::SetSizes(CSize button, CSize image) {
    m_buttonSize = button;
    m_imageSize = image;
    setMinimumSize(button.cx * std::max(1, GetCount()), button.cy);
    update();
}

BOOL CToolBar::LoadBitmap(UINT id) {
    QImage strip = AfxLoadSysColorBitmap(id);
    if (strip.isNull()) return FALSE;
    m_strip.Attach(strip);
    update();
    return TRUE;
}

UINT CToolBar::GetItemID(int index) const {
    return index >= 0 && index < GetCount() ? m_buttons[size_t(index)].id : 0;
}

// Id 0 finds nothing, since it marks separators rather than a command.
int CToolBar::CommandToIndex(UINT id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (m_buttons[size_t(i)].id == id && id != 0) return i;
    return -1;
}

int CToolBar::GetBitmap(UINT id) const {
    const int index = CommandToIndex(id);
    return index < 0 ? -1 : m_buttons[size_t(index)].image;
}

LRESULT CToolBar::OnWindowMessage(UINT message, WPARAM wParam, LPARAM) {
    return message == TB_GETBITMAP ? GetBitmap(UINT(wParam)) : 0;
}

void CToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(GetSysColor(COLOR_BTNFACE)));
    const QImage& strip = m_strip.Image();
    int x = 0;
    // Each picture is a slice of the strip: with 16-pixel images, image 2 starts at x = 32. A
    // separator advances 8 pixels.
    for (const Button& button : m_buttons) {
        if (button.image >= 0 && !strip.isNull())
            painter.drawImage(QPoint(x + 3, 3), strip.copy(button.image * m_imageSize.cx, 0, m_imageSize.cx, m_imageSize.cy));
        x += button.id == 0 ? 8 : m_buttonSize.cx;
    }
}
