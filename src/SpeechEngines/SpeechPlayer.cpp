#include "SpeechEngines/SpeechPlayer.h"

#include "Audio/AudioResampler.h"
#include "Audio/OutputLevelEnvelope.h"
#include "Base/Error.h"
#include "Concurrency/EventLoop.h"
#include "SpeechEngines/AudioDevice.h"
#include "SpeechEngines/SerialQueue.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <coroutine>
#include <deque>
#include <limits>
#include <mutex>
#include <new>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcSpeech, "kolu.speech")

constexpr double kFallbackRate = 48000.0; // when the output's rate cannot be read
constexpr int kLastStartAttempt = 5;      // six attempts, numbered 0 to 5
constexpr std::chrono::milliseconds kStartRetryDelay{100};
constexpr double kEnvelopeWindow = 1.0 / 60.0;
constexpr float kEnvelopeFloorDB = -50.0f;
constexpr float kEnvelopeCeilingDB = -10.0f;
// Below this many sample operations preparing a clip costs less than a hop
// to a worker and back.
constexpr double kInlineWork = 32768.0;

const QString &noOutputMessage()
{
    static const QString message = QStringLiteral("No sound output is available.");
    return message;
}

struct Prepared {
    std::vector<float> buffer; // at the playback rate
    OutputLevelEnvelope envelope;
};

std::optional<Prepared> prepare(const AudioClip &clip, double rate)
{
    try {
        const QList<float> resampled = AudioResampler::resample(clip.samples, clip.sampleRate, rate);
        if (resampled.isEmpty() || resampled.size() > qsizetype(std::numeric_limits<quint32>::max()))
            return std::nullopt;
        Prepared prepared;
        prepared.buffer.assign(resampled.cbegin(), resampled.cend());
        // The loudness follows what the caller gave, not the resampled copy.
        prepared.envelope =
            OutputLevelEnvelope(clip.samples, clip.sampleRate, kEnvelopeWindow, kEnvelopeFloorDB, kEnvelopeCeilingDB);
        return prepared;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

double preparationWork(const AudioClip &clip, double rate)
{
    const auto count = double(clip.samples.size());
    if (!(clip.sampleRate > 0.0) || clip.sampleRate == rate)
        return count;
    const double taps = 17.0 / std::min(rate / clip.sampleRate, 1.0);
    return count + count * rate / clip.sampleRate * taps;
}

// A suspended caller and the thread its coroutine runs on.
struct Waiter {
    std::coroutine_handle<> handle;
    QThread *thread = nullptr;

    void resume() const
    {
        const auto h = handle;
        postToThread(thread, [h] { h.resume(); });
    }
};

// Lets the engine's threads hand notices to the queue for as long as the
// player is alive, and never after.
class Mailbox {
public:
    explicit Mailbox(SerialQueue *queue) : m_queue(queue) {}

    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_queue)
            m_queue->async(std::move(fn));
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_queue = nullptr;
    }

private:
    std::mutex m_mutex;
    SerialQueue *m_queue;
};

} // namespace

struct SpeechPlayer::State {
    struct Entry {
        qint64 stopsAtPlay = 0; // `stops` when its play() began
        AudioClip clip;
        std::vector<float> buffer;
        std::function<void()> onStart;
        OutputLevelEnvelope envelope;
    };
    struct Current {
        Entry entry;
        double startedAt = 0.0; // seconds on the system's clock; set again at each restart
        int restarts = 0;
        bool playedBack = false; // its pause is running
        QString startError;      // why the output last refused to start
    };
    struct Meter {
        OutputLevelEnvelope envelope;
        double startedAt = 0.0; // when the buffer was handed to the node
    };

    State(std::shared_ptr<AudioSystem> audioSystem, std::function<void(ClipReport)> finished);
    ~State();

    [[nodiscard]] double now() const { return system ? system->hostTime() : steadyHostTime(); }

