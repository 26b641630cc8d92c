/*
 * Builds a view's root object from a QML URL, and picks the screen for windows. The type check in
 * makeObject() is what makes the static_cast in make() valid.
 */
#include "App/QmlContent.h"

#include "App/AppLogging.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

namespace kolu {

QObject *QmlContent::makeObject(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties,
                                const QString &what, const QMetaObject &type)
{
    QQmlComponent component(&engine, url, QQmlComponent::PreferSynchronous);
    // Creating from a component that failed to load crashes inside Qt.
    QObject *made = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    if (made && made->metaObject()->inherits(&type))
        return made;
    // Reached with null or with an object of the wrong type. The latter leaves the component
    // without an error, so the log names the URL.
    delete made;
    qCCritical(lcPresence).noquote() << what << "did not load:"
                                     << (component.isError() ? component.errorString() : url.toString());
    return nullptr;
}

QScreen *mainScreen()
{
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace kolu
