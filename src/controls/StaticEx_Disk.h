// A disk row of the disk map: a header with a disk icon, "Disk n", the disk style and size,
// followed by one partition block per entry of the disk's list in the disk model (newest
// snapshot), two thirds of the free width shared equally and one third in proportion to length.
// A click on the header makes the whole disk the current choice. Dialogs set the disk index and
// selectability, create the window (which builds the blocks) and destroy and re-create it to
// show another disk.
#pragma once

#include <cstdint>
#include <string>

#include "controls/DiskMapRow.h"

class CStaticEx_Disk : public CDiskMapRow {
public:
    static constexpr int kMaxBlocks = 128;
    static constexpr int kHeaderWidth = 120;

    explicit CStaticEx_Disk(QWidget* parent = nullptr);
    ~CStaticEx_Disk() override;

    int SetDiskIndex(int disk);
    int GetDiskIndex() const { return m_nDiskIndex; }
    void SetSelectable(BYTE selectable) { m_bSelectable = selectable; }
    // Set before the window is created: a partition of the table whose own boot sector is not
    // usable is named by the copy its volume is read through, as the wizard's found list names it
    // (the maps where the user picks a range to recover from). The disk model is left as it is.
    void SetNamedThroughCopies(bool named) { m_bNamedThroughCopies = named; }
    BYTE IsSelectable() const { return m_bSelectable; }
    // Creates the window as a visible notifying child and builds the blocks; the window is
    // destroyed (and the blocks freed) by DestroyWindow. FALSE without a parent.
    BOOL CreateRow(const RECT& rect, QWidget* parent, UINT id);

    void SetDisk(int disk, int style, int64_t uid);
    int SetExtent(int64_t sectors);
    void SetState(int state);
    int GetState() const { return m_nRowState; }
    int GetStyle() const { return m_nStyle; }
    int64_t GetDiskUid() const { return m_i64DiskUid; }
    void SelectPartition(int disk, int64_t start);
    BOOL HasSelection() const;
    void ClearSelection();
    void SetBlocksClickable(BYTE clickable);
    int64_t GetSlotStart(int slot) const;
    void RelayoutBlocks();
    int ResetIfOtherDisk(int disk);
    int DeselectOthers(int disk, int64_t start);

    // The header's size text: the sector count given by SetExtent times the disk's bytes per
    // sector. A row given no count (the disk-copy wizard's) shows its disk's total sectors.
    std::string HeaderSizeText() const;

    bool IsHovering() const { return m_hover.hover != 0; }

    // Block rectangles of a row's client rectangle for entries of the given lengths in sectors on
    // a disk of `totalSectors`: equal shares of two thirds of the width after the header, one
    // third by length, 4 pixels apart, the last reaching 6 pixels before the right edge. A disk
    // of 0 sectors shares the whole strip equally; a row too narrow for the header gives
    // blocks of no width.
    static std::vector<CRect> LayoutBlocks(const CRect& client, uint64_t totalSectors,
                                           const std::vector<uint64_t>& lengths);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void BuildBlocks();
    void DrawDiskHeader(CDC* dc);
    void SetBlockState(CStaticEx* block, int state);

    MapHover m_hover;
    BYTE m_bSelectable = 1;
    bool m_bNamedThroughCopies = false;
    int m_nStyle = 0;
    int m_nRowState = 0;
    int m_nDiskIndex = 0;
    int64_t m_i64Sectors = 0;
    bool m_bExtentSet = false;
    int64_t m_i64DiskUid = 0;
};
