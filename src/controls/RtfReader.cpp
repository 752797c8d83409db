#include "controls/RtfReader.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <cctype>
#include <vector>

namespace {
struct GroupState {
    bool bold = false, italic = false, underline = false, skip = false;
    int halfPoints = 24;
    int unicodeSkip = 1;
};

// Characters 0x80 to 0x9F of code page 1252; the rest map to the same Unicode value.
char16_t FromCp1252(unsigned char byte) {
    static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

bool IsSkippedDestination(const QByteArray& word) {
    static const char* const kSkipped[] = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer",
                                           "listtable", "listoverridetable", "generator", "themedata", "xmlnstbl"};
    for (const char* name : kSkipped)
        if (word == name) return true;
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

class Reader {
public:
    Reader(const QByteArray& data, QTextDocument* document) : m_data(data), m_cursor(document) {}

    bool Run() {
        std::vector<GroupState> groups;
        GroupState state;
        int pendingSkip = 0;  // characters still to drop after a "\uN"
        const qsizetype n = m_data.size();
        for (qsizetype i = 0; i < n;) {
            const char c = m_data[i];
            if (c == '{') {
                if (int(groups.size()) >= kMaxRtfDepth) return false;
                groups.push_back(state);
                ++i;
                if (i + 1 < n && m_data[i] == '\\' && m_data[i + 1] == '*') {
                    state.skip = true;
                    i += 2;
                }
                continue;
            }
            if (c == '}') {
                if (groups.empty()) return false;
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
                if (pendingSkip > 0) --pendingSkip;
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
            while (j < n && std::isdigit(static_cast<unsigned char>(m_data[j])) && parameter < 100000000) {
                parameter = parameter * 10 + (m_data[j] - '0');
                hasParameter = true;
                ++j;
            }
            if (negative) parameter = -parameter;
            if (j < n && m_data[j] == ' ') ++j;
            i = j;
            Control(word, hasParameter, int(parameter), state, pendingSkip);
        }
        Flush(state);
        return groups.empty();
    }

private:
    void Control(const QByteArray& word, bool hasParameter, int parameter, GroupState& state, int& pendingSkip) {
        const bool on = !hasParameter || parameter != 0;
        if (IsSkippedDestination(word)) {
            state.skip = true;
        } else if (state.skip) {
            return;
        } else if (word == "par") {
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
        } else if (word == "b" || word == "i" || word == "ul" || word == "ulnone" || word == "fs" || word == "plain") {
            Flush(state);
            if (word == "b") state.bold = on;
            else if (word == "i") state.italic = on;
            else if (word == "ul") state.underline = on;
            else if (word == "ulnone") state.underline = false;
            else if (word == "fs" && hasParameter && parameter > 0 && parameter < 2000) state.halfPoints = parameter;
            else if (word == "plain") state = GroupState{false, false, false, false, 24, state.unicodeSkip};
        } else if (word == "uc" && hasParameter && parameter >= 0 && parameter < 10) {
            state.unicodeSkip = parameter;
        } else if (word == "u" && hasParameter) {
            m_text += QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter));
            pendingSkip = state.unicodeSkip;
        }
    }

    // Writes the text gathered so far in the format it was gathered under.
    void Flush(const GroupState& state) {
        if (m_text.isEmpty()) return;
        QTextCharFormat format;
        format.setFontWeight(state.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.italic);
        format.setFontUnderline(state.underline);
        format.setFontPointSize(state.halfPoints / 2.0);
        m_cursor.insertText(m_text, format);
        m_text.clear();
    }

    const QByteArray& m_data;
    QTextCursor m_cursor;
    QTextBlockFormat m_block;
    QString m_text;
};
}  // namespace

bool HasRtfSignature(const QByteArray& data) { return data.left(5).toLower() == "{\\rtf"; }

bool ReadRtf(const QByteArray& rtf, QTextDocument* document) {
    if (!document) return false;
    document->clear();
    if (!HasRtfSignature(rtf)) return false;
    if (Reader(rtf, document).Run()) return true;
    document->clear();
    return false;
}
