/*
 * Checks how any thrown value becomes one plain sentence that shows no path. describe turns known
 * errno values into fixed sentences, keeps or scrubs the text of other errors, and falls back to a
 * general sentence when nothing useful is left. sanitize does the scrubbing: it drops words that
 * are paths or hold hidden names, joins the rest with single spaces and cuts it at 240 characters.
 * The tests use both made-up errors and real failures in temporary folders.
 */
#include "KOLUKit/UserFacingError.h"

#include "KOLUKit/EngineFactory.h"
#include "Models/PackDownloadError.h"
#include "Models/PackFolder.h"
#include "SpeechEngines/SpeechEngineError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <system_error>

// Readable failure messages; internal linkage keeps it out of other tests' way.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// These sentences are compared word for word. The permission one stands for EACCES and EPERM, the
// missing file one for ENOENT, and the disk one for ENOSPC and EDQUOT.
const QString kPermission = u"KOLU does not have permission to use the models folder."_s;
const QString kMissingFile = u"A file KOLU needs is missing from the models folder."_s;
const QString kDiskFull = u"There is not enough free disk space."_s;
const QString kGeneral = u"Something went wrong while loading."_s;

// Holds slashes and "Models/", so a leak of this path into a sentence trips the checks on both.
const std::string kModelFile = "/home/ada/.local/share/KOLU/Models/listener-en-us/model.bin";

// Takes an errno value, which is what the generic category's numbers mean on this platform. The
// path goes in twice, as the error's path and, through its message, as text that describe must not
// show.
std::exception_ptr fileSystemError(int code)
{
    return std::make_exception_ptr(std::filesystem::filesystem_error(
        "cannot open", std::filesystem::path(kModelFile), std::error_code(code, std::generic_category())));
}

// The text a QFile gives for a real failure, wrapped as KOLU's own code does.
std::exception_ptr ownErrorFromQFile(const QString &path)
{
    // The path must not exist, since the helper expects open to fail. The Error is built from text
    // alone, so the reason reaches describe only as words inside the sentence, with no error code
    // beside it.
    QFile file(path);
    // ASSERT_FALSE cannot be used here, because it returns without a value and this function has
    // to return one.
    EXPECT_FALSE(file.open(QIODevice::ReadOnly));
    return std::make_exception_ptr(Error(u"Could not open "_s + path + u": "_s + file.errorString()));
}

// Counts characters as a reader sees them: "e" with a combining accent has size 2 but counts as 1.
// The finder starts at position 0, so each boundary it reaches closes one character, and an empty
// text gives 0.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

TEST(UserFacingError, DescribeWordsEveryKindOfErrorAsOnePlainSentence)
{
    // Nothing is created in this folder, so the QFile case below fails because its file is
    // missing.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    struct Case {
        const char *name;
        std::exception_ptr error;
        QString expected;
    };
    // The stream error has the value 1, like EPERM, so reading the number without its category
    // would wrongly give the permission sentence. Factory errors keep "Parakeet" although sanitize
    // drops that word elsewhere, because they name a pack the user knows. "MLX Qwen3-4B
    // /models/qwen3/model.safetensors" loses all three words, and the empty rest becomes the
    // general sentence. The null pointer must be noticed before rethrowing, which is undefined for
    // it.
    const Case cases[] = {
        {"missing file", fileSystemError(ENOENT), kMissingFile},
        {"permission denied", fileSystemError(EACCES), kPermission},
        {"operation not permitted", fileSystemError(EPERM), kPermission},
        {"disk full", fileSystemError(ENOSPC), kDiskFull},
        {"quota exceeded", fileSystemError(EDQUOT), kDiskFull},
        {"errno in the system category",
         std::make_exception_ptr(std::system_error(EACCES, std::system_category(), kModelFile)), kPermission},
        // The same number in another category is no errno.
        {"stream error numbered like EPERM",
         std::make_exception_ptr(std::ios_base::failure("could not read " + kModelFile, std::io_errc::stream)),
         u"could not read iostream error"_s},
        {"QFile failure inside an own error", ownErrorFromQFile(dir.filePath(u"Models/gone/model.bin"_s)),
         kMissingFile},
        {"own error keeps its sentence", std::make_exception_ptr(PackDownloadError::server(503)),
         PackDownloadError::server(503).description()},
        {"own error loses the technical names",
         std::make_exception_ptr(SpeechEngineError::wrongPack(u"parakeet-tdt-v3"_s, u"Listener"_s)),
         u"Pack is not a Listener pack."_s},
        {"factory error names the pack unscrubbed",
         std::make_exception_ptr(EngineFactoryError::wrongKind(u"Parakeet Listener"_s)),
         u"Parakeet Listener cannot be used for this part of KOLU."_s},
        {"unsupported engine names the pack unscrubbed",
         std::make_exception_ptr(EngineFactoryError::unsupported(u"Kokoro Voice"_s)),
         u"Kokoro Voice is not supported by this version of KOLU."_s},
        {"foreign error with a path and a library name",
         std::make_exception_ptr(std::runtime_error(
             "ERROR: pocketsphinx could not parse /usr/share/pocketsphinx/model/en-us/mdef (bad header)")),
         u"ERROR: could not parse (bad header)"_s},
        {"foreign error naming a shared object",
         std::make_exception_ptr(std::runtime_error("libespeak-ng.so.1 refused the voice")),
         u"refused the voice"_s},
        {"foreign error made only of paths and hidden words",
         std::make_exception_ptr(std::runtime_error("MLX Qwen3-4B /models/qwen3/model.safetensors")), kGeneral},
        {"standard library error", std::make_exception_ptr(std::bad_alloc()), kGeneral},
        {"something that is no exception", std::make_exception_ptr(42), kGeneral},
        {"no error at all", std::exception_ptr(), kGeneral},
    };
    for (const Case &c : cases) {
        const QString sentence = UserFacingError::describe(c.error);
        EXPECT_EQ(sentence, c.expected) << c.name;
        // Independent of the expected text, so a case whose own expectation holds a slash fails as
        // well.
        EXPECT_FALSE(sentence.contains(u'/')) << c.name << ": " << sentence.toStdString();
        EXPECT_FALSE(sentence.contains(u"models/"_s, Qt::CaseInsensitive)) << c.name;
    }
}

