/*
 * Builds the S.M.A.R.T. report text from control codes sent to the disk driver. SysInfoReadSmart
 * opens the driver, reads a device map and makes two passes over its four positions: the first
 * enables SMART on ATA devices and identifies the devices present, the second reads attributes and
 * thresholds where enabling succeeded. The requests reuse one command block, and the answers of
 * the reads land in global buffers that begin with a 16-byte status header. The formatters get
 * pointers past that header, while error texts are taken from it.
 */
#include "sysinfo/SmartReport.h"

#include <cstdio>
#include <cstring>

#include "util/ByteOrder.h"
#include "sysinfo/SmartReader.h"
#include "sysinfo/SysInfoSupport.h"

// The three buffers are shared by the whole process, so two threads must not run SysInfoReadSmart
// at the same time.
uint8_t g_smartIdentifyBuffer[kSmartOutputSize];
uint8_t g_smartAttributeBuffer[kSmartOutputSize];
uint8_t g_smartThresholdBuffer[kSmartOutputSize];

// Ids 1 to 12 index this table directly and slot 13 serves the higher ones, so the order must
// follow the ids and SysInfoFormatAttributes must change with the length.
const char* const g_smartAttributeNames[14] = {
    "No Attribute Here       ", "Raw Read Error Rate     ", "Throughput Performance  ", "Spin Up Time            ",
    "Start/Stop Count        ", "Reallocated Sector Count", "Read Channel Margin     ", "Seek Error Rate         ",
    "Seek Time Performance   ", "Power On Hours Count    ", "Spin Retry Count        ", "Calibration Retry Count ",
    "Power Cycle Count       ", "(Unknown attribute)     ",
};

namespace {

constexpr DWORD kCommandInputSize = 35;  // of the 36 zeroed bytes

using sysinfo::Format;

// Bit 4 selects the second device of an IDE channel: positions 0 and 2 give 0xA0, positions 1 and
// 3 give 0xB0.
uint8_t DriveHead(uint8_t position) { return static_cast<uint8_t>(0xA0 | ((position & 1) << 4)); }

std::string DriverStatus(const uint8_t* status) {
    return Format(" DriverStatus: bDriverError=0x%X, bIDEError=0x%X\r\n\r\n", status[4], status[5]);
}

bool ReceiveData(HANDLE drive, uint8_t* block, uint8_t* output, DWORD* returned) {
    return DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, block, kCommandInputSize, output, kSmartOutputSize, returned,
                           nullptr) != FALSE;
}

}  // namespace

// IDENTIFY strings hold two characters per 16-bit word, high byte first, so "ABCD" arrives in
// memory as "BADC" and swapping each pair restores it. With an odd length the last byte stays
// where it is.
void SysInfoSwapBytes(char* field, size_t length) {
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(field[i], field[i + 1]);
}

bool SysInfoSmartEnable(HANDLE drive, uint8_t* block, uint8_t* status, uint8_t position, DWORD* returned) {
    smart::FillCommandBlock(block, 36, 0, ENABLE_SMART, SMART_CMD, DriveHead(position), position);
    return DeviceIoControl(drive, SMART_SEND_DRIVE_COMMAND, block, kCommandInputSize, status, 19, returned, nullptr) !=
           FALSE;
}

bool SysInfoSmartIdentify(HANDLE drive, uint8_t* block, uint8_t* output, uint8_t identifyCommand, uint8_t position,
                          DWORD* returned) {
    smart::FillCommandBlock(block, 36, smart::kSectorSize, 0, identifyCommand, DriveHead(position), position);
    return ReceiveData(drive, block, output, returned);
}

bool SysInfoSmartReadAttributes(HANDLE drive, uint8_t* block, uint8_t* output, uint8_t position) {
    smart::FillCommandBlock(block, 36, smart::kSectorSize, READ_ATTRIBUTES, SMART_CMD, DriveHead(position), position);
    DWORD returned = 0;
    return ReceiveData(drive, block, output, &returned);
}

bool SysInfoSmartReadThresholds(HANDLE drive, uint8_t* block, uint8_t* output, uint8_t position) {
    smart::FillCommandBlock(block, 36, smart::kSectorSize, READ_THRESHOLDS, SMART_CMD, DriveHead(position), position);
    DWORD returned = 0;
    return ReceiveData(drive, block, output, &returned);
}

