/*
 * Shows the result list of g_MyPartition as a disk strip with one block per result. Create opens
 * the window, Layout walks the list and computes the rectangles, and AddBlock turns each one into
 * a filled slot; a resize runs Layout again and moves the existing blocks. m_nDiskSlot selects the
 * disk whose total and sector size are used, so SetDiskSlot must precede Create, while
 * m_nDiskNumber, the style and m_u64DiskSectors only feed the header.
 */
#include "controls/StaticEx_Disk_Result.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controls/DiskMapPainting.h"
#include "controls/DiskSlotGeometry.h"
#include "disk/MyPartition.h"

CStaticEx_Disk_Result::CStaticEx_Disk_Result(QWidget* parent) : CDiskMapRow(parent) {}

CStaticEx_Disk_Result::~CStaticEx_Disk_Result() = default;

BOOL CStaticEx_Disk_Result::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    // A null parent falls back to the widget's present one.
    if (!CreateRowWindow(style, rect, parent ? parent : parentWidget(), id)) return FALSE;
    for (const Placed& result : Layout()) AddBlock(result);
    return TRUE;
}

// The number is only painted; sector size and total depend on SetDiskSlot instead.
int CStaticEx_Disk_Result::SetDisk(int number, int style, int a, int b) {
    m_nDiskNumber = number;
    m_nDiskStyle = style;
    m_nA = a;
    m_nB = b;
    m_bChanged = 0;
    return 0;
}

int CStaticEx_Disk_Result::SetDiskSlot(int slot) {
    m_nDiskSlot = slot;
    return 2;
}

int CStaticEx_Disk_Result::SetDiskSectors(uint64_t sectors) {
    m_u64DiskSectors = sectors;
    return 2;
}

uint64_t CStaticEx_Disk_Result::GetBlockStart(int index) const { return SlotStart(index); }

void CStaticEx_Disk_Result::ClearSelection() {
    for (Slot& slot : m_slots) {
        slot.block->SetState(CStaticEx::kNormal);
        slot.block->update();
    }
}

// Every block is set, so at most the blocks matching both disk and start stay selected, and a pair
// that matches none clears the selection.
void CStaticEx_Disk_Result::Select(int disk, uint64_t start) {
    for (Slot& slot : m_slots) {
        const bool match = slot.disk == disk && slot.start == start;
        slot.block->SetState(match ? CStaticEx::kSelected : CStaticEx::kNormal);
        slot.block->update();
    }
    m_bChanged = 0;
}

// Tests prefixes without regard to case: at most n characters of the name are compared with n of
// the prefix, so a shorter name cannot match. "ntfs" gives 2, "EXT4" fails against "EXT3" and
// gives 7, and null, read as an empty name, also gives 7.
int CStaticEx_Disk_Result::ColourClassOf(const char* fileSystem) {
    const char* fs = fileSystem ? fileSystem : "";
    const int length = int(std::strlen(fs));
    auto is = [fs, length](const char* prefix, int n) {
        return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, fs, std::min(length, n), prefix, n) == CSTR_EQUAL;
    };
    // Must come before the "FAT" test, which would match "FAT32" too and return 3.
    if (is("FAT32", 5)) return 1;
    if (is("NTFS", 4)) return 2;
    if (is("FAT", 3) || is("FAT16", 5)) return 3;
    if (is("Dynamic Disk", 12) || is("GPT Reserved Partition", 12)) return 4;
    if (is("SWAP", 4)) return 5;
    if (is("EXT3", 4)) return 6;
    return 7;
}

uint32_t CStaticEx_Disk_Result::BytesPerSector() const {
    return SlotBytesPerSector(m_nDiskSlot);
}

