// The class library's control bars: CControlBar, a bar that sits docked in its frame or floats
// in a small window of its own, and CToolBar, a row of command buttons loaded from a toolbar
// resource (RT_TOOLBAR, 241) with a strip bitmap of the same id.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "platform/qt/CDC.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Window.h"

#define RT_TOOLBAR 241
#define TB_GETBITMAP (WM_USER + 44)
#define AFX_IDW_TOOLBAR 0xE800u
#define CBRS_TOP 0x00002800u

// A toolbar resource: version (must be 1), image width and height, one command id per button
// (0 for a separator). False when the record is shorter than its header or its count says.
struct ToolbarRecord {
    int version = 0;
    int width = 0;
    int height = 0;
    std::vector<UINT> commands;
};
bool ParseToolbarRecord(const QByteArray& bytes, ToolbarRecord* record);
// The resource of that id; false when there is none or it does not parse.
bool LoadToolbarRecord(UINT id, ToolbarRecord* record);

// The bitmap resource with the standard button colours mapped to the current system colours
// (black, dark grey, silver and white to button text, shadow, face and highlight), as toolbar
// bitmaps are loaded; a null image when there is no such bitmap.
QImage AfxLoadSysColorBitmap(UINT id);

class CControlBar : public QWidget, public CWindowStyle {
public:
    CControlBar();
    BOOL IsFloating() const { return m_floating; }
    // Floats the bar in a tool window of its own, or docks it back into the frame it was made in.
    void SetFloating(bool floating);

protected:
    QPointer<QWidget> m_dockSite;
    bool m_floating = false;
};

class CToolBar : public CControlBar, public CMessageTarget {
public:
    BOOL Create(QWidget* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
    // The toolbar resource and its bitmap; FALSE when either is missing.
    BOOL LoadToolBar(UINT id);
    // Buttons get the strip's images in order, separators none.
    BOOL SetButtons(const UINT* ids, int count);
    void SetSizes(CSize button, CSize image);
    // The bitmap resource of that id, as the strip of the buttons' images.
    BOOL LoadBitmap(UINT id);

    int GetCount() const { return int(m_buttons.size()); }
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    // TB_GETBITMAP: the image index of the command's button, -1 when no button has it.
    int GetBitmap(UINT id) const;
    CSize GetButtonSize() const { return m_buttonSize; }
    CSize GetImageSize() const { return m_imageSize; }
    const CBitmap& GetStrip() const { return m_strip; }

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Button {
        UINT id;
        int image;
    };
    std::vector<Button> m_buttons;
    CSize m_buttonSize{23, 22};
    CSize m_imageSize{16, 15};
    CBitmap m_strip;
};
