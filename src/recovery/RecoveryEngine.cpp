/*
 * Keeps the engine's state between scans: the result trees, the path and extent lists, the source,
 * the boot fields and the volume table. A reset does not free old trees on the calling thread:
 * HandOver moves each into a release slot and starts a thread that frees it, while Init and the
 * destructor free the live ones in place. All of these wait for the worker first, because it may
 * still use the trees. Of the message helpers, the fatal ones end the process and the others
 * return to the caller.
 */
#include "recovery/RecoveryEngine.h"

#include <cstdio>
#include <cstring>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/SearchFilter.h"

uint8_t* g_pBlockBuffer = nullptr;

namespace {

// The fatal report's texts come from the user-interface table; these stand in before it is filled.
constexpr const char* kTextOutOfMemory =
    "Could not get more memory,process will exit.Please close some other program and try again.";
constexpr const char* kTextErrorCaption = "Error!";

const char* TableText(int slot, const char* standIn) {
    const char* text = UiTextOrEmpty(slot);
    return *text ? text : standIn;
}

// Clears the whole field first, so the text ends with a zero even when it is cut at count - 1
// characters. `count` must be at least 1.
void CopyBounded(char* out, const char* in, size_t count) {
    std::memset(out, 0, count);
    std::strncpy(out, in, count - 1);
}

using ReleaseProcedure = unsigned(__stdcall*)(void*);
// Indexed by ReleaseKind, so the order here must follow that enum. This set serves
// ResetForNewScan, the next one Cleanup.
constexpr ReleaseProcedure kResetReleasers[kReleaseKinds] = {ReleaseVfsTreeThread, ReleaseFatTreeThread,
                                                             ReleaseCarveTreeThread, ReleaseMftIndexThread};
constexpr ReleaseProcedure kCleanupReleasers[kReleaseKinds] = {ReleaseVfsTreeThread2, ReleaseFatTreeThread2,
                                                               ReleaseCarveTreeThread2, ReleaseMftIndexThread2};

}  // namespace

// ---- Fatal reports ----------------------------------------------------------------------------

void FatalOutOfMemoryBox() {
    MessageBoxA(nullptr, TableText(kUiTextOutOfMemory, kTextOutOfMemory), TableText(kUiTextErrorCaption, kTextErrorCaption),
                MB_ICONERROR | MB_OK);
    ExitProcess(kExitOutOfMemory);
}

void ReportThreadStartFailure(DWORD error) {
    ShowThreadStartFailure(error);
    ExitProcess(88);
}

void FatalNodeOutOfMemory() {
    ShowNotEnoughMemoryBox();
    ExitProcess(999);
}

void ShowNotEnoughMemoryBox() {
    MessageBoxA(nullptr, "Not enough memorys,please close some programs and try again.", "", MB_ICONWARNING | MB_OK);
}

void ShowOpenDeviceFailedBox(const char* caption) {
    MessageBoxA(nullptr, "Open device failed.", caption, MB_ICONWARNING | MB_OK);
}

bool OpenOrShowFailure(RawDeviceReader& device, const char* devicePath) {
    if (device.Open(devicePath)) return true;
    ShowOpenDeviceFailedBox();
    return false;
}

unsigned EndStoppedWorker(std::atomic<uint8_t>* busyFlag) {
    // The request is cleared before the busy flag drops: whoever sees the flag at 0 may start new
    // work, and a later clear could wipe out a stop meant for that.
    g_bStopRequested = 0;
    busyFlag->store(0);
    return 0;
}

// ---- Life ---------------------------------------------------------------------------------------

CRecoveryEngine::~CRecoveryEngine() {
    // The order matters: first the worker ends, then the release threads, and then the live trees
    // and lists are freed with no thread left on them.
    WaitForWorker();
    FreeReleaseSlots();
    FreeVfsTree(m_pVfsRoot);
    FreeFatTree(m_pFatRoot);
    FreeCarveTree(m_pCarveRoot);
    FreeMftIndex(m_pMftIndex);
    if (m_pPathList) {
        // The cells behind the head go first; deleting the head would lose the pointer to them.
        EmptyPathAndExtentLists();
        delete m_pPathList;
    }
    FreeCellsBehind(m_pMftExtents);
    delete m_pMftExtents;
}

