#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kolu {

// KOLU's own palette and type scale, for the windows that paint their own
// surface (setup, history, talk-key, replay). Six colours follow the
// desktop's appearance, read from the application palette: a dark window
// colour means the dark appearance, anything else the light one. The menu,
// the presence panel, the stage and the orb do not use it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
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
    // Red, green and blue as fractions from 0 to 1.
    struct Rgb {
        double red = 0;
        double green = 0;
        double blue = 0;
    };

    // The one instance, created on first use on the main thread.
    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    // The colour for the appearance: `light` unless `dark` is true. Opaque sRGB.
    [[nodiscard]] static QColor dynamic(Rgb light, Rgb dark, bool isDark);
    // Whether a palette's window colour reads as the dark appearance.
    [[nodiscard]] static bool isDarkWindow(const QColor &window);

    [[nodiscard]] bool dark() const { return m_dark; }
    // Overrides what the palette says, for tests and for a desktop whose
    // palette the application cannot read.
    void setDark(bool dark);

    [[nodiscard]] QColor canvasTop() const;
    [[nodiscard]] QColor canvasBottom() const;
    [[nodiscard]] QColor surface() const;
    [[nodiscard]] QColor ink() const;
    [[nodiscard]] QColor inkSoft() const;
    [[nodiscard]] QColor hairline() const;
    [[nodiscard]] QColor amber() const;
    [[nodiscard]] QColor amberInk() const;
    [[nodiscard]] QColor teal() const;
    // The system serif at 17 points: the text of answers.
    [[nodiscard]] QFont answerFont() const;
    // The system font at 14 points, medium: the text of questions.
    [[nodiscard]] QFont questionFont() const;

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Theme();

    bool m_dark = false;
};

} // namespace kolu
