/*
 * Shows one disk as a horizontal strip with a child block per listed partition, up to kMaxBlocks.
 * CreateRow makes the window, then BuildBlocks walks the list in g_MyPartition, places the entries
 * with LayoutBlocks and fills one slot for each; a resize reuses the lengths kept in those slots.
 * Selection lives in the blocks' own states, while the header is painted from the hover flag and
 * m_nRowState. A click on the row selects nothing here but leaves the choice in global variables.
 * Disk index, selectability and naming mode are read while the blocks are built, so they must be
 * set before CreateRow.
 */
#include "controls/StaticEx_Disk.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <vector>

#include "controls/DiskMapPainting.h"
#include "controls/DiskSlotGeometry.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "disk/PartitionNaming.h"
#include "platform/qt/Resources.h"

// Qt reports mouse moves without a pressed button only when tracking is on, and the hover look
// depends on them.
CStaticEx_Disk::CStaticEx_Disk(QWidget* parent) : CDiskMapRow(parent) { setMouseTracking(true); }

CStaticEx_Disk::~CStaticEx_Disk() = default;

int CStaticEx_Disk::SetDiskIndex(int disk) {
    m_nDiskIndex = disk;
    return 2;
}

BOOL CStaticEx_Disk::CreateRow(const RECT& rect, QWidget* parent, UINT id) {
    if (!CreateRowWindow(WS_CHILD | WS_VISIBLE | SS_NOTIFY, rect, parent, id)) return FALSE;
    // A row that is destroyed and created again must not start with the hover of its earlier
    // window.
    m_hover.OnLeave();
    BuildBlocks();
    return TRUE;
}

// In a client 720 wide, lengths 750 and 250 on a disk of 1000 sectors have 600 pixels to share:
// 400 equally, 200 by length. The first block runs from 120 to 120 + 200 + 150 = 470; the second
// starts at 474 and is stretched to 714 whatever its length.
std::vector<CRect> CStaticEx_Disk::LayoutBlocks(const CRect& client, uint64_t totalSectors,
                                                const std::vector<uint64_t>& lengths) {
    std::vector<CRect> rects;
    // At least 1, so that an empty list does not divide by zero below.
    const int n = std::max<int>(1, int(lengths.size()));
    const int avail = std::max(0, int(client.Width()) - kHeaderWidth);
    const int fixed = int(double(avail) / 3 * 2);
    const int proportional = int(double(avail) / 3);
    const int share = fixed / n;
    int x = kHeaderWidth;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // A disk of no sectors gives every entry the equal share alone.
        float ratio = totalSectors ? float(lengths[i]) / float(totalSectors) : 0.0f;
        // An entry longer than the disk's total gets the whole proportional third and no more.
        ratio = std::clamp(ratio, 0.0f, 1.0f);
        int right = i + 1 == lengths.size() ? int(client.right) - kBlockRightMargin
                                            : x + share + int(float(proportional) * ratio);
        // In a narrow row the fixed right edge of the last block can lie left of x; the block then
        // has zero width, not a negative one.
        right = std::max(right, x);
        rects.emplace_back(x, int(client.top) + kBlockTop, right, int(client.top) + kBlockBottom);
        x = right + kBlockGap;
    }
    return rects;
}

