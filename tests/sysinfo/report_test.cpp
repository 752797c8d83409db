// The system-information report sections on fixture disks and on the layer's replaceable facts.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
// GCC 12 with the sanitizers warns of an uninitialised member inside <regex>'s own automaton, a
// false positive of its optimiser in library code; silenced for that header only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include "support/support.h"
#include "sysinfo/ProcessorInfo.h"
#include "sysinfo/SysInfoReport.h"

using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Compares report sections, mostly character by character, with values obtained another way. Disk
// images are built or copied into a temporary directory and presented as physical disks by
// ScopedDisks for one scope; the expected numbers then come from arithmetic or from sfdisk and
// fsstat, run through Tool, which drops error output and hands back the printed text. Memory,
// network, display and CPUID facts are replaced through process-wide setters, so a test that
// installs a replacement must take it back before it ends.
std::string Tool(const std::string& command, int* status = nullptr) {
    return RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>/dev/null", status);
}

// A sparse 16 MiB disk with the partitions sfdisk makes from `script`.
std::string MakeDisk(const TempDir& dir, const std::string& name, const std::string& script) {
    const std::string path = dir / name;
    // Starts as a failure value, so the check below cannot pass unless a status of 0 was really
    // stored.
    int status = -1;
    Tool("truncate -s 16M " + ShellQuote(path), &status);
    EXPECT_EQ(status, 0);
    // An empty script leaves the image all zeros, a disk without a partition table.
    if (!script.empty()) {
        // The script serves as printf's format string, so a percent sign or backslash in it would
        // be interpreted.
        Tool("printf " + ShellQuote(script) + " | sfdisk -q " + ShellQuote(path), &status);
        EXPECT_EQ(status, 0) << script;
    }
    return path;
}

// The first match of `pattern`'s group in `text`.
std::string Match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // No match gives an empty string, which callers use to try a second pattern or to stop. The
    // match refers into the text, so the group is copied out before returning.
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(ReportDisks, GeometryOfEachDiskUntilTheFirstGap) {
    TempDir dir;
    const std::string mbr = dir.CopyFixture("disk_mbr.img");
    const std::string blank = MakeDisk(dir, "blank.img", "");
    {
        ScopedDisks disks(mbr + ":" + blank);
        const std::string text = SysInfoGetDiskGeometry();
        const uint64_t size = 16 * 1024 * 1024;
        // Whole cylinders count, not the file size: 16777216 / 8225280 gives 2, so the reported
        // size is 16450560 bytes, which is 15 MB and 0 GB after rounding down.
        const uint64_t cylinders = size / (255 * 63 * 512);  // 2: what Windows reports for 255 x 63
        const uint64_t bytes = cylinders * 255 * 63 * 512;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(text.rfind("Number of Hard Disk Drives: 2\r\n\r\n--- Hard Disk No. 1 ---\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("--- Hard Disk No. 2 ---\r\nCylinders: " + std::to_string(cylinders) +
                            "\r\nTracks per cylinder: 255\r\nSectors per track: 63\r\nBytes per sector: 512\r\n"
                            "Total size: " +
                            std::to_string(bytes) + " (Bytes) -> " + std::to_string(bytes >> 20) + " (MB) -> 0 (GB)\r\n\r\n"),
                  std::string::npos)
            << text;
    }
    {
        // The missing image sits in the middle: counting stops there, and the blank disk behind it
        // must not appear although it exists.
        ScopedDisks disks(mbr + ":" + dir / "missing.img" + ":" + blank);
        const std::string text = SysInfoGetDiskGeometry();
        EXPECT_EQ(text.rfind("Number of Hard Disk Drives: 1\r\n", 0), 0u) << text;
        EXPECT_EQ(text.find("Hard Disk No. 2"), std::string::npos);
        EXPECT_EQ(Match(SysInfoGetPartitionLayout(), "physical disk (\\d+)"), "1");
        EXPECT_EQ(SysInfoGetPartitionLayout().find("physical disk 2"), std::string::npos);
    }
    // With no disks the geometry section still prints its count line before the error, while the
    // partition section prints the error alone.
    ScopedDisks none("");
    EXPECT_EQ(SysInfoGetDiskGeometry(), "Number of Hard Disk Drives: 0\r\n\r\nError: Can not Query Hard Disk Drives.");
    EXPECT_EQ(SysInfoGetPartitionLayout(), "Error: Can not Query Partitions.");
}