int CRecoveryEngine::Init() {
    // A second Init (the explorer's engine opens again) frees what an earlier one left.
    WaitForWorker();
    FreeVfsTree(m_pVfsRoot);
    FreeFatTree(m_pFatRoot);
    FreeCarveTree(m_pCarveRoot);
    FreeMftIndex(m_pMftIndex);
    // The roots are replaced below, but the index gets no successor here, so a pointer left in
    // place would be freed a second time later.
    m_pMftIndex = nullptr;
    ClearCurrentNodes();
    // Looks at emptied slots alone. Their threads are at their last act, so the wait is short; a
    // thread still freeing a large tree is left to run on.
    for (int kind = 0; kind < kReleaseKinds; ++kind)
        for (int slot = 0; slot < kReleaseSlotsPerKind; ++slot)
            if (!m_ReleaseSlots[kind][slot].load(std::memory_order_acquire)) ReapReleaseThread(kind, slot);
    // Each tree starts as a bare folder root; finds hang below it, which is why HasScanResults
    // looks at firstChild.
    m_pFatRoot = NewOrDie<FatNode>();
    m_pFatRoot->kind = kNodeFolder;
    m_pVfsRoot = NewOrDie<VfsNode>();
    m_pVfsRoot->kind = kNodeFolder;
    m_pCarveRoot = NewOrDie<CarveNode>();
    m_pCarveRoot->kind = kNodeFolder;
    if (m_pPathList) EmptyPathAndExtentLists();
    if (!m_pPathList) m_pPathList = NewOrDie<PathComponent>();
    m_nScanMode = -1;
    if (!m_pMftExtents) m_pMftExtents = NewOrDie<MftExtent>();
    return 2;
}

// These point into the trees, so they are cleared whenever the trees are freed or handed over.
void CRecoveryEngine::ClearCurrentNodes() {
    m_pFatCurrentParent = nullptr;
    m_pVfsCurrentParent = nullptr;
    m_pFatCurrent = nullptr;
    m_pVfsCurrent = nullptr;
    m_pCarveCurrent = nullptr;
}

void CRecoveryEngine::EmptyPathAndExtentLists() {
    FreeCellsBehind(m_pPathList);
    FreeCellsBehind(m_pMftExtents);
}

// Waits without a time limit, so it must not be called on the worker itself. The handle is set to
// null afterwards, which makes a repeated call return at once.
void CRecoveryEngine::WaitForWorker() {
    if (!m_hWorker) return;
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
}

// ---- Release slots ------------------------------------------------------------------------------

