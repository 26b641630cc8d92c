#pragma once

// A pack fetcher for tests: every download waits until the test ends it,
// reports progress only when the test says so, and ends as cancelled when
// its token stops (unless told not to honour the stop).

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "KOLUKit/ModelDownloads.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace kolu::testing {

// One download the fetcher was asked for; the test ends it.
struct FetchCall {
    DownloadablePack pack;
    QUrl baseURL;
    QString models;
    PackDownloader::ProgressCallback progress;
    std::stop_token token;
    bool honoursCancel = true;
    std::optional<std::exception_ptr> outcome; // null pointer: installed
    std::coroutine_handle<> waiter;

    void end(std::exception_ptr error = nullptr)
    {
        if (outcome)
            return;
        outcome = error;
        if (auto handle = std::exchange(waiter, {}))
            postToCurrentThread([handle] { handle.resume(); });
    }
    template<typename E>
    void fail(E error)
    {
        end(std::make_exception_ptr(std::move(error)));
    }
    void report(qint64 done) { progress(PackDownloader::Progress{done, pack.totalBytes()}); }
};

class FakeFetcher : public PackFetching {
public:
    QList<std::shared_ptr<FetchCall>> calls;
    bool honoursCancel = true;

    // The latest call for `id` that has not ended.
    [[nodiscard]] std::shared_ptr<FetchCall> running(const QString &id) const
    {
        for (qsizetype i = calls.size() - 1; i >= 0; --i) {
            if (calls.at(i)->pack.id == id && !calls.at(i)->outcome)
                return calls.at(i);
        }
        return nullptr;
    }

    QCoro::Task<> download(DownloadablePack pack, QUrl baseURL, QString models,
                           PackDownloader::ProgressCallback progress, std::stop_token token) override
    {
        auto call = std::make_shared<FetchCall>();
        call->pack = pack;
        call->baseURL = baseURL;
        call->models = models;
        call->progress = progress;
        call->token = token;
        call->honoursCancel = honoursCancel;
        calls.append(call);
        auto onStop = [call] {
            if (call->honoursCancel)
                call->fail(CancellationError());
        };
        std::stop_callback stop(token, onStop);
        struct Ended {
            std::shared_ptr<FetchCall> call;
            bool await_ready() const { return call->outcome.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { call->waiter = handle; }
            void await_resume() const
            {
                if (*call->outcome)
                    std::rethrow_exception(*call->outcome);
            }
        };
        // Named: GCC 12 destroys a temporary awaiter twice.
        Ended ended{call};
        co_await ended;
    }
};

} // namespace kolu::testing
