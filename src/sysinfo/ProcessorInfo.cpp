/*
 * Reads the processor's identity, features, caches, name and serial number through CPUID and
 * measures its clock with the time-stamp counter. The register and counter reads go through one
 * replaceable source, so the decoding works the same on real answers and on a test table.
 * Constructing a CProcessorInfo runs the detection steps in a fixed order, because later steps
 * depend on the vendor, signature and feature bits stored by earlier ones. The accessors then
 * report from those stored fields without asking the processor again. Power management bits are
 * the exception: they are read when the caller asks for them.
 */
#include "sysinfo/ProcessorInfo.h"

#include <cstdio>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

// NumberText writes through these four pointers when they are set; the code here neither allocates
// nor frees what they point at.
char* g_pszCpuTypeText = nullptr;
char* g_pszCpuFamilyText = nullptr;
char* g_pszCpuModelText = nullptr;
char* g_pszCpuSteppingText = nullptr;

namespace sysinfo {
namespace {

class NativeSource final : public CpuidSource {
public:
    bool Cpuid(uint32_t leaf, CpuidRegisters* out) override {
#if defined(__x86_64__) || defined(__i386__)
        __cpuid(leaf, out->eax, out->ebx, out->ecx, out->edx);
        return true;
#else
        (void)leaf;
        (void)out;
        return false;
#endif
    }
    bool ExecuteSse() override {
#if defined(__x86_64__)
        __asm__ volatile("orps %%xmm0, %%xmm0" ::: "xmm0");  // the x86-64 ABI has SSE enabled
        return true;
#else
        // 32-bit x86 builds take this branch too, because SSE there depends on the operating
        // system having enabled it. m_bSseEnabled then stays false even when CPUID reports SSE.
        return false;
#endif
    }
    bool ReadTimeStamp(uint64_t* out) override {
#if defined(__x86_64__) || defined(__i386__)
        *out = __rdtsc();
        return true;
#else
        (void)out;
        return false;
#endif
    }
};

// Null selects the native source. The pointer is borrowed: nothing here deletes it, so a
// replacement must outlive its use.
CpuidSource* g_source = nullptr;

// These codes are stored in m_nVendor and returned by GetVendorCode, and GetVendorName switches on
// the same values as plain numbers, so the two must change together. The value 9, outside this
// list, marks an unrecognised vendor.
enum Vendor { kAmd = 0, kIntel = 1, kNsc = 2, kUmc = 3, kCyrix = 4, kNexGen = 5, kIdt = 6, kRise = 7, kTransmeta = 8 };

bool Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

}  // namespace

CpuidSource& NativeCpuidSource() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static NativeSource native;
    return native;
}
void SetCpuidSource(CpuidSource* source) { g_source = source; }
CpuidSource& CurrentCpuidSource() { return g_source ? *g_source : NativeCpuidSource(); }

}  // namespace sysinfo

using sysinfo::Bit;
using sysinfo::CpuidRegisters;
using sysinfo::CurrentCpuidSource;

// ---- Clock -------------------------------------------------------------------------------------

namespace {
// The two delay routines: wait until `ms` milliseconds of the performance counter have passed, or
// (for the overhead) make the same calls and stop after the first reading unless it hits the
// target exactly. Without a counter frequency both return at once.
void Wait(unsigned ms, bool untilTarget) {
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency)) return;
    // The division comes first, so the target is whole ticks per millisecond times ms. At
    // 10,000,000 ticks per second, 50 ms gives 10,000 * 50 = 500,000 ticks; at 3,579,545 it gives
    // 3,579 * 50 = 178,950, a little under the exact 178,977.
    const LONGLONG target = (frequency.QuadPart / 1000) * static_cast<LONGLONG>(ms);
    LARGE_INTEGER start{}, now{};
    QueryPerformanceCounter(&start);
    // This spins without sleeping, so the calling thread stays busy for the whole delay.
    do {
        QueryPerformanceCounter(&now);
    } while (untilTarget ? now.QuadPart - start.QuadPart < target : now.QuadPart - start.QuadPart == target);
}
}  // namespace

