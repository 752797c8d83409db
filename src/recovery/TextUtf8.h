// On-disk names (NTFS and FAT long names are UTF-16LE) become UTF-8 through the layer's converter;
// an unpaired surrogate becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>

#include "util/ByteOrder.h"
#include "platform/win32/win32.h"

inline std::string Utf16ToUtf8(const std::u16string& units) {
    if (units.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

// The most UTF-8 bytes one UTF-16 unit becomes (a surrogate pair: 4 bytes for 2 units).
constexpr size_t kMaxUtf8PerUtf16Unit = 3;

// A name of at most 255 UTF-16LE units held in a record's bytes, written as UTF-8 into `out` (room
// for kMaxUtf8PerUtf16Unit bytes a unit) without allocating; the bytes written.
inline size_t Utf16LeToUtf8Into(const uint8_t* bytes, uint8_t characters, char* out) {
    if (characters == 0) return 0;
    char16_t units[255];
    for (size_t i = 0; i < characters; ++i) units[i] = static_cast<char16_t>(le::U16(bytes + 2 * i));
    const int written = WideCharToMultiByte(CP_UTF8, 0, units, characters, out,
                                            static_cast<int>(kMaxUtf8PerUtf16Unit * characters), nullptr, nullptr);
    return written > 0 ? static_cast<size_t>(written) : 0;
}

// A name of `characters` UTF-16LE units held in a record's bytes.
inline std::string Utf16LeToUtf8(const uint8_t* bytes, size_t characters) {
    std::u16string units(characters, u'\0');
    for (size_t i = 0; i < characters; ++i) units[i] = static_cast<char16_t>(le::U16(bytes + 2 * i));
    return Utf16ToUtf8(units);
}
