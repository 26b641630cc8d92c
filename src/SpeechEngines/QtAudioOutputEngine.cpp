#include "SpeechEngines/QtAudioOutputEngine.h"

#include "Base/Error.h"
#include "SpeechEngines/PlayerNode.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcSpeech, "kolu.speech")

// The player's rate when the device's cannot be read; kept in step with it.
constexpr double kFallbackRate = 48000.0;
constexpr auto kStartTimeout = std::chrono::seconds(2);
constexpr int kStopTimeoutMs = 3000;
// Some failures change no state that Qt signals, so they are also polled.
constexpr int kHealthCheckMs = 250;
// The sink's buffer: a clip starts to sound this long after it is handed
// over (the server's default would be two seconds), with room to spare for
// a render that runs late.
constexpr qint64 kBufferMicroseconds = 80'000;

class OutputWorker;

} // namespace

struct QtAudioOutputEngine::Shared {
    explicit Shared(double sampleRate)
        : rate(sampleRate)
        , node(sampleRate)
    {
    }

    void configurationChanged()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = onConfigurationChange;
        }
        if (handler)
            handler();
    }

    const double rate;
    PlayerNode node;
    std::atomic<bool> running{false};
    std::atomic<bool> starting{false}; // a start is under way on the output thread
    std::mutex mutex;                  // guards the handler
    std::function<void()> onConfigurationChange;
    OutputWorker *worker = nullptr; // made and used on the output thread only
};

namespace {

using Shared = QtAudioOutputEngine::Shared;

void writeSample(char *out, float value, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: {
        const auto v = quint8(std::lround((value + 1.0f) * 127.5f));
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case QAudioFormat::Int16: {
        const auto v = qint16(std::lround(value * 32767.0f));
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case QAudioFormat::Int32: {
        const auto v = qint32(std::lround(double(value) * 2147483647.0));
        std::memcpy(out, &v, sizeof v);
        break;
    }
    default:
        std::memcpy(out, &value, sizeof value);
        break;
    }
}

// What the sink pulls: the node's mono samples, in the sink's format, with
// silence between clips so that the stream never runs dry.
class RenderSource : public QIODevice {
public:
    RenderSource(std::shared_ptr<Shared> shared, const QAudioFormat &format)
        : m_shared(std::move(shared))
        , m_format(format)
    {
    }

    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int frameBytes = m_format.bytesPerFrame();
        const qint64 frames = frameBytes > 0 ? maxSize / frameBytes : 0;
        if (frames <= 0)
            return 0;
        if (m_format.sampleFormat() == QAudioFormat::Float && m_format.channelCount() == 1) {
            m_mono.resize(std::size_t(frames));
            m_shared->node.render(m_mono.data(), frames);
            std::memcpy(data, m_mono.data(), std::size_t(frames) * sizeof(float));
            return frames * frameBytes;
        }
        m_mono.resize(std::size_t(frames));
        m_shared->node.render(m_mono.data(), frames);
        const int channels = m_format.channelCount();
        const int sampleBytes = m_format.bytesPerSample();
        char *out = data;
        for (qint64 i = 0; i < frames; ++i) {
            const float v = std::clamp(m_mono[std::size_t(i)], -1.0f, 1.0f);
            for (int c = 0; c < channels; ++c, out += sampleBytes)
                writeSample(out, v, m_format.sampleFormat());
        }
        return frames * frameBytes;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::shared_ptr<Shared> m_shared;
    QAudioFormat m_format;
    std::vector<float> m_mono; // grows to the largest request, then stays
};

// Mono float at the player's rate where the device takes it; otherwise its
// own channel count or sample format at that rate. None when it takes none.
std::optional<QAudioFormat> playableFormat(const QAudioDevice &device, double rate)
{
    const QAudioFormat preferred = device.preferredFormat();
    const int channels[] = {1, std::max(1, preferred.channelCount())};
    const QAudioFormat::SampleFormat formats[] = {QAudioFormat::Float, preferred.sampleFormat()};
    for (QAudioFormat::SampleFormat sampleFormat : formats) {
        for (int count : channels) {
            QAudioFormat format;
            format.setSampleRate(int(rate));
            format.setChannelCount(count);
            format.setSampleFormat(sampleFormat);
            if (sampleFormat != QAudioFormat::Unknown && device.isFormatSupported(format))
                return format;
        }
    }
    return std::nullopt;
}

// A playback stream straight to the PulseAudio (or PipeWire) server, for when
// Qt lists no output: Qt's device list never reconnects to a sound server
// that was missing when KOLU started, so without this a server started later
// would stay unheard until a restart. A thread of its own renders the node
// and writes it; the server's buffer paces it.
class DirectStream {
public:
    DirectStream(std::shared_ptr<Shared> shared, std::function<void()> onFailure)
        : m_shared(std::move(shared)), m_onFailure(std::move(onFailure))
    {
    }
    ~DirectStream() { close(); }
    DirectStream(const DirectStream &) = delete;
    DirectStream &operator=(const DirectStream &) = delete;

    // Empty on success, else the reason.
    QString open()
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = uint32_t(m_shared->rate);
        spec.channels = 1;
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(kBufferMicroseconds, &spec));
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        int error = 0;
        m_stream = pa_simple_new(nullptr, "KOLU", PA_STREAM_PLAYBACK, nullptr, "Speech", &spec, nullptr,
                                 &attributes, &error);
        if (!m_stream)
            return QStringLiteral("No sound output is available (%1).").arg(QString::fromUtf8(pa_strerror(error)));
        m_stop.store(false);
        m_thread = std::thread([this] { write(); });
        return {};
    }