void CClockSpeed::Delay(unsigned ms) { Wait(ms, true); }
void CClockSpeed::DelayOverhead(unsigned ms) { Wait(ms, false); }

// Returns the time-stamp ticks that pass while the routine runs, including the cost of the call
// itself, or -1 if the counter cannot be read. The constructor measures that cost separately and
// subtracts it.
int64_t CClockSpeed::MeasureCycles(DelayRoutine routine, unsigned ms) {
    auto& source = CurrentCpuidSource();
    uint64_t before = 0, after = 0;
    if (!source.ReadTimeStamp(&before)) return -1;
    routine(ms);
    if (!source.ReadTimeStamp(&after)) return -1;
    return static_cast<int64_t>(after - before);
}

// Blocks the caller for about 50 ms, the length of the one real delay.
CClockSpeed::CClockSpeed() {
    constexpr int kRepetitions = 1;
    constexpr unsigned kMs = 50;
    int64_t total = 0, overhead = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        total += MeasureCycles(&Delay, kMs);
        overhead += MeasureCycles(&DelayOverhead, kMs);
    }
    // Ticks per millisecond divided by 1000 are MHz. With total 150,005,000 and overhead 5,000 the
    // difference is 150,000,000; divided by 50 it is 3,000,000 per ms, so the speed is 3000. If
    // the counter cannot be read at all, both measurements are -1, cancel out and give 0.
    m_nSpeedMHz = static_cast<int32_t>((total - overhead) / kRepetitions / kMs / 1000);
}

// ---- Processor ---------------------------------------------------------------------------------

CProcessorInfo::CProcessorInfo() {
    m_pClock = nullptr;
    if (!IsCpuidSupported()) return;
    DetectVendor();
    DetectFeatures();
    CreateClockSpeed();
    if (!DetectExtendedCache()) DetectIntelCache();
    DetectExtendedFeatures();
    if (!DetectBrandString()) DetectIntelModelName();
    DetectSerialNumber();
}

CProcessorInfo::~CProcessorInfo() {
    delete m_pClock;
    m_pClock = nullptr;
}

// Only the success of leaf 0 counts; its register values are dropped and read again by
// DetectVendor.
bool CProcessorInfo::IsCpuidSupported() const {
    CpuidRegisters r;
    return CurrentCpuidSource().Cpuid(0, &r);
}

bool CProcessorInfo::DetectVendor() {
    CpuidRegisters r;
    if (!CurrentCpuidSource().Cpuid(0, &r)) return false;
    // The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel" make
    // "GenuineIntel". The terminator in the thirteenth byte is needed by the strcmp below.
    std::memcpy(m_szVendor, &r.ebx, 4);
    std::memcpy(m_szVendor + 4, &r.edx, 4);
    std::memcpy(m_szVendor + 8, &r.ecx, 4);
    m_szVendor[12] = '\0';
    static const struct {
        const char* text;
        int code;
    } kVendors[] = {
        {"GenuineIntel", sysinfo::kIntel}, {"UMC UMC UMC ", sysinfo::kUmc},   {"AuthenticAMD", sysinfo::kAmd},
        {"AMD ISBETTER", sysinfo::kAmd},   {"CyrixInstead", sysinfo::kCyrix}, {"NexGenDriven", sysinfo::kNexGen},
        {"CentaurHauls", sysinfo::kIdt},   {"RiseRiseRise", sysinfo::kRise},  {"GenuineTMx86", sysinfo::kTransmeta},
        {"TransmetaCPU", sysinfo::kTransmeta}, {"Geode By NSC", sysinfo::kNsc},
    };
    // Stays in place when no text matches. The vendor switches then take their default branch.
    m_nVendor = 9;
    for (const auto& vendor : kVendors) {
        if (std::strcmp(m_szVendor, vendor.text) == 0) {
            m_nVendor = vendor.code;
            break;
        }
    }
    if (!CurrentCpuidSource().Cpuid(1, &r)) return false;
    // For EAX 0x00000F29 this gives type 0, family 15, model 2 and stepping 9. The extended family
    // and model are kept apart and not added to the base values, and the name tables rely on that.
    m_nType = static_cast<int32_t>((r.eax & 0xF000) >> 12);
    m_nFamily = static_cast<int32_t>((r.eax >> 8) & 0xF);
    m_nModel = static_cast<int32_t>((r.eax >> 4) & 0xF);
    m_nStepping = static_cast<int32_t>(r.eax & 0xF);
    m_nExtFamily = static_cast<int32_t>((r.eax >> 20) & 0xFF);
    m_nExtModel = static_cast<int32_t>((r.eax >> 16) & 0xF);
    return true;
}

