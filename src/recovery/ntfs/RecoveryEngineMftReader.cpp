// The first phase of an NTFS scan: read the whole master file table in large blocks and keep one
// MftEntry per record of interest, chained under its parent's record number.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/ntfs/MftEntryFields.h"
#include "recovery/ntfs/NtfsRecord.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/ReadAhead.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/TextUtf8.h"
#include "recovery/TimeTexts.h"

namespace {

constexpr uint32_t kMaxBytesInUse = 65536;
constexpr uint8_t kRecordRead = 0x80;
constexpr const char* kMftUnreadableText = "The master file table of this volume cannot be read.";
// A Full Scan's range is where the volume's files still lie: a deep scan of it finds them by their
// contents.
constexpr const char* kMftUnreadableFullScanText =
    "The master file table of this volume cannot be read. A Disk Deep Scan of the same sectors can still find "
    "its files by their contents.";

// ---- Field conversions --------------------------------------------------------------------------

// ---- One record ---------------------------------------------------------------------------------

enum class RecordResult { kSkipped, kKept, kUnexpected };

void ReadStandardInformation(const uint8_t* record, const ntfs::Attribute& a, MftEntry* entry) {
    uint32_t offset = 0, length = 0;
    if (a.nonResident || !ntfs::ResidentValue(record, a, &offset, &length) || length < 32) return;
    entry->createdTime = le::U64(record + offset);
    entry->modifiedTime = le::U64(record + offset + 8);
    entry->accessedTime = le::U64(record + offset + 24);
    entry->hasTimes = 1;
}

// The name goes straight into the index's text arena: no allocation per record.
void ReadFileName(const uint8_t* record, const ntfs::Attribute& a, MftEntry* entry, MftChildrenIndex* index) {
    uint32_t offset = 0, length = 0;
    if (a.nonResident || !ntfs::ResidentValue(record, a, &offset, &length) || length < 66) return;
    const uint8_t characters = record[offset + 64];
    const uint8_t nameSpace = record[offset + 65];
    if (nameSpace == 2 || 66u + 2u * characters > length) return;  // the DOS alias, or a name that does not fit
    const uint64_t parent = le::U64(record + offset);
    entry->parentRecord = ntfs::RecordNumberOf(parent);
    entry->parentSequence = ntfs::SequenceOf(parent);
    char* text = index->ReserveText(kMaxUtf8PerUtf16Unit * characters);
    entry->name = index->CommitText(Utf16LeToUtf8Into(record + offset + 66, characters, text));
    entry->textBlock = index->LastTextBlock();
}

// What a record says of its file, and which of it was there: a file whose attributes spread over
// extent records gets the missing facts from them once the whole table is read.
struct RecordFacts {
    bool hasName = false;
    bool hasSize = false;
    bool hasAttributeList = false;
};

void ReadDataSize(const uint8_t* record, const ntfs::Attribute& a, MftEntry* entry, RecordFacts* facts) {
    if (a.nameLength != 0) return;
    const uint8_t* p = record + a.offset;
    // Only the piece of a non-resident value that starts at VCN 0 carries the sizes.
    if (a.nonResident == 1 && a.length >= 56 && le::U64(p + ntfs::kAttrLowestVcn) == 0) {
        entry->size = le::U64(p + ntfs::kAttrDataSize);
        facts->hasSize = true;
    }
    if (a.nonResident == 0) {
        entry->size = le::U32(p + 16);
        facts->hasSize = true;
    }
}

// False when the attribute walk meets a header that does not fit the record.
bool ReadAttributes(const uint8_t* record, uint32_t bytesInUse, MftEntry* entry, RecordFacts* facts,
                    MftChildrenIndex* index) {
    ntfs::AttributeWalk walk(record, bytesInUse);
    ntfs::Attribute attribute;
    while (walk.Next(&attribute)) {
        if (attribute.type == ntfs::kAttrStandardInformation) ReadStandardInformation(record, attribute, entry);
        if (attribute.type == ntfs::kAttrAttributeList) facts->hasAttributeList = true;
        if (attribute.type == ntfs::kAttrFileName) {
            ReadFileName(record, attribute, entry, index);
            facts->hasName = facts->hasName || !entry->name.empty();
        }
        if (attribute.type == ntfs::kAttrData) ReadDataSize(record, attribute, entry, facts);
    }
    return !walk.corrupt();
}

// A base record with an attribute list, kept aside (not yet filtered or chained) until the extent
// records that may hold its name or size have been read.
struct PendingEntry {
    MftEntry* entry;
    RecordFacts facts;
};

// The name and size an extent record holds for its base record.
struct ExtentFacts {
    uint64_t baseRecord;
    uint16_t baseSequence;
    RecordFacts facts;
    MftEntry values;
};

struct SpreadFiles {
    std::vector<PendingEntry> pending;
    std::vector<ExtentFacts> extents;
    SpreadFiles() = default;
    SpreadFiles(const SpreadFiles&) = delete;
    SpreadFiles& operator=(const SpreadFiles&) = delete;
};

struct RecordContext {
    MftChildrenIndex* index;
    uint32_t recordSize;
    bool fullScan;
    SpreadFiles* spread;
};

MftEntry* NewIndexEntry(MftChildrenIndex* index) {
    try {
        return index->NewEntry();
    } catch (const std::bad_alloc&) {
        FatalOutOfMemoryBox();
    }
}

bool KeepEntry(const RecordContext& context, const MftEntry& entry) {
    if (context.fullScan &&
        !SearchFilterAccepts(ExtensionOf(entry.name), entry.size, EntryCreated(entry), EntryModified(entry)))
        return false;
    return entry.parentRecord < context.index->Count();
}

void ChainEntry(MftChildrenIndex* index, MftEntry* entry) { index->Chain(entry); }

// An extent record names its base record; only its name and unnamed data size matter here.
void CollectExtentFacts(const RecordContext& context, const uint8_t* record, uint32_t bytesInUse, uint64_t baseReference) {
    ExtentFacts extent{ntfs::RecordNumberOf(baseReference), ntfs::SequenceOf(baseReference), {}, {}};
    if (!ReadAttributes(record, bytesInUse, &extent.values, &extent.facts, context.index)) return;
    if (!extent.facts.hasName && !extent.facts.hasSize) return;
    context.spread->extents.push_back(std::move(extent));
}

// What the thread that read a record finds out of it, so the thread that files the records touches
// only those it keeps: the record is checked and fixed up where it lies, its header fields copied.
struct RecordHeader {
    uint64_t baseReference = 0;
    uint32_t bytesInUse = 0;
    uint16_t sequence = 0;
    uint8_t flags = 0;
    uint8_t valid = 0;  // a FILE record of this MFT whose fix-ups held
};

RecordHeader PrepareRecord(uint8_t* record, uint32_t size, uint64_t recordNumber) {
    RecordHeader header;
    if (!ntfs::HasRecordSignature(record, "FILE")) return header;
    // An older MFT's record where this one's clusters were never written: no file of this volume.
    if (!ntfs::RecordNumberFitsPlace(record, recordNumber)) return header;
    if (!NtfsApplyFixups(record, size)) return header;  // torn or damaged
    header.valid = 1;
    header.flags = static_cast<uint8_t>(ntfs::RecordFlags(record));
    header.sequence = ntfs::RecordSequence(record);
    header.bytesInUse = ntfs::BytesInUse(record);
    header.baseReference = ntfs::BaseReference(record);
    return header;
}

RecordResult ProcessRecord(const RecordContext& context, uint8_t* record, uint64_t recordNumber,
                           const RecordHeader& header) {
    if (!header.valid) return RecordResult::kSkipped;
    const uint8_t flags = header.flags;
    context.index->sequence[recordNumber] = header.sequence;
    context.index->recordFlags[recordNumber] = static_cast<uint8_t>((flags & 3) | kRecordRead);
    if (recordNumber <= ntfsrec::kLastSystemRecord) return RecordResult::kSkipped;
    const uint32_t bytesInUse = header.bytesInUse;
    if (bytesInUse > kMaxBytesInUse) return RecordResult::kUnexpected;
    if (bytesInUse > context.recordSize) return RecordResult::kSkipped;
    const uint64_t baseReference = header.baseReference;
    if (ntfs::RecordNumberOf(baseReference) != 0) {
        CollectExtentFacts(context, record, bytesInUse, baseReference);
        return RecordResult::kSkipped;
    }
    if (flags == 1 && !context.fullScan) return RecordResult::kSkipped;

    MftEntry* entry = NewIndexEntry(context.index);
    entry->recordNumber = recordNumber;
    if (flags == 0 || flags == 1) entry->kind = kNodeFile;
    if (flags == 2 || flags == 3) entry->kind = kNodeFolder;
    entry->deleted = (flags == 0 || flags == 2) ? 1 : 0;
    RecordFacts facts;
    if (!ReadAttributes(record, bytesInUse, entry, &facts, context.index)) {
        context.index->ReturnEntry(entry);
        return RecordResult::kSkipped;
    }
    if (facts.hasAttributeList && (!facts.hasName || !facts.hasSize)) {
        try {
            context.spread->pending.push_back({entry, facts});
        } catch (const std::bad_alloc&) {
            FatalOutOfMemoryBox();
        }
        return RecordResult::kKept;
    }
    if (!KeepEntry(context, *entry)) {
        context.index->ReturnEntry(entry);
        return RecordResult::kSkipped;
    }
    ChainEntry(context.index, entry);
    return RecordResult::kKept;
}

// A reference holds while the record it names was read with the expected sequence number, or with
// the next one when the record was freed (freeing moves it on by one); 0 expects nothing.
bool ReferenceHolds(const MftChildrenIndex& index, uint64_t record, uint16_t expected) {
    if (record >= index.Count() || !(index.recordFlags[record] & kRecordRead)) return false;
    const uint16_t sequence = index.sequence[record];
    if (expected == 0 || sequence == expected) return true;
    return !(index.recordFlags[record] & 1) && sequence == static_cast<uint16_t>(expected + 1);
}

// An extent belongs to the file its base reference names.
bool ExtentMatchesBase(const MftChildrenIndex& index, const ExtentFacts& extent) {
    return ReferenceHolds(index, extent.baseRecord, extent.baseSequence);
}

// Completes the kept-aside entries from their extent records (one pass over each list), then files
// them like every other entry.
void MergeSpreadFiles(const RecordContext& context) {
    SpreadFiles& spread = *context.spread;
    std::unordered_map<uint64_t, PendingEntry*> byRecord;
    byRecord.reserve(spread.pending.size());
    for (PendingEntry& p : spread.pending) byRecord.emplace(p.entry->recordNumber, &p);
    for (const ExtentFacts& extent : spread.extents) {
        const auto found = byRecord.find(extent.baseRecord);
        if (found == byRecord.end() || !ExtentMatchesBase(*context.index, extent)) continue;
        PendingEntry& p = *found->second;
        if (!p.facts.hasName && extent.facts.hasName) {
            p.entry->name = extent.values.name;
            p.entry->textBlock = extent.values.textBlock;
            p.entry->parentRecord = extent.values.parentRecord;
            p.entry->parentSequence = extent.values.parentSequence;
            p.facts.hasName = true;
        }
        if (!p.facts.hasSize && extent.facts.hasSize) {
            p.entry->size = extent.values.size;
            p.facts.hasSize = true;
        }
    }
    for (PendingEntry& p : spread.pending) {
        MftEntry* entry = p.entry;
        p.entry = nullptr;
        if (KeepEntry(context, *entry)) ChainEntry(context.index, entry);
    }
    spread.pending.clear();
    spread.extents.clear();
}

// A parent reference holds when it names a directory record with the expected sequence number; a
// deleted directory's record may have moved one number on when it was freed. Entries whose parent
// was reused are moved apart and grouped with the lost files.
bool ParentHolds(const MftChildrenIndex& index, const MftEntry& entry) {
    return ReferenceHolds(index, entry.parentRecord, entry.parentSequence) && (index.recordFlags[entry.parentRecord] & 2);
}

void SeparateStaleChildren(MftChildrenIndex* index) {
    MftEntry** staleTail = &index->staleHead;
    while (*staleTail) staleTail = &(*staleTail)->next;
    for (uint64_t parent = 0; parent < index->Count(); ++parent) {
        MftEntry** link = &index->heads[parent];
        while (*link) {
            MftEntry* entry = *link;
            if (entry->name.empty() || ParentHolds(*index, *entry)) {
                link = &entry->next;
                continue;
            }
            *link = entry->next;
            entry->next = nullptr;
            *staleTail = entry;
            staleTail = &entry->next;
        }
    }
}

// ---- The reader thread --------------------------------------------------------------------------

struct JobEnd {
    NtfsScanParams* params;
    // Stopped or failed: the second phase must not run.
    unsigned Abort() {
        if (g_bStopRequested) g_bStopRequested = 0;
        g_bScanAborted = 1;
        params->busyFlag->store(0);
        return 0;
    }
    // Neither $MFT's first record nor $MFTMirr's copy of it gave the $MFT's runs: the scan fails
    // with a word, rather than ending as the scan of an empty volume.
    unsigned MftUnreadable(bool fullScan) {
        MessageBoxA(nullptr, fullScan ? kMftUnreadableFullScanText : kMftUnreadableText, "", MB_ICONWARNING | MB_OK);
        params->mftUnreadable = 1;
        return Abort();
    }
    // Records that are not read, past the volume's count and the scan's range (a longer range reads
    // them) or past the disk's end: their files are not listed. One notice says both.
    void Unlisted() const {
        const uint64_t past = params->pastRangeRecords, gone = params->pastDiskRecords;
        const auto records = [](uint64_t n) {
            return std::to_string(n) + (n == 1 ? " record" : " records") + " of the master file table could not be read";
        };
        const auto files = [](uint64_t n) {
            return std::string(n == 1 ? "the file it holds is" : "the files they hold are") + " not listed.";
        };
        std::string text;
        if (past > 0)
            text = records(past) + ": " + (past == 1 ? "it lies" : "they lie") +
                   " past the end of the volume as its boot sector counts it, and " + files(past) +
                   " A Full Scan over a longer range reads " + (past == 1 ? "it." : "them.");
        if (gone > 0)
            text += (text.empty() ? "" : "\r\n") + records(gone) + ", and " + files(gone) + " The disk ends before " +
                    (gone == 1 ? "it." : "them.");
        if (!text.empty()) MessageBoxA(nullptr, text.c_str(), "", MB_ICONINFORMATION | MB_OK);
    }
    // No record lies where the scan reads: the notice above was its word.
    unsigned Unread() {
        params->mftUnreadable = 1;
        return Abort();
    }
    unsigned Unexpected() {
        MessageBoxA(nullptr, "Unexpected NTFS file system.", "", MB_ICONWARNING | MB_OK);
        params->busyFlag->store(0);
        return 2;
    }
};

// The records the $MFT's runs number (the index holds a place for each) and those of them read.
struct MftRecordCounts {
    uint64_t numbered = 0;
    uint64_t read = 0;
};

MftRecordCounts CountMftRecords(const MftExtent* head) {
    MftRecordCounts counts;
    for (const MftExtent* run = head->next; run; run = run->next) {
        const uint64_t records = run->lastRecord - run->firstRecord + 1;
        counts.numbered += records;
        if (run->place == MftRunPlace::kRead) counts.read += records;
    }
    return counts;
}

bool AllocateIndex(NtfsScanParams* params, uint64_t records) {
    FreeMftIndex(*params->indexHolder);  // what an earlier scan left that was not handed over
    *params->indexHolder = nullptr;
    try {
        *params->indexHolder = new MftChildrenIndex(records);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// One block of the $MFT: up to kBlockBufferSize bytes of whole records of one extent.
struct MftBlock {
    uint64_t offset;       // on the device
    uint64_t firstRecord;  // its first record's number
    uint32_t records;
};

std::vector<MftBlock> MftBlocks(const NtfsScanParams& params, uint64_t base, uint32_t recordSize) {
    std::vector<MftBlock> blocks;
    const uint64_t blockRecords = kBlockBufferSize / recordSize;
    for (const MftExtent* run = params.extents->next; run; run = run->next) {
        if (run->place != MftRunPlace::kRead) continue;
        // Whole blocks, and the extent's tail as one shorter block.
        for (uint64_t c = run->firstRecord; c <= run->lastRecord;) {
            const uint64_t count = std::min(blockRecords, run->lastRecord - c + 1);
            blocks.push_back({MftRecordOffset(*run, c, params.boot, base), c, static_cast<uint32_t>(count)});
            c += count;
        }
    }
    return blocks;
}

// Reads a block and prepares its records: the headers go behind the records in the same buffer.
// Unaligned blocks go through the reader's bounce buffer, so only aligned ones are read on the
// read pool's threads.
bool ReadAndPrepare(RawDeviceReader& device, const MftBlock& block, uint32_t recordSize, uint8_t* buffer) {
    const uint32_t bytes = block.records * recordSize;
    const uint32_t got = device.Read(block.offset, bytes, buffer);
    if (got < bytes) std::memset(buffer + got, 0, bytes - got);  // unread records hold nothing
    auto* headers = reinterpret_cast<RecordHeader*>(buffer + kBlockBufferSize);
    for (uint32_t i = 0; i < block.records; ++i)
        headers[i] = PrepareRecord(buffer + static_cast<size_t>(i) * recordSize, recordSize, block.firstRecord + i);
    return true;
}

unsigned ReadMftThread(NtfsScanParams* params, bool fullScan) {
    JobEnd end{params};
    g_strElapsed = std::string("Calculating...");
    g_strScanStatus = std::string(" \t  Reading files");
    if (!params->extents) return end.Abort();  // the engine was not initialised
    const int runs = fullScan ? NtfsReadMftRuns2(params) : NtfsReadMftRuns(params);
    if (runs < 0) return end.Abort();  // its message was shown (the device did not open, no memory)
    const NtfsBootFields& boot = params->boot;
    const MftRecordCounts records = CountMftRecords(params->extents);
    g_u64ScanTotal = records.read;
    g_u64StepTotal = records.read;
    g_u64StepDone = 0;
    end.Unlisted();
    const bool unlisted = params->pastRangeRecords > 0 || params->pastDiskRecords > 0;
    if (records.read == 0) return unlisted ? end.Unread() : end.MftUnreadable(fullScan);
    if (!AllocateIndex(params, records.numbered)) return end.Abort();
    g_u64ScanStartSeconds = JobClockSeconds();
    if (g_bStopRequested) return end.Abort();
    params->doneCounter->store(0);
    g_u64StepDone = 0;
    if (!g_pBlockBuffer) return end.Abort();

    RawDeviceReader device;
    if (!OpenOrShowFailure(device, params->devicePath)) return end.Abort();
    device.SetSectorSize(boot.bytesPerSector);
    params->busyFlag->store(1);
    const uint32_t size = boot.bytesPerFileRecord;
    if (size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize) return end.Abort();
    const uint64_t base = fullScan ? params->partitionStart : 0;
    SpreadFiles spread;
    const RecordContext context{*params->indexHolder, size, fullScan, &spread};
    int64_t rate = 0;
    std::vector<MftBlock> blocks;
    try {
        blocks = MftBlocks(*params, base, size);
    } catch (const std::bad_alloc&) {
        ShowNotEnoughMemoryBox();
        return end.Abort();
    }
    // The blocks are read ahead, their records checked and fixed up by the threads that read them;
    // this thread files the records in order.
    enum class Outcome { kRead, kStopped, kUnexpected } outcome = Outcome::kRead;
    size_t nextBlock = 0;
    const auto next = [&](MftBlock* block) {
        if (nextBlock == blocks.size()) return false;
        *block = blocks[nextBlock++];
        return true;
    };
    const auto parallel = [&](const MftBlock& block) { return device.IsAligned(block.offset, block.records * size); };
    const auto read = [&device, size](const MftBlock& block, uint8_t* buffer) {
        return ReadAndPrepare(device, block, size, buffer);
    };
    const auto take = [&](const MftBlock& block, uint8_t* bytes, bool) {
        if (g_bStopRequested) return outcome = Outcome::kStopped, false;
        RefreshScanTimeTexts(&rate);
        const auto* headers = reinterpret_cast<const RecordHeader*>(bytes + kBlockBufferSize);
        for (uint32_t i = 0; i < block.records; ++i) {
            if (g_bStopRequested) return outcome = Outcome::kStopped, false;
            if (ProcessRecord(context, bytes + static_cast<size_t>(i) * size, block.firstRecord + i, headers[i]) ==
                RecordResult::kUnexpected)
                return outcome = Outcome::kUnexpected, false;
        }
        const uint64_t done = params->doneCounter->fetch_add(block.records) + block.records;
        g_u64StepDone = done;
        return true;
    };
    try {
        const size_t headerBytes = (kBlockBufferSize / size) * sizeof(RecordHeader);
        ReadAheadRing ring(static_cast<uint32_t>(kBlockBufferSize + headerBytes));
        CopyAhead<MftBlock>(ring, next, parallel, read, take);
    } catch (const std::bad_alloc&) {
        ShowNotEnoughMemoryBox();
        return end.Abort();
    }
    if (outcome == Outcome::kStopped) return end.Abort();
    if (outcome == Outcome::kUnexpected) {
        MergeSpreadFiles(context);
        SeparateStaleChildren(context.index);
        return end.Unexpected();
    }
    MergeSpreadFiles(context);
    SeparateStaleChildren(context.index);
    params->busyFlag->store(0);
    return 0;
}

}  // namespace

unsigned __stdcall NtfsReadMftThread(void* params) { return ReadMftThread(static_cast<NtfsScanParams*>(params), false); }

unsigned __stdcall NtfsReadMftThread2(void* params) { return ReadMftThread(static_cast<NtfsScanParams*>(params), true); }

uint32_t MftRecordCount(NtfsScanParams* params) {
    uint64_t clusters = 0;
    for (const MftExtent* run = params->extents ? params->extents->next : nullptr; run; run = run->next)
        clusters += run->clusterCount;
    return static_cast<uint32_t>(clusters * params->boot.sectorsPerCluster / 2);
}

// ---- Starters and counts ------------------------------------------------------------------------

void CRecoveryEngine::FillNtfsScanParams(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    m_NtfsScanParams.extents = m_pMftExtents;
    m_NtfsScanParams.indexHolder = &m_pMftIndex;
    std::memset(m_NtfsScanParams.devicePath, 0, sizeof m_NtfsScanParams.devicePath);
    std::memcpy(m_NtfsScanParams.devicePath, m_szDevicePath, 260);
    m_NtfsScanParams.doneCounter = doneCounter;
    m_NtfsScanParams.busyFlag = busyFlag;
    m_NtfsScanParams.boot = m_NtfsBoot;
    m_NtfsScanParams.mftUnreadable = 0;
}

// A job waits for the previous worker first: a cancelled one may still be unwinding and would
// otherwise share the block buffer, the index and the parameter block with the new one. The command
// set the job state before calling; the old worker ending now must not undo it.
void CRecoveryEngine::AwaitPreviousWorker(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    const uint8_t busy = busyFlag->load();
    const uint8_t aborted = g_bScanAborted.load();
    const uint64_t done = doneCounter->load();
    WaitForWorker();
    busyFlag->store(busy);
    g_bScanAborted = aborted;
    doneCounter->store(done);
}

int CRecoveryEngine::StartNtfsWorker(unsigned(__stdcall* procedure)(void*)) {
    return StartWorker(procedure, &m_NtfsScanParams, m_NtfsScanParams.busyFlag);
}

int CRecoveryEngine::StartReadMft(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    FillNtfsScanParams(doneCounter, busyFlag);
    // A volume with a drive letter: its partition is its range.
    m_NtfsScanParams.rangeBytes = UINT64_MAX;
    return StartNtfsWorker(NtfsReadMftThread);
}

int CRecoveryEngine::StartReadMft2(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
    AwaitPreviousWorker(doneCounter, busyFlag);
    FillNtfsScanParams(doneCounter, busyFlag);
    m_NtfsScanParams.partitionStart = m_u64SourceStart;
    m_NtfsScanParams.rangeBytes = SourceRangeBytes();
    return StartNtfsWorker(NtfsReadMftThread2);
}

namespace {

template <class Weigh>
uint64_t CountEntries(const MftChildrenIndex* index, Weigh weigh) {
    if (!index || index->Count() == 0) return 0;
    uint64_t total = 0;
    for (const MftEntry* head : index->heads)
        for (const MftEntry* entry = head; entry; entry = entry->next) total += weigh(*entry);
    for (const MftEntry* entry = index->staleHead; entry; entry = entry->next) total += weigh(*entry);
    return total;
}

}  // namespace

uint64_t CRecoveryEngine::CountDeletedMftEntries() const {
    return CountEntries(m_pMftIndex, [](const MftEntry& entry) -> uint64_t {
        if (entry.kind == kNodeFolder) return 2;
        return entry.kind == kNodeFile && entry.deleted ? 1 : 0;
    });
}

uint64_t CRecoveryEngine::CountMftEntries() const {
    return CountEntries(m_pMftIndex, [](const MftEntry& entry) -> uint64_t {
        if (entry.kind == kNodeFolder) return 2;
        return entry.kind == kNodeFile ? 1 : 0;
    });
}
