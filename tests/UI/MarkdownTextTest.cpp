/*
 * Checks how the Markdown of an answer becomes blocks, inline HTML and rows of a list model. A
 * table of sources and expected blocks pins down the parser, and single tests cover inline
 * styling, text that must appear as typed, very long lines, links and row updates. Much of the
 * HTML is judged by the text that Qt's rich-text engine makes of it, next to searches for single
 * tags, so the exact markup around them may change.
 */
#include "UI/History/MarkdownBlockModel.h"
#include "UI/History/MarkdownText.h"

#include "CpuTimer.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace kolu;

namespace {

using Kind = MarkdownBlock::Kind;

MarkdownBlock para(const QString &text) { return {Kind::Paragraph, text}; }
MarkdownBlock heading(int level, const QString &text) { return {Kind::Heading, text, level}; }
MarkdownBlock bullet(const QString &text) { return {Kind::Bullet, text}; }
// The values follow the order kind, text, level, number; the 0 is there only to reach the number.
// That is kept as text, so it is compared as written and not by value.
MarkdownBlock numbered(const QString &number, const QString &text) { return {Kind::Numbered, text, 0, number}; }
MarkdownBlock code(const QString &text) { return {Kind::Code, text}; }

// Used for failure messages. Level and number appear only when set, so numbered("7", "seven")
// prints its kind followed by #7 "seven".
std::string describe(const QList<MarkdownBlock> &blocks)
{
    std::string out;
    for (const MarkdownBlock &b : blocks) {
        out += "[" + MarkdownBlockModel::kindName(b.kind).toStdString();
        if (b.level)
            out += " " + std::to_string(b.level);
        if (!b.number.isEmpty())
            out += " #" + b.number.toStdString();
        out += " \"" + b.text.toStdString() + "\"] ";
    }
    return out;
}

// What a person sees of our markup: the text the rich-text engine shows.
QString shownText(const QString &html)
{
    // toPlainText drops tags and turns entities back into characters: "&lt;b&gt;" comes back as
    // "<b>", while a real <b> tag vanishes. Non-breaking spaces come back as plain ones, so markup
    // may use them to hold runs of spaces.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// Stands in for the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot that takes one QUrl.
    // Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
    void open(const QUrl &url) { opened.append(url); }
};

struct BlockCase {
    // Becomes part of the test's name, so it must stay unique even after the replacement of
    // characters below.
    const char *name;
    QString source;
    QList<MarkdownBlock> blocks;
};

class MarkdownParse : public ::testing::TestWithParam<BlockCase> {};

} // namespace

TEST_P(MarkdownParse, GivesTheBlocks)
{
    const BlockCase &c = GetParam();
    const QList<MarkdownBlock> blocks = MarkdownText::parse(c.source);
    EXPECT_EQ(blocks, c.blocks) << "got " << describe(blocks) << "\nwanted " << describe(c.blocks);
}