bool CProcessorInfo::DetectFeatures() {
    CpuidRegisters r;
    auto& source = CurrentCpuidSource();
    if (!source.Cpuid(1, &r)) return false;
    m_bFpu = Bit(r.edx, 0);
    m_bTsc = Bit(r.edx, 4);
    m_bApic = Bit(r.edx, 9);
    m_bMtrr = Bit(r.edx, 12);
    m_bCmov = Bit(r.edx, 15);
    m_bSerial = Bit(r.edx, 18);
    m_bAcpi = Bit(r.edx, 22);
    m_bMmx = Bit(r.edx, 23);
    m_bSse = Bit(r.edx, 25);
    m_bSse2 = Bit(r.edx, 26);
    m_bThermal = Bit(r.edx, 29);
    m_bIa64 = Bit(r.edx, 30);
    // The SSE instruction is tried only when CPUID reports SSE, because a processor without it
    // would raise an exception. The flag therefore means that SSE is both present and usable.
    m_bSseEnabled = m_bSse && source.ExecuteSse();
    // Other vendors keep a logical processor count of 0 and an APIC id of 0. On Intel, EBX
    // 0x01020800 with the hyper-threading and APIC bits set gives 2 logical processors and APIC id
    // 1.
    if (m_nVendor == sysinfo::kIntel) {
        m_bHyperThreading = Bit(r.edx, 28);
        m_nLogicalProcessors = m_bHyperThreading ? static_cast<int32_t>((r.ebx >> 16) & 0xFF) : 1;
        if (m_bHyperThreading && m_bApic) m_nApicId = static_cast<int32_t>(r.ebx >> 24);
    }
    return true;
}

// Needs m_bTsc from DetectFeatures. The object belongs to this class and is deleted in the
// destructor; while the pointer is null, GetSpeedMHz answers -1.
bool CProcessorInfo::CreateClockSpeed() {
    if (!m_bTsc) return false;
    m_pClock = new (std::nothrow) CClockSpeed();
    return m_pClock != nullptr;
}

// Guards the reads of extended leaves. Older families are refused by vendor, family and model
// before leaf 0x80000000 is asked, because a processor without extended leaves may answer it with
// unrelated data. An Intel family 6 part is therefore refused here and gets its caches from
// descriptors and its name from the table.
bool CProcessorInfo::IsExtendedLevelSupported(uint32_t level) const {
    const int family = m_nFamily, model = m_nModel;
    bool refused = false;
    switch (m_nVendor) {
        case sysinfo::kAmd: refused = family < 5 || (family == 5 && model < 6); break;
        case sysinfo::kCyrix:
            refused = family < 5 || (family == 5 && model < 4) || (family == 6 && model < 5);
            break;
        case sysinfo::kIdt: refused = family < 5 || (family == 5 && model < 8); break;
        case sysinfo::kTransmeta: refused = family < 5; break;
        case sysinfo::kIntel: refused = family < 15; break;
        default: break;
    }
    if (refused) return false;
    CpuidRegisters r;
    if (!CurrentCpuidSource().Cpuid(0x80000000u, &r)) return false;
    // The top bit is removed from both sides, leaving small numbers to compare: level 0x80000005
    // against a highest leaf of 0x80000004 becomes 5 <= 4 and is refused.
    return static_cast<int32_t>(level & 0x7FFFFFFF) <= static_cast<int32_t>(r.eax & 0x7FFFFFFF);
}

