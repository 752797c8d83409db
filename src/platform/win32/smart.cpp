// The S.M.A.R.T. control codes on \\.\PHYSICALDRIVEn handles, for two kinds of disk entry:
// - an image answers from its sidecar "<image>.smart" (format in tests/fixtures/README.md); without
//   a readable sidecar every code fails with ERROR_INVALID_FUNCTION;
// - a block device is asked through SG_IO ATA PASS-THROUGH(16). Only IDENTIFY (0xEC, 0xA1) and the
//   SMART reads and enable (0xB0 with features 0xD0, 0xD1, 0xD8) travel; any other command is
//   refused with ERROR_INVALID_PARAMETER, so nothing can write to the medium.
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "util/ByteOrder.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

constexpr size_t kVersionSize = 24;
constexpr size_t kStatusSize = 16;  // cBufferSize, DRIVERSTATUS (bDriverError, bIDEError, reserved)
constexpr size_t kSector = 512;
constexpr size_t kCommandSize = 32;  // the command block up to its data byte
constexpr BYTE kSmartIdeError = 1;   // bDriverError when the drive reported an error

// ---- The sidecar ----------------------------------------------------------------------------------
constexpr char kSidecarMagic[8] = {'K', 'V', 'S', 'M', 'A', 'R', 'T', '1'};
constexpr size_t kFailureOffset = 32, kFailureCount = 4, kFailureSize = 8;
constexpr size_t kPositionsOffset = 64, kPositionSize = 3 * kSector;
constexpr size_t kSidecarSize = kPositionsOffset + 4 * kPositionSize;

enum SidecarCommand : BYTE { kNoCommand = 0, kVersionCommand = 1, kEnable = 2, kIdentify = 3, kAttributes = 4, kThresholds = 5 };

struct Failure {
    BYTE command, position, driverError, ideError;
    DWORD error;
};

std::mutex g_transportMutex;
win32::ScsiTransport g_transport;

win32::ScsiTransport CurrentTransport() {
    std::lock_guard lock(g_transportMutex);
    return g_transport;
}

bool ReadSidecar(const std::string& image, std::vector<uint8_t>* bytes) {
    std::ifstream in(image + ".smart", std::ios::binary);
    if (!in) return false;
    bytes->assign(kSidecarSize + 1, 0);
    in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Exactly the documented size with the magic: anything else is treated as no sidecar.
    if (static_cast<size_t>(in.gcount()) != kSidecarSize) return false;
    bytes->resize(kSidecarSize);
    return std::memcmp(bytes->data(), kSidecarMagic, sizeof kSidecarMagic) == 0;
}

// ---- Decoding a command block ---------------------------------------------------------------------
struct Command {
    DWORD bufferSize;
    AtaTaskFile registers;
    BYTE drive;
};

Command DecodeCommand(const uint8_t* in) {
    Command c{};
    c.bufferSize = le::U32(in);
    c.registers.features = in[4];
    c.registers.sectorCount = in[5];
    c.registers.lbaLow = in[6];
    c.registers.lbaMid = in[7];
    c.registers.lbaHigh = in[8];
    c.registers.device = in[9];
    c.registers.command = in[10];
    c.drive = in[12];
    return c;
}

bool IsSmartCommand(const AtaTaskFile& r, BYTE features) {
    return r.command == SMART_CMD && r.features == features && r.lbaMid == SMART_CYL_LOW && r.lbaHigh == SMART_CYL_HI;
}

// Which of the permitted commands a block names, for the control code it came with.
SidecarCommand Classify(DWORD code, const Command& c) {
    if (code == SMART_SEND_DRIVE_COMMAND) return IsSmartCommand(c.registers, ENABLE_SMART) ? kEnable : kNoCommand;
    if (c.registers.command == ID_CMD || c.registers.command == ATAPI_ID_CMD) return kIdentify;
    if (IsSmartCommand(c.registers, READ_ATTRIBUTES)) return kAttributes;
    if (IsSmartCommand(c.registers, READ_THRESHOLDS)) return kThresholds;
    return kNoCommand;
}

void WriteStatus(uint8_t* out, DWORD outSize, DWORD bufferSize, BYTE driverError, BYTE ideError) {
    if (outSize < 6) return;
    std::memset(out, 0, std::min<size_t>(outSize, kStatusSize));
    le::Put32(out, bufferSize);
    out[4] = driverError;
    out[5] = ideError;
}

struct Request {
    DWORD code;
    const uint8_t* in;
    DWORD inSize;
    uint8_t* out;
    DWORD outSize;
    DWORD* returned;
};

// Checks the sizes of a request: the version block out, or a command block in and room for the
// status (and the sector for data reads).
bool CheckSizes(const Request& r) {
    if (r.code == SMART_GET_VERSION) return r.out && r.outSize >= kVersionSize;
    if (!r.in || r.inSize < kCommandSize || !r.out) return false;
    return r.outSize >= (r.code == SMART_RCV_DRIVE_DATA ? kStatusSize + kSector : kStatusSize);
}

