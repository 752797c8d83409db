/*
 * Walks the blocks of a GIF held in memory and turns a picture into frames that a timer plays on a
 * canvas. Loading clears the old state, has the walker count the frames and then cut them out one
 * by one, and creates the canvas last, which is what allows drawing. Drawing a frame starts a
 * one-shot timer, and its timeout disposes of that frame, moves on and draws the next, so the
 * canvas carries the picture from frame to frame. Loading has to come before setting a background
 * colour or drawing, because it resets both the canvas and the colour.
 */
#include "controls/PictureEx.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include "platform/qt/Resources.h"

// ---- The frame walk ------------------------------------------------------------------------------
namespace {
// The size in bytes of a colour table whose flags sit in `packed` (bit 7: present; bits 0-2: size).
UINT ColorTableSize(UINT packed) { return (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0; }
}  // namespace

// Data that is not a GIF leaves every position at 0. Otherwise the blocks start after the 6-byte
// signature, the 7-byte screen descriptor and the global colour table: a packed byte of 0xF7 means
// 3 * 256 = 768 table bytes, so the first block is at 781.
GifFrameWalker::GifFrameWalker(const QByteArray& data) : m_data(data), m_size(UINT(data.size())) {
    if (!IsGif()) return;
    m_colorTableSize = ColorTableSize(Byte(10));
    m_firstBlock = m_position = 13 + m_colorTableSize;
}

SIZE GifFrameWalker::ScreenSize() const { return SIZE{LONG(Word(6)), LONG(Word(8))}; }

GifBlockKind GifFrameWalker::BlockKind(UINT position) const {
    if (position >= m_size) return kGifBlockUnknown;
    switch (Byte(position)) {
    case 0x21:
        if (position + 1 >= m_size) return kGifBlockUnknown;
        switch (Byte(position + 1)) {
        case 0x01: return kGifBlockPlainText;
        case 0xF9: return kGifBlockControl;
        case 0xFE: return kGifBlockComment;
        case 0xFF: return kGifBlockApplication;
        default: return kGifBlockUnknown;
        }
    case 0x2C: return kGifBlockImage;
    case 0x3B: return kGifBlockTrailer;
    default: return kGifBlockUnknown;
    }
}

// Returns the length of the whole chain, size bytes and closing zero included. The bytes 03 a b c
// 00 give 4 + 1 = 5. A chain with no data still gives 1, so 0 can stand for a broken one.
UINT GifFrameWalker::SubBlockChainLength(UINT position) const {
    UINT length = 0;
    // Each sub-block moves on by at least one byte, so the walk ends within the data.
    for (;;) {
        if (position + length >= m_size) return 0;  // runs past the end: broken
        const UINT block = Byte(position + length);
        length += block + 1;
        if (block == 0) return length;
    }
}

// Measures without moving. The fixed heads count from the introducer byte up to the first
// sub-block, and a broken chain turns the whole length into 0.
int GifFrameWalker::BlockLength() const {
    auto withChain = [&](UINT head) {
        const UINT chain = SubBlockChainLength(m_position + head);
        return chain == 0 ? 0 : int(head + chain);
    };
    switch (BlockKind(m_position)) {
    case kGifBlockApplication: return withChain(14);
    case kGifBlockComment: return withChain(2);
    case kGifBlockControl: return 8;
    case kGifBlockPlainText: return withChain(15);
    // The 11 bytes are the 10-byte image descriptor and the code-size byte before the pixel data.
    // The flags of a local colour table are the descriptor's last byte, at offset 9.
    case kGifBlockImage: return withChain(11 + ColorTableSize(Byte(m_position + 9)));
    case kGifBlockTrailer: return 1;
    default: return -1;
    }
}

// The fixed lengths of control blocks are not checked by BlockLength, so the end is checked here,
// in 64 bits so that the sum can't wrap. On failure the position stays where it was.
bool GifFrameWalker::SkipBlock() {
    const int length = BlockLength();
    if (length <= 0 || uint64_t(m_position) + UINT(length) > m_size) return false;
    m_position += UINT(length);
    return true;
}

bool GifFrameWalker::SkipToFrameStart() {
    for (;;) {
        const GifBlockKind kind = BlockKind(m_position);
        if (kind == kGifBlockControl || kind == kGifBlockImage || kind == kGifBlockPlainText) return true;
        if (kind == kGifBlockUnknown || kind == kGifBlockTrailer || !SkipBlock()) return false;
    }
}

// A frame is an optional control block, any extensions after it, and the image or plain text that
// ends it. ExtractFrame has to walk the same way, or the count and the frames cut out would
// differ.
bool GifFrameWalker::SkipFrame() {
    if (!SkipToFrameStart()) return false;
    if (BlockKind(m_position) == kGifBlockControl) {
        if (!SkipBlock()) return false;
        // Further extensions may stand between the control block and its image.
        for (GifBlockKind kind = BlockKind(m_position); kind != kGifBlockImage && kind != kGifBlockPlainText;
             kind = BlockKind(m_position))
            if (kind == kGifBlockUnknown || kind == kGifBlockTrailer || !SkipBlock()) return false;
    }
    return SkipBlock();
}

int GifFrameWalker::CountFrames() {
    if (!IsGif()) return 0;
    Rewind();
    int frames = 0;
    while (SkipFrame()) ++frames;
    // Load extracts right after counting, so the position must be back at the first block.
    Rewind();
    return frames;
}

// Works from the parse position and leaves it behind the frame, so repeated calls step through the
// file. The output gif is written only on success, but delay and disposal may already be changed
// when this returns false.
bool GifFrameWalker::ExtractFrame(GifFrameBlock* frame) {
    if (!IsGif() || !SkipToFrameStart()) return false;
    const UINT start = m_position;
    frame->delay = kGifNoDelay;
    frame->disposal = 0;
    if (BlockKind(m_position) == kGifBlockControl) {
        // The control block is 21 F9 04, the flags, then the delay with its low byte first.
        // Disposal is in bits 2 to 4 of the flags: 0x09 >> 2 gives 2.
        frame->delay = Word(m_position + 4);
        frame->disposal = (Byte(m_position + 3) >> 2) & 7;
        if (!SkipBlock()) return false;
        for (GifBlockKind kind = BlockKind(m_position); kind != kGifBlockImage && kind != kGifBlockPlainText;
             kind = BlockKind(m_position))
            if (kind == kGifBlockUnknown || kind == kGifBlockTrailer || !SkipBlock()) return false;
    }
    if (BlockKind(m_position) == kGifBlockImage) {
        frame->offset = POINT{LONG(Word(m_position + 1)), LONG(Word(m_position + 3))};
        frame->size = SIZE{LONG(Word(m_position + 5)), LONG(Word(m_position + 7))};
    }
    if (!SkipBlock()) return false;
    // The global colour table goes along with each frame because an image without a local table
    // takes its colours from it. The cut starts at the control block, which keeps the transparency
    // setting for the decoder.
    const int head = int(13 + m_colorTableSize);
    frame->gif = m_data.left(head) + m_data.mid(int(start), int(m_position - start)) + QByteArray(1, char(0x3B));
    return true;
}

// ---- The control ---------------------------------------------------------------------------------
CPictureEx::CPictureEx(QWidget* parent) : CStatic(parent) {
    // Frames have different delays, so each one starts the timer anew with its own wait.
    m_frameTimer.setSingleShot(true);
    QObject::connect(&m_frameTimer, &QTimer::timeout, this, [this] { OnFrameTimer(); });
}

CPictureEx::~CPictureEx() { Clear(); }

// Always returns FALSE, so a caller can record the message and fail in one statement.
BOOL CPictureEx::Fail(const char* trace) {
    m_trace = trace;
    return FALSE;
}

// The current frame and the canvas are kept, which lets Draw resume from here.
void CPictureEx::StopAnimation() {
    m_frameTimer.stop();
    m_bIsPlaying = FALSE;
}

// The timer stops first, so no timeout is pending for frames that are gone. The trace is left
// alone; loaders clear or set it after this call.
void CPictureEx::Clear() {
    StopAnimation();
    m_picture = QImage();
    m_arrFrames.clear();
    m_offscreen = QImage();
    m_savedArea = QImage();
    m_hasSavedArea = false;
    m_SourceRect = RECT{0, 0, 0, 0};
    m_bIsInitialized = FALSE;
    m_bIsGIF = FALSE;
    m_nCurrFrame = 0;
    m_nDataSize = 0;
    m_clrBackground = RGB(255, 255, 255);
}

BOOL CPictureEx::LoadWholePicture(const QByteArray& data) {
    m_picture = QImage::fromData(data);
    return !m_picture.isNull();
}

BOOL CPictureEx::Load(const QByteArray& data) {
    Clear();
    m_trace.clear();
    m_nDataSize = UINT(data.size());
    GifFrameWalker walker(data);
    if (!walker.IsGif()) {
        if (!LoadWholePicture(data)) return FALSE;
        m_PictureSize = SIZE{m_picture.width(), m_picture.height()};
        return CreateCanvas(m_picture.width(), m_picture.height());
    }
    m_bIsGIF = TRUE;
    m_PictureSize = walker.ScreenSize();
    const int frames = walker.CountFrames();
    if (frames == 0) return FALSE;
    // One frame needs no cutting: the whole file is decoded, and IsAnimation stays false because
    // the frame list is empty.
    if (frames == 1) {
        if (!LoadWholePicture(data)) return FALSE;
        return CreateCanvas(m_PictureSize.cx, m_PictureSize.cy);
    }
    GifFrameBlock block;
    while (walker.ExtractFrame(&block)) {
        QImage picture = QImage::fromData(block.gif, "GIF");
        if (picture.isNull()) continue;  // a frame that does not decode is left out
        // The decoder gives the whole logical screen; the frame is the part its descriptor names.
        const QRect area(block.offset.x, block.offset.y, block.size.cx, block.size.cy);
        // On a 100x80 screen, a 20x10 frame at (5, 5) is cut down to those 20x10 pixels. An area
        // that leaves the picture is not cut, since copy would fill the outside with blank pixels.
        if (picture.size() != area.size() && !area.isEmpty() && picture.rect().contains(area)) picture = picture.copy(area);
        m_arrFrames.push_back(PictureFrame{picture, block.size, block.offset, block.delay, block.disposal});
    }
    if (m_arrFrames.empty()) return FALSE;
    return CreateCanvas(m_PictureSize.cx, m_PictureSize.cy);
}

BOOL CPictureEx::Load(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        Clear();
        return Fail((std::string("Load (file): Error opening file ") + path + "\n").c_str());
    }
    return Load(file.readAll());
}

