// The rich-text viewer: a QTextEdit that loads rich text (through our own RTF reader) or plain text
// from strings, byte arrays, files and "RTF" resources, picking the format by the "{\rtf" signature,
// saves its content as either, and formats the selection's characters and paragraphs in one call.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextEdit>

#include <functional>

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
    // The content streamed out as rich text (rtf) or as plain text in code page 1252 with "\r\n"
    // between paragraphs.
    void GetRTF(QString& out, bool rtf) const;
    void GetRTF(QByteArray& out, bool rtf) const;
    // "Failed to save document." when the file cannot be created or written.
    bool SaveFile(const QString& path, bool rtf);

    // Each query gives 1 or 0 for the selection, -1 when it mixes both; each toggle makes a uniform
    // selection the opposite and sets the effect on a mixed one. Protected text is marked in its
    // character format.
    int IsBold() const;
    int IsItalic() const;
    int IsUnderlined() const;
    int IsStrikeout() const;
    int IsProtected() const;
    int IsLink() const;
    void ToggleBold();
    void ToggleItalic();
    void ToggleUnderline();
    void ToggleStrikeout();
    void ToggleProtected();
    void ToggleLink();

    // Whole points (twips / 20), 0 when the selection mixes sizes.
    int GetFontSize() const;
    void SetFontSize(int points);
    // Empty when the selection mixes faces; a set name keeps its first 31 characters.
    QString GetFontName() const;
    void SetFontName(const QString& name);
    void SetColour(COLORREF colour);

    // 1 when every paragraph of the selection has that alignment, 0 when they share another, -1 when
    // they mix alignments.
    int IsLeft() const;
    int IsRight() const;
    int IsCenter() const;
    int IsJustify() const;
    void SetLeft();
    void SetRight();
    void SetCenter();
    void SetJustify();
    // Bullets on and off for the selection's paragraphs; bullets get a hanging offset of 160 twips
    // when they had none, kept in the block format under kHangingOffsetProperty.
    int IsBulleted() const;
    void ToggleBullet();
    static constexpr int kHangingOffsetProperty = QTextFormat::UserProperty + 2;

private:
    void Load(const QByteArray& data, bool rich);
    QByteArray Content(bool rtf) const;
    // The uniform value of a character or paragraph property over the selection.
    int CharacterEffect(const std::function<bool(const QTextCharFormat&)>& has) const;
    void ToggleCharacterEffect(int current, const std::function<void(QTextCharFormat&, bool)>& set);
    void MergeCharacterFormat(const QTextCharFormat& format);
    int Alignment(Qt::Alignment wanted) const;
    void SetAlignment(Qt::Alignment alignment);
    // Calls visit with each character format of the selection (that of the insertion point when
    // nothing is selected) until it returns false.
    void VisitCharacterFormats(const std::function<bool(const QTextCharFormat&)>& visit) const;
};
