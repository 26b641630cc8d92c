/*
 * Checks how preferences are kept in an INI file: which keys are written, what an absent value
 * does to its key, and how damaged or foreign content is read. Most tests write through one
 * Preferences object and then look at the result in two more ways, through a new Preferences on
 * the same path and through a plain QSettings that shows the raw keys. Others write the file's
 * bytes first and only then open it. Each test gets its own temporary folder, so nothing stored by
 * one can reach another.
 */
#include "KOLUKit/Preferences.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// The order matches the fields of Selection: llm, stt, tts. The values "t", "l" and "s" in the
// tests stand in that order for Thinker, Listener and Speaker.
const QStringList kSelectionKeys = {u"selection.llm"_s, u"selection.stt"_s, u"selection.tts"_s};

// Preferences over an INI file in a private folder; onDisk() reads the file
// afresh, as the next start of KOLU would.
class PreferencesTest : public ::testing::Test {
protected:
    // Without a valid folder, path() would not lie in a private place, so the test stops before it
    // can touch a settings file.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    [[nodiscard]] QString path() const { return dir.filePath(u"KOLU.conf"_s); }
    [[nodiscard]] Preferences preferences() const { return Preferences(path()); }

    [[nodiscard]] std::unique_ptr<QSettings> onDisk() const
    {
        return std::make_unique<QSettings>(path(), QSettings::IniFormat);
    }

    // Opening for writing empties the old file, and closing it at the end of the scope puts the
    // bytes on disk, so a Preferences made after the call finds them complete. The assertions
    // leave only this helper, not the calling test.
    void writeFile(const QByteArray &bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
};

// Makes failure messages readable: an absent selection prints as none and an absent id as a dash,
// so a Thinker alone prints as {t, -, -}.
std::string show(const std::optional<Selection> &s)
{
    if (!s)
        return "none";
    const auto one = [](const std::optional<QString> &id) {
        return id ? id->toStdString() : std::string("-");
    };
    return "{" + one(s->llm) + ", " + one(s->stt) + ", " + one(s->tts) + "}";
}

} // namespace

