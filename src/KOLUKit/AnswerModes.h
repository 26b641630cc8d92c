#pragma once

#include "Models/ModelCatalog.h"

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// Where the Thinker runs, as the user sees it.
enum class AnswerMode { Local, Cloud };

[[nodiscard]] QString toString(AnswerMode mode); // "local", "cloud"
[[nodiscard]] std::optional<AnswerMode> answerModeFromString(const QString &raw); // exact
[[nodiscard]] const QList<AnswerMode> &allAnswerModes(); // local, cloud
// The mode's name in the settings: "On this computer", "Cloud".
[[nodiscard]] QString name(AnswerMode mode);

// Which installed pack serves a mode and what choosing a mode does. Only the
// selected Thinker pack decides the mode.
struct AnswerModes {
    // What choosing a mode does.
    struct Action {
        enum class Kind { Select, Download, None };
        Kind kind = Kind::None;
        QString packId; // empty for None

        [[nodiscard]] static Action select(QString packId) { return {Kind::Select, std::move(packId)}; }
        [[nodiscard]] static Action download(QString packId) { return {Kind::Download, std::move(packId)}; }
        [[nodiscard]] static Action none() { return {}; }

        bool operator==(const Action &) const = default;
    };

    ModelCatalog catalog;

    // Cloud: the first cloud Thinker pack. Local: the on-device Thinker pack
    // of highest priority, the earlier in catalog order on a tie.
    [[nodiscard]] std::optional<ModelPack> pack(AnswerMode mode) const;
    [[nodiscard]] bool isAvailable(AnswerMode mode) const { return pack(mode).has_value(); }
    // `download`: the id of a downloadable on-device Thinker, if there is one.
    // A missing cloud pack is never offered for download.
    [[nodiscard]] Action action(AnswerMode mode, const std::optional<QString> &download) const;
    // The mode an installed pack means; nothing for no id or an unknown one.
    [[nodiscard]] std::optional<AnswerMode> mode(const std::optional<QString> &selected) const;

    bool operator==(const AnswerModes &) const = default;
};

} // namespace kolu
