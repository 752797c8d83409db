/*
 * Wraps a QTextEdit in the manner of a rich edit control: text goes in and out as RTF or Latin-1,
 * and the formatting of the selection can be queried and changed. Loading from a string, a
 * resource or a file ends in Load, while saving and reading back both start from Content.
 * Formatting queries look at the whole selection and answer 1 for on, 0 for off and -1 for mixed,
 * and the toggles decide from that answer. Changes are merged, so properties that are not named
 * keep their values.
 */
#include "controls/RichEditCtrlGS.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

#include "controls/RtfReader.h"
#include "platform/qt/Gdi.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kMaxFontNameCharacters = 31;
constexpr int kBulletOffsetTwips = 160;

// A block's horizontal alignment with the writing-direction forms read as left and right.
Qt::Alignment HorizontalAlignment(const QTextBlockFormat& format) {
    // The flags are tested one by one, so an additional bit such as AlignAbsolute does not matter,
    // and no flag at all counts as left.
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignHCenter) return Qt::AlignHCenter;
    if (alignment & Qt::AlignJustify) return Qt::AlignJustify;
    if (alignment & Qt::AlignRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

// Only disc lists count as bullets; a numbered list or a block outside a list gives false.
bool IsBulletList(const QTextBlock& block) {
    const QTextList* list = block.textList();
    return list && list->format().style() == QTextListFormat::ListDisc;
}
}  // namespace

CRichEditCtrlGS::CRichEditCtrlGS(QWidget* parent) : QTextEdit(parent) {}

// If the reader rejects the data, the same bytes are shown as plain Latin-1 text instead.
void CRichEditCtrlGS::Load(const QByteArray& data, bool rich) {
    if (rich && ReadRtf(data, document())) return;
    setPlainText(QString::fromLatin1(data));
}

void CRichEditCtrlGS::SetRTF(const QString& text) { SetRTF(text.toLatin1()); }

// Data of five bytes or fewer is taken as plain text without looking for the signature.
void CRichEditCtrlGS::SetRTF(const QByteArray& data) { Load(data, data.size() > 5 && HasRtfSignature(data)); }

bool CRichEditCtrlGS::LoadRTFResource(UINT id) {
    const QByteArray data = LoadResourceData(id, "RTF");
    // Null data means failure, but an empty resource counts as success and leaves the document as
    // it was.
    if (data.isNull()) return false;
    if (!data.isEmpty()) SetRTF(data);
    return true;
}

// The content decides between RTF and plain text, not the file extension. When the path is
// missing, is a directory or cannot be opened, the user gets a message and the document is not
// touched.
bool CRichEditCtrlGS::LoadFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        MessageBoxA(nullptr, "Invalid filename.", nullptr, MB_OK);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBoxA(nullptr, "Failed to open document.", nullptr, MB_OK);
        return false;
    }
    const QByteArray data = file.readAll();
    Load(data, HasRtfSignature(data));
    return true;
}

// A line width of 0 wraps at the edge of the widget, any other width at that many pixels. The
// width is ignored when wrapping is off.
void CRichEditCtrlGS::SetWordWrap(bool wrap, int lineWidth) {
    if (!wrap) {
        setLineWrapMode(QTextEdit::NoWrap);
    } else if (lineWidth == 0) {
        setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(lineWidth);
    }
}

QByteArray CRichEditCtrlGS::Content(bool rtf) const {
    if (rtf) return WriteRtf(*document());
    QString text = toPlainText();
    // The editor separates paragraphs with a bare line feed, so plain text is given CR LF line
    // ends on the way out.
    text.replace('\n', "\r\n");
    return text.toLatin1();
}

// Latin-1 maps each byte to one character, so the string holds the same bytes as the QByteArray
// form.
void CRichEditCtrlGS::GetRTF(QString& out, bool rtf) const { out = QString::fromLatin1(Content(rtf)); }

void CRichEditCtrlGS::GetRTF(QByteArray& out, bool rtf) const { out = Content(rtf); }

bool CRichEditCtrlGS::SaveFile(const QString& path, bool rtf) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        MessageBoxA(nullptr, "Failed to save document.", nullptr, MB_OK);
        return false;
    }
    const QByteArray data = Content(rtf);
    // QFile buffers its writes, so an error may show up only at the flush; both results are
    // checked before success is reported.
    if (file.write(data) != data.size() || !file.flush()) {
        MessageBoxA(nullptr, "Failed to save document.", nullptr, MB_OK);
        return false;
    }
    return true;
}

