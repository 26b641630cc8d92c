#pragma once

#include "App/GlobalHotkey.h"
#include "App/KeyEventReader.h"
#include "App/KeyboardDevices.h"
#include "Concurrency/TaskHandle.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/TalkKey.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace kolu {

// The app shell's side of the talk key. Every 2 seconds it looks at the
// keyboards: it opens the ones it does not read yet (so keyboards plugged in
// later are picked up), writes the keyboard access and the fn setting to the
// model, and reads while at least one keyboard is open. While none can be
// read it listens to the X display's keys instead; never to both, and it
// goes back to the keyboards as soon as one opens. The model learns which
// source works (granted, X11 only, or denied when neither does) and whether
// joining the input group would open keyboards refused now. Key events from the
// reader go through the talk-key tracker to onKey / onCancel, and to the
// global hot keys (Escape). Main thread only.
class TalkKeyController : public QObject {
    Q_OBJECT
public:
    using Sleeper = AppModel::Sleeper;
    static constexpr std::chrono::milliseconds watchInterval{2000};

    // `onKey`: the talk key went down (true) or up (false). `onCancel`: the
    // press turned out to be part of a combination, or its keyboard went away.
    // Without a sleeper the watch waits on the event loop's timers.
    TalkKeyController(AppModel &model, std::function<void(bool isDown)> onKey, std::function<void()> onCancel,
                      std::shared_ptr<KeyboardDevices> devices = KeyboardDevices::evdev(), Sleeper sleep = {},
                      QObject *parent = nullptr);
    ~TalkKeyController() override;

    // Refreshes at once, then every watchInterval for the controller's life;
    // a second call only refreshes.
    void start();
    // Opens the keyboards not read yet and brings the model in line.
    void refresh();

    // Where the keys come from now.
    enum class Source { None, Keyboards, Display };
    [[nodiscard]] Source source() const { return m_source; }
    // Whether keys are being read, from keyboards or the display.
    [[nodiscard]] bool isReading() const { return m_reader != nullptr; }
    // The device nodes (or the display) being read.
    [[nodiscard]] QStringList openDevices() const;
    // When the key that led to the latest onKey call moved (KeyEvent::at);
    // unset when its source does not say.
    [[nodiscard]] std::chrono::steady_clock::time_point lastKeyAt() const { return m_lastKeyAt; }

private:
    void handleKey(const KeyEvent &event);
    void handleClosed(const QString &name);
    // Makes the reader unless there is one; false when its thread would not start.
    bool startReader();
    void stopReading();
    // Forgets every held key; a talk press in progress ends as cancelled,
    // since its release can no longer be heard.
    void forgetKeys();
    static QCoro::Task<> watch(QPointer<TalkKeyController> self, Sleeper sleep, std::stop_token stop);

    AppModel &m_model;
    std::function<void(bool)> m_onKey;
    std::function<void()> m_onCancel;
    std::shared_ptr<KeyboardDevices> m_devices;
    Sleeper m_sleep;
    TalkKeyTracker m_tracker;
    bool m_talkDown = false;
    std::chrono::steady_clock::time_point m_lastKeyAt{};
    std::unique_ptr<KeyEventReader> m_reader;
    Source m_source = Source::None;
    TaskHandle<> m_watch;
    // Nodes that opened but are no keyboards (mice, switches), by the node's
    // identity: the watch does not open them again while they stay plugged.
    std::map<QString, std::pair<quint64, quint64>> m_notKeyboards;
};

// The "Open Input Monitoring" button: there is no prompt to show on Linux, so
// without access the command that grants it is copied (the window shows the
// steps beside it); with access it does nothing.
namespace InputMonitoring {
// Puts `text` on the clipboard when the process has a GUI; else only logs.
void copyToClipboard(const QString &text);
void request(KeyAccess access, const std::function<void(const QString &)> &copy = copyToClipboard);
} // namespace InputMonitoring

} // namespace kolu