TEST(ReportDisks, PartitionLayoutsAgreeWithSfdisk) {
    TempDir dir;
    // The label id has its top bit set on purpose of the signature check below, which needs a
    // value that turns negative.
    const std::string mbr = MakeDisk(dir, "four.img",
                                     "label: dos\nlabel-id: 0x9abcdef0\n"
                                     "start=2048,size=4096,type=7\nsize=4096,type=c\nsize=4096,type=6\nsize=4096,type=7\n");
    const std::string gpt = dir.CopyFixture("disk_gpt.img");
    const std::string blank = MakeDisk(dir, "blank.img", "");
    ScopedDisks disks(mbr + ":" + gpt + ":" + blank);
    const std::string text = SysInfoGetPartitionLayout();

    const std::string mbrJson = Tool("sfdisk --json " + ShellQuote(mbr));
    const std::string mbrId = Match(mbrJson, "\"id\": \"0x([0-9a-f]+)\"");
    ASSERT_FALSE(mbrId.empty());
    // The report prints the signature as a signed 32-bit number: 0x9abcdef0 is 2596069104 unsigned
    // and appears as -1698898192.
    const long signature = static_cast<int32_t>(std::stoul(mbrId, nullptr, 16));
    const std::string mbrStyle =
        "Partition Style: MBR (standard AT-style master boot records)\r\nSignature: " + std::to_string(signature) + "\r\n";
    std::string expected = "Number of partitions in physical disk 1 is 4\r\n";
    // Partitions are numbered from 0 although disks are numbered from 1, and the style text of the
    // disk is repeated for every partition.
    for (int i = 0; i < 4; ++i) expected += "\r\nPartition No.: " + std::to_string(i) + mbrStyle;

    const std::string gptJson = Tool("sfdisk --json " + ShellQuote(gpt));
    const uint64_t first = std::stoull(Match(gptJson, "\"firstlba\": (\\d+)"));
    // The last usable block is included, hence the + 1 in the size: blocks 34 to 100 would be 67
    // blocks, or 34304 bytes.
    const uint64_t last = std::stoull(Match(gptJson, "\"lastlba\": (\\d+)"));
    const std::string gptStyle = "Partition Style: GPT\r\nDisk ID: {" + Match(gptJson, "\"id\": \"([0-9A-F-]+)\"") +
                                 "}\r\nStarting byte offset of the first usable block: " + std::to_string(first * 512) +
                                 "\r\nSize of the usable blocks on the disk (bytes): " +
                                 std::to_string((last - first + 1) * 512) +
                                 "\r\nMaximum number of partitions that can be defined in the usable block: 128";
    expected += "Number of partitions in physical disk 2 is 2\r\n";
    for (int i = 0; i < 2; ++i) expected += "\r\nPartition No.: " + std::to_string(i) + gptStyle;
    // A disk without partitions still gets its count line and is not skipped.
    expected += "Number of partitions in physical disk 3 is 0\r\n";
    EXPECT_EQ(text, expected);
}

