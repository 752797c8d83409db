// Every operation runs the engine's tool operation of the same role with the device layer write-free.
#include "fs/dryrun/ntfs/NtfsVolumeToolDry.h"

#include "fs/dryrun/ntfs/WriteFreeScope.h"
#include "fs/ntfs/NtfsFormat.h"

// ---- Format driver ------------------------------------------------------------------------------
int CNtfsVolumeToolDry::FormatVolume(HANDLE disk, int diskIndex, const char* label, uint64_t sectors,
                                     uint64_t startSector, uint32_t bytesPerSector, uint32_t clusterSize,
                                     uint64_t partitionOffset, uint64_t* stepDone, uint64_t* overallDone) {
    // The class qualifier matters: a bare FormatVolume would name this method again and call
    // itself without end, and the same goes for the other wrappers that share their name with the
    // engine's operation. stepDone and overallDone go on as the caller's own pointers.
    return NtfsWriteFree([&] {
        return CNtfsTool::FormatVolume(disk, diskIndex, label, sectors, startSector, bytesPerSector, clusterSize,
                                       partitionOffset, stepDone, overallDone);
    });
}
int CNtfsVolumeToolDry::SyncIndexRecord(uint8_t* block, uint8_t* directoryRecord, const uint16_t* name,
                                        uint32_t nameLength, uint64_t partitionOffset) {
    return NtfsWriteFree(
        [&] { return CNtfsTool::SyncRootIndexBlock(block, directoryRecord, name, nameLength, partitionOffset); });
}
// The wrapped operation gives no value, and returning a void call is allowed in a void function.
// NtfsWriteFree therefore has to cope with a void result: keeping the result in a variable there
// would stop this method, BuildBitmapBytes and BuildSecureStreamData from compiling.
void CNtfsVolumeToolDry::FormatCleanup(NtfsVolumeRecord* vol) {
    return NtfsWriteFree([&] { return CNtfsTool::FreeFormatState(vol); });
}

// ---- Format: geometry and layout ----------------------------------------------------------------
int CNtfsVolumeToolDry::CheckGeometry(NtfsVolumeRecord* vol, int diskIndex, uint64_t startSector,
                                      uint32_t sectorSize, uint64_t sectors) {
    return NtfsWriteFree([&] { return CNtfsTool::CheckGeometry(vol, diskIndex, startSector, sectorSize, sectors); });
}
// Neither a buffer nor a volume is passed in, so what this step sets up can only live in state
// kept behind the engine's tool. The same is true of the four runlist initializers that follow, of
// which only the one for the MFT takes the sector count.
int CNtfsVolumeToolDry::InitializeBitmaps() {
    return NtfsWriteFree([&] { return CNtfsTool::InitBitmaps(); });
}
int CNtfsVolumeToolDry::InitializeMftRunlists(uint64_t sectors) {
    return NtfsWriteFree([&] { return CNtfsTool::InitMftRunlists(sectors); });
}
int CNtfsVolumeToolDry::InitializeLogFileRunlist() {
    return NtfsWriteFree([&] { return CNtfsTool::InitLogFileRunlist(); });
}
int CNtfsVolumeToolDry::InitializeBootRunlist() {
    return NtfsWriteFree([&] { return CNtfsTool::InitBootRunlist(); });
}
int CNtfsVolumeToolDry::InitializeBadClusRunlist() {
    return NtfsWriteFree([&] { return CNtfsTool::InitBadClusterRunlist(); });
}
int CNtfsVolumeToolDry::AllocateClusterRun(int64_t first, int64_t count) {
    return NtfsWriteFree([&] { return CNtfsTool::AllocateExtent(first, count); });
}
// The units change on the way: Unix time counts seconds from the start of 1970, NTFS time counts
// steps of 100 nanoseconds from the start of 1601. One second is thus 10,000,000 steps in the
// result.
int64_t CNtfsVolumeToolDry::UnixTimeToNtfsTime(int64_t seconds, int64_t nanoseconds) {
    return NtfsWriteFree([&] { return CNtfsTool::NtfsTimeFromUnix(seconds, nanoseconds); });
}
int64_t CNtfsVolumeToolDry::GetCurrentNtfsTime() {
    return NtfsWriteFree([&] { return CNtfsTool::CurrentNtfsTime(); });
}

