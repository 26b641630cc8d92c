#include "LocalLLM/ComputePool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kolu {
namespace {

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr int kSpinRounds = 20000;

} // namespace

ComputePool::ComputePool(int threads)
    : m_shares(new Share[std::size_t(std::max(1, threads))])
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ComputePool::~ComputePool()
{
    m_stopping.store(true);
    m_generation.fetch_add(1);
    m_generation.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

ComputePool &ComputePool::shared()
{
    static ComputePool pool(int(std::max(1u, std::thread::hardware_concurrency())));
    return pool;
}

// A share packs its next index and its end into one word, so that a claim is
// one fetch_add: under contention far cheaper than a compare-and-swap loop,
// and on a thread's own share the line stays in its cache. A claim that
// returns an index below the end owns that index of whatever loop the share
// belongs to at that moment (see work()).
namespace {
std::uint64_t rangeOf(int begin, int end)
{
    return (std::uint64_t(std::uint32_t(end)) << 32) | std::uint32_t(begin);
}
} // namespace

void ComputePool::run(int count, const std::function<void(int)> &task)
{
    if (count <= 0)
        return;
    if (count == 1 || m_workers.empty()) {
        for (int i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::lock_guard lock(m_runMutex);
    // Order matters for a worker still inside work() from the last loop: it
    // can only claim once a share is reset, and by then the count of done
    // tasks and the task pointer are this loop's.
    m_done.store(0);
    m_task.store(&task);
    const int threads = threadCount();
    for (int t = 0; t < threads; ++t)
        m_shares[std::size_t(t)].range.store(
            rangeOf(int(std::int64_t(count) * t / threads), int(std::int64_t(count) * (t + 1) / threads)));
    m_generation.store(m_generation.load() + 1, std::memory_order_release);
    m_generation.notify_all();
    work(0);
    while (m_done.load(std::memory_order_acquire) < count)
        relax();
}

void ComputePool::work(int self)
{
    const int threads = threadCount();
    int done = 0;
    for (int k = 0; k < threads; ++k) {
        Share &share = m_shares[std::size_t((self + k) % threads)];
        while (true) {
            // Looking first keeps a finished share's line shared between readers.
            std::uint64_t range = share.range.load(std::memory_order_relaxed);
            if (std::uint32_t(range) >= std::uint32_t(range >> 32))
                break;
            range = share.range.fetch_add(1, std::memory_order_acq_rel);
            if (std::uint32_t(range) >= std::uint32_t(range >> 32))
                break;
            // The claim may be of a loop started after this worker woke. That
            // loop cannot end before its claimed tasks are counted, so the
            // task pointer read now is its own.
            (*m_task.load(std::memory_order_acquire))(int(std::uint32_t(range)));
            ++done;
        }
    }
    // Counted once per call: every claim above belongs to one loop, since a
    // loop starts only after all tasks of the one before were counted.
    if (done)
        m_done.fetch_add(done, std::memory_order_release);
}

void ComputePool::workerLoop(int self)
{
    // The generation at construction, not at thread start: a worker that
    // starts after the first loop or after the destructor's wake-up must
    // still see the change, or it would sleep through the stop.
    std::uint32_t seen = 0;
    while (true) {
        std::uint32_t generation = m_generation.load(std::memory_order_acquire);
        for (int spin = 0; generation == seen; ++spin) {
            if (spin < kSpinRounds) {
                relax();
            } else {
                m_generation.wait(seen);
                spin = 0;
            }
            generation = m_generation.load(std::memory_order_acquire);
        }
        seen = generation;
        if (m_stopping.load())
            return;
        work(self);
    }
}

} // namespace kolu
