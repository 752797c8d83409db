// Reads for the scans and writers on a few threads at once, so copies out of the page cache (or
// transfers from the disk) run side by side and alongside the caller's work on what came before.
// A read is any job that fills the caller's buffer and answers the bytes it got; the jobs of one
// pool must not share state that is not safe from several threads (positional reads are).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class ReadPool {
public:
    using Job = std::function<uint32_t()>;

    // `threads` 0 runs every job in the thread that waits for it.
    explicit ReadPool(int threads);
    ~ReadPool();  // waits for the jobs already started
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;

    // Up to four, one fewer than the machine's processors (the caller works too), at least one.
    static int DefaultThreads();
    // Threads every pool of this process has started so far.
    static uint64_t ThreadsStarted();

    // Starts a job; its ticket counts up from 0 in the order jobs are started.
    uint64_t Start(Job job);
    // Waits for a job started before and answers its result; each ticket is waited for once.
    uint32_t Wait(uint64_t ticket);
    // Waits for every job started so far (their results are dropped).
    void WaitAll();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::pair<uint64_t, Job>> queue_;
    std::unordered_map<uint64_t, uint32_t> results_;
    uint64_t nextTicket_ = 0;
    uint64_t running_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;  // last: started once the members above exist
};
