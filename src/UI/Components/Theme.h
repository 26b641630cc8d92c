#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace kolu {

class ThemeAttached;

// KOLU's own palette and type scale, for the windows that paint their own
// surface (setup, history, talk-key, replay). Six colours follow the
// appearance: the desktop's, read from the application palette (a dark
// window colour means the dark appearance, anything else the light one),
// unless the window asks for the dark one. The menu, the presence panel,
// the stage and the orb do not use it.
//
// QML reads it as attached properties (`Theme.ink`), so that each item gets
// the colours of the window it is in; a window sets `Theme.preferDark`.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Theme is read through its attached properties.")
    QML_ATTACHED(ThemeAttached)

public:
    // Red, green and blue as fractions from 0 to 1.
    struct Rgb {
        double red = 0;
        double green = 0;
        double blue = 0;
    };

    // The one instance, created on first use on the main thread.
    static Theme *instance();
    static ThemeAttached *qmlAttachedProperties(QObject *object);

    // The colour for the appearance: `light` unless `dark` is true. Opaque sRGB.
    [[nodiscard]] static QColor dynamic(Rgb light, Rgb dark, bool isDark);
    // Whether a palette's window colour reads as the dark appearance.
    [[nodiscard]] static bool isDarkWindow(const QColor &window);

    // The desktop's appearance.
    [[nodiscard]] bool dark() const { return m_dark; }
    // Overrides what the palette says, for tests and for a desktop whose
    // palette the application cannot read.
    void setDark(bool dark);

    // The six colours that follow the appearance.
    struct Palette {
        QColor canvasTop;
        QColor canvasBottom;
        QColor surface;
        QColor ink;
        QColor inkSoft;
        QColor hairline;
    };
    [[nodiscard]] static Palette palette(bool dark);

    // The colours of the desktop's appearance.
    [[nodiscard]] QColor canvasTop() const { return palette(m_dark).canvasTop; }
    [[nodiscard]] QColor canvasBottom() const { return palette(m_dark).canvasBottom; }
    [[nodiscard]] QColor surface() const { return palette(m_dark).surface; }
    [[nodiscard]] QColor ink() const { return palette(m_dark).ink; }
    [[nodiscard]] QColor inkSoft() const { return palette(m_dark).inkSoft; }
    [[nodiscard]] QColor hairline() const { return palette(m_dark).hairline; }
    [[nodiscard]] static QColor amber();
    [[nodiscard]] static QColor amberInk();
    [[nodiscard]] static QColor teal();
    // The system serif at 17 pixels: the text of answers.
    [[nodiscard]] static QFont answerFont();
    // The system font at 14 pixels, medium: the text of questions.
    [[nodiscard]] static QFont questionFont();

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Theme();

    bool m_dark = false;
};

// The theme as one object of a window sees it.
class ThemeAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Set on a window: its items take the dark appearance whatever the desktop's.
    Q_PROPERTY(bool preferDark READ preferDark WRITE setPreferDark NOTIFY preferDarkChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor canvasTop READ canvasTop NOTIFY appearanceChanged)
    Q_PROPERTY(QColor canvasBottom READ canvasBottom NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY appearanceChanged)
    Q_PROPERTY(QColor inkSoft READ inkSoft NOTIFY appearanceChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor amberInk READ amberInk CONSTANT)
    Q_PROPERTY(QColor teal READ teal CONSTANT)
    Q_PROPERTY(QFont answerFont READ answerFont CONSTANT)
    Q_PROPERTY(QFont questionFont READ questionFont CONSTANT)

public:
    explicit ThemeAttached(QObject *object);

    [[nodiscard]] bool preferDark() const { return m_preferDark; }
    void setPreferDark(bool prefer);
    // The appearance of the window the object is in.
    [[nodiscard]] bool dark() const;

    [[nodiscard]] QColor canvasTop() const { return Theme::palette(dark()).canvasTop; }
    [[nodiscard]] QColor canvasBottom() const { return Theme::palette(dark()).canvasBottom; }
    [[nodiscard]] QColor surface() const { return Theme::palette(dark()).surface; }
    [[nodiscard]] QColor ink() const { return Theme::palette(dark()).ink; }
    [[nodiscard]] QColor inkSoft() const { return Theme::palette(dark()).inkSoft; }
    [[nodiscard]] QColor hairline() const { return Theme::palette(dark()).hairline; }
    [[nodiscard]] QColor amber() const { return Theme::amber(); }
    [[nodiscard]] QColor amberInk() const { return Theme::amberInk(); }
    [[nodiscard]] QColor teal() const { return Theme::teal(); }
    [[nodiscard]] QFont answerFont() const { return Theme::answerFont(); }
    [[nodiscard]] QFont questionFont() const { return Theme::questionFont(); }

signals:
    void preferDarkChanged();
    void appearanceChanged();

private:
    // Follows the window of `item` as it changes.
    void trackItem(QQuickItem *item);
    void setWindow(QQuickWindow *window);

    bool m_preferDark = false;
    // The window's own attached theme; null when this is it, or when the
    // object is in no window yet.
    QPointer<ThemeAttached> m_window;
};

} // namespace kolu
