#pragma once

#include "KOLUKit/KOLUServer.h"
#include "KOLUKit/Preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kolu {

class TokenStore;

// Who is signed in: runs the sign-in through the backend and the sign-out,
// keeps the session token in a TokenStore and the e-mail and name in the
// preferences. Main thread only.
class Account : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ emailOrEmpty NOTIFY emailChanged)
    Q_PROPERTY(QString name READ nameOrEmpty NOTIFY nameChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY emailChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(QString problem READ problemOrEmpty NOTIFY problemChanged)
    // The address the sign-in opens, to be opened by hand when no browser came.
    Q_PROPERTY(QString signInAddress READ signInAddress CONSTANT)

public:
    // The problem while waiting when the browser could not be opened.
    static const QString noBrowserProblem;

    // Opens the web sign-in at the URL and returns the URL it came back with;
    // throws SignInError (or anything else, read as a failure).
    using Authenticate = std::function<QCoro::Task<QUrl>(QUrl)>;
    // Tells the backend that this token signs out; never fails.
    using SignOutRemotely = std::function<QCoro::Task<>(QString token)>;

    // Restores the last identity when the store holds a sendable token.
    Account(std::shared_ptr<TokenStore> tokens, Preferences preferences, Authenticate authenticate,
            SignOutRemotely signOutRemotely, KOLUServer server = KOLUServer(), QObject *parent = nullptr);
    ~Account() override;

    [[nodiscard]] const std::optional<QString> &email() const { return m_email; }
    [[nodiscard]] const std::optional<QString> &name() const { return m_name; }
    [[nodiscard]] bool isSignedIn() const { return m_email.has_value(); }
    [[nodiscard]] bool isSigningIn() const { return m_isSigningIn; }
    [[nodiscard]] const std::optional<QString> &problem() const { return m_problem; }
    [[nodiscard]] QString signInAddress() const;

    // The session token for the backend: present only when the store holds one
    // that may go into a header, and the store has not been given up on.
    [[nodiscard]] std::optional<QString> sessionToken() const;

    // Called after every successful sign-in, while isSigningIn is still true.
    void setOnSignedIn(std::function<void()> onSignedIn);

    // Returns when the attempt has ended; reports only through the fields and
    // onSignedIn, never by throwing. Does nothing while another runs.
    QCoro::Task<> signIn();
    // Starts signIn() for callers that cannot await.
    Q_INVOKABLE void startSignIn();
    // Ends a waiting sign-in as cancelled, through the hook the shell set.
    Q_INVOKABLE void cancelSignIn();
    void setCancelSignIn(std::function<void()> cancel);
    // The browser for the waiting sign-in did not open: said at once.
    void browserFailed();
    Q_INVOKABLE void signOut();

signals:
    void emailChanged();
    void nameChanged();
    void isSigningInChanged();
    void problemChanged();

private:
    [[nodiscard]] QString emailOrEmpty() const { return m_email.value_or(QString()); }
    [[nodiscard]] QString nameOrEmpty() const { return m_name.value_or(QString()); }
    [[nodiscard]] QString problemOrEmpty() const { return m_problem.value_or(QString()); }
    void setEmail(std::optional<QString> value);
    void setName(std::optional<QString> value);
    void setSigningIn(bool value);
    void setProblem(std::optional<QString> value);
    void removeStoredToken();
    static QCoro::Task<> runSignIn(QPointer<Account> self);

    std::optional<QString> m_email;
    std::optional<QString> m_name;
    bool m_isSigningIn = false;
    std::optional<QString> m_problem;
    std::function<void()> m_onSignedIn;
    std::function<void()> m_cancelSignIn;
    std::shared_ptr<TokenStore> m_tokens;
    // What the store holds, as this account (its only writer) last read or
    // wrote it: the store may sit behind a blocking keyring call, and every
    // report asks for the token.
    std::optional<QString> m_token;
    Preferences m_preferences;
    Authenticate m_authenticate;
    SignOutRemotely m_signOutRemotely;
    KOLUServer m_server;
    // Set when removing the token failed twice: the store is treated as empty
    // for the rest of the run so the token is never used again.
    bool m_storeAbandoned = false;
};

} // namespace kolu
