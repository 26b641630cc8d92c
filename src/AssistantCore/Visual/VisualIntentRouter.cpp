/*
 * Searches the question with one static pattern, built on first use: "Draw a cell" matches,
 * "drawing" alone does not.
 */
#include "Visual/VisualIntentRouter.h"

#include "Text/Regex.h"

namespace kolu {

bool KeywordVisualRouter::wantsVisual(const QString &question) const
{
    static const Regex pattern(QStringLiteral(
        R"((?i)\b(visuali[sz]e|visuali[sz]ation|show me|show how|draw|animate|animation|illustrate|diagram|sketch)\b)"));
    return pattern.search(question);
}

} // namespace kolu
