/*
 * Works out what the settings show about where answers come from, and carries out a change of
 * mode. The model's catalog, selection and swapping state and the download manager's states feed
 * one recomputation, which builds a complete View and replaces the stored one only if they differ.
 * Picking a mode either selects an installed pack through a coroutine or starts a download. The
 * coroutine hands its outcome back as the problem text, which lives outside the View so that it
 * survives each rebuild.
 */
#include "AnswersSectionModel.h"

#include "ChoiceOutcome.h"

#include "Concurrency/TaskHandle.h"
#include "KOLUKit/AnswerModes.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/ModelDownloads.h"
#include "KOLUKit/ModelSummary.h"
#include "Text/FileSize.h"

namespace kolu {

AnswersSectionModel::AnswersSectionModel(QObject *parent)
    : QObject(parent)
{
    refresh();
}

void AnswersSectionModel::setProblem(const QString &problem)
{
    m_problem = problem;
    refresh();
}

QObject *AnswersSectionModel::model() const
{
    return m_model;
}

QObject *AnswersSectionModel::downloads() const
{
    return m_downloads;
}

void AnswersSectionModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    m_model = model;
    rewire();
}

void AnswersSectionModel::setDownloads(QObject *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    rewire();
}

QStringList AnswersSectionModel::modeNames() const
{
    QStringList names;
    for (AnswerMode mode : allAnswerModes())
        names << name(mode);
    return names;
}

// Takes an index into allAnswerModes(); one outside the list is ignored, as is a call without a
// model.
void AnswersSectionModel::pick(int mode)
{
    AppModel *app = appModel();
    if (!app || mode < 0 || mode >= allAnswerModes().size())
        return;
    ModelDownloads *manager = this->manager();
    // Read afresh: the offer is whatever the download catalog holds now.
    std::optional<QString> offered;
    if (manager) {
        if (const auto pack = manager->localModel())
            offered = pack->id;
    }
    const AnswerModes::Action action = AnswerModes{app->catalog()}.action(allAnswerModes().at(mode), offered);
    // Cleared before the action starts, because the selection reports its own outcome later
    // through setProblem. A pick that leads to no action keeps the earlier problem on show.
    if (action.kind != AnswerModes::Action::Kind::None)
        setProblem({}); // a new attempt
    switch (action.kind) {
    // The switch ends later, when this object or the model may be gone. Both are therefore passed
    // as QPointers, which the coroutine tests again after waiting.
    case AnswerModes::Action::Kind::Select:
        detach(chooseForRow(QPointer(this), QPointer(app), ModelKind::Llm, action.packId),
               "switching the Thinker from the settings");
        break;
    case AnswerModes::Action::Kind::Download:
        manager->start(action.packId);
        break;
    case AnswerModes::Action::Kind::None:
        break;
    }
}

AppModel *AnswersSectionModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

ModelDownloads *AnswersSectionModel::manager() const
{
    return qobject_cast<ModelDownloads *>(m_downloads.data());
}

// Called only while a model is set, so app is not checked before its hardware is read.
QString AnswersSectionModel::summaryOf(AnswerMode mode, const AnswerModes &modes) const
{
    const AppModel *app = appModel();
    const ModelDownloads *manager = this->manager();
    const std::optional<ModelPack> local = modes.pack(AnswerMode::Local);
    if (mode == AnswerMode::Cloud) {
        const std::optional<ModelPack> cloud = modes.pack(AnswerMode::Cloud);
        QString text = cloud ? ModelSummary::detail(*cloud) : QString();
        const auto offered = manager ? manager->localModel() : std::nullopt;
        // The hint about answering offline appears only while no local pack is in the catalog and
        // the manager has one to offer.
        if (!local && offered) {
            text += QStringLiteral(" Pick ") + name(AnswerMode::Local) + QStringLiteral(" to download the Thinker (")
                    + fileSizeText(offered->totalBytes()) + QStringLiteral(") and answer offline.");
        }
        return text;
    }
    if (!local)
        return {};
    QString text = ModelSummary::detail(*local);
    const qint64 memory = app->hardware().memoryGB;
    // Having exactly the minimum is enough: a pack that asks for 16 GB adds the sentence on a
    // computer with 8 but not on one with 16.
    if (memory < local->manifest.minRAMGB) {
        text += QStringLiteral(" Works best with at least %1 GB; this computer has %2 GB.")
                    .arg(local->manifest.minRAMGB)
                    .arg(memory);
    }
    return text;
}

// Both sources share one connection list, so a change of either drops and rebuilds all of it.
// Connecting only the new source would leave the old one's signals attached.
void AnswersSectionModel::rewire()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (AppModel *app = appModel()) {
        m_connections << connect(app, &AppModel::catalogChanged, this, &AnswersSectionModel::refresh)
                      << connect(app, &AppModel::selectionChanged, this, &AnswersSectionModel::refresh)
                      << connect(app, &AppModel::isSwappingChanged, this, &AnswersSectionModel::refresh);
    }
    if (ModelDownloads *manager = this->manager())
        m_connections << connect(manager, &ModelDownloads::statesChanged, this, &AnswersSectionModel::refresh);
    emit inputsChanged();
    refresh();
}

void AnswersSectionModel::refresh()
{
    const AppModel *app = appModel();
    const ModelDownloads *manager = this->manager();

    // Without a model this default View stands: the cloud index, nothing enabled and no text.
    View view;
    if (app) {
        const AnswerModes modes{app->catalog()};
        // A selection that matches neither mode counts as the cloud.
        const AnswerMode current = modes.mode(app->selection().llm).value_or(AnswerMode::Cloud);
        const auto offered = manager ? manager->localModel() : std::nullopt;
        const ModelDownloads::State offeredState =
            offered ? manager->state(offered->id) : ModelDownloads::State::idle();
        const bool downloading = offeredState.isDownloading();
        const bool hasLocal = modes.isAvailable(AnswerMode::Local);

        // With the cloud selected and the local pack downloading, this gives 0. If the download
        // fails it returns to 1, while the download row stays because its state is Failed, not
        // Idle.
        view.shownMode = int(allAnswerModes().indexOf(downloading ? AnswerMode::Local : current));
        // The order must match allAnswerModes(), local first, since the entries are looked up by
        // mode index.
        view.modeEnabled = {hasLocal || offered.has_value(), modes.isAvailable(AnswerMode::Cloud)};
        view.canPick = !app->isSwapping();
        view.showsDownloadRow = offered && !hasLocal && offeredState.kind != ModelDownloads::State::Kind::Idle;
        view.offeredPackId = offered ? offered->id : QString();
        view.summary = summaryOf(current, modes);
        view.problem = m_problem;
    }

    // One signal serves all the view properties, so this test keeps the frequent progress updates
    // from waking the bindings when nothing shown has changed.
    if (view == m_view)
        return;
    m_view = view;
    emit viewChanged();
}

} // namespace kolu