void CStaticEx_Disk::BuildBlocks() {
    const int d = m_nDiskIndex;
    const uint64_t total = g_MyPartition.GetDiskTotalSectors(d);
    struct Entry {
        char name[256];
        int disk;
        uint64_t start, length;
    };
    std::vector<Entry> entries;
    // The row holds at most 128 blocks: a longer list shows its first 128 entries, the last of
    // them reaching the end of the strip.
    for (int rc = g_MyPartition.FirstPartition(d); rc == 2 && entries.size() < size_t(kMaxBlocks);
         rc = g_MyPartition.NextPartition()) {
        // The cursor is tested before it is read; a result of 2 alone is not taken as proof of an
        // entry.
        if (g_MyPartition.PartitionCursorAtEnd()) break;
        Entry entry{};
        char fileSystem[256] = {};
        uint8_t flag = 0;
        g_MyPartition.GetCursorPartition(entry.name, fileSystem, &entry.disk, &flag, &entry.start);
        g_MyPartition.GetPartitionLength(entry.disk, g_MyPartition.GetDiskStyle(entry.disk), entry.start,
                                         &entry.length);
        entries.push_back(entry);
    }
    std::vector<uint64_t> lengths;
    for (const Entry& entry : entries) lengths.push_back(entry.length);
    // Placed only after the whole list is read, because each width depends on the number of
    // entries and the last one is stretched to the margin.
    const std::vector<CRect> rects = LayoutBlocks(GetClientRect(), total, lengths);
    // The names are read once here, never while painting.
    std::optional<PartitionNamer> namer;
    if (m_bNamedThroughCopies) namer.emplace(d, SlotBytesPerSector(d));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        char name[512] = {}, fileSystem[512] = {};
        uint64_t totalBytes = 0, freeBytes = 0, usedBytes = 0;
        g_MyPartition.GetPartitionDetails(entry.disk, entry.start, name, &totalBytes, &freeBytes, &usedBytes,
                                          fileSystem);
        const int kind = g_MyPartition.GetPartitionKind(entry.disk, entry.start);
        // The model's names stand when there is no namer or the entry is empty. An empty entry
        // must skip the namer, since start + length - 1 would fall before its start; start 2048
        // with length 1000 gives the inclusive end 3047.
        ShownPartition shown{fileSystem, entry.name};
        // Read over the range a click on the block picks.
        if (namer && entry.length)
            shown = namer->Name(kind, entry.start, entry.start + entry.length - 1, fileSystem, entry.name);
        const bool renamed = shown.name != entry.name;
        Slot& slot = AddSlot(shown.name.c_str(), entry.disk, entry.start, rects[i]);
        slot.length = entry.length;
        const std::string sizeText = CMyPartition::FormatSize(double(entry.length) * double(SlotBytesPerSector(d)));
        // Used comes before free here, while GetPartitionDetails fills free before used. Both have
        // the same type, so a swap would compile unnoticed.
        slot.block->SetPartition(totalBytes, usedBytes, freeBytes, shown.name.c_str(), sizeText.c_str(),
                                 shown.fileSystem.c_str(), kind,
                                 int64_t(g_MyPartition.GetPartitionUidB(entry.disk, entry.start)),
                                 g_MyPartition.PartitionHasError(entry.disk, entry.start));
        // SetSelectable does not touch existing blocks; its value reaches them here and in
        // SelectPartition.
        slot.block->SetState(m_bSelectable == 1 ? CStaticEx::kNormal : CStaticEx::kDisabled);
        // The key carries the row's disk index, whereas the slot keeps the disk number of the list
        // entry, which SelectPartition compares.
        slot.block->SetKey(d, int64_t(entry.start));
        slot.block->SetTitle(renamed ? shown.name.c_str() : name);
    }
}

// Takes the lengths saved in the slots, so the partition list is not walked again. With no slots
// yet it does nothing.
void CStaticEx_Disk::RelayoutBlocks() {
    std::vector<uint64_t> lengths;
    for (const Slot& slot : m_slots) {
        // Stopping at the first slot without a block keeps rects[i] matched to m_slots[i];
        // skipping it would shift all later ones.
        if (!slot.block) break;
        lengths.push_back(slot.length);
    }
    const std::vector<CRect> rects = LayoutBlocks(GetClientRect(), g_MyPartition.GetDiskTotalSectors(m_nDiskIndex),
                                                  lengths);
    for (size_t i = 0; i < rects.size(); ++i) {
        m_slots[i].block->setGeometry(rects[i].ToQRect());
        m_slots[i].block->update();
    }
}

void CStaticEx_Disk::resizeEvent(QResizeEvent* event) {
    CDiskMapRow::resizeEvent(event);
    RelayoutBlocks();
}

