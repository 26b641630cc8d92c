/*
 * Keeps one signed-in identity in step across the token store, the preferences and the fields that
 * emit change signals. A sign-in awaits the injected authenticate call, parses the URL it returned
 * and saves the token before it publishes the e-mail and name. A sign-out tells the backend
 * without waiting for it, then clears the same places. m_token caches what the store holds, and
 * m_storeAbandoned overrides that cache once a removal has failed.
 */
#include "KOLUKit/Account.h"

#include "Concurrency/TaskHandle.h"
#include "Keychain/TokenStore.h"

#include <QLoggingCategory>

#include <utility>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcAccount, "account")

// The sentence of a failed sign-in; nothing for a cancellation.
std::optional<QString> problemFor(const SignInError &error)
{
    // No value makes setProblem() clear the message, so a cancelled attempt also wipes the
    // no-browser text shown while it waited.
    if (error.kind() == SignInError::Kind::Cancelled)
        return std::nullopt;
    return error.message();
}

} // namespace

Account::Account(std::shared_ptr<TokenStore> tokens, Preferences preferences, Authenticate authenticate,
                 SignOutRemotely signOutRemotely, KOLUServer server, QObject *parent)
    : QObject(parent)
    , m_tokens(std::move(tokens))
    , m_preferences(std::move(preferences))
    , m_authenticate(std::move(authenticate))
    , m_signOutRemotely(std::move(signOutRemotely))
    , m_server(std::move(server))
{
    if (!m_tokens)
        throw std::invalid_argument("Account needs a token store");
    m_token = m_tokens->token();
    // An unsendable token leaves the e-mail unset, so isSignedIn() is false even if the
    // preferences still hold an identity.
    if (!sessionToken()) {
        if (m_token)
            qCWarning(lcAccount) << "the stored session token cannot be sent; signed out";
        return;
    }
    m_email = m_preferences.accountEmail();
    if (m_email)
        m_name = m_preferences.accountName();
}

Account::~Account() = default;

const QString Account::noBrowserProblem =
    QStringLiteral("KOLU could not open a web browser. Open the address below in your browser to sign in.");

QString Account::signInAddress() const
{
    return m_server.signInStart().toString();
}

void Account::cancelSignIn()
{
    if (m_isSigningIn && m_cancelSignIn)
        m_cancelSignIn();
}

void Account::setCancelSignIn(std::function<void()> cancel)
{
    m_cancelSignIn = std::move(cancel);
}

void Account::browserFailed()
{
    if (m_isSigningIn)
        setProblem(noBrowserProblem);
}

std::optional<QString> Account::sessionToken() const
{
    if (m_storeAbandoned || !m_token || !KOLUServer::isSendableToken(*m_token))
        return std::nullopt;
    return m_token;
}

void Account::setOnSignedIn(std::function<void()> onSignedIn)
{
    m_onSignedIn = std::move(onSignedIn);
}

QCoro::Task<> Account::signIn()
{
    return runSignIn(QPointer<Account>(this));
}

void Account::startSignIn()
{
    detach(signIn(), "signing in");
}

