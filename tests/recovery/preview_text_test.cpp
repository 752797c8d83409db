// How a text preview's bytes are read: UTF-8 when they are UTF-8 (a character cut at the end left
// out), Latin-1 otherwise, byte sequences that UTF-8 forbids included.
#include <gtest/gtest.h>

#include <string>

#include "recovery/Preview.h"

namespace {

// A cut character at the end is left out only when a whole multi-byte character came before it:
// "caf", C3 A9, E2 80 gives 3 + 2 = 5, while "abc", C3 is read as Latin-1, since ASCII alone does
// not show that the text is UTF-8.
TEST(PreviewText, Utf8WhenTheBytesAreUtf8) {
    struct Case {
        const char* name;
        // Built from a plain literal, so a zero byte in a row would end its text early. A hex
        // escape also takes in any hex digits after it: split the literal if a digit or a letter
        // from a to f has to follow.
        std::string bytes;
        size_t utf8;  // bytes read as UTF-8, kNotUtf8 for Latin-1
    } cases[] = {
        {"nothing", "", 0},
        {"ASCII", "plain text\r\n", 12},
        {"two-byte letters", "na\xC3\xAFve caf\xC3\xA9", 12},
        {"three- and four-byte characters", "\xE2\x80\xA6 \xF0\x9F\x98\x80 \xEF\xBF\xBD", 12},
        {"a byte-order mark first", "\xEF\xBB\xBFtext", 7},
        {"a three-byte character cut after two bytes", "caf\xC3\xA9\xE2\x80", 5},
        {"a four-byte character cut after one byte", "\xC3\xA9\xF0", 2},
        {"a four-byte character cut after three bytes", "\xC3\xA9\xF0\x9F\x98", 2},
        {"Latin-1 letters", "na\xEFve caf\xE9 ok", kNotUtf8},
        {"a lone Latin-1 letter at the end", "caf\xE9", kNotUtf8},
        {"ASCII, then the start of a character", "abc\xC3", kNotUtf8},
        {"a cut end whose second byte is no continuation", "\xC3\xA9\xE2\x41", kNotUtf8},
        {"a byte that never starts a character", "\xC3\xA9\xFF", kNotUtf8},
        {"a continuation byte alone", "\xC3\xA9\x80", kNotUtf8},
        {"an overlong two-byte form", "\xC3\xA9\xC0\xAF", kNotUtf8},
        {"an overlong three-byte form", "\xC3\xA9\xE0\x80\xAF", kNotUtf8},
        {"an overlong three-byte form cut", "\xC3\xA9\xE0\x80", kNotUtf8},
        {"a surrogate", "\xC3\xA9\xED\xA0\x80", kNotUtf8},
        {"past U+10FFFF", "\xC3\xA9\xF4\x90\x80\x80", kNotUtf8},
        {"a five-byte lead", "\xC3\xA9\xF8\x88\x80\x80\x80", kNotUtf8},
        {"the last character whole, a bad one before it", "\xE9\xC3\xA9", kNotUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty row must give 0 and not kNotUtf8.
        EXPECT_EQ(Utf8PreviewLength(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.utf8);
    }
}

}  // namespace
