#include "SpeechEngines/MicrophoneVoiceInput.h"

#include "SpeechEngines/SileroSpeechDetector.h"
#include "SpeechEngines/StreamResampler.h"

#include "Audio/LevelMeter.h"
#include "Audio/LiveTurnDetector.h"
#include "Audio/PushToTalkRecording.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

Q_LOGGING_CATEGORY(lcMicrophone, "kolu.microphone")

namespace kolu {
namespace {

using namespace std::chrono_literals;
using Events = AsyncStream<VoiceInputEvent>;

constexpr double recordingTail = 0.1;       // seconds kept after key up
constexpr double recordingLimit = 60.0;     // seconds
constexpr size_t scratchFrames = 16384;
constexpr double levelWindow = 0.04;        // seconds of recording per level tick
constexpr auto tickerPeriod = 40ms;
constexpr double keyUpWaitLimit = 0.4;      // seconds
constexpr auto keyUpPoll = 3ms;
constexpr double shortestUtterance = 0.15;  // seconds at 16 kHz
constexpr auto livePassPeriod = 30ms;
constexpr double liveTurnLimit = 60.0;     // seconds; a longer turn is cut and delivered
// Anything faster is a broken format, not a microphone; it would also ask
// for gigabytes of recording storage.
constexpr double fastestInputRate = 768000.0;

// What the audio callback shares with the rest; only touched under Capture::lock.
struct CaptureState {
    explicit CaptureState(double rate)
        : recording(rate, recordingTail, recordingLimit)
        , liveBuffer(size_t(2.0 * rate))
        , scratch(scratchFrames)
    {
    }

    PushToTalkRecording recording;
    bool active = false; // push-to-talk capture is armed
    bool live = false;   // live capture is armed; wins over active
    std::vector<float> liveBuffer; // 2 s of input between two passes of the live loop
    qsizetype liveCount = 0;       // fresh samples at the front of liveBuffer
    std::vector<float> scratch;    // channel 0 of an interleaved block
};

struct Capture {
    explicit Capture(double rate) : state(rate) {}
    std::mutex lock;
    CaptureState state;
};

// The real-time side: copies channel 0 into whichever buffer is armed.
void receive(Capture &capture, const AudioSystem &system, const float *interleaved, qsizetype frames, int channels,
             std::optional<double> hostTime)
{
    if (!interleaved || frames <= 0)
        return;
    const double t = hostTime ? *hostTime : system.hostTime();
    const qsizetype stride = std::max(channels, 1);
    std::lock_guard lock(capture.lock);
    CaptureState &s = capture.state;
    if (s.live) {
        const qsizetype n = std::min(frames, qsizetype(s.liveBuffer.size()) - s.liveCount);
        for (qsizetype i = 0; i < n; ++i)
            s.liveBuffer[size_t(s.liveCount + i)] = interleaved[i * stride];
        s.liveCount += n;
    } else if (s.active) {
        if (stride == 1) {
            s.recording.append(interleaved, frames, t);
            return;
        }
        // Scratch-sized pieces, each stamped at its own first frame, so a long
        // block loses nothing.
        const double rate = s.recording.sampleRate();
        for (qsizetype done = 0; done < frames;) {
            const qsizetype n = std::min(qsizetype(s.scratch.size()), frames - done);
            for (qsizetype i = 0; i < n; ++i)
                s.scratch[size_t(i)] = interleaved[(done + i) * stride];
            s.recording.append(s.scratch.data(), n, t + double(done) / rate);
            done += n;
        }
    }
}

// Whole milliseconds, truncated; "-" for a time that never happened.
QString milliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms))
        return QStringLiteral("-");
    constexpr double limit = 9.0e15; // keeps the conversion defined
    return QString::number(qint64(std::clamp(ms, -limit, limit)));
}

} // namespace

struct MicrophoneVoiceInput::Core {
    // A built engine with the capture state its callback fills.
    struct Engine {
        std::shared_ptr<AudioInputEngine> device;
        std::shared_ptr<Capture> capture;
        double rate = 0.0;
        // Set by the device's configuration-change notice, from any thread.
        // An atomic of this engine alone: the notice may arrive while the
        // object lock is held by a call into the device.
        std::shared_ptr<std::atomic<bool>> changed;
    };

