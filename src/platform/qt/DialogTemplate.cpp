/*
 * Writes and reads the binary dialog template and converts its dialog units to pixels. The append
 * functions build a block from little-endian 16-bit words, and Read walks such a block with a
 * bounded cursor, returning nothing if any read runs past the end. DialogBaseUnits measures a
 * font, and its result is what MapDialogRect scales by.
 */
#include "platform/qt/DialogTemplate.h"

#include <QFontMetrics>

#include <cstdlib>

#include "util/ByteOrder.h"

namespace dlgtemplate {

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void AppendWord(std::vector<uint8_t>& block, WORD value) {
    block.push_back(uint8_t(value));
    block.push_back(uint8_t(value >> 8));
}

void AppendDword(std::vector<uint8_t>& block, DWORD value) {
    AppendWord(block, WORD(value));
    AppendWord(block, WORD(value >> 16));
}

void AppendString(std::vector<uint8_t>& block, const QString& text) {
    for (QChar unit : text) AppendWord(block, unit.unicode());
    AppendWord(block, 0);
}

// Padding counts from the start of the block, so the template must begin at offset 0 of the
// vector.
void AlignTo4(std::vector<uint8_t>& block) { block.resize(RoundUp4(block.size()), 0); }

namespace {

// A bounded cursor over the block: every read checks what is left and a failed read sticks.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> block) : m_block(block) {}
    bool ok() const { return m_ok; }
    WORD Word() {
        if (!Need(2)) return 0;
        WORD value = le::U16(m_block.data() + m_at);
        m_at += 2;
        return value;
    }
    DWORD Dword() {
        // The low word is read in its own statement because the operands of | have no fixed
        // evaluation order.
        DWORD low = Word();
        return low | (DWORD(Word()) << 16);
    }
    QString String() {
        QString text;
        // A failed read returns 0 as the terminator does; testing m_ok as well keeps the two
        // apart.
        for (WORD unit = Word(); m_ok && unit != 0; unit = Word()) text.append(QChar(unit));
        return text;
    }
    // A field that is 0 (none), 0xFFFF and an ordinal, or a string.
    void OrdinalOrString(WORD* ordinal, QString* name) {
        *ordinal = 0;
        if (!Need(2)) return;
        WORD first = le::U16(m_block.data() + m_at);
        if (first == 0) {
            m_at += 2;
        } else if (first == kOrdinalMark) {
            m_at += 2;
            *ordinal = Word();
        } else {
            *name = String();
        }
    }
    void Skip(size_t bytes) {
        if (Need(bytes)) m_at += bytes;
    }
    // Moves to the next multiple of 4, 18 to 20 for instance, and fails if that lies beyond the
    // block.
    void Align4() {
        size_t aligned = RoundUp4(m_at);
        if (aligned > m_block.size()) m_ok = false;
        else m_at = aligned;
    }

private:
    // m_at never exceeds the block size, so the subtraction cannot wrap around.
    bool Need(size_t bytes) {
        if (m_ok && m_block.size() - m_at < bytes) m_ok = false;
        return m_ok;
    }
    std::span<const uint8_t> m_block;
    size_t m_at = 0;
    bool m_ok = true;
};

}  // namespace

std::optional<Contents> Read(std::span<const uint8_t> block) {
    Cursor in(block);
    Contents out;
    out.header.style = in.Dword();
    out.header.dwExtendedStyle = in.Dword();
    out.header.cdit = in.Word();
    // The cast to short restores the sign: 0xFFFF is -1.
    out.header.x = short(in.Word());
    out.header.y = short(in.Word());
    out.header.cx = short(in.Word());
    out.header.cy = short(in.Word());
    WORD menu = 0;
    QString menuName, className;
    in.OrdinalOrString(&menu, &menuName);
    // A template with a menu is refused, whether named or given by ordinal.
    if (menu != 0 || !menuName.isEmpty()) return std::nullopt;
    WORD classOrdinal = 0;
    in.OrdinalOrString(&classOrdinal, &className);
    out.caption = in.String();
    // Both fields are present only with this style bit; reading them without it would shift every
    // item that follows.
    if (out.header.style & DS_SETFONT) {
        out.pointSize = in.Word();
        out.face = in.String();
    }
    // Each item takes at least 24 bytes; a count the block cannot hold is refused before reserving.
    if (!in.ok() || size_t(out.header.cdit) * 24 > block.size()) return std::nullopt;
    // The 24 bytes are 18 of fixed fields plus one word each for class, title and creation data
    // size.
    out.items.reserve(out.header.cdit);
    for (WORD i = 0; i < out.header.cdit && in.ok(); ++i) {
        in.Align4();
        Item item;
        item.style = in.Dword();
        item.exStyle = in.Dword();
        item.x = short(in.Word());
        item.y = short(in.Word());
        item.cx = short(in.Word());
        item.cy = short(in.Word());
        item.id = in.Word();
        in.OrdinalOrString(&item.classOrdinal, &item.className);
        // A title given by ordinal is read to keep the position right, then dropped, leaving the
        // caption empty.
        WORD titleOrdinal = 0;
        in.OrdinalOrString(&titleOrdinal, &item.caption);
        in.Skip(in.Word());  // creation data
        out.items.push_back(std::move(item));
    }
    // The item in which a read failed has already been appended, so this check discards the whole
    // result.
    if (!in.ok()) return std::nullopt;
    return out;
}

}  // namespace dlgtemplate

QSize DialogBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Rounds the average width of the 52 letters: 390 pixels give 390 / 26 = 15, then 16 / 2 = 8.
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

namespace {

// Rounds halves away from zero and needs a positive denominator. For 7 * 6 / 4 the result is (42 +
// 2) / 4 = 11, and -7 gives -11. The 64-bit product avoids overflow.
int MulDivRounded(int value, int numerator, int denominator) {
    const long long product = (long long)value * numerator;
    const long long half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

}  // namespace

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height:
// with an 8 by 16 base, 10 units become 20 pixels either way. Edges are scaled separately, so
// equal widths at different positions can differ by a pixel.
CRect MapDialogRect(const RECT& dialogUnits, QSize baseUnits) {
    return CRect(MulDivRounded(dialogUnits.left, baseUnits.width(), 4),
                 MulDivRounded(dialogUnits.top, baseUnits.height(), 8),
                 MulDivRounded(dialogUnits.right, baseUnits.width(), 4),
                 MulDivRounded(dialogUnits.bottom, baseUnits.height(), 8));
}