TEST(ReportDisks, VolumeSerialsAndSizes) {
    TempDir dir;
    const std::string disk = MakeDisk(dir, "serial.img", "label: dos\nstart=2048,type=6\n");
    int status = -1;
    // The offset is in sectors and must equal the partition's start of 2048, or the volume would
    // not lie where the partition table points. The serial 12ABCD is short so that the report has
    // to pad it to 0012-ABCD.
    Tool("mkfs.fat -F 16 -i 12ABCD -n KVSERIAL --offset 2048 " + ShellQuote(disk) + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
    const std::string mbr = dir.CopyFixture("disk_mbr.img");
    ScopedDisks disks(disk + ":" + mbr);
    const std::string text = SysInfoGetVolumeSizes();
    // C: is the FAT16 volume made above: its serial's two halves, not overlapping digits.
    EXPECT_EQ(text.rfind("*** Hard Disk: (c:\\) ***\r\nTotal size: ", 0), 0u) << text;
    EXPECT_NE(text.find("Serial Number: 0012-ABCD\r\nMax of File Length Support: 255\r\nFile System: FAT\r\n\r\n"),
              std::string::npos)
        << text;
    // D: to H: are disk_mbr's volumes, in disk order: their serials as fsstat reads them (the low
    // 32 bits of NTFS's 64-bit number).
    const std::string info = testsupport::RunCommand("cat " + ShellQuote(testsupport::FixturePath("disk_mbr.info")));
    // The captured number is the start sector of a volume, the unit that fsstat expects after -o.
    std::regex part("part\\.\\d+=(\\d+),");
    // Starting at D: keeps the serial of C: out of the search.
    size_t at = text.find("(d:\\)");
    int volumes = 0;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), part); it != std::sregex_iterator(); ++it) {
        const std::string fsstat = Tool("fsstat -o " + (*it)[1].str() + " " + ShellQuote(mbr));
        // NTFS prints 16 digits, of which the group takes the last eight. A FAT volume does not
        // match and falls through to the next pattern.
        std::string serial = Match(fsstat, "Volume Serial Number: [0-9A-F]{8}([0-9A-F]{8})");
        if (serial.empty()) serial = Match(fsstat, "Volume ID: 0x([0-9a-f]{8})");
        ASSERT_EQ(serial.size(), 8u) << fsstat;
        // fsstat gives the FAT id in small letters while the report uses capitals. The inner cast
        // keeps a negative char away from toupper, where it would be undefined.
        for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string line = "Serial Number: " + serial.substr(0, 4) + "-" + serial.substr(4) + "\r\n";
        // Each search begins at the previous hit, so serials in the wrong order fail. Once one is
        // missing, the position stays at npos and the later ones fail too.
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << text;
        ++volumes;
    }
    // Guards against a pattern that matches nothing, which would let the loop pass without a
    // single check.
    EXPECT_EQ(volumes, 5);
    EXPECT_EQ(SysInfoGetCDDrives(), "No CD drive found.\r\n");
}

TEST(ReportFacts, MemoryLoad) {
    MEMORYSTATUS status{};
    status.dwMemoryLoad = 45;
    // The extra 1000 bytes here and 1023 bytes below are just under one unit, so rounding up
    // instead of down would show 4097MB or 2049KB.
    status.dwTotalPhys = 4096ull * 1048576 + 1000;
    status.dwAvailPhys = 2048ull * 1024 + 1023;
    win32::SetMemoryStatus(&status);
    EXPECT_EQ(SysInfoGetMemory(), "Installed RAM: 4096MB\r\nMemory Available: 2048KB\r\nPrecent of used RAM: %45");
    // The free share is derived from the load: 100 - 45 = 55.
    EXPECT_EQ(SysInfoGetFreeMemory(), "Free RAM: %55");
    // Withdraws the fixed figures; the check after it looks for the label alone, since the amount
    // depends on the machine.
    win32::SetMemoryStatus(nullptr);
    EXPECT_NE(SysInfoGetMemory().find("Installed RAM: "), std::string::npos);
}

TEST(ReportFacts, NetworkAddress) {
    win32::SetNetworkAvailable(false);
    EXPECT_EQ(SysInfoGetIPAddress(), "IP Address: ");
    win32::SetNetworkAvailable(true);
    const std::string text = SysInfoGetIPAddress();
    // An empty address is accepted because the machine running the test may have no network.
    EXPECT_TRUE(text == "IP Address: " || std::regex_match(text, std::regex("IP Address: \\d+\\.\\d+\\.\\d+\\.\\d+")))
        << text;
}

