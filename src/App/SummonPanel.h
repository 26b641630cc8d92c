#pragma once

#include "App/PanelWindow.h"

#include <QMetaObject>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <functional>

namespace kolu {

// The presence panel: the small transparent window near the bottom of the
// screen that holds the orb, the status line and the composer. Showing it
// leaves the keyboard with the application in front; it takes the keyboard
// only when its owner asks for typing (makeKey), and gives that up again
// when it is hidden. Its owner decides where it sits through the placement
// hook.
class SummonPanel : public PanelWindow {
    Q_OBJECT

public:
    static constexpr QSize initialSize{440, 240};

    // From the panel's size to its frame; only the frame's position is used.
    using Placement = std::function<QRectF(const QSizeF &)>;

    explicit SummonPanel(QWindow *parent = nullptr);

    [[nodiscard]] const Placement &place() const { return m_place; }
    // Setting it does not move the panel; the next setFrame() does.
    void setPlace(Placement place);

    // Called when the user cancels in the panel: Escape while it has the
    // keyboard and no item in it took the key.
    [[nodiscard]] const std::function<void()> &onEscape() const { return m_onEscape; }
    void setOnEscape(std::function<void()> onEscape);

    // The one way to move or resize the panel: with a placement hook the
    // panel keeps the requested size and takes the hook's position for it
    // (rounded to whole pixels); without one the frame is applied as given.
    void setFrame(const QRect &frame);

    // Lets the panel take the keyboard and asks the window system for it,
    // for typing into the composer.
    void makeKey();
    // The composer is gone: the panel no longer takes the keyboard when it
    // is shown or clicked. Whatever has the keyboard now keeps it.
    void resignKey();
    // Whether the panel may currently take the keyboard.
    [[nodiscard]] bool acceptsKeyboard() const;

    // Hides the panel; the next show leaves the keyboard where it is again.
    void orderOut() override;

protected:
    // The panel follows its content's implicit size, as the content asks
    // for more or less room; the content fills it.
    void layoutContent() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followContentSize();

    Placement m_place;
    std::function<void()> m_onEscape;
    QPointer<QQuickItem> m_watched;
    QMetaObject::Connection m_implicitWidth;
    QMetaObject::Connection m_implicitHeight;
};

} // namespace kolu
