/*
 * Turns raw evdev key events into press, release and cancel outputs for a talk key that counts
 * only while held on its own, and words the texts shown about setting it up.
 * TalkKeyTracker::handle() keeps a bit set of held modifiers and reduces each event that matters
 * to one input for FnKeyFilter, whose three states decide the output. Both classes carry state
 * from call to call, so events must be fed in the order they happened. The other functions keep no
 * state: they map a key access or fn setting to a yes or no or to a sentence.
 */
#include "KOLUKit/TalkKey.h"

#include <linux/input-event-codes.h>

#include <array>

namespace kolu {

FnKeyUsage fnKeyUsageFromSetting(std::optional<qint64> setting)
{
    if (!setting)
        return FnKeyUsage::Unknown;
    switch (*setting) {
    case 0:
        return FnKeyUsage::DoNothing;
    case 1:
        return FnKeyUsage::ChangeInputSource;
    case 2:
        return FnKeyUsage::EmojiAndSymbols;
    case 3:
        return FnKeyUsage::Dictation;
    default:
        return FnKeyUsage::Unknown;
    }
}

FnKeyUsage systemFnKeyUsage()
{
    return FnKeyUsage::DoNothing;
}

bool mayInterfere(FnKeyUsage usage)
{
    return usage != FnKeyUsage::DoNothing;
}

// A Pressed is followed by one Released or one Cancelled, not both. Talk key down, then C down,
// then talk key up gives Pressed, Cancelled and nothing, so whatever a press started ends once.
std::optional<FnKeyFilter::Output> FnKeyFilter::handle(const Input &input)
{
    const bool modifiers = input.kind == Input::Kind::Modifiers;
    switch (m_state) {
    case State::Idle:
        if (modifiers && input.fn) {
            // With another modifier already held, the press starts as Combined and reports
            // nothing, so there is no Pressed that would need cancelling later.
            m_state = input.others ? State::Combined : State::Alone;
            return input.others ? std::nullopt : std::optional(Output::Pressed);
        }
        return std::nullopt;
    case State::Alone:
        // The talk key going up wins over another modifier going down in the same change.
        if (modifiers && !input.fn) {
            m_state = State::Idle;
            return Output::Released;
        }
        // An ordinary key going down or a second modifier makes this a combination. The tracker
        // passes repeats of ordinary keys on as key downs, so a letter still repeating from before
        // the press cancels it too.
        if (!modifiers || input.others) {
            m_state = State::Combined;
            return Output::Cancelled;
        }
        return std::nullopt;
    // Letting go of the other key does not bring the press back: only the talk key going up leads
    // out of this state.
    case State::Combined:
        if (modifiers && !input.fn)
            m_state = State::Idle;
        return std::nullopt;
    }
    return std::nullopt;
}

// Leaves `at` unset; a caller that knows when the key moved fills it in afterwards.
std::optional<KeyEvent> KeyEvent::fromEvdev(int code, int value)
{
    switch (value) {
    case 0:
        return KeyEvent{code, Action::Up};
    case 1:
        return KeyEvent{code, Action::Down};
    case 2:
        return KeyEvent{code, Action::Repeat};
    default:
        return std::nullopt;
    }
}

namespace {

// A modifier marked `talk` can start a press; the others can only spoil one.
struct ModifierKey {
    int code;
    bool talk;
};

// The bit of a key in TalkKeyTracker's held set is its index here.
constexpr std::array<ModifierKey, 9> modifierKeys{{
    {KEY_FN, true},
    {KEY_RIGHTCTRL, true},
    {KEY_LEFTCTRL, false},
    {KEY_LEFTSHIFT, false},
    {KEY_RIGHTSHIFT, false},
    {KEY_LEFTALT, false},
    {KEY_RIGHTALT, false},
    {KEY_LEFTMETA, false},
    {KEY_RIGHTMETA, false},
}};

// The result doubles as a bit number in the 16-bit held set, so the table can grow to 16 rows at
// most.
std::optional<std::size_t> modifierIndex(int code)
{
    for (std::size_t i = 0; i < modifierKeys.size(); ++i)
        if (modifierKeys[i].code == code)
            return i;
    return std::nullopt;
}

// Keys whose events say nothing about a combination: lock keys (like the
// caps-lock flag elsewhere), buttons of mice, pads and tablets, and codes
// outside the key range.
bool countsForNothing(int code)
{
    // KEY_RESERVED is 0, so this also drops negative codes.
    if (code <= KEY_RESERVED || code > KEY_MAX)
        return true;
    if (code == KEY_CAPSLOCK || code == KEY_NUMLOCK)
        return true;
    if (code >= BTN_MISC && code < KEY_OK) // 0x100-0x15f: every button block
        return true;
    if (code >= BTN_DPAD_UP && code <= BTN_DPAD_RIGHT)
        return true;
    return code >= BTN_TRIGGER_HAPPY && code <= BTN_TRIGGER_HAPPY40;
}

} // namespace

std::optional<FnKeyFilter::Output> TalkKeyTracker::handle(const KeyEvent &event)
{
    if (countsForNothing(event.code))
        return std::nullopt;
    const auto index = modifierIndex(event.code);
    if (!index) {
        // Only going down makes a combination. A letter pressed before the talk key and let go
        // during the press must not cancel it.
        if (event.action == KeyEvent::Action::Up)
            return std::nullopt;
        return m_filter.handle(FnKeyFilter::Input::keyDown());
    }
    // A modifier's repeat changes nothing; ignoring it also keeps a key held
    // since before the tracker started from passing for a fresh press.
    if (event.action == KeyEvent::Action::Repeat)
        return std::nullopt;
    // Left Ctrl has index 2, so its bit is 4. Setting a bit twice or clearing one that was never
    // set changes nothing, so a doubled or unmatched event does no harm to the set.
    const std::uint16_t bit = std::uint16_t(1u << *index);
    if (event.action == KeyEvent::Action::Down)
        m_held |= bit;
    else
        m_held &= std::uint16_t(~bit);

    // Recounted from the whole set after each change, because either talk key alone keeps the
    // press going. With fn held, Right Ctrl going down gives a count of 2, which the filter sees
    // as a combination and cancels; it then stays silent until both are up and the count is 0.
    int talkHeld = 0;
    bool othersHeld = false;
    for (std::size_t i = 0; i < modifierKeys.size(); ++i) {
        if (!(m_held & (1u << i)))
            continue;
        if (modifierKeys[i].talk)
            ++talkHeld;
        else
            othersHeld = true;
    }
    // With both talk keys held, the second one is another modifier.
    return m_filter.handle(FnKeyFilter::Input::modifiers(talkHeld > 0, othersHeld || talkHeld > 1));
}

bool TalkKeySetup::needsAttention(KeyAccess inputMonitoring, FnKeyUsage fnUsage, bool inputGroupHelps)
{
    // Comes before the access check: even keys that are heard everywhere need attention while fn
    // also does something else.
    if (fnUsage != FnKeyUsage::DoNothing)
        return true;
    switch (inputMonitoring) {
    case KeyAccess::Granted:
        return false;
    case KeyAccess::X11Only:
        return inputGroupHelps;
    case KeyAccess::Denied:
    case KeyAccess::Unknown:
        break;
    }
    return true;
}

QString TalkKeyCopy::title()
{
    return QStringLiteral("Hold fn or Right Ctrl to talk");
}

QString TalkKeyCopy::hint(KeyAccess access)
{
    switch (access) {
    case KeyAccess::X11Only:
        return QStringLiteral("Hold Right Ctrl to talk");
    case KeyAccess::Denied:
        return QStringLiteral("The talk key is not heard here: use Ask KOLU to type");
    case KeyAccess::Granted:
    case KeyAccess::Unknown:
        break;
    }
    return title();
}

QString TalkKeyCopy::permissionWhy()
{
    return QStringLiteral("To hear the fn or Right Ctrl key while you work in other apps, Linux asks you to join "
                          "the input group. KOLU only looks for the fn and Right Ctrl keys. It does not record or "
                          "keep what you type.");
}

QString TalkKeyCopy::grantCommand()
{
    return QStringLiteral("sudo usermod -aG input $USER");
}

QString TalkKeyCopy::permissionSteps()
{
    return QStringLiteral("Run ") + grantCommand() + QStringLiteral(" in a terminal, then log out and back in.");
}

QString TalkKeyCopy::fallbackNote()
{
    return QStringLiteral("Until then, open KOLU from the system tray and type your question.");
}

QString TalkKeyCopy::accessHeading(KeyAccess access, bool inputGroupHelps)
{
    // The X11 case must come first: it keeps its own heading even when joining the input group
    // would help, and accessStatus() tests in the same order so that heading and text agree.
    if (access == KeyAccess::X11Only)
        return QStringLiteral("KOLU hears Right Ctrl through X11");
    if (inputGroupHelps)
        return QStringLiteral("Add yourself to the input group");
    return QStringLiteral("KOLU cannot hear the talk key here");
}

QString TalkKeyCopy::accessStatus(KeyAccess access, bool inputGroupHelps)
{
    if (access == KeyAccess::X11Only) {
        const QString limits = QStringLiteral("The key works while an X11 session runs, and under Wayland only over "
                                              "KOLU's own windows.");
        if (!inputGroupHelps)
            return limits;
        return limits + QStringLiteral(" Joining the input group makes it work everywhere, fn included. KOLU only "
                                       "looks for the fn and Right Ctrl keys. It does not record or keep what "
                                       "you type.");
    }
    if (inputGroupHelps)
        return permissionWhy();
    return QStringLiteral("No keyboard here can be read and there is no X11 display to listen to, so the talk key "
                          "is not heard. Open KOLU from the system tray and type your question.");
}

QString TalkKeyCopy::fnSettingNote(FnKeyUsage usage)
{
    // The switch has no default label, so the phrase stays empty for a value that is no
    // enumerator, which the check below it relies on.
    QString phrase;
    switch (usage) {
    case FnKeyUsage::DoNothing:
        return QStringLiteral("The fn key is free for KOLU.");
    case FnKeyUsage::ChangeInputSource:
        phrase = QStringLiteral("changes the input language");
        break;
    case FnKeyUsage::Dictation:
        phrase = QStringLiteral("starts dictation");
        break;
    case FnKeyUsage::EmojiAndSymbols:
    case FnKeyUsage::Unknown:
        // An unknown setting is worded as the emoji one rather than left out.
        phrase = QStringLiteral("opens emoji");
        break;
    }
    if (phrase.isEmpty()) // a value outside the enumeration
        phrase = QStringLiteral("opens emoji");
    return QStringLiteral("On this computer, pressing fn ") + phrase
        + QStringLiteral(" as well. In your desktop's keyboard settings, remove that shortcut so fn only talks "
                         "to KOLU.");
}

} // namespace kolu
