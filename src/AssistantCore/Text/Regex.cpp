#include "Text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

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

// Walks every match of pattern in text; visit(matcher) returns false to stop.
template<typename Visit>
void forEachMatch(const icu::RegexPattern &pattern, const QString &text, Visit visit)
{
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
    if (U_FAILURE(status) || !m)
        return;
    while (m->find(status) && U_SUCCESS(status)) {
        if (!visit(*m))
            return;
    }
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
    forEachMatch(*m_pattern, text, [&](const icu::RegexMatcher &) {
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
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
    if (U_FAILURE(status) || !m)
        return false;
    const bool whole = m->matches(status);
    return U_SUCCESS(status) && whole;
}

QList<QStringList> Regex::captures(const QString &text) const
{
    QList<QStringList> out;
    if (!m_pattern)
        return out;
    forEachMatch(*m_pattern, text, [&](const icu::RegexMatcher &m) {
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
    forEachMatch(*m_pattern, text, [&](const icu::RegexMatcher &m) {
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
    forEachMatch(*m_pattern, text, [&](const icu::RegexMatcher &m) {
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
    forEachMatch(*m_pattern, text, [&](const icu::RegexMatcher &m) {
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