// ---- Format: attribute insertion, clusters and value writers ------------------------------------
int CNtfsVolumeToolDry::FindAttrInRecord(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase,
                                         const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx) {
    // FindAttrInRecord and LookupAttr take the same seven arguments, so calling one for the other
    // compiles; only the engine search they enter differs. ctx is passed as a pointer, so a
    // position the engine stores there is seen by the caller afterwards.
    return NtfsWriteFree(
        [&] { return CNtfsTool::FindAttr(type, name, nameLength, ignoreCase, value, valueLength, ctx); });
}
int CNtfsVolumeToolDry::LookupAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase,
                                   const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx) {
    return NtfsWriteFree(
        [&] { return CNtfsTool::LookupAttr(type, name, nameLength, ignoreCase, value, valueLength, ctx); });
}
// position is an address and not an offset, so it has to point into the very buffer given as
// record, not into a copy of it. MakeRoomInIndexBlock has the same requirement for its block.
int CNtfsVolumeToolDry::MakeRoomInRecord(uint8_t* record, uint8_t* position, uint32_t size) {
    return NtfsWriteFree([&] { return CNtfsTool::MakeRoomForAttribute(record, position, size); });
}
int CNtfsVolumeToolDry::InsertResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase,
                                           uint16_t flags, uint8_t residentFlags, const uint8_t* value,
                                           uint32_t valueLength) {
    // flags is 16 bits wide and residentFlags only 8. Passed in the wrong order, a flags value of
    // 0x4000 would be cut to 0 by the implicit conversion, so the two must keep their places.
    return NtfsWriteFree([&] {
        return CNtfsTool::InsertResidentAttr(record, type, name, ignoreCase, flags, residentFlags, value,
                                             valueLength);
    });
}
int CNtfsVolumeToolDry::InsertNonResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase,
                                              uint16_t flags, const uint8_t* value, int64_t valueLength,
                                              int writeMode) {
    // The length is 64 bits wide here but 32 in InsertResidentAttr, because a resident value lies
    // inside its file record while a non-resident one lies in clusters outside it.
    return NtfsWriteFree([&] {
        return CNtfsTool::InsertNonResidentAttr(record, type, name, ignoreCase, flags, value, valueLength, writeMode);
    });
}
int CNtfsVolumeToolDry::InsertNonResidentAttrAtRunlist(uint8_t* record, uint32_t type, const char* name,
                                                       int ignoreCase, uint16_t flags, const FormatRunlist& runlist,
                                                       const uint8_t* value, int64_t valueLength) {
    return NtfsWriteFree([&] {
        return CNtfsTool::InsertPositionedAttr(record, type, name, ignoreCase, flags, runlist, value, valueLength);
    });
}
int CNtfsVolumeToolDry::AddStandardInformation(uint8_t* record, uint32_t fileAttributes, uint32_t securityId) {
    return NtfsWriteFree([&] { return CNtfsTool::AddStandardInfo(record, fileAttributes, securityId); });
}
int CNtfsVolumeToolDry::AddFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize, int64_t dataSize,
                                    uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag, const char* name,
                                    uint8_t nameType) {
    // allocatedSize comes before dataSize and both are 64 bits wide, so the compiler cannot notice
    // an exchange. For 5000 bytes held in clusters of 4096 the order is 8192, then 5000.
    return NtfsWriteFree([&] {
        return CNtfsTool::AddFileName(record, parentRef, allocatedSize, dataSize, fileAttributes, eaSize, reparseTag,
                                      name, nameType);
    });
}
int CNtfsVolumeToolDry::AddIndexRoot(uint8_t* record, const char* name, int ignoreCase, uint32_t indexedType,
                                     uint32_t collation, uint32_t blockSize, uint32_t sectorSize) {
    // indexedType, collation, blockSize and sectorSize are four 32-bit numbers in a row, and a
    // mix-up among them still compiles.
    return NtfsWriteFree([&] {
        return CNtfsTool::AddIndexRoot(record, name, ignoreCase, indexedType, collation, blockSize, sectorSize);
    });
}
int CNtfsVolumeToolDry::AddIndexAllocation(uint8_t* record, const char* name, int ignoreCase, const uint8_t* block,
                                           int64_t length) {
    return NtfsWriteFree([&] { return CNtfsTool::AddIndexAllocation(record, name, ignoreCase, block, length); });
}
int CNtfsVolumeToolDry::AddBitmapAttr(uint8_t* record, const char* name, int ignoreCase, const uint8_t* value,
                                      int64_t length) {
    return NtfsWriteFree([&] { return CNtfsTool::AddBitmap(record, name, ignoreCase, value, length); });
}
int CNtfsVolumeToolDry::AddData(uint8_t* record, const char* name, int ignoreCase, uint16_t flags,
                                const uint8_t* value, int64_t length) {
    return NtfsWriteFree([&] { return CNtfsTool::AddData(record, name, ignoreCase, flags, value, length); });
}
int CNtfsVolumeToolDry::AddDataAtRunlist(uint8_t* record, const char* name, int ignoreCase, uint16_t flags,
                                         const FormatRunlist& runlist, const uint8_t* value, int64_t length) {
    return NtfsWriteFree(
        [&] { return CNtfsTool::AddDataPositioned(record, name, ignoreCase, flags, runlist, value, length); });
}
int CNtfsVolumeToolDry::AddBitmapAtRunlist(uint8_t* record, const char* name, int ignoreCase,
                                           const FormatRunlist& runlist, const uint8_t* value, int64_t length) {
    return NtfsWriteFree(
        [&] { return CNtfsTool::AddBitmapPositioned(record, name, ignoreCase, runlist, value, length); });
}
int CNtfsVolumeToolDry::AddSecurityDescriptor(uint8_t* record, const uint8_t* descriptor, int64_t length) {
    return NtfsWriteFree([&] { return CNtfsTool::AddSecurityDescriptor(record, descriptor, length); });
}
int CNtfsVolumeToolDry::AddObjectId(uint8_t* record, const uint8_t* objectId) {
    // No length goes along with objectId, so the caller has to supply a whole identifier: 16
    // bytes, as many as CNtfsToolDry::GenerateGuid fills.
    return NtfsWriteFree([&] { return CNtfsTool::AddObjectId(record, objectId); });
}
int CNtfsVolumeToolDry::AddVolumeInformation(uint8_t* record, uint16_t flags, uint8_t major, uint8_t minor) {
    return NtfsWriteFree([&] { return CNtfsTool::AddVolumeInformation(record, flags, major, minor); });
}
int CNtfsVolumeToolDry::AddVolumeName(uint8_t* record, const char* label, int labelLength) {
    return NtfsWriteFree([&] { return CNtfsTool::AddVolumeName(record, label, labelLength); });
}
FormatRunlist CNtfsVolumeToolDry::AllocateClusterRuns(int64_t count) {
    // Only a count goes in, so the caller has no say in where the clusters lie; the engine's
    // choice comes back by value as a FormatRunlist. AllocateClusterRun is the call for a fixed
    // first cluster.
    return NtfsWriteFree([&] { return CNtfsTool::AllocateScatteredClusters(count); });
}
int CNtfsVolumeToolDry::TestAndReserveCluster(int64_t cluster, int bit) {
    return NtfsWriteFree([&] { return CNtfsTool::TestAndAllocateCluster(cluster, bit); });
}
int CNtfsVolumeToolDry::ReleaseClusterRange(int64_t first, int64_t count) {
    return NtfsWriteFree([&] { return CNtfsTool::FreeExtent(first, count); });
}
// No element count goes with the pointer, so the array has to carry its own end. The same holds
// for the runlists given to GetMappingPairsSize, WriteRunlistData and GetRunlistEndVcn.
int CNtfsVolumeToolDry::ReleaseRunlistClusters(const RunlistElement* runlist) {
    return NtfsWriteFree([&] { return CNtfsTool::FreeRunlistClusters(runlist); });
}
// The size is that of the packed mapping pairs, not of the array. A pair is a header byte, then
// the length and the signed cluster distance in as few bytes as they need: a first run of 8
// clusters takes 3 bytes at LCN 100, but 4 at LCN 200.
int CNtfsVolumeToolDry::GetMappingPairsSize(const RunlistElement* runlist, int64_t firstVcn, int maxSize) {
    return NtfsWriteFree([&] { return CNtfsTool::GetMappingPairsSize(runlist, firstVcn, maxSize); });
}
uint64_t CNtfsVolumeToolDry::WriteRunlistData(HANDLE disk, const RunlistElement* runlist, const uint8_t* value,
                                              uint64_t length, int64_t* initialized, int mode,
                                              uint64_t partitionOffset) {
    // What comes back is the engine's own result, so a count returned here must not be read as
    // bytes that reached the disk. The same goes for the other writers below.
    return NtfsWriteFree(
        [&] { return CNtfsTool::WriteRunlist(disk, runlist, value, length, initialized, mode, partitionOffset); });
}
// Unlike WriteRunlistData, this call and WriteBitmapFill take no data pointer: the engine supplies
// the bytes itself. The three numbers after the disk are all 64 bits wide, so their order is not
// checked by the compiler.
uint64_t CNtfsVolumeToolDry::WriteLogFileFill(HANDLE disk, uint64_t offset, uint64_t length, uint64_t position) {
    return NtfsWriteFree([&] { return CNtfsTool::WriteLogFileRun(disk, offset, length, position); });
}
uint64_t CNtfsVolumeToolDry::WriteBitmapFill(HANDLE disk, uint64_t firstByte, uint64_t length, uint64_t position) {
    return NtfsWriteFree([&] { return CNtfsTool::WriteBitmapRun(disk, firstByte, length, position); });
}
// The buffer comes without a size, so the caller must have made it large enough for the range
// asked for.
void CNtfsVolumeToolDry::BuildBitmapBytes(uint8_t* buffer, int64_t first, int64_t count) {
    return NtfsWriteFree([&] { return CNtfsTool::BuildBitmap(buffer, first, count); });
}
// length stands before position here, while CNtfsToolDry::WriteRawBySectors takes the position
// first and the length last.
uint64_t CNtfsVolumeToolDry::WriteDevice(HANDLE disk, const uint8_t* data, uint64_t length, uint64_t position) {
    return NtfsWriteFree([&] { return CNtfsTool::WriteSectors(disk, data, length, position); });
}
int CNtfsVolumeToolDry::WriteBackupBootSector(const uint8_t* boot, uint64_t sectors, uint32_t sectorSize,
                                              uint64_t partitionOffset) {
    // No disk handle is passed, although the writers above take one, so the engine has to know the
    // disk from its own state. NTFS keeps this copy at the end of the volume, which is why the
    // sector count is needed.
    return NtfsWriteFree([&] { return CNtfsTool::WriteBackupBootSector(boot, sectors, sectorSize, partitionOffset); });
}

