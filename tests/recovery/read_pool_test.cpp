// The read pool runs jobs on its threads (or, without threads, in the waiting one) and hands each
// result to the one wait for its ticket, whatever order the jobs finish in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "recovery/ReadPool.h"

namespace {

TEST(ReadPool, EveryTicketGetsItsOwnResult) {
    for (const int threads : {0, 1, 4}) {
        ReadPool pool(threads);
        std::vector<uint64_t> tickets;
        for (uint32_t i = 0; i < 50; ++i) {
            tickets.push_back(pool.Start([i] {
                // Later jobs finish first now and then.
                std::this_thread::sleep_for(std::chrono::microseconds((50 - i) % 7 * 100));
                return i * 3;
            }));
        }
        for (uint32_t i = 0; i < 50; ++i) {
            EXPECT_EQ(tickets[i], i) << threads;
            EXPECT_EQ(pool.Wait(tickets[49 - i]), (49 - i) * 3) << threads;
        }
    }
}

TEST(ReadPool, WaitAllAndTheEndWaitForJobsStarted) {
    std::atomic<int> ran{0};
    {
        ReadPool pool(2);
        for (int i = 0; i < 20; ++i) pool.Start([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
                return 0u;
            });
        pool.WaitAll();
        EXPECT_EQ(ran.load(), 20);
        for (int i = 0; i < 20; ++i) pool.Start([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
                return 0u;
            });
    }  // the pool goes only after its jobs ran: they use what the caller owns
    EXPECT_EQ(ran.load(), 40);
    ReadPool inline0(0);
    EXPECT_EQ(inline0.Wait(7), 0u);  // a ticket never given: no wait for ever
}

}  // namespace
