// Letter case of single-byte text. Standard headers only, so that any layer may include it.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

// Only a-z change, whatever the locale: names read from or written to a disk.
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The C library's case of the current locale, byte by byte: texts of the system and the user.
inline char UpperChar(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
inline char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
inline std::string UpperText(std::string text) {
    for (char& c : text) c = UpperChar(c);
    return text;
}
inline std::string LowerText(std::string text) {
    for (char& c : text) c = LowerChar(c);
    return text;
}
// Whether the first count bytes of a and b are alike in that upper case; true for a count of 0.
inline bool EqualNoCase(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}