    void close()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream) {
            pa_simple_free(m_stream);
            m_stream = nullptr;
        }
    }

private:
    void write()
    {
        constexpr qint64 kFrames = 480;
        std::vector<float> block(std::size_t(kFrames), 0.0f);
        while (!m_stop.load()) {
            m_shared->node.render(block.data(), kFrames);
            int error = 0;
            if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(float), &error) < 0) {
                qCInfo(lcSpeech).noquote() << "The sound server stream failed:" << pa_strerror(error);
                m_onFailure();
                return;
            }
        }
    }

    std::shared_ptr<Shared> m_shared;
    std::function<void()> m_onFailure;
    pa_simple *m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// The sink and its watchers, on the output thread.
class OutputWorker : public QObject {
public:
    OutputWorker(std::shared_ptr<Shared> shared, QObject *parent)
        : QObject(parent)
        , m_shared(std::move(shared))
        , m_devices(this)
        , m_health(this)
    {
        connect(&m_devices, &QMediaDevices::audioOutputsChanged, this, &OutputWorker::outputsChanged);
        m_health.setInterval(kHealthCheckMs);
        connect(&m_health, &QTimer::timeout, this, &OutputWorker::checkHealth);
    }

    ~OutputWorker() override { close(); }

    // Opens the current default output; empty on success, else the reason.
    QString open()
    {
        close();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return openDirect();
        const std::optional<QAudioFormat> format = playableFormat(device, m_shared->rate);
        if (!format)
            return QStringLiteral("The sound output \"%1\" cannot play %2 Hz audio.")
                .arg(device.description())
                .arg(m_shared->rate);

        m_source = std::make_unique<RenderSource>(m_shared, *format);
        m_source->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_sink = std::make_unique<QAudioSink>(device, *format);
        m_sink->setBufferSize(format->bytesForDuration(kBufferMicroseconds));
        connect(m_sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State) { checkHealth(); });
        m_sink->start(m_source.get());
        if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
            close();
            return QStringLiteral("The sound output \"%1\" could not be opened.").arg(device.description());
        }
        m_deviceId = device.id();
        m_shared->running.store(true);
        m_health.start();
        return {};
    }

    // Closes the sink without telling anyone.
    void close()
    {
        m_health.stop();
        m_shared->running.store(false);
        m_direct.reset();
        if (m_sink) {
            m_sink->disconnect(this);
            m_sink->stop();
            m_sink.reset();
        }
        m_source.reset();
    }

