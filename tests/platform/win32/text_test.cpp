// Text conversions: code page 437 against iconv's table, UTF-8 with surrogate pairs, Windows'
// size queries and buffer errors; CompareStringA.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

TEST(Text, CodePage437MatchesIconvAndRoundTrips) {
    std::string all;
    // Byte 0 is left out, so byte b stands at index b - 1 throughout, which is why the failure
    // message adds 1.
    for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    TempDir dir;
    WriteWholeFile(dir / "cp437", std::vector<uint8_t>(all.begin(), all.end()));
    int status = 0;
    std::string expected = RunCommand("iconv -f CP437 -t UTF-16LE " + ShellQuote(dir / "cp437"), &status);
    ASSERT_EQ(status, 0);
    // Each of the 255 characters takes one UTF-16 unit, and iconv writes no byte order mark when
    // the byte order is named.
    ASSERT_EQ(expected.size(), 255u * 2);

    std::u16string wide(255, u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, all.data(), 255, wide.data(), 255), 255);
    for (int i = 0; i < 255; ++i) {
        // The low byte comes first. Going through uint8_t keeps bytes from 0x80 up from being
        // sign-extended: byte 0x80 gives C7 00, which is U+00C7.
        char16_t want = static_cast<char16_t>(static_cast<uint8_t>(expected[2 * i]) | (static_cast<uint8_t>(expected[2 * i + 1]) << 8));
        EXPECT_EQ(wide[i], want) << "byte " << i + 1;
    }
    std::string back(255, '\0');
    // Starts TRUE so that the check below shows the call clearing it when no character had to be
    // replaced.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_OEMCP, 0, wide.data(), 255, back.data(), 255, nullptr, &usedDefault), 255);
    EXPECT_EQ(back, all);
    EXPECT_FALSE(usedDefault);

    // A character outside the code page becomes the default character.
    const char16_t euro[] = u"\u20AC1";
    char out[4] = {};
    // The length -1 includes the terminator: "?", "1" and the zero make 3.
    EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, euro, -1, out, sizeof out, nullptr, &usedDefault), 3);
    EXPECT_STREQ(out, "?1");
    EXPECT_TRUE(usedDefault);
}

TEST(Text, Utf8WithSurrogatePairsAndSizeRules) {
    const char16_t wide[] = u"a\u00E9\u4E2D\U0001F600";  // 1 + 1 + 1 + 2 units
    // The characters take 1, 2, 3 and 4 bytes, 10 in all, against 5 UTF-16 units.
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    // The layer's ANSI code page is UTF-8 as well, so both pages must give identical results.
    for (UINT page : {CP_UTF8, CP_ACP}) {
        SCOPED_TRACE(page);
        // Size query with -1 counts the terminator.
        EXPECT_EQ(WideCharToMultiByte(page, 0, wide, -1, nullptr, 0, nullptr, nullptr), static_cast<int>(utf8.size() + 1));
        char narrow[32] = {};
        // Five units leave the terminator out, and none is written or counted. The zeroed buffer
        // ends the string.
        ASSERT_EQ(WideCharToMultiByte(page, 0, wide, 5, narrow, sizeof narrow, nullptr, nullptr), static_cast<int>(utf8.size()));
        EXPECT_EQ(std::string(narrow), utf8);

        char16_t back[16] = {};
        EXPECT_EQ(MultiByteToWideChar(page, 0, utf8.c_str(), -1, nullptr, 0), 6);
        ASSERT_EQ(MultiByteToWideChar(page, 0, utf8.c_str(), -1, back, 16), 6);
        EXPECT_EQ(std::u16string(back), std::u16string(wide));

        // Too small a buffer: 0 and ERROR_INSUFFICIENT_BUFFER.
        SetLastError(0);
        // The full result needs 11 bytes. The error is cleared before each of these calls so that
        // an old value cannot satisfy the check.
        EXPECT_EQ(WideCharToMultiByte(page, 0, wide, -1, narrow, 3, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(page, 0, utf8.c_str(), -1, back, 2), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    // An unpaired surrogate and broken UTF-8 become U+FFFD, or fail with MB_ERR_INVALID_CHARS.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    char narrow[16] = {};
    // The lone surrogate becomes the three bytes of U+FFFD: 1 + 3 + 1 and the terminator make 6.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, sizeof narrow, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(narrow), "x\xEF\xBF\xBDy");
    char16_t back[8] = {};
    // C0 AF is an overlong form, and each of its bytes becomes its own U+FFFD, giving 4 units with
    // the letters. The literal is split because "b" would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC0\xAF" "b", 4, back, 8), 4);
    EXPECT_EQ(back[1], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC0\xAF", 3, back, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F", 2, back, 8), 2);  // cut short
}

TEST(Text, CompareStringA) {
    struct Case {
        const char* a;
        int lengthA;
        const char* b;
        int lengthB;
        DWORD flags;
        int expected;
    };
    // Explicit lengths limit what is compared: 5 cuts the padding off "FAT32   ", and 4 leaves
    // just "Disk" of both names. When one text is the start of the other, the shorter is less.
    // Without the ignore-case flag "NTFS" sorts before "ntfs".
    const Case cases[] = {
        {"NTFS", -1, "ntfs", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {"NTFS", -1, "ntfs", -1, 0, CSTR_LESS_THAN},
        {"FAT32   ", 5, "fat32", 5, NORM_IGNORECASE, CSTR_EQUAL},
        {"FAT", 3, "FAT16", 5, NORM_IGNORECASE, CSTR_LESS_THAN},
        {"Disk 2", 4, "disk 1", 4, NORM_IGNORECASE, CSTR_EQUAL},
        {"b", -1, "A", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, c.flags, c.a, c.lengthA, c.b, c.lengthB), c.expected)
            << c.a << " / " << c.b;
    // 0 is none of the three comparison results, so it can signal failure.
    EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, -1, "a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