    Core(std::shared_ptr<AudioSystem> audio, DetectorFactory detectorFactory, Clock pacing, Events::Continuation out)
        : system(std::move(audio))
        , makeDetector(std::move(detectorFactory))
        , clock(std::move(pacing))
        , continuation(std::move(out))
    {
        if (!clock.now)
            clock.now = [] { return steadyHostTime(); };
        if (!clock.sleep)
            clock.sleep = [](std::chrono::milliseconds duration, std::stop_token token) { return sleepFor(duration, token); };
    }

    const std::shared_ptr<AudioSystem> system;
    const DetectorFactory makeDetector; // fixed at construction: read without the lock
    Clock clock;
    const Events::Continuation continuation;

    mutable std::mutex lock; // the object lock
    std::optional<Engine> current;
    bool stale = false;
    std::optional<double> keyDownAt; // host seconds; set while a press is capturing
    quint64 press = 0;               // tells a key up whether its press is still the one held
    double engineStart = 0.0;
    TaskHandle<> ticker;
    std::optional<CaptureTiming> timing;
    std::optional<VoiceInputError> lastError;
    // The press at 16 kHz as far as it has been handed on, and its converter.
    struct PressAudio {
        std::unique_ptr<StreamResampler> resampler;
        size_t converted = 0; // recorded samples already through the resampler
        QList<float> samples;
    } pressAudio;
    std::shared_ptr<SileroSpeechDetector> detector; // kept between listening periods
    TaskHandle<> liveTask;
    // A live stop is waiting for its loop to end: the engine is still armed
    // for live capture, so a key down or a live start must keep off it.
    int liveStopping = 0;

    // Object lock held.
    [[nodiscard]] bool liveIsOn() const { return liveTask.isValid() || liveStopping > 0; }

    // Object lock held.
    [[nodiscard]] bool isStale() const { return stale || (current && current->changed->load()); }

    // Object lock held. The current engine, or a new one when there is none
    // or it went stale. Throws noMicrophone without a usable input.
    Engine readyEngine()
    {
        if (current && !isStale())
            return *current;
        if (current) {
            current->device->stop();
            current->device->setConfigurationChangeHandler({});
        }

        std::unique_ptr<AudioInputEngine> made;
        try {
            made = system->makeInputEngine();
        } catch (const Error &e) {
            qCWarning(lcMicrophone).noquote() << "No input device:" << e.description();
        }
        if (!made)
            throw VoiceInputError::noMicrophone();
        const AudioInputEngine::Format format = made->inputFormat();
        if (!(format.sampleRate > 0.0 && format.sampleRate <= fastestInputRate) || format.channels < 1)
            throw VoiceInputError::noMicrophone(); // a stale engine stays current, and stale

        Engine engine;
        engine.rate = format.sampleRate;
        engine.capture = std::make_shared<Capture>(format.sampleRate);
        engine.device = std::move(made);
        engine.changed = std::make_shared<std::atomic<bool>>(false);
        engine.device->setReceiver([capture = engine.capture, audio = system](const float *interleaved, qsizetype frames,
                                                                                int channels, std::optional<double> time) {
            receive(*capture, *audio, interleaved, frames, channels, time);
        });
        engine.device->prepare();
        engine.device->setConfigurationChangeHandler([changed = engine.changed] { changed->store(true); });
        current = engine;
        stale = false;
        return engine;
    }

    // Object lock held. Levels of the last 40 ms of the recording, every 40 ms,
    // until cancelled or the microphone is gone.
    void startTicker(const std::shared_ptr<Core> &self)
    {
        ticker = TaskHandle<>::start([weak = std::weak_ptr<Core>(self), sleep = clock.sleep](std::stop_token token) -> QCoro::Task<> {
            LevelMeter meter(0.02, -60.0f, -12.0f, 0.9f);
            std::vector<float> window;
            while (!token.stop_requested()) {
                try {
                    co_await sleep(tickerPeriod, token);
                } catch (const CancellationError &) {
                }
                const auto core = weak.lock();
                if (!core || token.stop_requested())
                    co_return;
                std::shared_ptr<Capture> capture;
                double rate = 0.0;
                {
                    std::lock_guard lock(core->lock);
                    if (!core->current)
                        co_return;
                    capture = core->current->capture;
                    rate = core->current->rate;
                }
                window.reserve(size_t(rate * levelWindow)); // allocates once, outside the capture lock
                {
                    std::lock_guard lock(capture->lock);
                    const auto &samples = capture->state.recording.samples();
                    const size_t n = std::min(samples.size(), size_t(rate * levelWindow));
                    window.assign(samples.end() - long(n), samples.end());
                }
                if (const auto level = meter.ingest(window, rate))
                    core->continuation.yield(VoiceInputEvents::Level{*level});
                core->handOnPress(*capture);
            }
        });
    }

