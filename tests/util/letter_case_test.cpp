// The caseless byte comparison behind the disk model's file-system and record-name tests: only the
// bytes counted are looked at, and a count of 0 finds nothing different.
#include <gtest/gtest.h>

#include "util/LetterCase.h"

namespace {

TEST(EqualNoCase, Cases) {
    struct Case {
        const char *a, *b;
        size_t count;
        bool want;
    } cases[] = {
        {"VBLK", "vblk", 4, true},
        {"NTFS    ", "ntfs", 4, true},  // bytes past the count are not read
        {"FAT32", "FAT16", 3, true},
        {"FAT32", "FAT16", 4, false},
        {"abc", "abd", 3, false},
        {"a", "b", 0, true},
        {"", "", 1, true},             // both end together
        {"@", "`", 1, false},          // neighbours of the letters are no letters
        {"[", "{", 1, false},
        {"\xC9", "\xE9", 1, false},    // bytes above ASCII keep their case in the C locale
    };
    for (const Case& c : cases) EXPECT_EQ(EqualNoCase(c.a, c.b, c.count), c.want) << c.a << " / " << c.b;
}

}  // namespace
