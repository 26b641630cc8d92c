/*
 * Reads and writes settings through a QSettings store, which holds the only copy of the values.
 * The public getters and setters pick a key and leave type checks and absent keys to string(),
 * setString(), flag() and setFlag(); the selection is spread over three keys, one per model kind.
 * Every setter ends in flush(), and getters leave the store as it is.
 */
#include "KOLUKit/Preferences.h"

#include "KOLUKit/KitLogging.h"

#include <QSettings>
#include <QVariant>

#include <stdexcept>

namespace kolu {
namespace {

// These strings are the stored names themselves: after a change, a value saved under the old name
// would read as absent.
const QString kSelectionLlm = QStringLiteral("selection.llm");
const QString kSelectionStt = QStringLiteral("selection.stt");
const QString kSelectionTts = QStringLiteral("selection.tts");
const QString kAccountEmail = QStringLiteral("account.email");
const QString kAccountName = QStringLiteral("account.name");
const QString kHasWarmedUp = QStringLiteral("onboarding.hasWarmedUp");
const QString kTalkKeySetupShown = QStringLiteral("onboarding.talkKeySetupShown");

const QString &selectionKey(ModelKind kind)
{
    switch (kind) {
    case ModelKind::Llm:
        return kSelectionLlm;
    case ModelKind::Stt:
        return kSelectionStt;
    case ModelKind::Tts:
        break;
    }
    return kSelectionTts;
}

} // namespace

Preferences::Preferences(std::shared_ptr<QSettings> defaults)
    : m_defaults(std::move(defaults))
{
    // Checked once here, because every other method dereferences the store without a test.
    if (!m_defaults)
        throw std::invalid_argument("Preferences needs a settings store");
}

Preferences::Preferences(const QString &iniFilePath)
    : Preferences(std::make_shared<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

std::optional<Selection> Preferences::selection() const
{
    Selection stored;
    for (ModelKind kind : allModelKinds())
        stored[kind] = string(selectionKey(kind));
    // Equal to an empty selection means that no id could be read, so three keys holding values of
    // the wrong type also give no selection.
    if (stored == Selection{})
        return std::nullopt;
    return stored;
}

void Preferences::setSelection(const std::optional<Selection> &selection)
{
    for (ModelKind kind : allModelKinds()) {
        // Without a selection each id becomes absent and its key is removed. With only llm set,
        // selection.llm is written and the other two keys are removed, so no id of an earlier
        // selection survives.
        const std::optional<QString> id = selection ? (*selection)[kind] : std::nullopt;
        if (id)
            m_defaults->setValue(selectionKey(kind), *id);
        else
            m_defaults->remove(selectionKey(kind));
    }
    // One flush after the loop covers all three keys.
    flush();
}

std::optional<QString> Preferences::accountEmail() const
{
    return string(kAccountEmail);
}

void Preferences::setAccountEmail(const std::optional<QString> &email)
{
    setString(kAccountEmail, email);
}

std::optional<QString> Preferences::accountName() const
{
    return string(kAccountName);
}

void Preferences::setAccountName(const std::optional<QString> &name)
{
    setString(kAccountName, name);
}

bool Preferences::hasWarmedUp() const
{
    return flag(kHasWarmedUp);
}

void Preferences::setHasWarmedUp(bool value)
{
    setFlag(kHasWarmedUp, value);
}

bool Preferences::talkKeySetupShown() const
{
    return flag(kTalkKeySetupShown);
}

void Preferences::setTalkKeySetupShown(bool value)
{
    setFlag(kTalkKeySetupShown, value);
}

const QStringList &Preferences::retiredKeys()
{
    // KOLU never wrote the keys of the earlier cloud answer mode, so they are
    // not listed.
    static const QStringList keys = {
        QStringLiteral("listening.mode"), QStringLiteral("memory.learnsAboutPerson"),
        QStringLiteral("voice.speed"),    QStringLiteral("voice.pitchCents"),
        QStringLiteral("talk.key"),       QStringLiteral("cloud.provider"),
        QStringLiteral("openai.model"),   QStringLiteral("openai.effort"),
        QStringLiteral("gemini.model"),   QStringLiteral("gemini.thinking"),
        QStringLiteral("settings.tab"),
    };
    return keys;
}

void Preferences::removeRetiredSettings()
{
    // Tracks whether a key was really removed, so that a run with nothing to retire skips the
    // flush.
    bool removed = false;
    for (const QString &key : retiredKeys()) {
        if (!m_defaults->contains(key))
            continue;
        m_defaults->remove(key);
        removed = true;
    }
    if (removed)
        flush();
}

// Tells an absent key, which is silent, from a value of another type, which is logged; both come
// back as absent.
std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = m_defaults->value(key);
    if (!value.isValid())
        return std::nullopt;
    // The exact type is tested because QVariant would convert a number to text. An INI entry with
    // an unquoted comma is read as a string list and is ignored here too.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    qCWarning(lcModels) << "Ignoring the stored value of" << key << "because it is not text";
    return std::nullopt;
}

void Preferences::setString(const QString &key, const std::optional<QString> &value)
{
    if (value)
        m_defaults->setValue(key, *value);
    else
        m_defaults->remove(key);
    flush();
}

// Accepts the several forms in which a store can return a yes or no; whatever cannot be read as
// one is logged and counts as false.
bool Preferences::flag(const QString &key) const
{
    const QVariant value = m_defaults->value(key);
    switch (value.typeId()) {
    // An invalid variant means the key is absent, which is the normal first-run case and so gives
    // no warning.
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Any number but zero means true, so 1 and 2 both do.
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // INI files give every scalar back as text. QVariant would read any
        // other non-empty text as true; only these mean yes here.
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1")
            return true;
        if (text == u"false" || text == u"0")
            return false;
        // Other text, such as "yes" or an empty string, goes on to the warning and reads as false.
        break;
    }
    default:
        break;
    }
    qCWarning(lcModels) << "Ignoring the stored value of" << key << "because it is not a yes or no";
    return false;
}

void Preferences::setFlag(const QString &key, bool value)
{
    // An INI store writes this as the text true or false, which flag() takes through its text case
    // when the file is read again.
    m_defaults->setValue(key, value);
    flush();
}

void Preferences::flush()
{
    // Written to disk at once so that a crash later loses nothing; the store
    // keeps the values in memory when the file cannot be written.
    m_defaults->sync();
    if (m_defaults->status() == QSettings::AccessError)
        qCWarning(lcModels) << "Could not save the settings";
}

} // namespace kolu