// Returns true when at least one level was found, which keeps the constructor from trying the
// descriptors. The mark for an unknown size is -1, so a reported 0 counts as found.
bool CProcessorInfo::DetectExtendedCache() {
    CpuidRegisters r;
    auto& source = CurrentCpuidSource();
    if (IsExtendedLevelSupported(0x80000005u)) {
        if (!source.Cpuid(0x80000005u, &r)) return false;
        // The top bytes hold the L1 data and instruction sizes in KB, and their sum is stored. ECX
        // and EDX of 0x40020140 each give 64, so L1 is 128.
        m_nL1 = static_cast<int32_t>((r.ecx >> 24) + (r.edx >> 24));
    } else {
        m_nL1 = -1;
    }
    if (IsExtendedLevelSupported(0x80000006u)) {
        if (!source.Cpuid(0x80000006u, &r)) return false;
        // The upper half is the L2 size in KB: 0x02008140 gives 0x0200, which is 512.
        m_nL2 = static_cast<int32_t>(r.ecx >> 16);
    } else {
        m_nL2 = -1;
    }
    m_nL3 = -1;
    return m_nL1 != -1 || m_nL2 != -1;
}

namespace {
// The kinds from kL1Instruction to kL3 must stay together and in this order, since
// DetectIntelCache turns them into indexes of its size array by subtracting kL1Instruction. The
// other kinds are handled before that subtraction.
enum CacheKind { kNone, kL1Instruction, kL1Data, kTrace, kL2, kL3, kL2Zero, kUnknown };
struct Descriptor {
    CacheKind kind;
    int size;
};
Descriptor DescribeCache(uint8_t value) {
    switch (value) {
        // These values are recognised but add no cache size. They must be listed, because a value
        // that reaches the default makes the caller give up the whole detection.
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x50: case 0x51: case 0x52:
        case 0x5B: case 0x5C: case 0x5D: case 0x90: case 0x96: case 0x9B: return {kNone, 0};
        case 0x06: return {kL1Instruction, 8};
        case 0x08: case 0x15: case 0x77: return {kL1Instruction, 16};
        case 0x0A: case 0x66: return {kL1Data, 8};
        case 0x0C: case 0x10: case 0x67: return {kL1Data, 16};
        case 0x68: return {kL1Data, 32};
        case 0x70: return {kTrace, 12};
        case 0x71: return {kTrace, 16};
        case 0x72: return {kTrace, 32};
        case 0x1A: return {kL2, 96};
        case 0x39: case 0x41: case 0x79: case 0x81: return {kL2, 128};
        case 0x3C: case 0x42: case 0x7A: case 0x7E: case 0x82: return {kL2, 256};
        case 0x43: case 0x7B: case 0x83: return {kL2, 512};
        case 0x44: case 0x7C: case 0x84: return {kL2, 1024};
        case 0x45: case 0x85: return {kL2, 2048};
        case 0x40: return {kL2Zero, 0};
        case 0x22: return {kL3, 512};
        case 0x23: return {kL3, 1024};
        case 0x25: case 0x88: return {kL3, 2048};
        case 0x29: case 0x89: return {kL3, 4096};
        case 0x8A: return {kL3, 8192};
        case 0x8D: return {kL3, 3072};
        default: return {kUnknown, 0};
    }
}
}  // namespace

