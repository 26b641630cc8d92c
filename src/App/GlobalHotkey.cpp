#include "App/GlobalHotkey.h"

#include <QCoreApplication>
#include <QThread>

#include <limits>
#include <map>
#include <vector>

namespace kolu {

namespace {

struct Registration {
    GlobalHotkey::Key key;
    std::function<void(bool)> onChange;
    bool down = false; // a press was reported and its release not yet
};

// Shared by every instance; main thread only.
struct Registry {
    quint32 nextID = 1;
    std::map<quint32, Registration> handlers;
    std::map<int, quint32> heldModifiers; // key code -> its modifier bit, while held
};

Registry &registry()
{
    static Registry shared;
    return shared;
}

void assertMainThread()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

std::optional<quint32> modifierOf(int code)
{
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return GlobalHotkey::Shift;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return GlobalHotkey::Control;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return GlobalHotkey::Alt;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return GlobalHotkey::Super;
    default:
        return std::nullopt;
    }
}

} // namespace

GlobalHotkey::GlobalHotkey(Key key, std::function<void(bool)> onChange)
{
    assertMainThread();
    auto &shared = registry();
    if (shared.nextID == std::numeric_limits<quint32>::max())
        qFatal("GlobalHotkey: out of hot-key ids");
    m_id = shared.nextID++;
    shared.handlers[m_id] = Registration{key, std::move(onChange), false};
    m_registered = true;
}

GlobalHotkey::~GlobalHotkey()
{
    unregister();
}

void GlobalHotkey::unregister()
{
    assertMainThread();
    if (!m_registered)
        return;
    registry().handlers.erase(m_id);
    m_registered = false;
}

void GlobalHotkey::deliver(const KeyEvent &event)
{
    assertMainThread();
    auto &shared = registry();
    if (const auto bit = modifierOf(event.code)) {
        if (event.action == KeyEvent::Action::Up)
            shared.heldModifiers.erase(event.code);
        else
            shared.heldModifiers[event.code] = *bit;
    }
    // A held key repeating is not a new press.
    if (event.action == KeyEvent::Action::Repeat)
        return;
    quint32 held = NoModifier;
    for (const auto &[code, bit] : shared.heldModifiers)
        held |= bit;

    // A callback may register or unregister hot keys: walk a snapshot of the
    // ids and look each one up again.
    std::vector<quint32> ids;
    for (const auto &[id, registration] : shared.handlers)
        if (registration.key.code == event.code)
            ids.push_back(id);
    for (const quint32 id : ids) {
        const auto found = shared.handlers.find(id);
        if (found == shared.handlers.end())
            continue;
        auto &registration = found->second;
        bool isDown;
        if (event.action == KeyEvent::Action::Down) {
            if (registration.key.modifiers != held)
                continue;
            registration.down = true;
            isDown = true;
        } else {
            // The release belongs to a reported press, whatever is held now.
            if (!registration.down)
                continue;
            registration.down = false;
            isDown = false;
        }
        const auto onChange = registration.onChange; // survives its own unregistering
        if (onChange)
            onChange(isDown);
    }
}

void GlobalHotkey::forgetHeldKeys()
{
    assertMainThread();
    auto &shared = registry();
    shared.heldModifiers.clear();
    for (auto &[id, registration] : shared.handlers)
        registration.down = false;
}

} // namespace kolu
