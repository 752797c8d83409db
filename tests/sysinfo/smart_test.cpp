// The S.M.A.R.T. reader and report section on fixture disks with sidecars, and the pass-through
// path of a real disk through recorded SG_IO answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/DiskPath.h"
#include "support/support.h"
#include "sysinfo/SmartReader.h"
#include "sysinfo/SmartReport.h"

using testsupport::ScopedDisks;
using testsupport::TempDir;

namespace {

// A copy of disk_mbr (five volumes: C: to G:) with a sidecar made by the fixtures' script.
class SmartDisk {
public:
    // Copies the image into the temporary directory and lets the script write the sidecar beside
    // it, at the image path plus ".smart". Empty options skip the script, so the disk then has no
    // sidecar. Tests create this object before their ScopedDisks, so the disks are detached before
    // the copy goes away.
    explicit SmartDisk(const std::string& sidecarOptions) {
        image_ = dir_.CopyFixture("disk_mbr.img");
        if (!sidecarOptions.empty()) {
            int status = -1;
            testsupport::RunCommand("python3 " + std::string(KORVALUNE_SOURCE_DIR) +
                                        "/tests/fixtures/smart_sidecar.py " + testsupport::ShellQuote(image_ + ".smart") +
                                        " " + sidecarOptions,
                                    &status);
            // A constructor cannot hold a fatal gtest assertion, because ASSERT_* expands to a
            // return with a value. A failed script is therefore recorded here and the test runs
            // on.
            EXPECT_EQ(status, 0) << sidecarOptions;
        }
    }
    const std::string& image() const { return image_; }

private:
    TempDir dir_;
    std::string image_;
};

// Attributes are given as position:id:current:worst:raw, the raw part being six bytes with the
// lowest first. E80300000000 is thus 0x03E8 = 1000, and 2D0014003700 splits into the words 0x2D =
// 45, 0x14 = 20 and 0x37 = 55. The thresholds stand in another order on purpose: 194 has none, and
// 5 has no attribute, so matching by id and by position give different results.
const char kDrive0[] =
    "--identify '0:model=KORVALUNE TEST DISK,serial=SN-0001,firmware=FW1.0,cyl=16383,heads=16,spt=63,smart=1' "
    "--attr 0:1:100:99:000000000000 --attr 0:194:45:40:2D0014003700 --attr 0:9:98:97:E80300000000 "
    "--threshold 0:9:0 --threshold 0:1:6 --threshold 0:5:36 ";

TEST(SmartReader, ReadsAttributesThresholdsAndIdentify) {
    SmartDisk disk(kDrive0);
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    EXPECT_EQ(reader.CatalogueSize(), 60u);
    // The start value 9 is neither of the expected flags, so the check for 1 holds only if
    // ReadDrive wrote the variable.
    uint8_t enabled = 9;
    ASSERT_TRUE(reader.ReadDrive(0, &enabled));
    EXPECT_EQ(enabled, 1);
    SmartDriveRecord* record = reader.GetDriveRecord(0);
    // Three attributes were given. The threshold for id 5 does not add a fourth.
    EXPECT_EQ(record->attributeCount, 3);
    EXPECT_EQ(record->driveNumber, 0);

    const SmartAttributeEntry* temperature = reader.FindAttribute(0, 194);
    ASSERT_NE(temperature, nullptr);
    // The six raw bytes are split into three little-endian 16-bit words: raw is the lowest,
    // rawMiddle the next and rawHigh the last.
    EXPECT_EQ(temperature->raw, 45u);
    EXPECT_EQ(temperature->rawMiddle, 20u);
    EXPECT_EQ(temperature->rawHigh, 55u);
    EXPECT_EQ(temperature->current, 45);
    EXPECT_EQ(temperature->worst, 40);
    // The value -1 marks a missing threshold. It has to differ from 0, which is a real threshold
    // here: attribute 9 carries it.
    EXPECT_EQ(temperature->threshold, -1) << "no threshold entry names 194";

    const SmartAttributeEntry* hours = reader.FindAttribute(0, 9);
    ASSERT_NE(hours, nullptr);
    EXPECT_EQ(hours->raw, 1000u);
    EXPECT_EQ(hours->worst, 97);
    EXPECT_EQ(hours->threshold, 0);
    EXPECT_EQ(reader.FindAttribute(0, 1)->threshold, 6) << "thresholds are matched by id";
    EXPECT_EQ(reader.FindAttribute(0, 5), nullptr) << "a threshold without its attribute is ignored";

    const char* identify = reinterpret_cast<const char*>(record->identify);
    // The fields sit at their IDENTIFY byte offsets: model at 54, serial number at 20, firmware at
    // 46. Inside the record they are already in reading order, trimmed and terminated, which is
    // why they can be compared as C strings.
    EXPECT_STREQ(identify + 54, "KORVALUNE TEST DISK");
    EXPECT_STREQ(identify + 20, "SN-0001");
    EXPECT_STREQ(identify + 46, "FW1.0");

    const SmartCatalogueEntry* entry = reader.FindCatalogueEntry(194);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Temperature");
    EXPECT_EQ(entry->critical, 0u);
    EXPECT_EQ(reader.FindCatalogueEntry(197)->critical, 1u);
    // The catalogue has gaps, so callers must expect null for an id it does not list.
    EXPECT_EQ(reader.FindCatalogueEntry(195), nullptr);
}

TEST(SmartReader, FixIdeString) {
    // The first case runs through both steps: the pairs OK VR LA NU " E" turn into KO RV AL UN "E
    // ", and the blank left at the end is cut. The second case becomes "  AB" after the swap and
    // loses its leading blanks.
    const struct {
        std::string field;  // as the drive stores it: byte pairs swapped
        std::string text;   // what the field holds afterwards, up to its terminator or end
    } cases[] = {
        {"OKVRLANU E", "KORVALUNE"},
        {"  BA", "AB"},
        {"\0\0\0\0", ""},
    };
    for (const auto& c : cases) {
        // FixIdeString works in place, so it gets a copy of the constant case.
        std::string field = c.field;
        CSmartReader::FixIdeString(field.data(), field.size());
        // Reading through c_str() stops at the first terminator, so bytes left over behind a
        // shortened text do not count.
        EXPECT_EQ(std::string(field.c_str()), c.text);
    }
    // A model of 40 characters without blanks fills the field; no terminator is written inside it.
    char model[41];
    // Filling all 41 bytes with 'x' makes the last one a guard: it lies just past the 40-byte
    // field and shows any write beyond the end.
    std::memset(model, 'x', sizeof model);
    std::string text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
    // Stores the text as a drive would, each pair swapped: model[0] gets '1' and model[1] gets
    // '0'. Swapping again must restore it.
    for (size_t i = 0; i < 40; i += 2) {
        model[i] = text[i + 1];
        model[i + 1] = text[i];
    }
    CSmartReader::FixIdeString(model, 40);
    EXPECT_EQ(std::string(model, 40), text);
    EXPECT_EQ(model[40], 'x');
}

TEST(SmartReader, WithoutSmartCapabilityTheDriveIsReadWithoutAttributes) {
    // The mask 0x03 drops bit 0x04, CAP_SMART_CMD, from the 0x7 that the sidecar reports
    // otherwise. Enabling still succeeds and ReadDrive still returns true, so a caller must look
    // at attributeCount and not take the result as proof of attributes.
    SmartDisk disk(std::string(kDrive0) + " --caps 0x03");
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    uint8_t enabled = 0;
    EXPECT_TRUE(reader.ReadDrive(0, &enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(reader.GetDriveRecord(0)->attributeCount, 0);
    EXPECT_EQ(reader.FindAttribute(0, 194), nullptr);
}

TEST(SmartReader, FailedEnableSetsTheErrorText) {
    // The fields of --fail are the command, the drive position, the driver error, the IDE error
    // and the Win32 error code. The last one, 5, is the number that turns up in the error text.
    SmartDisk disk(std::string(kDrive0) + " --fail enable:0:1:4:5");
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    // Starts as 1 so that the 0 expected below must come from ReadDrive. The flag, not the return
    // value, tells the caller that enabling failed.
    uint8_t enabled = 1;
    EXPECT_TRUE(reader.ReadDrive(0, &enabled)) << "the version request succeeded";
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(reader.GetDriveRecord(0)->errorText, "Error 5 in reading SMART Enabled flag");
    EXPECT_EQ(reader.GetDriveRecord(0)->attributeCount, 0);
}

TEST(SmartReader, FailedThresholdReadDecidesTheResult) {
    // Only the last of the reads fails. The result turns false, yet the three attributes read
    // before it stay in the record, with -1 as their threshold.
    SmartDisk disk(std::string(kDrive0) + " --fail thresholds:0:1:4:1117");
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    uint8_t enabled = 0;
    EXPECT_FALSE(reader.ReadDrive(0, &enabled));
    EXPECT_EQ(reader.GetDriveRecord(0)->attributeCount, 3) << "the attributes were read";
    EXPECT_EQ(reader.FindAttribute(0, 1)->threshold, -1);
}

TEST(SmartReader, FixedLettersReadAsDrivesFromZero) {
    SmartDisk disk(kDrive0);
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    // ReadAllFixedDrives counts drive letters and uses the count as a drive number, so five
    // volumes on one disk lead to five reads. One failed read makes the result false, but the
    // record of drive 0 stays usable and the enabled flag stays 1.
    uint8_t enabled = 0;
    // C: to G: lie on disk 0; C: reads drive 0 and D: to G: drives 1 to 4, which do not exist.
    EXPECT_FALSE(reader.ReadAllFixedDrives(&enabled));
    EXPECT_EQ(reader.FixedDrives(), 5);
    EXPECT_EQ(reader.DrivesRead(), 1);
    EXPECT_NE(reader.FindAttribute(0, 194), nullptr);
    EXPECT_EQ(enabled, 1);
}

TEST(SmartReader, NoSidecarNoAnswer) {
    SmartDisk disk("");
    ScopedDisks disks(disk.image());
    HANDLE drive = OpenPhysicalDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    uint8_t in[36] = {}, out[531] = {};
    DWORD returned = 0;
    for (DWORD code : {SMART_GET_VERSION, SMART_SEND_DRIVE_COMMAND, SMART_RCV_DRIVE_DATA}) {
        // Clears the last error before each request, so a code left by the previous round cannot
        // satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(drive, code, in, sizeof in, out, sizeof out, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    }
    CloseHandle(drive);
    CSmartReader reader;
    uint8_t enabled = 0;
    EXPECT_FALSE(reader.ReadDrive(0, &enabled));
    // The report stops at the version request, the first one it sends, so this one line is the
    // whole text.
    EXPECT_EQ(SysInfoReadSmart(), "DFP_GET_VERSION failed.\r\n");
}

TEST(SmartReader, SidecarRefusesOtherCommandsAndAbsentPositions) {
    SmartDisk disk(kDrive0);
    ScopedDisks disks(disk.image());
    HANDLE drive = OpenPhysicalDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    uint8_t block[36], out[531];
    DWORD returned = 0;
    // The arguments after the block and its size are the data size, the features register, the
    // command, the drive/head register and the drive position. Each request below is wrong in a
    // single respect, which ties the error code to that respect.
    smart::FillCommandBlock(block, sizeof block, 512, 0xD4, SMART_CMD, 0xA0, 0);  // execute off-line routine
    EXPECT_FALSE(DeviceIoControl(drive, SMART_SEND_DRIVE_COMMAND, block, 35, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    smart::FillCommandBlock(block, sizeof block, 512, 0, 0x30, 0xA0, 0);  // WRITE SECTORS
    EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, 35, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // In the drive/head register bit 0x10 selects the second device: 0xA0 addresses position 0 and
    // 0xB0 position 1. The fixture describes position 0 only.
    smart::FillCommandBlock(block, sizeof block, 512, 0, ID_CMD, 0xB0, 1);  // no device at position 1
    EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, 35, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // This is a valid IDENTIFY for a drive that exists, so only the 100-byte output buffer can
    // cause the refusal. A full answer takes 528 bytes, 16 of header and 512 of sector, and a
    // short buffer has an error code of its own.
    smart::FillCommandBlock(block, sizeof block, 512, 0, ID_CMD, 0xA0, 0);
    EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, 35, out, 100, &returned, nullptr))
        << "no room for the sector";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(drive);
}

TEST(SmartReader, DamagedSidecarCountsAsNone) {
    SmartDisk disk(kDrive0);
    std::vector<uint8_t> bytes = testsupport::ReadWholeFile(disk.image() + ".smart");
    // Cutting a single byte from the end is enough for the whole sidecar to be rejected; no part
    // of it is used. The cut comes before ScopedDisks attaches the image, so the complete file is
    // not seen by the reader.
    bytes.resize(bytes.size() - 1);
    testsupport::WriteWholeFile(disk.image() + ".smart", bytes);
    ScopedDisks disks(disk.image());
    CSmartReader reader;
    uint8_t enabled = 0;
    EXPECT_FALSE(reader.ReadDrive(0, &enabled));
}

// ---- The report section -----------------------------------------------------------------------

std::string AttributeLine(const char* id, const char* name24, int value, int threshold) {
    // Builds one row of the attribute table. The id must be two characters, right-aligned
    // hexadecimal, so 194 is passed as "C2" and 9 as " 9"; the name must already be padded to 24
    // characters, as it is not padded here.
    return std::string(id) + " " + name24 + std::string(5, ' ') + std::to_string(value) + std::string(20, ' ') +
           std::to_string(threshold) + "\r\n";
}

TEST(SmartReport, WholeSectionForAnAtaDiskAndAnAtapiDevice) {
    // In the device map 0x23 the bits 0x01 and 0x02 announce drives 0 and 1, and 0x20 marks drive
    // 1 as ATAPI. That is why drive 1 gets an identify part but no enable part.
    SmartDisk disk(std::string(kDrive0) +
                   " --map 0x23 --identify '1:model=KORVALUNE TEST CDROM,serial=CD42,firmware=1.00' "
                   "--attr-revision 0:0x0010 --threshold-revision 0:0x0080");
    ScopedDisks disks(disk.image());
    // The report differs from CSmartReader in several ways. Strings keep their blanks up to 40, 8
    // and 20 characters, 194 has no name, and thresholds are paired by slot: 0, 6 and 36 go to
    // attributes 1, 194 and 9. The threshold revision 0x0080 prints as 65408, which is 0xFF80, the
    // byte 0x80 widened with its sign. The heading of the data part ends in a bare line feed.
    const std::string expected =
        "DFP_GET_VERSION returned:\r\n"
        "\tbVersion        = 1\r\n"
        "\tbRevision       = 1\r\n"
        "\tfCapabilities   = 0x7\r\n"
        "\tbReserved       = 0x0\r\n"
        "\tbIDEDeviceMap   = 0x23\r\n"
        "\tcbBytesReturned = 24\r\n\r\n"
        "SMART Enabled on Drive: 0\r\n"
        "\tcbBytesReturned: 16\r\n\r\n"
        "Drive 0 is an IDE Hard drive that supports SMART\r\n"
        "\t#Cylinders: 16383, #Heads: 16, #Sectors per Track: 63\r\n"
        "\tIDE TASK FILE REGISTERS:\r\n"
        "\t\tbFeaturesReg     = 0x0\r\n"
        "\t\tbSectorCountReg  = 0x1\r\n"
        "\t\tbSectorNumberReg = 0x1\r\n"
        "\t\tbCylLowReg       = 0x0\r\n"
        "\t\tbCylHighReg      = 0x0\r\n"
        "\t\tbDriveHeadReg    = 0xA0\r\n"
        "\t\tStatus           = 0xEC\r\n"
        "\tModel number: KORVALUNE TEST DISK                     \r\n"
        "\tFirmware rev: FW1.0   \r\n"
        "\tSerial number: SN-0001             \r\n"
        "\tcbBytesReturned: 528\r\n\r\n"
        "Drive 1 is an ATAPI device.\r\n"
        "\tModel number: KORVALUNE TEST CDROM                    \r\n"
        "\tFirmware rev: 1.00    \r\n"
        "\tSerial number: CD42                \r\n"
        "\tcbBytesReturned: 528\r\n\r\n"
        "\r\nData for Drive Number 0\n"
        "Attribute Structure Revision          Threshold Structure Revision\r\n"
        "             16                                      65408\r\n\r\n"
        "   -Attribute Name-      -Attribute Value-     -Threshold Value-\r\n" +
        AttributeLine(" 1", "Raw Read Error Rate     ", 100, 0) +  // threshold slot 0 names id 9: by position
        AttributeLine("C2", "(Unknown attribute)     ", 45, 6) + AttributeLine(" 9", "Power On Hours Count    ", 98, 36);
    EXPECT_EQ(SysInfoReadSmart(), expected);
}

TEST(SmartReport, FailuresBecomeText) {
    // The map 0x05 announces drives 0 and 2. Drive 0 fails at enabling, drive 2 at IDENTIFY and
    // again at the attributes, so one text holds all three messages and shows that a failure does
    // not end the report.
    SmartDisk disk(std::string(kDrive0) + " --map 0x05 --identify 2:model=SECOND --fail enable:0:1:4:31 "
                                          "--fail identify:2:1:0x51:31 --fail attributes:2:0:0:31");
    ScopedDisks disks(disk.image());
    const std::string text = SysInfoReadSmart();
    // The driver and IDE errors 1 and 4 come straight from the --fail option. A drive that could
    // not be enabled is still identified, but its line lacks "that supports SMART".
    EXPECT_NE(text.find("SMART Enable Command Failed, Drive: 0.\r\n DriverStatus: bDriverError=0x1, bIDEError=0x4\r\n"
                        "\r\n\tcbBytesReturned: 0\r\n\r\nDrive 0 is an IDE Hard drive\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SMART Enabled on Drive: 2\r\n"), std::string::npos);
    EXPECT_NE(text.find("Identify Command Failed on Drive: 2\r\n DriverStatus: bDriverError=0x1, bIDEError=0x51\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nSMART Read Attr Command Failed on Drive: 2.\r\n"), std::string::npos);
    // The data heading needs a drive that is enabled and whose attributes were read. Drive 0
    // misses the first condition, drive 2 the second.
    EXPECT_EQ(text.find("Data for Drive Number"), std::string::npos) << "no enabled drive was read";
}

TEST(SmartReport, VersionFailureEndsTheText) {
    SmartDisk disk(std::string(kDrive0) + " --fail version:0:0:0:1");
    ScopedDisks disks(disk.image());
    // Comparing the whole text, not searching in it, proves that nothing follows the failure line.
    EXPECT_EQ(SysInfoReadSmart(), "DFP_GET_VERSION failed.\r\n");
}

TEST(SmartReport, WithoutADiskTheOpenFails) {
    ScopedDisks disks("");
    EXPECT_EQ(SysInfoReadSmart(), "Unable to open physical drive, error code: 0x2\r\n");
    // Version 4.10 with the WINDOWS platform id is a Windows 98 record. It moves the report to the
    // branch that opens SMARTVSD in place of the physical drive; both opens fail with 2, file not
    // found.
    OSVERSIONINFOA nineX{};
    nineX.dwMajorVersion = 4;
    nineX.dwMinorVersion = 10;
    nineX.dwBuildNumber = 2222;
    nineX.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    win32::SetVersionProfile(&nineX);
    EXPECT_EQ(SysInfoReadSmart(), "Unable to open SMARTVSD, error code: 0x2\r\n") << "the 9x family asks the VxD";
    // The profile outlives this test unless it is reset. The check above is non-fatal, so this
    // line is reached even when it fails.
    win32::SetVersionProfile(nullptr);
}

// ---- A real disk through SG_IO, answered by a recording -----------------------------------------

struct Recorded {
    // One 16-byte command block for each call of the transport, in order, including calls that are
    // then refused.
    std::vector<std::vector<uint8_t>> cdbs;
    bool refuse = false;       // the device takes no pass-through at all
    uint8_t status = 0x50;     // DRDY, DSC
    // The ATA error register, handed back in the sense data next to the status.
    uint8_t error = 0;
    bool smartSupported = true;
};

class PassThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk has no sidecar, so the SMART requests are answered by the transport set below.
        // The handler reads rec at each call, so a test can change the device's behaviour between
        // two requests.
        disk_ = std::make_unique<SmartDisk>("");
        disks_ = std::make_unique<ScopedDisks>(disk_->image());
        // The handler captures this, so it must not outlive the fixture. TearDown removes it while
        // the object still exists.
        win32::SetScsiTransport([this](int, const BYTE cdb[16], BYTE* data, size_t length, BYTE* sense, size_t capacity,
                                       size_t* senseLength) {
            rec.cdbs.emplace_back(cdb, cdb + 16);
            if (rec.refuse) return false;
            // Only commands that transfer a sector get data. The enable command has none and is
            // answered by the sense bytes alone.
            if (length == 512) {
                std::memset(data, 0, 512);
                // In a 16-byte ATA pass-through block, byte 14 is the command and byte 4 the
                // features register, which holds the SMART subcommand.
                if (cdb[14] == ID_CMD) {
                    std::memcpy(data + 54, "TAPASA S", 8);  // "ATAPASS " with its byte pairs swapped
                    // Bytes 164 and 165 form IDENTIFY word 82, low byte first, and its bit 0
                    // announces SMART. The word reads 0x4001 or 0x4000, so it stays non-zero when
                    // SMART is missing.
                    data[164] = rec.smartSupported ? 0x01 : 0x00;
                    data[165] = 0x40;
                } else if (cdb[4] == READ_ATTRIBUTES) {
                    // One table entry: id, two flag bytes, current 30, worst 25, six raw bytes and
                    // a last byte. The raw words are 0x1E = 30, 0x10 = 16 and 0x2A = 42. Entries
                    // begin at offset 2, behind the revision word.
                    const uint8_t entry[12] = {194, 0x22, 0, 30, 25, 0x1E, 0, 0x10, 0, 0x2A, 0, 0};
                    std::memcpy(data + 2, entry, 12);
                } else if (cdb[4] == READ_THRESHOLDS) {
                    data[2] = 194;
                    data[3] = 7;
                }
            }
            // Descriptor-format sense with the ATA status return descriptor (CK_COND).
            const uint8_t answer[22] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, rec.error,
                                        0,    1,    0,    1,    0, 0, 0, 0,  0,    0};
            std::vector<uint8_t> bytes(answer, answer + 22);
            // The descriptor starts at byte 8, after the sense header, and has the error at its
            // offset 3 and the status at offset 13. That makes byte 21, the last of the 22.
            bytes[8 + 13] = rec.status;
            // Copies no more than the caller's buffer holds and reports the length really written.
            const size_t n = std::min(capacity, bytes.size());
            std::memcpy(sense, bytes.data(), n);
            *senseLength = n;
            // True means only that the command travelled. A device error, such as status 0x51, is
            // reported through the sense bytes.
            return true;
        });
    }
    void TearDown() override { win32::SetScsiTransport(nullptr); }

    Recorded rec;
    // Members are destroyed in reverse order, so disks_, which uses the image, goes before disk_,
    // which holds it.
    std::unique_ptr<SmartDisk> disk_;
    std::unique_ptr<ScopedDisks> disks_;
};

TEST_F(PassThroughTest, TheFourCommandsAsCdbs) {
    CSmartReader reader;
    uint8_t enabled = 0;
    ASSERT_TRUE(reader.ReadDrive(0, &enabled));
    EXPECT_EQ(enabled, 1);
    // Version (IDENTIFY for the capability), enable, IDENTIFY, attributes, thresholds.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x85, 0x08, 0x2E, 0, 0x00, 0, 1, 0, 1, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0},
        {0x85, 0x06, 0x20, 0, 0xD8, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0},
        {0x85, 0x08, 0x2E, 0, 0x00, 0, 1, 0, 1, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0},
        {0x85, 0x08, 0x2E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0},
        {0x85, 0x08, 0x2E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0},
    };
    // Equality of the whole list fixes the order and also rules out any further command.
    EXPECT_EQ(rec.cdbs, expected);
    EXPECT_STREQ(reinterpret_cast<const char*>(reader.GetDriveRecord(0)->identify + 54), "ATAPASS");
    const SmartAttributeEntry* temperature = reader.FindAttribute(0, 194);
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->raw, 30u);
    EXPECT_EQ(temperature->rawMiddle, 16u);
    EXPECT_EQ(temperature->rawHigh, 42u);
    EXPECT_EQ(temperature->threshold, 7);
}