// Shows the registers as they were sent: they follow the 32-bit buffer size at the start of the
// command block. The driver's answer goes to a separate buffer and does not appear here.
std::string SysInfoFormatIdeRegisters(const uint8_t* block) {
    std::string text = "\tIDE TASK FILE REGISTERS:\r\n";
    text += Format("\t\tbFeaturesReg     = 0x%X\r\n", block[4]);
    text += Format("\t\tbSectorCountReg  = 0x%X\r\n", block[5]);
    text += Format("\t\tbSectorNumberReg = 0x%X\r\n", block[6]);
    text += Format("\t\tbCylLowReg       = 0x%X\r\n", block[7]);
    text += Format("\t\tbCylHighReg      = 0x%X\r\n", block[8]);
    text += Format("\t\tbDriveHeadReg    = 0x%X\r\n", block[9]);
    text += Format("\t\tStatus           = 0x%X\r\n", block[10]);
    return text;
}

// Changes identify in place, because the three text fields are swapped where they lie. A second
// call on the same data would swap them back and print them scrambled.
std::string SysInfoFormatIdentify(uint8_t* identify, const uint8_t* block, uint8_t identifyCommand,
                                  uint8_t enabledMask, uint8_t position) {
    std::string text;
    if (identifyCommand == ID_CMD) {
        text += Format("Drive %d is an IDE Hard drive%s\r\n", position,
                       (enabledMask >> position) & 1 ? " that supports SMART" : "");
        text += Format("\t#Cylinders: %d, #Heads: %d, #Sectors per Track: %d\r\n", le::U16(identify + 2),
                       le::U16(identify + 6), le::U16(identify + 12));
        text += SysInfoFormatIdeRegisters(block);
    } else {
        text += Format("Drive %d is an ATAPI device.\r\n", position);
    }
    const struct {
        size_t offset, size;
        const char* format;
    } fields[] = {{smart::kIdentifyModelOffset, smart::kIdentifyModelSize, "\tModel number: %s\r\n"},
                  {smart::kIdentifyFirmwareOffset, smart::kIdentifyFirmwareSize, "\tFirmware rev: %s\r\n"},
                  {smart::kIdentifySerialOffset, smart::kIdentifySerialSize, "\tSerial number: %s\r\n"}};
    for (const auto& field : fields) {
        char* bytes = reinterpret_cast<char*>(identify + field.offset);
        SysInfoSwapBytes(bytes, field.size);
        // The fields have no terminating zero of their own. The 41 bytes hold the longest one, the
        // 40-byte model number, plus a terminator; a longer field needs a larger copy.
        char copy[41] = {};
        std::memcpy(copy, bytes, field.size);
        text += Format(field.format, copy);
    }
    return text;
}

std::string SysInfoFormatAttributes(const uint8_t* attributes, const uint8_t* thresholds, uint8_t position) {
    std::string text = Format("\r\nData for Drive Number %d\n", position);
    text += "Attribute Structure Revision          Threshold Structure Revision\r\n";
    // The low byte of each revision, sign-extended and shown as an unsigned 16-bit number.
    const auto revision = [](const uint8_t* data) { return static_cast<uint16_t>(static_cast<int8_t>(data[0])); };
    text += Format("             %d                                      %d\r\n\r\n", revision(attributes),
                   revision(thresholds));
    text += "   -Attribute Name-      -Attribute Value-     -Threshold Value-\r\n";
    // After a 2-byte revision both sectors hold 12-byte entries, so slot 1 starts at byte 14 and
    // the last, slot 29, at byte 350. Value and threshold are paired by slot number.
    for (size_t i = 0; i < smart::kAttributeEntries; ++i) {
        const uint8_t* entry = attributes + 2 + i * smart::kAttributeEntrySize;
        const uint8_t* threshold = thresholds + 2 + i * smart::kAttributeEntrySize;
        const uint8_t id = entry[0];
        if (id == 0) continue;
        const char* name = g_smartAttributeNames[id <= 12 ? id : 13];
        // The id is printed in hex, so 194 shows as C2 with the unknown-attribute name. %20c pads
        // a single space to 20 columns as the gap before the threshold.
        text += Format("%2X %-29s%d%20c%d\r\n", id, name, entry[3], ' ', threshold[1]);
    }
    return text;
}