BOOL CPictureEx::Load(UINT resourceId, const char* type) {
    QByteArray data;
    if (QString::fromLatin1(type).compare("GIF", Qt::CaseInsensitive) == 0) {
        data = LoadResourceGif(resourceId);
    } else if (QString::fromLatin1(type).compare("BITMAP", Qt::CaseInsensitive) == 0) {
        // The bitmap is saved as PNG, which loses nothing, so that it can pass through the same
        // byte loader as the other sources.
        const QImage bitmap = LoadResourceBitmap(resourceId);
        QBuffer buffer(&data);
        if (!bitmap.isNull() && buffer.open(QIODevice::WriteOnly)) bitmap.save(&buffer, "PNG");
    }
    if (data.isEmpty()) {
        Clear();
        return Fail(("Load (resource): Error loading resource " + std::to_string(resourceId) + "\n").c_str());
    }
    return Load(data);
}

// The only place that sets m_bIsInitialized, so Draw and SetBackgroundColor do nothing useful
// until it succeeds. An empty size fails before the widget is resized.
BOOL CPictureEx::CreateCanvas(int width, int height) {
    if (width <= 0 || height <= 0) return FALSE;
    resize(width, height);
    m_offscreen = QImage(width, height, QImage::Format_RGB32);
    if (m_offscreen.isNull()) return FALSE;
    m_clrBackground = GetSysColor(COLOR_BTNFACE);
    m_offscreen.fill(ToQColor(GetSysColor(COLOR_MENU)));
    m_bIsInitialized = TRUE;
    return TRUE;
}