TEST_F(PassThroughTest, VersionBlockFromIdentify) {
    HANDLE drive = OpenPhysicalDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    uint8_t version[24] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, version, sizeof version, &returned, nullptr));
    EXPECT_EQ(returned, 24u);
    // Byte 3 is the device map and byte 4 the low byte of the capabilities. A real disk shows up
    // as drive 0 alone.
    EXPECT_EQ(version[3], 0x01);
    EXPECT_EQ(version[4], CAP_ATA_ID_CMD | CAP_SMART_CMD);
    // The same handle is asked again after the device changes its answer, so the capability must
    // come from a fresh IDENTIFY and not from a stored result.
    rec.smartSupported = false;
    ASSERT_TRUE(DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, version, sizeof version, &returned, nullptr));
    EXPECT_EQ(version[4], CAP_ATA_ID_CMD);
    CloseHandle(drive);
}

TEST_F(PassThroughTest, ErrorStatusBecomesTheStatusBlock) {
    HANDLE drive = OpenPhysicalDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    uint8_t block[36], out[531] = {};
    DWORD returned = 0;
    rec.status = 0x51;  // ERR
    rec.error = 0x04;   // ABRT: SMART disabled
    smart::FillCommandBlock(block, sizeof block, 512, READ_ATTRIBUTES, SMART_CMD, 0xA0, 0);
    // The transport itself succeeds here; the ERR bit in the status makes the request fail.
    EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, 35, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    // The output block is filled even though the call fails: byte 4 is the driver error and byte 5
    // the ATA error register, so a caller can tell the cause.
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[5], 0x04);
    CloseHandle(drive);
}