    // On the queue, all of them.
    void enqueue(Entry entry);
    void startNextIfIdle();
    void schedule(int attempt);
    void drop();
    void playedBack(qint64 g, qint64 pauseMs);
    void stopNow();
    void addWaiter(Waiter waiter);
    void resumeWaitersIfIdle();
    void recoverFromConfigurationChange();
    [[nodiscard]] bool isIdle() const { return !current && pending.empty(); }
    void setMeter(std::optional<Meter> value);
    void setLastError(std::optional<QString> value);

    const std::shared_ptr<AudioSystem> system;
    const std::function<void(ClipReport)> onClipFinished;
    std::unique_ptr<SerialQueue> queue;
    std::shared_ptr<Mailbox> mailbox;
    double playbackRate = kFallbackRate;

    // Queue only.
    std::unique_ptr<AudioOutputEngine> engine; // none when the system could not make one
    std::deque<Entry> pending;
    std::optional<Current> current;
    qint64 generation = 0;
    std::vector<Waiter> waiters;
    bool closed = false;

    // Raised by stop() before it hops to the queue, so that a clip whose
    // play() began before the stop is known as stale however late its
    // preparation ends.
    std::atomic<qint64> stops{0};

    // Any thread, each under its lock, held only for a copy or a lookup.
    mutable std::mutex meterLock;
    std::optional<Meter> meter;
    mutable std::mutex errorLock;
    std::optional<QString> lastError;
    std::mutex failureLock; // held while the handler runs
    std::function<void()> onFailure;
};

SpeechPlayer::State::State(std::shared_ptr<AudioSystem> audioSystem, std::function<void(ClipReport)> finished)
    : system(std::move(audioSystem))
    , onClipFinished(std::move(finished))
    , queue(std::make_unique<SerialQueue>(QStringLiteral("speech-player")))
    , mailbox(std::make_shared<Mailbox>(queue.get()))
{
    try {
        if (system)
            engine = system->makeOutputEngine();
    } catch (...) {
        // Every clip then goes through the start attempts and is given up.
        qCWarning(lcSpeech).noquote() << "No sound output engine:" << describe(std::current_exception());
    }
    if (engine) {
        const double rate = engine->outputSampleRate();
        if (rate > 0.0)
            playbackRate = rate;
        engine->prepare();
        std::weak_ptr<Mailbox> box = mailbox;
        State *self = this;
        engine->setConfigurationChangeHandler([box, self] {
            if (auto mail = box.lock())
                mail->post([self] { self->recoverFromConfigurationChange(); });
        });
    }
}

SpeechPlayer::State::~State()
{
    mailbox->close();
    std::vector<Waiter> released;
    queue->sync([this, &released] {
        closed = true;
        ++generation;
        pending.clear();
        current.reset();
        if (engine) {
            engine->setConfigurationChangeHandler({});
            engine->stopNode();
            engine.reset();
        }
        released.swap(waiters);
    });
    queue.reset(); // joins the thread; timers and notices still waiting are dropped
    for (const Waiter &w : released)
        w.resume();
}

void SpeechPlayer::State::enqueue(Entry entry)
{
    if (entry.stopsAtPlay != stops.load())
        return; // stopped while it was being prepared: removed, as stop() removes a queued clip
    pending.push_back(std::move(entry));
    startNextIfIdle();
}

void SpeechPlayer::State::startNextIfIdle()
{
    if (current)
        return;
    if (pending.empty()) {
        resumeWaitersIfIdle();
        return;
    }
    current = Current{std::move(pending.front()), now(), 0, false, {}};
    pending.pop_front();
    schedule(0);
}

