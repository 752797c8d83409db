// Text conversion and comparison: UTF-16 <-> UTF-8 (CP_ACP and CP_UTF8 in this build) and the
// OEM code page 437, with Windows' size queries and buffer errors; CompareStringA as an ordinal
// comparison with optional ASCII case folding (other flags are accepted and have no effect).
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "util/LetterCase.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code page 437, bytes 0x80..0xFF. Bytes below 0x80 are ASCII (control codes map to themselves,
// as Windows converts them without MB_USEGLYPHCHARS).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Maps a UTF-16 unit back to its code page 437 byte: U+00E9 sits at index 2 of the table, so it
// gives 0x82. The map is built on the first call and never freed, so the reference stays valid
// even while static objects are being destroyed.
const std::unordered_map<char16_t, uint8_t>& Cp437Reverse() {
    static const auto* reverse = [] {
        auto* map = new std::unordered_map<char16_t, uint8_t>;
        for (int i = 0; i < 128; ++i) (*map)[kCp437High[i]] = static_cast<uint8_t>(0x80 + i);
        return map;
    }();
    return *reverse;
}

bool IsUtf8Page(UINT page) { return page == CP_ACP || page == CP_UTF8 || page == 3 /* CP_THREAD_ACP */; }
bool IsOemPage(UINT page) { return page == CP_OEMCP || page == 437; }

// Decodes UTF-16 into code points; an unpaired surrogate becomes U+FFFD (and sets *invalid).
// The code point at text[*at] (a surrogate pair, or an unpaired surrogate as U+FFFD, which sets
// *invalid); moves *at past it.
char32_t NextUtf16(const char16_t* text, size_t count, size_t* at, bool* invalid) {
    // The position moves on before any test, so every call consumes at least one unit and the
    // callers' loops end.
    const char16_t unit = text[(*at)++];
    // The check against count keeps a high surrogate at the very end from reading past the text.
    // For the pair D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && *at < count && text[*at] >= 0xDC00 && text[*at] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[(*at)++] - 0xDC00);
    // Only the lone surrogate itself is consumed: D83D followed by "A" gives U+FFFD and then "A".
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        *invalid = true;
        return kReplacement;
    }
    return unit;
}

std::u32string DecodeUtf16(const char16_t* text, size_t count, bool* invalid) {
    std::u32string points;
    // A code point takes one or two units, so count is an upper bound and the loop never
    // reallocates.
    points.reserve(count);
    for (size_t at = 0; at < count;) points.push_back(NextUtf16(text, count, &at, invalid));
    return points;
}

// A code point's UTF-8 bytes in out[0..4); how many.
size_t EncodeUtf8(char32_t point, char* out) {
    if (point < 0x80) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
    if (point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (point >> 6));
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC. Surrogates are not filtered here;
    // the decoders above and below replace them first.
    if (point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (point >> 12));
        out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80. The point must not exceed
    // U+10FFFF, which is also the highest value a surrogate pair can give.
    out[0] = static_cast<char>(0xF0 | (point >> 18));
    out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t point) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(point, bytes));
}

// Decodes one UTF-8 sequence at text[*at]; malformed input (bad lead or continuation, overlong
// forms, surrogates, values past U+10FFFF) yields U+FFFD for one byte and sets *invalid.
char32_t NextUtf8(const uint8_t* text, size_t count, size_t* at, bool* invalid) {
    uint8_t lead = text[*at];
    // The number of continuation bytes the lead announces; -1 for a byte that cannot start a
    // sequence, such as a stray continuation byte 0x82 or anything from 0xF8 up.
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra == 0) {
        ++*at;
        return lead;
    }
    // For extra == -1 this value is meaningless, but ok is then false and it is dropped.
    char32_t point = extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    // The whole sequence must lie inside count, so one cut off by the end of the text is malformed
    // and nothing beyond it is read.
    bool ok = extra > 0 && *at + static_cast<size_t>(extra) < count;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (int i = 1; ok && i <= extra; ++i) {
        uint8_t next = text[*at + static_cast<size_t>(i)];
        if ((next & 0xC0) != 0x80) ok = false;
        else point = (point << 6) | (next & 0x3F);
    }
    // The lowest code point that needs each length, indexed by extra. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // ok has to be tested first, because extra may be -1 here and would index before the table.
    if (ok && (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) ok = false;
    if (!ok) {
        // Skipping one byte, not the announced length, lets decoding pick up again at the next
        // good byte: E2 82 41 gives U+FFFD twice and then "A".
        ++*at;
        *invalid = true;
        return kReplacement;
    }
    *at += static_cast<size_t>(extra) + 1;
    return point;
}

