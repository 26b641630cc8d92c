/*
 * Drives the download of the speech packs, with the local model as an optional extra, and sums the
 * separate downloads into one progress display. speechList() decides which speech packs count and
 * fetchList() adds the extra; download(), cancel() and the progress sums all use fetchList(), so
 * they follow the same rule. Changes to the inputs, the download states or the catalog lead to
 * refresh(), which rebuilds the View and emits viewChanged only on a difference.
 */
#include "SpeechDownloadModel.h"

#include "KOLUKit/AppModel.h"
#include "KOLUKit/ModelDownloads.h"
#include "Models/Saturating.h"
#include "Text/FileSize.h"

#include <algorithm>

namespace kolu {

SpeechDownloadModel::SpeechDownloadModel(QObject *parent)
    : QObject(parent)
{
    refresh();
}

QObject *SpeechDownloadModel::downloads() const { return m_downloads; }
QObject *SpeechDownloadModel::model() const { return m_model; }

void SpeechDownloadModel::setDownloads(QObject *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    rewire();
}

void SpeechDownloadModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    m_model = model;
    rewire();
}

void SpeechDownloadModel::setPreview(bool preview)
{
    if (m_preview == preview)
        return;
    m_preview = preview;
    emit inputsChanged();
    refresh();
}

void SpeechDownloadModel::setAlsoLocal(bool alsoLocal)
{
    if (m_alsoLocal == alsoLocal)
        return;
    m_alsoLocal = alsoLocal;
    emit alsoLocalChanged();
    refresh();
}

ModelDownloads *SpeechDownloadModel::manager() const
{
    return qobject_cast<ModelDownloads *>(m_downloads.data());
}

AppModel *SpeechDownloadModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

QList<DownloadablePack> SpeechDownloadModel::speechList() const
{
    const ModelDownloads *downloads = manager();
    if (!downloads)
        return {};
    // A preview lists every speech pack, installed or not, so the page has something to show after
    // setup is complete.
    if (m_preview)
        return downloads->speech();
    const AppModel *app = appModel();
    // Without an AppModel the empty catalog makes the comparison run as if nothing were installed.
    return downloads->missingSpeech(app ? app->catalog() : ModelCatalog{});
}

QList<DownloadablePack> SpeechDownloadModel::fetchList() const
{
    QList<DownloadablePack> list = speechList();
    // The extra is appended last, so download() starts the speech packs before it.
    if (const ModelDownloads *downloads = manager(); downloads && m_alsoLocal) {
        if (auto thinker = downloads->localModel())
            list.append(*thinker);
    }
    return list;
}

void SpeechDownloadModel::download()
{
    ModelDownloads *downloads = manager();
    if (!downloads)
        return;
    // The loop runs over its own copy of the list, so a refresh() set off by statesChanged during
    // start() cannot disturb it.
    for (const DownloadablePack &pack : fetchList())
        downloads->start(pack.id);
}

void SpeechDownloadModel::cancel()
{
    ModelDownloads *downloads = manager();
    if (!downloads)
        return;
    for (const DownloadablePack &pack : fetchList())
        downloads->cancel(pack.id);
}

void SpeechDownloadModel::rewire()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (ModelDownloads *downloads = manager())
        m_connections << connect(downloads, &ModelDownloads::statesChanged, this, &SpeechDownloadModel::refresh);
    if (AppModel *app = appModel())
        m_connections << connect(app, &AppModel::catalogChanged, this, &SpeechDownloadModel::refresh);
    emit inputsChanged();
    refresh();
}

void SpeechDownloadModel::refresh()
{
    const ModelDownloads *downloads = manager();
    const AppModel *app = appModel();
    const ModelCatalog catalog = app ? app->catalog() : ModelCatalog{};

    View view;
    // Covers the speech packs only; the Thinker's size appears in its own label and enters the
    // total below once it is ticked.
    qint64 speechBytes = 0;
    for (const DownloadablePack &pack : speechList())
        speechBytes = saturatingAdd(speechBytes, pack.totalBytes());
    view.headerText = QStringLiteral("KOLU listens and speaks on your computer, so nothing you say is sent anywhere "
                                     "to be heard. Download its Listener and Speaker once, ")
                      + fileSizeText(speechBytes) + QStringLiteral(".");

    if (const auto thinker = downloads ? downloads->localModel() : std::nullopt) {
        // Outside a preview the option disappears once the catalog holds the Thinker.
        view.showsThinkerOption = m_preview || !catalog.pack(thinker->id);
        view.thinkerLabel = QStringLiteral("Also download the Thinker (") + fileSizeText(thinker->totalBytes())
                            + QStringLiteral(")");
    }

    qint64 done = 0;
    qint64 total = 0;
    for (const DownloadablePack &pack : fetchList()) {
        // downloads needs no null check here, because fetchList() is empty without a manager and
        // the loop body then never runs.
        const ModelDownloads::State state = downloads->state(pack.id);
        total = saturatingAdd(total, pack.totalBytes());
        switch (state.kind) {
        case ModelDownloads::State::Kind::Downloading:
            view.running = true;
            done = saturatingAdd(done, state.progress.done);
            break;
        case ModelDownloads::State::Kind::Failed:
            // A failed pack stays in total but adds nothing to done, so the bar cannot fill up
            // while it is failed. One pack may fail while another runs, so failed and running can
            // both be true.
            view.failed = true;
            view.failures << state.message;
            break;
        case ModelDownloads::State::Kind::Idle:
            // A pack that is already installed counts as fetched.
            if (catalog.pack(pack.id))
                done = saturatingAdd(done, pack.totalBytes());
            break;
        }
    }
    // With an installed pack of 100 bytes and one of 300 that has fetched 100, done is 200 and
    // total 400, giving 0.5. An empty list has total 0 and gives 0.0 instead of a division by
    // zero, and the clamp holds the bar at 1.0 if more bytes are reported than the packs declare.
    view.progress = total >= 1 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    view.progressText = fileSizeText(done) + QStringLiteral(" of ") + fileSizeText(total);

    if (view == m_view)
        return;
    m_view = view;
    emit viewChanged();
}

} // namespace kolu
