// The image writers of kinds 8 and 9 and the VHD footer of a disk image.
#include "partition/exec/ImageFiles.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "partition/exec/ApplyParams.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/ops/BigEndianWrites.h"
#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "util/LetterCase.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr const char* kPartitionToFileTitle = "Copy partition to file error!\r\n Description: \r\n";
constexpr const char* kDiskToFileTitle = "Copy disk to file error!\r\n Description: \r\n";
constexpr const char* kUnsupportedTarget =
    "Unsupported file system.Copy partition to file need 'NTFS or FAT32 or FAT' file system.";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A failed transfer: the title, the system's error code, and a line only when one is given.
void FailTransfer(const char* title, const char* line) {
    g_dwLastError = GetLastError();
    g_strErrorTitle = std::string(title);
    g_bErrorOccurred = 1;
    if (line) AppendErrorLine(line);
}

bool BeginsWithNoCase(const char* text, const char* prefix) { return EqualNoCase(text, prefix, std::strlen(prefix)); }

// The volume that is to hold the pieces. A drive-letter path names a volume of the layer, whose
// file system must be NTFS or FAT; a native path lies on a host file system, which must be
// writable and not a CD or DVD one.
bool TargetVolumeAccepted(const std::string& imagePath) {
    if (imagePath.size() >= 2 && std::isalpha(static_cast<unsigned char>(imagePath[0])) && imagePath[1] == ':') {
        const char root[4] = {imagePath[0], ':', '\\', 0};
        char fileSystem[MAX_PATH] = {};
        if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem))
            return false;
        return BeginsWithNoCase(fileSystem, "NTFS") || BeginsWithNoCase(fileSystem, "FAT");
    }
    const size_t slash = imagePath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : imagePath.substr(0, slash);
    struct statvfs volume {};
    struct statfs kind {};
    if (::statvfs(folder.c_str(), &volume) != 0 || ::statfs(folder.c_str(), &kind) != 0) return false;
    constexpr long kIso9660 = 0x9660, kUdf = 0x15013346;
    return !(volume.f_flag & ST_RDONLY) && kind.f_type != kIso9660 && kind.f_type != kUdf;
}

// One image: the pieces of the source range [sourceOffset, sourceOffset + totalBytes) and, when
// footer is given, the footer after the last piece.
struct ImageJob {
    HANDLE disk;
    std::string imagePath;
    uint64_t sourceOffset;
    uint64_t totalBytes;
    const uint8_t* footer;  // null for a partition image
    bool diskImage;
    std::atomic<uint64_t>* stepDone;
    std::atomic<uint64_t>* overallDone;
};

const char* PieceCreateTitle(const ImageJob& job) { return job.diskImage ? kDiskToFileTitle : kPartitionToFileTitle; }
// Reads are checked too (a short read would put zeros into the image as if they were data); the
// failure carries the kind's own title.
const char* ReadFailureTitle(const ImageJob& job) { return job.diskImage ? kDiskToFileTitle : kPartitionToFileTitle; }

