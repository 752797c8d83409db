// Processor identification through CPUID: vendor, signature, features, caches, name, serial
// number and the clock measured with the time-stamp counter.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// The main frame's four 32-byte texts for the number accessors; null while no frame exists.
extern char* g_pszCpuTypeText;
extern char* g_pszCpuFamilyText;
extern char* g_pszCpuModelText;
extern char* g_pszCpuSteppingText;

namespace sysinfo {

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Where the processor's answers come from: the instructions themselves on x86-64, a table in tests.
// Each call may fault, as the instruction may raise an exception; a fault answers false.
class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    virtual bool Cpuid(uint32_t leaf, CpuidRegisters* out) = 0;
    virtual bool ExecuteSse() = 0;              // one SSE instruction (OR of XMM0 with itself)
    virtual bool ReadTimeStamp(uint64_t* out) = 0;  // RDTSC
};

// The native source: CPUID and RDTSC on x86-64, where both always exist; elsewhere every call faults.
CpuidSource& NativeCpuidSource();
// Replaces the source every later CProcessorInfo reads (null restores the native one).
void SetCpuidSource(CpuidSource* source);
CpuidSource& CurrentCpuidSource();

}  // namespace sysinfo

class CClockSpeed {
public:
    CClockSpeed();
    int GetSpeedMHz() const { return m_nSpeedMHz; }

    using DelayRoutine = void (*)(unsigned ms);
    static void Delay(unsigned ms);
    static void DelayOverhead(unsigned ms);
    static int64_t MeasureCycles(DelayRoutine routine, unsigned ms);

private:
    int32_t m_nSpeedMHz = 0;
};

class CProcessorInfo {
public:
    CProcessorInfo();
    ~CProcessorInfo();
    CProcessorInfo(const CProcessorInfo&) = delete;
    CProcessorInfo& operator=(const CProcessorInfo&) = delete;

    bool IsCpuidSupported() const;
    const char* GetVendorName() const;
    const char* GetVendorString() const { return m_szVendor; }
    const char* GetNumberText1();
    const char* GetNumberText2();
    const char* GetNumberText3();
    const char* GetNumberText4();
    const char* GetName() const { return m_szName; }
    const char* GetSerialNumber() const { return m_szSerial; }
    int GetLogicalProcessorCount() const { return m_nLogicalProcessors; }
    int GetApicId() const { return m_nApicId; }
    int GetSpeedMHz() const { return m_pClock ? m_pClock->GetSpeedMHz() : -1; }
    int GetCacheSize(int32_t mask) const;
    bool HasFeature(int32_t mask) const;
    bool DetectPowerManagement();

    int GetVendorCode() const { return m_nVendor; }
    int GetProcessorType() const { return m_nType; }
    int GetFamily() const { return m_nFamily; }
    int GetModel() const { return m_nModel; }
    int GetStepping() const { return m_nStepping; }
    int GetExtendedFamily() const { return m_nExtFamily; }
    int GetExtendedModel() const { return m_nExtModel; }
    bool HasHyperThreading() const { return m_bHyperThreading; }
    bool HasTsc() const { return m_bTsc; }

    // Holds the longest model-table names (58 characters) whole, before the vendor string.
    static constexpr size_t kNameSize = 64;

private:
    bool DetectVendor();
    bool DetectFeatures();
    bool CreateClockSpeed();
    bool IsExtendedLevelSupported(uint32_t level) const;
    bool DetectExtendedCache();
    bool DetectIntelCache();
    bool DetectExtendedFeatures();
    bool DetectBrandString();
    bool DetectIntelModelName();
    bool DetectSerialNumber();
    const char* NumberText(char* frameBuffer, char* ownBuffer, int value);

    int32_t m_nVendor = 0;
    bool m_bFpu = false, m_bTsc = false, m_bMmx = false, m_bSse = false, m_bSseEnabled = false;
    bool m_bSse2 = false, m_bIa64 = false, m_bApic = false, m_bCmov = false, m_bMtrr = false;
    bool m_bAcpi = false, m_bSerial = false, m_bThermal = false;
    int32_t m_nL1 = -1, m_nL2 = -1, m_nL3 = -1;
    bool m_b3DNow = false, m_b3DNowExt = false, m_bMultiprocessor = false, m_bMmxPlus = false;
    bool m_bExtMmx = false, m_bHyperThreading = false;
    int32_t m_nLogicalProcessors = 0, m_nApicId = 0;
    bool m_bVoltageId = false, m_bFrequencyId = false, m_bTempDiode = false;
    CClockSpeed* m_pClock = nullptr;
    int32_t m_nType = 0, m_nFamily = 0, m_nModel = 0, m_nStepping = 0, m_nExtFamily = 0, m_nExtModel = 0;
    char m_szName[kNameSize] = {};
    char m_szVendor[13] = {};
    char m_szSerial[30] = {};
    // The accessors' own texts while no main frame provides its buffers.
    char m_szNumberTexts[4][32] = {};
};
