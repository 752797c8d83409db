// Windows version detection on whole version records and the registry's product values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sysinfo/SysInfoReport.h"
#include "sysinfo/WinVersion.h"

namespace {

// Both paths are relative to HKEY_LOCAL_MACHINE, the root that the two helpers below use.
constexpr char kOptions[] = "System\\CurrentControlSet\\Control\\ProductOptions";
constexpr char kCurrentVersion[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";

// Creates the key if needed and stores the bytes exactly as given, so text callers must include
// the terminating zeros in data. A failed ASSERT leaves only this helper, not the calling test.
void SetValue(const char* keyName, const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A missing key or value is no error here, so the clean-up can run whether or not a test wrote
// anything.
void DeleteValue(const char* keyName, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// One version record with its registry values, followed by the results expected from it. The
// tables fill it by position, so a field added or moved here shifts every initialiser.
struct Profile {
    const char* what;
    DWORD platform, major, minor, build;
    const char* csd;
    const char* productType;   // null: no value
    std::string productSuite;  // multi-string bytes; empty: no value
    DWORD emulatedCode, underlyingCode;
    WORD servicePack;
    const char* osName;
};

class WinVersionTest : public ::testing::Test {
protected:
    // The version profile, the hidden export and the registry values lie outside the fixture
    // object, so without this reset they would reach the next test.
    void TearDown() override {
        win32::SetVersionProfile(nullptr);
        win32::SetExportHidden("kernel32", "GetVersionExA", false);
        DeleteValue(kOptions, "ProductType");
        DeleteValue(kOptions, "ProductSuite");
        DeleteValue(kCurrentVersion, "CSDVersion");
    }
    void Apply(const Profile& p) {
        OSVERSIONINFOA info{};
        info.dwMajorVersion = p.major;
        info.dwMinorVersion = p.minor;
        info.dwBuildNumber = p.build;
        info.dwPlatformId = p.platform;
        // Copies at most one byte less than the field holds. As info starts out zeroed, the text
        // stays terminated even when it is cut.
        std::strncpy(info.szCSDVersion, p.csd, sizeof info.szCSDVersion - 1);
        win32::SetVersionProfile(&info);
        // Removes the previous profile's values first, because a null product type or an empty
        // suite writes nothing and would otherwise inherit them. CSDVersion is not touched here;
        // TearDown deletes it.
        DeleteValue(kOptions, "ProductType");
        DeleteValue(kOptions, "ProductSuite");
        if (p.productType) SetValue(kOptions, "ProductType", REG_SZ, std::string(p.productType) + '\0');
        // The suite bytes are stored without any addition, so a profile must bring its own double
        // terminator, as in "Terminal Server\0\0".
        if (!p.productSuite.empty()) SetValue(kOptions, "ProductSuite", REG_MULTI_SZ, p.productSuite);
    }
};

using namespace std::string_literals;

TEST_F(WinVersionTest, RecordsAndNames) {
    // Some rows show where a result comes from. 95 OSR2 gets service pack 2 from its build, as its
    // text is empty. Terminal Server changes only the underlying code, 10 against 2, while
    // Enterprise sets both to 11, overrides the LanmanNT product type and is found inside a longer
    // second entry, whatever its case. A zero build leaves the Build part out of the name.
    const Profile profiles[] = {
        {"Win32s", 0, 3, 11, 0, "", nullptr, "", 0, 3, 0,
         "Emulated OS: Win32s v3.11  \r\nUnderlying OS: Windows v3.10  \n"},
        {"95 OSR2", 1, 4, 0, 1111, "", nullptr, "", 1, 1, 2,
         "Emulated OS: Windows 95 OSR2 v4.00 Build:1111 Service Pack:2 \r\n"
         "Underlying OS: Windows 95 OSR2 v4.00 Build:1111 Service Pack:2 \n"},
        {"98 SE", 1, 4, 10, 2222, " A ", nullptr, "", 1, 1, 0,
         "Emulated OS: Windows 98 Second Edition v4.10 Build:2222 \r\n"
         "Underlying OS: Windows 98 Second Edition v4.10 Build:2222 \n"},
        {"NT 4 SP6a", 2, 4, 0, 1381, "Service Pack 6a", "WinNT", "", 2, 2, 6,
         "Emulated OS: Windows NT Workstation v4.00 Build:1381 Service Pack:6 \r\n"
         "Underlying OS: Windows NT Workstation v4.00 Build:1381 Service Pack:6 \n"},
        {"Terminal Server", 2, 4, 0, 1381, "", "ServerNT", "Terminal Server\0\0"s, 2, 10, 0,
         "Emulated OS: Windows NT Workstation v4.00 Build:1381 \r\n"
         "Underlying OS: Windows NT Terminal Server v4.00 Build:1381 \n"},
        {"Enterprise inside a longer entry", 2, 5, 0, 2195, "", "LanmanNT", "Small Business\0AdvEnterPriseSrv\0\0"s, 11,
         11, 0,
         "Emulated OS: Windows NT Enterprise Edition v5.00 Build:2195 \r\n"
         "Underlying OS: Windows NT Enterprise Edition v5.00 Build:2195 \n"},
        {"mixed-case product type", 2, 5, 0, 2195, "", "LanSecNt", "", 8, 8, 0,
         "Emulated OS: Windows 2000 Server (Acting as Backup Domain Controller) v5.00 Build:2195 \r\n"
         "Underlying OS: Windows 2000 Server (Acting as Backup Domain Controller) v5.00 Build:2195 \n"},
        {"major 6 is not 2000-or-later", 2, 6, 1, 7601, "Service Pack 1", "ServerNT", "", 6, 6, 1,
         "Emulated OS: Windows NT Server (Acting as Standalone Sever) v6.01 Build:7601 Service Pack:1 \r\n"
         "Underlying OS: Windows NT Server (Acting as Standalone Sever) v6.01 Build:7601 Service Pack:1 \n"},
        {"unknown product type keeps 2", 2, 5, 1, 2600, "", "Home", "", 2, 2, 0,
         "Emulated OS: Windows 2000 Professional v5.01 Build:2600 \r\n"
         "Underlying OS: Windows 2000 Professional v5.01 Build:2600 \n"},
        {"CE", 3, 4, 20, 0, "", nullptr, "", 9, 9, 0,
         "Emulated OS: Windows CE v4.20  \r\nUnderlying OS: Windows CE v4.20  \n"},
    };
    for (const Profile& p : profiles) {
        SCOPED_TRACE(p.what);
        Apply(p);
        WinVersionRecord record{};
        // A fatal failure here ends the loop, so the rows behind it are not checked.
        ASSERT_EQ(GetWinVersionInfo(record), 1);
        EXPECT_EQ(record.dwEmulatedPlatformId, p.emulatedCode);
        EXPECT_EQ(record.dwUnderlyingPlatformId, p.underlyingCode);
        EXPECT_EQ(record.wEmulatedServicePack, p.servicePack);
        EXPECT_EQ(record.wUnderlyingServicePack, p.servicePack);
        // SysInfoGetOSName takes no record and detects the version itself, so it depends on the
        // profile applied above still being in force.
        EXPECT_EQ(SysInfoGetOSName(), p.osName);
    }
}

TEST_F(WinVersionTest, Win32sUnderlyingSet) {
    // The expected columns are only placeholders in this call, since Apply reads just the inputs.
    // The emulated version is 3.11, but the underlying set describes Windows 3.10 with fixed
    // values.
    Apply({"Win32s", 0, 3, 11, 0, "", nullptr, "", 0, 3, 0, ""});
    WinVersionRecord r{};
    ASSERT_EQ(GetWinVersionInfo(r), 1);
    EXPECT_EQ(r.dwUnderlyingMajorVersion, 3u);
    EXPECT_EQ(r.dwUnderlyingMinorVersion, 10u);
    EXPECT_EQ(r.dwUnderlyingBuildNumber, 0u);
    EXPECT_STREQ(r.szUnderlyingCSDVersion, "Microsoft Windows");
}

TEST_F(WinVersionTest, ReleaseTests) {
    using Test = bool (*)(const WinVersionRecord&);
    // Each row gives a predicate and the four underlying values it gets. Major and minor alone do
    // not decide: with 4.0 and code 2, build 2195 passes IsWin98SEOrLater and build 1381 does not.
    // The NT rows use the codes 2, 6, 7 and 8, so the server roles belong to the family too.
    const struct {
        Test test;
        DWORD code, major, minor, build;
        bool expected;
        const char* what;
    } cases[] = {
        {IsWin95, 1, 4, 0, 950, true, "95"},
        {IsWin95SP1, 1, 4, 0, 1080, true, "95 SP1"},
        {IsWin95OSR2, 1, 4, 0, 1111, true, "95 OSR2"},
        {IsWin98, 1, 4, 10, 1998, true, "98"},
        {IsWin98SEOrLater, 1, 4, 10, 2222, true, "98 SE"},
        {IsWin98SP1, 1, 4, 10, 2222, false, "98 SE is not 98 SP1"},
        {IsWin98SEOrLater, 2, 4, 0, 2195, true, "major 4 and a late build, whatever the code"},
        {IsWin98SEOrLater, 2, 4, 0, 1381, false, "NT 4"},
        {IsWinNT4, 2, 4, 0, 1381, true, "NT 4"},
        {IsWinNT351, 7, 3, 51, 1057, true, "NT 3.51 PDC"},
        {IsWinNT35, 6, 3, 50, 807, true, "NT 3.5 server"},
        {IsWinNT31, 8, 3, 10, 528, true, "NT 3.1 BDC"},
        {IsWin2000OrLaterNT, 2, 5, 1, 2600, true, "XP"},
        {IsWin2000OrLaterNT, 2, 6, 0, 6000, false, "major 6"},
        {IsWinCE, 9, 4, 20, 0, true, "CE"},
    };
    for (const auto& c : cases) {
        // Only the underlying fields are set and the emulated ones stay zero, so a predicate that
        // looked at the emulated system would fail.
        WinVersionRecord r{};
        r.dwUnderlyingPlatformId = c.code;
        r.dwUnderlyingMajorVersion = c.major;
        r.dwUnderlyingMinorVersion = c.minor;
        r.dwUnderlyingBuildNumber = c.build;
        EXPECT_EQ(c.test(r), c.expected) << c.what;
    }
    WinVersionRecord terminal{};
    terminal.dwUnderlyingPlatformId = kPlatformNTTerminalServer;
    terminal.dwUnderlyingMajorVersion = 4;
    for (Test test : {IsWinNT31, IsWinNT35, IsWinNT351, IsWinNT4, IsWin2000OrLaterNT})
        EXPECT_FALSE(test(terminal)) << "Terminal Server is outside the NT family of the tests";
}

TEST_F(WinVersionTest, WithoutGetVersionExA) {
    // Hides the export, so that detection has to work without GetVersionExA and take what it can
    // from other sources.
    win32::SetExportHidden("kernel32", "GetVersionExA", true);
    Profile nt{"NT 3.51", 2, 3, 51, 1057, "", nullptr, "", 0, 0, 0, ""};
    Apply(nt);
    WinVersionRecord r{};
    // On this path the product type is required. Without it the call returns 0, and the name
    // function answers with a failure text instead of a version.
    EXPECT_EQ(GetWinVersionInfo(r), 0) << "no product type: failure";
    EXPECT_EQ(SysInfoGetOSName(), "Failed in call to GetOSVersion\n");

    // Upper case on purpose: the comparison ignores case and yields code 6, the same as for
    // "ServerNT".
    nt.productType = "SERVERNT";
    Apply(nt);
    // The four bytes are the little-endian number 0x0500, and the service pack is its second byte,
    // 5. The length is passed explicitly because the text begins with a zero byte and would
    // otherwise end there.
    SetValue(kCurrentVersion, "CSDVersion", REG_DWORD, std::string("\x00\x05\x00\x00", 4));
    r = WinVersionRecord{};
    ASSERT_EQ(GetWinVersionInfo(r), 1);
    EXPECT_EQ(r.dwEmulatedMajorVersion, 3u);
    EXPECT_EQ(r.dwEmulatedMinorVersion, 51u);
    // The profile says build 1057, but this path leaves the build at 0. The version text is
    // likewise a fixed string and not the one from the profile.
    EXPECT_EQ(r.dwEmulatedBuildNumber, 0u);
    EXPECT_EQ(r.dwEmulatedPlatformId, 6u);
    EXPECT_EQ(r.dwUnderlyingPlatformId, 6u);
    EXPECT_STREQ(r.szEmulatedCSDVersion, "Microsoft Windows NT");
    EXPECT_EQ(r.wEmulatedServicePack, 5);

    // The type of the value decides how it is read: a string is searched for its number, a DWORD
    // is taken apart as above, and another type such as REG_BINARY counts as no service pack.
    SetValue(kCurrentVersion, "CSDVersion", REG_SZ, "Service Pack 3\0"s);
    EXPECT_EQ(GetNTServicePack(), 3);
    SetValue(kCurrentVersion, "CSDVersion", REG_BINARY, "\x01\x02"s);
    EXPECT_EQ(GetNTServicePack(), 0);
}

TEST_F(WinVersionTest, ServicePackFromText) {
    EXPECT_EQ(GetServicePackFromText(""), 0);
    // The digits end at the first other character, so "6a" gives 6. Text without digits gives 0,
    // and the number need not follow any words.
    EXPECT_EQ(GetServicePackFromText("Service Pack 6a"), 6);
    EXPECT_EQ(GetServicePackFromText("Service Pack"), 0);
    EXPECT_EQ(GetServicePackFromText("12"), 12);
}

TEST_F(WinVersionTest, NineXHasNoSuites) {
    // The suite and an NT product type are present in the registry, so only the 9x platform can
    // make the edition test say no.
    Apply({"98 with a suite", 1, 4, 10, 1998, "", "WinNT", "Enterprise\0\0"s, 1, 1, 0, ""});
    EXPECT_FALSE(IsEnterpriseEdition()) << "GetVersion's top bit is set on the 9x family";
    // IsNTProductSuite looks at the registry value alone, ignoring case, so it finds the entry
    // even on this platform. Code that needs the platform check must go through
    // IsEnterpriseEdition.
    EXPECT_TRUE(IsNTProductSuite("enterprise"));
}

}  // namespace
