#pragma once

// Driving a real QML window in the view tests: waiting for frames, finding
// items by name, clicking them and keeping pictures of what a person sees.

#include "TestAsync.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace kolu::testing {

inline bool onXDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Renders a few frames so that layouts, animations and canvases have settled into pixels.
inline void renderFrames(QQuickWindow *window, int frames = 3)
{
    for (int i = 0; i < frames; ++i) {
        int swapped = 0;
        const auto counting = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++swapped; },
                                               Qt::QueuedConnection);
        window->update();
        EXPECT_TRUE(spinUntil([&] { return swapped > 0; })) << "no frame was rendered";
        QObject::disconnect(counting);
    }
}

// The first item of that name in the visual tree under `root` that a person
// can see, or null. Walks the visual tree: delegates have no object parent.
inline QQuickItem *shownItem(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible() || root->opacity() <= 0)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

inline QQuickItem *shownItem(QQuickWindow *window, const QString &name)
{
    return shownItem(window->contentItem(), name);
}

// Every item in the visual tree under `root`, shown or not.
inline QList<QQuickItem *> allItems(QQuickItem *root)
{
    QList<QQuickItem *> out{root};
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        out << allItems(child);
    return out;
}

inline void clickItem(QQuickWindow *window, QQuickItem *item)
{
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
}

inline void pressKey(QQuickWindow *window, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
}

// Saves the window's picture into KOLU_TEST_OUTPUT when it names a folder.
inline QImage keepPicture(QQuickWindow *window, const QString &name)
{
    renderFrames(window);
    const QImage image = window->grabWindow();
    const QString folder = qEnvironmentVariable("KOLU_TEST_OUTPUT");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(name));
    return image;
}

} // namespace kolu::testing