TEST_F(PassThroughTest, OnlyTheFourCommandsTravel) {
    HANDLE drive = OpenPhysicalDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    uint8_t block[36], out[531];
    DWORD returned = 0;
    const struct {
        uint8_t features, command;
    } refused[] = {{0xD4, SMART_CMD}, {0xD6, SMART_CMD} /* SMART WRITE LOG */, {0, 0x30}, {0, 0xCA}, {0, 0xF6}};
    // Each pair goes through both control codes, so neither of them offers a way round the list of
    // permitted commands.
    for (const auto& c : refused) {
        smart::FillCommandBlock(block, sizeof block, 512, c.features, c.command, 0xA0, 0);
        EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, 35, out, sizeof out, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(DeviceIoControl(drive, SMART_SEND_DRIVE_COMMAND, block, 35, out, sizeof out, &returned, nullptr));
    }
    // The transport records a command before it does anything else, so an empty list proves that
    // the refusal came earlier. Opening the drive sends nothing either.
    EXPECT_TRUE(rec.cdbs.empty()) << "nothing reached the device";
    CloseHandle(drive);
}

TEST_F(PassThroughTest, RefusedPassThroughGivesTheFailureTexts) {
    // A device without pass-through ends in the same text as a disk without a sidecar.
    rec.refuse = true;
    EXPECT_EQ(SysInfoReadSmart(), "DFP_GET_VERSION failed.\r\n");
    CSmartReader reader;
    uint8_t enabled = 0;
    EXPECT_FALSE(reader.ReadDrive(0, &enabled));
}

}  // namespace