void AppendUtf16(std::u16string& out, char32_t point) {
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
    } else {
        // The remaining 20 bits are split in halves: U+1F600 leaves 0xF600, whose upper ten bits
        // 0x3D give D83D and lower ten bits 0x200 give DE00.
        point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

// Copies a converted text into the caller's buffer by Windows' rules: a zero size asks for the
// size; a short buffer fails with ERROR_INSUFFICIENT_BUFFER.
// The UTF-8 bytes of UTF-16 text (unpaired surrogates as U+FFFD), delivered as Deliver does: the
// size when `room` is 0, nothing and ERROR_INSUFFICIENT_BUFFER when it does not fit.
int EncodeUtf16AsUtf8(const char16_t* text, size_t count, char* out, int room) {
    bool invalid = false;
    char bytes[4];
    size_t length = 0;
    // The first pass only measures, encoding into the scratch bytes, so a text that does not fit
    // leaves the caller's buffer untouched.
    for (size_t at = 0; at < count;) length += EncodeUtf8(NextUtf16(text, count, &at, &invalid), bytes);
    if (length > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A size query returns before out is used, so out may be null then.
    if (room == 0) return static_cast<int>(length);
    if (length > static_cast<size_t>(room)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The second pass repeats the same decoding and so writes exactly the length bytes already
    // checked against room.
    for (size_t at = 0; at < count;) out += EncodeUtf8(NextUtf16(text, count, &at, &invalid), out);
    return static_cast<int>(length);
}

// The buffer rules for both output types, char and char16_t. No terminator is added: the result
// has one only if the converted text included it.
template <class Char>
int Deliver(const std::basic_string<Char>& text, Char* out, int room) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int length = static_cast<int>(text.size());
    if (room == 0) return length;
    if (length > room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    return length;
}

}  // namespace

// Cannot report bad input: an unpaired surrogate turns into U+FFFD, bytes EF BF BD, and the rest
// is converted as usual.
std::string Utf16ToUtf8(const std::u16string& text) {
    bool invalid = false;
    std::string out;
    for (char32_t point : DecodeUtf16(text.data(), text.size(), &invalid)) AppendUtf8(out, point);
    return out;
}

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        // The byte must be unsigned for the table index: 0x82 selects entry 2, U+00E9, which is
        // written as C3 A9.
        AppendUtf8(out, byte < 0x80 ? byte : kCp437High[byte - 0x80]);
    }
    return out;
}

}  // namespace win32::layer

using namespace win32::layer;

// Arguments are checked first. The UTF-8 pages then go through the two-pass encoder, while code
// page 437 is built in a string and handed to Deliver. Returns the number of bytes, or 0 with the
// last error set.
int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    bool utf8 = IsUtf8Page(CodePage), oem = IsOemPage(CodePage);
    // -1 is the only negative count allowed, and a null output buffer only goes with size 0. The
    // default-character arguments are refused for CP_UTF8 but accepted for CP_ACP, although both
    // produce the same bytes.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) || (!utf8 && !oem) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is part of the text, so it is converted and counted: "ab" gives 3. An
    // explicit count converts just that many units, zeros included.
    size_t count = cchWideChar == -1 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                     : static_cast<size_t>(cchWideChar);
    if (utf8) {
        // Straight into the caller's buffer, without allocating: scans convert a name per record.
        if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
        return EncodeUtf16AsUtf8(lpWideCharStr, count, lpMultiByteStr, cbMultiByte);
    }
    bool invalid = false;
    std::u32string points = DecodeUtf16(lpWideCharStr, count, &invalid);
    std::string out;
    bool usedDefault = false;
    if (utf8) {
        for (char32_t point : points) AppendUtf8(out, point);
    } else {
        char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        const auto& reverse = Cp437Reverse();
        for (char32_t point : points) {
            if (point < 0x80) {
                out.push_back(static_cast<char>(point));
                continue;
            }
            // The range test must come before the cast: U+100E9 cut to 16 bits would be 0x00E9 and
            // wrongly match a table entry.
            auto it = point < 0x10000 ? reverse.find(static_cast<char16_t>(point)) : reverse.end();
            if (it != reverse.end()) {
                out.push_back(static_cast<char>(it->second));
            } else {
                // A surrogate pair was decoded to one point, so it yields one fallback byte, not
                // two. An unpaired surrogate also ends here, since U+FFFD is not in the table.
                out.push_back(fallback);
                usedDefault = true;
            }
        }
    }
    // Set before delivery, so the caller learns of replacements from a size query or a short
    // buffer too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return Deliver(out, lpMultiByteStr, cbMultiByte);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    bool utf8 = IsUtf8Page(CodePage), oem = IsOemPage(CodePage);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) || (!utf8 && !oem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As in the other direction, -1 includes the terminator in the input and so in the returned
    // length.
    size_t count = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lpMultiByteStr);
    std::u16string out;
    if (utf8) {
        bool invalid = false;
        for (size_t at = 0; at < count;) AppendUtf16(out, NextUtf8(bytes, count, &at, &invalid));
        // Without the flag malformed bytes stay in the result as U+FFFD. With it the call fails
        // before Deliver, so even a size query reports the error.
        if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        for (size_t i = 0; i < count; ++i) out.push_back(bytes[i] < 0x80 ? bytes[i] : kCp437High[bytes[i] - 0x80]);
    }
    return Deliver(out, lpWideCharStr, cchWideChar);
}

// Returns one of the three CSTR_ results, or 0 for bad arguments, so 0 never means equal.
int CompareStringA(LCID, DWORD dwCmpFlags, LPCSTR lpString1, int cchCount1, LPCSTR lpString2, int cchCount2) {
    if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Here -1 leaves the terminator out, unlike in the conversions. A count of 0 is valid, and two
    // empty strings compare equal.
    size_t length1 = cchCount1 == -1 ? std::strlen(lpString1) : static_cast<size_t>(cchCount1);
    size_t length2 = cchCount2 == -1 ? std::strlen(lpString2) : static_cast<size_t>(cchCount2);
    const bool ignoreCase = dwCmpFlags & NORM_IGNORECASE;
    // Bytes above ASCII keep their case.
    const auto fold = [ignoreCase](char c) {
        // Comparing as unsigned char puts bytes from 0x80 up after ASCII; as signed values they
        // would sort before it.
        return static_cast<unsigned char>(ignoreCase && static_cast<unsigned char>(c) < 0x80 ? LowerChar(c) : c);
    };
    for (size_t i = 0; i < std::min(length1, length2); ++i) {
        const unsigned char a = fold(lpString1[i]), b = fold(lpString2[i]);
        if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    // The common part is equal, so the shorter string comes first: "ab" is less than "abc".
    if (length1 == length2) return CSTR_EQUAL;
    return length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}