// Changes the header data and the row state but not the blocks, which stay those of the disk they
// were built for.
void CStaticEx_Disk::SetDisk(int disk, int style, int64_t uid) {
    m_nDiskIndex = disk;
    m_nStyle = style;
    m_i64DiskUid = uid;
    m_nRowState = m_bSelectable == 1 ? 0 : 2;
}

int CStaticEx_Disk::SetExtent(int64_t sectors) {
    m_i64Sectors = sectors;
    m_bExtentSet = true;
    return 2;
}

// m_bExtentSet tells a count of 0 given by SetExtent from no count at all. For 2097152 sectors of
// 512 bytes the text is that of 1073741824 bytes.
std::string CStaticEx_Disk::HeaderSizeText() const {
    const uint32_t bytesPerSector = SlotBytesPerSector(m_nDiskIndex);
    double sectors = double(m_i64Sectors);
    if (!m_bExtentSet) sectors = bytesPerSector ? double(g_MyPartition.GetDiskTotalSectors(m_nDiskIndex)) : 0;
    return CMyPartition::FormatSize(sectors * double(bytesPerSector));
}

int64_t CStaticEx_Disk::GetSlotStart(int slot) const { return int64_t(SlotStart(slot)); }

void CStaticEx_Disk::SetBlockState(CStaticEx* block, int state) {
    if (block->GetState() == state) return;
    block->SetState(state);
    block->update();
}

// States 0 and 1 both make the blocks normal, which also drops a selection, and 2 disables them.
// Any other value is stored but leaves the blocks alone.
void CStaticEx_Disk::SetState(int state) {
    m_nRowState = state;
    if (state != 0 && state != 1 && state != 2) return;
    const int blockState = state == 2 ? CStaticEx::kDisabled : CStaticEx::kNormal;
    for (const Slot& slot : m_slots)
        if (slot.block) SetBlockState(slot.block, blockState);
}

void CStaticEx_Disk::SelectPartition(int disk, int64_t start) {
    if (m_bSelectable != 1) {
        for (const Slot& slot : m_slots)
            if (slot.block) SetBlockState(slot.block, CStaticEx::kDisabled);
        m_nRowState = 2;
        return;
    }
    // Disabled blocks have to become normal first, because the loop below resets only selected
    // ones.
    if (m_nRowState != 0) SetState(0);
    for (const Slot& slot : m_slots) {
        if (!slot.block) continue;
        if (slot.disk == disk && int64_t(slot.start) == start) {
            slot.block->SetState(CStaticEx::kSelected);
            slot.block->update();
        } else if (slot.block->GetState() == CStaticEx::kSelected) {
            SetBlockState(slot.block, CStaticEx::kNormal);
        }
    }
}

BOOL CStaticEx_Disk::HasSelection() const {
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [](const Slot& slot) { return slot.block && slot.block->GetState() == CStaticEx::kSelected; });
}

void CStaticEx_Disk::ClearSelection() {
    for (const Slot& slot : m_slots)
        if (slot.block && slot.block->GetState() == CStaticEx::kSelected) SetBlockState(slot.block, CStaticEx::kNormal);
}

void CStaticEx_Disk::SetBlocksClickable(BYTE clickable) {
    for (const Slot& slot : m_slots) {
        if (!slot.block) continue;
        slot.block->SetClickable(clickable);
        slot.block->update();
    }
}

// Only row state 1 is cleared; a disabled row (2) stays disabled whichever disk is passed.
int CStaticEx_Disk::ResetIfOtherDisk(int disk) {
    if (m_nRowState == 1 && disk != m_nDiskIndex) {
        m_nRowState = 0;
        update();
    }
    return 1;
}

// Takes the selection away from other blocks but never gives it to the named one. Disk and start
// must both match for a block to keep it.
int CStaticEx_Disk::DeselectOthers(int disk, int64_t start) {
    for (const Slot& slot : m_slots)
        if (slot.block && slot.block->GetState() == CStaticEx::kSelected &&
            (slot.disk != disk || int64_t(slot.start) != start))
            SetBlockState(slot.block, CStaticEx::kNormal);
    return 1;
}

