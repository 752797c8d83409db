// State shared by the write-free twins of the file-system engines.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// Set to 1 when a write-free resize ends and when a write-free move succeeds, cleared by a stop
// honoured in write-free mode. Nothing reads it; it is kept for callers that may look.
extern std::atomic<uint8_t> dry_run_finished;

// Calls an engine entry (or a call without arguments) while Scope holds the engine's device layer
// write-free. One instance per engine, named for it, beside that engine's scope.
template <class Scope>
struct WriteFreeCall {
    template <class Engine, class... Args>
    decltype(auto) operator()(Engine engine, Args&&... args) const {
        Scope scope;
        return engine(std::forward<Args>(args)...);
    }
};