// Writes one piece file; false with the error report filled.
bool WritePiece(const ImageJob& job, const SYSTEMTIME& date, uint64_t piece, uint8_t* buffer, CopiedSerial* serial) {
    const std::string name = ImagePieceName(job.imagePath, date, static_cast<uint32_t>(piece + 1));
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsUsableHandle(file)) {
        FailTransfer(PieceCreateTitle(job), "Invalid file handle.");
        return false;
    }
    const uint64_t pieceBytes = ImagePieceLength(job.totalBytes, piece);
    const uint64_t chunks = ChunkCount(pieceBytes);
    bool ok = true;
    for (uint64_t j = 0; ok && j < chunks; ++j) {
        const uint32_t bytes = ChunkLength(pieceBytes, j);
        std::memset(buffer, 0, kChunkBytes);
        const uint64_t source = job.sourceOffset + piece * kImagePieceBytes + j * kChunkBytes;
        if (ReadAt(job.disk, source, buffer, bytes) != bytes) {
            FailTransfer(ReadFailureTitle(job), "Device read error.");
            ok = false;
            break;
        }
        // The copy gets an identity of its own unless the whole image is this one chunk.
        if (piece == 0 && j == 0 && chunks > 1) {
            if (job.diskImage) GiveNewDiskSignature(buffer);
            else *serial = GiveNewVolumeSerial(buffer);
        }
        if (!job.diskImage) CarrySerialToBackup(*serial, piece * kImagePieceBytes + j * kChunkBytes, buffer, bytes);
        if (WriteAt(file, j * kChunkBytes, buffer, bytes) != bytes) {
            FailTransfer(kPartitionToFileTitle, nullptr);
            ok = false;
            break;
        }
        AdvanceBoth(job.stepDone, job.overallDone, ChunkProgress(bytes));
    }
    if (ok && job.footer && piece + 1 == ImagePieceCount(job.totalBytes) &&
        WriteAt(file, pieceBytes, job.footer, kVhdFooterSize) != kVhdFooterSize) {
        FailTransfer(kDiskToFileTitle, nullptr);
        ok = false;
    }
    CloseHandle(file);
    return ok;
}

// The common steps of both kinds once the slot was found valid.
int WriteImage(ImageJob job) {
    if (!TargetVolumeAccepted(job.imagePath)) {
        FailReplacing(kPartitionToFileTitle, kUnsupportedTarget);
        return 0;
    }
    const uint64_t pieces = ImagePieceCount(job.totalBytes);
    if (pieces == 0) {
        FailReplacing(kPartitionToFileTitle, "Partition size error.");
        return 0;
    }
    SYSTEMTIME date{};
    GetLocalTime(&date);  // once: an image running past midnight keeps one date
    PageBuffer buffer(kChunkBytes, std::nothrow);
    if (!buffer) {
        ShowMessage("Run out of the memory.", MB_OK);
        return 0;
    }
    if (!IsUsableHandle(job.disk)) {
        FailAppending(kPartitionToFileTitle, UiTextOrEmpty(kUiTextInvalidSourceHandle));
        return 0;
    }
    CopiedSerial serial;  // given in the first piece, carried to the backup boot sector in a later one
    for (uint64_t piece = 0; piece < pieces; ++piece)
        if (!WritePiece(job, date, piece, buffer.data(), &serial)) return 0;
    return 1;
}

}  // namespace

std::string ImagePieceName(const std::string& imagePath, const SYSTEMTIME& date, uint32_t piece) {
    size_t folderEnd = 0;  // one past the last separator
    for (size_t i = 0; i < imagePath.size(); ++i)
        if (IsSeparator(imagePath[i])) folderEnd = i + 1;
    const size_t dot = imagePath.find_last_of('.');
    const size_t baseEnd = dot != std::string::npos && dot >= folderEnd ? dot : imagePath.size();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "(%4d-%02d-%02d-%05u)", date.wYear, date.wMonth, date.wDay, piece);
    return imagePath.substr(0, baseEnd) + stamp + imagePath.substr(baseEnd);
}

VhdGeometry VhdChsGeometry(uint64_t sectors) {
    constexpr uint64_t kLargest = 65535ull * 16 * 255;
    if (sectors > kLargest) sectors = kLargest;
    uint64_t perTrack = 0, heads = 0, cylindersTimesHeads = 0;
    if (sectors >= 65535ull * 16 * 63) {
        perTrack = 255;
        heads = 16;
        cylindersTimesHeads = sectors / perTrack;
    } else {
        perTrack = 17;
        cylindersTimesHeads = sectors / perTrack;
        heads = DivRoundUp(cylindersTimesHeads, 1024);
        if (heads < 4) heads = 4;
        if (cylindersTimesHeads >= heads * 1024 || heads > 16) {
            perTrack = 31;
            heads = 16;
            cylindersTimesHeads = sectors / perTrack;
        }
        if (cylindersTimesHeads >= heads * 1024) {
            perTrack = 63;
            heads = 16;
            cylindersTimesHeads = sectors / perTrack;
        }
    }
    return {static_cast<uint16_t>(cylindersTimesHeads / heads), static_cast<uint8_t>(heads),
            static_cast<uint8_t>(perTrack)};
}

