#pragma once

#include "App/PanelWindow.h"

class QScreen;

namespace kolu {

// The window a drawn explanation plays in. Where a compositor shows what
// lies beneath translucent windows, it is an overlay: transparent, covering
// the screen, clicks always going through it to what lies beneath, never
// taking the keyboard. Without one its clear parts would draw black over
// the whole desktop, so it is a framed window of its own instead, the size
// of the replay window, that the user can move and close.
class StageWindow : public PanelWindow {
    Q_OBJECT

public:
    enum class Framing { Overlay, Framed };

    static constexpr QSize initialSize{1200, 800};
    // The replay window's size when it has none of its own.
    static constexpr QSize framedSize{900, 640};
    // The board's backdrop behind a framed stage's drawing.
    static constexpr QRgb framedBackdrop = 0xff090d1a;

    explicit StageWindow(Framing framing = Framing::Overlay, QWindow *parent = nullptr);

    [[nodiscard]] Framing framing() const { return m_framing; }

    // An overlay takes the whole of `screen` (not only its available part);
    // a framed stage of `size` stands centred in its available part. Null
    // leaves the frame as it is.
    void place(const QScreen *screen, QSize framedSize = StageWindow::framedSize);

    // Shows the stage without activating it, just below `above` (the panel)
    // when that is shown, else above every other window.
    void orderFrontBelow(QWindow *above);

Q_SIGNALS:
    // The user closed a framed stage; it stays open until its owner hides it.
    void closeRequested();

protected:
    bool event(QEvent *event) override;

private:
    Framing m_framing;
};

} // namespace kolu
