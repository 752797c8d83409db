// The lost-partition search threads, their starters and the found-partition list.
#include "disk/PartitionSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/FindRules.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PartitionNaming.h"

const char* const kStateExisting = "Existing";
const char* const kStateLost = "Deleted\\Lost";
const char* const kStateFound = "Found";
const char* const kSearchOpenFailedText =
    "The disk cannot be opened for reading. The search was not done.";

HANDLE g_hSearchThread = nullptr;

bool PartitionTableUnread(int slot) {
    return model::IsValidSlot(slot) && g_MyPartition.IsDiskPresent(slot) && g_MyPartition.IsDiskAccessible2(slot) != 1;
}

// ---- Found-partition list ----------------------------------------------------------------------------

int FoundPartitionList::GetItemCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

std::vector<FoundPartitionRow> FoundPartitionList::Rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
}

void FoundPartitionList::DeleteAllItems() {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    ++m_revision;
}

bool FoundPartitionList::SetCheck(int row, bool checked) {
    std::lock_guard lock(m_mutex);
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
    m_rows[static_cast<size_t>(row)].checked = checked;
    ++m_revision;
    return true;
}

namespace {
bool Before(const FoundPartitionRow& row, uint64_t first, uint64_t last) {
    return row.first < first || (row.first == first && row.last < last);
}
std::string CapacityText(uint64_t length, int bytesPerSector) {
    return CMyPartition::FormatSize(double(length) * double(bytesPerSector > 0 ? bytesPerSector : 0));
}
}  // namespace

std::vector<FoundPartitionRow>::iterator FoundPartitionList::Find(uint64_t first, uint64_t last) {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), std::pair{first, last},
                                     [](const FoundPartitionRow& r, std::pair<uint64_t, uint64_t> key) {
                                         return Before(r, key.first, key.second);
                                     });
    return at != m_rows.end() && at->first == first && at->last == last ? at : m_rows.end();
}

bool FoundPartitionList::InsertSorted(FoundPartitionRow row) {
    std::lock_guard lock(m_mutex);
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                               [](const FoundPartitionRow& r, const FoundPartitionRow& added) {
                                   return Before(r, added.first, added.last);
                               });
    if (at != m_rows.end() && at->first == row.first && at->last == row.last) return false;
    m_rows.insert(at, std::move(row));
    ++m_revision;
    return true;
}

bool FoundPartitionList::EndRowAt(uint64_t first, uint64_t last, uint64_t newLast, int bytesPerSector) {
    std::lock_guard lock(m_mutex);
    auto at = Find(first, last);
    if (at == m_rows.end() || newLast < first) return false;
    FoundPartitionRow row = std::move(*at);
    m_rows.erase(at);
    row.last = newLast;
    row.length = newLast - first + 1;
    row.capacity = CapacityText(row.length, bytesPerSector);
    // Kept in order: the row moves before any other row of its first sector it now ends before.
    const auto place = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                        [](const FoundPartitionRow& r, const FoundPartitionRow& moved) {
                                            return Before(r, moved.first, moved.last);
                                        });
    if (place == m_rows.end() || place->first != row.first || place->last != row.last)
        m_rows.insert(place, std::move(row));
    ++m_revision;
    return true;
}

bool FoundPartitionList::RemoveRow(uint64_t first, uint64_t last) {
    std::lock_guard lock(m_mutex);
    auto at = Find(first, last);
    if (at == m_rows.end()) return false;
    m_rows.erase(at);
    ++m_revision;
    return true;
}

int AddFoundPartitionRow(FoundPartitionList* list, const char* label, const char* fileSystem, uint64_t first,
                         uint64_t last, uint64_t length, const char* state, int bytesPerSector) {
    if (!list) return 0;
    FoundPartitionRow row;
    row.label = label;
    row.state = state;
    row.fileSystem = fileSystem;
    row.first = first;
    row.last = last;
    row.length = length;
    row.capacity = CapacityText(length, bytesPerSector);
    list->InsertSorted(std::move(row));
    return 0;
}

// ---- Threads -------------------------------------------------------------------------------------------

namespace {

std::mutex g_retryWaitMutex;
std::function<void(DWORD)> g_retryWait;

void RetryWait(DWORD milliseconds) {
    std::function<void(DWORD)> wait;
    {
        std::lock_guard lock(g_retryWaitMutex);
        wait = g_retryWait;
    }
    if (wait)
        wait(milliseconds);
    else
        Sleep(milliseconds);
}

using search::ScanKind;

// A stretch of sectors a search reads.
struct Area {
    uint64_t first, length;
};

// One search run: the open disk, the block buffer and the shared block counter of its areas; the
// rules' reads land in `room`.
class BlockScanner {
public:
    BlockScanner(PartitionSearchParams& params, HANDLE disk, uint8_t* buffer, ScanKind kind, ReadRoom* room)
        : p_(params), disk_(disk), buffer_(buffer), kind_(kind),
          bytesPerSector_(static_cast<uint32_t>(params.bytesPerSector)),
          sectorsPerBlock_(kSearchBlockBytes / bytesPerSector_), rules_(params, disk, kind, room) {}

