// Services that reach the layer's system facts, processes, modules and registry.
#include <gtest/gtest.h>

#include "disk/MyPartition.h"
#include "base/ProcessServices.h"
#include "disk/SymbolicLink.h"
#include "base/UiText.h"
#include "support/support.h"

using testsupport::ScopedDisks;
using testsupport::ScopedMessageBoxes;

// DetectOsVersion returns the major version and fills the g_nOs globals as well. The expected
// values come from GetVersionExA at run time, so the test holds on whatever version it runs on.
TEST(OsFacts, VersionRecordFillsTheFacts) {
    OSVERSIONINFOEXA info{};
    // The size must be set before the call: it tells GetVersionExA that the longer EX record is
    // passed, the one with wServicePackMajor.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
    EXPECT_EQ(DetectOsVersion(), static_cast<int>(info.dwMajorVersion));
    EXPECT_EQ(g_nOsMajor, static_cast<int>(info.dwMajorVersion));
    EXPECT_EQ(g_nOsMinor, static_cast<int>(info.dwMinorVersion));
    EXPECT_EQ(g_nOsSpMajor, info.wServicePackMajor);
    EXPECT_EQ(g_nOsBuild, static_cast<int>(info.dwBuildNumber));
    EXPECT_STREQ(g_szOsCsdVersion, info.szCSDVersion);
    EXPECT_EQ(g_bVistaOrLater, info.dwMajorVersion >= 6 ? 1 : 0);
    EXPECT_EQ(CMyPartition::DetectWow64(), 0);  // a native 64-bit process
}

TEST(RunHiddenAndWait, ResultFollowsTheChildsExitCode) {
    struct Case {
        std::string commandLine;
        int result;
    };
    // Only exit code 0 gives 1. The last command is 5 + 300 = 305 characters; "true" ignores its
    // arguments and would exit with 0, so the 0 expected there can only come from the length
    // limit.
    const Case cases[] = {
        {"true", 1},
        {"false", 0},
        {"sh -c \"exit 3\"", 0},
        {"/nonexistent/korvalune-helper", 0},  // never ran: not done
        {"true " + std::string(300, 'x'), 0},  // longer than the 259 characters a command may have
    };
    for (const Case& c : cases) EXPECT_EQ(RunHiddenAndWait(c.commandLine), c.result) << c.commandLine.substr(0, 40);
}

TEST(RebootSystem, RefusalIsShownWithTheErrorCode) {
    ScopedMessageBoxes boxes;
    // The texts expected below are those of language 0, so the table has to be loaded before the
    // call.
    InitUiTextTable(0);
    g_nOsMajor = 6;
    EXPECT_EQ(RebootSystem(), 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Shut down system access deny!Error code: 5\xE3\x80\x82");
    EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    EXPECT_EQ(boxes.calls()[0].type, MB_ICONINFORMATION);
}

TEST(ProgressTick, CountsStepsAndOverallWork) {
    // Different starting values keep the two counters apart: a tick of 3 takes them from 5 to 8
    // and from 7 to 10, and a tick of 0 moves neither.
    g_u64StepDone = 5;
    g_u64OverallDone = 7;
    EXPECT_EQ(ProgressTick(0), 1);
    EXPECT_EQ(g_u64StepDone, 5u);
    EXPECT_EQ(ProgressTick(3), 1);
    EXPECT_EQ(g_u64StepDone, 8u);
    EXPECT_EQ(g_u64OverallDone, 10u);
}

TEST(UniqueId, FitsInTheLowHalf) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(CMyPartition::NewUniqueId() >> 32, 0u);
}

TEST(LanguageSetting, OnlyOneDigitZeroToThreeCounts) {
    struct Case {
        const char* value;  // null: no value
        DWORD size;
        int language;
    };
    // A bad value reads like a missing one: "7" is out of range, "12" has two digits and "a" is no
    // digit, so all three give 0.
    const Case cases[] = {{nullptr, 0, 0}, {"2", 1, 2}, {"3", 1, 3}, {"7", 1, 0}, {"12", 2, 0}, {"a", 1, 0}};
    for (const Case& c : cases) {
        ScopedDisks disks("");  // a private registry per case
        if (c.value) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            // The size leaves out the terminating null ("2" is stored as one byte), so the reader
            // has to cope with an unterminated REG_SZ value.
            RegSetValueExA(key, "language", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value), c.size);
            RegCloseKey(key);
        }
        EXPECT_EQ(ReadLanguageSetting(), c.language) << (c.value ? c.value : "(none)");
    }
}

TEST(SymbolicLink, MissingLinkIsReportedAndNothingIsCreated) {
    ScopedMessageBoxes boxes;
    InitUiTextTable(0);
    // A link that is not there gives result 0 and exactly one message box.
    EXPECT_EQ(ReplaceSymbolicLink(u"\\DosDevices\\E:", u"\\Device\\Harddisk0\\Partition1"), 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Symbolic link does not exist.\n");
}
