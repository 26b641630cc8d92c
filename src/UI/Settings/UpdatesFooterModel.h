#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kolu {

// The line under the updates section about the last check. It is written
// anew on every change of the update state and once a minute, counted from
// when the footer was made, so that a relative phrase stays true.
class UpdatesFooterModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppUpdates.
    Q_PROPERTY(QObject *updates READ updates WRITE setUpdates NOTIFY updatesChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    using Clock = std::function<QDateTime()>;
    static constexpr int tickMs = 60'000;

    explicit UpdatesFooterModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *updates() const;
    void setUpdates(QObject *updates);
    [[nodiscard]] QString text() const { return m_text; }

    // For tests: the clock the ticks read.
    void setClock(Clock clock);
    // One tick of the minute timer.
    void tick();
    [[nodiscard]] const QTimer &timer() const { return m_timer; }

signals:
    void updatesChanged();
    void textChanged();

private:
    void refresh();

    QPointer<QObject> m_updates;
    QList<QMetaObject::Connection> m_connections;
    Clock m_clock;
    // The time of the latest tick; the text is relative to it.
    QDateTime m_now;
    QTimer m_timer;
    QString m_text;
};

} // namespace kolu