// ---- Format: indexes, links, security data and system files -------------------------------------
int CNtfsVolumeToolDry::MakeRoomInIndexBlock(uint8_t* block, uint8_t* position, uint32_t size) {
    return NtfsWriteFree([&] { return CNtfsTool::MakeRoomForIndexEntry(block, position, size); });
}
int CNtfsVolumeToolDry::UpgradeToLargeIndex(uint8_t* record, const char* name, int ignoreCase,
                                            std::vector<uint8_t>* block) {
    // The block is handed over as a pointer to the vector, so the engine may resize it. Take
    // `block->data()` anew after the call, because an address fetched earlier may no longer be
    // valid.
    return NtfsWriteFree([&] { return CNtfsTool::UpgradeToLargeIndex(record, name, ignoreCase, block); });
}
int CNtfsVolumeToolDry::InsertNameInIndexBlock(uint8_t* block, uint64_t fileRef, const uint8_t* fileName,
                                               uint32_t length) {
    return NtfsWriteFree([&] { return CNtfsTool::InsertFileLinkInDirIndex(block, fileRef, fileName, length); });
}
int CNtfsVolumeToolDry::InsertEntryInIndexRoot(const uint8_t* entry, uint32_t size, uint8_t* record,
                                               const char* name, int kind) {
    return NtfsWriteFree([&] { return CNtfsTool::InsertResidentIndexEntry(entry, size, record, name, kind); });
}
int CNtfsVolumeToolDry::CollateViewKeys(const uint8_t* key1, uint32_t length1, const uint8_t* key2, uint32_t length2,
                                        uint32_t rule) {
    return NtfsWriteFree([&] { return CNtfsTool::CompareIndexKeys(key1, length1, key2, length2, rule); });
}
int CNtfsVolumeToolDry::CreateLinkInIndexBlock(uint8_t* block, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                                               int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes,
                                               uint16_t eaSize, uint32_t reparseTag, const char* name,
                                               uint8_t nameType) {
    // CreateLinkInIndexBlock and CreateLinkInIndexRoot have the same parameter types, and the
    // first argument is a plain byte pointer in both. Nothing but the caller's care keeps an index
    // block out of the call that expects the directory's record. parentRef and fileRef are just as
    // easy to exchange.
    return NtfsWriteFree([&] {
        return CNtfsTool::CreateHardLink(block, parentRef, record, fileRef, allocatedSize, dataSize, fileAttributes,
                                         eaSize, reparseTag, name, nameType);
    });
}
int CNtfsVolumeToolDry::CreateLinkInIndexRoot(uint8_t* directory, uint64_t parentRef, uint8_t* record,
                                              uint64_t fileRef, int64_t allocatedSize, int64_t dataSize,
                                              uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag,
                                              const char* name, uint8_t nameType) {
    return NtfsWriteFree([&] {
        return CNtfsTool::CreateHardLinkResident(directory, parentRef, record, fileRef, allocatedSize, dataSize,
                                                 fileAttributes, eaSize, reparseTag, name, nameType);
    });
}
int64_t CNtfsVolumeToolDry::GetCreationTime(uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::GetStdInfoTime(record); });
}
// This enters the same engine operation as GetCreationTime, so both give the same answer for the
// same record.
int64_t CNtfsVolumeToolDry::GetCreationTimeForRoot(uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::GetStdInfoTime(record); });
}
int CNtfsVolumeToolDry::DataIsNonResident(uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::IsDataNonResident(record); });
}
int CNtfsVolumeToolDry::CreateVolumeFile(uint8_t* record, uint64_t rootRef, uint16_t volumeFlags, const char* label) {
    return NtfsWriteFree([&] { return CNtfsTool::CreateVolumeFile(record, rootRef, volumeFlags, label); });
}
const uint8_t* CNtfsVolumeToolDry::BuildRootSecurityDescriptor(uint32_t* length) {
    return NtfsWriteFree([&] { return CNtfsTool::BuildRootSecurityDescriptor(length); });
}
const uint8_t* CNtfsVolumeToolDry::BuildSystemFileSecurityDescriptor(int n, uint32_t* length) {
    return NtfsWriteFree([&] { return CNtfsTool::BuildSystemFileDescriptor(n, length); });
}
// No size is passed, so the buffer must already hold room for the whole stream. IndexSecureEntries
// takes such data as its sds together with a length, so the data has to be built before it is
// indexed.
void CNtfsVolumeToolDry::BuildSecureStreamData(uint8_t* buffer) {
    return NtfsWriteFree([&] { return CNtfsTool::BuildSdsData(buffer); });
}
int CNtfsVolumeToolDry::IndexSecureEntries(const uint8_t* sds, int64_t length, uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::InitSecureIndexes(sds, length, record); });
}
int CNtfsVolumeToolDry::IndexQuotaEntries(uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::InitQuotaIndexes(record); });
}
int CNtfsVolumeToolDry::IndexObjectIdEntry(uint8_t* record, const uint8_t* objectId, uint64_t fileRef) {
    return NtfsWriteFree([&] { return CNtfsTool::AddObjIdIndexEntry(record, objectId, fileRef); });
}
int CNtfsVolumeToolDry::CreateSystemFiles(const uint8_t* bootTemplate, uint64_t sectors, uint32_t sectorSize,
                                          uint32_t clusterSize, uint64_t partitionOffset) {
    return NtfsWriteFree([&] {
        return CNtfsTool::CreateSystemFiles(bootTemplate, sectors, sectorSize, clusterSize, partitionOffset);
    });
}