TEST_F(PreferencesTest, NothingStoredReadsAsAbsentAndFalseWithoutWritingAnything)
{
    const Preferences prefs = preferences();
    EXPECT_EQ(prefs.selection(), std::nullopt);
    EXPECT_EQ(prefs.accountEmail(), std::nullopt);
    EXPECT_EQ(prefs.accountName(), std::nullopt);
    EXPECT_FALSE(prefs.hasWarmedUp());
    EXPECT_FALSE(prefs.talkKeySetupShown());
    // Reading alone must not create the file, so asking for defaults leaves no trace in the
    // folder.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(PreferencesTest, SelectionIsStoredKeyByKeyAndReadsBackAsWritten)
{
    struct Case {
        const char *name;
        std::optional<Selection> written;
        QStringList storedKeys;
        std::optional<Selection> readBack;
    };
    // Only ids that are present get a key. A selection with all three absent therefore leaves the
    // same file as no selection, and both read back as none.
    const Case cases[] = {
        {"all three", Selection{u"t"_s, u"l"_s, u"s"_s}, kSelectionKeys, Selection{u"t"_s, u"l"_s, u"s"_s}},
        {"only a Thinker", Selection{u"t"_s, std::nullopt, std::nullopt}, {u"selection.llm"_s},
         Selection{u"t"_s, std::nullopt, std::nullopt}},
        {"Listener and Speaker", Selection{std::nullopt, u"l"_s, u"s"_s}, {u"selection.stt"_s, u"selection.tts"_s},
         Selection{std::nullopt, u"l"_s, u"s"_s}},
        {"an empty selection is no selection", Selection{}, {}, std::nullopt},
        {"none", std::nullopt, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        Preferences prefs = preferences();
        // Every case starts over a full selection, so a key left behind shows.
        prefs.setSelection(Selection{u"old-t"_s, u"old-l"_s, u"old-s"_s});
        prefs.setSelection(c.written);

        EXPECT_EQ(prefs.selection(), c.readBack) << c.name << ": read " << show(prefs.selection());
        // The new object shows that the value went into the store and was not just remembered by
        // the object that wrote it.
        EXPECT_EQ(preferences().selection(), c.readBack) << c.name << " (read from the file)";
        const auto disk = onDisk();
        for (const QString &key : kSelectionKeys)
            EXPECT_EQ(disk->contains(key), c.storedKeys.contains(key)) << c.name << ": " << key.toStdString();
    }
}

TEST_F(PreferencesTest, ReadsTheDottedKeysAsTheyStandInTheFile)
{
    // QSettings keeps keys without a group under [General] and separates groups with a slash, so
    // the dots are part of each key's name. The file has no selection.stt line, which leaves that
    // one id absent while the other two are read.
    writeFile("[General]\n"
              "selection.llm=thinker-x\n"
              "selection.tts=speaker-y\n"
              "account.email=ada@example.com\n"
              "account.name=Ada Lovelace\n"
              "onboarding.hasWarmedUp=true\n"
              "onboarding.talkKeySetupShown=false\n");
    const Preferences prefs = preferences();
    EXPECT_EQ(prefs.selection(), (Selection{u"thinker-x"_s, std::nullopt, u"speaker-y"_s}))
        << show(prefs.selection());
    EXPECT_EQ(prefs.accountEmail(), u"ada@example.com"_s);
    EXPECT_EQ(prefs.accountName(), u"Ada Lovelace"_s);
    EXPECT_TRUE(prefs.hasWarmedUp());
    EXPECT_FALSE(prefs.talkKeySetupShown());
}

TEST_F(PreferencesTest, AccountFieldsAreStoredAndAnAbsentValueRemovesTheKey)
{
    Preferences prefs = preferences();
    prefs.setAccountEmail(u"ada@example.com"_s);
    prefs.setAccountName(u"Ada"_s);
    EXPECT_EQ(onDisk()->value(u"account.email"_s).toString(), u"ada@example.com"_s);
    EXPECT_EQ(onDisk()->value(u"account.name"_s).toString(), u"Ada"_s);

    // The key has to go, not just its value: an empty text left in the file would be a stored
    // value. The name next to it must survive.
    prefs.setAccountEmail(std::nullopt);
    EXPECT_EQ(prefs.accountEmail(), std::nullopt);
    EXPECT_FALSE(onDisk()->contains(u"account.email"_s));
    EXPECT_EQ(prefs.accountName(), u"Ada"_s);

    prefs.setAccountName(std::nullopt);
    EXPECT_FALSE(onDisk()->contains(u"account.name"_s));
}

TEST_F(PreferencesTest, FlagsAreStoredAndClearedIndependently)
{
    Preferences prefs = preferences();
    prefs.setHasWarmedUp(true);
    EXPECT_TRUE(preferences().hasWarmedUp());
    EXPECT_FALSE(preferences().talkKeySetupShown());

    // One flag is set while the other is cleared, so a mix-up of the two keys would show in both
    // checks below.
    prefs.setTalkKeySetupShown(true);
    prefs.setHasWarmedUp(false);
    EXPECT_FALSE(preferences().hasWarmedUp());
    EXPECT_TRUE(preferences().talkKeySetupShown());
}

TEST_F(PreferencesTest, CopiesOverOneStoreAlwaysAgree)
{
    // Both objects are meant to work on the one QSettings passed in, so what is written through
    // first must be seen by a copy made before the writes.
    Preferences first(std::make_shared<QSettings>(path(), QSettings::IniFormat));
    const Preferences copy = first;
    first.setSelection(Selection{u"t"_s, std::nullopt, std::nullopt});
    first.setAccountEmail(u"a@b.c"_s);
    first.setTalkKeySetupShown(true);
    EXPECT_EQ(copy.selection(), first.selection());
    EXPECT_EQ(copy.accountEmail(), u"a@b.c"_s);
    EXPECT_TRUE(copy.talkKeySetupShown());
}

TEST_F(PreferencesTest, RemovingRetiredSettingsKeepsEverythingElse)
{
    const QStringList retired = {
        u"listening.mode"_s, u"memory.learnsAboutPerson"_s, u"voice.speed"_s, u"voice.pitchCents"_s,
        u"talk.key"_s,       u"cloud.provider"_s,           u"openai.model"_s, u"openai.effort"_s,
        u"gemini.model"_s,   u"gemini.thinking"_s,          u"settings.tab"_s,
    };
    {
        // The block ends the life of this QSettings, which writes its pending changes, before
        // Preferences opens the same path.
        auto disk = onDisk();
        for (const QString &key : retired)
            disk->setValue(key, u"old"_s);
        // This key begins with the retired voice.speed, so removal by prefix would take it along.
        // Only exact names may go.
        disk->setValue(u"voice.speedy"_s, u"not retired"_s);
    }
    Preferences prefs = preferences();
    prefs.setSelection(Selection{u"t"_s, u"l"_s, u"s"_s});
    prefs.setAccountEmail(u"a@b.c"_s);
    prefs.setHasWarmedUp(true);

    prefs.removeRetiredSettings();

    const auto disk = onDisk();
    for (const QString &key : retired)
        EXPECT_FALSE(disk->contains(key)) << key.toStdString();
    EXPECT_EQ(disk->value(u"voice.speedy"_s).toString(), u"not retired"_s);
    EXPECT_EQ(prefs.selection(), (Selection{u"t"_s, u"l"_s, u"s"_s}));
    EXPECT_EQ(prefs.accountEmail(), u"a@b.c"_s);
    EXPECT_TRUE(prefs.hasWarmedUp());
}

TEST_F(PreferencesTest, RemovingRetiredSettingsFromAStoreWithoutThemChangesNothing)
{
    // The temporary object is gone at the end of this statement, so a pending write would have
    // reached the disk before the check for the file.
    Preferences(path()).removeRetiredSettings();
    EXPECT_FALSE(QFile::exists(path()));

    Preferences prefs = preferences();
    prefs.setAccountName(u"Ada"_s);
    // The bytes are read while prefs is still alive, which relies on the setter having written the
    // file by then. If it had not, the file could not be opened below.
    const QByteArray before = [&] {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    prefs.removeRetiredSettings();
    QFile after(path());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(PreferencesTest, FlagsReadOnlyYesOrNoTextAsAFlag)
{
    struct Case {
        QByteArray stored;
        bool expected;
    };
    // True in either case and 1 count as yes, and anything else as no. QVariant's own toBool()
    // would not do, because it takes a text such as garbage as true. The comma makes QSettings
    // read a list, and @Rect makes it read a rectangle.
    const Case cases[] = {
        {"true", true}, {"TRUE", true}, {"1", true},          {"false", false},
        {"0", false},   {"", false},    {"garbage", false},   {"yes, no", false},
        {"@Rect(1 2 3 4)", false},                          {"@Variant(broken", false},
    };
    for (const Case &c : cases) {
        writeFile("[General]\nonboarding.hasWarmedUp=" + c.stored + "\n");
        EXPECT_EQ(preferences().hasWarmedUp(), c.expected) << "stored: " << c.stored.toStdString();
    }
}

TEST_F(PreferencesTest, WrongTypesAndGarbageReadAsAbsentAndNeverCostOtherSettings)
{
    // Damage is judged key by key. A comma turns a value into a list, and the @ forms into bytes
    // or a rectangle, so these three read as absent, while good values before and after the broken
    // lines still count. The second [General] section adds to the first.
    writeFile("[General]\n"
              "selection.llm=a, b\n"                      // a list, not text
              "selection.stt=@ByteArray(\\xff\\xfe)\n"    // bytes, not text
              "selection.tts=speaker-ok\n"
              "account.email=@Rect(1 2 3 4)\n"          // a rectangle
              "account.name=Ada\n"
              "onboarding.talkKeySetupShown=maybe\n"
              "\x01\x02 this line is \xff garbage\n"
              "[[[unclosed\n"
              "\n[General]\n"
              "other.key=kept\n");

    Preferences prefs = preferences();
    EXPECT_EQ(prefs.selection(), (Selection{std::nullopt, std::nullopt, u"speaker-ok"_s}))
        << show(prefs.selection());
    EXPECT_EQ(prefs.accountEmail(), std::nullopt);
    EXPECT_EQ(prefs.accountName(), u"Ada"_s);
    EXPECT_FALSE(prefs.talkKeySetupShown());

    // Writing makes QSettings save the file again, so the checks below show that good entries,
    // including a key Preferences does not use, come through a save of a damaged file.
    prefs.setSelection(Selection{u"t"_s, std::nullopt, u"s"_s});
    prefs.setHasWarmedUp(true);

    const auto disk = onDisk();
    EXPECT_EQ(disk->value(u"account.name"_s).toString(), u"Ada"_s);
    EXPECT_EQ(disk->value(u"other.key"_s).toString(), u"kept"_s);
    EXPECT_EQ(preferences().selection(), (Selection{u"t"_s, std::nullopt, u"s"_s}));
    EXPECT_TRUE(preferences().hasWarmedUp());
}
