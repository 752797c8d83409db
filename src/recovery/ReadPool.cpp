/*
 * Runs queued jobs on a fixed set of threads and hands each result back by its ticket. Start
 * queues a job, Run takes it from the front and stores its result, and Wait removes that result. A
 * pool without threads runs its queue inside Wait or WaitAll. One mutex guards the queue, the
 * results and the counters, and it is released while a job runs.
 */
#include "recovery/ReadPool.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<uint64_t> g_threadsStarted{0};
}  // namespace

ReadPool::ReadPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
    g_threadsStarted += static_cast<uint64_t>(std::max(threads, 0));
}

uint64_t ReadPool::ThreadsStarted() { return g_threadsStarted.load(); }

ReadPool::~ReadPool() {
    {
        // Set under the mutex, so a thread about to sleep cannot miss the wake-up that follows.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// Eight processors give 4 threads, three give 2; a count of 0 (unknown) becomes -1 and is raised
// to 1.
int ReadPool::DefaultThreads() {
    // Asked once: the count comes from a system file, and every span and block ring asks.
    static const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 4);
    return threads;
}

uint64_t ReadPool::Start(Job job) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        queue_.emplace_back(ticket, std::move(job));
    }
    if (!threads_.empty()) work_.notify_one();
    return ticket;
}

uint32_t ReadPool::Wait(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (const auto found = results_.find(ticket); found != results_.end()) {
            const uint32_t result = found->second;
            // The result leaves the map here, so a second Wait for the same ticket would find
            // nothing.
            results_.erase(found);
            return result;
        }
        if (threads_.empty()) {
            if (queue_.empty()) return 0;  // no such job
            // No threads: run the jobs in order in this one, up to the one waited for.
            auto [queued, job] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            const uint32_t result = job();
            lock.lock();
            results_.emplace(queued, result);
            continue;
        }
        done_.wait(lock);
    }
}

void ReadPool::WaitAll() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty() && threads_.empty()) {
        auto job = std::move(queue_.front().second);
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    // An empty queue is not enough: a job being run has left the queue already, and running_
    // accounts for it.
    done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    results_.clear();
}

void ReadPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // Quitting alone does not end the thread; jobs still queued are run first.
        if (queue_.empty()) return;  // quitting, nothing left
        auto [ticket, job] = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        const uint32_t result = job();
        lock.lock();
        --running_;
        results_.emplace(ticket, result);
        // Waiters wait for different tickets, so all are woken and each looks for its own.
        done_.notify_all();
    }
}
