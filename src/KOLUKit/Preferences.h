#pragma once

#include "KOLUKit/Selection.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

namespace kolu {

// Typed access to KOLU's durable settings. Caches nothing: every read goes to
// the store and every write goes straight through, so copies over the same
// store always agree. A stored value of the wrong type reads as if the key
// were absent and is left in place until it is written.
class Preferences {
public:
    // Keeps the store (never null); reads and writes nothing.
    explicit Preferences(std::shared_ptr<QSettings> defaults);
    // A store of its own over the INI file at `iniFilePath`.
    explicit Preferences(const QString &iniFilePath);

    [[nodiscard]] const std::shared_ptr<QSettings> &defaults() const { return m_defaults; }

    // Absent when none of the three selection keys is stored.
    [[nodiscard]] std::optional<Selection> selection() const;
    // Writes llm, stt, tts in order; an absent id (or selection) removes its key.
    void setSelection(const std::optional<Selection> &selection);

    // Writing an absent value removes the key.
    [[nodiscard]] std::optional<QString> accountEmail() const;
    void setAccountEmail(const std::optional<QString> &email);
    [[nodiscard]] std::optional<QString> accountName() const;
    void setAccountName(const std::optional<QString> &name);

    // False while the key is absent.
    [[nodiscard]] bool hasWarmedUp() const;
    void setHasWarmedUp(bool value);
    [[nodiscard]] bool talkKeySetupShown() const;
    void setTalkKeySetupShown(bool value);

    // Removes the keys earlier versions wrote and no longer read; absent keys
    // are skipped.
    void removeRetiredSettings();
    [[nodiscard]] static const QStringList &retiredKeys();

private:
    [[nodiscard]] std::optional<QString> string(const QString &key) const;
    void setString(const QString &key, const std::optional<QString> &value);
    [[nodiscard]] bool flag(const QString &key) const;
    void setFlag(const QString &key, bool value);
    void flush();

    std::shared_ptr<QSettings> m_defaults;
};

} // namespace kolu
