/*
 * Runs model pack downloads and keeps one displayable state for each pack that has been started.
 * Starting a pack records an attempt number, shows zero progress and launches a coroutine that
 * calls the fetcher. Progress and the final result are posted back to the thread the coroutine
 * began on, where they update the state tables. Finishing clears the task and attempt, then sets
 * the state and calls the matching handler, so a pack can be started again from that point.
 */
#include "KOLUKit/ModelDownloads.h"

#include "Base/NetworkError.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "KOLUKit/KitLogging.h"
#include "Models/PackDownloadError.h"

#include <QThread>

namespace kolu {

QCoro::Task<> PackDownloaderFetcher::download(DownloadablePack pack, QUrl baseURL, QString models,
                                              PackDownloader::ProgressCallback progress, std::stop_token token)
{
    co_await m_downloader.download(std::move(pack), std::move(baseURL), std::move(models), std::move(progress),
                                   std::move(token));
}

double ModelDownloads::State::fraction() const
{
    // The check on the total also prevents a division by zero; 50 of 200 bytes gives 0.25.
    if (kind != Kind::Downloading || progress.total <= 0)
        return 0.0;
    return double(progress.done) / double(progress.total);
}

ModelDownloads::ModelDownloads(DownloadCatalog catalog, QString models, std::shared_ptr<PackFetching> fetcher,
                               QObject *parent)
    : QObject(parent), m_catalog(std::move(catalog)), m_models(std::move(models)), m_fetcher(std::move(fetcher))
{
}

ModelDownloads::~ModelDownloads()
{
    // Nobody is left to hear how they end; staged files stay for a later run.
    for (const TaskHandle<> &task : std::as_const(m_tasks))
        task.cancel();
}

ModelDownloads::State ModelDownloads::state(const QString &packId) const
{
    // A pack that was never started has no entry and reads as idle.
    return m_states.value(packId, State::idle());
}

std::optional<DownloadablePack> ModelDownloads::localModel() const
{
    for (const DownloadablePack &pack : m_catalog.packs)
        if (pack.kind == ModelKind::Llm)
            return pack;
    return std::nullopt;
}

QList<DownloadablePack> ModelDownloads::speech() const
{
    QList<DownloadablePack> packs;
    for (const DownloadablePack &pack : m_catalog.packs)
        if (pack.kind != ModelKind::Llm)
            packs.append(pack);
    return packs;
}

QList<DownloadablePack> ModelDownloads::missingSpeech(const ModelCatalog &installed) const
{
    QList<DownloadablePack> missing;
    // The test is by kind, not by id: any installed pack of the same kind means this one is not
    // missing.
    for (const DownloadablePack &pack : speech())
        if (installed.packsOf(pack.kind).isEmpty())
            missing.append(pack);
    return missing;
}

void ModelDownloads::start(const QString &packId)
{
    // A cancelled download still counts as running until its finish step removes it, so a restart
    // before then is ignored.
    if (m_tasks.contains(packId))
        return;
    const std::optional<DownloadablePack> pack = m_catalog.pack(packId);
    if (!pack)
        return;
    // The number tells this attempt's progress reports apart from those of an earlier download of
    // the same pack.
    const quint64 attempt = ++m_nextAttempt;
    m_attempts.insert(packId, attempt);
    setState(packId, State::downloading({0, pack->totalBytes()}));

    QPointer<ModelDownloads> self(this);
    auto body = [self, fetcher = m_fetcher, pack = *pack, baseURL = m_catalog.baseURL, models = m_models,
                 attempt](std::stop_token token) {
        return run(self, fetcher, pack, baseURL, models, attempt, std::move(token));
    };
    // The task begins on the next turn of the loop, so it is stored before it can end.
    m_tasks.insert(packId, TaskHandle<>::start(std::move(body)));
}

void ModelDownloads::cancel(const QString &packId)
{
    const auto it = m_tasks.constFind(packId);
    // This only requests a stop. The task stays in the table, and the state stays as it is, until
    // the coroutine ends and finish runs.
    if (it != m_tasks.cend())
        it->cancel();
}

// The coroutine takes its arguments by value and works without the manager itself, so it can
// outlive the manager while a download winds down.
QCoro::Task<> ModelDownloads::run(QPointer<ModelDownloads> self, std::shared_ptr<PackFetching> fetcher,
                                  DownloadablePack pack, QUrl baseURL, QString models, quint64 attempt,
                                  std::stop_token token)
{
    // The thread is noted before the first suspension, because the code after the await may run on
    // another one.
    QThread *home = QThread::currentThread();
    const QString id = pack.id;
    PackDownloader::ProgressCallback progress = [self, home, id, attempt](PackDownloader::Progress reported) {
        // The guarded pointer is tested inside the posted call, on the manager's thread, and not
        // on the thread that reports the progress.
        postToThread(home, [self, id, attempt, reported] {
            if (self)
                self->applyProgress(id, attempt, reported);
        });
    };
    std::exception_ptr error;
    // Every exception, cancellation included, is caught here so that finish always gets posted and
    // the pack does not remain marked as running.
    try {
        co_await fetcher->download(pack, std::move(baseURL), std::move(models), std::move(progress), token);
    } catch (...) {
        error = std::current_exception();
    }
    // A fetcher may resume on its own thread; the manager is only touched on its own.
    postToThread(home, [self, pack, error] {
        if (self)
            self->finish(pack, error);
    });
}

void ModelDownloads::setState(const QString &packId, State state)
{
    const auto it = m_states.constFind(packId);
    // An equal state is dropped without a signal, so repeated identical progress reports cause no
    // updates.
    if (it != m_states.cend() && *it == state)
        return;
    m_states.insert(packId, std::move(state));
    emit statesChanged();
}

void ModelDownloads::applyProgress(const QString &packId, quint64 attempt, PackDownloader::Progress progress)
{
    // Late reports of an ended attempt must not bring back a download bar.
    if (m_attempts.value(packId) != attempt || !state(packId).isDownloading())
        return;
    setState(packId, State::downloading(progress));
}

void ModelDownloads::finish(const DownloadablePack &pack, const std::exception_ptr &error)
{
    // The entries go first, so that a handler or a listener to the state signal can call start for
    // the same pack and not be turned away as a duplicate.
    m_tasks.remove(pack.id);
    m_attempts.remove(pack.id);
    if (!error) {
        qCInfo(lcModels).noquote() << "installed pack" << pack.id;
        setState(pack.id, State::idle());
        if (m_onInstalled)
            m_onInstalled(pack);
        return;
    }
    // A cancellation returns the pack to idle and calls neither handler, as the user has nothing
    // to be told.
    if (isCancellation(error)) {
        qCInfo(lcModels).noquote() << "download of" << pack.id << "cancelled";
        setState(pack.id, State::idle());
        return;
    }
    const QString sentence = describe(error);
    const QString own = ownText(error);
    qCWarning(lcModels).noquote() << "download of" << pack.id << "failed:" << own;
    setState(pack.id, State::failed(sentence));
    // The state carries only the readable sentence, while the handler also gets the technical form
    // in brackets, for example "server(503)".
    if (m_onFailed)
        m_onFailed(pack, sentence + QStringLiteral(" (") + own + QStringLiteral(")"));
}

bool ModelDownloads::isCancellation(const std::exception_ptr &error)
{
    // The qualified name is needed: the member hides the free function, and an unqualified call
    // would recurse.
    if (kolu::isCancellation(error))
        return true;
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &e) {
        // An aborted network request surfaces as a network error, and this code marks it as a
        // cancellation, not a lost connection.
        return e.code() == QNetworkReply::OperationCanceledError;
    } catch (...) {
        return false;
    }
}

