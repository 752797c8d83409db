// What the rows of the disk map share: a row window hidden until it is created, whose partition
// blocks it makes as its children and owns, freeing them when it is destroyed, created again or
// deleted, and a title that the owner keeps in it and nothing draws.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/StaticEx.h"

class CDiskMapRow : public CStatic {
public:
    ~CDiskMapRow() override;

    // Frees the blocks and hides the row; the row keeps its settings.
    void DestroyWindow();
    bool HasWindow() const { return m_bCreated; }

    // Zeroes the 256-byte title and copies the text into it, cut to 255 characters. 2.
    int SetTitle(const char* text);
    // Copies the 256 bytes of the title to out. 2.
    int GetTitle(char* out) const;

    // The blocks in slot order (null past the last).
    CStaticEx* Block(int slot) const;
    int BlockCount() const { return int(m_slots.size()); }
    // The name the block of `disk` starting at `start` shows; null where no block starts there.
    const char* BlockNameAt(int disk, uint64_t start) const;

protected:
    struct Slot {
        char name[512];
        int disk;
        uint8_t flag;
        uint64_t start;
        uint64_t length;
        CStaticEx* block;
    };

    explicit CDiskMapRow(QWidget* parent);

    // Creates the row window, a child of parent at rect, after freeing the blocks of an earlier
    // one. FALSE, with nothing changed, when neither parent nor the row has a parent.
    BOOL CreateRowWindow(DWORD style, const RECT& rect, QWidget* parent, UINT id);
    // A new last slot with its block window created at rect; the caller fills in the block.
    Slot& AddSlot(const char* name, int disk, uint64_t start, const CRect& rect);
    // The start of a slot; 0 past the last.
    uint64_t SlotStart(int slot) const;
    void FreeBlocks();

    std::vector<Slot> m_slots;

private:
    char m_szTitle[256] = {};
    bool m_bCreated = false;
};