// Calls visit for each run of equal formatting that overlaps the selection, until visit returns
// false. Without a selection it is called once, with the format at the cursor.
void CRichEditCtrlGS::VisitCharacterFormats(const std::function<bool(const QTextCharFormat&)>& visit) const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        visit(cursor.charFormat());
        return;
    }
    const int start = cursor.selectionStart(), end = cursor.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The selection is half open, so runs that merely touch it are left out: for 5 to 10,
            // a run covering 0 to 5 is skipped and one starting at 10 ends the walk through the
            // block.
            if (!fragment.isValid() || fragment.position() + fragment.length() <= start) continue;
            if (fragment.position() >= end) break;
            if (!visit(fragment.charFormat())) return;
        }
    }
}

int CRichEditCtrlGS::CharacterEffect(const std::function<bool(const QTextCharFormat&)>& has) const {
    bool seenOn = false, seenOff = false;
    VisitCharacterFormats([&](const QTextCharFormat& format) {
        (has(format) ? seenOn : seenOff) = true;
        // Once both states have been seen the answer is settled as mixed, and the walk stops.
        return !(seenOn && seenOff);
    });
    if (seenOn && seenOff) return -1;
    return seenOn ? 1 : 0;
}

// textCursor returns a copy, so the changed cursor has to be set back for the format to apply to
// text typed next when nothing is selected.
void CRichEditCtrlGS::MergeCharacterFormat(const QTextCharFormat& format) {
    QTextCursor cursor = textCursor();
    cursor.mergeCharFormat(format);
    setTextCursor(cursor);
}

// Mixed counts as not on, so the first toggle of a mixed selection turns the effect on everywhere
// and the second turns it off.
void CRichEditCtrlGS::ToggleCharacterEffect(int current, const std::function<void(QTextCharFormat&, bool)>& set) {
    QTextCharFormat format;
    set(format, current != 1);
    MergeCharacterFormat(format);
}

int CRichEditCtrlGS::IsBold() const {
    // Any weight above normal counts as bold, including medium and semi-bold.
    return CharacterEffect([](const QTextCharFormat& f) { return f.fontWeight() > QFont::Normal; });
}
int CRichEditCtrlGS::IsItalic() const {
    return CharacterEffect([](const QTextCharFormat& f) { return f.fontItalic(); });
}
int CRichEditCtrlGS::IsUnderlined() const {
    return CharacterEffect([](const QTextCharFormat& f) { return f.fontUnderline(); });
}
int CRichEditCtrlGS::IsStrikeout() const {
    return CharacterEffect([](const QTextCharFormat& f) { return f.fontStrikeOut(); });
}
int CRichEditCtrlGS::IsProtected() const {
    return CharacterEffect([](const QTextCharFormat& f) { return f.boolProperty(kRtfProtectedProperty); });
}
int CRichEditCtrlGS::IsLink() const {
    return CharacterEffect([](const QTextCharFormat& f) { return f.isAnchor(); });
}

