// The starts of the engine's workers: the recovery writers' destination is checked before anything
// runs, and a start that cannot go ahead leaves the busy flag down so the progress dialog does not
// wait for nothing.
#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"

bool CRecoveryEngine::AcceptRecoveryDestination(const char* destination, std::atomic<uint8_t>* busyFlag,
                                                std::string* folder) {
    *folder = NormaliseDestination(destination);
    const std::string refusal = CheckRecoveryDestination(*folder, m_szDevicePath);
    if (refusal.empty()) return true;
    ShowMessage(refusal);
    if (busyFlag) *busyFlag = 0;
    return false;
}

int CRecoveryEngine::StartWorker(unsigned(__stdcall* procedure)(void*), void* block,
                                         std::atomic<uint8_t>* busyFlag) {
    g_bStopRequested = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, procedure, block, 0, nullptr);
    m_hWorker = reinterpret_cast<HANDLE>(thread);
    if (!thread) {
        ShowThreadStartFailure(GetLastError());
        // No worker will lower it, and the phases without Cancel would wait for it.
        if (busyFlag) *busyFlag = 0;
    }
    return 0;
}

int CRecoveryEngine::RequestStop() {
    g_bStopRequested = 1;
    return 0;
}
