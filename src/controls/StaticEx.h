// A partition block of the disk map: one partition, free region or found volume of a disk row,
// with its name, file system, size and a usage bar, a hover look, and a small warning icon shown
// when the disk model marks the partition faulty or a failed operation involved it. A click
// publishes the block as the user's current choice in the pick variables below, which the
// dialogs' timers poll; the block never selects itself (the row does, on the dialog's request).
#pragma once

#include <QWidget>

#include <cstdint>

#include "controls/DiskMapPainting.h"
#include "platform/qt/Static.h"

// ---- Pick state of the disk maps ------------------------------------------------------------------
// 1 after a click on a disk map until a dialog's timer takes it.
extern uint8_t g_bMapClicked;
// 1 when the last click was on a disk row, 0 on a partition block: for the disk-range dialog and
// for the partition-recovery wizard.
extern uint8_t g_bRangeRowClicked;
extern uint8_t g_bRecoverRowClicked;
// The range mode of the disk-range dialogs: 0 whole disk, 1 a chosen range. A click on a block
// publishes it only while this is 1.
extern int32_t g_bRangeSpecified;
// 1 while the disk-copy wizard runs: the disk maps then ignore every click.
extern uint8_t g_bCopyDiskRunning;

// The dialogs a double click on the map opens, installed by the dialogs above the control kit;
// while none is installed the double click only records the choice.
struct DiskMapDialogs {
    // The properties dialog of the current choice, modal over parent.
    void (*runProperties)(QWidget* parent) = nullptr;
    // The partition explorer of a FAT or NTFS partition at a byte offset of a disk.
    void (*runExplorer)(QWidget* parent, int disk, uint64_t byteOffset, const char* fileSystem,
                        const char* name) = nullptr;
};
void SetDiskMapDialogs(const DiskMapDialogs& dialogs);
const DiskMapDialogs& GetDiskMapDialogs();

constexpr UINT kPartitionBlockId = 32838;
constexpr UINT kWarningIconId = 32982;

class CStaticErrorIcon : public CStatic {
public:
    using CStatic::CStatic;
    void SetKey(int disk, int64_t start, BYTE enabled, int iconId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Explain();

    int m_nIconId = 240;
    int m_nDisk = 0;
    int64_t m_i64Start = 0;
    BYTE m_bEnabled = 0;
};

class CStaticEx : public CStatic {
public:
    enum State { kNormal = 0, kSelected = 1, kDisabled = 2 };

    explicit CStaticEx(QWidget* parent = nullptr);
    CStaticEx(uint64_t total, uint64_t used, uint64_t free, QWidget* parent = nullptr);

    // Creates the window as a visible notifying child with id 32838 (what the rows do before
    // SetPartition, which needs the window for the warning icon).
    BOOL CreateBlock(const RECT& rect, QWidget* parent);
    // Stores everything, state 0, and creates the hidden warning icon. 2.
    int SetPartition(uint64_t total, uint64_t used, uint64_t free, const char* name, const char* sizeText,
                     const char* fsName, int kind, int64_t uid, BYTE hasError);
    int SetKey(int disk, int64_t start);
    int SetTitle(const char* text);
    int GetTitle(char* out) const;
    // Storing does not repaint; the caller invalidates.
    void SetState(int state) { m_nState = state; }
    int GetState() const { return m_nState; }
    void SetClickable(BYTE clickable);
    // The colour class the result row gives the block (1 FAT32 ... 7 other); stored only.
    void SetFsKind(int fsClass) { m_nFsKind = fsClass; }
    int GetFsKind() const { return m_nFsKind; }
    BYTE IsClickable() const { return m_bClickable; }
    int64_t GetUid() const { return m_i64Uid; }
    int GetDisk() const { return m_nDisk; }
    int64_t GetStart() const { return m_i64Start; }
    bool IsHovering() const { return m_hover.hover != 0; }
    CStaticErrorIcon* WarningIcon() { return &m_icon; }

    // The face's first line: the name and, where there is one, the file system in brackets.
    QString HeadLine() const;
    // The face into dc over the client rectangle.
    void DrawPartition(CDC* dc);
    // The filled part of the usage bar W for used and total bytes: at least 3 pixels, the whole
    // inner bar once the fill reaches the bar's width less 4 (and for a total of 0).
    static CRect UsageFill(const CRect& bar, uint64_t used, uint64_t total);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PlaceIcon();
    bool ShowsWarning() const;

    CStaticErrorIcon m_icon;
    bool m_bIconCreated = false;
    BYTE m_bHasError = 0;
    BYTE m_bClickable = 1;
    MapHover m_hover;
    int m_nState = kNormal;
    char m_szTitle[256] = {};
    int m_nDisk = 0;
    int64_t m_i64Start = 0;
    uint64_t m_u64Total = 1000;
    uint64_t m_u64Used = 500;
    uint64_t m_u64Free = 500;
    char m_szName[512] = {};
    char m_szSize[512] = {};
    char m_szFileSystem[512] = {};
    int m_nKind = 0;
    int64_t m_i64Uid = 0;
    int m_nFsKind = 0;
};