// Decodes the one-byte descriptors of leaf 2 for whichever vendor had no extended cache data. The
// fields are written only after the last pass, so an early return leaves them as
// DetectExtendedCache set them.
bool CProcessorInfo::DetectIntelCache() {
    int acc[5] = {-1, -1, -1, -1, -1};  // L1 instruction, L1 data, trace, L2, L3
    int passes = 0;
    int repeat = 0;
    // The repeat count is one byte, so the loop ends after at most 255 passes.
    do {
        CpuidRegisters r;
        if (!CurrentCpuidSource().Cpuid(2, &r)) return false;
        // The low byte of EAX says how many times the leaf must be read. It is not a descriptor,
        // so the byte list takes three bytes from EAX and four from each other register, 15 in
        // all.
        repeat = static_cast<int>(r.eax & 0xFF);
        ++passes;
        uint8_t bytes[15];
        for (int i = 0; i < 3; ++i) bytes[i] = static_cast<uint8_t>(r.eax >> (8 * (i + 1)));
        const uint32_t words[3] = {r.ebx, r.ecx, r.edx};
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < 4; ++i) bytes[3 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
        for (uint8_t value : bytes) {
            if (value > 0x9B) return false;
            Descriptor d = DescribeCache(value);
            switch (d.kind) {
                case kUnknown: return false;
                case kNone: break;
                case kL2Zero:
                    // Records that there is no L2 only while no size is known. A real size found
                    // earlier is kept, and one found later replaces the 0.
                    if (acc[3] == -1) acc[3] = 0;
                    break;
                default: {
                    // The largest size of a kind wins; sizes of the same kind are not added.
                    int& slot = acc[d.kind - kL1Instruction];
                    if (d.size > slot) slot = d.size;
                }
            }
        }
    } while (repeat > passes);
    // The trace cache counts as L1 only when neither an instruction nor a data cache was found.
    // Descriptors 0x50, 0x5B, 0x66, 0x40, 0x70 and 0x7A leave data 8, trace 12 and L2 256, so L1
    // becomes 8, L2 256 and L3 stays -1.
    const int instruction = acc[0], data = acc[1];
    if (instruction != -1 && data != -1) m_nL1 = instruction + data;
    else if (instruction != -1) m_nL1 = instruction;
    else if (data != -1) m_nL1 = data;
    else m_nL1 = acc[2];
    m_nL2 = acc[3];
    m_nL3 = acc[4];
    return true;
}

bool CProcessorInfo::DetectExtendedFeatures() {
    // For Intel the extended flags keep their default false.
    if (m_nVendor == sysinfo::kIntel || !IsExtendedLevelSupported(0x80000001u)) return false;
    CpuidRegisters r;
    if (!CurrentCpuidSource().Cpuid(0x80000001u, &r)) return false;
    m_b3DNow = Bit(r.edx, 31);
    m_b3DNowExt = Bit(r.edx, 30);
    m_bExtMmx = Bit(r.edx, 22);
    m_bMultiprocessor = Bit(r.edx, 19);
    // Bit 22 sets both m_bExtMmx and m_bMmxPlus on AMD, while Cyrix reports m_bMmxPlus in bit 24.
    if (m_nVendor == sysinfo::kAmd) m_bMmxPlus = Bit(r.edx, 22);
    if (m_nVendor == sysinfo::kCyrix) m_bMmxPlus = Bit(r.edx, 24);
    return true;
}

bool CProcessorInfo::DetectBrandString() {
    // All three leaves must exist before the first is read, as each holds 16 of the 48 characters.
    for (uint32_t level = 0x80000002u; level <= 0x80000004u; ++level)
        if (!IsExtendedLevelSupported(level)) return false;
    // The zeroed 49th byte ends the text even when the processor fills all 48. The name goes to
    // m_szName only after every read succeeds, so a failure leaves that field empty for
    // DetectIntelModelName.
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        CpuidRegisters r;
        if (!CurrentCpuidSource().Cpuid(0x80000002u + i, &r)) return false;
        const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        std::memcpy(brand + 16 * i, words, 16);
    }
    std::memcpy(m_szName, brand, sizeof brand);
    if (m_nVendor == sysinfo::kIntel) {
        int position = 0;
        while (position < 48 && (m_szName[position] == '\0' || m_szName[position] == ' ')) ++position;
        // Intel pads the name on the left. The move includes the terminator: 7 leading blanks move
        // 42 bytes, from index 7 to index 48. A name of only blanks becomes empty, and the
        // function still returns true.
        if (position > 0) std::memmove(m_szName, m_szName + position, static_cast<size_t>(49 - position));
    }
    return true;
}

