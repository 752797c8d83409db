// Letter case of on-disk texts by ASCII alone, the same under every C locale: names and letters
// stored on a disk compare alike on every machine.
#pragma once

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
