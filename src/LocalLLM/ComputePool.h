#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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

    // One round of a spin waiting on another thread.
    static void relax();

    // Memory a thread fetches into its caches once it has no task left in a
    // loop, until the next loop starts: where its share of that next loop
    // begins, so that loop does not start cold while the threads wait for
    // the slowest. Ranges are fetched side by side, each in proportion to
    // its size; a null one is skipped.
    struct ReadAhead {
        static constexpr int kRanges = 3;
        const void *from[kRanges] = {};
        std::size_t bytes[kRanges] = {};
    };

    // Calls task(i) for every i in [0, count), spread over the threads, and
    // returns when all have returned. Each thread starts on its own
    // contiguous share of the indices and then helps with the others'.
    // ahead[t] is thread t's read-ahead (index 0: the caller); threads
    // beyond it have none. Tasks must not throw.
    void run(int count, const std::function<void(int)> &task, std::span<const ReadAhead> ahead = {});

private:
    // A thread's share of the current loop, all a worker needs to start on
    // one cache line: the loop's number, which wakes it, the task, and the
    // next index (low half) and end of its range. Threads can be on
    // different chips of the processor, where each line passed between
    // them costs a quarter of a microsecond, and decoding starts a hundred
    // loops per token.
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> generation{0};
        std::atomic<const std::function<void(int)> *> task{nullptr};
        std::atomic<std::uint64_t> range{0};
    };
    // Tasks a thread has run over all loops, on a line of its own that the
    // caller reads at the end; only that thread writes it (slot 0's: the
    // caller, under m_runMutex).
    struct alignas(64) Count {
        std::atomic<std::uint64_t> done{0};
    };
    // The read-ahead of a thread in the current loop. Written by the caller
    // as the loop starts, read by the thread after its tasks. A thread
    // that woke late can read it while the caller writes the next loop's and
    // mix the two; a prefetch never faults, so that costs at most some
    // wasted reads.
    struct alignas(64) Ahead {
        std::atomic<const char *> from[ReadAhead::kRanges] = {};
        std::atomic<std::size_t> bytes[ReadAhead::kRanges] = {};
    };

    // Set while a worker sleeps on its slot's generation. Waking only
    // sleepers keeps a loop free of system calls: the library's notify
    // checks a table it shares with every other waiting atomic in the
    // process, and calls the kernel whenever any of those waits. On a line
    // of its own, which the caller reads every loop and a worker writes only
    // as it sleeps and wakes; on the slot's line, which the worker takes to
    // claim its tasks, the caller's look cost a trip between the threads.
    struct alignas(64) Sleep {
        std::atomic<bool> sleeping{false};
    };

    void workerLoop(int self);
    void wakeSleepers();
    void work(int self);
    template<class Stop>
    void fetchAhead(int self, Stop stop);
    [[nodiscard]] std::uint64_t tasksDone() const;

    std::mutex m_runMutex;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<Count[]> m_counts;
    std::unique_ptr<Ahead[]> m_ahead;
    std::unique_ptr<Sleep[]> m_sleep;
    std::vector<std::thread> m_workers;
    std::uint32_t m_generation = 0; // the caller's, under m_runMutex
    std::uint64_t m_counted = 0;    // tasks of all finished loops, under m_runMutex
    std::atomic<bool> m_stopping{false};
};

} // namespace kolu
