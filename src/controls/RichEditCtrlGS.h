// The rich-text viewer: a QTextEdit that loads rich text (through our own RTF reader) or plain text
// from strings, byte arrays, files and "RTF" resources, picking the format by the "{\rtf" signature.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextEdit>

#include "platform/win32/win32.h"

class CRichEditCtrlGS : public QTextEdit {
public:
    explicit CRichEditCtrlGS(QWidget* parent = nullptr);

    // Rich text when the data are longer than 5 bytes and begin with "{\rtf" (any case), else plain.
    void SetRTF(const QString& text);
    void SetRTF(const QByteArray& data);
    // false, content unchanged, when there is no "RTF" resource of that id; an empty one loads nothing.
    bool LoadRTFResource(UINT id);
    // "Invalid filename." for a missing path or a folder, "Failed to open document." when it cannot be
    // read; the first five bytes of the file choose the format.
    bool LoadFile(const QString& path);
    // Without wrapping a width of 0 becomes 1 (no wrapping); with wrapping 0 wraps at the window edge.
    void SetWordWrap(bool wrap, int lineWidth);
    // 1 or 0 for the selection, -1 when it mixes both; the toggle makes a uniform selection the opposite
    // and a mixed one protected. Protected text is marked in its character format.
    int IsProtected() const;
    void ToggleProtected();

private:
    void Load(const QByteArray& data, bool rich);
};
