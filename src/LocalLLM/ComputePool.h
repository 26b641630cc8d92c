#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kolu {

// A fixed set of worker threads for the network's parallel loops. Between
// loops the workers spin briefly, because decoding starts hundreds of short
// loops per token, then sleep. One loop runs at a time; the calling thread
// takes part in it.
class ComputePool {
public:
    // threads: total including the caller; at least 1.
    explicit ComputePool(int threads);
    ~ComputePool();
    ComputePool(const ComputePool &) = delete;
    ComputePool &operator=(const ComputePool &) = delete;

    // One per process, sized to the machine's hardware threads.
    [[nodiscard]] static ComputePool &shared();

    [[nodiscard]] int threadCount() const { return int(m_workers.size()) + 1; }

    // Calls task(i) for every i in [0, count), spread over the threads, and
    // returns when all have returned. Each thread starts on its own
    // contiguous share of the indices and then helps with the others'.
    // Tasks must not throw.
    void run(int count, const std::function<void(int)> &task);

private:
    // A thread's share of the current loop: next index (low half) and end.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range{0};
    };

    void workerLoop(int self);
    void work(int self);

    // What the workers spin on, what they count into and what the caller
    // writes each loop sit on separate cache lines, so that one thread's
    // write does not take a line another is reading in a loop.
    std::mutex m_runMutex;
    std::unique_ptr<Share[]> m_shares;
    std::vector<std::thread> m_workers;
    alignas(64) std::atomic<std::uint32_t> m_generation{0};
    alignas(64) std::atomic<int> m_done{0};
    alignas(64) std::atomic<const std::function<void(int)> *> m_task{nullptr};
    std::atomic<bool> m_stopping{false};
};

} // namespace kolu