void CRichEditCtrlGS::ToggleBold() {
    ToggleCharacterEffect(IsBold(), [](QTextCharFormat& f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
}
void CRichEditCtrlGS::ToggleItalic() {
    ToggleCharacterEffect(IsItalic(), [](QTextCharFormat& f, bool on) { f.setFontItalic(on); });
}
void CRichEditCtrlGS::ToggleUnderline() {
    ToggleCharacterEffect(IsUnderlined(), [](QTextCharFormat& f, bool on) { f.setFontUnderline(on); });
}
void CRichEditCtrlGS::ToggleStrikeout() {
    ToggleCharacterEffect(IsStrikeout(), [](QTextCharFormat& f, bool on) { f.setFontStrikeOut(on); });
}
void CRichEditCtrlGS::ToggleProtected() {
    ToggleCharacterEffect(IsProtected(), [](QTextCharFormat& f, bool on) { f.setProperty(kRtfProtectedProperty, on); });
}
void CRichEditCtrlGS::ToggleLink() {
    ToggleCharacterEffect(IsLink(), [](QTextCharFormat& f, bool on) { f.setAnchor(on); });
}

// Returns whole points, or 0 if the sizes differ. Sizes are compared in twentieths of a point, so
// 10 and 10.5 are mixed (200 and 210), while 10.5 alone is returned as 10.
int CRichEditCtrlGS::GetFontSize() const {
    const double fallback = document()->defaultFont().pointSizeF();
    int size = -1;
    bool mixed = false;
    VisitCharacterFormats([&](const QTextCharFormat& format) {
        // Runs without a size of their own use the document's default font.
        const double points = format.fontPointSize() > 0 ? format.fontPointSize() : fallback;
        const int twips = int(points * 20 + 0.5);
        if (size >= 0 && size != twips) mixed = true;
        size = twips;
        return !mixed;
    });
    return mixed || size < 0 ? 0 : size / 20;
}

void CRichEditCtrlGS::SetFontSize(int points) {
    QTextCharFormat format;
    format.setFontPointSize(points);
    MergeCharacterFormat(format);
}

QString CRichEditCtrlGS::GetFontName() const {
    const QString fallback = document()->defaultFont().family();
    QString name;
    // A separate flag marks the first run, so that an empty face name is still compared with the
    // ones after it. Differing faces give a null string.
    bool first = true, mixed = false;
    VisitCharacterFormats([&](const QTextCharFormat& format) {
        const QStringList families = format.fontFamilies().toStringList();
        const QString face = families.isEmpty() ? fallback : families.front();
        if (!first && face != name) mixed = true;
        name = face;
        first = false;
        return !mixed;
    });
    return mixed ? QString() : name;
}

void CRichEditCtrlGS::SetFontName(const QString& name) {
    QTextCharFormat format;
    // Names longer than 31 characters are cut before they are applied.
    format.setFontFamilies(QStringList{name.left(kMaxFontNameCharacters)});
    MergeCharacterFormat(format);
}

void CRichEditCtrlGS::SetColour(COLORREF colour) {
    QTextCharFormat format;
    format.setForeground(ToQColor(colour));
    MergeCharacterFormat(format);
}

// Compares the paragraphs from the start of the selection to its end, the last one included even
// if the selection stops at its first character. Differing alignments give -1, whichever one was
// asked for.
int CRichEditCtrlGS::Alignment(Qt::Alignment wanted) const {
    const QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const Qt::Alignment first = HorizontalAlignment(block.blockFormat());
    for (; block.isValid(); block = block.next()) {
        if (HorizontalAlignment(block.blockFormat()) != first) return -1;
        if (block == last) break;
    }
    return first == wanted ? 1 : 0;
}

void CRichEditCtrlGS::SetAlignment(Qt::Alignment alignment) {
    QTextCursor cursor = textCursor();
    QTextBlockFormat format;
    format.setAlignment(alignment);
    cursor.mergeBlockFormat(format);
    setTextCursor(cursor);
}

int CRichEditCtrlGS::IsLeft() const { return Alignment(Qt::AlignLeft); }
int CRichEditCtrlGS::IsRight() const { return Alignment(Qt::AlignRight); }
int CRichEditCtrlGS::IsCenter() const { return Alignment(Qt::AlignHCenter); }
int CRichEditCtrlGS::IsJustify() const { return Alignment(Qt::AlignJustify); }
void CRichEditCtrlGS::SetLeft() { SetAlignment(Qt::AlignLeft); }
void CRichEditCtrlGS::SetRight() { SetAlignment(Qt::AlignRight); }
void CRichEditCtrlGS::SetCenter() { SetAlignment(Qt::AlignHCenter); }
void CRichEditCtrlGS::SetJustify() { SetAlignment(Qt::AlignJustify); }

// Covers the same paragraphs as Alignment, and ToggleBullet relies on this answer.
int CRichEditCtrlGS::IsBulleted() const {
    const QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const bool first = IsBulletList(block);
    for (; block.isValid(); block = block.next()) {
        if (IsBulletList(block) != first) return -1;
        if (block == last) break;
    }
    return first ? 1 : 0;
}

void CRichEditCtrlGS::ToggleBullet() {
    QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    // Decided once, before the loop changes any paragraph. A mixed selection gets bullets
    // throughout.
    const bool remove = IsBulleted() == 1;
    QTextList* list = nullptr;
    for (; block.isValid(); block = block.next()) {
        QTextCursor at(block);
        QTextBlockFormat format = block.blockFormat();
        if (remove) {
            if (QTextList* own = block.textList()) own->remove(block);
            // Leaving a list can alter the paragraph's own format, so it is read again before the
            // indent is cleared.
            format = block.blockFormat();
            format.setIndent(0);
            // Set to 0 rather than removed, since a merge would leave a property missing from the
            // format at its old value.
            format.setProperty(kHangingOffsetProperty, 0);
        } else {
            // A hanging offset the paragraph already has is kept; only a missing or zero one gets
            // the default.
            if (format.intProperty(kHangingOffsetProperty) == 0) format.setProperty(kHangingOffsetProperty, kBulletOffsetTwips);
            if (!list) {
                QTextListFormat bullets;
                bullets.setStyle(QTextListFormat::ListDisc);
                // The first paragraph creates the list and later ones join it, so the whole
                // selection ends up in one list.
                list = at.createList(bullets);
            } else if (block.textList() != list) {
                if (QTextList* own = block.textList()) own->remove(block);
                list->add(block);
            }
        }
        at.mergeBlockFormat(format);
        if (block == last) break;
    }
    setTextCursor(cursor);
}
