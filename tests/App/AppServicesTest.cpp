/*
 * Checks the text made from each launch phase, with a failure's message in quotes.
 */
#include "App/AppServices.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(AppServices, LaunchReportNamesThePhaseAndQuotesAFailure)
{
    using Phase = AppModel::Phase;
    // The last row covers escaping: quotes and backslashes inside the message each gain a
    // backslash.
    const struct {
        Phase phase;
        QString name;
    } cases[] = {
        {Phase::idle(), u"idle"_s},
        {Phase::warmingUp(), u"warmingUp"_s},
        {Phase::ready(), u"ready"_s},
        {Phase::noModels(), u"noModels"_s},
        {Phase::failed(u"No memory."_s), u"failed(\"No memory.\")"_s},
        {Phase::failed(u"A \"quoted\" C:\\path"_s), u"failed(\"A \\\"quoted\\\" C:\\\\path\")"_s},
    };
    // A mismatch does not stop the remaining rows.
    for (const auto &c : cases)
        EXPECT_EQ(AppServices::phaseName(c.phase), c.name) << c.name.toStdString();
}