void CPictureEx::SetBackgroundColor(COLORREF color) {
    if (!m_bIsInitialized) return;
    m_clrBackground = color;
    // The fill wipes the picture on the canvas too; it comes back with the next Draw or frame.
    m_offscreen.fill(ToQColor(color));
    update();
}

BOOL CPictureEx::Draw() {
    if (!m_bIsInitialized) return Fail("Call one of the CPictureEx::Load() member functions before calling Draw()\n");
    if (IsAnimation()) {
        // Resuming continues with the frame the animation stopped on.
        DisposeCurrentFrame();
        m_bIsPlaying = TRUE;
        ShowCurrentFrame();
        return TRUE;
    }
    if (m_picture.isNull()) return FALSE;
    QPainter painter(&m_offscreen);
    painter.drawImage(QRect(0, 0, m_PictureSize.cx, m_PictureSize.cy), m_picture);
    painter.end();
    update();
    return TRUE;
}

int CPictureEx::FrameWaitMs(UINT delay) {
    // A short delay or none at all shows the frame for 100 ms.
    return delay != kGifNoDelay && delay >= 5 ? int(delay * 10) : 100;
}

void CPictureEx::ShowCurrentFrame() {
    const PictureFrame& frame = m_arrFrames[m_nCurrFrame];
    const QRect area(frame.offset.x, frame.offset.y, frame.size.cx, frame.size.cy);
    // The area must be saved before the frame is painted over it; DisposeCurrentFrame puts it
    // back.
    if (frame.disposal == 3) {
        m_savedArea = m_offscreen.copy(area);
        m_hasSavedArea = true;
    }
    QPainter painter(&m_offscreen);
    painter.drawImage(area, frame.picture);
    painter.end();
    update();
    m_frameTimer.start(FrameWaitMs(frame.delay));
}

