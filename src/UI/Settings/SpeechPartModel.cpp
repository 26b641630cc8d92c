/*
 * Folds one speech kind, the installed packs, the selection and the download offers into a single
 * View that the settings row reads. Input changes end in refresh(), which builds a new View and
 * emits viewChanged only if it differs from the old one. Replacing the model or the downloads
 * object goes through rewire() first, which moves the signal connections. A pick travels the other
 * way: choose() maps an index to a pack id and starts the switch, and the AppModel's signals then
 * trigger the next refresh.
 */
#include "SpeechPartModel.h"

#include "ChoiceOutcome.h"

#include "Concurrency/TaskHandle.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/ModelDownloads.h"
#include "KOLUKit/ModelSummary.h"
#include "UI/Components/ShellCall.h"

namespace kolu {

namespace {

// Only the two speech parts have a row here.
std::optional<ModelKind> speechKind(const QString &raw)
{
    const auto kind = modelKindFromString(raw);
    if (kind == ModelKind::Stt || kind == ModelKind::Tts)
        return kind;
    return std::nullopt;
}

} // namespace

SpeechPartModel::SpeechPartModel(QObject *parent)
    : QObject(parent)
{
    refresh();
}

void SpeechPartModel::setProblem(const QString &problem)
{
    m_problem = problem;
    refresh();
}

QObject *SpeechPartModel::model() const
{
    return m_model;
}

QObject *SpeechPartModel::downloads() const
{
    return m_downloads;
}

void SpeechPartModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    m_model = model;
    rewire();
}

void SpeechPartModel::setDownloads(QObject *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    rewire();
}

void SpeechPartModel::setKind(const QString &kind)
{
    if (m_kind == kind)
        return;
    // An unknown kind is logged but still stored, so kind() returns it while refresh() finds no
    // ModelKind and falls back to the default View.
    if (!speechKind(kind))
        qCWarning(lcViews) << "No speech part of kind" << kind;
    m_kind = kind;
    emit inputsChanged();
    refresh();
}

void SpeechPartModel::choose(int index)
{
    AppModel *app = appModel();
    const auto kind = speechKind(m_kind);
    // optionIds is filled only for a Picker, so in the other forms every index is out of range and
    // the call does nothing.
    if (!app || !kind || index < 0 || index >= m_view.optionIds.size())
        return;
    // The model ignores the pack already chosen and a second switch while one runs.
    setProblem({});
    // Both objects go in as QPointers, which turn null if the row or the model is destroyed while
    // the switch is still under way.
    detach(chooseForRow(QPointer(this), QPointer(app), *kind, m_view.optionIds.at(index)),
           "switching a speech engine from the settings");
}

AppModel *SpeechPartModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

ModelDownloads *SpeechPartModel::manager() const
{
    return qobject_cast<ModelDownloads *>(m_downloads.data());
}

void SpeechPartModel::rewire()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (AppModel *app = appModel()) {
        m_connections << connect(app, &AppModel::catalogChanged, this, &SpeechPartModel::refresh)
                      << connect(app, &AppModel::selectionChanged, this, &SpeechPartModel::refresh)
                      << connect(app, &AppModel::fallbacksChanged, this, &SpeechPartModel::refresh)
                      << connect(app, &AppModel::isSwappingChanged, this, &SpeechPartModel::refresh);
    }
    emit inputsChanged();
    refresh();
}

void SpeechPartModel::refresh()
{
    const AppModel *app = appModel();
    const ModelDownloads *manager = this->manager();
    const auto kind = speechKind(m_kind);

    View view;
    if (kind && app) {
        const QList<ModelPack> packs = app->catalog().packsOf(*kind);
        std::optional<QString> offered;
        if (packs.isEmpty() && manager) {
            // The first offered pack of this kind wins; the list is consulted only when no pack of
            // the kind is installed.
            for (const DownloadablePack &pack : manager->speech()) {
                if (pack.kind == *kind) {
                    offered = pack.id;
                    break;
                }
            }
        }
        if (offered) {
            view.form = Form::Download;
            view.downloadPackId = *offered;
        } else if (packs.size() >= 2) {
            view.form = Form::Picker;
            const std::optional<QString> &chosen = app->selection()[*kind];
            for (const ModelPack &pack : packs) {
                // This pack is not in optionIds yet, so the list's size is the pack's own index:
                // with packs a, b, c and b chosen, it is 1 when b is reached. An empty selection
                // equals no id and leaves -1.
                if (chosen == pack.id())
                    view.currentIndex = int(view.optionIds.size());
                view.optionNames << ModelSummary::name(pack);
                view.optionIds << pack.id();
            }
        } else {
            // Here at most one pack is installed, so there is nothing to pick between.
            view.form = packs.isEmpty() ? Form::NotInstalled : Form::Installed;
        }
        view.canChoose = !app->isSwapping();
        view.fallbackNote = app->fallbacks().value(*kind);
        view.problem = m_problem;
    }

    if (view == m_view)
        return;
    m_view = view;
    emit viewChanged();
}

} // namespace kolu
