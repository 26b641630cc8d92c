/*
 * Streams one fixed question through the given model and turns the outcome into a Result. run()
 * collects the pieces and catches whatever is thrown; sentenceFor() then words the error by what
 * it shows about the key, using whether text had arrived. The cloud failure log can add the HTTP
 * details of a rejection.
 */
#include "Cloud/CloudPing.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CloudKeyCheck.h"
#include "Engines/LanguageModel.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace kolu::CloudPing {
namespace {

// Whether the provider never got to accept the key: nothing was sent, the
// provider was not reached, or nothing at all came back in time.
bool keyNeverAccepted(AnthropicError::Kind kind, bool textArrived)
{
    using Kind = AnthropicError::Kind;
    // Text that arrived proves the key was accepted, so a time-out after the first piece is worded
    // as a working key whose answer failed.
    return kind == Kind::NoKey || kind == Kind::Offline || (kind == Kind::TimedOut && !textArrived);
}

QString sentenceFor(const std::exception_ptr &error, bool textArrived)
{
    try {
        std::rethrow_exception(error);
    } catch (const AnthropicError &e) {
        if (e.kind() == AnthropicError::Kind::KeyRejected)
            return CloudKeyCheck::Result::keyRejected().message();
        if (keyNeverAccepted(e.kind(), textArrived))
            return e.spokenMessage();
        return u"The key works, but answering failed. "_s + e.spokenMessage();
    } catch (const SpokenFailure &e) {
        return u"The key works, but answering failed. "_s + e.spokenMessage();
    } catch (...) {
    }
    return u"The key works, but answering failed. "_s + describe(error);
}

} // namespace

QString Result::message() const
{
    return kind == Kind::Works ? u"The key works and answers come back."_s : text;
}

QCoro::Task<Result> run(std::shared_ptr<LanguageModel> model)
{
    // Taken before the request starts, so that latest() leaves out rejections recorded before this
    // ping.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QString reply;
    bool textArrived = false;
    std::exception_ptr error;
    try {
        if (!model)
            throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
        AsyncStream<QString> text =
            model->stream({ChatMessage(ChatMessage::Role::User, question)}, ResponseFormat::spoken());
        while (const std::optional<QString> piece = co_await text.next()) {
            reply += *piece;
            // Set even for an empty piece: what counts is that the stream delivered something, not
            // what it said.
            textArrived = true;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A stream that ends without an error counts as working even when the trimmed reply is empty.
    if (!error)
        co_return Result::works(reply.trimmed());

    QString sentence = sentenceFor(error, textArrived);
    if (const std::optional<CloudFailureLog::Failure> failure = CloudFailureLog::latest(start))
        sentence += u" ("_s + failure->model + u": HTTP "_s + QString::number(failure->status) + u' '
                    + failure->summary + u')';
    co_return Result::failed(sentence);
}

} // namespace kolu::CloudPing
