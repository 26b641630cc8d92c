#pragma once

// A loopback stand-in for the backend's messages endpoint: server-sent events
// of the messages format, a metrics sink that keeps what it is given, and a
// way to drain a stream in a test.

#include "Cloud/InferenceMetrics.h"
#include "Cloud/InferenceResponse.h"
#include "Concurrency/AsyncStream.h"
#include "HttpTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace kolu::testing {

namespace Sse {

inline QByteArray event(const char *type, QJsonObject data)
{
    data.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return "event: " + QByteArray(type) + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

inline QByteArray messageStart(const QString &model, qint64 inputTokens = 0)
{
    return event("message_start",
                 {{QStringLiteral("message"),
                   QJsonObject{{QStringLiteral("model"), model},
                               {QStringLiteral("usage"), QJsonObject{{QStringLiteral("input_tokens"), inputTokens},
                                                                     {QStringLiteral("output_tokens"), 0}}}}}});
}

inline QByteArray textDelta(const QString &text)
{
    return event("content_block_delta",
                 {{QStringLiteral("index"), 0},
                  {QStringLiteral("delta"),
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")}, {QStringLiteral("text"), text}}}});
}

inline QByteArray messageDelta(const QString &stopReason, qint64 outputTokens)
{
    return event("message_delta",
                 {{QStringLiteral("delta"), QJsonObject{{QStringLiteral("stop_reason"), stopReason}}},
                  {QStringLiteral("usage"), QJsonObject{{QStringLiteral("output_tokens"), outputTokens}}}});
}

inline QByteArray messageStop()
{
    return event("message_stop", {});
}

inline QByteArray errorEvent(const QString &type)
{
    return event("error", {{QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), type},
                                                                  {QStringLiteral("message"), QStringLiteral("x")}}}});
}

// A whole answer: the pieces as text deltas between start and stop.
inline QByteArray answer(const QString &model, const QStringList &pieces, qint64 inputTokens, qint64 outputTokens)
{
    QByteArray body = messageStart(model, inputTokens);
    for (const QString &piece : pieces)
        body += textDelta(piece);
    return body + messageDelta(QStringLiteral("end_turn"), outputTokens) + messageStop();
}

} // namespace Sse

inline const HttpHeaders kEventStreamHead{{"Content-Type", "text/event-stream"}, {"request-id", "req_test_1"}};

// Writes `bytes` in slices of `slice` bytes, each once the previous one has
// left the server, then ends the response when `end` is set.
inline void writeInSlices(const std::shared_ptr<HttpResponder> &responder, const QByteArray &bytes, qsizetype slice,
                          bool end = true)
{
    auto offset = std::make_shared<qsizetype>(0);
    auto *r = responder.get();
    auto step = std::make_shared<QMetaObject::Connection>();
    const auto writeNext = [r, bytes, slice, offset, end, step] {
        if (!r->isOpen())
            return;
        if (*offset >= bytes.size()) {
            QObject::disconnect(*step);
            if (end)
                r->end();
            return;
        }
        r->write(bytes.mid(*offset, slice));
        *offset += slice;
    };
    *step = QObject::connect(r, &HttpResponder::drained, r, writeNext);
    writeNext();
}

// Keeps every record it is given, from any thread.
class RecordingMetrics final : public InferenceMetrics {
public:
    // Runs inside record(), on the request's thread.
    std::function<void(const InferenceRecord &)> onRecord;

    void record(const InferenceRecord &record) override
    {
        if (onRecord)
            onRecord(record);
        std::lock_guard lock(m_mutex);
        m_records.append(record);
    }
    [[nodiscard]] QList<InferenceRecord> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    QList<InferenceRecord> m_records;
};

// Everything a stream delivered, and the error it ended with.
template<typename T>
struct Drained {
    QList<T> values;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<Drained<T>> drain(AsyncStream<T> stream)
{
    Drained<T> out;
    try {
        while (auto value = co_await stream.next())
            out.values.append(std::move(*value));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// The error as E, or null when it is something else (or none).
template<typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace kolu::testing
