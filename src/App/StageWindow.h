#pragma once

#include "App/PanelWindow.h"

class QScreen;

namespace kolu {

// The transparent window that covers the screen while a drawn explanation
// plays. Clicks always go through it to what lies beneath, and it never
// takes the keyboard.
class StageWindow : public PanelWindow {
    Q_OBJECT

public:
    static constexpr QSize initialSize{1200, 800};

    explicit StageWindow(QWindow *parent = nullptr);

    // Takes the whole of `screen` (not only its available part); null
    // leaves the frame as it is.
    void cover(const QScreen *screen);

    // Shows the stage without activating it, just below `above` (the panel)
    // when that is shown, else above every other window.
    void orderFrontBelow(QWindow *above);
};

} // namespace kolu
