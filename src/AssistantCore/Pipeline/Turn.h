#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace kolu {

// One exchange as the user sees it. Only the pipeline writes turns; readers
// that want final values wait until the status has left Streaming.
class Turn {
public:
    struct Streaming {
        bool operator==(const Streaming &) const = default;
    };
    // Answered, replied to with a fixed sentence, or ended by a spoken failure.
    struct Done {
        bool operator==(const Done &) const = default;
    };
    // The user barged in, or a new turn started, while it streamed.
    struct Interrupted {
        bool operator==(const Interrupted &) const = default;
    };
    // Ended by an error without a sentence for the user.
    struct Failed {
        QString description;
        bool operator==(const Failed &) const = default;
    };
    using Status = std::variant<Streaming, Done, Interrupted, Failed>;

    // A fresh random id; failure starts absent.
    Turn(QString user, QString assistant, Status status, std::optional<QString> visualScript);

    // Fixed for the turn's life: ties a drawing to its turn and keeps fixed
    // replies and spoken failures out of the memory window.
    [[nodiscard]] const QUuid &id() const { return m_id; }
    [[nodiscard]] bool isStreaming() const { return std::holds_alternative<Streaming>(status); }
    // What the Thinker answered: the answer without the sentence said for a
    // spoken failure, which is KOLU's, not the model's.
    [[nodiscard]] QString answered() const;
    // What joins a kept answer to the sentence said after it.
    [[nodiscard]] static QString answerJoint() { return QStringLiteral("\n\n"); }

    bool operator==(const Turn &) const = default;

private:
    QUuid m_id;

public:
    QString user;      // the question as it was answered
    QString assistant; // the answer as shown; empty while nothing has arrived
    Status status;
    std::optional<QString> visualScript; // the stroke script of a drawn answer, as written so far
    std::optional<QString> failure;      // a spoken failure's description; absent otherwise
    std::optional<QString> failureSentence; // what was said for a spoken failure; absent otherwise
};

} // namespace kolu
