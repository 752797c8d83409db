/*
 * Shows a proposed partition layout as a disk strip, taking its blocks from the search list in
 * g_MyPartition. CreateRow builds them once in silence; Rebuild frees them and builds again from
 * the list as it then stands. Two disk numbers are in play: m_nDiskIndex supplies sector size,
 * total and block keys, while m_nShownDisk appears only in the header text. SetDiskIndex must
 * therefore come before CreateRow, whereas SetDisk and SetExtent affect only what the header
 * paints.
 */
#include "controls/StaticEx_Disk_Partitioin_Recovery.h"

#include <QMouseEvent>
#include <QPainter>

#include <vector>

#include "controls/DiskMapPainting.h"
#include "controls/DiskSlotGeometry.h"
#include "controls/StaticEx_Disk.h"
#include "disk/MyPartition.h"

CStaticEx_Disk_Partitioin_Recovery::CStaticEx_Disk_Partitioin_Recovery(QWidget* parent) : CDiskMapRow(parent) {}

CStaticEx_Disk_Partitioin_Recovery::~CStaticEx_Disk_Partitioin_Recovery() = default;

int CStaticEx_Disk_Partitioin_Recovery::SetDiskIndex(int disk) {
    m_nDiskIndex = disk;
    return 2;
}

BOOL CStaticEx_Disk_Partitioin_Recovery::CreateRow(const RECT& rect, QWidget* parent, UINT id) {
    if (!CreateRowWindow(WS_CHILD | WS_VISIBLE | SS_NOTIFY, rect, parent, id)) return FALSE;
    BuildBlocks(false);
    return TRUE;
}

// Leaves m_nDiskIndex alone, so the number shown can differ from the disk whose sector size is
// used.
void CStaticEx_Disk_Partitioin_Recovery::SetDisk(int disk, int style, int64_t uid) {
    m_nShownDisk = disk;
    m_nStyle = style;
    m_i64DiskUid = uid;
}

int CStaticEx_Disk_Partitioin_Recovery::SetExtent(int64_t sectors) {
    m_i64Sectors = sectors;
    return 2;
}

int64_t CStaticEx_Disk_Partitioin_Recovery::GetSlotStart(int slot) const { return int64_t(SlotStart(slot)); }

int CStaticEx_Disk_Partitioin_Recovery::Rebuild(const char*, const char*, const char*) {
    // BuildBlocks adds slots without clearing, so the old ones must go first or the new blocks
    // would come on top of them.
    FreeBlocks();
    BuildBlocks(true);
    update();
    return 1;
}

void CStaticEx_Disk_Partitioin_Recovery::BuildBlocks(bool beep) {
    const int d = m_nDiskIndex;
    const uint32_t bytesPerSector = SlotBytesPerSector(d);
    struct Entry {
        char name[256];
        int disk;
        uint64_t start, length;
    };
    std::vector<Entry> entries;
    // A layout of more than 128 nodes shows its first 128.
    for (int rc = g_MyPartition.FirstSearchPartition(); rc && !g_MyPartition.SearchCursorAtEnd() &&
                                                        entries.size() < size_t(kMaxBlocks);
         rc = g_MyPartition.NextSearchPartition()) {
        // Zeroed, so an entry whose length is not filled in counts as 0 sectors and gets the equal
        // share alone.
        Entry entry{};
        char fileSystem[256] = {};
        uint8_t listed = 0;
        g_MyPartition.GetSearchCursorPartition(entry.name, fileSystem, &entry.disk, &listed, &entry.start);
        g_MyPartition.GetSearchPartitionLength(entry.disk, entry.start, &entry.length);
        entries.push_back(entry);
    }
    std::vector<uint64_t> lengths;
    for (const Entry& entry : entries) lengths.push_back(entry.length);
    // Uses the same placement as the ordinary disk row, so equal lists look alike in both maps.
    const std::vector<CRect> rects =
        CStaticEx_Disk::LayoutBlocks(GetClientRect(), g_MyPartition.GetDiskTotalSectors(d), lengths);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const Slot& slot = AddSlot(entry.name, entry.disk, entry.start, rects[i]);
        char name[512] = {}, fileSystem[512] = {};
        uint64_t totalBytes = 0, freeBytes = 0, usedBytes = 0;
        g_MyPartition.GetSearchPartitionDetails(entry.disk, entry.start, name, &totalBytes, &freeBytes, &usedBytes,
                                                fileSystem);
        const std::string sizeText = CMyPartition::FormatSize(double(entry.length) * double(bytesPerSector));
        // Error flag and id come from a partition of this row's disk at the same start, if any:
        // the disk chosen for the search need not be the one last clicked in a disk map.
        slot.block->SetPartition(totalBytes, usedBytes, freeBytes, entry.name, sizeText.c_str(), fileSystem,
                                 g_MyPartition.GetSearchPartitionKind(entry.start),
                                 int64_t(g_MyPartition.GetPartitionUid(d, entry.start)),
                                 g_MyPartition.PartitionHasError(d, entry.start));
        slot.block->SetState(CStaticEx::kNormal);
        // The key holds the row's disk index, while the slot keeps the disk number read from the
        // search list.
        slot.block->SetKey(d, int64_t(entry.start));
        slot.block->SetTitle(name);
        // Qt leaves a child hidden when it is added to a parent that is already visible, as
        // happens in Rebuild, so it needs an explicit show.
        slot.block->show();
        if (beep) MessageBeep(MB_ICONQUESTION);
    }
}

// The number comes from SetDisk but the sector size from SetDiskIndex. An extent of 1000000 with
// 512 bytes per sector gives the text for 512000000 bytes; until SetExtent is called the size is
// that of 0 sectors.
std::array<QString, 3> CStaticEx_Disk_Partitioin_Recovery::HeaderLines() const {
    const uint32_t bytesPerSector = SlotBytesPerSector(m_nDiskIndex);
    return {QString::asprintf("Disk %d", m_nShownDisk), DiskStyleText(m_nStyle),
            QString::fromStdString(CMyPartition::FormatSize(double(m_i64Sectors) * bytesPerSector))};
}

void CStaticEx_Disk_Partitioin_Recovery::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    const std::array<QString, 3> lines = HeaderLines();
    // The band is painted first, since it would otherwise cover the frame and the text.
    PaintFoundRowBand(&dc, GetClientRect(), kFoundRowBandFrom, kFoundRowBandTo);
    DrawFoundRowFrameAndLines(&dc, GetClientRect(), lines[0], lines[1], lines[2]);
}

// The row's own area takes no clicks; its blocks handle theirs.
void CStaticEx_Disk_Partitioin_Recovery::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Qt's default handler would pass a double-click on to mousePressEvent; accepting it here also
// keeps it from the parent widget.
void CStaticEx_Disk_Partitioin_Recovery::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