    // Scans the areas in turn, once the rules know them all; false when a stop was requested.
    bool ScanAll(const std::vector<Area>& areas) {
        for (const Area& area : areas) rules_.Cover(area.first, area.length);
        for (const Area& area : areas)
            if (!Scan(area.first, area.length)) return false;
        return true;
    }

private:
    // Scans `length` sectors from `first` block by block, the last block only as far as the area
    // reaches (a volume may start in an area's last few sectors); false when a stop was requested.
    bool Scan(uint64_t first, uint64_t length) {
        const uint64_t blocks = DivRoundUp(length, sectorsPerBlock_);
        for (uint64_t b = 0; b < blocks; ++b) {
            if (g_bStopRequested) return false;
            const uint64_t blockFirst = first + b * sectorsPerBlock_;
            const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(sectorsPerBlock_, length - b * sectorsPerBlock_));
            scan::ReadBytesAt(disk_, bytesPerSector_, blockFirst * bytesPerSector_, buffer_,
                              size_t{sectors} * bytesPerSector_);
            uint64_t resume = b + 1;
            for (uint32_t k = 0; k < sectors; ++k) {
                const uint8_t* step = buffer_ + size_t{k} * bytesPerSector_;
                if (!search::MayHoldBootSector(step)) continue;
                const std::optional<uint64_t> last = rules_.Take(step, blockFirst + k);
                // The rest of this buffer is still tested.
                if (last && kind_ == ScanKind::kQuick) resume = std::max(resume, ResumeAfter(*last, first, length, b));
            }
            CountBlock(blockFirst);
            b = resume - 1;
        }
        return true;
    }

    // The Quick Scan goes on at the block holding the sector after a volume's last. Where that last
    // sector ends a block, the search would skip it, though a volume may start there (the sector of
    // an NTFS copy that is gone is in its volume's row): it is tested alone, and so on for a volume
    // found there.
    uint64_t ResumeAfter(uint64_t last, uint64_t first, uint64_t length, uint64_t block) {
        for (;;) {
            if (last < first) return block + 1;
            const uint64_t at = last - first, resume = (at + 1) / sectorsPerBlock_;
            const bool skipped = (at + 1) % sectorsPerBlock_ == 0 && at / sectorsPerBlock_ > block;
            if (!skipped || at >= length) return resume;
            const std::optional<uint64_t> next = TestAlone(last);
            if (!next || *next <= last) return resume;
            last = *next;
        }
    }

    std::optional<uint64_t> TestAlone(uint64_t sector) {
        sector_.assign(bytesPerSector_, 0);
        if (!scan::ReadBytesAt(disk_, bytesPerSector_, sector * bytesPerSector_, sector_.data(), sector_.size()) ||
            !search::MayHoldBootSector(sector_.data()))
            return {};
        return rules_.Take(sector_.data(), sector);
    }

    void CountBlock(uint64_t blockFirst) {
        if (++counted_ <= 50) return;
        *p_.currentLba = blockFirst;
        *p_.doneSectors += uint64_t{50} * sectorsPerBlock_;
        counted_ = 0;
    }

    PartitionSearchParams& p_;
    HANDLE disk_;
    uint8_t* buffer_;
    ScanKind kind_;
    uint32_t bytesPerSector_;
    uint32_t sectorsPerBlock_;
    int counted_ = 0;
    search::FindRules rules_;
    std::vector<uint8_t> sector_;  // the sector tested alone
};

void Prologue(PartitionSearchParams& p) {
    *p.activeFlag = 1;
    *p.doneSectors = 0;
    *p.searchingFlag = 1;
}

unsigned Epilogue(PartitionSearchParams& p) {
    *p.searchingFlag = 0;
    *p.activeFlag = 0;
    *p.finishedFlag = 1;
    return 0;
}

// The stop path: the flags stay as the wizard's Stop command set them.
unsigned Stopped(PartitionSearchParams& p) {
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    *p.finishedFlag = 1;
    return 0;
}

bool IsSearchableSectorSize(int32_t bytesPerSector) {
    return bytesPerSector >= 512 && bytesPerSector % 512 == 0 && kSearchBlockBytes % bytesPerSector == 0;
}

