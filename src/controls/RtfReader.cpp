/*
 * Turns rich text into document content and back. Reading walks the bytes once: text collects in a
 * buffer, and a change of format or paragraph, or the end of a group, first writes that buffer
 * through the cursor under the format it was collected in. Braces save and restore the format
 * state. Writing goes block by block and run by run, noting fonts and colours on the way, then
 * puts the finished tables ahead of the body.
 */
#include "controls/RtfReader.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextList>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "util/LetterCase.h"

namespace {
// The settings a group inherits: a copy is saved at "{" and put back at "}", so whatever a group
// changes, a skipped destination or an open table included, ends with it.
struct GroupState {
    bool bold = false, italic = false, underline = false, skip = false;
    // RTF counts sizes in half points, so 24 is 12 points.
    int halfPoints = 24;
    int unicodeSkip = 1;
    bool strike = false, protect = false;
    // -1 matches no font entry and 0 selects no colour, so text without "\f" or "\cf" sets
    // neither.
    int font = -1, colour = 0;
    bool fontTable = false, colourTable = false;
};

constexpr int kMaxTableEntries = 4096;

// Characters 0x80 to 0x9F of code page 1252; the rest map to the same Unicode value.
char16_t FromCp1252(unsigned char byte) {
    static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Byte 0x80 takes kHigh[0], 0x20AC, while 0xE9 is outside the table and stays 0xE9.
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

bool IsSkippedDestination(const QByteArray& word) {
    static const char* const kSkipped[] = {"stylesheet", "info", "pict", "header", "footer",
                                           "listtable", "listoverridetable", "generator", "themedata", "xmlnstbl"};
    for (const char* name : kSkipped)
        if (word == name) return true;
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerChar(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Parses one byte array into one document. Text and table entries live in members and outlast
// groups, while formatting lives in the GroupState that Run passes along.
class Reader {
public:
    Reader(const QByteArray& data, QTextDocument* document) : m_data(data), m_cursor(document) {}

    // False for a surplus "}", too deep nesting, a lone backslash at the end, a bad "\'hh" or
    // groups left open.
    bool Run() {
        std::vector<GroupState> groups;
        GroupState state;
        int pendingSkip = 0;  // characters still to drop after a "\uN"
        const qsizetype n = m_data.size();
        for (qsizetype i = 0; i < n;) {
            const char c = m_data[i];
            if (c == '{') {
                if (int(groups.size()) >= kMaxRtfDepth) return false;
                // No flush is needed here: the inner group starts with the same format, so
                // buffered text stays correct until a format word or "}" flushes it.
                groups.push_back(state);
                ++i;
                // The mark counts only directly after the brace. Setting skip after the push keeps
                // it out of the saved state, so "}" ends it.
                if (i + 1 < n && m_data[i] == '\\' && m_data[i + 1] == '*') {
                    state.skip = true;
                    i += 2;
                }
                continue;
            }
            if (c == '}') {
                if (groups.empty()) return false;
                // Must come before the restore: the buffered text belongs to the inner format.
                Flush(state);
                state = groups.back();
                groups.pop_back();
                ++i;
                continue;
            }
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                if (state.fontTable || state.colourTable) TableCharacter(c, state);
                else if (pendingSkip > 0) --pendingSkip;
                else if (!state.skip) m_text += QChar(FromCp1252(static_cast<unsigned char>(c)));
                ++i;
                continue;
            }
            // A control symbol or a control word.
            if (i + 1 >= n) return false;
            const char next = m_data[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                if (pendingSkip > 0) --pendingSkip;
                else if (!state.skip) m_text += QChar(next);
                i += 2;
                continue;
            }
            if (next == '\'') {
                const int high = i + 2 < n ? HexValue(m_data[i + 2]) : -1;
                const int low = i + 3 < n ? HexValue(m_data[i + 3]) : -1;
                if (high < 0 || low < 0) return false;
                if (pendingSkip > 0) --pendingSkip;
                else if (!state.skip) m_text += QChar(FromCp1252(static_cast<unsigned char>(high * 16 + low)));
                i += 4;
                continue;
            }
            if (!std::isalpha(static_cast<unsigned char>(next))) {
                if (next == '~' && !state.skip) m_text += QChar(0xA0);
                i += 2;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && std::isalpha(static_cast<unsigned char>(m_data[j]))) ++j;
            const QByteArray word = m_data.mid(i + 1, j - i - 1);
            bool hasParameter = false;
            long parameter = 0;
            bool negative = false;
            if (j < n && m_data[j] == '-') {
                negative = true;
                ++j;
            }
            // Stopping once the value reaches 100000000 caps it at 999999999, so it fits an int
            // and cannot overflow a 32-bit long.
            while (j < n && std::isdigit(static_cast<unsigned char>(m_data[j])) && parameter < 100000000) {
                parameter = parameter * 10 + (m_data[j] - '0');
                hasParameter = true;
                ++j;
            }
            if (negative) parameter = -parameter;
            // One space ends the word and is not text: "\fs24 x" gives word "fs", parameter 24 and
            // text "x".
            if (j < n && m_data[j] == ' ') ++j;
            i = j;
            Control(word, hasParameter, int(parameter), state, pendingSkip);
        }
        Flush(state);
        return groups.empty();
    }

private:
    // Applies one control word. The order of the tests matters: skipped groups come first, then
    // the tables, where words such as "b" have no effect, then the document words. An unknown word
    // does nothing.
    void Control(const QByteArray& word, bool hasParameter, int parameter, GroupState& state, int& pendingSkip) {
        const bool on = !hasParameter || parameter != 0;
        if (IsSkippedDestination(word)) {
            state.skip = true;
        } else if (state.skip) {
            // Returning before the format words keeps the format as it was, so text buffered
            // before the skipped part is still written correctly at "}".
            return;
        } else if (word == "fonttbl") {
            state.fontTable = true;
        } else if (word == "colortbl") {
            state.colourTable = true;
            m_colours.push_back(QColor());  // entry 0 stands for the automatic colour when it is empty
        } else if (state.fontTable) {
            if (word == "f" && hasParameter) {
                // Starts an entry: "\f0\fnil Arial;" clears the name, gathers "Arial" and stores
                // it under 0 at the semicolon.
                m_fontIndex = parameter;
                m_fontName.clear();
            }
        } else if (state.colourTable) {
            if (hasParameter && (word == "red" || word == "green" || word == "blue")) {
                QColor& colour = m_colours.back();
                // The first component makes the entry a valid black, so "\red255" alone gives
                // (255, 0, 0).
                if (!colour.isValid()) colour = QColor(0, 0, 0);
                const int value = std::clamp(parameter, 0, 255);
                if (word == "red") colour.setRed(value);
                else if (word == "green") colour.setGreen(value);
                else colour.setBlue(value);
            }
        } else if (word == "par") {
            // The finished paragraph's text must go in before the new block moves the cursor. The
            // new block takes m_block, so alignment lasts until "\pard" or another alignment word.
            Flush(state);
            m_cursor.insertBlock(m_block);
        } else if (word == "line") {
            m_text += QChar(QChar::LineSeparator);
        } else if (word == "tab") {
            m_text += '\t';
        } else if (word == "pard") {
            Flush(state);
            m_block = QTextBlockFormat();
            m_cursor.setBlockFormat(m_block);
        } else if (word == "qc" || word == "qr" || word == "ql" || word == "qj") {
            Flush(state);
            m_block.setAlignment(word == "qc" ? Qt::AlignHCenter : word == "qr" ? Qt::AlignRight
                                                               : word == "qj" ? Qt::AlignJustify
                                                                              : Qt::AlignLeft);
            m_cursor.setBlockFormat(m_block);
        } else if (word == "b" || word == "i" || word == "ul" || word == "ulnone" || word == "fs" || word == "plain" ||
                   word == "strike" || word == "protect" || word == "f" || word == "cf") {
            // Text so far was gathered under the old format, so it is written before the state
            // changes.
            Flush(state);
            // A missing number leaves font, colour and size alone; sizes outside 1 to 1999 half
            // points are ignored.
            if (word == "b") state.bold = on;
            else if (word == "i") state.italic = on;
            else if (word == "ul") state.underline = on;
            else if (word == "ulnone") state.underline = false;
            else if (word == "strike") state.strike = on;
            else if (word == "protect") state.protect = on;
            else if (word == "f" && hasParameter) state.font = parameter;
            else if (word == "cf" && hasParameter) state.colour = parameter;
            else if (word == "fs" && hasParameter && parameter > 0 && parameter < 2000) state.halfPoints = parameter;
            else if (word == "plain") {
                GroupState plain;
                // The fallback count is not formatting, so "\plain" keeps it.
                plain.unicodeSkip = state.unicodeSkip;
                state = plain;
            }
        } else if (word == "uc" && hasParameter && parameter >= 0 && parameter < 10) {
            state.unicodeSkip = parameter;
        } else if (word == "u" && hasParameter) {
            // Numbers are signed 16-bit, so -1279 means 64257 (0xFB01).
            m_text += QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter));
            pendingSkip = state.unicodeSkip;
        }
    }

    // Writes the text gathered so far in the format it was gathered under.
    void Flush(const GroupState& state) {
        // In a sequence such as "\b\i" the second word finds the buffer already empty.
        if (m_text.isEmpty()) return;
        QTextCharFormat format;
        format.setFontWeight(state.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.italic);
        format.setFontUnderline(state.underline);
        format.setFontPointSize(state.halfPoints / 2.0);
        format.setFontStrikeOut(state.strike);
        if (state.protect) format.setProperty(kRtfProtectedProperty, true);
        if (const auto font = m_fonts.find(state.font); font != m_fonts.end())
            format.setFontFamilies(QStringList{font->second});
        if (state.colour > 0 && state.colour < int(m_colours.size()) && m_colours[state.colour].isValid())
            format.setForeground(m_colours[state.colour]);
        m_cursor.insertText(m_text, format);
        m_text.clear();
    }

    // A character inside the font or colour table: ";" ends an entry.
    void TableCharacter(char c, const GroupState& state) {
        if (state.colourTable) {
            // Each ";" opens the next slot: in "\colortbl ;\red255;" the first moves from slot 0
            // to 1, so red is "\cf1", and the last leaves an unused empty slot 2.
            if (c == ';' && int(m_colours.size()) < kMaxTableEntries) m_colours.push_back(QColor());
            return;
        }
        if (c != ';') {
            if (m_fontName.size() < 256) m_fontName += QChar(FromCp1252(static_cast<unsigned char>(c)));
            return;
        }
        if (m_fontIndex >= 0 && int(m_fonts.size()) < kMaxTableEntries) m_fonts[m_fontIndex] = m_fontName.trimmed();
        m_fontName.clear();
    }

    // Held by reference, so the caller's bytes must outlive the reader.
    const QByteArray& m_data;
    QTextCursor m_cursor;
    std::map<int, QString> m_fonts;
    std::vector<QColor> m_colours;
    int m_fontIndex = -1;
    QString m_fontName;
    QTextBlockFormat m_block;
    QString m_text;
};
}  // namespace

