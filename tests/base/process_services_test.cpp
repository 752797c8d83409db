// Shared message box, text table, OS facts, fatal exit and size texts.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "disk/MyPartition.h"
#include "base/MakerAddresses.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "support/support.h"

using testsupport::ScopedExitTrap;
using testsupport::ScopedMessageBoxes;

TEST(ShowMessage, StartUpScanMessageCarriesSlotTextAndErrorCaption) {
    // Start-up order: the text table is filled before the buffers, the model and the disk scan,
    // and the scan's messages come from its worker thread before any window exists.
    ScopedMessageBoxes boxes;
    // The scan thread below reads its text from this table, so it has to be filled before the
    // thread starts.
    InitUiTextTable(0);
    ASSERT_EQ(InitSharedBuffers(), 1);
    // ShowMessage runs here on a second thread with no window. The join that follows ends the
    // thread before the recorded calls are read, so the list is not read while it is still being
    // written.
    std::thread scan([] { ShowMessage(UiText[204]); });
    scan.join();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Read disk failed.");
    EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    EXPECT_EQ(boxes.calls()[0].type, MB_OK);
    FreeSharedBuffers();
    // The release also sets the pointer to null, so a later reader can tell that the buffer is
    // gone.
    EXPECT_EQ(g_pszScanText, nullptr);
}

TEST(ShowMessage, OkCancelAnsweredCancelReturnsCancel) {
    ScopedMessageBoxes boxes;
    InitUiTextTable(0);
    // The answer is set before the box is shown, because ShowMessage hands it back as its own
    // result within the same call.
    boxes.Answer(IDCANCEL);
    bool carriedOut = false;
    if (ShowMessage(UiText[222], MB_OKCANCEL) == IDOK) carriedOut = true;
    EXPECT_FALSE(carriedOut);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].type, MB_OKCANCEL);
    EXPECT_EQ(boxes.calls()[0].caption, "Error!");
}