// Moves the model's result cursor from the first entry to the end, so the loop must not call
// anything else that moves it. No first result gives an empty layout.
std::vector<CStaticEx_Disk_Result::Placed> CStaticEx_Disk_Result::Layout() const {
    std::vector<Placed> placed;
    const CRect R = GetClientRect();
    const uint64_t total = g_MyPartition.GetDiskTotalSectors(m_nDiskSlot);
    int x = kHeaderWidth;
    // A row narrower than its header leaves the blocks no width to share.
    const int available = std::max(0, R.Width() - kHeaderWidth);
    const int twoThirds = int(available / 3.0 * 2), oneThird = int(available / 3.0);
    // At least 1, to keep the division below valid when the list is empty.
    const unsigned count = unsigned(std::max(1, g_MyPartition.GetResultListCount()));
    const int share = int(unsigned(twoThirds) / count);
    if (!g_MyPartition.FirstResultPartition()) return placed;
    while (!g_MyPartition.ResultCursorAtEnd()) {
        Placed result{};
        g_MyPartition.GetResultCursorPartition(result.name, result.fileSystem, &result.disk, &result.flag,
                                               &result.start);
        g_MyPartition.GetResultPartitionLength(result.disk, result.start, &result.length);
        // A disk of no sectors (or an unreadable one) gives every result no share of its own.
        const float fraction = total != 0 ? float(result.length) / float(total) : 0.0f;
        // With 600 pixels available and two results, the share is 200 and the proportional third
        // 200. A first result covering a quarter of the disk ends at 120 + 200 + 50 = 370, and the
        // next starts kBlockGap further on.
        const double right = g_MyPartition.IsLastResultPartition() ? double(R.right - kBlockRightMargin)
                                                                   : x + share + oneThird * double(fraction);
        // The fraction is not limited to 1, so a huge length over a small total could exceed the
        // range of int, and converting such a double is undefined; hence the clamp before the
        // cast.
        result.rect = CRect(x, R.top + kBlockTop, int(std::clamp(right, -1e9, 1e9)), R.top + kBlockBottom);
        placed.push_back(result);
        x += result.rect.Width() + kBlockGap;
        g_MyPartition.NextResultPartition();
    }
    return placed;
}

void CStaticEx_Disk_Result::AddBlock(const Placed& result) {
    Slot& slot = AddSlot(result.name, result.disk, result.start, result.rect);
    slot.flag = result.flag;
    const std::string sizeText = CMyPartition::FormatSize(double(result.length) * double(BytesPerSector()));
    char name[512] = {}, fileSystem[512] = {};
    uint64_t totalBytes = 0, freeBytes = 0, usedBytes = 0;
    g_MyPartition.GetResultPartitionDetails(result.disk, result.start, name, &totalBytes, &freeBytes, &usedBytes,
                                            fileSystem);
    // Used precedes free here, the reverse of the order in which GetResultPartitionDetails fills
    // them. The file system text is left empty; SetFsKind below passes on its colour class.
    slot.block->SetPartition(totalBytes, usedBytes, freeBytes, result.name, sizeText.c_str(), "",
                             g_MyPartition.GetPartitionKind(result.disk, result.start),
                             int64_t(g_MyPartition.GetPartitionUidB(result.disk, result.start)),
                             g_MyPartition.PartitionHasError(result.disk, result.start));
    slot.block->SetState(CStaticEx::kNormal);
    slot.block->SetKey(m_nDiskSlot, int64_t(result.start));
    slot.block->SetTitle(name);
    // Classified from the file system name that the list cursor gave, not from the one in the
    // details.
    slot.block->SetFsKind(ColourClassOf(result.fileSystem));
}

// The same results again at the new size; results the list gained since the blocks were made get
// no block.
void CStaticEx_Disk_Result::resizeEvent(QResizeEvent* event) {
    CDiskMapRow::resizeEvent(event);
    // Qt can send a resize before Create has made the window, when there are no blocks to move.
    if (!HasWindow()) return;
    const std::vector<Placed> placed = Layout();
    // Blocks and results are paired by position and both counts are checked, as the list may have
    // grown or shrunk since. Only the name and the rectangle are renewed; disk, start and the
    // block's figures stay as built.
    for (size_t i = 0; i < placed.size() && i < m_slots.size(); ++i) {
        std::memset(m_slots[i].name, 0, sizeof m_slots[i].name);
        // One byte less than the buffer is copied, so the zero from memset always ends a long
        // name.
        std::strncpy(m_slots[i].name, placed[i].name, sizeof m_slots[i].name - 1);
        m_slots[i].block->setGeometry(placed[i].rect.ToQRect());
    }
}

int CStaticEx_Disk_Result::PaintBand(CDC* dc, COLORREF from, COLORREF to) {
    PaintFoundRowBand(dc, GetClientRect(), from, to);
    return 0;
}

// The band goes first because it would cover the frame and lines. The size multiplies the
// SetDiskSectors count by the sector size of the disk slot, not of the number shown.
int CStaticEx_Disk_Result::DrawHeader(CDC* dc) {
    PaintBand(dc, kFoundRowBandFrom, kFoundRowBandTo);
    DrawFoundRowFrameAndLines(
        dc, GetClientRect(), QString::asprintf("Disk %d", m_nDiskNumber), DiskStyleText(m_nDiskStyle),
        QString::fromStdString(CMyPartition::FormatSize(double(m_u64DiskSectors) * double(BytesPerSector()))));
    return 0;
}

void CStaticEx_Disk_Result::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    DrawHeader(&dc);
}

// The row's own area takes no clicks; its blocks handle theirs.
void CStaticEx_Disk_Result::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Overridden because Qt's default handler would call mousePressEvent; accepting the event keeps it
// from reaching the parent widget.
void CStaticEx_Disk_Result::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