BOOL AnswerFromSidecar(const Request& r, const std::vector<uint8_t>& sidecar) {
    const uint8_t* version = sidecar.data() + 8;
    const BYTE deviceMap = version[3];
    const auto failure = [&](SidecarCommand which, BYTE position) -> std::optional<Failure> {
        for (size_t i = 0; i < kFailureCount; ++i) {
            const uint8_t* f = sidecar.data() + kFailureOffset + i * kFailureSize;
            const Failure entry{f[0], f[1], f[2], f[3], le::U32(f + 4)};
            if (entry.command == which && (which == kVersionCommand || entry.position == position)) return entry;
        }
        return std::nullopt;
    };
    if (r.code == SMART_GET_VERSION) {
        if (auto f = failure(kVersionCommand, 0)) return FailWith(f->error ? f->error : ERROR_IO_DEVICE);
        std::memcpy(r.out, version, kVersionSize);
        *r.returned = kVersionSize;
        return TRUE;
    }
    const Command c = DecodeCommand(r.in);
    const SidecarCommand which = Classify(r.code, c);
    if (which == kNoCommand) return FailWith(ERROR_INVALID_PARAMETER);
    if (c.drive >= 4 || !(deviceMap & (1u << c.drive))) return FailWith(ERROR_INVALID_PARAMETER);
    if (auto f = failure(which, c.drive)) {
        WriteStatus(r.out, r.outSize, 0, f->driverError, f->ideError);
        return FailWith(f->error ? f->error : ERROR_IO_DEVICE);
    }
    if (which == kEnable) {
        WriteStatus(r.out, r.outSize, 0, 0, 0);
        *r.returned = kStatusSize;
        return TRUE;
    }
    const size_t sector = which == kIdentify ? 0 : which == kAttributes ? 1 : 2;
    WriteStatus(r.out, r.outSize, kSector, 0, 0);
    std::memcpy(r.out + kStatusSize, sidecar.data() + kPositionsOffset + c.drive * kPositionSize + sector * kSector,
                kSector);
    *r.returned = kStatusSize + kSector;
    return TRUE;
}

// ---- SG_IO --------------------------------------------------------------------------------------

bool RealTransport(int fd, const BYTE cdb[16], BYTE* data, size_t dataLength, BYTE* sense, size_t senseCapacity,
                   size_t* senseLength) {
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = const_cast<BYTE*>(cdb);
    io.cmd_len = 16;
    io.dxfer_direction = dataLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = dataLength ? data : nullptr;
    io.dxfer_len = static_cast<unsigned>(dataLength);
    io.sbp = sense;
    io.mx_sb_len = static_cast<unsigned char>(std::min<size_t>(senseCapacity, 255));
    io.timeout = 10000;  // ms
    if (::ioctl(fd, SG_IO, &io) != 0) return false;
    if (io.host_status != 0 || ((io.driver_status & 0x0F) != 0 && io.sb_len_wr == 0)) return false;
    *senseLength = io.sb_len_wr;
    return true;
}

// Runs one permitted command on the device. False with the Windows error when the device refuses
// pass-through; true with the returned registers otherwise (their status tells the command's result).
bool PassThrough(int fd, AtaTaskFile* registers, BYTE* data, DWORD* error) {
    const bool dataIn = !(registers->command == SMART_CMD && registers->features == ENABLE_SMART);
    BYTE cdb[16];
    win32::BuildAtaPassThrough16(*registers, dataIn, cdb);
    BYTE sense[64] = {};
    size_t senseLength = 0;
    win32::ScsiTransport transport = CurrentTransport();
    const bool sent = transport ? transport(fd, cdb, data, dataIn ? kSector : 0, sense, sizeof sense, &senseLength)
                                : RealTransport(fd, cdb, data, dataIn ? kSector : 0, sense, sizeof sense, &senseLength);
    if (!sent) {
        *error = ERROR_INVALID_FUNCTION;
        return false;
    }
    if (win32::ParseAtaReturnDescriptor(sense, senseLength, registers)) return true;
    // No registers came back: fine when there is no sense at all; any other sense (an illegal
    // request from a bridge without pass-through) is a refusal.
    if (senseLength == 0) {
        registers->status = 0x50;  // DRDY, DSC
        registers->error = 0;
        return true;
    }
    *error = ERROR_INVALID_FUNCTION;
    return false;
}

bool CommandFailed(const AtaTaskFile& r) { return (r.status & 0x21) != 0; }  // ERR or DF

