/*
 * Switches starting at login on and off by writing or deleting one desktop entry, and reads that
 * entry back to tell which it is. The file on disk is the only state, so an edit by another
 * program shows at the next isEnabled(). set() chooses between write() and remove(); write() takes
 * its bytes from desktopEntry(), which passes the path through quotedArgument() and then
 * escapedValue(). Failed changes are thrown as Error, while isEnabled() answers false for a file
 * it cannot open.
 */
#include "App/LaunchAtLogin.h"

#include "Base/Error.h"
#include "Base/XdgFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kolu::LaunchAtLogin {
namespace {

// An autostart entry is a few hundred bytes; anything far larger is not ours
// and is not read whole.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// One argument of an Exec key: quoted when it holds a reserved character,
// with the characters that stay special inside quotes escaped.
QString quotedArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString out;
    for (const QChar c : argument) {
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
        // A literal percent sign would read as a field code.
        if (c == u'%')
            out += u'%';
    }
    return needsQuotes ? u'"' + out + u'"' : out;
}

// The escapes of a string value, applied over the Exec quoting.
QString escapedValue(const QString &value)
{
    // Must run after the quoting, so that the backslashes added there are doubled here: /opt/a$b
    // leaves quotedArgument() as "/opt/a\$b" and this function as "/opt/a\\$b".
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

void write(const QString &file, const QString &executable)
{
    // Checked before the folder is made, so a bad path leaves nothing behind on disk.
    if (executable.isEmpty() || QDir::isRelativePath(executable))
        throw Error(QStringLiteral("KOLU could not find its own program file to start at login."));
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Could not create the folder \"%1\".").arg(folder));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Could not write \"%1\": %2").arg(file, out.errorString()));
    out.write(desktopEntry(executable));
    // The result of write() above needs no check: QSaveFile remembers a write error and commit()
    // then fails, leaving the old file in place.
    if (!out.commit())
        throw Error(QStringLiteral("Could not write \"%1\": %2").arg(file, out.errorString()));
}

void remove(const QString &file)
{
    QFile entry(file);
    // Existence is tested after the failed removal, so a file that was missing, or that another
    // process deleted meanwhile, counts as removed.
    if (entry.remove() || !QFileInfo::exists(file))
        return;
    throw Error(QStringLiteral("Could not remove \"%1\": %2").arg(file, entry.errorString()));
}

} // namespace

QString autostartFile(const QProcessEnvironment &environment)
{
    return xdgFolder(environment, "XDG_CONFIG_HOME", QStringLiteral("/.config"))
           + QStringLiteral("/autostart/app.kolu.KOLU.desktop");
}

QByteArray desktopEntry(const QString &executable)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=KOLU\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapedValue(quotedArgument(executable)));
    return text.toUtf8();
}

bool isEnabled(const QString &file)
{
    QFile entry(file);
    if (!QFileInfo(file).isFile() || !entry.open(QIODevice::ReadOnly))
        return false;
    bool inMainGroup = false;
    const QByteArray bytes = entry.read(kMaxEntryBytes);
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Keys in other groups, such as an action's, do not decide; nor do comments and blank
        // lines without an equals sign.
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    // An entry with neither switch counts as on.
    return true;
}

void set(bool enabled, const QString &file, const QString &executable)
{
    if (enabled)
        write(file, executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable);
    else
        remove(file);
}

} // namespace kolu::LaunchAtLogin
