/*
 * Matches a resume request at the start of the text with one pattern and returns the rest as the
 * question.
 */
#include "Pipeline/ResumeRequest.h"

#include "Text/Regex.h"

#include <QStringList>

namespace kolu {
namespace {

const Regex &resumePattern()
{
    // Any run of openers, each followed by spaces or commas, then a verb, then what to resume; a
    // bare "continue" does not match.
    static const Regex pattern(
        QStringLiteral(
            R"(^\s*(?:(?:ok(?:ay)?|hey|so|well|alright|kolu|please|can you|could you|would you|i want you to|i'd like you to|let'?s|let us|can we|could we)[\s,]+)*)"
            R"((?:continue|pick\s+up|carry\s+on|resume)\s+)"
            R"((?:(?:from\s+)?where\s+we\s+left\s+off|(?:our|the|my)\s+(?:last|previous)\s+(?:conversation|chat|session|topic)))"),
        Regex::CaseInsensitive);
    return pattern;
}

} // namespace

std::optional<ResumeRequest> ResumeRequest::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Anchored at the start, so the match begins at 0.
    const QStringList match = resumePattern().firstCaptures(trimmed);
    if (match.isEmpty())
        return std::nullopt;
    static const QString separators = QStringLiteral(" .,!?;:");
    // For "Resume our last chat: why?" the match ends after "chat", and skipping ": " leaves
    // "why?".
    qsizetype start = match.first().size();
    while (start < trimmed.size() && separators.contains(trimmed[start]))
        ++start;
    return ResumeRequest{trimmed.mid(start)};
}

} // namespace kolu
