#pragma once

#include "WarmStepListModel.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The voice step: while the engines are not ready it shows them warming up
// (and a failed start with its way out); once they are ready, or when the
// step was asked for, it gives way to the speech downloads.
class VoiceStepModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool preview READ preview WRITE setPreview NOTIFY previewChanged)
    Q_PROPERTY(bool showsDownloads READ showsDownloads NOTIFY viewChanged)
    Q_PROPERTY(QString title READ title NOTIFY viewChanged)
    Q_PROPERTY(QString text READ text NOTIFY viewChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY viewChanged)
    // The failed start's sentence, verbatim.
    Q_PROPERTY(QString failure READ failure NOTIFY viewChanged)
    // Rows with the roles name and status (an AppModel::StepStatus value).
    Q_PROPERTY(QAbstractListModel *steps READ steps CONSTANT)

public:
    static const QString firstLaunchTitle;
    static const QString firstLaunchText;
    static const QString laterTitle;
    static const QString laterText;

    explicit VoiceStepModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] bool preview() const { return m_preview; }
    void setPreview(bool preview);

    [[nodiscard]] bool showsDownloads() const { return m_showsDownloads; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QAbstractListModel *steps() { return &m_steps; }

    // Starts the engines again; the page follows the phase from there.
    Q_INVOKABLE void tryAgain();

signals:
    void modelChanged();
    void previewChanged();
    void viewChanged();

private:
    [[nodiscard]] AppModel *appModel() const;
    void refresh();

    QPointer<QObject> m_model;
    QList<QMetaObject::Connection> m_connections;
    bool m_preview = false;
    bool m_showsDownloads = false;
    QString m_title;
    QString m_text;
    bool m_failed = false;
    QString m_failure;
    WarmStepListModel m_steps;
};

} // namespace kolu