void SpeechPlayer::State::schedule(int attempt)
{
    if (!current || closed)
        return;
    if (!engine || !engine->isRunning()) {
        bool started = false;
        if (engine) {
            try {
                engine->start();
                started = true;
            } catch (...) {
                current->startError = describe(std::current_exception());
            }
        }
        if (!started) {
            if (attempt < kLastStartAttempt) {
                const qint64 remembered = generation;
                queue->after(kStartRetryDelay, [this, remembered, attempt] {
                    if (generation == remembered)
                        schedule(attempt + 1);
                });
            } else {
                drop();
            }
            return;
        }
    }

    const qint64 g = ++generation;
    const Entry &entry = current->entry;
    engine->setPitch(entry.clip.prosody.pitchCents);
    std::weak_ptr<Mailbox> box = mailbox;
    const qint64 pauseMs = entry.clip.prosody.pauseAfterMs;
    State *self = this;
    engine->scheduleBuffer(entry.buffer, [box, self, g, pauseMs] {
        if (auto mail = box.lock())
            mail->post([self, g, pauseMs] { self->playedBack(g, pauseMs); });
    });
    if (!engine->isNodePlaying())
        engine->playNode();
    setMeter(Meter{entry.envelope, now()});
    setLastError(std::nullopt);
    if (current->entry.onStart) {
        // Called once per clip: a restart finds it empty.
        const std::function<void()> onStart = std::exchange(current->entry.onStart, {});
        onStart();
    }
}

// The output never started: the clip is given up, but its caller still
// hears of it, so that nobody waits for a clip that will never sound.
void SpeechPlayer::State::drop()
{
    Current dropped = std::move(*current);
    current.reset();
    setMeter(std::nullopt);
    setLastError(noOutputMessage());
    const double duration = dropped.entry.clip.duration();
    qCWarning(lcSpeech).noquote() << QStringLiteral("Dropped a clip of %1 s: the sound output did not start (%2)")
                                         .arg(duration, 0, 'f', 2)
                                         .arg(dropped.startError.isEmpty() ? QStringLiteral("no engine")
                                                                           : dropped.startError);
    {
        std::lock_guard lock(failureLock);
        if (onFailure)
            onFailure();
    }
    if (dropped.entry.onStart)
        dropped.entry.onStart();
    if (onClipFinished)
        onClipFinished(ClipReport{duration, now() - dropped.startedAt, dropped.restarts});
    startNextIfIdle();
}

void SpeechPlayer::State::playedBack(qint64 g, qint64 pauseMs)
{
    if (generation != g || !current)
        return;
    current->playedBack = true;
    if (onClipFinished)
        onClipFinished(ClipReport{current->entry.clip.duration(), now() - current->startedAt, current->restarts});
    auto finish = [this, g] {
        if (generation != g)
            return;
        current.reset();
        startNextIfIdle();
    };
    if (pauseMs <= 0)
        finish();
    else
        queue->after(std::chrono::milliseconds(pauseMs), finish);
}

void SpeechPlayer::State::stopNow()
{
    ++generation;
    pending.clear();
    current.reset();
    if (engine)
        engine->stopNode(); // the abandoned buffer's completion arrives stale
    setMeter(std::nullopt);
    resumeWaitersIfIdle();
}

void SpeechPlayer::State::addWaiter(Waiter waiter)
{
    if (isIdle())
        waiter.resume();
    else
        waiters.push_back(waiter);
}

void SpeechPlayer::State::resumeWaitersIfIdle()
{
    if (!isIdle())
        return;
    std::vector<Waiter> released;
    released.swap(waiters);
    for (const Waiter &w : released)
        w.resume();
}

void SpeechPlayer::State::recoverFromConfigurationChange()
{
    if (closed || !engine)
        return;
    if (!current) {
        engine->prepare();
        return;
    }
    ++generation;
    if (current->playedBack) {
        // The rest of the pause is skipped.
        current.reset();
        startNextIfIdle();
        return;
    }
    engine->stopNode();
    ++current->restarts;
    current->startedAt = now();
    schedule(0);
}

void SpeechPlayer::State::setMeter(std::optional<Meter> value)
{
    std::lock_guard lock(meterLock);
    meter = std::move(value);
}

