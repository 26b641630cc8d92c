#include "Text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace kolu {
namespace {

// Read-only alias of the QString's UTF-16 buffer: no copy.
icu::UnicodeString alias(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QStringList captureTexts(const icu::RegexMatcher &m, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groups = m.groupCount();
    QStringList out;
    out.reserve(groups + 1);
    for (int32_t g = 0; g <= groups; ++g) {
        const int32_t s = m.start(g, status);
        const int32_t e = m.end(g, status);
        if (U_FAILURE(status) || s < 0 || e < s) {
            status = U_ZERO_ERROR;
            out.append(QString());
        } else {
            out.append(text.mid(s, e - s));
        }
    }
    return out;
}

// Patterns such as \s*x retry from every position of a long run and turn
// quadratic, so a hostile 100 kB line could stall for minutes. The budget
// (in ICU match steps, shared by all finds over one text) stays far above
// what a linear scan of the text needs; when it runs out the walk stops, as
// if no further match existed.
int32_t matchBudget(qsizetype textSize)
{
    return int32_t(std::min<qsizetype>(200 + textSize / 128, 1 << 20));
}

std::atomic<quint64> nextRegexId{1};

// Creating an ICU matcher costs about as much as scanning a sentence, and
// the text rules run dozens of patterns per sentence, so each thread keeps
// one matcher per pattern and resets it onto the next text. Slots are keyed
// by the Regex's process-unique id (never by address, which a later Regex
// could reuse); a slot already in use further up the stack (a replacement
// function running the same pattern) leaves the caller a private matcher.
class MatcherLease {
public:
    MatcherLease(const std::shared_ptr<icu::RegexPattern> &pattern, quint64 id, const icu::UnicodeString &input)
    {
        struct Slot {
            quint64 id = 0;
            bool inUse = false;
            // Keeps the pattern alive for its matcher, which is destroyed first.
            std::shared_ptr<icu::RegexPattern> pattern;
            std::unique_ptr<icu::RegexMatcher> matcher;
        };
        thread_local std::array<Slot, 256> table;
        Slot &slot = table[id % table.size()];
        UErrorCode status = U_ZERO_ERROR;
        if (slot.inUse) {
            m_own.reset(pattern->matcher(input, status));
            m_matcher = U_SUCCESS(status) ? m_own.get() : nullptr;
            return;
        }
        if (slot.id != id || !slot.matcher) {
            slot.matcher.reset();
            slot.pattern = pattern;
            slot.matcher.reset(pattern->matcher(input, status));
            slot.id = U_SUCCESS(status) && slot.matcher ? id : 0;
        } else {
            slot.matcher->reset(input);
        }
        if (slot.id != id)
            return;
        slot.inUse = true;
        m_inUse = &slot.inUse;
        m_matcher = slot.matcher.get();
    }
    ~MatcherLease()
    {
        if (!m_inUse)
            return;
        // Let go of the caller's text before the slot waits for its next use.
        static const icu::UnicodeString nothing;
        m_matcher->reset(nothing);
        *m_inUse = false;
    }
    MatcherLease(const MatcherLease &) = delete;
    MatcherLease &operator=(const MatcherLease &) = delete;

    // Null when ICU could not make a matcher.
    [[nodiscard]] icu::RegexMatcher *get() const { return m_matcher; }

private:
    std::unique_ptr<icu::RegexMatcher> m_own;
    icu::RegexMatcher *m_matcher = nullptr;
    bool *m_inUse = nullptr;
};

// Walks every match of pattern in text; visit(matcher) returns false to stop.
// False when the search failed before the end of the text (out of budget or
// of backtracking stack, or no matcher).
template<typename Visit>
bool forEachMatch(const std::shared_ptr<icu::RegexPattern> &pattern, quint64 id, const QString &text, Visit visit)
{
    const icu::UnicodeString input = alias(text);
    const MatcherLease lease(pattern, id, input);
    icu::RegexMatcher *m = lease.get();
    if (!m)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    m->setTimeLimit(matchBudget(text.size()), status);
    while (m->find(status) && U_SUCCESS(status)) {
        if (!visit(*m))
            return true;
    }
    return U_SUCCESS(status);
}

struct CacheKey {
    QString pattern;
    int options;
    bool operator==(const CacheKey &) const = default;
};
struct CacheKeyHash {
    size_t operator()(const CacheKey &k) const noexcept { return qHash(k.pattern, size_t(k.options)); }
};

const Regex &cached(const QString &pattern, int options)
{
    static std::mutex mutex;
    static std::unordered_map<CacheKey, std::unique_ptr<Regex>, CacheKeyHash> cache;
    std::lock_guard lock(mutex);
    auto &slot = cache[CacheKey{pattern, options}];
    if (!slot)
        slot = std::make_unique<Regex>(pattern, options);
    return *slot;
}

} // namespace

Regex::Regex(const QString &pattern, int options)
    : m_source(pattern)
    , m_id(nextRegexId.fetch_add(1, std::memory_order_relaxed))
{
    uint32_t flags = 0;
    if (options & CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    m_pattern.reset(icu::RegexPattern::compile(alias(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        m_pattern.reset();
}

Regex::~Regex() = default;

bool Regex::search(const QString &text) const
{
    if (!m_pattern)
        return false;
    bool found = false;
    forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &) {
        found = true;
        return false;
    });
    return found;
}

bool Regex::matchesWhole(const QString &text) const
{
    if (!m_pattern)
        return false;
    const icu::UnicodeString input = alias(text);
    const MatcherLease lease(m_pattern, m_id, input);
    icu::RegexMatcher *m = lease.get();
    if (!m)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    m->setTimeLimit(matchBudget(text.size()), status);
    const bool whole = m->matches(status);
    return U_SUCCESS(status) && whole;
}

QList<QStringList> Regex::captures(const QString &text) const
{
    QList<QStringList> out;
    if (!m_pattern)
        return out;
    forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &m) {
        out.append(captureTexts(m, text));
        return true;
    });
    return out;
}

QStringList Regex::firstCaptures(const QString &text) const
{
    QStringList out;
    if (!m_pattern)
        return out;
    forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &m) {
        out = captureTexts(m, text);
        return false;
    });
    return out;
}