    // Object lock held. What the press recorded after the samples already converted.
    std::vector<float> unconverted(Capture &capture) const
    {
        size_t recorded = 0;
        {
            std::lock_guard lock(capture.lock);
            recorded = capture.state.recording.samples().size();
        }
        // Storage taken outside the capture lock: the recording only grows while the press lasts.
        std::vector<float> fresh;
        fresh.reserve(recorded - std::min(pressAudio.converted, recorded));
        std::lock_guard lock(capture.lock);
        const auto &samples = capture.state.recording.samples();
        const size_t from = std::min(pressAudio.converted, samples.size());
        fresh.assign(samples.begin() + long(from), samples.begin() + long(std::min(samples.size(), from + fresh.capacity())));
        return fresh;
    }

    // Object lock held. The next recorded samples at 16 kHz; the last call ends the press's stream.
    QList<float> convertPress(const std::vector<float> &fresh, bool last)
    {
        pressAudio.converted += fresh.size();
        std::vector<float> out = pressAudio.resampler->convert(fresh);
        if (last) {
            const std::vector<float> held = pressAudio.resampler->finish();
            out.insert(out.end(), held.begin(), held.end());
        }
        return QList<float>(out.begin(), out.end());
    }

    // Hands the press recorded so far on, so the Listener can start on it.
    void handOnPress(Capture &capture)
    {
        QList<float> fresh;
        bool first = false;
        {
            std::lock_guard guard(lock);
            if (!keyDownAt || !pressAudio.resampler)
                return;
            fresh = convertPress(unconverted(capture), false);
            if (fresh.isEmpty())
                return;
            first = pressAudio.samples.isEmpty();
            pressAudio.samples += fresh;
        }
        continuation.yield(VoiceInputEvents::Audio{std::move(fresh), first});
    }

    void keyDown(const std::shared_ptr<Core> &self)
    {
        const double t = system->hostTime();
        std::lock_guard lock(this->lock);
        if (keyDownAt || liveIsOn())
            return; // already held, or live listening owns the microphone
        try {
            const Engine engine = readyEngine();
            {
                std::lock_guard captureLock(engine.capture->lock);
                engine.capture->state.recording.reset();
                engine.capture->state.active = true;
            }
            keyDownAt = t;
            pressAudio.resampler = std::make_unique<StreamResampler>(engine.rate, captureSampleRate);
            pressAudio.converted = 0;
            pressAudio.samples.clear();
            const double before = clock.now();
            engine.device->start();
            engineStart = clock.now() - before;
        } catch (...) {
            qCCritical(lcMicrophone).noquote() << QStringLiteral("Could not open the microphone: %1").arg(describe(std::current_exception()));
            if (current) {
                std::lock_guard captureLock(current->capture->lock);
                current->capture->state.active = false;
            }
            keyDownAt.reset();
            stale = true;
            lastError = VoiceInputError::noMicrophone();
            return;
        }
        ++press;
        lastError.reset();
        // Under the lock, so that no key up can slip in between and leave a ticker behind.
        continuation.yield(VoiceInputEvents::SpeechStarted{});
        startTicker(self);
    }