namespace {
struct ModelName {
    int family;  // -1: any
    int model;   // -1: any (the row's "other")
    const char* name;
};

// The first matching row wins, so a family's row with model -1 must stand after its exact rows. In
// the Intel table family 6, model 9 reaches "Unknown P6 family", while family 9 matches no row and
// gets the fallback.
const char* Lookup(const ModelName* rows, size_t count, int family, int model, const char* fallback) {
    for (size_t i = 0; i < count; ++i) {
        const ModelName& row = rows[i];
        if ((row.family == -1 || row.family == family) && (row.model == -1 || row.model == model)) return row.name;
    }
    return fallback;
}

const ModelName kIntelNames[] = {
    {3, -1, "Newer i80386 family"},
    {4, 0, "i80486DX-25/33"}, {4, 1, "i80486DX-50"}, {4, 2, "i80486SX"}, {4, 3, "i80486DX2"},
    {4, 4, "i80486SL"}, {4, 5, "i80486SX2"}, {4, 7, "i80486DX2 WriteBack"}, {4, 8, "i80486DX4"},
    {4, 9, "i80486DX4 WriteBack"}, {4, -1, "Unknown 80486 family"},
    {5, 0, "P5 A-Step"}, {5, 1, "P5"}, {5, 2, "P54C"}, {5, 7, "P54C"}, {5, 3, "P24T OverDrive"},
    {5, 4, "P55C"}, {5, 8, "P55C (0.25\u00b5m)"}, {5, -1, "Unknown Pentium\u00ae family"},
    {6, 0, "P6 A-Step"}, {6, 1, "P6"}, {6, 3, "Pentium\u00ae II (0.28 \u00b5m)"},
    {6, 5, "Pentium\u00ae II (0.25 \u00b5m)"}, {6, 6, "Pentium\u00ae II With On-Die L2 Cache"},
    {6, 7, "Pentium\u00ae III (0.25 \u00b5m)"},
    {6, 8, "Pentium\u00ae III (0.18 \u00b5m) With 256 KB On-Die L2 Cache "},
    {6, 10, "Pentium\u00ae III (0.18 \u00b5m) With 1 Or 2 MB On-Die L2 Cache "},
    {6, 11, "Pentium\u00ae III (0.13 \u00b5m) With 256 Or 512 KB On-Die L2 Cache "},
    {6, -1, "Unknown P6 family"},
    {7, -1, "Intel Merced (IA-64)"},
};
// The first column holds the extended family here, because this table is used only when the base
// family is 15. Family 15, model 2 with extended family 0 finds the 0.13 row.
const ModelName kPentium4Names[] = {
    {0, 0, "Pentium\u00ae IV (0.18 \u00b5m)"}, {0, 1, "Pentium\u00ae IV (0.18 \u00b5m)"},
    {0, 2, "Pentium\u00ae IV (0.13 \u00b5m)"}, {0, -1, "Unknown Pentium 4 family"},
    {1, -1, "Intel McKinley (IA-64)"},
};
const ModelName kAmdNames[] = {
    {4, 3, "80486DX2"}, {4, 7, "80486DX2 WriteBack"}, {4, 8, "80486DX4"}, {4, 9, "80486DX4 WriteBack"},
    {4, 14, "5x86"}, {4, 15, "5x86WB"}, {4, -1, "Unknown 80486 family"},
    {5, 0, "SSA5 (PR75, PR90, PR100)"}, {5, 1, "5k86 (PR120, PR133)"}, {5, 2, "5k86 (PR166)"},
    {5, 3, "5k86 (PR200)"}, {5, 6, "K6 (0.30 \u00b5m)"}, {5, 7, "K6 (0.25 \u00b5m)"}, {5, 8, "K6-2"},
    {5, 9, "K6-III"}, {5, 13, "K6-2+ or K6-III+ (0.18 \u00b5m)"}, {5, -1, "Unknown 80586 family"},
    {6, 1, "Athlon\u2122 (0.25 \u00b5m)"}, {6, 2, "Athlon\u2122 (0.18 \u00b5m)"}, {6, 3, "Duron\u2122 (SF core)"},
    {6, 4, "Athlon\u2122 (Thunderbird core)"}, {6, 6, "Athlon\u2122 (Palomino core)"},
    {6, 7, "Duron\u2122 (Morgan core)"}, {6, -1, "Unknown K7 family"},
};
const ModelName kUmcNames[] = {{4, 1, "U5D"}, {4, 2, "U5S"}};
const ModelName kCyrixNames[] = {
    {4, 4, "MediaGX GX, GXm"}, {4, 9, "5x86"}, {4, -1, "Unknown Cx5x86 family"},
    {5, 2, "Cx6x86"}, {5, 4, "MediaGX GXm"}, {5, -1, "Unknown Cx6x86 family"},
    {6, 0, "6x86MX"}, {6, 5, "Cyrix M2 Core"}, {6, 6, "WinChip C5A Core"}, {6, 7, "WinChip C5B\\C5C Core"},
    {6, 8, "WinChip C5C-T Core"}, {6, -1, "Unknown 6x86MX\\Cyrix III family"},
};
const ModelName kNexGenNames[] = {{5, 0, "Nx586 or Nx586FPU"}};
const ModelName kIdtNames[] = {
    {5, 4, "C6"}, {5, 8, "C2"}, {5, 9, "C3"}, {6, 6, "VIA Cyrix III - Samuel"},
};
const ModelName kRiseNames[] = {{5, 0, "mP6 (0.25 \u00b5m)"}, {5, 2, "mP6 (0.18 \u00b5m)"}};
const ModelName kTransmetaNames[] = {{5, 4, "Crusoe TM3x00 and TM5x00"}, {5, -1, "Unknown Crusoe family"}};

// Takes the row count from the array type, so a table can grow without a count to update.
template <size_t N>
const char* Lookup(const ModelName (&rows)[N], int family, int model, const char* fallback) {
    return Lookup(rows, N, family, model, fallback);
}
}  // namespace