BOOL AnswerFromDevice(const Request& r, int fd) {
    if (r.code == SMART_GET_VERSION) {
        // Position 0 is the device behind the handle; SMART capability as its IDENTIFY data says.
        AtaTaskFile identify;
        identify.sectorCount = 1;
        identify.lbaLow = 1;
        identify.device = 0xA0;
        identify.command = ID_CMD;
        BYTE data[kSector] = {};
        DWORD error = 0;
        if (!PassThrough(fd, &identify, data, &error)) return FailWith(error);
        if (CommandFailed(identify)) return FailWith(ERROR_IO_DEVICE);
        const uint16_t word82 = le::U16(data + 164);
        uint8_t version[kVersionSize] = {};
        version[0] = 1;  // bVersion
        version[1] = 1;  // bRevision
        version[3] = 0x01;
        le::Put32(version + 4, CAP_ATA_ID_CMD | ((word82 & 1) && word82 != 0xFFFF ? CAP_SMART_CMD : 0u));
        std::memcpy(r.out, version, kVersionSize);
        *r.returned = kVersionSize;
        return TRUE;
    }
    Command c = DecodeCommand(r.in);
    const SidecarCommand which = Classify(r.code, c);
    if (which == kNoCommand) return FailWith(ERROR_INVALID_PARAMETER);
    c.registers.device &= 0xEF;  // the handle is the device: position 0
    BYTE data[kSector] = {};
    DWORD error = 0;
    if (!PassThrough(fd, &c.registers, data, &error)) {
        WriteStatus(r.out, r.outSize, 0, 0, 0);
        return FailWith(error);
    }
    if (CommandFailed(c.registers)) {
        WriteStatus(r.out, r.outSize, 0, kSmartIdeError, c.registers.error);
        return FailWith(ERROR_IO_DEVICE);
    }
    if (which == kEnable) {
        WriteStatus(r.out, r.outSize, 0, 0, 0);
        *r.returned = kStatusSize;
        return TRUE;
    }
    WriteStatus(r.out, r.outSize, kSector, 0, 0);
    std::memcpy(r.out + kStatusSize, data, kSector);
    *r.returned = kStatusSize + kSector;
    return TRUE;
}

}  // namespace

BOOL SmartControl(FileObject* file, DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                  DWORD* returned) {
    const Request request{code, in, inSize, out, outSize, returned};
    const auto& disks = ConfiguredDisks();
    if (file->disk < 0 || file->disk >= static_cast<int>(disks.size())) return FailWith(ERROR_INVALID_FUNCTION);
    const DiskConfig& disk = disks[static_cast<size_t>(file->disk)];
    std::vector<uint8_t> sidecar;
    const bool hasSidecar = !disk.blockDevice && ReadSidecar(disk.path, &sidecar);
    const bool device = disk.blockDevice || (!hasSidecar && CurrentTransport());
    if (!hasSidecar && !device) return FailWith(ERROR_INVALID_FUNCTION);
    if (!CheckSizes(request)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    return hasSidecar ? AnswerFromSidecar(request, sidecar) : AnswerFromDevice(request, file->fd);
}

}  // namespace win32::layer

void win32::SetScsiTransport(ScsiTransport transport) {
    std::lock_guard lock(win32::layer::g_transportMutex);
    win32::layer::g_transport = std::move(transport);
}

void win32::BuildAtaPassThrough16(const AtaTaskFile& command, bool dataIn, BYTE cdb[16]) {
    std::memset(cdb, 0, 16);
    cdb[0] = 0x85;                       // ATA PASS-THROUGH(16)
    cdb[1] = dataIn ? (4 << 1) : (3 << 1);  // PIO data-in, or non-data
    // CK_COND: return the registers; for data-in also T_DIR (from the device), BYT_BLOK and the
    // transfer length in the sector count field.
    cdb[2] = dataIn ? 0x2E : 0x20;
    cdb[4] = command.features;
    cdb[6] = command.sectorCount;
    cdb[8] = command.lbaLow;
    cdb[10] = command.lbaMid;
    cdb[12] = command.lbaHigh;
    cdb[13] = command.device;
    cdb[14] = command.command;
}

bool win32::ParseAtaReturnDescriptor(const BYTE* sense, size_t length, AtaTaskFile* registers) {
    if (!sense || length < 8) return false;
    const BYTE response = sense[0] & 0x7F;
    if (response == 0x70 || response == 0x71) {
        // Fixed format, as some bridges answer: "ATA pass-through information available" (00/1D)
        // with the registers in the information and command-specific fields.
        if (length < 14 || sense[12] != 0x00 || sense[13] != 0x1D) return false;
        registers->error = sense[3];
        registers->status = sense[4];
        registers->device = sense[5];
        registers->sectorCount = sense[6];
        registers->lbaLow = sense[9];
        registers->lbaMid = sense[10];
        registers->lbaHigh = sense[11];
        return true;
    }
    if (response != 0x72 && response != 0x73) return false;
    const size_t end = std::min<size_t>(length, size_t{8} + sense[7]);
    for (size_t at = 8; at + 2 <= end;) {
        const size_t size = size_t{2} + sense[at + 1];
        if (at + size > end) break;
        if (sense[at] == 0x09 && size >= 14) {
            registers->error = sense[at + 3];
            registers->sectorCount = sense[at + 5];
            registers->lbaLow = sense[at + 7];
            registers->lbaMid = sense[at + 9];
            registers->lbaHigh = sense[at + 11];
            registers->device = sense[at + 12];
            registers->status = sense[at + 13];
            return true;
        }
        at += size;
    }
    return false;
}
