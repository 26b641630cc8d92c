#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "KOLUKit/TalkKey.h"

namespace kolu {

class AppModel;

// What the talk-key rows and the setup's keyboard step show about how the
// keys are heard (keyboards readable, the X display's keys only, or neither)
// and about the fn key, and the fixes they offer: the input group only where
// joining it would help. Reads the application model's inputMonitoring,
// inputGroupHelps and fnUsage, which the shell's talk-key supervisor keeps
// current, so the views follow what the user fixes outside KOLU.
class TalkKeyAccessModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    // The app shell, whose methods the fixes call.
    Q_PROPERTY(QObject *shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool accessGranted READ accessGranted NOTIFY viewChanged)
    // The keys are heard, but only through the X display.
    Q_PROPERTY(bool x11Only READ x11Only NOTIFY viewChanged)
    // The access block in place of the plain "can hear" line.
    Q_PROPERTY(bool showsAccessFix READ showsAccessFix NOTIFY viewChanged)
    Q_PROPERTY(QString accessHeading READ accessHeading NOTIFY viewChanged)
    Q_PROPERTY(QString accessStatus READ accessStatus NOTIFY viewChanged)
    // The input-group steps and their copy button.
    Q_PROPERTY(bool showsGrantAdvice READ showsGrantAdvice NOTIFY viewChanged)
    // "Until then, type" under the steps, while no key is heard at all.
    Q_PROPERTY(bool showsFallback READ showsFallback NOTIFY viewChanged)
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

    [[nodiscard]] bool accessGranted() const { return m_access == KeyAccess::Granted; }
    [[nodiscard]] bool x11Only() const { return m_access == KeyAccess::X11Only; }
    [[nodiscard]] bool showsAccessFix() const { return !accessGranted(); }
    [[nodiscard]] QString accessHeading() const;
    [[nodiscard]] QString accessStatus() const;
    [[nodiscard]] bool showsGrantAdvice() const { return m_groupHelps && !accessGranted(); }
    [[nodiscard]] bool showsFallback() const { return showsGrantAdvice() && !x11Only(); }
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
    void viewChanged();

private:
    [[nodiscard]] AppModel *appModel() const;
    void refresh();

    QPointer<QObject> m_model;
    QPointer<QObject> m_shell;
    QMetaObject::Connection m_accessConnection;
    QMetaObject::Connection m_fnConnection;
    QMetaObject::Connection m_goneConnection;
    KeyAccess m_access = KeyAccess::Unknown;
    bool m_groupHelps = false;
    bool m_showsFnBlock = true;
    QString m_fnNote;
};

} // namespace kolu
