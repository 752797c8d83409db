// Times whole child processes, so every side of a comparison pays for its own start-up, work and
// teardown: fork and exec, output to /dev/null, wall time from fork to wait4, peak resident memory
// and CPU time from the child's rusage.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ChildCommand {
    ChildCommand(std::vector<std::string> arguments = {}, std::string folder = {})
        : argv(std::move(arguments)), workingDir(std::move(folder)) {}
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::string workingDir;         // empty: the driver's
    std::string stdoutPath = "/dev/null";  // empty: the driver's own
    std::string stderrPath = "/dev/null";
};

struct ChildRun {
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user + system
    long peakKiB = 0;       // ru_maxrss
    int exitCode = -1;      // -1 when it did not exit normally
};

ChildRun RunChild(const ChildCommand& command);

// One side of a comparison; the first side of a comparison is ours, the others references.
struct Side {
    std::string title;
    ChildCommand command;
    // Untimed, before every run of this side (e.g. empty its output folder).
    std::function<void()> prepare;
    // Reads the check run's stdout and stderr (and whatever it wrote) and says what work was done.
    std::function<std::string(const std::string& out, const std::string& err)> describe;
};

struct SideResult {
    std::string title;
    std::string work;  // describe's answer for the check run
    std::vector<double> seconds, cpuSeconds;
    long peakKiB = 0;  // the largest of the timed runs
    int failedRuns = 0;  // runs that exited with a non-zero code
    double Median() const;
    double Min() const;
    double MedianCpu() const;
};

// Warms the page cache with an untimed `cat image > /dev/null` (after dropping the image's cached
// pages, so they are those a read brings in), gives every side one untimed check run whose output
// `describe` reads, then `runs` rounds, each running every side once in turn so a change in the
// machine's load falls on all sides alike. `scratch` holds the check run's output.
std::vector<SideResult> Compare(const std::string& image, const std::vector<Side>& sides, int runs,
                                const std::string& scratch);

// One row per side: median and minimum wall time, median CPU time, throughput when `mibPerRun` is
// positive, peak memory, and for each reference the ratio of medians ours / reference.
void PrintComparison(const std::string& heading, const std::vector<SideResult>& results, double mibPerRun);

}  // namespace bench