// Supplies the name for every vendor, not just Intel, when no brand string was read.
bool CProcessorInfo::DetectIntelModelName() {
    const int family = m_nFamily, model = m_nModel;
    const char* name = nullptr;
    switch (m_nVendor) {
        case sysinfo::kIntel:
            if (family == 15) name = Lookup(kPentium4Names, m_nExtFamily, model, nullptr);
            else name = Lookup(kIntelNames, family, model, "Unknown Intel family");
            break;
        case sysinfo::kAmd:
            // This one model has two names, chosen by the multiprocessor bit, so it is decided
            // here and not in the table.
            if (family == 6 && model == 8)
                name = m_bMultiprocessor ? "Athlon\u2122 MP (Thoroughbred core)" : "Athlon\u2122 XP (Thoroughbred core)";
            else name = Lookup(kAmdNames, family, model, "Unknown AMD family");
            break;
        case sysinfo::kNsc: name = "Cx486SLC \\ DLC \\ Cx486S A-Step"; break;
        case sysinfo::kUmc: name = Lookup(kUmcNames, family, model, "Unknown UMC family"); break;
        case sysinfo::kCyrix: name = Lookup(kCyrixNames, family, model, "Unknown Cyrix family"); break;
        case sysinfo::kNexGen: name = Lookup(kNexGenNames, family, model, "Unknown NexGen family"); break;
        case sysinfo::kIdt: name = Lookup(kIdtNames, family, model, "Unknown IDT\\Centaur family"); break;
        case sysinfo::kRise: name = Lookup(kRiseNames, family, model, "Unknown Rise family"); break;
        case sysinfo::kTransmeta:
            name = family == 5 ? Lookup(kTransmetaNames, family, model, nullptr) : "Unknown Transmeta family";
            break;
        default: name = "Unknown family"; break;
    }
    // A null name, as for Intel family 15 with an extended family above 1, leaves m_szName empty.
    // Longer text would be cut to the field's size.
    if (name) std::snprintf(m_szName, sizeof m_szName, "%s", name);
    return true;
}