void CPictureEx::DisposeCurrentFrame() {
    // Covers an empty frame list as well, where the index 0 is already past the end.
    if (m_nCurrFrame >= m_arrFrames.size()) return;
    const PictureFrame& frame = m_arrFrames[m_nCurrFrame];
    const QRect area(frame.offset.x, frame.offset.y, frame.size.cx, frame.size.cy);
    if (frame.disposal == 2) {
        QPainter(&m_offscreen).fillRect(area, ToQColor(m_clrBackground));
    } else if (frame.disposal == 3 && m_hasSavedArea) {
        QPainter(&m_offscreen).drawImage(area.topLeft(), m_savedArea);
        m_savedArea = QImage();
        m_hasSavedArea = false;
    }
}

void CPictureEx::OnFrameTimer() {
    // The method is public, so it can be called when nothing is playing.
    if (!m_bIsPlaying || m_arrFrames.empty()) return;
    DisposeCurrentFrame();
    // With three frames the index goes 2, 3 and back to 0, and the canvas is cleared so that the
    // new loop doesn't start on top of the last one.
    if (++m_nCurrFrame >= m_arrFrames.size()) {
        m_nCurrFrame = 0;
        m_offscreen.fill(ToQColor(m_clrBackground));
    }
    ShowCurrentFrame();
}

void CPictureEx::paintEvent(QPaintEvent*) {
    if (m_offscreen.isNull()) return;
    QPainter painter(this);
    // A source rectangle without width, as Clear leaves it, stands for the whole picture. Either
    // way the pixels are copied to the top left corner unscaled.
    if (m_SourceRect.right - m_SourceRect.left <= 0) {
        painter.drawImage(QPoint(0, 0), m_offscreen, QRect(0, 0, m_PictureSize.cx, m_PictureSize.cy));
    } else {
        const QRect source(m_SourceRect.left, m_SourceRect.top, m_SourceRect.right - m_SourceRect.left,
                           m_SourceRect.bottom - m_SourceRect.top);
        painter.drawImage(QPoint(0, 0), m_offscreen, source);
    }
}
