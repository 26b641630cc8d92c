#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QQmlEngine;
class QScreen;

namespace kolu {

// The shell makes its windows' contents from the views' QML module.
namespace QmlContent {

// The root object of the component at `url`, made with `properties`, when it
// loads and is a `T`; otherwise null, with the reason logged under `what`.
template<typename T>
[[nodiscard]] T *make(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties, const QString &what);

// Untyped form of make(): the object, or null with the reason logged.
[[nodiscard]] QObject *makeObject(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties,
                                  const QString &what, const QMetaObject &type);

template<typename T>
T *make(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties, const QString &what)
{
    return static_cast<T *>(makeObject(engine, url, properties, what, T::staticMetaObject));
}

} // namespace QmlContent

// The screen KOLU's windows go on: the primary one, else the first; null
// without any screen.
[[nodiscard]] QScreen *mainScreen();

} // namespace kolu
