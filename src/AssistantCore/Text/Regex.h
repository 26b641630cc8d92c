#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace kolu {

// An ICU regular expression, compiled once. Construct rule patterns as
// function-local statics so every pattern is compiled once per process.
// A pattern that does not compile gives an invalid Regex that never matches.
// A search over one text has a step budget far above any linear scan of it;
// a pathological (quadratic) search that exhausts it stops as if no further
// match existed, so hostile text can never stall a caller.
class Regex {
public:
    enum Option {
        NoOptions = 0,
        CaseInsensitive = 1 << 0,
        AnchorsMatchLines = 1 << 1, // ^ and $ also match at line boundaries
    };

    explicit Regex(const QString &pattern, int options = NoOptions);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    [[nodiscard]] bool isValid() const { return m_pattern != nullptr; }
    [[nodiscard]] const QString &pattern() const { return m_source; }

    // True when the pattern matches anywhere in text.
    [[nodiscard]] bool search(const QString &text) const;
    // True when the pattern matches the whole text.
    [[nodiscard]] bool matchesWhole(const QString &text) const;

    // Capture texts of every match, left to right: index 0 is the whole
    // match, then each group; a group that did not take part is empty.
    [[nodiscard]] QList<QStringList> captures(const QString &text) const;
    // Capture texts of the first match, or an empty list when none.
    [[nodiscard]] QStringList firstCaptures(const QString &text) const;

    // Every non-overlapping match, left to right, replaced literally by
    // what fn returns for its capture texts; text between matches is kept.
    [[nodiscard]] QString replace(const QString &text,
                                  const std::function<QString(const QStringList &)> &fn) const;

    // The texts of one group in every match, skipping matches where the group
    // did not take part.
    [[nodiscard]] QStringList groupTexts(const QString &text, int group) const;

    // Where every non-overlapping match lies, left to right (in UTF-16
    // units). finished, when given, tells whether the walk reached the end
    // of the text, or stopped early because the search ran out of its step
    // budget or of backtracking stack.
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Span &) const = default;
    };
    [[nodiscard]] QList<Span> spans(const QString &text, bool *finished = nullptr) const;

private:
    QString m_source;
    quint64 m_id; // process-unique, keys the per-thread matchers
    std::shared_ptr<icu::RegexPattern> m_pattern;
};

// The text operations the text rules are written in. The pattern is compiled
// once per process (cached by its text). replacing() compiles with anchors
// matching at line boundaries; when the pattern does not compile, the text
// comes back unchanged.
[[nodiscard]] QString replacing(const QString &text, const QString &pattern,
                                const std::function<QString(const QStringList &)> &with);

// The texts of `group` in every match of pattern (compiled without options);
// the empty list when the pattern does not compile.
[[nodiscard]] QStringList matches(const QString &text, const QString &pattern, int group);

} // namespace kolu
