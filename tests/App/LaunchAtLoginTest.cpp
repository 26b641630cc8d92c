/*
 * Tests that switching start-at-login on writes a desktop entry file, that switching it off
 * removes it, and that a change which cannot be made throws. The two parsers at the top undo the
 * writer's escaping one layer at a time: entryValue takes a key's value out of the file and
 * resolves its string escapes, then execArguments splits that value by the quoting rules.
 * Comparing the outcome with the path that went in leaves the writer free to quote as it likes.
 */
#include "App/LaunchAtLogin.h"

#include "Base/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so a failed open ends this helper but not
// the test that called it. The folder has to exist already. The file is closed on return, so a
// later read sees the bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The value of `key` in the [Desktop Entry] group, unescaped as a string value.
std::optional<QString> entryValue(const QByteArray &entry, const QString &key)
{
    for (const QString &line : QString::fromUtf8(entry).split(u'\n')) {
        if (!line.startsWith(key + u'='))
            continue;
        const QString raw = line.mid(key.size() + 1);
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            // Stepping over the escaped character keeps it from being read as the start of another
            // escape: two backslashes and an n become a backslash and an n, not a line break.
            const QChar next = raw[++i];
            value += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next == u'r' ? u'\r' : next;
        }
        return value;
    }
    return std::nullopt;
}

// The arguments of an Exec value as a desktop session splits them; nothing
// when the value breaks the quoting rules.
std::optional<QStringList> execArguments(const QString &exec)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QStringList args;
    QString current;
    // started is kept apart from current being empty, so that a pair of quotes with nothing
    // between them still makes an argument while a run of spaces makes none.
    bool inQuotes = false, started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\') {
                // Inside quotes a backslash may stand only before a quote, backtick, dollar sign
                // or backslash, so "\$HOME" gives $HOME and "\n" is refused.
                if (i + 1 == exec.size() || !u"\"`$\\"_s.contains(exec[i + 1]))
                    return std::nullopt;
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (started)
                args.append(current);
            current.clear();
            started = false;
        } else if (c == u'"' && !started) {
            inQuotes = started = true;
        } else {
            // A quote in the middle of an argument also lands here, since started is already true,
            // so a"b is refused.
            if (reserved.contains(c))
                return std::nullopt;
            current += c;
            started = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (started)
        args.append(current);
    // Percent signs are handled after the split, on the finished arguments: 100%% becomes 100%,
    // while %u or a single percent sign at the end is refused.
    for (QString &arg : args) {
        // Only the doubled percent sign may stand in a path.
        QString out;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] != u'%') {
                out += arg[i];
                continue;
            }
            if (i + 1 == arg.size() || arg[i + 1] != u'%')
                return std::nullopt;
            out += u'%';
            ++i;
        }
        arg = out;
    }
    return args;
}

// file() merely names the path. Each test gets a fresh temporary folder, so the autostart folder
// is not there until the test or the code under test creates it.
class LaunchAtLoginTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    QString file() const { return config.filePath(u"autostart/app.kolu.KOLU.desktop"_s); }
};

} // namespace

