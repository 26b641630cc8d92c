#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class AppModel;

// What the talk-key rows and the setup's keyboard step show about keyboard
// access and the fn key, and the fixes they offer. Reads the application
// model's inputMonitoring and fnUsage, which the shell's talk-key supervisor
// keeps current, so the views follow what the user fixes outside KOLU.
class TalkKeyAccessModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    // The app shell, whose methods the fixes call.
    Q_PROPERTY(QObject *shell READ shell WRITE setShell NOTIFY shellChanged)
    // Shown on request: the access fix stays up even when access is granted.
    Q_PROPERTY(bool preview READ preview WRITE setPreview NOTIFY previewChanged)
    Q_PROPERTY(bool accessGranted READ accessGranted NOTIFY viewChanged)
    Q_PROPERTY(bool showsAccessFix READ showsAccessFix NOTIFY viewChanged)
    // fn has a job of its own, or what it does is not known.
    Q_PROPERTY(bool showsFnBlock READ showsFnBlock NOTIFY viewChanged)
    Q_PROPERTY(QString fnNote READ fnNote NOTIFY viewChanged)
    Q_PROPERTY(bool canRelaunch READ canRelaunch NOTIFY shellChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString permissionWhy READ permissionWhy CONSTANT)
    Q_PROPERTY(QString permissionSteps READ permissionSteps CONSTANT)
    Q_PROPERTY(QString fallbackNote READ fallbackNote CONSTANT)
    Q_PROPERTY(QString grantCommand READ grantCommand CONSTANT)

public:
    explicit TalkKeyAccessModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *shell() const;
    void setShell(QObject *shell);
    [[nodiscard]] bool preview() const { return m_preview; }
    void setPreview(bool preview);

    [[nodiscard]] bool accessGranted() const { return m_accessGranted; }
    [[nodiscard]] bool showsAccessFix() const { return !m_accessGranted || m_preview; }
    [[nodiscard]] bool showsFnBlock() const { return m_showsFnBlock; }
    [[nodiscard]] QString fnNote() const { return m_fnNote; }
    [[nodiscard]] bool canRelaunch() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString permissionWhy() const;
    [[nodiscard]] QString permissionSteps() const;
    [[nodiscard]] QString fallbackNote() const;
    [[nodiscard]] QString grantCommand() const;

    // Puts the command that joins the input group on the clipboard.
    Q_INVOKABLE void copyGrantCommand();
    Q_INVOKABLE void relaunch();
    Q_INVOKABLE void openKeyboardSettings();

signals:
    void modelChanged();
    void shellChanged();
    void previewChanged();
    void viewChanged();

private:
    [[nodiscard]] AppModel *appModel() const;
    void refresh();

    QPointer<QObject> m_model;
    QPointer<QObject> m_shell;
    QMetaObject::Connection m_accessConnection;
    QMetaObject::Connection m_fnConnection;
    QMetaObject::Connection m_goneConnection;
    bool m_preview = false;
    bool m_accessGranted = false;
    bool m_showsFnBlock = true;
    QString m_fnNote;
};

} // namespace kolu