TEST(ReportFacts, UserComputerAndProcessors) {
    const passwd* entry = ::getpwuid(::geteuid());
    // Must stop the test here, as the next line reads through the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SysInfoGetUserName(), std::string("User Name: ") + entry->pw_name);
    // Zeroed, and filled to one byte less than its size, so the name stays terminated even if it
    // is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // Keeps the part before the first dot, at most 15 characters as in a NetBIOS name:
    // "alphabetagammadelta.local" becomes "ALPHABETAGAMMAD" after the loop. Without a dot, find
    // returns npos and the whole name is taken.
    std::string name = std::string(host).substr(0, std::string(host).find('.')).substr(0, 15);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(SysInfoGetComputerName(), "Computer Name: " + name);
    EXPECT_EQ(SysInfoGetCpuCount(), "Number of CPU(s): " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(SysInfoGetIEVersion(), "Cannot extract version number of Internet Explorer");
}

TEST(ReportFacts, DisplayThroughTheHook) {
    // Starts from no hook, where the two sections differ: the colour depth reports an error, the
    // resolution prints zeros.
    win32::SetDisplayHook(nullptr);
    EXPECT_EQ(SysInfoGetColorDepth(), "Error: can not enumerate display settings.");
    EXPECT_EQ(SysInfoGetScreenResolution(), "Screen resolution: 0x0\r\nWidth: 0 pixels\r\nHeight: 0 pixels");
    // The four facts are width, height, bits per pixel and refresh rate, as the expected texts
    // below show.
    win32::SetDisplayHook([](win32::DisplayFacts* facts) {
        *facts = {1920, 1080, 32, 60};
        return true;
    });
    EXPECT_EQ(SysInfoGetScreenResolution(), "Screen resolution: 1920x1080\r\nWidth: 1920 pixels\r\nHeight: 1080 pixels");
    EXPECT_EQ(SysInfoGetColorDepth(),
              "Color depth: 32 Bits per pixel.\r\nPixel Width: 1920\r\nPixel Height: 1080\r\nRefresh frequency: 60 Hz");
    win32::SetDisplayHook(nullptr);
}

TEST(ReportFacts, SpecialFoldersAndErrorTexts) {
    // HOME must be set, because a std::string cannot be built from a null pointer.
    const std::string home = std::getenv("HOME");
    const std::string documents = home + "/Documents";
    ::rmdir(documents.c_str());
    // The rmdir before this removes an empty folder only, so a Documents folder with content
    // survives and makes this check fail.
    EXPECT_EQ(SysInfoGetSpecialFolder("My Documents", CSIDL_PERSONAL), "Error: Folder not found.");
    ASSERT_EQ(::mkdir(documents.c_str(), 0700), 0);
    EXPECT_EQ(SysInfoGetSpecialFolder("My Documents", CSIDL_PERSONAL), "My Documents Directory=\r\n   " + documents + "\r\n");
    ::rmdir(documents.c_str());
    EXPECT_EQ(SysInfoGetSpecialFolder("Nowhere", 0x7F), "Error: Folder not found.");

    // Set directly before the call, since other system calls in between could replace the thread's
    // last error.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(SysInfoGetLastErrorText(), "Error: Access is denied.\r\n\r\n");
    SetLastError(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(SysInfoGetLastErrorText(), "Error: Incorrect function.\r\n\r\n");
    SetLastError(0xDEAD);
    // One break instead of two: the system texts above bring their own, and the section adds the
    // other.
    EXPECT_EQ(SysInfoGetLastErrorText(), "Error: \r\n") << "a code without a system text";
}

// Stands for a processor without CPUID: each query fails and leaves its output untouched.
class NoCpuid : public sysinfo::CpuidSource {
public:
    bool Cpuid(uint32_t, sysinfo::CpuidRegisters*) override { return false; }
    bool ExecuteSse() override { return false; }
    bool ReadTimeStamp(uint64_t*) override { return false; }
};

TEST(ReportProcessor, Sections) {
    NoCpuid none;
    sysinfo::SetCpuidSource(&none);
    EXPECT_EQ(SysInfoGetCpuIds(), "Error: CPU does not support CPUID.");
    EXPECT_EQ(SysInfoGetCpuName(), "Error: CPU does not support CPUID.");
    EXPECT_EQ(SysInfoGetCpuClock(), "Clock Frequency: -1 MHz");
    // The source is a local object, so it has to be withdrawn before the test returns and its
    // address goes stale.
    sysinfo::SetCpuidSource(nullptr);
#if defined(__x86_64__)
    // Reads the processor directly through the class, so the expected text fits whatever machine
    // runs the test.
    CProcessorInfo info;
    EXPECT_EQ(SysInfoGetCpuName(), std::string("Vendor ID: ") + info.GetVendorName() + "\r\nBrand ID: " + info.GetName());
    const std::string ids = SysInfoGetCpuIds();
    EXPECT_EQ(ids, std::string("Vendor ID: ") + info.GetVendorName() + "\r\nCPU Type ID: " + info.GetNumberText1() +
                       "\r\nFamily ID: " + info.GetNumberText2() + "\r\nModel ID: " + info.GetNumberText3() +
                       "\r\nStepping Code: " + info.GetNumberText4() + "\r\nBrand ID: " + info.GetName());
#endif
}

}  // namespace
