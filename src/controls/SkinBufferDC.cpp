#include "controls/SkinBufferDC.h"

#include <map>

namespace {

// The skinned controls repaint on every step of a held arrow and every header paint.
CBitmap* SkinBitmap(UINT id) {
    static std::map<UINT, CBitmap> cache;
    CBitmap& bitmap = cache[id];
    if (!bitmap.IsCreated() && !bitmap.LoadBitmap(id)) return nullptr;
    return &bitmap;
}

void BlitSkinBitmap(CDC* dc, UINT id, const CRect& target, bool stretch, int width, int height) {
    CBitmap* bitmap = SkinBitmap(id);
    if (!bitmap) return;
    CDC work;
    work.CreateCompatibleDC(dc);
    work.SelectObject(bitmap);
    CSize size = bitmap->GetSize();
    if (stretch) {
        dc->StretchBlt(target.left, target.top, target.Width(), target.Height(), &work, 0, 0, size.cx, size.cy, SRCCOPY);
    } else {
        dc->BitBlt(target.left, target.top, width < 0 ? size.cx : width, height < 0 ? size.cy : height, &work, 0, 0,
                   SRCCOPY);
    }
}

}  // namespace

void CopySkinBitmap(CDC* dc, UINT id, int x, int y, int width, int height) {
    BlitSkinBitmap(dc, id, CRect(x, y, x, y), false, width, height);
}

void StretchSkinBitmap(CDC* dc, UINT id, const CRect& target) { BlitSkinBitmap(dc, id, target, true, 0, 0); }

CSkinBufferDC::CSkinBufferDC(CDC* target, const CRect& rect) : m_bitmap(new CBitmap), m_target(target), m_rect(rect) {
    CreateCompatibleDC(target);
    // An empty rectangle leaves the DC without a bitmap: drawing goes nowhere and nothing is copied.
    if (rect.Width() > 0 && rect.Height() > 0 && m_bitmap->CreateCompatibleBitmap(target, rect.Width(), rect.Height()))
        m_oldBitmap = SelectObject(m_bitmap);
}

CSkinBufferDC::~CSkinBufferDC() {
    if (m_target && m_bitmap->IsCreated()) {
        // The copy reads the buffer, so the painter that draws into it must be finished first.
        CBitmap source;
        EndMemoryPainter();
        source.Attach(m_bitmap->Image());
        CDC reader;
        reader.CreateCompatibleDC(m_target);
        reader.SelectObject(&source);
        m_target->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), &reader, m_rect.left, m_rect.top,
                         SRCCOPY);
    }
    SelectObject(m_oldBitmap);
    delete m_bitmap;
    DeleteDC();
}
