// Fixed-size text fields of the shared records: written so the terminator always fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies a text into a field given by pointer and size (size counts the terminator), cutting it
// so the terminator always fits.
inline void CopyTextBounded(char* field, size_t size, const char* text) {
    if (!field || size == 0) return;
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length) std::memcpy(field, text, length);
    field[length] = '\0';
}

// The same for a fixed-size field.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    CopyTextBounded(field, N, text);
}