TEST(UiTextTable, SlotsHoldTheirTextsExactly) {
    InitUiTextTable(3);  // every language gives the same texts
    // An empty slot holds a null pointer and not an empty string, so code that picks a slot by
    // number must expect null from these.
    for (int slot = 0; slot < 50; ++slot) EXPECT_EQ(UiText[slot], nullptr) << slot;
    for (int slot : {178, 179, 190, 196, 213, 243, 246, 247}) EXPECT_EQ(UiText[slot], nullptr) << slot;
    struct Case {
        int slot;
        const char* text;
    };
    // The texts are compared character for character, with their spelling, line ends and missing
    // spaces. A text changed in the table has to be changed here as well.
    const Case cases[] = {
        {50, "Search"},
        {73, "You could choose a partition block to scan the deleted\\lost partition from the follwing disk map."},
        {149, "LBA\\MFT NO"},
        {187, "Can not connect to " KORVALUNE_MAKER_WEB_HOST ",please check your network configuration."},
        {kUiTextFound, "Found"},
        {202, "Releaseing variables in the background, please wait and try again later."},
        {209, "Copy disk to disk error!\r\n Description: \r\n"},
        {212, "Invalid arguments passed.\n"},
        {223, "Detected one error in the dynamic disk.The number of the config disk is not match.Continue might "
              "cauce data lose.Continue?"},
        {229, "Detected one error in the dynamic disk.The number of the config volume is not match.Continue might "
              "cauce data lose.Continue?"},
        {244, "Invalid disk ID."},
        {249, "Could not get more memory,process will exit.Please close some other program and try again."},
        {252, "Error!"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(UiText[c.slot], nullptr) << c.slot;
        EXPECT_STREQ(UiText[c.slot], c.text) << c.slot;
    }
}

TEST(OsFacts, GptSupportFollowsVersionAndWow64) {
    struct Case {
        int major, minor, spMajor, wow64;
        uint8_t expected;
    };
    const Case cases[] = {
        {6, 0, 0, 0, 1}, {6, 1, 0, 1, 1}, {10, 0, 0, 0, 1},  // 6.0 and later: always
        {5, 2, 1, 0, 1}, {5, 2, 2, 0, 1},                     // 5.2 with a service pack
        {5, 2, 0, 0, 0}, {5, 2, 0, 1, 1},                     // 5.2 without: only under WOW64
        {5, 1, 3, 0, 0}, {5, 1, 3, 1, 1},                     // 5.1: only under WOW64
        {5, 0, 4, 1, 0}, {4, 0, 6, 1, 0},                     // anything else: never
    };
    for (const Case& c : cases) {
        // DetectGptSupport takes the system version from these globals, so each case writes all
        // four before the call.
        g_nOsMajor = c.major;
        g_nOsMinor = c.minor;
        g_nOsSpMajor = c.spMajor;
        g_bIsWow64 = c.wow64;
        // The value 7 is neither of the two answers, so a case in which the function leaves the
        // flag unwritten fails instead of passing on the previous answer.
        g_bGptSupported = 7;
        // The return value is 1 even where GPT is not supported. The answer itself is in
        // g_bGptSupported.
        EXPECT_EQ(CMyPartition::DetectGptSupport(), 1);
        EXPECT_EQ(g_bGptSupported, c.expected) << c.major << "." << c.minor << " sp" << c.spMajor << " wow" << c.wow64;
    }
}

TEST(FatalOutOfMemory, EndsWithTheOutOfMemoryCodeAndNoMessage) {
    ScopedMessageBoxes boxes;
    ScopedExitTrap trap;
    // A free function and a static member share the name, and both must leave the same traces.
    for (auto fatal : {&FatalOutOfMemory, &CMyPartition::FatalOutOfMemory}) {
        // Both traces are cleared on each pass, so the second function cannot pass on what the
        // first one left.
        g_strErrorDescription = std::string();
        g_bErrorOccurred = 0;
        try {
            fatal();
            // The trapped exit arrives as a thrown ProcessExit, so this line is reached only if
            // the function came back to its caller.
            FAIL() << "returned";
        } catch (const win32::ProcessExit& exit) {
            EXPECT_EQ(exit.code, 12u);
        }
        EXPECT_EQ(g_strErrorDescription.Get(),
                  "Could not get more memory,process will exit.Please close some other program and try again.");
        EXPECT_EQ(g_bErrorOccurred, 1);
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(ReportEngineMessage, LongMessageIsCutToTheBufferAndLogged) {
    ASSERT_EQ(InitSharedBuffers(), 1);
    // The log is compared as a whole below, so text left by earlier messages has to go first.
    g_strEngineLog.Empty();
    std::string longText(1000, 'x');
    ReportEngineMessage("%s", longText.c_str());
    // One byte of the buffer is kept for the closing zero, so kEngineMessageSize - 1 characters of
    // the 1000 remain. The log gets the same cut text, followed by a line end.
    EXPECT_EQ(std::strlen(g_pszEngineMessage), kEngineMessageSize - 1);
    EXPECT_EQ(g_strEngineLog.Get(), std::string(kEngineMessageSize - 1, 'x') + "\r\n");
    FreeSharedBuffers();
}

TEST(FormatSize, Boundaries) {
    struct Case {
        double bytes;
        const char* text;
    };
    // A unit begins at its power of 1024, as 1024 gives 1.00 KB, but TB begins only above 2^40.
    // From EB on the number itself grows: 2^64 / 2^60 = 16. A negative size stays in the smallest
    // unit.
    const Case cases[] = {
        {0, "0.00 bite"},
        {1023, "1023.00 bite"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1.00 MB"},
        {std::ldexp(1.0, 30), "1.00 GB"},
        {std::ldexp(1.0, 40), "1024.00 GB"},  // 2^40 is still counted in GB
        {std::ldexp(1.0, 40) + 4096, "1.00 TB"},
        {std::ldexp(1.0, 50), "1.00 PB"},
        {std::ldexp(1.5, 50), "1.50 PB"},
        {std::ldexp(1.0, 60), "1.00 EB"},
        {std::ldexp(1.0, 64), "16.00 EB"},
        {-5, "-5.00 bite"},
    };
    for (const Case& c : cases) EXPECT_EQ(CMyPartition::FormatSize(c.bytes), c.text) << c.bytes;
}