TEST(UserFacingError, RealFileSystemFailuresNeverShowTheirPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Takes the name Models as a plain file, so creating Models/thinker/weights below it fails
    // with ENOTDIR.
    QFile blocker(dir.filePath(u"Models"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where a folder is needed

    const auto failure = [&]() -> std::exception_ptr {
        try {
            PackFolder::makePath(dir.filePath(u"Models/thinker/weights"_s));
        } catch (...) {
            return std::current_exception();
        }
        // Reached only when makePath throws nothing; the null result then stops the test at the
        // assertion below.
        return {};
    }();
    ASSERT_TRUE(failure);
    // ENOTDIR gets none of the fixed sentences, so the system's own reason has to survive at the
    // end of the text.
    const QString sentence = UserFacingError::describe(failure);
    // The reason stays; only the path goes.
    EXPECT_TRUE(sentence.endsWith(QString::fromLocal8Bit(std::generic_category().message(ENOTDIR))))
        << sentence.toStdString();
    EXPECT_FALSE(sentence.contains(dir.path())) << sentence.toStdString();
    EXPECT_FALSE(sentence.contains(u'/')) << sentence.toStdString();

    std::error_code code;
    // This overload stores the failure in code instead of throwing, which gives the error built
    // below a real code from the system.
    std::filesystem::directory_iterator(std::filesystem::path(dir.filePath(u"absent"_s).toStdString()), code);
    ASSERT_TRUE(code);
    EXPECT_EQ(UserFacingError::describe(std::make_exception_ptr(
                  std::filesystem::filesystem_error("directory iterator", dir.path().toStdString(), code))),
              kMissingFile);
}

// A handler that catches std::exception by reference passes only the base type, so describe has to
// find the real type behind it. Otherwise the error code of the first error and the special
// treatment of the second would be lost.
TEST(UserFacingError, DescribeLooksThroughABaseReference)
{
    const std::filesystem::filesystem_error full("cannot write", kModelFile,
                                                 std::make_error_code(std::errc::no_space_on_device));
    const std::exception &base = full;
    EXPECT_EQ(UserFacingError::describe(base), kDiskFull);

    // MLX is a hidden word, so it stays in the sentence only if the factory error is recognised
    // and left unscrubbed.
    const EngineFactoryError factory = EngineFactoryError::wrongKind(u"MLX Qwen"_s);
    const std::exception &factoryBase = factory;
    EXPECT_EQ(UserFacingError::describe(factoryBase), u"MLX Qwen cannot be used for this part of KOLU."_s);
}

// A whole word goes when it holds a slash, a backslash, "::" or a hidden name in any case, even in
// the middle as in xMlXy, and its punctuation goes with it: "Hugging Face, then" leaves "then".
// Names of two words, such as Core ML, go as a pair. No-break, line separator and ideographic
// spaces split words like plain ones, and a text with nothing left gives an empty string.
TEST(UserFacingError, SanitizeDropsPathsAndHiddenWordsAndJoinsWithSingleSpaces)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {u"Could not load the model. /home/ada/.local/share/KOLU/Models/x/model.bin"_s, u"Could not load the model."_s},
        {u"The MLX engine and the mLx one and xMlXy stopped"_s, u"The engine and the one and stopped"_s},
        {u"line one\n\nline  two\tthree\r\n"_s, u"line one line two three"_s},
        {u"  a\u00A0b\u2028c\u3000d  "_s, u"a b c d"_s},
        {u"see C:\\Models\\x and ./here or a/b"_s, u"see and or"_s},
        {u"the Core ML model and core mlx"_s, u"the model and"_s},
        {u"fetched from Hugging Face, then HuggingFace"_s, u"fetched from then"_s},
        {u"Phi-3 and Gemma and Whisper-large failed"_s, u"and and failed"_s},
        {u"webrtc, soxr, rubberband, Silero and PipeWire said no"_s, u"and said no"_s},
        {u"QIODevice::read: device not open"_s, u"device not open"_s},
        {u"a café costs €3 — fine"_s, u"a café costs €3 — fine"_s},
        {u"kokoro parakeet /x"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UserFacingError::sanitize(c.text), c.expected) << "text: " << c.text.toStdString();
}

TEST(UserFacingError, SanitizeCutsLongTextsTo240UserPerceivedCharacters)
{
    const QString word = u"word"_s;
    // Joined with spaces this is 300 x 4 + 299 = 1499 characters, far over the limit.
    QStringList words(300, word);
    const QString cut = UserFacingError::sanitize(words.join(u' '));
    EXPECT_EQ(cut.size(), 240);
    EXPECT_TRUE(cut.endsWith(u"..."_s));
    EXPECT_TRUE(cut.startsWith(u"word word"_s));

    // The limit includes the dots: 240 characters stay as they are, while 241 become the first 237
    // plus "...".
    const QString exact = QString(240, u'x');
    EXPECT_EQ(UserFacingError::sanitize(exact), exact);
    EXPECT_EQ(UserFacingError::sanitize(exact + u'x'), QString(237, u'x') + u"..."_s);

    // Two code units per character: a cut by code units would keep half as many
    // or split a pair.
    struct Case {
        const char *name;
        QString character;
    };
    const Case cases[] = {
        {"combining accent", u"e\u0301"_s},
        {"emoji", u"\U0001F600"_s},
    };
    // Each text has 300 characters in 600 code units. The result keeps 237 characters, which are
    // 474 units, and adds three dots: 240 characters in 477 units.
    for (const Case &c : cases) {
        QString text;
        for (int i = 0; i < 300; ++i)
            text += c.character;
        const QString result = UserFacingError::sanitize(text);
        EXPECT_EQ(graphemes(result), 240) << c.name;
        // Takes off the three dots and compares the rest with the start of the text, which fails
        // if a pair was split.
        EXPECT_EQ(result.left(result.size() - 3), text.left(237 * c.character.size())) << c.name;
        EXPECT_TRUE(result.endsWith(u"..."_s)) << c.name;
    }
}

TEST(UserFacingError, DescribeCutsALongForeignErrorAndNeverShowsItsPaths)
{
    // Without the paths, 150 times "failed" is still 150 x 6 + 149 = 1049 characters, so the cut
    // is needed. The order matters: 240 characters of the raw text hold fewer than four rounds,
    // and scrubbing them afterwards would leave far less than 240.
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "failed " + kModelFile + " ";
    const QString sentence = UserFacingError::describe(std::make_exception_ptr(std::runtime_error(text)));
    EXPECT_EQ(sentence.size(), 240);
    EXPECT_TRUE(sentence.startsWith(u"failed failed"_s));
    EXPECT_FALSE(sentence.contains(u'/'));
}

// A hidden word with a capital letter would match nothing once the text's words are lower-cased,
// and the name it should hide would reach the user.
TEST(UserFacingError, HiddenWordsAreLowerCaseSoThatLowerCasedWordsCanMatchThem)
{
    for (const QString &marker : UserFacingError::hiddenWords())
        EXPECT_EQ(marker, marker.toLower()) << marker.toStdString();
}