bool CProcessorInfo::DetectSerialNumber() {
    if (!m_bSerial) return false;
    CpuidRegisters r;
    if (!CurrentCpuidSource().Cpuid(3, &r)) return false;
    uint8_t b[12];
    const uint32_t words[3] = {r.ebx, r.ecx, r.edx};
    // Each register is split with its highest byte first, so EBX 0x12345678 prints as "1234-5678".
    // Twelve bytes make 24 digits, and with 5 dashes and the terminator they fill the 30 bytes of
    // m_szSerial exactly.
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i) b[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    std::snprintf(m_szSerial, sizeof m_szSerial, "%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
    return true;
}

// The constructor does not call this, so HasFeature reports these three bits as absent until a
// caller does. An unsupported level clears them; a failed read leaves them as they were.
bool CProcessorInfo::DetectPowerManagement() {
    CpuidRegisters r;
    if (!IsExtendedLevelSupported(0x80000007u)) {
        m_bTempDiode = m_bFrequencyId = m_bVoltageId = false;
        return false;
    }
    if (!CurrentCpuidSource().Cpuid(0x80000007u, &r)) return false;
    m_bTempDiode = Bit(r.edx, 0);
    m_bFrequencyId = Bit(r.edx, 1);
    m_bVoltageId = Bit(r.edx, 2);
    return true;
}

const char* CProcessorInfo::GetVendorName() const {
    switch (m_nVendor) {
        case 0: return "Advanced Micro Devices";
        case 1: return "Intel Corporation";
        case 2: return "National Semiconductor";
        case 3: return "United Microelectronics Corp.";
        case 4: return "Cyrix Corp., VIA Inc.";
        case 5: return "NexGen Inc., Advanced Micro Devices";
        case 6: return "IDT\\Centaur, Via Inc.";
        case 7: return "Rise";
        case 8: return "Transmeta";
        default: return "Unknown Manufacturer";
    }
}

// Writes into the frame's buffer when there is one, otherwise into the object's own. Both hold 32
// bytes, and an int needs at most 12 with its terminator. Each accessor has its own buffer, so the
// four results can be used together, but frame buffers are shared by all CProcessorInfo objects
// and the next call overwrites them.
const char* CProcessorInfo::NumberText(char* frameBuffer, char* ownBuffer, int value) {
    char* target = frameBuffer ? frameBuffer : ownBuffer;
    std::snprintf(target, 32, "%d", value);
    return target;
}
const char* CProcessorInfo::GetNumberText1() { return NumberText(g_pszCpuTypeText, m_szNumberTexts[0], m_nType); }
const char* CProcessorInfo::GetNumberText2() { return NumberText(g_pszCpuFamilyText, m_szNumberTexts[1], m_nFamily); }
const char* CProcessorInfo::GetNumberText3() { return NumberText(g_pszCpuModelText, m_szNumberTexts[2], m_nModel); }
const char* CProcessorInfo::GetNumberText4() {
    return NumberText(g_pszCpuSteppingText, m_szNumberTexts[3], m_nStepping);
}

// Takes exactly one of the cache bits used by HasFeature and returns KB. A combined mask gives -1,
// the same answer as an unknown size.
int CProcessorInfo::GetCacheSize(int32_t mask) const {
    switch (mask) {
        case 0x8000: return m_nL1;
        case 0x10000: return m_nL2;
        case 0x20000: return m_nL3;
        default: return -1;
    }
}

// True when at least one requested feature is present, not only when all are: mask 0xC is true
// with SSE alone. Mask 0 and bits without a row, such as 0x100, give false. The table is built
// from the fields on each call, so it reflects a later DetectPowerManagement.
bool CProcessorInfo::HasFeature(int32_t mask) const {
    const struct {
        int32_t bit;
        bool present;
    } features[] = {
        {0x1, m_bMmx}, {0x2, m_bMmxPlus}, {0x4, m_bSse}, {0x8, m_bSse2}, {0x10, m_b3DNow},
        {0x20, m_b3DNowExt}, {0x40, m_bIa64}, {0x80, m_bMultiprocessor}, {0x200, m_bSerial},
        {0x400, m_bApic}, {0x800, m_bSseEnabled}, {0x1000, m_bExtMmx}, {0x2000, m_bCmov},
        {0x4000, m_bMtrr}, {0x8000, m_nL1 != -1}, {0x10000, m_nL2 != -1}, {0x20000, m_nL3 != -1},
        {0x40000, m_bAcpi}, {0x80000, m_bThermal}, {0x100000, m_bTempDiode}, {0x200000, m_bFrequencyId},
        {0x400000, m_bVoltageId},
    };
    for (const auto& feature : features)
        if ((mask & feature.bit) && feature.present) return true;
    return false;
}
