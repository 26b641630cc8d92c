#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>

namespace kolu {

// A transparent, frameless, always-on-top tool window that floats over
// other applications without taking the keyboard: the common ground of the
// presence panel and the stage. It needs X11 (XWayland under Wayland) to
// sit where it is put and stay above. It is only ever shown and hidden,
// never closed, so its owner can keep it.
class PanelWindow : public QQuickWindow {
    Q_OBJECT

public:
    // The window starts at the screen's origin with `initialSize`.
    explicit PanelWindow(const QSize &initialSize, QWindow *parent = nullptr);

    // Puts `item` (for example a QML component's root object) into the
    // window in place of any earlier content, which is deleted. The window
    // owns the item. Null clears the content.
    void setContent(QQuickItem *item);
    [[nodiscard]] QQuickItem *content() const { return m_content; }

    // Shows the window above the others without activating it.
    void orderFront();
    // Hides it; it can be shown again.
    virtual void orderOut();

    // Whether clicks go through the window to what lies beneath. Keys typed
    // while the window has the keyboard reach it either way.
    [[nodiscard]] bool ignoresMouseEvents() const;
    void setIgnoresMouseEvents(bool ignores);

protected:
    // Lays the content out after it was set or the window changed size;
    // by default the content fills the window.
    virtual void layoutContent();
    // Sets or clears one window flag; a window that lets clicks through
    // still hears the keys typed while it has the keyboard.
    void changeFlag(Qt::WindowType flag, bool on);
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QQuickItem> m_content;
    // Clicks were let through at some time, so the window system holds an
    // input region for the window.
    bool m_inputRegionSet = false;
};

} // namespace kolu