// `disk` is open for reading (INVALID_HANDLE_VALUE: the rows keep the disk model's names); the reads
// land in `room` (null: the namer's own).
void AddExistingRows(PartitionSearchParams& p, HANDLE disk, ReadRoom* room = nullptr) {
    if (!p.diskListHead) return;
    if (!IsSearchableSectorSize(p.bytesPerSector)) disk = INVALID_HANDLE_VALUE;
    // A partition whose own boot sector is not usable is named by the copy its volume is read through.
    PartitionNamer namer(p.disk, static_cast<uint32_t>(p.bytesPerSector), disk, room);
    for (PartitionNode* node = p.diskListHead->next; node; node = node->next) {
        // A crafted table entry may leave a node that ends before it starts, covering no sector, or one
        // that the disk's end cut short of the length its entry claims: a row is as long as it spans.
        if (node->end < node->start) continue;
        switch (node->kind) {
        case kKindPrimary: case kKindLogical: case kKindUnregistered: case kKindGptReserved: case kKindGptData: {
            const ShownPartition shown = namer.Name(node->kind, node->start, node->end, node->fileSystem, node->name);
            AddFoundPartitionRow(p.resultList, shown.name.c_str(), shown.fileSystem.c_str(), node->start, node->end,
                                 node->end - node->start + 1, kStateExisting, p.bytesPerSector);
            break;
        }
        default:
            break;
        }
    }
}

// Opens the disk read-only (the search only reads), retrying for 20 seconds as a disk that is
// being attached may not answer yet.
HANDLE OpenForSearch(int slot) {
    const std::string path = PhysicalDrivePath(slot);
    for (int attempt = 1;; ++attempt) {
        HANDLE disk = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (disk != INVALID_HANDLE_VALUE && disk != nullptr) return disk;
        if (attempt >= kSearchOpenAttempts || g_bStopRequested) return INVALID_HANDLE_VALUE;
        RetryWait(1000);
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    }
}

// The body shared by the three search threads; `areas` gives the stretches the search reads.
template <typename Areas>
unsigned RunSearch(PartitionSearchParams& p, ScanKind kind, Areas areas) {
    Prologue(p);
    if (!IsSearchableSectorSize(p.bytesPerSector)) return Epilogue(p);
    HANDLE disk = OpenForSearch(p.disk);
    if (disk == INVALID_HANDLE_VALUE) {
        if (g_bStopRequested) return Stopped(p);
        ShowMessage(kSearchOpenFailedText);
        return Epilogue(p);
    }
    PageBuffer buffer(kSearchBlockBytes, std::nothrow);
    if (!buffer) {
        ShowMessage("Run out of the memory.");
        CloseHandle(disk);
        return Epilogue(p);
    }
    // One room for every copy look and structure read of the search, the table's partitions' too.
    ReadRoom room;
    AddExistingRows(p, disk, &room);
    BlockScanner scanner(p, disk, buffer.data(), kind, &room);
    bool finished = scanner.ScanAll(areas());
    CloseHandle(disk);
    return finished ? Epilogue(p) : Stopped(p);
}

}  // namespace

void SetSearchRetryWait(std::function<void(DWORD)> wait) {
    std::lock_guard lock(g_retryWaitMutex);
    g_retryWait = std::move(wait);
}

unsigned __stdcall LostPartitionSearchThread(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kQuick, [&p] {
        std::vector<Area> areas;
        if (!p.diskListHead) return areas;
        // The layout's free space starts at 2,048, but a disk partitioned at the old alignment had its
        // volume at 63: the sectors before the first region are tested too, from the one after the
        // table's own sector, when no region covers them.
        uint64_t lowest = UINT64_MAX;
        for (PartitionNode* node = p.diskListHead->next; node; node = node->next) lowest = std::min(lowest, node->start);
        if (lowest != UINT64_MAX && lowest > 1) areas.push_back({1, lowest - 1});
        for (PartitionNode* node = p.diskListHead->next; node; node = node->next)
            if (model::IsAnyFreeKind(node->kind) && node->end >= node->start)
                areas.push_back({node->start, node->end - node->start + 1});
        for (PartitionNode* node = p.diskListHead->next; node && node->next; node = node->next) {
            const uint64_t nextStart = node->next->start;
            if (node->end + 1 == nextStart || nextStart <= node->end) continue;
            areas.push_back({node->end, nextStart - node->end + 1});
        }
        return areas;
    });
}

unsigned __stdcall LostPartitionSearchThread2(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kFull, [&p] {
        uint64_t length = p.lastLba >= p.firstLba ? p.lastLba - p.firstLba : p.firstLba - p.lastLba;
        return std::vector<Area>{{p.firstLba, length}};
    });
}

unsigned __stdcall LostPartitionSearchThread3(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    return RunSearch(p, ScanKind::kQuick, [&p] {
        if (p.lastLba < p.firstLba) return std::vector<Area>{};
        return std::vector<Area>{{p.firstLba, p.lastLba - p.firstLba + 1}};
    });
}

