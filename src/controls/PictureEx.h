// A static that shows a picture loaded from memory, a file or a resource, and plays an animated GIF:
// the GIF is cut into one small GIF per frame (its header, screen descriptor and global colour
// table, the frame's blocks and a trailer), each decoded alone, and the frames are drawn in turn
// into an off-screen picture with their delays and disposal methods. Painting copies that picture.
// Frames are played from a timer of the GUI thread, so drawing and painting never overlap.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QTimer>

#include <string>
#include <vector>

#include "platform/qt/Gdi.h"
#include "platform/qt/Static.h"

// The GIF blocks the frame walk tells apart, by the byte at the parse position.
enum GifBlockKind {
    kGifBlockUnknown = 0,
    kGifBlockApplication = 1,
    kGifBlockComment = 2,
    kGifBlockControl = 3,
    kGifBlockPlainText = 4,
    kGifBlockImage = 5,
    kGifBlockTrailer = 6,
};

// The delay of a frame without a graphic-control extension.
constexpr UINT kGifNoDelay = 0xFFFFFFFFu;

struct PictureFrame {
    QImage picture;
    SIZE size{0, 0};
    POINT offset{0, 0};
    UINT delay = kGifNoDelay;  // hundredths of a second
    UINT disposal = 0;
};

// One frame cut out of a GIF: its own small GIF and what its blocks say.
struct GifFrameBlock {
    QByteArray gif;
    SIZE size{0, 0};
    POINT offset{0, 0};
    UINT delay = kGifNoDelay;
    UINT disposal = 0;
};

// The frame walk over a whole GIF held in memory; every read is checked against its end.
class GifFrameWalker {
public:
    explicit GifFrameWalker(const QByteArray& data);

    bool IsGif() const { return m_data.size() >= 13 && m_data.startsWith("GIF"); }
    SIZE ScreenSize() const;
    // Frames that can be walked from the start (stops at the first broken block).
    int CountFrames();
    // The next frame from the parse position, or false when none follows.
    bool ExtractFrame(GifFrameBlock* frame);
    void Rewind() { m_position = m_firstBlock; }

    GifBlockKind BlockKind(UINT position) const;
    // The length of the block at the parse position; 0 or less when it is broken.
    int BlockLength() const;

private:
    UINT SubBlockChainLength(UINT position) const;
    UINT Byte(UINT position) const { return position < m_size ? UINT(uint8_t(m_data[int(position)])) : 0; }
    UINT Word(UINT position) const { return Byte(position) | (Byte(position + 1) << 8); }
    bool SkipBlock();
    // Skips blocks up to one that starts a frame (graphic control, image, plain text): false at an
    // unknown block, the trailer or a broken block.
    bool SkipToFrameStart();
    bool SkipFrame();

    QByteArray m_data;
    UINT m_size = 0;
    UINT m_colorTableSize = 0;
    UINT m_firstBlock = 0;
    UINT m_position = 0;
};

class CPictureEx : public CStatic {
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // The picture from bytes in memory, from a file, or from a resource of type "GIF" or "BITMAP".
    BOOL Load(const QByteArray& data);
    BOOL Load(const char* path);
    BOOL Load(UINT resourceId, const char* type);
    // Shows a still picture, or starts playing an animation from its current frame.
    BOOL Draw();
    void StopAnimation();
    void Clear();

    SIZE GetPictureSize() const { return m_PictureSize; }
    BOOL IsGifPicture() const { return m_bIsGIF; }
    BOOL IsAnimating() const { return m_bIsPlaying; }
    BOOL IsAnimation() const { return m_bIsGIF && m_arrFrames.size() > 1; }
    int GetAnimationFrameCount() const { return IsAnimation() ? int(m_arrFrames.size()) : 0; }
    COLORREF GetBackgroundColor() const { return m_clrBackground; }
    void SetBackgroundColor(COLORREF color);
    void SetSourceRect(const RECT* rect) { m_SourceRect = *rect; }
    void GetSourceRect(RECT* rect) const { *rect = m_SourceRect; }

    // What painting copies, the frame on show and how long it stays (ms), for those who watch.
    const QImage& OffscreenPicture() const { return m_offscreen; }
    UINT GetCurrentFrame() const { return m_nCurrFrame; }
    const std::vector<PictureFrame>& Frames() const { return m_arrFrames; }
    static int FrameWaitMs(UINT delay);
    int NextFrameWaitMs() const { return m_frameTimer.isActive() ? m_frameTimer.interval() : -1; }
    // The diagnostic line of the last failure ("" after a success).
    const std::string& LastTrace() const { return m_trace; }
    // The end of a frame's wait: dispose of it, move on (clearing at the loop's end), show the next.
    void OnFrameTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BOOL LoadWholePicture(const QByteArray& data);
    BOOL CreateCanvas(int width, int height);
    BOOL Fail(const char* trace);
    void ShowCurrentFrame();
    void DisposeCurrentFrame();

    RECT m_SourceRect{0, 0, 0, 0};
    SIZE m_PictureSize{0, 0};
    COLORREF m_clrBackground = RGB(255, 255, 255);
    UINT m_nCurrFrame = 0;
    UINT m_nDataSize = 0;
    BOOL m_bIsGIF = FALSE;
    BOOL m_bIsPlaying = FALSE;
    BOOL m_bIsInitialized = FALSE;
    QImage m_offscreen;
    QImage m_savedArea;  // under a frame whose disposal is 3
    bool m_hasSavedArea = false;
    QImage m_picture;    // the whole picture when it is not an animation
    std::vector<PictureFrame> m_arrFrames;
    QTimer m_frameTimer;
    std::string m_trace;
};
