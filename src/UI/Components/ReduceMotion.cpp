// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "UI/Components/ReduceMotion.h"

#include "Base/XdgFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QQmlEngine>

#include <optional>

namespace kolu {

namespace {

const char *const gnomeSchema = "org.gnome.desktop.interface";
// The signal name in GnomeMotionSetting's constructor spells this key out again, so the two must
// change together.
const char *const gnomeKey = "enable-animations";

// The AnimationDurationFactor of the [KDE] group of `file`'s text, when it sets one.
std::optional<double> kdeFactor(const QString &file)
{
    QFile in(file);
    // Only a regular file is read: a FIFO there would block.
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly | QIODevice::Text) || in.size() > (1 << 20))
        return std::nullopt;
    bool inKde = false;
    // A later valid entry in the group replaces an earlier one; a value that is no number leaves
    // the earlier one standing.
    std::optional<double> factor;
    while (!in.atEnd()) {
        const QString line = QString::fromUtf8(in.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Each header line opens or closes the group, and only the exact "[KDE]" opens it.
            inKde = line == QLatin1String("[KDE]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inKde || equals < 0)
            continue;
        // A key may carry a locale or flags ("AnimationDurationFactor[$i]").
        QString key = line.left(equals).trimmed();
        // Without a bracket indexOf gives -1, and left(-1) returns the whole key.
        key = key.left(key.indexOf(u'['));
        if (key != QLatin1String("AnimationDurationFactor"))
            continue;
        bool ok = false;
        const double value = line.mid(equals + 1).trimmed().toDouble(&ok);
        if (ok)
            factor = value;
    }
    return factor;
}

} // namespace

ReduceMotion *ReduceMotion::instance()
{
    static ReduceMotion *const motion = [] {
        auto *m = new ReduceMotion;
        // Lives as long as the application; QML never deletes it.
        m->setParent(QCoreApplication::instance());
        QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
        return m;
    }();
    return motion;
}

// QML calls this factory for the singleton; handing out instance() makes QML and C++ share one
// object.
ReduceMotion *ReduceMotion::create(QQmlEngine *, QJSEngine *)
{
    return instance();
}

void ReduceMotion::setSetting(std::unique_ptr<MotionSetting> setting)
{
    // The previous setting is destroyed here, and its connection goes with it.
    m_setting = std::move(setting);
    if (m_setting)
        connect(m_setting.get(), &MotionSetting::changed, this, &ReduceMotion::read);
    // A setting signals only later changes, so its present value has to be read here. With a null
    // setting this turns enabled off.
    read();
}

void ReduceMotion::read()
{
    const bool enabled = m_setting && m_setting->reduceMotion();
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

std::unique_ptr<MotionSetting> ReduceMotion::desktopSetting(const QProcessEnvironment &environment)
{
    // The variable is a list split by colons: "ubuntu:GNOME" gives two names, neither of them KDE,
    // and so leads to GSettings.
    const QStringList desktops = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':');
    if (desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return std::make_unique<KdeMotionSetting>(KdeMotionSetting::files(environment));
    return GnomeMotionSetting::make();
}

KdeMotionSetting::KdeMotionSetting(QStringList files, QObject *parent)
    : MotionSetting(parent)
    , m_files(std::move(files))
    , m_watcher(std::make_unique<QFileSystemWatcher>())
{
    // KDE writes its settings by replacing the file: the folder tells of that.
    for (const QString &file : std::as_const(m_files)) {
        // The folder is watched even while the file does not exist, so its later creation is
        // noticed.
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir())
            m_watcher->addPath(folder);
    }
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &KdeMotionSetting::reload);
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, &KdeMotionSetting::reload);
    // Takes the first reading and starts the file watches. Nobody can be connected to changed()
    // yet, so the owner must read the value itself.
    reload();
}

KdeMotionSetting::~KdeMotionSetting() = default;

// The order is the priority: reload stops at the first file that sets the factor. Relative entries
// in XDG_CONFIG_DIRS are skipped.
QStringList KdeMotionSetting::files(const QProcessEnvironment &environment)
{
    QStringList files{xdgFolder(environment, "XDG_CONFIG_HOME", QStringLiteral("/.config"))
                      + QStringLiteral("/kdeglobals")};
    const QString dirs = environment.value(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (!QDir::isRelativePath(dir))
            files << dir + QStringLiteral("/kdeglobals");
    }
    return files;
}

// Runs on each folder or file notice, renews the file watches and looks for the first factor. If
// the user's file says 0.5 and a system one says 0, the answer is false, because the system file
// is never reached. A file that is missing or sets no factor passes the question on to the next.
void KdeMotionSetting::reload()
{
    // A replaced file is a new one to watch.
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    // Stays false when no file sets a factor.
    bool reduce = false;
    for (const QString &file : std::as_const(m_files)) {
        if (QFileInfo(file).isFile())
            m_watcher->addPath(file);
        if (const std::optional<double> factor = kdeFactor(file)) {
            reduce = *factor == 0;
            break;
        }
    }
    // One write can raise both a folder and a file notice; the second finds nothing new and ends
    // here.
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    emit changed();
}

std::unique_ptr<GnomeMotionSetting> GnomeMotionSetting::make()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // GSettings aborts the program when asked for a schema or key that is not installed, so both
    // are looked up first. The lookup returns a reference that must be released, while the default
    // source is only borrowed.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, gnomeSchema, TRUE);
    if (!schema)
        return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, gnomeKey);
    GSettings *settings = hasKey ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    // The settings object holds its own reference to the schema, so this one can go on both paths.
    g_settings_schema_unref(schema);
    if (!settings)
        return nullptr;
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<GnomeMotionSetting>(new GnomeMotionSetting(settings));
}

// Takes over the caller's reference to the GSettings object; the destructor releases it.
GnomeMotionSetting::GnomeMotionSetting(void *settings)
    : m_settings(settings)
{
    // Delivered through GLib's main context, which Qt's event loop runs.
    m_handler = g_signal_connect(G_SETTINGS(m_settings), "changed::enable-animations",
                                 G_CALLBACK(&GnomeMotionSetting::onChanged), this);
}

GnomeMotionSetting::~GnomeMotionSetting()
{
    // The handler holds a bare pointer to this object, so it must be gone before the object is,
    // even if the settings live on elsewhere.
    g_signal_handler_disconnect(m_settings, m_handler);
    g_object_unref(m_settings);
}

bool GnomeMotionSetting::reduceMotion() const
{
    // The key says whether animations are on, the opposite of what is asked here.
    return !g_settings_get_boolean(G_SETTINGS(m_settings), gnomeKey);
}

// A plain C callback: GLib passes the settings, the key and, last, the pointer given at
// connection.
void GnomeMotionSetting::onChanged(void *, char *, void *self)
{
    emit static_cast<GnomeMotionSetting *>(self)->changed();
}

} // namespace kolu