bool HasRtfSignature(const QByteArray& data) { return data.left(5).toLower() == "{\\rtf"; }

bool ReadRtf(const QByteArray& rtf, QTextDocument* document) {
    if (!document) return false;
    // Cleared before the signature test, so data that are not rich text also leave it empty.
    document->clear();
    if (!HasRtfSignature(rtf)) return false;
    if (Reader(rtf, document).Run()) return true;
    // Run inserts while it parses, so a failure can leave partial text behind.
    document->clear();
    return false;
}

namespace {
class Writer {
public:
    explicit Writer(const QTextDocument& document) : m_document(document) {}

    QByteArray Run() {
        // Font 0 must be the default family, because the header names it with "\deff0".
        m_fonts.push_back(m_document.defaultFont().family());
        QByteArray body;
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
            // "\par" separates blocks: three blocks get two, and reading them back gives three
            // again, since a cleared document already has one.
            if (block != m_document.begin()) body += "\\par\n";
            body += Paragraph(block);
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.isValid()) body += Run(fragment.charFormat(), fragment.text());
            }
        }
        // Written after the body, because only now are the tables complete.
        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
        for (size_t i = 0; i < m_fonts.size(); ++i)
            out += "{\\f" + QByteArray::number(qulonglong(i)) + "\\fnil " + Escape(m_fonts[i]) + ";}";
        out += "}\n{\\colortbl ;";
        for (const QColor& colour : m_colours)
            out += "\\red" + QByteArray::number(colour.red()) + "\\green" + QByteArray::number(colour.green()) +
                   "\\blue" + QByteArray::number(colour.blue()) + ";";
        out += "}\n" + body + "}\n";
        return out;
    }

