#include "UI/Components/Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace kolu {

namespace {

constexpr Theme::Rgb bytes(int red, int green, int blue)
{
    return {red / 255.0, green / 255.0, blue / 255.0};
}

} // namespace

Theme::Theme()
{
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

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    return instance();
}

QColor Theme::dynamic(Rgb light, Rgb dark, bool isDark)
{
    const Rgb &c = isDark ? dark : light;
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 1.0f);
}

bool Theme::isDarkWindow(const QColor &window)
{
    return window.isValid() && window.lightnessF() < 0.5;
}

void Theme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit appearanceChanged();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setDark(isDarkWindow(QGuiApplication::palette().color(QPalette::Window)));
    return QObject::eventFilter(watched, event);
}

QColor Theme::canvasTop() const { return dynamic(bytes(246, 244, 252), bytes(20, 26, 74), m_dark); }
QColor Theme::canvasBottom() const { return dynamic(bytes(236, 233, 248), bytes(12, 15, 46), m_dark); }
QColor Theme::surface() const { return dynamic(bytes(255, 255, 255), bytes(28, 35, 96), m_dark); }
QColor Theme::ink() const { return dynamic(bytes(22, 26, 69), bytes(244, 242, 255), m_dark); }
QColor Theme::inkSoft() const { return dynamic(bytes(78, 83, 126), bytes(174, 178, 220), m_dark); }
QColor Theme::hairline() const { return dynamic(bytes(217, 214, 236), bytes(44, 52, 119), m_dark); }
QColor Theme::amber() const { return QColor::fromRgbF(1.0f, 0.714f, 0.282f); }
QColor Theme::amberInk() const { return QColor::fromRgbF(0.165f, 0.098f, 0.0f); }
QColor Theme::teal() const { return QColor::fromRgbF(0.369f, 0.839f, 0.765f); }

QFont Theme::answerFont() const
{
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(17);
    font.setWeight(QFont::Normal);
    return font;
}

QFont Theme::questionFont() const
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(14);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace kolu