    static QCoro::Task<> keyUp(std::shared_ptr<Core> core)
    {
        const double up = core->system->hostTime();
        std::shared_ptr<Capture> capture;
        quint64 press = 0;
        {
            std::lock_guard lock(core->lock);
            if (!core->current || !core->keyDownAt)
                co_return;
            capture = core->current->capture;
            press = core->press;
        }
        const auto isComplete = [&capture] {
            std::lock_guard lock(capture->lock);
            return capture->state.recording.isComplete();
        };
        {
            std::lock_guard lock(capture->lock);
            capture->state.recording.release(up);
        }

        // stop() or another key up may end this press while it waits.
        const auto stillHeld = [&core, press] {
            std::lock_guard lock(core->lock);
            return core->keyDownAt && core->press == press;
        };

        // The tail arrives with the next blocks; a device that stopped
        // delivering ends the wait at the limit with what was captured.
        const double deadline = core->clock.now() + keyUpWaitLimit;
        while (!isComplete() && core->clock.now() < deadline && stillHeld()) {
            try {
                co_await core->clock.sleep(keyUpPoll, {});
            } catch (const CancellationError &) {
            }
        }

        std::vector<float> samples;
        QList<float> clip;
        std::optional<double> firstSample;
        double keyDownAt = 0.0;
        {
            std::lock_guard lock(core->lock);
            if (!core->current || core->current->capture != capture || !core->keyDownAt || core->press != press)
                co_return;
            core->ticker.cancel();
            core->ticker = {};
            keyDownAt = *core->keyDownAt;
            core->keyDownAt.reset();
            const Engine &engine = *core->current;
            engine.device->stop();
            try {
                engine.device->prepare();
            } catch (...) {
                qCWarning(lcMicrophone).noquote() << "Could not prepare the microphone again:" << describe(std::current_exception());
                core->stale = true;
            }
            bool complete = false;
            {
                std::lock_guard captureLock(capture->lock);
                CaptureState &s = capture->state;
                s.active = false;
                samples = s.recording.samples();
                firstSample = s.recording.firstSampleTime();
                complete = s.recording.isComplete();
                s.recording.reset();
            }
            if (engine.changed->load() && !complete) {
                qCWarning(lcMicrophone) << "The microphone went away during a press";
                core->lastError = VoiceInputError::noMicrophone();
            }
            // What was handed on stays the clip's start, so the Listener's head start counts.
            PressAudio &handedOn = core->pressAudio;
            clip = std::move(handedOn.samples);
            if (handedOn.resampler) {
                const std::vector<float> rest(samples.begin() + long(std::min(handedOn.converted, samples.size())),
                                              samples.end());
                clip += core->convertPress(rest, true);
            }
            handedOn = {};
        }
        core->continuation.yield(VoiceInputEvents::Level{0.0f});
        double engineStart = 0.0;
        {
            std::lock_guard lock(core->lock);
            engineStart = core->engineStart;
        }
        const double ready = core->system->hostTime();
        const double duration = double(clip.size()) / captureSampleRate;
        const CaptureTiming timing{
            firstSample ? *firstSample - keyDownAt : std::numeric_limits<double>::quiet_NaN(),
            engineStart,
            ready - up,
            duration,
        };
        {
            std::lock_guard lock(core->lock);
            core->timing = timing;
        }
        qCInfo(lcMicrophone).noquote()
            << QStringLiteral("Capture: first sample %1 ms after key down, engine start %2 ms, utterance ready %3 ms after key up")
                   .arg(milliseconds(timing.keyDownToFirstSample), milliseconds(timing.engineStart),
                        milliseconds(timing.keyUpToUtterance));
        if (duration >= shortestUtterance)
            core->continuation.yield(VoiceInputEvents::Utterance{AudioClip{std::move(clip), captureSampleRate, Prosody::neutral()}});
    }

    // The detector, made on first use; the factory runs outside the lock.
    std::shared_ptr<SileroSpeechDetector> liveDetector()
    {
        {
            std::lock_guard guard(lock);
            if (detector)
                return detector;
        }
        if (!makeDetector)
            throw VoiceInputError::noSpeechDetector();
        std::shared_ptr<SileroSpeechDetector> made = makeDetector(); // its error leaves nothing stored
        if (!made)
            throw VoiceInputError::noSpeechDetector();
        std::lock_guard guard(lock);
        if (!detector) // a concurrent start may have stored one first; keep that one
            detector = std::move(made);
        return detector;
    }