TEST(LaunchAtLoginFile, HonoursAnAbsoluteXdgConfigHomeElseHomeConfig)
{
    struct Case {
        const char *name;
        std::optional<QString> configHome;
        QString expected;
    };
    // The slash at the end of the first value must not be doubled in the result. Unset and empty
    // are separate cases because the loop leaves the variable out for one and inserts an empty
    // string for the other.
    const Case cases[] = {
        {"set", u"/tmp/cfg/"_s, u"/tmp/cfg/autostart/app.kolu.KOLU.desktop"_s},
        {"unset", std::nullopt, u"/home/ada/.config/autostart/app.kolu.KOLU.desktop"_s},
        {"empty", u""_s, u"/home/ada/.config/autostart/app.kolu.KOLU.desktop"_s},
        {"relative", u"cfg"_s, u"/home/ada/.config/autostart/app.kolu.KOLU.desktop"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/ada"_s);
        if (c.configHome)
            env.insert(u"XDG_CONFIG_HOME"_s, *c.configHome);
        EXPECT_EQ(LaunchAtLogin::autostartFile(env), c.expected);
    }
}

TEST_F(LaunchAtLoginTest, EnablingWritesTheEntryAndDisablingRemovesIt)
{
    ASSERT_FALSE(QDir(config.filePath(u"autostart"_s)).exists());
    EXPECT_FALSE(LaunchAtLogin::isEnabled(file()));

    LaunchAtLogin::set(true, file(), u"/usr/bin/kolu"_s);
    const QByteArray entry = readFile(file());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_EQ(entryValue(entry, u"Type"_s), u"Application"_s);
    EXPECT_EQ(entryValue(entry, u"Name"_s), u"KOLU"_s);
    EXPECT_EQ(entryValue(entry, u"Exec"_s), u"/usr/bin/kolu"_s);
    EXPECT_TRUE(LaunchAtLogin::isEnabled(file()));
    // Nothing but the entry is left in the folder (no staging file).
    EXPECT_EQ(QDir(config.filePath(u"autostart"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"app.kolu.KOLU.desktop"_s});

    LaunchAtLogin::set(false, file());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(LaunchAtLogin::isEnabled(file()));
    // Removing again, with no file there, is no error.
    EXPECT_NO_THROW(LaunchAtLogin::set(false, file()));
}

TEST_F(LaunchAtLoginTest, EnablingReplacesAnEntrySwitchedOffByTheDesktop)
{
    ASSERT_TRUE(QDir(config.path()).mkpath(u"autostart"_s));
    // Present but switched off, and with another program path: both have to change for the checks
    // below to pass.
    writeFile(file(), "[Desktop Entry]\nType=Application\nExec=/old/kolu\nHidden=true\n");
    EXPECT_FALSE(LaunchAtLogin::isEnabled(file()));

    LaunchAtLogin::set(true, file(), u"/opt/kolu/bin/kolu"_s);
    EXPECT_TRUE(LaunchAtLogin::isEnabled(file()));
    EXPECT_EQ(entryValue(readFile(file()), u"Exec"_s), u"/opt/kolu/bin/kolu"_s);
}

TEST_F(LaunchAtLoginTest, ExecStartsTheProgramWhateverItsPathHolds)
{
    // The paths strain different layers of the escaping. One backslash in a path needs four in the
    // file, as quoting makes it two and string escaping doubles those; entryValue then brings four
    // back to two and execArguments two to one.
    const QString paths[] = {
        u"/usr/bin/kolu"_s,
        u"/opt/My Apps/kolu"_s,
        u"/home/ada/bin/kolu \"beta\""_s,
        u"/home/ada/$HOME/`x`/kolu"_s,
        u"/home/ada/back\\slash/kolu"_s,
        u"/home/ada/100%/kolu %u"_s,
        u"/home/ada/it's;here&(now)/k*?#~<>|"_s,
        u"/home/ada/tab\there/new\nline"_s,
        u"/home/ada/Müsli/コル"_s,
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray entry = LaunchAtLogin::desktopEntry(path);
        // The value stays on one line of the file.
        EXPECT_EQ(entry.count('\n'), LaunchAtLogin::desktopEntry(u"/k"_s).count('\n'));
        const auto exec = entryValue(entry, u"Exec"_s);
        ASSERT_TRUE(exec);
        const auto args = execArguments(*exec);
        ASSERT_TRUE(args) << "breaks the quoting rules: " << exec->toStdString();
        // A path wrongly split at its space would show a bar there, as in /opt/My|Apps/kolu, and
        // fail.
        EXPECT_EQ(args->join(u'|').toStdString(), path.toStdString());
    }
}

TEST_F(LaunchAtLoginTest, IsEnabledReadsTheSwitchesOfTheMainGroupOnly)
{
    struct Case {
        const char *name;
        QByteArray contents;
        bool expected;
    };
    // The two keys work in opposite senses: Hidden switches the entry off when true,
    // X-GNOME-Autostart-enabled when false. With neither present the entry counts as on.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nExec=kolu\n", true},
        {"hidden", "[Desktop Entry]\nExec=kolu\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\nHidden = true\n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"gnome switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"gnome switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=kolu\n[Desktop Action x]\nHidden=true\n", true},
    };
    ASSERT_TRUE(QDir(config.path()).mkpath(u"autostart"_s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(), c.contents);
        EXPECT_EQ(LaunchAtLogin::isEnabled(file()), c.expected);
    }
}

TEST_F(LaunchAtLoginTest, ARefusedChangeThrowsAndLeavesWhatWasThere)
{
    // A file where the autostart folder should be: nothing can be written.
    writeFile(config.filePath(u"autostart"_s), "not a folder");
    EXPECT_THROW(LaunchAtLogin::set(true, file(), u"/usr/bin/kolu"_s), Error);
    EXPECT_EQ(readFile(config.filePath(u"autostart"_s)), "not a folder");

    // A folder where the entry should be: it can be neither replaced nor removed.
    QTemporaryDir other;
    const QString blocked = other.filePath(u"autostart/app.kolu.KOLU.desktop"_s);
    // The inner folder makes the blocking one non-empty, so that even a plain folder removal would
    // fail.
    ASSERT_TRUE(QDir().mkpath(blocked + u"/inside"_s));
    EXPECT_THROW(LaunchAtLogin::set(true, blocked, u"/usr/bin/kolu"_s), Error);
    EXPECT_THROW(LaunchAtLogin::set(false, blocked), Error);
    EXPECT_TRUE(QDir(blocked + u"/inside"_s).exists());
    EXPECT_FALSE(LaunchAtLogin::isEnabled(blocked));
}

TEST_F(LaunchAtLoginTest, ARelativeProgramPathIsRefusedBeforeAnythingIsWritten)
{
    EXPECT_THROW(LaunchAtLogin::set(true, file(), u"bin/kolu"_s), Error);
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(LaunchAtLoginTest, WithoutAProgramPathTheRunningProgramStarts)
{
    LaunchAtLogin::set(true, file());
    const auto exec = entryValue(readFile(file()), u"Exec"_s);
    ASSERT_TRUE(exec);
    const auto args = execArguments(*exec);
    ASSERT_TRUE(args) << "breaks the quoting rules: " << exec->toStdString();
    // applicationFilePath needs a QCoreApplication object, so one must exist before this test
    // runs.
    EXPECT_EQ(args->join(u'|').toStdString(), QCoreApplication::applicationFilePath().toStdString());
}