private:
    QString openDirect()
    {
        m_direct = std::make_unique<DirectStream>(m_shared, [this] { lose("the sound server went away"); });
        const QString why = m_direct->open();
        if (!why.isEmpty()) {
            m_direct.reset();
            return why;
        }
        m_shared->running.store(true);
        return {};
    }

    // The default output is watched twice: by Qt's notice where it comes,
    // and by the health check, since a removed device does not always
    // produce one.
    void outputsChanged()
    {
        if (!m_shared->running.load() || m_direct)
            return;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            lose("the sound output is gone");
        else if (device.id() != m_deviceId)
            lose("the default sound output changed");
    }

    void checkHealth()
    {
        if (!m_shared->running.load() || !m_sink)
            return;
        const QAudio::Error error = m_sink->error();
        // A stream the server has killed keeps its state but has no room.
        if (error == QAudio::IOError || error == QAudio::FatalError || error == QAudio::OpenError
            || m_sink->state() == QAudio::StoppedState || m_sink->bytesFree() < 0)
            lose("the sound output failed");
        else
            outputsChanged();
    }

    // Deferred: this may be reached from inside the sink's own signal.
    void lose(const char *why)
    {
        m_shared->running.store(false);
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                qCInfo(lcSpeech) << "Playback stopped:" << why;
                close();
                m_shared->configurationChanged();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<Shared> m_shared;
    QMediaDevices m_devices;
    QTimer m_health;
    std::unique_ptr<RenderSource> m_source;
    std::unique_ptr<QAudioSink> m_sink; // declared after the source: stopped before it goes
    std::unique_ptr<DirectStream> m_direct; // instead of the sink when Qt lists no output
    QByteArray m_deviceId;
};

} // namespace

QtAudioOutputEngine::QtAudioOutputEngine()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const int rate = device.isNull() ? 0 : device.preferredFormat().sampleRate();
    m_deviceRate = rate > 0 ? double(rate) : 0.0;
    m_shared = std::make_shared<Shared>(m_deviceRate > 0.0 ? m_deviceRate : kFallbackRate);

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("speech-output"));
    m_context = std::make_unique<QObject>();
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

QtAudioOutputEngine::~QtAudioOutputEngine()
{
    setConfigurationChangeHandler({});
    // The sink is closed and the loop left on the output thread itself.
    auto shared = m_shared;
    QMetaObject::invokeMethod(
        m_context.get(),
        [shared] {
            if (shared->worker) {
                shared->worker->close();
                shared->worker->deleteLater();
                shared->worker = nullptr;
            }
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (!m_thread->wait(QDeadlineTimer(kStopTimeoutMs))) {
        // A sound server that never answers keeps the thread inside Qt; it
        // is left behind, with what it uses, rather than hanging the caller.
        qCWarning(lcSpeech) << "The sound output thread did not stop; leaving it behind";
        (void)m_thread.release();
        (void)m_context.release();
    }
}

double QtAudioOutputEngine::outputSampleRate() const
{
    return m_deviceRate;
}

void QtAudioOutputEngine::prepare()
{
}

bool QtAudioOutputEngine::isRunning() const
{
    return m_shared->running.load();
}

void QtAudioOutputEngine::start()
{
    if (m_shared->running.load())
        return;
    if (m_shared->starting.exchange(true))
        throw Error(QStringLiteral("The sound output is not responding."));

    auto done = std::make_shared<std::promise<QString>>();
    std::future<QString> result = done->get_future();
    auto shared = m_shared;
    QObject *context = m_context.get();
    QMetaObject::invokeMethod(
        context,
        [shared, context, done] {
            // Made here, on first use, so that it and its sink belong to this thread.
            if (!shared->worker)
                shared->worker = new OutputWorker(shared, context);
            QString why = shared->worker->open();
            shared->starting.store(false);
            done->set_value(std::move(why));
        },
        Qt::QueuedConnection);

    if (result.wait_for(kStartTimeout) != std::future_status::ready)
        throw Error(QStringLiteral("The sound output did not start in time."));
    const QString why = result.get();
    if (!why.isEmpty())
        throw Error(why);
}

void QtAudioOutputEngine::setPitch(float cents)
{
    m_shared->node.setPitch(cents);
}

void QtAudioOutputEngine::scheduleBuffer(std::vector<float> samples, std::function<void()> playedBack)
{
    m_shared->node.schedule(std::move(samples), std::move(playedBack));
}

bool QtAudioOutputEngine::isNodePlaying() const
{
    return m_shared->node.isPlaying();
}

void QtAudioOutputEngine::playNode()
{
    m_shared->node.play();
}

void QtAudioOutputEngine::stopNode()
{
    m_shared->node.stop();
}

void QtAudioOutputEngine::setConfigurationChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->onConfigurationChange = std::move(handler);
}

} // namespace kolu
