// The review map of the partition-recovery wizard: a disk row whose blocks are the nodes of the
// disk model's search list (the proposed layout) instead of the disk's partitions. It is rebuilt
// when the wizard asks, and clicks on its own area do nothing.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "controls/DiskMapRow.h"

class CStaticEx_Disk_Partitioin_Recovery : public CDiskMapRow {
public:
    static constexpr int kMaxBlocks = 128;

    explicit CStaticEx_Disk_Partitioin_Recovery(QWidget* parent = nullptr);
    ~CStaticEx_Disk_Partitioin_Recovery() override;

    // Disk whose sectors the row uses; set before the window is created. 2.
    int SetDiskIndex(int disk);
    int GetDiskIndex() const { return m_nDiskIndex; }
    // Creates the window as a visible notifying child and builds the blocks (silently).
    BOOL CreateRow(const RECT& rect, QWidget* parent, UINT id);

    void SetDisk(int disk, int style, int64_t uid);
    int SetExtent(int64_t sectors);
    int64_t GetSlotStart(int slot) const;
    // The header's lines as painted: "Disk n" of SetDisk, the style text of SetDisk and the size
    // (the SetExtent sectors times the bytes per sector of the disk index).
    std::array<QString, 3> HeaderLines() const;
    // Replaces every block with one per search-list node, with one question beep per block. The
    // texts (the wizard's selected row) play no part. 1.
    int Rebuild(const char* label, const char* capacity, const char* fileSystem);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void BuildBlocks(bool beep);

    int m_nShownDisk = 0;
    int m_nStyle = 0;
    int m_nDiskIndex = 0;
    int64_t m_i64Sectors = 0;
    int64_t m_i64DiskUid = 0;
};
