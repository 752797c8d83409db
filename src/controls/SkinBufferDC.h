// The off-screen surface of the skinned list, its header and its scroll bars: a buffer bitmap the
// size of a rectangle of the target, drawn in buffer coordinates, copied to that rectangle of the
// target in one operation when the surface goes. It neither fills the buffer nor moves the origin,
// so its users pass a client rectangle whose corner is (0, 0).
#pragma once

#include "platform/qt/CDC.h"

// Copies the top-left width x height of skin bitmap `id` (the whole bitmap for -1) to (x, y) of
// `dc`; bitmaps are loaded from the resource file once.
void CopySkinBitmap(CDC* dc, UINT id, int x, int y, int width = -1, int height = -1);
// Stretches the whole of skin bitmap `id` over `target`.
void StretchSkinBitmap(CDC* dc, UINT id, const CRect& target);

class CSkinBufferDC : public CDC {
public:
    CSkinBufferDC(CDC* target, const CRect& rect);
    ~CSkinBufferDC() override;
    CSkinBufferDC(const CSkinBufferDC&) = delete;
    CSkinBufferDC& operator=(const CSkinBufferDC&) = delete;
    CSkinBufferDC* GetDC() { return this; }

private:
    CBitmap* m_bitmap;
    CBitmap* m_oldBitmap = nullptr;
    CDC* m_target;
    CRect m_rect;
};
