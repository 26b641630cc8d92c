/*
 * Copies a view without the characters at its ends that a predicate picks.
 */
#include "Text/Trim.h"

namespace kolu {

QString trimmedWhere(QStringView text, bool (*trim)(QChar))
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trim(text[start]))
        ++start;
    // Text made up only of such characters leaves start equal to end, giving an empty string.
    while (end > start && trim(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

QString trimmedOfSpacesAndTabs(QStringView text)
{
    return trimmedWhere(text, [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace kolu
