/*
 * Keeps a row's partition blocks as slots, each holding a name, a disk, a start and an owned child
 * window. CreateRowWindow clears what an earlier creation left, and a derived row then adds its
 * blocks through AddSlot. The slots are freed by the same FreeBlocks on re-creation, DestroyWindow
 * and deletion.
 */
#include "controls/DiskMapRow.h"

#include <cstring>

CDiskMapRow::CDiskMapRow(QWidget* parent) : CStatic(parent) { hide(); }

CDiskMapRow::~CDiskMapRow() { FreeBlocks(); }

BOOL CDiskMapRow::CreateRowWindow(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    // Tested before FreeBlocks, so a refused call keeps the existing blocks.
    if (!parent && !parentWidget()) return FALSE;
    FreeBlocks();
    Create(QString(), style, rect, parent, id);
    m_bCreated = true;
    return TRUE;
}

void CDiskMapRow::DestroyWindow() {
    FreeBlocks();
    hide();
    m_bCreated = false;
}

void CDiskMapRow::FreeBlocks() {
    for (Slot& slot : m_slots) delete slot.block;
    m_slots.clear();
}

CDiskMapRow::Slot& CDiskMapRow::AddSlot(const char* name, int disk, uint64_t start, const CRect& rect) {
    // Slot{} zeroes the whole name, so copying at most 511 characters leaves it terminated. The
    // returned reference holds only until the next AddSlot, which may move the vector.
    Slot& slot = m_slots.emplace_back(Slot{});
    std::strncpy(slot.name, name, sizeof slot.name - 1);
    slot.disk = disk;
    slot.start = start;
    slot.block = new CStaticEx(this);
    slot.block->CreateBlock(rect, this);
    return slot;
}

CStaticEx* CDiskMapRow::Block(int slot) const {
    return slot >= 0 && slot < BlockCount() ? m_slots[size_t(slot)].block : nullptr;
}

const char* CDiskMapRow::BlockNameAt(int disk, uint64_t start) const {
    // The returned name points into the slot and is good only while m_slots stays unchanged.
    for (const Slot& slot : m_slots)
        if (slot.block && slot.disk == disk && slot.start == start) return slot.name;
    return nullptr;
}

uint64_t CDiskMapRow::SlotStart(int slot) const {
    return slot >= 0 && slot < BlockCount() ? m_slots[size_t(slot)].start : 0;
}

int CDiskMapRow::SetTitle(const char* text) {
    std::memset(m_szTitle, 0, sizeof m_szTitle);
    if (text) std::strncpy(m_szTitle, text, sizeof m_szTitle - 1);
    return 2;
}

int CDiskMapRow::GetTitle(char* out) const {
    // Copies 256 bytes whatever the title's length, so out needs that much room.
    std::memcpy(out, m_szTitle, sizeof m_szTitle);
    return 2;
}
