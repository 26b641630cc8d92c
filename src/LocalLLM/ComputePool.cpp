#include "LocalLLM/ComputePool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kolu {
namespace {

constexpr int kSpinRounds = 20000;

} // namespace

void ComputePool::relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

ComputePool::ComputePool(int threads)
    : m_slots(new Slot[std::size_t(std::max(1, threads))])
    , m_counts(new Count[std::size_t(std::max(1, threads))])
    , m_ahead(new Ahead[std::size_t(std::max(1, threads))])
    , m_sleep(new Sleep[std::size_t(std::max(1, threads))])
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ComputePool::~ComputePool()
{
    m_stopping.store(true);
    for (int t = 1; t < threadCount(); ++t) {
        m_slots[std::size_t(t)].generation.fetch_add(1);
        m_slots[std::size_t(t)].generation.notify_all();
    }
    for (auto &worker : m_workers)
        worker.join();
}

ComputePool &ComputePool::shared()
{
    static ComputePool pool(int(std::max(1u, std::thread::hardware_concurrency())));
    return pool;
}

// A range packs its next index and its end into one word, so that a claim
// is one fetch_add: under contention far cheaper than a compare-and-swap
// loop, and on a thread's own slot the line stays in its cache. A claim that
// returns an index below the end owns that index of whatever loop the slot
// belongs to at that moment (see work()).
namespace {
std::uint64_t rangeOf(int begin, int end)
{
    return (std::uint64_t(std::uint32_t(end)) << 32) | std::uint32_t(begin);
}
} // namespace

std::uint64_t ComputePool::tasksDone() const
{
    std::uint64_t total = 0;
    for (int t = 0; t < threadCount(); ++t)
        total += m_counts[std::size_t(t)].done.load(std::memory_order_acquire);
    return total;
}

template<class Stop>
void ComputePool::fetchAhead(int self, Stop stop)
{
    constexpr std::size_t kLine = 64;
    constexpr std::size_t kStep = 1024; // bytes of the largest range between looks at stop()
    Ahead &ahead = m_ahead[std::size_t(self)];
    const char *from[ReadAhead::kRanges];
    std::size_t bytes[ReadAhead::kRanges];
    std::size_t largest = 0;
    for (int r = 0; r < ReadAhead::kRanges; ++r) {
        from[r] = ahead.from[r].load(std::memory_order_relaxed);
        bytes[r] = from[r] ? ahead.bytes[r].load(std::memory_order_relaxed) : 0;
        largest = std::max(largest, bytes[r]);
    }
    const std::size_t steps = (largest + kStep - 1) / kStep;
    std::size_t next[ReadAhead::kRanges] = {};
    for (std::size_t step = 1; step <= steps && !stop(); ++step) {
        for (int r = 0; r < ReadAhead::kRanges; ++r) {
            const std::size_t until = bytes[r] * step / steps;
            for (; next[r] < until; next[r] += kLine)
                __builtin_prefetch(from[r] + next[r], 0, 3);
        }
    }
}

void ComputePool::run(int count, const std::function<void(int)> &task, std::span<const ReadAhead> ahead)
{
    if (count <= 0)
        return;
    if (count == 1 || m_workers.empty()) {
        for (int i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::lock_guard lock(m_runMutex);
    // A slot is reset only once every task of the last loop was counted, so
    // a worker still inside work() from it can only claim this loop's tasks.
    const int threads = threadCount();
    ++m_generation;
    for (int t = 0; t < threads; ++t) {
        Slot &slot = m_slots[std::size_t(t)];
        slot.task.store(&task, std::memory_order_relaxed);
        const ReadAhead plan = std::size_t(t) < ahead.size() ? ahead[std::size_t(t)] : ReadAhead{};
        Ahead &fetch = m_ahead[std::size_t(t)];
        for (int r = 0; r < ReadAhead::kRanges; ++r) {
            fetch.from[r].store(static_cast<const char *>(plan.from[r]), std::memory_order_relaxed);
            fetch.bytes[r].store(plan.bytes[r], std::memory_order_relaxed);
        }
        slot.range.store(rangeOf(int(std::int64_t(count) * t / threads), int(std::int64_t(count) * (t + 1) / threads)),
                         std::memory_order_release);
        if (t > 0)
            slot.generation.store(m_generation, std::memory_order_release);
    }
    // Workers asleep for a while are woken at once. One that fell asleep
    // just now may be missed here, but not after the fence below: with the
    // fence in workerLoop(), either it saw its new number before it slept or
    // that check sees it sleeping. Meanwhile this thread takes any of its
    // tasks; fencing first would hold this thread's own share back until
    // every store above had reached the other threads.
    wakeSleepers();
    work(0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wakeSleepers();
    const std::uint64_t target = m_counted + std::uint64_t(count);
    fetchAhead(0, [&] { return tasksDone() >= target; });
    while (tasksDone() < target)
        relax();
    m_counted = target;
}

void ComputePool::wakeSleepers()
{
    for (int t = 1; t < threadCount(); ++t)
        if (m_sleep[std::size_t(t)].sleeping.load(std::memory_order_relaxed))
            m_slots[std::size_t(t)].generation.notify_one();
}

void ComputePool::work(int self)
{
    const int threads = threadCount();
    std::uint64_t done = 0;
    for (int k = 0; k < threads; ++k) {
        Slot &slot = m_slots[std::size_t((self + k) % threads)];
        while (true) {
            // Looking first keeps a finished range's line shared between readers.
            std::uint64_t range = slot.range.load(std::memory_order_relaxed);
            if (std::uint32_t(range) >= std::uint32_t(range >> 32))
                break;
            range = slot.range.fetch_add(1, std::memory_order_acq_rel);
            if (std::uint32_t(range) >= std::uint32_t(range >> 32))
                break;
            // The claim may be of a loop started after this worker woke. That
            // loop cannot end before its claimed tasks are counted, so the
            // task read now is its own.
            (*slot.task.load(std::memory_order_relaxed))(int(std::uint32_t(range)));
            ++done;
        }
    }
    // Counted once per call: every claim above belongs to one loop, since a
    // loop starts only after all tasks of the one before were counted.
    if (done) {
        std::atomic<std::uint64_t> &mine = m_counts[std::size_t(self)].done;
        mine.store(mine.load(std::memory_order_relaxed) + done, std::memory_order_release);
    }
}

void ComputePool::workerLoop(int self)
{
    // The generation at construction, not at thread start: a worker that
    // starts after the first loop or after the destructor's wake-up must
    // still see the change, or it would sleep through the stop.
    Slot &slot = m_slots[std::size_t(self)];
    std::atomic<std::uint32_t> &generation = slot.generation;
    std::atomic<bool> &sleeping = m_sleep[std::size_t(self)].sleeping;
    std::uint32_t seen = 0;
    while (true) {
        std::uint32_t now = generation.load(std::memory_order_acquire);
        for (int spin = 0; now == seen; ++spin) {
            if (spin < kSpinRounds) {
                relax();
            } else {
                sleeping.store(true, std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (generation.load(std::memory_order_relaxed) == seen)
                    generation.wait(seen);
                sleeping.store(false, std::memory_order_relaxed);
                spin = 0;
            }
            now = generation.load(std::memory_order_acquire);
        }
        seen = now;
        if (m_stopping.load())
            return;
        work(self);
        fetchAhead(self, [&] { return generation.load(std::memory_order_relaxed) != seen; });
    }
}

} // namespace kolu
