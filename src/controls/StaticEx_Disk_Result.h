// A disk-map row of the partitions a lost-partition search found (the disk model's result list):
// a header naming the disk, its partition style and size, then one partition block per result,
// sized partly by the result's share of the disk. The owner selects a block by disk and start
// sector; clicks on the row's own area do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/DiskMapRow.h"

class CStaticEx_Disk_Result : public CDiskMapRow {
public:
    static constexpr int kHeaderWidth = 120;

    explicit CStaticEx_Disk_Result(QWidget* parent = nullptr);
    ~CStaticEx_Disk_Result() override;

    // Creates the window (a child of parent at rect) and builds one block per result. FALSE
    // without a parent.
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);

    int SetDisk(int number, int style, int a, int b);
    int SetDiskSlot(int slot);
    int GetDiskSlot() const { return m_nDiskSlot; }
    int SetDiskSectors(uint64_t sectors);
    uint64_t GetBlockStart(int index) const;
    void ClearSelection();
    void Select(int disk, uint64_t start);
    void SetChangedFlag(BYTE value) { m_bChanged = value; }
    BYTE GetChangedFlag() const { return m_bChanged; }

    // The colour class of a file-system name: 1 FAT32, 2 NTFS, 3 FAT/FAT16, 4 dynamic or GPT
    // reserved, 5 SWAP, 6 EXT3, 7 other.
    static int ColourClassOf(const char* fileSystem);

    int DrawHeader(CDC* dc);
    int PaintBand(CDC* dc, COLORREF from, COLORREF to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Placed {
        char name[256];
        char fileSystem[256];
        int disk;
        uint8_t flag;
        uint64_t start, length;
        CRect rect;
    };
    // The results of the list with their rectangles in the current client area.
    std::vector<Placed> Layout() const;
    void AddBlock(const Placed& result);
    uint32_t BytesPerSector() const;

    int m_nDiskNumber = 0;
    int m_nDiskStyle = 0;
    BYTE m_bChanged = 0;
    int m_nDiskSlot = 0;
    uint64_t m_u64DiskSectors = 0;
    int m_nA = 0, m_nB = 0;
};