// ---- Consistency check --------------------------------------------------------------------------
int CNtfsVolumeToolDry::CheckVolume(HANDLE disk, int64_t partitionOffset, int* status) {
    // The engine answers twice, through the return value and through `*status`; both reach the
    // caller uninterpreted.
    return NtfsWriteFree([&] { return CNtfsTool::CheckVolume(disk, partitionOffset, status); });
}
int CNtfsVolumeToolDry::CheckBootSector(HANDLE disk, int64_t partitionOffset) {
    return NtfsWriteFree([&] { return CNtfsTool::CheckBootSector(disk, partitionOffset); });
}
// recordSize is 16 bits wide here but 32 in CheckAttributeRecord. Sizes such as 1024 or 4096 fit,
// while 65536 would arrive as 0.
int CNtfsVolumeToolDry::CheckFileRecord(uint8_t* record, uint16_t recordSize) {
    return NtfsWriteFree([&] { return CNtfsTool::CheckFileRecord(record, recordSize); });
}
// The result is an address, not a status number as in the neighbouring checks, so it must not be
// compared with their codes.
uint8_t* CNtfsVolumeToolDry::CheckAttributeRecord(uint8_t* attr, uint8_t* record, uint32_t recordSize) {
    return NtfsWriteFree([&] { return CNtfsTool::CheckAttrRecord(attr, record, recordSize); });
}
// The operands of the four comparisons are unsigned, so a negative number passed in turns into a
// large one: -1 is compared as 4294967295.
int CNtfsVolumeToolDry::ExpectEqual(uint32_t value, uint32_t expected, const char* name) {
    return NtfsWriteFree([&] { return CNtfsTool::AssertEqual(value, expected, name); });
}
int CNtfsVolumeToolDry::ExpectNotEqual(uint32_t value, uint32_t wrong, const char* name) {
    return NtfsWriteFree([&] { return CNtfsTool::AssertNotEqual(value, wrong, name); });
}
int CNtfsVolumeToolDry::ExpectAtMost(uint32_t a, uint32_t b, const char* name) {
    return NtfsWriteFree([&] { return CNtfsTool::AssertLessEqual(a, b, name); });
}
// This differs from ExpectAtMost only when both numbers are equal: 1024 against 1024 satisfies
// that one but not this one.
int CNtfsVolumeToolDry::ExpectBelow(uint32_t a, uint32_t b, const char* name) {
    return NtfsWriteFree([&] { return CNtfsTool::AssertLess(a, b, name); });
}
int64_t CNtfsVolumeToolDry::GetRunlistEndVcn(const RunlistElement* runlist) {
    return NtfsWriteFree([&] { return CNtfsTool::GetRunlistEndVcn(runlist); });
}