private:
    static QByteArray Paragraph(const QTextBlock& block) {
        // "\pard" resets the alignment carried over from the previous paragraph, so left alignment
        // needs no word.
        QByteArray out = "\\pard";
        const Qt::Alignment alignment = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (alignment & Qt::AlignHCenter) out += "\\qc";
        else if (alignment & Qt::AlignRight) out += "\\qr";
        else if (alignment & Qt::AlignJustify) out += "\\qj";
        if (const QTextList* list = block.textList(); list && list->format().style() == QTextListFormat::ListDisc)
            out += "{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}";
        return out + " ";
    }

    QByteArray Run(const QTextCharFormat& format, const QString& text) {
        QByteArray out = "{";
        if (format.fontWeight() > QFont::Normal) out += "\\b";
        if (format.fontItalic()) out += "\\i";
        if (format.fontUnderline()) out += "\\ul";
        if (format.fontStrikeOut()) out += "\\strike";
        if (format.boolProperty(kRtfProtectedProperty)) out += "\\protect";
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty()) out += "\\f" + QByteArray::number(FontIndex(families.front()));
        // 10.5 points become "\fs21"; a format without a point size writes none.
        if (format.fontPointSize() > 0) out += "\\fs" + QByteArray::number(qRound(format.fontPointSize() * 2));
        if (format.hasProperty(QTextFormat::ForegroundBrush))
            out += "\\cf" + QByteArray::number(ColourIndex(format.foreground().color()));
        return out + " " + Escape(text) + "}";
    }

    // New families go at the end, so numbers already written into the body stay valid.
    int FontIndex(const QString& family) {
        const auto at = std::find(m_fonts.begin(), m_fonts.end(), family);
        if (at != m_fonts.end()) return int(at - m_fonts.begin());
        m_fonts.push_back(family);
        return int(m_fonts.size()) - 1;
    }

    // One above the position, as entry 0 of the written table is the empty one.
    int ColourIndex(const QColor& colour) {
        const auto at = std::find(m_colours.begin(), m_colours.end(), colour);
        if (at != m_colours.end()) return int(at - m_colours.begin()) + 1;
        m_colours.push_back(colour);
        return int(m_colours.size());
    }

    static QByteArray Escape(const QString& text) {
        QByteArray out;
        for (const QChar ch : text) {
            const char16_t c = ch.unicode();
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
                out += char(c);
            } else if (c == '\t') {
                out += "\\tab ";
            } else if (c == QChar::LineSeparator) {
                out += "\\line ";
            } else if (c >= 0x20 && c < 0x80) {
                out += char(c);
            } else if (c >= 0xA0 && c <= 0xFF) {
                out += "\\'" + QByteArray::number(int(c), 16).rightJustified(2, '0');
            } else if (c >= 0x20 || c == QChar::Nbsp) {
                out += "\\u" + QByteArray::number(int(int16_t(c))) + "?";
            }
        }
        return out;
    }

    const QTextDocument& m_document;
    std::vector<QString> m_fonts;
    std::vector<QColor> m_colours;
};
}  // namespace

QByteArray WriteRtf(const QTextDocument& document) { return Writer(document).Run(); }
