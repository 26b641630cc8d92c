#include "SpeechEngines/QtAudioInputEngine.h"

#include "Base/Error.h"

#include <QAudioSource>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cstring>

Q_LOGGING_CATEGORY(lcAudioInput, "kolu.microphone")

namespace kolu {
namespace {

// Qt 6.4's PulseAudio backend never emits QMediaDevices' change signals, so
// the device list is also looked at on this period.
constexpr int devicePollMs = 500;
// Short record fragments: a block waits in the server until its fragment is
// full, and the tail after key up is awaited for at most 0.4 s.
constexpr qint32 fragmentMicroseconds = 20000;

// The device's own rate and channels, in float when it can, else 16-bit.
QAudioFormat captureFormat(const QAudioDevice &device)
{
    if (device.isNull())
        return {};
    QAudioFormat format = device.preferredFormat();
    for (const auto sampleFormat : {QAudioFormat::Float, QAudioFormat::Int16}) {
        format.setSampleFormat(sampleFormat);
        if (format.isValid() && device.isFormatSupported(format))
            return format;
    }
    return {};
}

} // namespace

QtAudioInputEngine::QtAudioInputEngine()
    : m_device(QMediaDevices::defaultAudioInput())
    , m_format(captureFormat(m_device))
    , m_thread(std::make_unique<QThread>())
    , m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(QStringLiteral("kolu-microphone"));
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    onAudioThread([this] {
        m_devices = new QMediaDevices(m_context.get());
        QObject::connect(m_devices, &QMediaDevices::audioInputsChanged, m_context.get(), [this] { inputsChanged(); });
        auto *poll = new QTimer(m_context.get());
        QObject::connect(poll, &QTimer::timeout, m_context.get(), [this] { inputsChanged(); });
        poll->start(devicePollMs);
    });
}

QtAudioInputEngine::~QtAudioInputEngine()
{
    onAudioThread([this] {
        m_running = false;
        if (m_source)
            m_source->stop();
        m_io = nullptr;
        // Children go while their thread still runs; the context itself after it ends.
        delete m_source;
        m_source = nullptr;
        delete m_devices;
        m_devices = nullptr;
        qDeleteAll(m_context->children()); // the poll timer
    });
    m_thread->quit();
    m_thread->wait();
}

template<typename F>
void QtAudioInputEngine::onAudioThread(F &&work)
{
    if (QThread::currentThread() == m_thread.get())
        work();
    else
        QMetaObject::invokeMethod(m_context.get(), std::forward<F>(work), Qt::BlockingQueuedConnection);
}

AudioInputEngine::Format QtAudioInputEngine::inputFormat() const
{
    if (!m_format.isValid())
        return {};
    return {double(m_format.sampleRate()), m_format.channelCount()};
}

void QtAudioInputEngine::setReceiver(Receiver receiver)
{
    onAudioThread([&] { m_receiver = std::move(receiver); });
}

void QtAudioInputEngine::setConfigurationChangeHandler(std::function<void()> handler)
{
    onAudioThread([&] { m_configurationChanged = std::move(handler); });
}

void QtAudioInputEngine::prepare()
{
    onAudioThread([this] { ensureSource(); });
}

void QtAudioInputEngine::start()
{
    QString failure;
    onAudioThread([&] {
        if (m_running)
            return;
        ensureSource();
        if (!m_source) {
            failure = QStringLiteral("No microphone is connected.");
            return;
        }
        m_pending.clear();
        m_io = m_source->start();
        if (!m_io || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            failure = QStringLiteral("The microphone could not start (error %1).").arg(int(m_source->error()));
            m_source->stop();
            m_io = nullptr;
            return;
        }
        QObject::connect(m_io, &QIODevice::readyRead, m_context.get(), [this] { readAvailable(); });
        m_running = true;
    });
    if (!failure.isEmpty())
        throw Error(failure);
}

void QtAudioInputEngine::stop()
{
    onAudioThread([this] {
        // Cleared first: the stop below reports a stopped state that is no configuration change.
        m_running = false;
        if (m_io)
            QObject::disconnect(m_io, nullptr, m_context.get(), nullptr);
        m_io = nullptr;
        if (m_source)
            m_source->stop();
        m_pending.clear();
    });
}

void QtAudioInputEngine::ensureSource()
{
    if (m_source || m_device.isNull() || !m_format.isValid())
        return;
    m_source = new QAudioSource(m_device, m_format, m_context.get());
    m_source->setBufferSize(m_format.bytesForDuration(fragmentMicroseconds));
    QObject::connect(m_source, &QAudioSource::stateChanged, m_context.get(), [this] { sourceStateChanged(); });
}

void QtAudioInputEngine::readAvailable()
{
    if (!m_running || !m_io)
        return;
    m_pending.append(m_io->readAll());
    const int bytesPerFrame = m_format.bytesPerFrame();
    const int channels = m_format.channelCount();
    const qsizetype frames = bytesPerFrame > 0 ? m_pending.size() / bytesPerFrame : 0;
    if (frames == 0)
        return;
    const qsizetype count = frames * channels;
    m_floats.resize(size_t(count));
    if (m_format.sampleFormat() == QAudioFormat::Float) {
        std::memcpy(m_floats.data(), m_pending.constData(), size_t(count) * sizeof(float));
    } else {
        for (qsizetype i = 0; i < count; ++i) {
            qint16 sample = 0;
            std::memcpy(&sample, m_pending.constData() + i * qsizetype(sizeof(qint16)), sizeof(qint16));
            m_floats[size_t(i)] = float(sample) / 32768.0f;
        }
    }
    m_pending.remove(0, frames * bytesPerFrame);
    // The block has just arrived whole, so its first frame was captured its length ago.
    const double hostTime = steadyHostTime() - double(frames) / double(m_format.sampleRate());
    if (m_receiver)
        m_receiver(m_floats.data(), frames, channels, hostTime);
}

void QtAudioInputEngine::sourceStateChanged()
{
    if (!m_running || !m_source)
        return;
    const QAudio::Error error = m_source->error();
    if (error == QAudio::IOError || error == QAudio::FatalError) {
        qCWarning(lcAudioInput) << "Input device failed with error" << int(error);
        m_running = false;
        configurationChanged();
    }
}

void QtAudioInputEngine::inputsChanged()
{
    if (m_device.isNull())
        return;
    bool present = false;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        present |= device.id() == m_device.id();
    if (!present || QMediaDevices::defaultAudioInput().id() != m_device.id())
        configurationChanged();
}

void QtAudioInputEngine::configurationChanged()
{
    // Once is enough: the microphone replaces a changed engine at its next use.
    if (m_changeReported)
        return;
    m_changeReported = true;
    const auto handler = m_configurationChanged; // a copy: the handler may replace itself
    if (handler)
        handler();
}

} // namespace kolu
