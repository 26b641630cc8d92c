#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class AppModel;
class PanelUI;
class VisualExplainer;

// What the presence panel's content shows and does, kept out of QML so the
// rules can be tested without a window. Reads the application model and the
// panel's shared UI state; every output notifies only when its value changes.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    // A PanelUI.
    Q_PROPERTY(QObject *ui READ ui WRITE setUi NOTIFY uiChanged)
    // The status sentence above the composer; empty when there is nothing to say.
    Q_PROPERTY(QString quietLine READ quietLine NOTIFY quietLineChanged)
    // Typing is possible only once the engines are ready.
    Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY fieldEnabledChanged)
    // A turn is under way that the stop button can end.
    Q_PROPERTY(bool showStop READ showStop NOTIFY showStopChanged)
    // A PresenceMode value, for the orb.
    Q_PROPERTY(int presenceMode READ presenceMode NOTIFY presenceModeChanged)
    // The drawing on stage can be played again.
    Q_PROPERTY(bool canReplay READ canReplay NOTIFY canReplayChanged)

public:
    static const QString notSetUpLine;
    static const QString couldNotStartLine;
    static const QString unfinishedAnswerLine;

    explicit PanelViewModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *ui() const;
    void setUi(QObject *ui);

    [[nodiscard]] QString quietLine() const { return m_quietLine; }
    [[nodiscard]] bool fieldEnabled() const { return m_fieldEnabled; }
    [[nodiscard]] bool showStop() const { return m_showStop; }
    [[nodiscard]] int presenceMode() const { return m_presenceMode; }
    [[nodiscard]] bool canReplay() const { return m_canReplay; }

    // Sends the trimmed draft as a question; a blank draft changes nothing.
    Q_INVOKABLE void submit();
    // Staged: pauses or resumes the drawing. Otherwise opens the composer and
    // asks for the keyboard focus, again when it is already open.
    Q_INVOKABLE void tapOrb();
    // Opens setup while the engines are missing or failed, whatever the line says.
    Q_INVOKABLE void tapQuietLine();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void replay();

signals:
    void modelChanged();
    void uiChanged();
    void quietLineChanged();
    void fieldEnabledChanged();
    void showStopChanged();
    void presenceModeChanged();
    void canReplayChanged();
    // A question was sent: the text field gives up the keyboard focus.
    void submitted();
    void setupRequested();

private:
    [[nodiscard]] AppModel *appModel() const;
    [[nodiscard]] PanelUI *panelUI() const;
    [[nodiscard]] VisualExplainer *shownExplainer() const;
    void watchPipeline();
    void refresh();

    QPointer<QObject> m_model;
    QPointer<QObject> m_ui;
    QList<QMetaObject::Connection> m_modelConnections;
    QMetaObject::Connection m_turnsConnection;

    QString m_quietLine;
    bool m_fieldEnabled = false;
    bool m_showStop = false;
    int m_presenceMode = 0;
    bool m_canReplay = false;
};

} // namespace kolu
