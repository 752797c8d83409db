// The review map of the partition-recovery wizard: a disk row whose blocks are the nodes of the
// disk model's search list (the proposed layout) instead of the disk's partitions. It is rebuilt
// when the wizard asks, and clicks on its own area do nothing.
#pragma once

#include <array>
#include <cstdint>

#include "controls/StaticEx.h"

class CStaticEx_Disk_Partitioin_Recovery : public CStatic {
public:
    static constexpr int kMaxBlocks = 128;

    explicit CStaticEx_Disk_Partitioin_Recovery(QWidget* parent = nullptr);
    ~CStaticEx_Disk_Partitioin_Recovery() override;

    // Disk whose sectors the row uses; set before the window is created. 2.
    int SetDiskIndex(int disk);
    int GetDiskIndex() const { return m_nDiskIndex; }
    // Creates the window as a visible notifying child and builds the blocks (silently).
    BOOL CreateRow(const RECT& rect, QWidget* parent, UINT id);
    void DestroyWindow();
    bool HasWindow() const { return m_bCreated; }

    void SetDisk(int disk, int style, int64_t uid);
    int SetExtent(int64_t sectors);
    int SetTitle(const char* text);
    int GetTitle(char* out) const;
    int64_t GetSlotStart(int slot) const;
    // Replaces every block with one per search-list node, with one question beep per block. The
    // texts (the wizard's selected row) play no part. 1.
    int Rebuild(const char* label, const char* capacity, const char* fileSystem);

    CStaticEx* Block(int slot) const;
    int BlockCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Slot {
        char name[512];
        int disk;
        int64_t start;
        CStaticEx* block;
    };
    void BuildBlocks(bool beep);
    void FreeBlocks();

    std::array<Slot, kMaxBlocks> m_slots{};
    int m_nShownDisk = 0;
    int m_nStyle = 0;
    int m_nDiskIndex = 0;
    char m_szTitle[256] = {};
    int64_t m_i64Sectors = 0;
    int64_t m_i64DiskUid = 0;
    bool m_bCreated = false;
};
