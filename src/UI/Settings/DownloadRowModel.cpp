/*
 * Derives everything a download row shows from the manager's state for one pack. A new manager, a
 * new pack id or a change in the manager's states rebuilds the whole View, and viewChanged goes
 * out only if the result differs. Pressing the button just calls the manager; the row changes when
 * the manager reports back.
 */
#include "DownloadRowModel.h"

#include "KOLUKit/ModelDownloads.h"
#include "Text/FileSize.h"

namespace kolu {

DownloadRowModel::DownloadRowModel(QObject *parent)
    : QObject(parent)
{
    refresh();
}

QObject *DownloadRowModel::downloads() const
{
    return m_downloads;
}

void DownloadRowModel::setDownloads(QObject *downloads)
{
    if (m_downloads == downloads)
        return;
    // Works on the stored connection, so it must come before the new manager's connection
    // overwrites that handle.
    disconnect(m_statesConnection);
    m_downloads = downloads;
    if (ModelDownloads *manager = this->manager())
        m_statesConnection = connect(manager, &ModelDownloads::statesChanged, this, &DownloadRowModel::refresh);
    emit downloadsChanged();
    refresh();
}

void DownloadRowModel::setPackId(const QString &packId)
{
    if (m_packId == packId)
        return;
    m_packId = packId;
    emit packIdChanged();
    refresh();
}

// Idle and Failed both lead to start, so a retry is the same call as a first attempt.
void DownloadRowModel::press()
{
    ModelDownloads *manager = this->manager();
    if (!manager || m_packId.isEmpty())
        return;
    // Decided on the manager's state now, not on what was last drawn.
    if (manager->state(m_packId).isDownloading())
        manager->cancel(m_packId);
    else
        manager->start(m_packId);
}

ModelDownloads *DownloadRowModel::manager() const
{
    return qobject_cast<ModelDownloads *>(m_downloads.data());
}

// The signal covers all packs but only this row's state is read, so progress on another pack
// normally ends at the comparison below.
void DownloadRowModel::refresh()
{
    const ModelDownloads *manager = this->manager();
    const ModelDownloads::State state = manager ? manager->state(m_packId) : ModelDownloads::State::idle();

    // Starts blank, so each case fills in only its own fields; after a failure no fraction or
    // counts remain from the download.
    View view;
    switch (state.kind) {
    case ModelDownloads::State::Kind::Downloading:
        view.status = Status::Downloading;
        view.buttonText = QStringLiteral("Cancel");
        view.fraction = state.fraction();
        // The total the running download reports, not the catalog's.
        view.countsText = fileSizeText(state.progress.done) + QStringLiteral(" of ")
                          + fileSizeText(state.progress.total);
        break;
    case ModelDownloads::State::Kind::Failed:
        view.status = Status::Failed;
        view.buttonText = QStringLiteral("Try Again");
        view.failureText = state.message;
        break;
    case ModelDownloads::State::Kind::Idle: {
        // Without a manager, or with an id the catalog does not know, the size falls back to 0 and
        // the button still gets a text.
        const auto pack = manager ? manager->catalog().pack(m_packId) : std::nullopt;
        const qint64 size = pack ? pack->totalBytes() : 0;
        view.buttonText = QStringLiteral("Download (") + fileSizeText(size) + QStringLiteral(")");
        break;
    }
    }

    if (view == m_view)
        return;
    m_view = view;
    emit viewChanged();
}

} // namespace kolu