QCoro::Task<> Account::runSignIn(QPointer<Account> self)
{
    // The flag is set before the first co_await, so a second call on the main thread finds it and
    // ends at once.
    if (!self || self->m_isSigningIn)
        co_return;
    self->setSigningIn(true);
    self->setProblem(std::nullopt);

    // Copied into the coroutine frame, because the account and its members may be destroyed while
    // the await below is pending.
    const Authenticate authenticate = self->m_authenticate;
    const QUrl start = self->m_server.signInStart();
    std::optional<QUrl> returned;
    std::optional<QString> problem;
    try {
        if (!authenticate)
            throw SignInError::failed();
        returned = co_await authenticate(start);
    } catch (const SignInError &error) {
        problem = problemFor(error);
        qCInfo(lcAccount) << "sign-in window ended without a callback, kind" << static_cast<int>(error.kind());
    } catch (...) {
        problem = SignInError::message(SignInError::Kind::Failed);
        qCWarning(lcAccount).noquote() << "sign-in failed:" << describe(std::current_exception());
    }
    // The QPointer is null if the account went away during the wait; no member may be touched
    // before this test.
    if (!self)
        co_return;
    if (!returned) {
        // Set before the flag drops, so a listener to isSigningInChanged already reads the final
        // problem.
        self->setProblem(problem);
        self->setSigningIn(false);
        co_return;
    }

    SignInCallback::Result result = SignInCallback::parse(*returned);
    if (auto *error = std::get_if<SignInError>(&result)) {
        // The callback's query holds the token: only the outcome is logged.
        qCInfo(lcAccount) << "sign-in callback refused, kind" << static_cast<int>(error->kind());
        self->setProblem(problemFor(*error));
        self->setSigningIn(false);
        co_return;
    }
    SignedIn signedIn = std::get<SignedIn>(std::move(result));
    // Tested before save(), so a token that cannot be sent does not overwrite the one in the
    // store.
    if (!KOLUServer::isSendableToken(signedIn.token)) {
        qCWarning(lcAccount) << "sign-in callback carried a token that cannot be sent";
        self->setProblem(SignInError::message(SignInError::Kind::Failed));
        self->setSigningIn(false);
        co_return;
    }
    // The store comes first: if save() throws, m_token, the preferences and the previous identity
    // stay as they were.
    try {
        self->m_tokens->save(signedIn.token);
    } catch (...) {
        qCWarning(lcAccount).noquote() << "saving the session token failed:" << describe(std::current_exception());
        self->setProblem(SignInError::message(SignInError::Kind::Keychain));
        self->setSigningIn(false);
        co_return;
    }
    // The store now holds this token, not the one it could not remove.
    self->m_token = signedIn.token;
    self->m_storeAbandoned = false;
    self->m_preferences.setAccountEmail(signedIn.email);
    self->m_preferences.setAccountName(signedIn.name);
    self->setEmail(signedIn.email);
    self->setName(signedIn.name);
    // Called through a copy, so the handler may replace the hook while it runs. It may also delete
    // the account, hence the test after it.
    if (const std::function<void()> onSignedIn = self->m_onSignedIn)
        onSignedIn();
    if (self)
        self->setSigningIn(false);
}

void Account::signOut()
{
    // Must come before removeStoredToken(), which resets m_token. The request runs detached, so a
    // slow backend does not hold up the local sign-out.
    if (m_token && !m_storeAbandoned && m_signOutRemotely) {
        if (KOLUServer::isSendableToken(*m_token))
            detach(m_signOutRemotely(*m_token), "telling the backend about the sign-out");
        else
            qCInfo(lcAccount) << "sign-out not sent to the backend: the stored token cannot be sent";
    }
    removeStoredToken();
    m_preferences.setAccountEmail(std::nullopt);
    m_preferences.setAccountName(std::nullopt);
    setEmail(std::nullopt);
    setName(std::nullopt);
}

void Account::removeStoredToken()
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            m_tokens->remove();
            m_token.reset();
            return;
        } catch (...) {
            qCWarning(lcAccount).noquote() << "removing the session token failed (attempt" << attempt
                                           << "):" << describe(std::current_exception());
        }
    }
    // m_token keeps its value here, but sessionToken() and signOut() both check this flag and stop
    // using it. A later successful save clears the flag.
    m_storeAbandoned = true;
    qCWarning(lcAccount) << "the session token could not be removed; the token store counts as empty"
                            " until KOLU restarts";
}

void Account::setEmail(std::optional<QString> value)
{
    // Equal values emit nothing. isSignedIn shares this signal, so it is also notified when one
    // address replaces another.
    if (m_email == value)
        return;
    m_email = std::move(value);
    emit emailChanged();
}

void Account::setName(std::optional<QString> value)
{
    if (m_name == value)
        return;
    m_name = std::move(value);
    emit nameChanged();
}

void Account::setSigningIn(bool value)
{
    if (m_isSigningIn == value)
        return;
    m_isSigningIn = value;
    emit isSigningInChanged();
}

void Account::setProblem(std::optional<QString> value)
{
    if (m_problem == value)
        return;
    m_problem = std::move(value);
    emit problemChanged();
}

} // namespace kolu
