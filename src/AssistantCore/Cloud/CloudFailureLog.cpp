/*
 * Keeps the most recent failed cloud request in memory, logs each one as a warning, and reads
 * error bodies within a size and time limit. A caller can await readBody() and pass the bytes to
 * record(), which shortens them with summary(), replaces the stored failure and writes the log
 * line. latest() then hands out a copy. The stored failure is shared by the whole process and
 * guarded by a mutex.
 */
#include "Cloud/CloudFailureLog.h"

#include "Cloud/LossyUtf8.h"
#include "Cloud/ReplyActivity.h"
#include "Base/JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <mutex>

using namespace Qt::StringLiterals;

namespace kolu::CloudFailureLog {
namespace {

Q_LOGGING_CATEGORY(lcCloud, "kolu.cloud")

constexpr qsizetype summaryLimit = 300;

struct State {
    std::mutex mutex;
    std::optional<Failure> latest;
};

State &state()
{
    // Built on first use, which the language makes thread-safe, so there is no dependence on
    // start-up order.
    static State instance;
    return instance;
}

QString plainText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        if (const auto integer = jsonInteger(value))
            return QString::number(*integer);
        // The shortest digits that read back as the same number, so 0.1 prints as 0.1 and not with
        // a long tail.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return u"null"_s;
}

// The first `limit` user-perceived characters, so that no character (or
// surrogate pair) is cut in half.
QString firstCharacters(const QString &text, qsizetype limit)
{
    // A character takes at least one UTF-16 unit, so text this short cannot exceed the limit and
    // needs no boundary search.
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

} // namespace

QString summary(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue error = document.isObject() ? document.object().value("error"_L1) : QJsonValue();
    // Without an "error" object the start of the raw body serves. Cutting by bytes may split a
    // UTF-8 sequence, hence the lossy decoding.
    if (!error.isObject())
        return firstCharacters(decodeUtf8Lossy(QByteArrayView(body).first(std::min<qsizetype>(body.size(), summaryLimit))),
                               summaryLimit);

    const QJsonObject inner = error.toObject();
    QStringList pieces;
    // Fixed order whatever the order in the body, with absent keys skipped: a type "a" and a
    // message "b" give "type=a message=b".
    for (const QLatin1StringView key : {"code"_L1, "status"_L1, "type"_L1, "message"_L1}) {
        if (inner.contains(key))
            pieces.append(key + u'=' + plainText(inner.value(key)));
    }
    return firstCharacters(pieces.join(u' '), summaryLimit);
}

void record(const QString &provider, const QString &model, int status, const QByteArray &body)
{
    // The body is parsed before the lock is taken and the log is written after it is released, so
    // other threads wait only for the assignment.
    Failure failure{provider, model, status, summary(body), QDateTime::currentDateTimeUtc()};
    {
        std::lock_guard lock(state().mutex);
        state().latest = failure;
    }
    qCWarning(lcCloud).noquote() << (provider + u' ' + model + u" failed: HTTP "_s + QString::number(status) + u' '
                                     + failure.summary);
}

std::optional<Failure> latest(const QDateTime &since)
{
    std::optional<Failure> failure;
    {
        std::lock_guard lock(state().mutex);
        failure = state().latest;
    }
    // Inclusive: a failure recorded at exactly `since` is returned, an older one is not.
    if (failure && failure->date >= since)
        return failure;
    return std::nullopt;
}

QCoro::Task<QByteArray> readBody(QNetworkReply *reply, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    if (!reply)
        co_return QByteArray();
    // One deadline for the whole body: data that keeps trickling in does not extend it.
    const Clock::time_point deadline = Clock::now() + timeout;
    // The reply may be destroyed while this coroutine is suspended; the pointer then turns null,
    // the loop ends and the part already read is returned.
    const QPointer<QNetworkReply> guarded(reply);
    ReplyActivity activity(reply);
    QByteArray body;
    while (guarded) {
        // Asks only for what still fits, so the body never grows past the limit.
        body += guarded->read(bodyLimit - body.size());
        // The end of the body and a failed read both leave a finished reply
        // with nothing more to read: what came so far is the body.
        if (body.size() >= bodyLimit || (guarded->isFinished() && guarded->bytesAvailable() == 0))
            co_return body;
        // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Giving up here discards the part already read, unlike the other ways out of the loop.
        if (left.count() <= 0 || !co_await activity.next(left))
            co_return QByteArray();
    }
    co_return body;
}

} // namespace kolu::CloudFailureLog