// ---- Volume label -------------------------------------------------------------------------------
int CNtfsVolumeToolDry::ChangeLabel(HANDLE disk, int64_t partitionOffset, const char* label) {
    return NtfsWriteFree([&] { return CNtfsTool::ChangeLabel(disk, partitionOffset, label); });
}
// This works on a volume record the caller already has, while ChangeLabel starts from a disk
// handle and an offset.
int CNtfsVolumeToolDry::WriteVolumeLabel(NtfsVolumeRecord* vol, const char* label, int64_t partitionOffset) {
    return NtfsWriteFree([&] { return CNtfsTool::WriteVolumeLabel(vol, label, partitionOffset); });
}
// Attributes lie back to back in a file record, so a new value length can move the ones behind
// this attribute. Addresses of later attributes taken before the call have to be looked up again.
int CNtfsVolumeToolDry::ResizeResidentValue(uint8_t* record, uint8_t* attr, uint32_t newValueLength) {
    return NtfsWriteFree([&] { return CNtfsTool::ResizeResidentValue(record, attr, newValueLength); });
}

int ntfs_names_collate_dry(const uint16_t* name1, uint32_t length1, const uint16_t* name2, uint32_t length2,
                           int ignoreCase, const uint16_t* upcase, uint32_t upcaseLength) {
    // Each name travels with its own length, and so does the upcase table; the lengths must stay
    // with the pointers they belong to.
    return NtfsWriteFree(
        [&] { return ntfs_names_collate(name1, length1, name2, length2, ignoreCase, upcase, upcaseLength); });
}
// No object is at hand in this free function, so DecrementRecordUsn has to remain a static member
// of CNtfsTool. The record is passed as a plain pointer, so the engine works on the caller's own
// buffer.
int ntfs_mft_usn_dec_dry(uint8_t* record) {
    return NtfsWriteFree([&] { return CNtfsTool::DecrementRecordUsn(record); });
}
