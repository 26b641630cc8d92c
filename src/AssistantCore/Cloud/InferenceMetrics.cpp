/*
 * Formats the record of one request as a single line of text and writes it to a log category.
 * record() tests the category and then logs what line() returns; line() is static and keeps no
 * state, so the text can be had without logging.
 */
#include "Cloud/InferenceMetrics.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcInference, "kolu.inference")

QString orDash(const std::optional<QString> &value)
{
    return value.value_or(u"-"_s);
}

// Serves the integer fields; for an optional QString, overload resolution prefers the plain
// function above.
template<typename Int>
QString orDash(const std::optional<Int> &value)
{
    return value ? QString::number(*value) : u"-"_s;
}

} // namespace

// Latency and token counts are not optional, so their defaults print as 0 and not as a dash. A
// record without a response can contain "status - latency 12 ms first byte - ms tokens in 0 out
// 0".
QString LoggedInferenceMetrics::line(const InferenceRecord &record)
{
    // Built by concatenation: the values are free text and must not be read
    // as placeholders.
    return record.purpose + u' ' + record.outcome
           + u" request "_s + orDash(record.requestID)
           + u" model "_s + record.requestedModel
           + u" served "_s + orDash(record.servedModel)
           + u" status "_s + orDash(record.status)
           + u" latency "_s + QString::number(record.latencyMs) + u" ms"_s
           + u" first byte "_s + orDash(record.firstByteMs) + u" ms"_s
           + u" tokens in "_s + QString::number(record.usage.input)
           + u" out "_s + QString::number(record.usage.output)
           + u" cache read "_s + QString::number(record.usage.cacheRead)
           + u" write "_s + QString::number(record.usage.cacheWrite)
           + u" stop "_s + orDash(record.stopReason);
}

void LoggedInferenceMetrics::record(const InferenceRecord &record)
{
    if (!lcInference().isInfoEnabled())
        return;
    // Without noquote() the debug stream would wrap the line in quotation marks and escape
    // characters in it.
    qCInfo(lcInference).noquote() << line(record);
}

} // namespace kolu