    static QCoro::Task<> startLive(std::shared_ptr<Core> core)
    {
        if (!core->system->microphoneAllowed())
            throw VoiceInputError::microphoneDenied();
        // A running loop is left alone: resetting its detector would cut the
        // turn it is following.
        {
            std::lock_guard lock(core->lock);
            if (core->liveIsOn() || core->keyDownAt)
                co_return;
        }
        const std::shared_ptr<SileroSpeechDetector> detector = core->liveDetector();
        co_await detector->reset();

        Engine engine;
        {
            std::lock_guard lock(core->lock);
            // Checked again: a key down or another start may have come in during the reset.
            if (core->liveIsOn() || core->keyDownAt)
                co_return;
            engine = core->readyEngine();
            {
                std::lock_guard captureLock(engine.capture->lock);
                engine.capture->state.liveCount = 0;
                engine.capture->state.live = true;
            }
            try {
                engine.device->start();
            } catch (...) {
                {
                    std::lock_guard captureLock(engine.capture->lock);
                    engine.capture->state.live = false;
                }
                core->stale = true;
                throw;
            }
            qCInfo(lcMicrophone) << "Live listening on";
            core->liveTask = TaskHandle<>::start([weak = std::weak_ptr<Core>(core), engine, detector](std::stop_token token) {
                return runLive(weak, engine, detector, std::move(token));
            });
        }
    }

    // Until cancelled: every 30 ms, drains what the callback gathered, reports
    // its level, converts it to 16 kHz, and scores each whole 256 ms slice.
    static QCoro::Task<> runLive(std::weak_ptr<Core> weak, Engine engine,
                                 std::shared_ptr<SileroSpeechDetector> detector, std::stop_token token)
    {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core)
            co_return;
        try {
            LiveTurnDetector turns(liveTurnLimit);
            LevelMeter meter(0.04, -60.0f, -12.0f, 0.9f);
            StreamResampler resampler(engine.rate, captureSampleRate);
            std::vector<float> pending;
            std::vector<float> fresh;
            size_t bufferLength = 0;
            {
                std::lock_guard lock(engine.capture->lock);
                bufferLength = engine.capture->state.liveBuffer.size();
            }
            fresh.reserve(bufferLength); // so that draining never allocates under the capture lock
            while (!token.stop_requested()) {
                try {
                    co_await core->clock.sleep(livePassPeriod, token);
                } catch (const CancellationError &) {
                }
                if (token.stop_requested())
                    break;
                {
                    std::lock_guard lock(engine.capture->lock);
                    CaptureState &s = engine.capture->state;
                    const auto n = std::min(s.liveCount, qsizetype(s.liveBuffer.size()));
                    fresh.assign(s.liveBuffer.begin(), s.liveBuffer.begin() + n);
                    s.liveCount = 0;
                }
                if (fresh.empty())
                    continue;
                if (const auto level = meter.ingest(fresh, engine.rate))
                    core->continuation.yield(VoiceInputEvents::Level{*level});
                const std::vector<float> converted = resampler.convert(fresh);
                pending.insert(pending.end(), converted.begin(), converted.end());

                qsizetype used = 0;
                const qsizetype slice = SileroSpeechDetector::sliceLength;
                while (qsizetype(pending.size()) - used >= slice && !token.stop_requested()) {
                    const auto first = pending.begin() + used;
                    QList<float> samples(first, first + slice);
                    used += slice;
                    float probability = 0.0f;
                    try {
                        probability = co_await detector->probability(std::move(samples));
                    } catch (...) {
                        qCCritical(lcMicrophone).noquote()
                            << QStringLiteral("Voice activity failed: %1").arg(describe(std::current_exception()));
                        continue; // only this slice is lost to the turn
                    }
                    if (token.stop_requested())
                        break; // an open turn ends with the loop, without an event
                    const std::span<const float> scored(pending.data() + used - slice, size_t(slice));
                    const auto event = turns.add(scored, probability);
                    if (!event)
                        continue;
                    switch (event->kind) {
                    case LiveTurnDetector::Event::Kind::Started:
                        core->continuation.yield(VoiceInputEvents::SpeechStarted{});
                        break;
                    case LiveTurnDetector::Event::Kind::Finished:
                        core->continuation.yield(VoiceInputEvents::Utterance{AudioClip{
                            QList<float>(event->samples.begin(), event->samples.end()), captureSampleRate,
                            Prosody::neutral()}});
                        break;
                    case LiveTurnDetector::Event::Kind::Discarded:
                        core->continuation.yield(VoiceInputEvents::SpeechDiscarded{});
                        break;
                    }
                }
                pending.erase(pending.begin(), pending.begin() + used); // a partial slice waits for the next pass
            }
        } catch (...) {
            // The loop is meant to end only by cancellation; anything else must not vanish.
            qCCritical(lcMicrophone).noquote() << "Live listening stopped:" << describe(std::current_exception());
        }
    }

    static QCoro::Task<> stopLive(std::shared_ptr<Core> core)
    {
        TaskHandle<> task;
        {
            std::lock_guard lock(core->lock);
            if (!core->liveTask.isValid())
                co_return;
            task = std::exchange(core->liveTask, {});
            ++core->liveStopping;
        }
        task.cancel();
        try {
            co_await task.result();
        } catch (...) {
            // The loop logs its own failures; its end is all that matters here.
        }
        {
            std::lock_guard lock(core->lock);
            --core->liveStopping;
            if (core->current) {
                {
                    std::lock_guard captureLock(core->current->capture->lock);
                    core->current->capture->state.live = false;
                    core->current->capture->state.liveCount = 0;
                }
                core->current->device->stop();
                try {
                    core->current->device->prepare();
                } catch (...) {
                    qCWarning(lcMicrophone).noquote() << "Could not prepare the microphone again:" << describe(std::current_exception());
                    core->stale = true;
                }
            }
        }
        core->continuation.yield(VoiceInputEvents::Level{0.0f});
        qCInfo(lcMicrophone) << "Live listening off";
    }

    // Object lock held.
    void closeEngine()
    {
        ticker.cancel();
        ticker = {};
        liveTask.cancel(); // only the destructor gets here with a loop still running
        liveTask = {};
        keyDownAt.reset();
        if (current) {
            current->device->setConfigurationChangeHandler({});
            current->device->stop();
            current.reset();
        }
    }
};

