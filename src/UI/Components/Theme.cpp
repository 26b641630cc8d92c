/*
 * Keeps the desktop's light or dark state in one Theme and gives each QML object that asks a
 * ThemeAttached of its own. A palette change reaches Theme through its event filter, and the
 * attached objects pass its appearanceChanged on to their bindings. An attached object also
 * follows its window's attached object, whose preferDark can force the dark colours. Colours are
 * worked out on each read, so a signal is all that a change needs.
 */
#include "UI/Components/Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kolu {

namespace {

constexpr Theme::Rgb bytes(int red, int green, int blue)
{
    return {red / 255.0, green / 255.0, blue / 255.0};
}

} // namespace

Theme::Theme()
{
    // The filter hears only of later changes, so the present palette is read here.
    m_dark = isDarkWindow(QGuiApplication::palette().color(QPalette::Window));
    // A palette change (the desktop switched appearance) reaches the
    // application object as an event.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

Theme *Theme::instance()
{
    static Theme *const theme = [] {
        auto *t = new Theme;
        // Lives as long as the application; QML never deletes it.
        t->setParent(QCoreApplication::instance());
        QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
        return t;
    }();
    return theme;
}

ThemeAttached *Theme::qmlAttachedProperties(QObject *object)
{
    // The constructor makes the object its parent, so the attached theme is deleted along with it.
    return new ThemeAttached(object);
}

QColor Theme::dynamic(Rgb light, Rgb dark, bool isDark)
{
    const Rgb &c = isDark ? dark : light;
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 1.0f);
}

bool Theme::isDarkWindow(const QColor &window)
{
    // An invalid colour counts as light. For 20, 26, 74 the lightness is (74 + 20) / 2 / 255,
    // about 0.18, so it is dark.
    return window.isValid() && window.lightnessF() < 0.5;
}

void Theme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    // A value set by hand lasts until the next palette change event, which reads the palette
    // again.
    m_dark = dark;
    emit appearanceChanged();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too, hence the test of
    // the receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setDark(isDarkWindow(QGuiApplication::palette().color(QPalette::Window)));
    return QObject::eventFilter(watched, event);
}

Theme::Palette Theme::palette(bool dark)
{
    // The rows follow the field order of Palette, with the light colour first and the dark one
    // second.
    return {dynamic(bytes(246, 244, 252), bytes(20, 26, 74), dark),
            dynamic(bytes(236, 233, 248), bytes(12, 15, 46), dark),
            dynamic(bytes(255, 255, 255), bytes(28, 35, 96), dark),
            dynamic(bytes(22, 26, 69), bytes(244, 242, 255), dark),
            dynamic(bytes(78, 83, 126), bytes(174, 178, 220), dark),
            dynamic(bytes(217, 214, 236), bytes(44, 52, 119), dark)};
}

QColor Theme::amber() { return QColor::fromRgbF(1.0f, 0.714f, 0.282f); }
QColor Theme::amberInk() { return QColor::fromRgbF(0.165f, 0.098f, 0.0f); }
QColor Theme::teal() { return QColor::fromRgbF(0.369f, 0.839f, 0.765f); }

// Pixels, like every other text of the windows.
QFont Theme::answerFont()
{
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(17);
    font.setWeight(QFont::Normal);
    return font;
}

QFont Theme::questionFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

ThemeAttached::ThemeAttached(QObject *object)
    : QObject(object)
{
    connect(Theme::instance(), &Theme::appearanceChanged, this, &ThemeAttached::appearanceChanged);
    // An object's own preferDark is part of its dark(), so its colours must be read again too.
    connect(this, &ThemeAttached::preferDarkChanged, this, &ThemeAttached::appearanceChanged);
    // The window of the nearest item or window up the object tree: a
    // gradient stop's is its rectangle's.
    for (QObject *up = object; up; up = up->parent()) {
        if (auto *window = qobject_cast<QQuickWindow *>(up)) {
            // A window gets no m_window; its own preferDark already counts in dark().
            if (up != object)
                setWindow(window);
            return;
        }
        if (auto *item = qobject_cast<QQuickItem *>(up)) {
            trackItem(item);
            return;
        }
    }
}

void ThemeAttached::setPreferDark(bool prefer)
{
    if (m_preferDark == prefer)
        return;
    m_preferDark = prefer;
    emit preferDarkChanged();
}

bool ThemeAttached::dark() const
{
    // The window can only add darkness: its preferDark set to false does not override a dark
    // desktop.
    return m_preferDark || (m_window && m_window->m_preferDark) || Theme::instance()->dark();
}

void ThemeAttached::trackItem(QQuickItem *item)
{
    connect(item, &QQuickItem::windowChanged, this, &ThemeAttached::setWindow);
    // windowChanged tells only of later moves, so the present window, perhaps null, is taken here.
    setWindow(item->window());
}

void ThemeAttached::setWindow(QQuickWindow *window)
{
    // Creates the window's attached theme if it has none yet. That constructor stops at the window
    // itself, so this does not recurse.
    auto *next = window ? qobject_cast<ThemeAttached *>(qmlAttachedPropertiesObject<Theme>(window)) : nullptr;
    if (next == this)
        next = nullptr;
    if (next == m_window)
        return;
    // Must be read before m_window changes, to tell below whether the move altered the colours.
    const bool before = dark();
    // Otherwise the window left behind would go on sending its preferDark changes here.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = next;
    if (m_window)
        connect(m_window, &ThemeAttached::preferDarkChanged, this, &ThemeAttached::appearanceChanged);
    if (dark() != before)
        emit appearanceChanged();
}

} // namespace kolu
