// Engine exceptions (checks that could ask the user to ignore or cancel), the progress timer, the
// size text and the engine's process-wide state that every CFatEngine construction resets.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/MakerAddresses.h"
#include "fs/fat/FatLib.h"

// Keeps one exception record, its handler and the quiet count in plain globals shared by the whole
// process. A throw formats the record, passes it to the installed or default handler, frees it and
// returns the handler's answer. In quiet mode no handler runs and the record stays readable until
// it is released, replaced by the next throw, or cleared by an engine reset. The timer functions
// work on the caller's timer and report through its callback.
FatFsType g_fatFsTypeFat16{nullptr, "FAT16"};
FatFsType g_fatFsTypeFat32{nullptr, "FAT32"};
FatFsType* g_fatRegisteredTypes = nullptr;

namespace {

// Owned here together with its separately allocated text, so both must be deleted wherever the
// record is dropped.
FatException* g_currentException = nullptr;
bool g_exceptionDispatching = false;
int g_quietCount = 0;
std::string g_errorTypeName = "Error!";
FatExceptionHandler g_installedHandler = nullptr;

// Ends in mid-sentence because the default handler prints the exception's text directly after it.
constexpr const char* kBugNotice =
    "A bug has been detected. Please email a bug report to " KORVALUNE_MAKER_SUPPORT_ADDRESS " "
    "containing the version ";

int DefaultHandler(const FatException* exception) {
    if (exception->type == FAT_EXCEPTION_BUG)
        std::fputs(kBugNotice, stderr);
    else
        std::fprintf(stderr, "%s: ", fat_exception_type_name(exception->type));
    std::fprintf(stderr, "%s\n", exception->text);
    // With nobody to ask, an answer is possible just when exactly one option is offered. A
    // combination such as ignore or cancel is a real choice and comes back as unhandled.
    int options = exception->options;
    return options == FAT_OPTION_OK || options == FAT_OPTION_IGNORE || options == FAT_OPTION_CANCEL ? options
                                                                                                     : FAT_OPTION_UNHANDLED;
}

}  // namespace

void fat_reset_engine_state(const char* errorTypeName) {
    if (g_currentException) {
        delete[] g_currentException->text;
        delete g_currentException;
    }
    g_currentException = nullptr;
    g_exceptionDispatching = false;
    g_quietCount = 0;
    g_errorTypeName = errorTypeName ? errorTypeName : "";
    g_fatFsTypeFat16 = FatFsType{nullptr, "FAT16"};
    g_fatFsTypeFat32 = FatFsType{nullptr, "FAT32"};
    g_fatRegisteredTypes = nullptr;
    g_installedHandler = nullptr;
}

FatExceptionHandler fat_set_exception_handler(FatExceptionHandler handler) {
    FatExceptionHandler previous = g_installedHandler;
    g_installedHandler = handler;
    return previous;
}

const char* fat_exception_type_name(FatExceptionType type) {
    switch (type) {
        case FAT_EXCEPTION_INFORMATION: return "Information";
        case FAT_EXCEPTION_WARNING: return "Warning";
        // The pointer belongs to g_errorTypeName and may dangle after the next engine reset, so it
        // should not be kept.
        case FAT_EXCEPTION_ERROR: return g_errorTypeName.c_str();
        case FAT_EXCEPTION_FATAL: return "Fatal";
        case FAT_EXCEPTION_BUG: return "Bug";
        case FAT_EXCEPTION_NO_FEATURE: return "No Implementation";
    }
    return "";
}

void fat_release_exception() {
    if (!g_exceptionDispatching) return;
    if (g_currentException) {
        delete[] g_currentException->text;
        delete g_currentException;
    }
    g_currentException = nullptr;
    g_exceptionDispatching = false;
}

const FatException* fat_current_exception() { return g_exceptionDispatching ? g_currentException : nullptr; }

int fat_throw_exception(FatExceptionType type, int32_t options, const char* format, ...) {
    // A record left over from quiet mode is still held at this point; overwriting the pointer
    // without releasing it would leak it.
    if (g_exceptionDispatching) fat_release_exception();
    auto* exception = new (std::nothrow) FatException{};
    char* text = exception ? new (std::nothrow) char[kFatExceptionTextSize]() : nullptr;
    if (!exception || !text) {
        // Covers both failures: deleting null does nothing, and the text is allocated after the
        // record, so no text can be left behind here.
        delete exception;
        std::fputs("Out of memory in exception handler!\n", stderr);
        return 0;
    }
    exception->text = text;
    exception->type = type;
    exception->options = options;
    va_list args;
    va_start(args, format);
    // Longer messages are cut to the buffer size, including the terminating zero.
    std::vsnprintf(text, kFatExceptionTextSize, format, args);
    va_end(args);
    g_currentException = exception;
    g_exceptionDispatching = true;
    if (g_quietCount > 0) return FAT_OPTION_UNHANDLED;
    // The handler sees the record for the duration of this call and must copy what it wants to
    // keep. Throwing or constructing an engine inside it would free the record under it.
    int answer = g_installedHandler ? g_installedHandler(exception) : DefaultHandler(exception);
    fat_release_exception();
    return answer;
}

void fat_quiet_begin() { ++g_quietCount; }

void fat_quiet_end() {
    // An engine reset between begin and end already zeroes the count; without this test the late
    // end would push it below zero, and the next begin would not silence anything.
    if (g_quietCount > 0) --g_quietCount;
}

// A prediction that has already passed is moved up to the present, so the callback does not see an
// end time earlier than now.
void fat_timer_touch(FatTimer* timer) {
    if (!timer) return;
    timer->now = static_cast<int32_t>(std::time(nullptr));
    if (timer->predictedEnd < timer->now) timer->predictedEnd = timer->now;
    if (timer->callback) timer->callback(timer, timer->context);
}

void fat_timer_update(FatTimer* timer, float fraction) {
    if (!timer) return;
    timer->now = static_cast<int32_t>(std::time(nullptr));
    timer->fraction = fraction;
    // Extrapolates from the elapsed time: 20 seconds at a fraction of 0.25 predict an end 80
    // seconds after the start. A fraction of 0 keeps the earlier prediction and avoids dividing by
    // zero.
    if (fraction != 0.0f)
        timer->predictedEnd = timer->start + static_cast<int32_t>((timer->now - timer->start) / fraction);
    fat_timer_touch(timer);
}

void fat_timer_set_state(FatTimer* timer, const char* stateName) {
    if (!timer) return;
    timer->stateName = stateName ? stateName : "";
    fat_timer_touch(timer);
}

// Returns 1 in every case, so the result does not tell whether text was written. Sizes of kEB and
// above leave the string as it was; 1,536 bytes give "1.50 KB".
int fat_format_size_text(double bytes, std::string* text) {
    if (!text) return 1;
    constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024, kPB = kTB * 1024,
                     kEB = kPB * 1024;
    char out[64];
    if (bytes < kKB) std::snprintf(out, sizeof(out), "%.2f bite", bytes);
    else if (bytes < kMB) std::snprintf(out, sizeof(out), "%.2f KB", bytes / kKB);
    else if (bytes < kGB) std::snprintf(out, sizeof(out), "%.2f MB", bytes / kMB);
    else if (bytes <= kTB) std::snprintf(out, sizeof(out), "%.2f GB", bytes / kGB);
    else if (bytes < kPB) std::snprintf(out, sizeof(out), "%.2f TB", bytes / kTB);
    else if (bytes < kEB) std::snprintf(out, sizeof(out), "%.2f EB", bytes / kPB);
    else return 1;
    *text = out;
    return 1;
}
