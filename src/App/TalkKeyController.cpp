/*
 * Keeps a key reader attached to the keyboard nodes or, failing those, to the X display, and turns
 * its events into talk-key callbacks. A timed loop calls refresh(), which compares the listed
 * nodes with those being read, opens new ones, settles on a source and writes the outcome to the
 * model. Events come back from the reader through handleKey(), pass the tracker and go on to the
 * global hot keys. When a source is lost, the tracker, the held hot keys and a running talk press
 * are reset together, so that no press stays down without its release.
 */
#include "App/TalkKeyController.h"

#include "Concurrency/Sleep.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <sys/stat.h>

namespace kolu {
namespace {

// The device and inode numbers of a node, which a replugged device does not
// keep; none when the node cannot be looked at.
std::optional<std::pair<quint64, quint64>> nodeIdentity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(quint64(info.st_rdev), quint64(info.st_ino));
}

} // namespace

TalkKeyController::TalkKeyController(AppModel &model, std::function<void(bool)> onKey, std::function<void()> onCancel,
                                     std::shared_ptr<KeyboardDevices> devices, Sleeper sleep, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_onKey(std::move(onKey))
    , m_onCancel(std::move(onCancel))
    , m_devices(std::move(devices))
    , m_sleep(sleep ? std::move(sleep) : Sleeper(&sleepFor))
{
}

TalkKeyController::~TalkKeyController()
{
    m_watch.cancel();
    // Reset directly and not through stopReading(), which would call onCancel for a talk press
    // still in progress.
    m_reader.reset(); // joins the reader thread before the callbacks' owner goes
    GlobalHotkey::forgetHeldKeys();
}

void TalkKeyController::start()
{
    refresh();
    if (m_watch.isValid())
        return;
    m_watch = TaskHandle<>::start([self = QPointer<TalkKeyController>(this), sleep = m_sleep](std::stop_token stop) {
        return watch(self, sleep, std::move(stop));
    });
}

// Static, with its state passed by value into the coroutine frame, because the controller may be
// destroyed while this is suspended in a sleep.
QCoro::Task<> TalkKeyController::watch(QPointer<TalkKeyController> self, Sleeper sleep, std::stop_token stop)
{
    for (;;) {
        co_await sleep(watchInterval, stop);
        if (stop.stop_requested() || !self)
            co_return;
        self->refresh();
    }
}

// The new sources wait in `opened` until the display has been dropped, because both kinds of
// source go through the same m_reader. The access is derived from m_source at the end, once that
// is settled.
void TalkKeyController::refresh()
{
    const FnKeyUsage usage = systemFnKeyUsage();
    if (usage != m_model.fnUsage())
        m_model.setFnUsage(usage);

    const QStringList beingRead = openDevices();
    bool refused = false;
    std::vector<std::unique_ptr<KeyEventSource>> opened;
    if (m_devices) {
        const QStringList listed = m_devices->list();
        // A node that left the list loses its entry, so whatever appears under that path next is
        // opened and judged afresh.
        std::erase_if(m_notKeyboards, [&listed](const auto &entry) { return !listed.contains(entry.first); });
        for (const QString &path : listed) {
            if (beingRead.contains(path))
                continue;
            const auto identity = nodeIdentity(path);
            const auto known = m_notKeyboards.find(path);
            // Both path and identity must match. If event7 was a mouse and a keyboard now has that
            // path with another inode, the pairs differ and the node is opened.
            if (known != m_notKeyboards.end() && identity && known->second == *identity)
                continue;
            auto opening = m_devices->open(path);
            if (opening.status == KeyboardDevices::Opening::Status::Opened && opening.source)
                opened.push_back(std::move(opening.source));
            else if (opening.status == KeyboardDevices::Opening::Status::Denied)
                refused = true;
            // Only a definite NotKeyboard is remembered. A denied or failed node is tried again in
            // each round, which is how a later change of permissions gets noticed.
            if (opening.status == KeyboardDevices::Opening::Status::NotKeyboard && identity)
                m_notKeyboards[path] = *identity;
            else
                m_notKeyboards.erase(path);
        }
    }
    // One source at a time, or every key would arrive twice: keyboards first,
    // the display's keys only while none can be read.
    if (!opened.empty() && m_source == Source::Display) {
        qCInfo(lcKeys) << "Keyboards can be read; no longer listening to the display";
        // This also clears m_reader, so startReader() below makes a new one for the keyboards
        // instead of taking over the display's.
        stopReading();
    }
    bool readerFailed = false;
    if (!opened.empty()) {
        // If the reader does not start, the sources in `opened` are destroyed when refresh()
        // returns, and the next round opens their nodes again.
        if (startReader())
            m_source = Source::Keyboards;
        else
            readerFailed = true;
    }
    if (m_reader && m_source == Source::Keyboards)
        for (auto &source : opened) {
            qCInfo(lcKeys) << "Reading keys from" << source->name();
            m_reader->add(std::move(source));
        }

    // A reader without sources counts as not reading. Dropping it leaves m_reader null, which is
    // what lets the display be tried below.
    const bool reading = m_reader && !m_reader->sourceNames().isEmpty();
    if (!reading)
        stopReading();
    if (!m_reader && m_devices) {
        if (auto display = m_devices->openDisplayKeys()) {
            if (startReader()) {
                qCInfo(lcKeys) << "No keyboard can be read; listening to the keys of the" << display->name();
                m_source = Source::Display;
                m_reader->add(std::move(display));
            } else {
                readerFailed = true;
            }
        }
    }

    // A reader that would not start is tried again at the next look.
    KeyAccess access = readerFailed ? KeyAccess::Unknown : KeyAccess::Denied;
    // A working source outranks readerFailed: when the reader did not start for the keyboards but
    // then did for the display, the result is X11Only and not Unknown.
    if (m_source == Source::Keyboards)
        access = KeyAccess::Granted;
    else if (m_source == Source::Display)
        access = KeyAccess::X11Only;
    // Refused nodes are what the input group opens; with keyboards read it
    // adds nothing the user needs to hear about.
    const bool groupHelps = refused && access != KeyAccess::Granted;
    // Logged and written only on a change, or the watch would add a line to the log every two
    // seconds.
    if (access != m_model.inputMonitoring() || groupHelps != m_model.inputGroupHelps()) {
        qCInfo(lcKeys) << "Keys heard through:" << (access == KeyAccess::Granted   ? "keyboards"
                                                     : access == KeyAccess::X11Only ? "X11 only"
                                                                                    : "nothing")
                       << (groupHelps ? "(the input group would open more)" : "");
        m_model.setInputMonitoring(access);
        m_model.setInputGroupHelps(groupHelps);
    }
}

bool TalkKeyController::startReader()
{
    if (m_reader)
        return true;
    m_reader = std::make_unique<KeyEventReader>([this](const KeyEvent &event) { handleKey(event); },
                                                [this](const QString &name) { handleClosed(name); });
    if (m_reader->isRunning())
        return true;
    m_reader.reset(); // what was opened closes with its owner; tried again next time
    return false;
}

QStringList TalkKeyController::openDevices() const
{
    return m_reader ? m_reader->sourceNames() : QStringList();
}

void TalkKeyController::handleKey(const KeyEvent &event)
{
    const QPointer<TalkKeyController> alive(this);
    // Set before the callbacks, so that lastKeyAt() read from within onKey gives the time of this
    // very event.
    m_lastKeyAt = event.at;
    if (const auto output = m_tracker.handle(event)) {
        switch (*output) {
        case FnKeyFilter::Output::Pressed:
            // Updated before the callback runs, so that a forgetKeys() reached from inside it sees
            // the current state.
            m_talkDown = true;
            if (m_onKey)
                m_onKey(true);
            break;
        case FnKeyFilter::Output::Released:
            m_talkDown = false;
            if (m_onKey)
                m_onKey(false);
            break;
        case FnKeyFilter::Output::Cancelled:
            m_talkDown = false;
            if (m_onCancel)
                m_onCancel();
            break;
        }
    }
    // The callbacks are outside code and may delete this controller, so no member is touched after
    // them. The hot keys get every event, whether or not the tracker made something of it.
    if (alive)
        GlobalHotkey::deliver(event);
}

void TalkKeyController::handleClosed(const QString &name)
{
    qCInfo(lcKeys) << "Stopped reading keys from" << name;
    // The keys held on that keyboard will never be heard going up.
    forgetKeys();
}

void TalkKeyController::stopReading()
{
    m_source = Source::None;
    if (!m_reader)
        return;
    // The reader goes before the tracker is cleared, or an event still arriving could put a held
    // key back into it.
    m_reader.reset();
    forgetKeys();
}

void TalkKeyController::forgetKeys()
{
    // One tracker serves all keyboards, so closing one of them also drops the keys held on the
    // others.
    m_tracker = TalkKeyTracker();
    GlobalHotkey::forgetHeldKeys();
    if (m_talkDown) {
        // Cleared before onCancel, so that a nested call cannot report the same cancel twice.
        m_talkDown = false;
        if (m_onCancel)
            m_onCancel();
    }
}

void InputMonitoring::copyToClipboard(const QString &text)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text);
    else
        qCInfo(lcKeys) << "No clipboard in this process; not copied";
}

void InputMonitoring::request(KeyAccess access, const std::function<void(const QString &)> &copy)
{
    // Any access short of Granted copies the command, X11Only and Unknown included.
    if (access == KeyAccess::Granted || !copy)
        return;
    copy(TalkKeyCopy::grantCommand());
}

} // namespace kolu