// The rules these cases fix: lines are trimmed, though a carriage return stays, and neighbouring
// paragraph lines join with one space. A heading, bullet or number mark counts only with a plain
// space and text after it. Just that one space is dropped, so "##   spaced  out" keeps two of its
// three. Heading levels stop at 2. Inside a fence lines stay untouched until the closing fence or
// the end of the text, and an empty block still counts as a block.
INSTANTIATE_TEST_SUITE_P(
    Lines, MarkdownParse,
    ::testing::Values(
        BlockCase{"empty", "", {}},
        BlockCase{"blank lines only", "\n  \n\t\n", {}},
        BlockCase{"two lines join", "one\ntwo", {para("one two")}},
        BlockCase{"blank line splits", "one\n\ntwo", {para("one"), para("two")}},
        BlockCase{"spaces-only line is blank", "one\n   \ntwo", {para("one"), para("two")}},
        BlockCase{"lines are trimmed", "  one \t\n\u00a0two\u2003", {para("one two")}},
        BlockCase{"carriage return is content", "one\r\ntwo", {para("one\r two")}},
        BlockCase{"heading 1", "# Title", {heading(1, "Title")}},
        BlockCase{"heading 3 is 2", "### Deep", {heading(2, "Deep")}},
        BlockCase{"heading keeps inner spaces", "##   spaced  out", {heading(2, "  spaced  out")}},
        BlockCase{"hash then letter", "#A", {para("#A")}},
        BlockCase{"hashes only", "###", {para("###")}},
        BlockCase{"hash then tab", "#\tx", {para("#\tx")}},
        BlockCase{"heading ends paragraph", "intro\n# Head\nmore", {para("intro"), heading(1, "Head"), para("more")}},
        BlockCase{"bullets", "- one\n* two", {bullet("one"), bullet("two")}},
        BlockCase{"indented bullet is flat", "    - nested", {bullet("nested")}},
        BlockCase{"dash then letter", "-dash", {para("-dash")}},
        BlockCase{"lone dash", "- ", {para("-")}},
        BlockCase{"line after bullet is a paragraph", "- item\nafter", {bullet("item"), para("after")}},
        BlockCase{"numbers as written", "7. seven\n3. three", {numbered("7", "seven"), numbered("3", "three")}},
        BlockCase{"non-ASCII digits", "\u0663. three", {numbered("\u0663", "three")}},
        BlockCase{"decimal is text", "1.5 cups.", {para("1.5 cups.")}},
        BlockCase{"decimal with later dot-space", "1.5. cups", {para("1.5. cups")}},
        BlockCase{"dot at the end", "12.", {para("12.")}},
        BlockCase{"dot first", ". x", {para(". x")}},
        BlockCase{"letter before dot", "1a. x", {para("1a. x")}},
        BlockCase{"paren is not numbered", "1) x", {para("1) x")}},
        BlockCase{"numbered text keeps spaces", "2.  two", {numbered("2", " two")}},
        BlockCase{"fence after paragraph", "look:\n```js\nlet a;\n```", {para("look:"), code("let a;")}},
        BlockCase{"code keeps indentation", "```\n  a  \n\tb\n```", {code("  a  \n\tb")}},
        BlockCase{"code keeps markdown", "```\n# not\n- no\n\n```", {code("# not\n- no\n")}},
        BlockCase{"empty code block", "```\n```", {code("")}},
        BlockCase{"indented fence", "  ```\nx\n   ```  ", {code("x")}},
        BlockCase{"unclosed fence runs to the end", "a\n```\nb\n\n# c", {para("a"), code("b\n\n# c")}},
        BlockCase{"final newline", "a\n", {para("a")}},
        BlockCase{"no quotes, rules or tables", "> q\n---\n| a |", {para("> q --- | a |")}},
        BlockCase{"two equal paragraphs stay two", "same\n\nsame", {para("same"), para("same")}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) {
        // GoogleTest takes only letters, digits and underscores here, so "heading 3 is 2" becomes
        // "heading_3_is_2".
        std::string name = info.param.name;
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(MarkdownText, PlainMathRemovesEveryDelimiterAndEveryDollar)
{
    // Dollars go without being paired: the one in "$5" encloses nothing and is removed all the
    // same, while the text between real delimiters stays.
    EXPECT_EQ(MarkdownText::plainMath(QStringLiteral("\\(x^2\\) and \\[y\\] and $$z$$ cost $5")),
              QStringLiteral("x^2 and y and z cost 5"));
    // Code is no exception: the removal runs before the blocks are read.
    const auto blocks = MarkdownText::parse(MarkdownText::plainMath(QStringLiteral("```\necho $HOME\n```")));
    EXPECT_EQ(blocks, QList<MarkdownBlock>{code(QStringLiteral("echo HOME"))});
}

TEST(MarkdownText, InlineStylingMarksEmphasisCodeAndLinks)
{
    // The address holds raw quotes, which have to come out as &quot; or they would end the href
    // early. The stars inside the backquotes show that no emphasis is read within code.
    const QString html = MarkdownText::inlineHtml(
        QStringLiteral("**strong** and `co*de*` *em* ~~gone~~ [site](https://kolu.app/a?b=\"c\")"));
    EXPECT_TRUE(html.contains(QLatin1String("<b>strong</b>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("<code>co*de*</code>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("<i>em</i>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("<s>gone</s>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("<a href=\"https://kolu.app/a?b=&quot;c&quot;\">site</a>")))
        << html.toStdString();
    // The marks themselves must be gone from what is shown, except the stars that belong to the
    // code.
    EXPECT_EQ(shownText(html), QStringLiteral("strong and co*de* em gone site"));
}

TEST(MarkdownText, InlineStylingReadsNoBlockSyntax)
{
    // Each block's text is one line; its start must not become another block.
    const QStringList lines = {QStringLiteral("# not a heading"), QStringLiteral("> not a quote"),
                               QStringLiteral("- not a bullet"),  QStringLiteral("+ not a bullet"),
                               QStringLiteral("1. not a list"),   QStringLiteral("2) not a list"),
                               QStringLiteral("***"),             QStringLiteral("~~~ not a fence"),
                               QStringLiteral("```fence"),        QStringLiteral("[ref]: https://x.y"),
                               QStringLiteral("    four spaces"), QStringLiteral("two  inner   spaces ")};
    // The comparison is exact, so the four leading spaces, the inner runs and the trailing space
    // must all survive, though HTML folds white space by default.
    for (const QString &line : lines)
        EXPECT_EQ(shownText(MarkdownText::inlineHtml(line)), line) << line.toStdString();
}

TEST(MarkdownText, HostileAnswerTextIsShownAsText)
{
    struct Case {
        QString source;
        QString shown;
    };
    const QList<Case> cases = {
        {QStringLiteral("<script>alert(1)</script>"), QStringLiteral("<script>alert(1)</script>")},
        {QStringLiteral("<b>bold?</b> <img src=x onerror=alert(1)>"),
         QStringLiteral("<b>bold?</b> <img src=x onerror=alert(1)>")},
        {QStringLiteral("&lt;i&gt; stays"), QStringLiteral("<i> stays")}, // an entity is text too
        {QStringLiteral("[click](javascript:alert(1))"), QStringLiteral("click")},
        {QStringLiteral("[file](file:///etc/passwd)"), QStringLiteral("file")},
        {QStringLiteral("<javascript:alert(1)>"), QStringLiteral("javascript:alert(1)")},
        // A valid address all the same: it stays inside the quoted, escaped href.
        {QStringLiteral("[x](https://a.b/\"><script>)"), QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        const QString html = MarkdownText::inlineHtml(c.source);
        EXPECT_EQ(shownText(html), c.shown) << c.source.toStdString() << " -> " << html.toStdString();
        // The shown text cannot reveal everything: an image tag or a refused address in an href
        // leaves no words behind, so the markup is searched as well.
        EXPECT_FALSE(html.contains(QLatin1String("<script"))) << html.toStdString();
        EXPECT_FALSE(html.contains(QLatin1String("<img"))) << html.toStdString();
        EXPECT_FALSE(html.contains(QLatin1String("javascript:\""))) << html.toStdString();
        EXPECT_FALSE(html.contains(QLatin1String("href=\"javascript"))) << html.toStdString();
        EXPECT_FALSE(html.contains(QLatin1String("href=\"file"))) << html.toStdString();
    }
}

TEST(MarkdownText, AnEnormousLineIsOneParagraphOfEscapedText)
{
    QString line;
    for (int i = 0; i < 20000; ++i)
        line += QStringLiteral("<b>*x* ");
    // The timed stretch covers the parsing, the request for HtmlRole and Qt's own reading of the
    // result in shownText.
    const kolu::testing::CpuTimer clock;
    MarkdownBlockModel model;
    model.setSource(line);
    ASSERT_EQ(model.count(), 1);
    const QString html = model.data(model.index(0), MarkdownBlockModel::HtmlRole).toString();
    // Every one of the 20000 tags has to be escaped; one let through as markup would lower the
    // count.
    EXPECT_EQ(html.count(QLatin1String("&lt;b&gt;")), 20000);
    // Parsing trims the line, so the space after the last repeat is missing from the block.
    EXPECT_EQ(shownText(html), line.trimmed());
    // Styling this many runs would take Qt's reader about a minute.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(MarkdownText, ALineWithTooManyMarksIsShownUnstyled)
{
    QString few, many;
    for (int i = 0; i < 50; ++i)
        few += QStringLiteral("*x* ");
    for (int i = 0; i < 250; ++i)
        many += QStringLiteral("*x* ");
    // The limit lies somewhere between 50 and 250 marks. Past it the whole line goes unstyled, not
    // just the rest of it, hence the count of 0.
    EXPECT_EQ(MarkdownText::inlineHtml(few).count(QLatin1String("<i>")), 50);
    EXPECT_EQ(MarkdownText::inlineHtml(many).count(QLatin1String("<i>")), 0);
    // inlineHtml does not trim as parse does, so the trailing space of `many` is expected here.
    EXPECT_EQ(shownText(MarkdownText::inlineHtml(many)), many);
}

TEST(MarkdownText, OnlyHttpLinksOpen)
{
    UrlCatcher catcher;
    // The refused schemes get the handler too: a link let through by mistake then lands in
    // `catcher`, where the last comparison finds it, and not in a real program.
    for (const char *scheme : {"http", "https", "javascript", "file", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");

    EXPECT_FALSE(MarkdownBlockModel::openLink(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(MarkdownBlockModel::openLink(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(MarkdownBlockModel::openLink(QStringLiteral("mailto:a@b.c")));
    // The scheme is allowed here, but without a host there is nothing to open.
    EXPECT_FALSE(MarkdownBlockModel::openLink(QStringLiteral("https://")));
    // QUrl lower-cases the scheme, so this link passes and reaches the handler as "https".
    EXPECT_TRUE(MarkdownBlockModel::openLink(QStringLiteral("HTTPS://kolu.app/x")));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://kolu.app/x"))});

    // Handlers belong to the whole process and point at the local `catcher`, so they have to go
    // before it does. The checks above are EXPECTs, which do not return early and so cannot skip
    // this loop.
    for (const char *scheme : {"http", "https", "javascript", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(MarkdownBlockModel, AGrowingAnswerUpdatesRowsInPlace)
{
    MarkdownBlockModel model;
    // Checks the model's signals and indexes against each other at every change. In this mode it
    // only logs warnings, so the counts below decide the result. It and the spies are attached
    // before the first setSource, so no signal is missed.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The first call inserts row 0. The second changes row 0 to "Title" and inserts row 1. The
    // third leaves row 0 alone and changes row 1. That makes two insertions and two changes.
    model.setSource(QStringLiteral("# Ti"));
    model.setSource(QStringLiteral("# Title\n\nThe fir"));
    model.setSource(QStringLiteral("# Title\n\nThe first **line**"));
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.data(model.index(0), MarkdownBlockModel::TextRole).toString(), QStringLiteral("Title"));
    EXPECT_EQ(model.data(model.index(0), MarkdownBlockModel::LevelRole).toInt(), 1);
    EXPECT_TRUE(model.data(model.index(1), MarkdownBlockModel::HtmlRole).toString().contains(QLatin1String("<b>line</b>")));
    // A reset would make an attached view rebuild all its rows at each piece of a streamed answer.
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(changed.size(), 2); // the heading grew once, the paragraph once

    // The signals were counted before this call, so only the empty result is fixed here, not the
    // way the rows are removed.
    model.setSource(QString());
    EXPECT_EQ(model.count(), 0);
}

#include "MarkdownTextTest.moc"
