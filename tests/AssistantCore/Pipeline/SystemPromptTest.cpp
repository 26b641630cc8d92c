/*
 * Checks how the text that instructs the model is put together and where the persona part of it
 * comes from. SystemPrompt::compose joins a persona's prompt, a pack prompt and the format's
 * instructions, in that order, while Persona::read and Persona::kolu supply trimmed persona text
 * from files or built-in resources. Failures to read are reported as a PersonaError with a reason.
 */
#include "Models/Persona.h"
#include "Models/SystemPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(SystemPrompt, PersonaThenPackPromptThenFormatSeparatedByBlankLines)
{
    const Persona persona(u"KOLU"_s, u"You are KOLU."_s);
    struct Case {
        const char *name;
        QString packPrompt;
        QString instructions;
        QString expected;
    };
    // Each part is trimmed at its ends, and a part left blank is skipped along with its separator,
    // so no run of extra blank lines appears. Line breaks inside a part are not touched.
    const QList<Case> cases = {
        {"all three", u"  Be brief.\n"_s, u"Answer in plain sentences."_s,
         u"You are KOLU.\n\nBe brief.\n\nAnswer in plain sentences."_s},
        {"empty pack prompt", u""_s, u"Answer in plain sentences."_s, u"You are KOLU.\n\nAnswer in plain sentences."_s},
        {"blank pack prompt", u" \n\t"_s, u"\nAnswer.\n"_s, u"You are KOLU.\n\nAnswer."_s},
        {"no format instructions", u"Be brief."_s, u""_s, u"You are KOLU.\n\nBe brief."_s},
        {"both blank", u"\n"_s, u"  "_s, u"You are KOLU."_s},
        {"inner line breaks kept", u"One.\n\n\nTwo."_s, u""_s, u"You are KOLU.\n\nOne.\n\n\nTwo."_s},
    };
    for (const auto &c : cases) {
        const ResponseFormat format{u"spoken"_s, c.instructions};
        EXPECT_EQ(SystemPrompt::compose(persona, c.packPrompt, format), c.expected) << c.name;
    }
    // The persona's own joining step follows the same rule: a whitespace-only addition leaves the
    // prompt as it was.
    EXPECT_EQ(persona.instructions(u"  \n"_s), u"You are KOLU."_s);
    EXPECT_EQ(persona.instructions(u"\nExtra. "_s), u"You are KOLU.\n\nExtra."_s);
}

TEST(Persona, KoluComesTrimmedFromTheLibrarysResources)
{
    const Persona kolu = Persona::kolu();
    EXPECT_EQ(kolu.name, u"KOLU"_s);
    // Also shows that the prompt is not empty; otherwise the trimming and startsWith checks below
    // would pass without proving anything.
    EXPECT_TRUE(kolu.systemPrompt.contains(u"KOLU"_s));
    EXPECT_EQ(kolu.systemPrompt, kolu.systemPrompt.trimmed());
    EXPECT_EQ(Persona::kolu(), kolu);
    EXPECT_TRUE(SystemPrompt::compose(kolu, u"Be brief."_s, ResponseFormat::spoken()).startsWith(kolu.systemPrompt));
}

TEST(Persona, ReadingTrimsTextAndFailsOnMissingOrBrokenFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Returns the full path for Persona::read. The QFile closes when the lambda returns, so the
    // bytes are on disk before they are read. EXPECT is used because ASSERT cannot be used in a
    // function that returns a value.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };

    EXPECT_EQ(Persona::read(u"KOLU"_s, write(u"padded.md"_s, "\n\n  You are KOLU.\nBe warm.\n")),
              Persona(u"KOLU"_s, u"You are KOLU.\nBe warm."_s));
    // A blank file is valid and gives an empty prompt, not an error.
    EXPECT_EQ(Persona::read(u"KOLU"_s, write(u"blank.md"_s, " \n\t\n")), Persona(u"KOLU"_s, u""_s));

    struct Failure {
        const char *name;
        QString path;
        PersonaError::Reason reason;
    };
    // NotFound is for paths where nothing exists, on disk or in the resources. Unreadable is for
    // something that exists but gives no text: a folder, or bytes that are not valid UTF-8, in
    // which 0xff can never occur.
    const QList<Failure> failures = {
        {"missing", dir.filePath(u"missing.md"_s), PersonaError::Reason::NotFound},
        {"missing resource", u":/kolu/core/no-such-persona.md"_s, PersonaError::Reason::NotFound},
        {"not utf-8", write(u"latin1.md"_s, "caf\xe9 \xff"), PersonaError::Reason::Unreadable},
        {"a folder", dir.path(), PersonaError::Reason::Unreadable},
    };
    for (const auto &f : failures) {
        try {
            (void)Persona::read(u"KOLU"_s, f.path);
            // Reached only when read returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << f.name << ": no error";
        } catch (const PersonaError &error) {
            EXPECT_EQ(error.reason(), f.reason) << f.name;
            EXPECT_FALSE(error.description().isEmpty()) << f.name;
        }
    }
}

TEST(Persona, EqualityComparesBothFields)
{
    EXPECT_EQ(Persona(u"A"_s, u"x"_s), Persona(u"A"_s, u"x"_s));
    EXPECT_NE(Persona(u"A"_s, u"x"_s), Persona(u"B"_s, u"x"_s));
    EXPECT_NE(Persona(u"A"_s, u"x"_s), Persona(u"A"_s, u"y"_s));
}
