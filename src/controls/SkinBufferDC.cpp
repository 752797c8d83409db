#include "controls/SkinBufferDC.h"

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