void CStaticEx_Disk::DrawDiskHeader(CDC* dc) {
    const CRect c = GetClientRect();
    const CRect headerBand(c.left + 2, c.top + 2, c.right - 1, c.top + 64);
    struct Look {
        CRect band;
        COLORREF from, to, frame, corner;
    } look{};
    // Hover is tested first and so overrides the look of the row state. Without hover, state 1
    // fills the row down to its bottom edge, the others only the top band.
    if (m_hover.hover == 1)
        look = {headerBand, RGB(250, 250, 250), RGB(250, 250, 250), RGB(211, 211, 211), RGB(229, 229, 229)};
    else if (m_nRowState == 0)
        look = {headerBand, RGB(250, 250, 250), RGB(229, 229, 229), RGB(211, 211, 211), RGB(229, 229, 229)};
    else if (m_nRowState == 1)
        look = {CRect(c.left + 2, c.top + 2, c.right - 2, c.bottom - 2), RGB(250, 250, 250), RGB(250, 250, 250),
                RGB(168, 214, 239), RGB(168, 214, 239)};
    else
        look = {headerBand, RGB(220, 220, 220), RGB(51, 102, 204), RGB(220, 220, 220), RGB(220, 220, 220)};
    PaintMapBand(dc, look.band, look.from, look.to, 0);
    DrawRoundedFrame(dc, c, look.frame, look.corner, true);

    CFont light, bold;
    light.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Verdana");
    bold.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Verdana");
    dc->SetBkMode(TRANSPARENT);
    CFont* previous = dc->SelectObject(&bold);
    dc->TextOut(54, 10, QString::asprintf("Disk %d", m_nDiskIndex));
    dc->SelectObject(&light);
    dc->TextOut(12, 26, DiskStyleText(m_nStyle));
    dc->TextOut(12, 40, QString::fromStdString(HeaderSizeText()));
    // The earlier font goes back before the two local fonts are destroyed, so that the device
    // context is not left with one of them selected.
    dc->SelectObject(previous);
    dc->DrawImage(CRect(c.left + 15, c.top + 2, c.left + 47, c.top + 34), LoadResourceIconImage(249));
}

void CStaticEx_Disk::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    DrawDiskHeader(&dc);
}

void CStaticEx_Disk::mouseMoveEvent(QMouseEvent*) {
    if (m_bSelectable != 1) return;
    // Moves arrive in quick succession, so the row is repainted only when OnMove returns true.
    if (m_hover.OnMove()) update();
}

void CStaticEx_Disk::leaveEvent(QEvent* event) {
    m_hover.OnLeave();
    update();
    CDiskMapRow::leaveEvent(event);
}

void CStaticEx_Disk::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    // Runs before the checks below, so even a click on a row that cannot be chosen refreshes the
    // undo and redo state.
    g_MyPartition.UpdateUndoRedoState();
    if (g_bCopyDiskRunning == 1 || m_bSelectable != 1) return;
    g_bRangeRowClicked = 1;
    g_bRecoverRowClicked = 1;
    g_bMapClicked = 1;
    g_nCurrentDisk = m_nDiskIndex;
    // Start 0 is stored with the disk index because the click picks the disk as a whole, not one
    // of its partitions.
    g_u64CurrentStart = 0;
    g_bPanelSelectionChanged = 1;
}

// Qt delivers a press before the double-click, so mousePressEvent has already made this disk the
// current one.
void CStaticEx_Disk::mouseDoubleClickEvent(QMouseEvent* event) {
    if (g_bCopyDiskRunning == 1 || m_bSelectable != 1) return;
    if (event->button() == Qt::RightButton) {
        g_bRangeRowClicked = 1;
        g_bRecoverRowClicked = 1;
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    g_bRangeRowClicked = 1;
    g_bRecoverRowClicked = 1;
    // The callback may be unset, in which case a left double-click only raises the two flags.
    if (const auto run = GetDiskMapDialogs().runProperties) run(this);
}