std::string SysInfoReadSmart() {
    std::string text;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    HANDLE drive;
    // Windows 95 and 98 offer the SMART codes through the SMARTVSD driver; on the NT line they go
    // to the physical drive itself, opened for reading and writing.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        drive = CreateFileA("\\\\.\\SMARTVSD", 0, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (drive == INVALID_HANDLE_VALUE)
            text += Format("Unable to open SMARTVSD, error code: 0x%lX\r\n", static_cast<unsigned long>(GetLastError()));
        else
            text += "SMARTVSD opened successfully\r\n";
    } else {
        drive = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (drive == INVALID_HANDLE_VALUE)
            text += Format("Unable to open physical drive, error code: 0x%lX\r\n",
                           static_cast<unsigned long>(GetLastError()));
    }
    if (drive == INVALID_HANDLE_VALUE) return text;

    // Starts as zeros so that a failed version query, if it writes nothing, leaves a device map of
    // 0: both loops then skip every position and only the failure text is returned.
    uint8_t versionBlock[smart::kVersionBlockSize] = {};
    DWORD returned = 0;
    if (DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, versionBlock, sizeof versionBlock, &returned, nullptr)) {
        text += "DFP_GET_VERSION returned:\r\n";
        text += Format("\tbVersion        = %d\r\n", versionBlock[0]);
        text += Format("\tbRevision       = %d\r\n", versionBlock[1]);
        text += Format("\tfCapabilities   = 0x%lx\r\n", static_cast<unsigned long>(le::U32(versionBlock + 4)));
        text += Format("\tbReserved       = 0x%x\r\n", versionBlock[2]);
        text += Format("\tbIDEDeviceMap   = 0x%x\r\n", versionBlock[3]);
        text += Format("\tcbBytesReturned = %d\r\n\r\n", static_cast<int>(returned));
    } else {
        text += "DFP_GET_VERSION failed.\r\n";
    }
    const uint8_t deviceMap = versionBlock[3];
    uint8_t block[36] = {};
    uint8_t status[20] = {};
    uint8_t enabledMask = 0;
    // The low four bits of the map say which positions hold a device, the high four which of them
    // are ATAPI. For 0x23, position 0 is ATA, position 1 is ATAPI, and 2 and 3 are skipped.
    for (uint8_t p = 0; p < 4; ++p) {
        if (!((deviceMap >> p) & 1)) continue;
        const bool atapi = (deviceMap >> (p + 4)) & 1;
        // ATAPI devices get no SMART enable, so their enabledMask bit stays 0 and the second pass
        // leaves them out.
        if (!atapi) {
            returned = 0;
            std::memset(status, 0, sizeof status);
            if (SysInfoSmartEnable(drive, block, status, p, &returned)) {
                text += Format("SMART Enabled on Drive: %d\r\n", p);
                enabledMask = static_cast<uint8_t>(enabledMask | (1u << p));
            } else {
                text += Format("SMART Enable Command Failed, Drive: %d.\r\n", p) + DriverStatus(status);
            }
            text += Format("\tcbBytesReturned: %d\r\n\r\n", static_cast<int>(returned));
        }
        const uint8_t command = atapi ? ATAPI_ID_CMD : ID_CMD;
        std::memset(g_smartIdentifyBuffer, 0, sizeof g_smartIdentifyBuffer);
        returned = 0;
        if (SysInfoSmartIdentify(drive, block, g_smartIdentifyBuffer, command, p, &returned))
            text += SysInfoFormatIdentify(g_smartIdentifyBuffer + 16, block, command, enabledMask, p);
        else
            text += Format("Identify Command Failed on Drive: %d\r\n", p) + DriverStatus(g_smartIdentifyBuffer);
        text += Format("\tcbBytesReturned: %d\r\n\r\n", static_cast<int>(returned));
    }
    for (uint8_t p = 0; p < 4; ++p) {
        if (!((enabledMask >> p) & 1)) continue;
        std::memset(g_smartAttributeBuffer, 0, sizeof g_smartAttributeBuffer);
        std::memset(g_smartThresholdBuffer, 0, sizeof g_smartThresholdBuffer);
        if (!SysInfoSmartReadAttributes(drive, block, g_smartAttributeBuffer, p)) {
            text += Format("\r\nSMART Read Attr Command Failed on Drive: %d.\r\n", p) + DriverStatus(g_smartAttributeBuffer);
            continue;
        }
        // Unlike a failed attribute read, which skips the drive, a failure here still prints the
        // table. The cleared threshold buffer then shows as zeros, unless the driver wrote into
        // it.
        if (!SysInfoSmartReadThresholds(drive, block, g_smartThresholdBuffer, p))
            text += Format("\r\nSMART Read Thrsh Command Failed on Drive: %d.\r\n", p) +
                    DriverStatus(g_smartThresholdBuffer);
        text += SysInfoFormatAttributes(g_smartAttributeBuffer + 16, g_smartThresholdBuffer + 16, p);
    }
    CloseHandle(drive);
    return text;
}