MicrophoneVoiceInput::MicrophoneVoiceInput(std::shared_ptr<AudioSystem> system, DetectorFactory makeDetector, Clock clock)
{
    auto [stream, continuation] = Events::create();
    m_events = std::move(stream);
    m_core = std::make_shared<Core>(std::move(system), std::move(makeDetector), std::move(clock), continuation);
}

MicrophoneVoiceInput::~MicrophoneVoiceInput()
{
    std::lock_guard lock(m_core->lock);
    m_core->closeEngine();
}

QCoro::Task<> MicrophoneVoiceInput::prepare()
{
    return [](std::shared_ptr<Core> core) -> QCoro::Task<> {
        if (!core->system->microphoneAllowed())
            throw VoiceInputError::microphoneDenied();
        std::lock_guard lock(core->lock);
        (void)core->readyEngine();
        co_return;
    }(m_core);
}

QCoro::Task<> MicrophoneVoiceInput::pushToTalk(bool isDown)
{
    return [](std::shared_ptr<Core> core, bool down) -> QCoro::Task<> {
        if (down)
            core->keyDown(core);
        else
            co_await Core::keyUp(core);
    }(m_core, isDown);
}

QCoro::Task<> MicrophoneVoiceInput::listenLive(bool enabled)
{
    return [](std::shared_ptr<Core> core, bool on) -> QCoro::Task<> {
        if (on)
            co_await Core::startLive(core);
        else
            co_await Core::stopLive(core);
    }(m_core, enabled);
}

QCoro::Task<> MicrophoneVoiceInput::stop()
{
    return [](std::shared_ptr<Core> core) -> QCoro::Task<> {
        co_await Core::stopLive(core);
        std::lock_guard lock(core->lock);
        core->closeEngine();
    }(m_core);
}

std::optional<CaptureTiming> MicrophoneVoiceInput::lastTiming() const
{
    std::lock_guard lock(m_core->lock);
    return m_core->timing;
}

bool MicrophoneVoiceInput::isCapturing() const
{
    std::lock_guard lock(m_core->lock);
    return m_core->current && m_core->current->device->isRunning();
}

std::optional<VoiceInputError> MicrophoneVoiceInput::lastError() const
{
    std::lock_guard lock(m_core->lock);
    return m_core->lastError;
}

} // namespace kolu
