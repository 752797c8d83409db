// Small helpers beside the model: master boot record tests, the name list, a text-file writer
// and byte comparisons.
#include <cstdio>
#include <new>

#include "util/LetterCase.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/MbrEntry.h"
#include "base/ProcessServices.h"
#include "base/DiskPath.h"

using namespace model;

namespace {

// Reads the first sector of a physical disk and tests the partition table in it, and offers small
// list, file and comparison helpers. The table tests get their bytes through ReadMbr, which opens
// and closes the drive on each call, so nothing is cached between them. The name list keeps a
// permanent head node: filling it replaces what follows the head, and the selected name is the
// first node after it. The comparisons answer 1 for equal and 0 for different, unlike memcmp.
constexpr size_t kMbrSize = mbr::kSectorBytes;
constexpr int kPartitionEntries = mbr::kEntryCount;

}  // namespace

bool CMyPartition::ReadMbr(int diskNumber, uint8_t sector[512]) {
    // The buffer is cleared first, so a short read leaves zeros rather than stale bytes.
    std::memset(sector, 0, kMbrSize);
    HANDLE disk = OpenPhysicalDrive(diskNumber);
    if (disk == INVALID_HANDLE_VALUE) return false;
    SetFilePointer(disk, 0, nullptr, FILE_BEGIN);
    DWORD read = 0;
    ReadFile(disk, sector, kMbrSize, &read, nullptr);
    CloseHandle(disk);
    return true;
}

// -1 stands for a negative disk number. 0 is also the answer for a drive that cannot be opened, so
// 0 alone does not prove a full table.
int CMyPartition::CountEmptyMbrSlots(int diskNumber) {
    if (diskNumber < 0) return ShowInvalidDiskId(), -1;
    uint8_t sector[kMbrSize];
    if (!ReadMbr(diskNumber, sector)) return 0;
    int empty = 0;
    for (int i = 0; i < kPartitionEntries; ++i)
        if (mbr::ReadEntry(sector, i).IsEmpty()) ++empty;
    return empty;
}

bool CMyPartition::ReadMbrTestB(int diskNumber) {
    if (diskNumber < 0) return ShowInvalidDiskId(), false;
    uint8_t sector[kMbrSize];
    if (!ReadMbr(diskNumber, sector)) return false;
    for (int i = 0; i < kPartitionEntries; ++i)
        if (mbr::ReadEntry(sector, i).IsEmpty()) return true;
    return false;
}

bool CMyPartition::ReadMbrTestA(int diskNumber) {
    if (diskNumber < 0) return ShowInvalidDiskId(), false;
    uint8_t sector[kMbrSize];
    if (!ReadMbr(diskNumber, sector)) return false;
    // The smallest first sector, walked in table order: an empty entry (0) resets the minimum, so a
    // table whose last entry is empty fails the test.
    uint64_t lowest = 0;
    // First sectors 4096, 0, 8192, 6144 take the minimum through 4096, 0, 8192 to 6144, so entries
    // before the last empty one do not count.
    for (int i = 0; i < kPartitionEntries; ++i) {
        uint64_t first = mbr::ReadEntry(sector, i).firstSector;
        if (lowest == 0 || lowest >= first) lowest = first;
    }
    return lowest > kFirstAlignedSector;
}

int CMyPartition::FillNameList(const std::vector<std::string>& texts) {
    if (!m_pNameList) return 0;
    // Each node is unlinked before it is deleted, so the head never points at freed memory. The
    // head itself stays for the refill.
    while (NameListNode* node = m_pNameList->next) {
        m_pNameList->next = node->next;
        delete node;
    }
    NameListNode* last = m_pNameList;
    for (const std::string& text : texts) {
        auto* node = new (std::nothrow) NameListNode{};
        if (!node) FatalOutOfMemory();
        char cut[256];  // the list text is read into a 256-byte buffer
        CopyText(cut, text.c_str());
        CopyText(node->text, cut);
        node->prev = last;
        last->next = node;
        last = node;
    }
    return 0;
}

std::string CMyPartition::GetSelectedName(char* out) {
    const NameListNode* first = m_pNameList ? m_pNameList->next : nullptr;
    const char* text = first ? first->text : "";
    // The caller's buffer must hold kModelTextSize characters; it receives an empty text when the
    // list has no entry.
    if (out) CopyTextBounded(out, kModelTextSize, text);
    return text;
}

int CMyPartition::WriteTextFile(const std::string& path, const std::string& text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    g_dwLastError = 0;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The error code must be fetched before CloseHandle, which may replace it. Callers look in
    // g_dwLastError, as the result is 1 either way.
    if (written == 0) g_dwLastError = GetLastError();
    CloseHandle(file);
    return 1;
}

int CompareBytes(const char* a, const char* b, int length) {
    // A length of zero or less counts as equal, and neither pointer is read.
    if (length <= 0) return 1;
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0 ? 1 : 0;
}

int IsEqualGuidValue(GUID a, GUID b) { return a == b ? 1 : 0; }

int CompareNoCase(const char* a, const char* b, int length) {
    return length <= 0 || EqualNoCase(a, b, static_cast<size_t>(length)) ? 1 : 0;
}