void SpeechPlayer::State::setLastError(std::optional<QString> value)
{
    std::lock_guard lock(errorLock);
    lastError = std::move(value);
}

namespace {

using State = SpeechPlayer::State;

// Suspends the caller and runs `work` on the queue with a way to resume it on
// its own thread. A player that is already gone resumes it at once.
struct QueueHop {
    std::weak_ptr<State> state;
    std::function<void(State &, Waiter)> work;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<State> s = state.lock();
        if (!s)
            return false;
        // Posted while the player is held: its teardown on the queue comes after this.
        s->queue->async([raw = s.get(), w = Waiter{handle, QThread::currentThread()}, work = work] { work(*raw, w); });
        return true;
    }
    void await_resume() const noexcept {}
};

} // namespace

SpeechPlayer::SpeechPlayer(std::shared_ptr<AudioSystem> system, std::function<void(ClipReport)> onClipFinished)
    : m_state(std::make_shared<State>(std::move(system), std::move(onClipFinished)))
{
}

SpeechPlayer::~SpeechPlayer() = default;

QCoro::Task<> SpeechPlayer::play(AudioClip clip)
{
    return play(std::move(clip), {});
}

QCoro::Task<> SpeechPlayer::play(AudioClip clip, std::function<void()> onStart)
{
    // Nothing of `this` is touched after the first suspension: the player
    // may be gone by then.
    const std::weak_ptr<State> weak = m_state;
    const double rate = m_state->playbackRate;
    const qint64 stopsAtPlay = m_state->stops.load();

    std::optional<Prepared> prepared;
    if (preparationWork(clip, rate) <= kInlineWork) {
        prepared = prepare(clip, rate);
    } else {
        auto work = [clip, rate] { return prepare(clip, rate); };
        QFuture<std::optional<Prepared>> future =
            QtConcurrent::run(&SpeechPlayer::preparationPool(), std::move(work));
        prepared = co_await future;
    }

    if (!prepared) {
        if (onStart)
            onStart();
        co_return;
    }
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
        co_return;
    State::Entry entry{stopsAtPlay, std::move(clip), std::move(prepared->buffer), std::move(onStart),
                       std::move(prepared->envelope)};
    state->queue->async([raw = state.get(), entry = std::move(entry)]() mutable { raw->enqueue(std::move(entry)); });
}

QCoro::Task<> SpeechPlayer::stop()
{
    ++m_state->stops;
    QueueHop hop{m_state, [](State &s, Waiter caller) {
                     s.stopNow();
                     caller.resume();
                 }};
    co_await hop;
}

QCoro::Task<> SpeechPlayer::waitUntilFinished()
{
    QueueHop hop{m_state, [](State &s, Waiter caller) { s.addWaiter(caller); }};
    co_await hop;
}

bool SpeechPlayer::isPlaying() const
{
    bool playing = false;
    State &s = *m_state;
    s.queue->sync([&s, &playing] { playing = !s.isIdle(); });
    return playing;
}

float SpeechPlayer::outputLevel() const
{
    const double now = m_state->now();
    std::lock_guard lock(m_state->meterLock);
    const auto &meter = m_state->meter;
    return meter ? meter->envelope.level(now - meter->startedAt) : 0.0f;
}

void SpeechPlayer::setFailureHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_state->failureLock);
    m_state->onFailure = std::move(handler);
}

std::optional<QString> SpeechPlayer::lastError() const
{
    std::lock_guard lock(m_state->errorLock);
    return m_state->lastError;
}

double SpeechPlayer::playbackSampleRate() const
{
    return m_state->playbackRate;
}

QThreadPool &SpeechPlayer::preparationPool()
{
    static QThreadPool pool;
    [[maybe_unused]] static const bool sized = (pool.setMaxThreadCount(2), true);
    return pool;
}

} // namespace kolu