unsigned __stdcall ListExistingPartitionsThread(void* params) {
    auto& p = *static_cast<PartitionSearchParams*>(params);
    Prologue(p);
    // One attempt: a disk that does not open leaves the rows as the disk model names them.
    HANDLE disk = CreateFileA(PhysicalDrivePath(p.disk).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == nullptr) disk = INVALID_HANDLE_VALUE;
    AddExistingRows(p, disk);
    if (disk != INVALID_HANDLE_VALUE) CloseHandle(disk);
    return Epilogue(p);
}

// ---- Members of the disk model -------------------------------------------------------------------------

int CMyPartition::StartSearchThread(unsigned(__stdcall* thread)(void*), FoundPartitionList* list,
                                    std::atomic<uint8_t>* finishedFlag, int slot, std::atomic<uint64_t>* doneSectors,
                                    std::atomic<uint64_t>* currentLba, uint64_t firstLba, uint64_t lastLba,
                                    std::atomic<uint8_t>* activeFlag, std::atomic<uint8_t>* searchingFlag) {
    // One search at a time: the previous worker reads m_SearchParams until it has returned.
    JoinSearchThread();
    if (!list || !finishedFlag || !doneSectors || !currentLba || !activeFlag || !searchingFlag) return 0;
    m_SearchParams = PartitionSearchParams{};
    m_SearchParams.finishedFlag = finishedFlag;
    m_SearchParams.disk = slot;
    m_SearchParams.doneSectors = doneSectors;
    m_SearchParams.currentLba = currentLba;
    m_SearchParams.firstLba = firstLba;
    m_SearchParams.lastLba = lastLba;
    m_SearchParams.searchingFlag = searchingFlag;
    m_SearchParams.activeFlag = activeFlag;
    m_SearchParams.resultList = list;
    if (model::IsValidSlot(slot)) {
        m_SearchParams.bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
        if (m_pPendingChain) m_SearchParams.diskListHead = m_pPendingChain->disks[slot].listHead;
        m_SearchParams.tableUnread = PartitionTableUnread(slot);
    }
    g_bStopRequested = 0;
    SetLastError(0);
    uintptr_t handle = _beginthreadex(nullptr, 0, thread, &m_SearchParams, 0, nullptr);
    g_hSearchThread = reinterpret_cast<HANDLE>(handle);
    if (!handle) {
        DWORD error = GetLastError();
        if (error == 1455)
            ShowMessage("The paging file is too small for this operation to complete.Please change the virtual "
                        "memory size.'");
        else if (error == 8)
            ShowMessage("Not enough storage is available to process this command.Please close some programs to get "
                        "more memory and try again.'");
        else
            ShowMessage("Error happened,error code :" + std::to_string(error));
    }
    return 0;
}

int CMyPartition::StartLostPartitionSearch(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                           std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                           uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                           std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartLostPartitionSearch2(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                            std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                            uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                            std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread2, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartLostPartitionSearch3(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                            std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                            uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                            std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(LostPartitionSearchThread3, list, finishedFlag, slot, doneSectors, currentLba, firstLba,
                             lastLba, activeFlag, searchingFlag);
}

int CMyPartition::StartListExistingPartitions(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                              std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                              uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                              std::atomic<uint8_t>* searchingFlag) {
    return StartSearchThread(ListExistingPartitionsThread, list, finishedFlag, slot, doneSectors, currentLba,
                             firstLba, lastLba, activeFlag, searchingFlag);
}

void CMyPartition::JoinSearchThread() {
    if (!g_hSearchThread) return;
    WaitForSingleObject(g_hSearchThread, INFINITE);
    CloseHandle(g_hSearchThread);
    g_hSearchThread = nullptr;
}

int CMyPartition::StopSearchThreads() {
    // A worker cannot be ended by force safely: ask it to stop and wait, so nothing it uses (the
    // wizard's list and flags) goes away under it.
    g_bStopRequested = 1;
    JoinSearchThread();
    g_bStopRequested = 1;
    return 0;
}

int CMyPartition::ClearWorkerHandles() {
    g_hSearchThread = nullptr;
    return 1;
}

int CMyPartition::FindPartitionByStart(int slot, uint64_t sector) {
    if (slot < 0) return model::ShowInvalidDiskId(), -1;
    if (!model::IsValidSlot(slot) || !m_pPendingChain) return 0;
    for (PartitionNode* node = model::FirstNodeOf(m_pPendingChain, slot); node; node = node->next)
        if (node->start == sector) return node->kind;
    return 0;
}

void CMyPartition::FreeSearchResults() {
    if (!m_pSearchList) return;
    scan::EmptyList(m_pSearchList);
    std::memset(static_cast<void*>(m_pSearchList), 0, sizeof(PartitionNode));
}
