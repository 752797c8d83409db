#include "child_timing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_files.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Pages that an image's maker wrote stay cached in the small pieces it wrote them in, and a copy
// out of those costs about half again as much as out of pages a read brought in (measured on the
// one-file recovery image). Dropped before the warming read, every side finds what a read leaves.
void DropCachedPages(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    ::close(file);
}

// Points descriptor `target` at `path` (kept as it is when `path` is empty).
bool Redirect(int target, const std::string& path, int flags) {
    if (path.empty()) return true;
    const int file = ::open(path.c_str(), flags, 0644);
    return file >= 0 && ::dup2(file, target) >= 0 && ::close(file) == 0;
}

// In the child: stdin from /dev/null, the two outputs to their files, then exec. Only
// async-signal-safe calls between fork and exec.
[[noreturn]] void ExecChild(const ChildCommand& command, char* const* argv) {
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    if (!Redirect(0, "/dev/null", O_RDONLY) || !Redirect(1, command.stdoutPath, kWrite) ||
        !Redirect(2, command.stderrPath, kWrite))
        ::_exit(126);
    if (!command.workingDir.empty() && ::chdir(command.workingDir.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv);
    ::_exit(127);
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

ChildRun RunChild(const ChildCommand& command) {
    // The argument vector is built before the fork: the child may not allocate.
    std::vector<char*> argv;
    for (const std::string& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) ExecChild(command, argv.data());
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double SideResult::Median() const { return MedianOf(seconds); }
double SideResult::Min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
double SideResult::MedianCpu() const { return MedianOf(cpuSeconds); }

std::vector<SideResult> Compare(const std::string& image, const std::vector<Side>& sides, int runs,
                                const std::string& scratch) {
    DropCachedPages(image);
    RunChild({{"cat", image}});
    std::vector<SideResult> results(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        const Side& side = sides[i];
        results[i].title = side.title;
        ChildCommand check = side.command;
        check.stdoutPath = scratch + "/check.out";
        check.stderrPath = scratch + "/check.err";
        if (side.prepare) side.prepare();
        const ChildRun run = RunChild(check);
        results[i].work = side.describe ? side.describe(ReadText(check.stdoutPath), ReadText(check.stderrPath)) : "";
        if (run.exitCode != 0) results[i].work += " [check run exit code " + std::to_string(run.exitCode) + "]";
    }
    for (int round = 0; round < runs; ++round)
        for (size_t i = 0; i < sides.size(); ++i) {
            if (sides[i].prepare) sides[i].prepare();
            const ChildRun run = RunChild(sides[i].command);
            results[i].seconds.push_back(run.seconds);
            results[i].cpuSeconds.push_back(run.cpuSeconds);
            results[i].peakKiB = std::max(results[i].peakKiB, run.peakKiB);
            results[i].failedRuns += run.exitCode != 0;
        }
    return results;
}

void PrintComparison(const std::string& heading, const std::vector<SideResult>& results, double mibPerRun) {
    const size_t runs = results.empty() ? 0 : results[0].seconds.size();
    std::printf("\n== %s (%zu runs, warm page cache)\n", heading.c_str(), runs);
    std::printf("%-38s %9s %9s %9s %9s %9s %10s  %s\n", "side", "median s", "min s", "cpu s", "MiB/s", "peak MiB",
                "ours/this", "work (check run)");
    for (const SideResult& result : results) {
        char speed[32] = "-", ratio[32] = "-";
        if (mibPerRun > 0 && result.Median() > 0)
            std::snprintf(speed, sizeof speed, "%.1f", mibPerRun / result.Median());
        if (&result != &results[0] && result.Median() > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", results[0].Median() / result.Median());
        std::string work = result.work;
        if (result.failedRuns) work += " [" + std::to_string(result.failedRuns) + " runs failed]";
        std::printf("%-38s %9.3f %9.3f %9.3f %9s %9.1f %10s  %s\n", result.title.c_str(), result.Median(), result.Min(),
                    result.MedianCpu(), speed, result.peakKiB / 1024.0, ratio, work.c_str());
    }
    std::fflush(stdout);
}

}  // namespace bench
