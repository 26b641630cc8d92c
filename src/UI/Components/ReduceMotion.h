#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QFileSystemWatcher;
class QQmlEngine;
class QJSEngine;

namespace kolu {

// Where the desktop keeps its Reduce Motion setting.
class MotionSetting : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Whether the desktop asks for less motion now.
    [[nodiscard]] virtual bool reduceMotion() const = 0;

signals:
    // The setting may have changed.
    void changed();
};

// The desktop's Reduce Motion setting as the views read it: the orb and the
// thinking dots hold still while it is on. Off until a setting is given.
class ReduceMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    // The one instance, created on first use on the main thread.
    static ReduceMotion *instance();
    static ReduceMotion *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool enabled() const { return m_enabled; }
    // Reads `setting` from now on and follows its changes; null: off.
    void setSetting(std::unique_ptr<MotionSetting> setting);

    // The desktop's own setting: KDE's animation speed in kdeglobals on a
    // KDE desktop, else GNOME's enable-animations through GSettings when its
    // schema is installed; null when there is neither.
    [[nodiscard]] static std::unique_ptr<MotionSetting>
    desktopSetting(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

signals:
    void enabledChanged();

private:
    ReduceMotion() = default;
    void read();

    std::unique_ptr<MotionSetting> m_setting;
    bool m_enabled = false;
};

// KDE's setting: an AnimationDurationFactor of 0 in the [KDE] group of the
// first of `files` (kdeglobals, the user's first) that sets it. Changes are
// followed by watching the files and their folders.
class KdeMotionSetting : public MotionSetting {
    Q_OBJECT

public:
    explicit KdeMotionSetting(QStringList files, QObject *parent = nullptr);
    ~KdeMotionSetting() override;

    // The user's kdeglobals, then those of the system's configuration folders.
    [[nodiscard]] static QStringList files(const QProcessEnvironment &environment);

    [[nodiscard]] bool reduceMotion() const override { return m_reduce; }

private:
    void reload();

    QStringList m_files;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    bool m_reduce = false;
};

// GNOME's setting: org.gnome.desktop.interface enable-animations false,
// followed through GSettings' change signal.
class GnomeMotionSetting : public MotionSetting {
    Q_OBJECT

public:
    // Null when the schema or its key is not installed.
    [[nodiscard]] static std::unique_ptr<GnomeMotionSetting> make();
    ~GnomeMotionSetting() override;

    [[nodiscard]] bool reduceMotion() const override;

private:
    explicit GnomeMotionSetting(void *settings);
    static void onChanged(void *settings, char *key, void *self);

    // The GSettings object.
    void *m_settings = nullptr;
    unsigned long m_handler = 0;
};

} // namespace kolu