void CRecoveryEngine::ReapReleaseThread(int kind, int slot) {
    // A reference, so that the null written at the end lands in the array and the handle is not
    // closed twice.
    HANDLE& thread = m_hReleaseThreads[kind][slot];
    if (!thread) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

// A null slot is a free one; -1 means all six of the kind are taken.
int CRecoveryEngine::FirstFreeSlot(int kind) {
    for (int slot = 0; slot < kReleaseSlotsPerKind; ++slot)
        if (!m_ReleaseSlots[kind][slot].load(std::memory_order_acquire)) return slot;
    return -1;
}

// A reset hands over one structure of each kind, and HandOver leaves a structure in place when its
// group is full. So six busy deep-scan slots refuse a scan even if the other groups are empty.
bool CRecoveryEngine::CanStartScan() const {
    for (int kind = 0; kind < kReleaseKinds; ++kind) {
        bool free = false;
        for (int slot = 0; slot < kReleaseSlotsPerKind; ++slot)
            if (!m_ReleaseSlots[kind][slot].load(std::memory_order_acquire)) free = true;
        if (!free) return false;
    }
    return true;
}

bool CRecoveryEngine::NoReleasePending() const {
    for (const auto& group : m_ReleaseSlots)
        for (const auto& slot : group)
            if (slot.load(std::memory_order_acquire)) return false;
    return true;
}

bool CRecoveryEngine::HasScanResults() const {
    // After Init the roots exist even without a scan; a child below one is what counts as a
    // result.
    if (m_pVfsRoot && m_pVfsRoot->firstChild) return true;
    if (m_pFatRoot && m_pFatRoot->firstChild) return true;
    if (m_pCarveRoot && m_pCarveRoot->firstChild) return true;
    // An index left by a cancelled scan still holds entries to free.
    return m_pMftIndex != nullptr;
}

// Moves the current structure of one kind into its first free slot and starts its release thread;
// a full group leaves the structure where it is.
void CRecoveryEngine::HandOver(int kind, bool installFreshRoot) {
    const int slot = FirstFreeSlot(kind);
    if (slot < 0) return;
    // The slot is empty, but the handle of the thread that emptied it may still be open; storing a
    // new one over it would leak it.
    ReapReleaseThread(kind, slot);
    void* current = nullptr;
    switch (kind) {
    case kReleaseVfs:
        current = m_pVfsRoot;
        m_pVfsRoot = installFreshRoot ? NewOrDie<VfsNode>() : nullptr;
        break;
    case kReleaseFat:
        current = m_pFatRoot;
        m_pFatRoot = installFreshRoot ? NewOrDie<FatNode>() : nullptr;
        break;
    case kReleaseCarve:
        current = m_pCarveRoot;
        m_pCarveRoot = installFreshRoot ? NewOrDie<CarveNode>() : nullptr;
        break;
    default:
        current = m_pMftIndex;
        m_pMftIndex = nullptr;
        break;
    }
    // Stored before the thread starts, because the thread is given the slot's address and finds
    // its structure there. From here on the slot counts as taken.
    m_ReleaseSlots[kind][slot].store(current, std::memory_order_release);
    // Both callers have already waited for the worker, so a stop request meant for it has been
    // served and must not carry over.
    g_bStopRequested = 0;
    const ReleaseProcedure procedure = installFreshRoot ? kResetReleasers[kind] : kCleanupReleasers[kind];
    const uintptr_t thread = _beginthreadex(nullptr, 0, procedure, &m_ReleaseSlots[kind][slot], 0, nullptr);
    if (!thread) ReportThreadStartFailure(GetLastError());
    m_hReleaseThreads[kind][slot] = reinterpret_cast<HANDLE>(thread);
}

// Empties the device path but leaves the source's range and display text; SetSource or ClearSource
// changes those. Each structure that finds a free slot is handed over, and the trees get a new
// root at once.
int CRecoveryEngine::ResetForNewScan() {
    WaitForWorker();  // a cancelled worker may still hold the trees
    std::memset(m_szDevicePath, 0, sizeof m_szDevicePath);
    ResetSearchExtensions();
    ClearBootFields();
    ClearCurrentNodes();
    EmptyPathAndExtentLists();
    for (int kind = 0; kind < kReleaseKinds; ++kind) HandOver(kind, true);
    return 1;
}

// Unlike ResetForNewScan it installs no new roots: a structure handed over leaves a null pointer,
// and Init makes the roots again.
int CRecoveryEngine::Cleanup() {
    WaitForWorker();
    ClearBootFields();
    ClearCurrentNodes();
    EmptyPathAndExtentLists();
    for (int kind = 0; kind < kReleaseKinds; ++kind) HandOver(kind, false);
    return 1;
}

// Waits for each slot's release thread before touching the slot, so nothing is deleted under a
// thread still walking it. A slot that still holds a structure afterwards had no thread; it is
// freed whole.
int CRecoveryEngine::FreeReleaseSlots() {
    const int order[kReleaseKinds] = {kReleaseFat, kReleaseVfs, kReleaseCarve, kReleaseIndex};
    for (int kind : order) {
        for (int slot = 0; slot < kReleaseSlotsPerKind; ++slot) {
            ReapReleaseThread(kind, slot);
            // The exchange takes the structure out and marks the slot free in one step, so it has
            // a single owner while it is freed.
            void* held = m_ReleaseSlots[kind][slot].exchange(nullptr, std::memory_order_acq_rel);
            if (!held) continue;
            if (kind == kReleaseVfs) FreeVfsTree(static_cast<VfsNode*>(held));
            if (kind == kReleaseFat) FreeFatTree(static_cast<FatNode*>(held));
            // A deep-scan slot holding the all-ones value holds no tree, so that value must not be
            // walked or freed.
            if (kind == kReleaseCarve && held != reinterpret_cast<void*>(~uintptr_t{0}))
                FreeCarveTree(static_cast<CarveNode*>(held));
            if (kind == kReleaseIndex) FreeMftIndex(static_cast<MftChildrenIndex*>(held));
        }
    }
    return 0;
}

// ---- Source, file system and boot fields ---------------------------------------------------------

int CRecoveryEngine::ClearSource() {
    std::memset(m_szDevicePath, 0, sizeof m_szDevicePath);
    std::memset(m_szSourceText, 0, sizeof m_szSourceText);
    m_strFileSystem.clear();
    m_u64SourceStart = 0;
    m_u64SourceSectors = 0;
    m_u64SourceReadSectors = 0;
    // Never 0, since SourceRangeBytes divides by this size.
    m_u32SourceSectorBytes = 512;
    m_bLostBootFromCopy = false;
    m_bLostBootDamaged = false;
    m_bLostBootUnlisted = false;
    m_FastFatFacts.reset();  // they were of another source's FAT
    return 1;
}

// Replaces the device, the text and the range, and drops what the last lost-volume boot read
// reported. The file-system name and the FAT facts stay; ClearSource drops those.
int CRecoveryEngine::SetSource(const char* devicePath, const std::string& displayText, uint64_t startByte,
                               uint64_t sectors, uint32_t sectorBytes) {
    // A null path is stored as an empty one, and a long path is cut to 260 characters.
    CopyBounded(m_szDevicePath, devicePath ? devicePath : "", 261);
    std::memset(m_szSourceText, 0, sizeof m_szSourceText);
    std::strncpy(m_szSourceText, displayText.c_str(), sizeof m_szSourceText - 1);
    m_u64SourceStart = startByte;
    m_u64SourceSectors = sectors;
    // The read range starts out equal to the source's range, so SetSourceReadSectors has to be
    // called after this to have an effect.
    m_u64SourceReadSectors = sectors;
    // 4096 is kept; 0, 1000 or 256 become 512.
    m_u32SourceSectorBytes = sectorBytes >= 512 && sectorBytes % 512 == 0 ? sectorBytes : 512;
    m_bLostBootFromCopy = false;
    m_bLostBootDamaged = false;
    m_bLostBootUnlisted = false;
    return 1;
}

// Copies a fixed 260 bytes whatever the path's length, so the caller's buffer must hold that many.
int CRecoveryEngine::GetDevicePath(char* out260) const {
    std::memcpy(out260, m_szDevicePath, 260);
    return 1;
}

int CRecoveryEngine::SetFileSystemName(const std::string& name) {
    m_strFileSystem = name;
    return 1;
}

int CRecoveryEngine::ClearBootFields() {
    m_FatBoot = FatBootFields{};
    m_u64FatVolumeBytes = 0;
    m_u64FatTableOffset = 0;
    m_u64FatAreaOffset = 0;
    // The NTFS OEM id outlives the reset: it is saved, the record is put back to its defaults, and
    // the id is written back.
    char oem[8];
    std::memcpy(oem, m_NtfsBoot.oemId, sizeof oem);
    m_NtfsBoot = NtfsBootFields{};
    std::memcpy(m_NtfsBoot.oemId, oem, sizeof oem);
    return 2;
}

// ---- Volume table ------------------------------------------------------------------------------

int CRecoveryEngine::ClearVolumeTable() {
    for (auto& record : m_Volumes) {
        // Two blanks and the closing zero. Label, file system and sizes are not touched here.
        std::memcpy(record.name, "  ", 3);
        record.driveType = 0;
    }
    return 1;
}

int CRecoveryEngine::FillVolumeRecord(int index, const char* devicePath, const char* rootPath) {
    // Characters 4 and 5 are read as the drive name, hence the least length of 6: "\\.\C:" gives
    // "C:".
    if (index < 0 || index >= 26 || !devicePath || std::strlen(devicePath) < 6) return 1;
    const char driveName[3] = {devicePath[4], devicePath[5], 0};
    const UINT type = GetDriveTypeA(driveName);
    // Other kinds of drive leave the record as it was. The result is 1 here too, so it does not
    // tell the caller whether the record was filled.
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return 1;
    VolumeRecord& record = m_Volumes[index];
    record.driveType = static_cast<int32_t>(GetDriveTypeA(rootPath));
    std::memcpy(record.name, driveName, sizeof driveName);
    GetVolumeInformationA(rootPath, record.label, 260, nullptr, nullptr, nullptr, record.fileSystem, 260);
    // A volume without a label is shown under a name chosen by its drive type.
    if (record.label[0] == 0)
        CopyBounded(record.label, type == DRIVE_FIXED ? "Local Disk" : "Removable Medium", sizeof record.label);
    ULARGE_INTEGER available{}, total{}, free{};
    if (GetDiskFreeSpaceExA(driveName, &available, &total, &free)) {
        record.totalBytes = total.QuadPart;
        // This is the volume's whole free space, not the share the calling user may use, which
        // `available` receives.
        record.freeBytes = free.QuadPart;
    }
    return 1;
}

int CRecoveryEngine::ResetVolumeCount() {
    m_nVolumeCount = 0;
    return 1;
}

int CRecoveryEngine::IncVolumeCount() {
    // The count is kept apart from the table: filling a record does not raise it, and the getters
    // check their index against the 26 records instead.
    m_nVolumeCount += 1;
    return 1;
}

// An index outside 0 to 25 leaves *out unchanged and still answers 1, so callers should set a
// value beforehand. The other volume getters work the same way.
int CRecoveryEngine::GetVolumeTotalSize(int index, uint64_t* out) const {
    if (index >= 0 && index < 26) *out = m_Volumes[index].totalBytes;
    return 1;
}

int CRecoveryEngine::GetVolumeFreeSize(int index, uint64_t* out) const {
    if (index >= 0 && index < 26) *out = m_Volumes[index].freeBytes;
    return 1;
}

int CRecoveryEngine::GetVolumeRoot(int index, char* out3) const {
    // Three bytes: the drive letter, the colon and the closing zero.
    if (index >= 0 && index < 26) std::memcpy(out3, m_Volumes[index].name, 3);
    return 1;
}

int CRecoveryEngine::GetVolumeFileSystem(int index, char* out9) const {
    // Nine bytes hold a name of up to eight characters, such as "NTFS" or "FAT32", with its
    // closing zero.
    if (index >= 0 && index < 26) std::memcpy(out9, m_Volumes[index].fileSystem, 9);
    return 1;
}

int CRecoveryEngine::GetVolumeLabel(int index, char* out256) const {
    // A fixed 256 bytes are copied however short the label is, so the buffer must have room for
    // all of them.
    if (index >= 0 && index < 26) std::memcpy(out256, m_Volumes[index].label, 256);
    return 1;
}

int CRecoveryEngine::SetScanMode(int mode) {
    m_nScanMode = mode;
    return 2;
}