uint32_t VhdChecksum(const uint8_t* footer) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kVhdFooterSize; ++i)
        if (i < 64 || i >= 68) sum += footer[i];
    return ~sum;
}

void BuildVhdFooter(uint8_t* footer, uint64_t totalBytes, uint64_t sectors, const GUID& uniqueId) {
    std::memset(footer, 0, kVhdFooterSize);
    std::memcpy(footer, "conectix", 8);
    PutBig32(footer + 8, 0x00000002);
    PutBig32(footer + 12, 0x00010000);
    std::memset(footer + 16, 0xFF, 8);  // no dynamic header: a fixed disk
    const uint8_t stamp[4] = {0x17, 0xBC, 0xB0, 0xC4};
    std::memcpy(footer + 24, stamp, 4);
    std::memcpy(footer + 28, "win ", 4);
    PutBig32(footer + 32, 0x00060001);
    std::memcpy(footer + 36, "Wi2k", 4);
    PutBig64(footer + 40, totalBytes);
    PutBig64(footer + 48, totalBytes);
    const VhdGeometry chs = VhdChsGeometry(sectors);
    PutBig16(footer + 56, chs.cylinders);
    footer[58] = chs.heads;
    footer[59] = chs.sectorsPerTrack;
    PutBig32(footer + 60, 2);
    le::Put32(footer + 68, uniqueId.Data1);
    le::Put16(footer + 72, uniqueId.Data2);
    le::Put16(footer + 74, uniqueId.Data3);
    std::memcpy(footer + 76, uniqueId.Data4, 8);
    PutBig32(footer + 64, VhdChecksum(footer));
}

int CopyPartitionToImageFiles(HANDLE disk, const char* imagePath, int slot, int32_t* status, uint64_t startSector,
                              uint64_t sectorCount, std::atomic<uint64_t>* stepDone,
                              std::atomic<uint64_t>* overallDone, int bytesPerSector) {
    if (status) *status = 0;
    if (slot < 0 || bytesPerSector <= 0) {
        FailAppending(kPartitionToFileTitle,
                      UiTextOrEmpty(slot < 0 ? kUiTextInvalidDiskId : kUiTextInvalidBytesPerSector));
        return 0;
    }
    if (stepDone) *stepDone = 0;
    if (overallDone) *overallDone = 0;
    const uint64_t sectorBytes = static_cast<uint64_t>(bytesPerSector);
    return WriteImage({disk, imagePath ? imagePath : "", startSector * sectorBytes, sectorCount * sectorBytes, nullptr,
                       false, stepDone, overallDone});
}

int CopyDiskToVhdFiles(HANDLE disk, const char* imagePath, int slot, int32_t* status, uint64_t sectorCount,
                       std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int bytesPerSector) {
    if (status) *status = 0;
    if (slot < 0 || bytesPerSector <= 0) {
        FailAppending(kDiskToFileTitle, UiTextOrEmpty(slot < 0 ? kUiTextInvalidDiskId : kUiTextInvalidBytesPerSector));
        return 0;
    }
    if (stepDone) *stepDone = 0;
    if (overallDone) *overallDone = 0;
    const uint64_t totalBytes = sectorCount * static_cast<uint64_t>(bytesPerSector);
    uint8_t footer[kVhdFooterSize];
    GUID id{};
    CoCreateGuid(&id);
    BuildVhdFooter(footer, totalBytes, sectorCount, id);
    return WriteImage({disk, imagePath ? imagePath : "", 0, totalBytes, footer, true, stepDone, overallDone});
}