QString ModelDownloads::describe(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("The download did not finish. Try again to carry on where it stopped.");
    try {
        // Rethrowing is how a stored exception's type is found; the handlers then choose the
        // sentence.
        std::rethrow_exception(error);
    } catch (const PackDownloadError &e) {
        return e.description();
    } catch (const NetworkError &) {
        return QStringLiteral("The download stopped because the connection was lost. Try again to carry on "
                              "where it stopped.");
    } catch (...) {
        return QStringLiteral("The download did not finish. Try again to carry on where it stopped.");
    }
}

QString ModelDownloads::ownText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const PackDownloadError &e) {
        switch (e.kind()) {
        case PackDownloadError::Kind::Server:
            return QStringLiteral("server(%1)").arg(e.status());
        case PackDownloadError::Kind::Damaged:
            return QStringLiteral("damaged(\"%1\")").arg(e.path());
        case PackDownloadError::Kind::NotEnoughSpace:
            return QStringLiteral("notEnoughSpace(neededBytes: %1)").arg(e.neededBytes());
        case PackDownloadError::Kind::InvalidPack:
            return QStringLiteral("invalidPack(\"%1\")").arg(e.detail());
        }
        return e.description();
    } catch (...) {
        // Other exceptions go to the namespace's general describe function, qualified because this
        // class has a describe of its own.
        return kolu::describe(std::current_exception());
    }
}

} // namespace kolu
