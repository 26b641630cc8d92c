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
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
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

// The ticket holds a loop's generation, its task count and the next task
// index, so a worker that claims a task knows in one atomic step that the
// claim belongs to the loop it woke for and is within its count; a worker
// late from an earlier loop can never claim a task of the current one.
namespace {
constexpr int kIndexBits = 18;
constexpr std::uint64_t kIndexMask = (std::uint64_t(1) << kIndexBits) - 1;
constexpr int kMaxCount = int(kIndexMask);

std::uint64_t ticketOf(std::uint32_t generation, int count)
{
    return (std::uint64_t(generation & 0xfffffff) << (2 * kIndexBits)) | (std::uint64_t(count) << kIndexBits);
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
    if (count > kMaxCount) {
        for (int base = 0; base < count; base += kMaxCount) {
            const int n = std::min(kMaxCount, count - base);
            run(n, [&task, base](int i) { task(base + i); });
        }
        return;
    }
    std::lock_guard lock(m_runMutex);
    const std::uint32_t generation = m_generation.load() + 1;
    m_task.store(&task);
    m_done.store(0);
    m_ticket.store(ticketOf(generation, count));
    m_generation.store(generation, std::memory_order_release);
    m_generation.notify_all();
    work(generation);
    while (m_done.load(std::memory_order_acquire) < count)
        relax();
}

void ComputePool::work(std::uint32_t generation)
{
    const std::uint64_t mine = std::uint64_t(generation & 0xfffffff);
    std::uint64_t ticket = m_ticket.load();
    while (true) {
        const int index = int(ticket & kIndexMask);
        const int count = int((ticket >> kIndexBits) & kIndexMask);
        if ((ticket >> (2 * kIndexBits)) != mine || index >= count)
            return;
        if (!m_ticket.compare_exchange_weak(ticket, ticket + 1))
            continue;
        (*m_task.load())(index);
        m_done.fetch_add(1, std::memory_order_release);
        ticket = m_ticket.load();
    }
}

void ComputePool::workerLoop()
{
    std::uint32_t seen = m_generation.load();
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
        work(generation);
    }
}

} // namespace kolu