QString Regex::replace(const QString &text, const std::function<QString(const QStringList &)> &fn) const
{
    if (!m_pattern)
        return text;
    QString out;
    qsizetype copied = 0;
    bool any = false;
    forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &m) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t s = m.start(status);
        const int32_t e = m.end(status);
        if (U_FAILURE(status))
            return false;
        if (!any) {
            out.reserve(text.size() + 16);
            any = true;
        }
        out.append(QStringView(text).mid(copied, s - copied));
        out.append(fn(captureTexts(m, text)));
        copied = e;
        return true;
    });
    if (!any)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

QStringList Regex::groupTexts(const QString &text, int group) const
{
    QStringList out;
    if (!m_pattern || group < 0)
        return out;
    forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &m) {
        if (group > m.groupCount())
            return false;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t s = m.start(group, status);
        const int32_t e = m.end(group, status);
        if (U_SUCCESS(status) && s >= 0 && e >= s)
            out.append(text.mid(s, e - s));
        return true;
    });
    return out;
}

QList<Regex::Span> Regex::spans(const QString &text, bool *finished) const
{
    QList<Span> out;
    bool done = false;
    if (m_pattern) {
        done = forEachMatch(m_pattern, m_id, text, [&](const icu::RegexMatcher &m) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t s = m.start(status);
            const int32_t e = m.end(status);
            if (U_FAILURE(status))
                return false;
            out.append(Span{s, e});
            return true;
        });
    }
    if (finished)
        *finished = done;
    return out;
}

QString replacing(const QString &text, const QString &pattern,
                  const std::function<QString(const QStringList &)> &with)
{
    return cached(pattern, Regex::AnchorsMatchLines).replace(text, with);
}

QStringList matches(const QString &text, const QString &pattern, int group)
{
    return cached(pattern, Regex::NoOptions).groupTexts(text, group);
}

} // namespace kolu
