// Processor identification on tables of CPUID answers, and on this machine's processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "sysinfo/ProcessorInfo.h"

namespace {

using sysinfo::CpuidRegisters;

// A processor described as leaf -> registers; leaves named in `faulting` raise an exception, and
// leaves absent from the table answer zeros as a processor does above its highest leaf.
class TableSource : public sysinfo::CpuidSource {
public:
    std::map<uint32_t, CpuidRegisters> leaves;
    std::set<uint32_t> faulting;
    bool sseExecutes = true;
    bool tscFaults = false;
    // Each reading returns this value and then moves it on by `tscStep`, so two readings in a row,
    // 1000 and 2000, differ by one step.
    uint64_t tsc = 1000;
    uint64_t tscStep = 1000;

    bool Cpuid(uint32_t leaf, CpuidRegisters* out) override {
        if (faulting.count(leaf)) return false;
        auto it = leaves.find(leaf);
        *out = it == leaves.end() ? CpuidRegisters{} : it->second;
        return true;
    }
    bool ExecuteSse() override { return sseExecutes; }
    bool ReadTimeStamp(uint64_t* out) override {
        if (tscFaults) return false;
        *out = tsc;
        tsc += tscStep;
        return true;
    }
};

// Reads four characters as a register holds them: on a little-endian machine `Genu` gives
// 0x756E6547. Exactly four bytes are copied, so the text may go on and needs no terminator there.
uint32_t Word(const char* four) {
    uint32_t value;
    std::memcpy(&value, four, 4);
    return value;
}

// Packs the fields as leaf 1 returns them in EAX; Signature(15, 5, 0, 1) is 0x100F50. Nothing is
// masked, so a model or stepping above 15 would spill into the next field.
uint32_t Signature(int family, int model, int stepping = 0, int extFamily = 0) {
    return static_cast<uint32_t>(extFamily << 20 | family << 8 | model << 4 | stepping);
}

constexpr uint32_t kTscBit = 1u << 4;

class ProcessorInfoTest : public ::testing::Test {
protected:
    // CProcessorInfo queries the source while it is constructed, so a test fills the table first
    // and creates the object afterwards.
    void SetUp() override { sysinfo::SetCpuidSource(&cpu); }
    void TearDown() override {
        sysinfo::SetCpuidSource(nullptr);
        win32::SetPerformanceCounter(nullptr, nullptr);
    }
    void Vendor(const char* twelve, uint32_t signature, uint32_t edx1 = 0, uint32_t ebx1 = 0) {
        // The vendor text comes in the order EBX, EDX, ECX while the fields run EAX, EBX, ECX,
        // EDX: for GenuineIntel the last three get `Genu`, `ntel` and `ineI`. Leaves other than 0
        // and 1 stay as they are when this is called again.
        cpu.leaves[0] = {2, Word(twelve), Word(twelve + 8), Word(twelve + 4)};
        cpu.leaves[1] = {signature, ebx1, 0, edx1};
    }
    // A performance counter that moves 1 ms (at 1 MHz) per reading.
    void SteppingCounter() {
        auto ticks = std::make_shared<LONGLONG>(0);
        win32::SetPerformanceCounter(
            [ticks](LARGE_INTEGER* now) {
                now->QuadPart = (*ticks += 1000);
                return TRUE;
            },
            [](LARGE_INTEGER* frequency) {
                frequency->QuadPart = 1000000;
                return TRUE;
            });
    }
    TableSource cpu;
};

TEST_F(ProcessorInfoTest, VendorStringsAndManufacturers) {
    // The match is exact, with case and spaces: the last space of `UMC UMC UMC ` is needed to fill
    // twelve characters, and `genuineintel` falls through to code 9.
    const struct {
        const char* vendor;
        int code;
        const char* manufacturer;
    } cases[] = {
        {"GenuineIntel", 1, "Intel Corporation"},
        {"AuthenticAMD", 0, "Advanced Micro Devices"},
        {"AMD ISBETTER", 0, "Advanced Micro Devices"},
        {"UMC UMC UMC ", 3, "United Microelectronics Corp."},
        {"CyrixInstead", 4, "Cyrix Corp., VIA Inc."},
        {"NexGenDriven", 5, "NexGen Inc., Advanced Micro Devices"},
        {"CentaurHauls", 6, "IDT\\Centaur, Via Inc."},
        {"RiseRiseRise", 7, "Rise"},
        {"GenuineTMx86", 8, "Transmeta"},
        {"TransmetaCPU", 8, "Transmeta"},
        {"Geode By NSC", 2, "National Semiconductor"},
        {"genuineintel", 9, "Unknown Manufacturer"},
    };
    for (const auto& c : cases) {
        Vendor(c.vendor, Signature(4, 0));
        CProcessorInfo info;
        EXPECT_STREQ(info.GetVendorString(), c.vendor);
        EXPECT_EQ(info.GetVendorCode(), c.code) << c.vendor;
        EXPECT_STREQ(info.GetVendorName(), c.manufacturer) << c.vendor;
    }
}

TEST_F(ProcessorInfoTest, ModelNamesFromTheTables) {
    // For Intel family 15 the extended family matters too: model 5 is named with extended family 1
    // but gives an empty name with 2. An unlisted family gets the vendor's own unknown text, and
    // an unknown vendor the general one.
    const struct {
        const char* vendor;
        uint32_t signature;
        const char* name;
    } cases[] = {
        {"GenuineIntel", Signature(6, 9), "Unknown P6 family"},  // extended leaves refused below family 15
        {"GenuineIntel", Signature(5, 7), "P54C"},
        {"GenuineIntel", Signature(5, 8), "P55C (0.25\u00b5m)"},
        {"GenuineIntel", Signature(6, 11), "Pentium\u00ae III (0.13 \u00b5m) With 256 Or 512 KB On-Die L2 Cache "},
        {"GenuineIntel", Signature(15, 2), "Pentium\u00ae IV (0.13 \u00b5m)"},
        {"GenuineIntel", Signature(15, 5, 0, 1), "Intel McKinley (IA-64)"},
        {"GenuineIntel", Signature(15, 5, 0, 2), ""},
        {"GenuineIntel", Signature(9, 0), "Unknown Intel family"},
        {"AuthenticAMD", Signature(4, 14), "5x86"},
        {"AuthenticAMD", Signature(6, 8), "Athlon\u2122 XP (Thoroughbred core)"},
        {"AuthenticAMD", Signature(7, 0), "Unknown AMD family"},
        {"Geode By NSC", Signature(5, 5), "Cx486SLC \\ DLC \\ Cx486S A-Step"},
        {"CyrixInstead", Signature(6, 7), "WinChip C5B\\C5C Core"},
        {"CyrixInstead", Signature(4, 1), "Unknown Cx5x86 family"},
        {"CentaurHauls", Signature(6, 6), "VIA Cyrix III - Samuel"},
        {"GenuineTMx86", Signature(5, 4), "Crusoe TM3x00 and TM5x00"},
        {"GenuineTMx86", Signature(6, 4), "Unknown Transmeta family"},
        {"SiS SiS SiS ", Signature(5, 0), "Unknown family"},
    };
    for (const auto& c : cases) {
        Vendor(c.vendor, c.signature);
        CProcessorInfo info;
        EXPECT_STREQ(info.GetName(), c.name) << c.vendor << " " << std::hex << c.signature;
        EXPECT_STREQ(info.GetVendorString(), c.vendor) << "a long name must leave the vendor string intact";
    }
}

TEST_F(ProcessorInfoTest, SignatureFieldsAndNumberTexts) {
    Vendor("GenuineIntel", 0x0FF3A6E5u /* ext family 0xFF, ext model 3, type 2, family 6, model 14, stepping 5 */);
    // Replaces the signature just set. From the top, 0x0FF326E5 reads as extended family 0xFF,
    // extended model 3, type 2, family 6, model 0xE and stepping 5; the texts are decimal, so the
    // model is 14.
    cpu.leaves[1].eax = 0x0FF326E5u;
    CProcessorInfo info;
    EXPECT_EQ(info.GetExtendedFamily(), 0xFF);
    EXPECT_EQ(info.GetExtendedModel(), 3);
    EXPECT_STREQ(info.GetNumberText1(), "2");
    EXPECT_STREQ(info.GetNumberText2(), "6");
    EXPECT_STREQ(info.GetNumberText3(), "14");
    EXPECT_STREQ(info.GetNumberText4(), "5");

    char frame[32] = {};
    g_pszCpuModelText = frame;  // while a main frame provides its buffers, the texts go there
    // Compares the addresses, not the texts: the getter has to return the frame's own buffer.
    EXPECT_EQ(info.GetNumberText3(), frame);
    EXPECT_STREQ(frame, "14");
    g_pszCpuModelText = nullptr;
}

TEST_F(ProcessorInfoTest, BrandStringTrimmedOnIntelOnly) {
    auto brand = [&](const char* text48) {
        // The 48 characters are split over three leaves of 16 bytes, each as EAX, EBX, ECX, EDX
        // with four bytes.
        for (uint32_t i = 0; i < 3; ++i) {
            const char* p = text48 + 16 * i;
            cpu.leaves[0x80000002u + i] = {Word(p), Word(p + 4), Word(p + 8), Word(p + 12)};
        }
        cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
    };
    const char text[49] = "      Intel(R) Pentium(R) 4 CPU 3.00GHz         ";
    brand(text);
    Vendor("GenuineIntel", Signature(15, 4));
    {
        CProcessorInfo info;
        // Only the leading spaces go; the padding at the end stays.
        EXPECT_STREQ(info.GetName(), "Intel(R) Pentium(R) 4 CPU 3.00GHz         ");
    }
    Vendor("AuthenticAMD", Signature(15, 4));
    brand(text);
    {
        CProcessorInfo info;
        EXPECT_STREQ(info.GetName(), text);
    }
    // One failing leaf of the three is enough: no partial brand is shown, and the AMD table has no
    // name for family 15.
    cpu.faulting.insert(0x80000003u);  // a faulting brand leaf takes the model table
    {
        CProcessorInfo info;
        EXPECT_STREQ(info.GetName(), "Unknown AMD family");
    }
}

TEST_F(ProcessorInfoTest, IntelCacheDescriptors) {
    const struct {
        // Each register packs four bytes; the lowest byte of EAX is the leaf's repeat count, not a
        // descriptor. In the fourth row EAX 0x0C080601 holds 0x06, 0x08 and 0x0C: the larger
        // instruction cache, 16 KB, plus 16 KB of data make 32. A size of -1 means unknown, and 0
        // that there is no such cache.
        uint32_t eax, ebx, ecx, edx;
        int l1, l2, l3;
        const char* what;
    } cases[] = {
        {0x00000001u, 0, 0, 0x40u, -1, 0, -1, "0x40 alone"},
        {0x00000001u, 0, 0, 0xB0u, -1, -1, -1, "0xB0 is above 0x9B"},
        {0x00000001u, 0, 0, 0x2Cu, -1, -1, -1, "0x2C is not in the table"},
        {0x0C080601u, 0x43u, 0x22u, 0u, 16 + 16, 512, 512, "largest instruction (0x08) + data, L2, L3"},
        {0x00007001u, 0x40u, 0, 0x0A45u, 8, 2048, -1, "data alone, 0x40 after a size keeps it"},
        {0x00007101u, 0, 0, 0, 16, -1, -1, "trace cache when no L1 is known"},
    };
    for (const auto& c : cases) {
        Vendor("GenuineIntel", Signature(6, 8));
        cpu.leaves[2] = {c.eax, c.ebx, c.ecx, c.edx};
        CProcessorInfo info;
        EXPECT_EQ(info.GetCacheSize(0x8000), c.l1) << c.what;
        EXPECT_EQ(info.GetCacheSize(0x10000), c.l2) << c.what;
        EXPECT_EQ(info.GetCacheSize(0x20000), c.l3) << c.what;
    }
    EXPECT_EQ(CProcessorInfo().GetCacheSize(0x4000), -1);
}

TEST_F(ProcessorInfoTest, ExtendedCacheAndFeatures) {
    Vendor("AuthenticAMD", Signature(6, 4), 1u << 23);
    cpu.leaves[0x80000000u] = {0x80000006u, 0, 0, 0};
    cpu.leaves[0x80000001u] = {0, 0, 0, (1u << 31) | (1u << 22) | (1u << 19)};
    // The top byte holds the size in KB, of the data cache in ECX and of the instruction cache in
    // EDX: 64 + 64 gives the 128 expected below.
    cpu.leaves[0x80000005u] = {0, 0, 64u << 24, 64u << 24};
    cpu.leaves[0x80000006u] = {0, 0, 256u << 16, 0};
    CProcessorInfo info;
    EXPECT_EQ(info.GetCacheSize(0x8000), 128);
    EXPECT_EQ(info.GetCacheSize(0x10000), 256);
    EXPECT_TRUE(info.HasFeature(0x10));   // 3DNow!
    EXPECT_TRUE(info.HasFeature(0x2));    // MMX+ on AMD
    EXPECT_TRUE(info.HasFeature(0x1000)); // extended MMX
    EXPECT_TRUE(info.HasFeature(0x80));
    EXPECT_FALSE(info.HasFeature(0x20 | 0x100));  // 0x100 names no feature
}

TEST_F(ProcessorInfoTest, HasFeatureAnyBitOfTheMask) {
    Vendor("GenuineIntel", Signature(6, 8), 1u << 23);  // MMX, no cache descriptors
    // 0xB0 yields no cache size, so L1 stays unknown and MMX alone has to satisfy the mixed mask.
    cpu.leaves[2] = {0x00000001u, 0, 0, 0xB0u};
    CProcessorInfo mmx;
    EXPECT_TRUE(mmx.HasFeature(0x8001));
    EXPECT_FALSE(mmx.HasFeature(0x8000));

    // Writes leaf 1 again without the MMX bit, which turns the case round: now just the cache part
    // of the mask holds.
    Vendor("GenuineIntel", Signature(6, 8));
    cpu.leaves[2] = {0x00000001u, 0, 0, 0x0Au};  // L1 data 8 KB
    CProcessorInfo l1;
    EXPECT_TRUE(l1.HasFeature(0x8001));
    EXPECT_FALSE(l1.HasFeature(0x1));
}

TEST_F(ProcessorInfoTest, SseEnabledOnlyWhenTheInstructionRuns) {
    Vendor("GenuineIntel", Signature(6, 8), 1u << 25);
    EXPECT_TRUE(CProcessorInfo().HasFeature(0x800));
    cpu.sseExecutes = false;
    CProcessorInfo disabled;
    // The two bits part here: 0x4 reports what CPUID claims, 0x800 what the trial instruction
    // proved.
    EXPECT_TRUE(disabled.HasFeature(0x4));
    EXPECT_FALSE(disabled.HasFeature(0x800));
}

TEST_F(ProcessorInfoTest, HyperThreadingFieldsOnIntel) {
    const uint32_t edx = (1u << 28) | (1u << 9);
    // In EBX, 0x07100000 has 0x10 in bits 16 to 23, the 16 logical processors, and 7 in the top
    // byte, the APIC id. EDX bits 28 and 9 announce the two fields.
    Vendor("GenuineIntel", Signature(6, 8), edx, 0x07100000u);
    CProcessorInfo intel;
    EXPECT_EQ(intel.GetLogicalProcessorCount(), 16);
    EXPECT_EQ(intel.GetApicId(), 7);
    Vendor("AuthenticAMD", Signature(6, 8), edx, 0x07100000u);
    CProcessorInfo amd;
    EXPECT_EQ(amd.GetLogicalProcessorCount(), 0);
    EXPECT_EQ(amd.GetApicId(), 0);
}

TEST_F(ProcessorInfoTest, SerialNumberText) {
    Vendor("GenuineIntel", Signature(6, 8), 1u << 18);
    // Leaf 3 is not in the table and answers zeros, which still print as a full number of six
    // groups.
    CProcessorInfo zero;
    EXPECT_STREQ(zero.GetSerialNumber(), "0000-0000-0000-0000-0000-0000");
    // EBX, ECX and EDX follow one another in the text, each as two groups of four lower-case
    // digits.
    cpu.leaves[3] = {0, 0x0123ABCDu, 0x456789EFu, 0xFEDCBA98u};
    CProcessorInfo info;
    EXPECT_STREQ(info.GetSerialNumber(), "0123-abcd-4567-89ef-fedc-ba98");
    cpu.leaves[1].edx = 0;
    EXPECT_STREQ(CProcessorInfo().GetSerialNumber(), "");
}

TEST_F(ProcessorInfoTest, PowerManagementOnDemand) {
    Vendor("AuthenticAMD", Signature(6, 8));
    cpu.leaves[0x80000000u] = {0x80000007u, 0, 0, 0};
    // 0x5 sets bits 0 and 2. Bit n appears as 0x100000 shifted left by n, so 0x100000 and 0x400000
    // are on and 0x200000 is off.
    cpu.leaves[0x80000007u] = {0, 0, 0, 0x5u};
    CProcessorInfo info;
    EXPECT_FALSE(info.HasFeature(0x100000));  // the constructor does not probe
    EXPECT_TRUE(info.DetectPowerManagement());
    EXPECT_TRUE(info.HasFeature(0x100000));
    EXPECT_FALSE(info.HasFeature(0x200000));
    EXPECT_TRUE(info.HasFeature(0x400000));
    // With the highest extended leaf now below 0x80000007 a new probe fails and also clears the
    // flags of the first one, so no old result lingers.
    cpu.leaves[0x80000000u].eax = 0x80000006u;
    EXPECT_FALSE(info.DetectPowerManagement());
    EXPECT_FALSE(info.HasFeature(0x500000));
}

TEST_F(ProcessorInfoTest, NoCpuidLeavesEverythingEmpty) {
    // Leaf 0 decides whether CPUID counts as present; after its fault the cache size and the speed
    // are -1, and the vendor string and name stay empty.
    cpu.faulting.insert(0);
    CProcessorInfo info;
    EXPECT_FALSE(info.IsCpuidSupported());
    EXPECT_STREQ(info.GetVendorString(), "");
    EXPECT_STREQ(info.GetName(), "");
    EXPECT_EQ(info.GetSpeedMHz(), -1);
    EXPECT_EQ(info.GetCacheSize(0x8000), -1);
    EXPECT_STREQ(info.GetVendorName(), "Advanced Micro Devices");  // code 0 until a vendor is read
}

TEST_F(ProcessorInfoTest, FaultingLeafTakesTheFallback) {
    Vendor("GenuineIntel", Signature(6, 8));
    cpu.faulting.insert(2);
    CProcessorInfo info;
    EXPECT_EQ(info.GetCacheSize(0x8000), -1);
    EXPECT_STREQ(info.GetName(), "Pentium\u00ae III (0.18 \u00b5m) With 256 KB On-Die L2 Cache ");
}

TEST_F(ProcessorInfoTest, ClockFromTheTimeStampCounter) {
    SteppingCounter();
    // 50 ms at 1 MHz is 50,000 ticks, 50 readings of the counter; each time-stamp reading moves 3 GHz x 1 ms.
    cpu.tscStep = 3000000;
    Vendor("GenuineIntel", Signature(6, 8));
    EXPECT_EQ(CProcessorInfo().GetSpeedMHz(), -1) << "no TSC, no clock";
    cpu.leaves[1].edx = kTscBit;
    CProcessorInfo info;
    // The speed comes from the difference of two measurements. Both see exactly one step of
    // 3,000,000, whatever time passes between their readings, so the difference is 0.
    EXPECT_EQ(info.GetSpeedMHz(), 0) << "the fake counter does not tie the time stamp to the delay";

    // Tie the time stamp to the performance counter: 2,000 cycles per microsecond = 2 GHz.
    auto ticks = std::make_shared<LONGLONG>(0);
    win32::SetPerformanceCounter(
        [ticks](LARGE_INTEGER* now) {
            // Moves 7 microseconds a reading. At 2,000 cycles per tick, 50 ms make about
            // 100,000,000 cycles, and divided by 50,000 microseconds this is 2000 MHz; the last
            // step may overshoot, hence the tolerance of 1.
            now->QuadPart = (*ticks += 7);
            return TRUE;
        },
        [](LARGE_INTEGER* frequency) {
            frequency->QuadPart = 1000000;
            return TRUE;
        });
    struct Tied : TableSource {
        std::shared_ptr<LONGLONG> ticks;
        bool ReadTimeStamp(uint64_t* out) override {
            *out = static_cast<uint64_t>(*ticks) * 2000;
            return true;
        }
    } tied;
    tied.leaves = cpu.leaves;
    tied.ticks = ticks;
    sysinfo::SetCpuidSource(&tied);
    EXPECT_NEAR(CProcessorInfo().GetSpeedMHz(), 2000, 1);
}

TEST_F(ProcessorInfoTest, FailingFrequencyGivesZeroMHz) {
    win32::SetPerformanceCounter(nullptr, [](LARGE_INTEGER*) { return FALSE; });
    Vendor("GenuineIntel", Signature(6, 8), kTscBit);
    cpu.tscStep = 49999;
    EXPECT_EQ(CProcessorInfo().GetSpeedMHz(), 0);
    cpu.tscFaults = true;  // both measurements -1: the difference is 0
    EXPECT_EQ(CProcessorInfo().GetSpeedMHz(), 0);
}

std::string CpuinfoField(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // True only if the line starts with the key. The value begins two characters past the
        // colon, so the space is skipped. The first processor listed answers for all, and an
        // absent file or key gives an empty text.
        if (line.rfind(key, 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "";
}

TEST(ProcessorInfoNative, MatchesThisMachine) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "CPUID exists on x86-64 only";
#endif
    sysinfo::SetCpuidSource(nullptr);
    CProcessorInfo info;
    ASSERT_TRUE(info.IsCpuidSupported());
    EXPECT_EQ(info.GetVendorString(), CpuinfoField("vendor_id"));
    EXPECT_TRUE(info.HasFeature(0x4)) << "SSE always exists on x86-64";
    EXPECT_TRUE(info.HasFeature(0x800));
    const std::string mhz = CpuinfoField("cpu MHz");
    if (mhz.empty() || !info.HasTsc()) GTEST_SKIP() << "no clock to compare";
    // The time-stamp counter runs at the nominal clock; cpu MHz may show a scaled one, and a busy
    // machine can preempt one 50 ms measurement: the closest of five counts, within a quarter.
    const double expected = std::stod(mhz);
    double closest = info.GetSpeedMHz();
    // Up to four more counts, stopping as soon as one is near enough: for 2000 MHz anything from
    // 1500 to 2500. The nearest so far is kept, so a later poor count cannot spoil the result.
    for (int i = 0; i < 4 && std::abs(closest - expected) > expected * 0.25; ++i) {
        const double again = CProcessorInfo().GetSpeedMHz();
        if (std::abs(again - expected) < std::abs(closest - expected)) closest = again;
    }
    EXPECT_NEAR(closest, expected, expected * 0.25);
}

}  // namespace
