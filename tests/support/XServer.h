#pragma once

// A connection of the test's own to the X server, to see windows as the
// server (and so a person, and a window manager) sees them, and to click and
// type through the server's test extension (XTEST) as a user would. Loaded
// at run time so that the tests need no X development libraries.

#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace kolu::testing {

class XServer {
public:
    // X keysyms the tests press.
    static constexpr unsigned long keysymReturn = 0xff0d;
    static constexpr unsigned long keysymEscape = 0xff1b;
    static constexpr unsigned long keysymControlR = 0xffe4;
    static constexpr unsigned long keysymShiftL = 0xffe1;
    static constexpr unsigned long keysymAltL = 0xffe9;
    static constexpr unsigned long keysymF4 = 0xffc1;
    static constexpr unsigned long keysymA = 0x61;

    XServer()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_ext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
        m_tst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_ext || !m_tst)
            return;
        load(m_x11, "XOpenDisplay", openDisplay);
        load(m_x11, "XCloseDisplay", closeDisplay);
        load(m_x11, "XSync", sync);
        load(m_x11, "XDefaultRootWindow", defaultRoot);
        load(m_x11, "XGetGeometry", getGeometry);
        load(m_x11, "XTranslateCoordinates", translate);
        load(m_x11, "XGetWMHints", getWMHints);
        load(m_x11, "XFree", xfree);
        load(m_x11, "XKeysymToKeycode", keysymToKeycode);
        load(m_x11, "XKeycodeToKeysym", keycodeToKeysym);
        load(m_x11, "XInternAtom", internAtom);
        load(m_x11, "XGetSelectionOwner", selectionOwner);
        load(m_x11, "XGetInputFocus", getInputFocus);
        load(m_ext, "XShapeGetRectangles", shapeRectangles);
        load(m_tst, "XTestQueryExtension", testQuery);
        load(m_tst, "XTestFakeMotionEvent", fakeMotion);
        load(m_tst, "XTestFakeButtonEvent", fakeButton);
        load(m_tst, "XTestFakeKeyEvent", fakeKey);
        if (!m_missing && openDisplay)
            m_display = openDisplay(nullptr);
        int a = 0, b = 0, c = 0, d = 0;
        m_hasTest = m_display && testQuery(m_display, &a, &b, &c, &d);
    }
    ~XServer()
    {
        if (m_display)
            closeDisplay(m_display);
        for (void *lib : {m_tst, m_ext, m_x11})
            if (lib)
                dlclose(lib);
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    [[nodiscard]] bool ready() const { return m_display && m_hasTest; }

    // The window's frame on the root window, as the server has it.
    [[nodiscard]] QRect frameOf(unsigned long window) const
    {
        unsigned long root = 0, child = 0;
        int x = 0, y = 0, rx = 0, ry = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (!getGeometry(m_display, window, &root, &x, &y, &w, &h, &border, &depth))
            return {};
        if (!translate(m_display, window, root, 0, 0, &rx, &ry, &child))
            return {};
        return {rx, ry, int(w), int(h)};
    }

    // The rectangles where the window takes pointer input; none means every
    // click passes through it.
    [[nodiscard]] int inputShapeRectangles(unsigned long window) const
    {
        constexpr int shapeInput = 2;
        int count = -1, ordering = 0;
        void *rects = shapeRectangles(m_display, window, shapeInput, &count, &ordering);
        if (rects)
            xfree(rects);
        return count;
    }

    // What a window manager reads to decide whether to give the window the
    // keyboard (the ICCCM input hint); absent when the window sets no hint.
    [[nodiscard]] std::optional<bool> inputHint(unsigned long window) const
    {
        struct HintsHead {
            long flags;
            int input;
        };
        auto *hints = static_cast<HintsHead *>(getWMHints(m_display, window));
        if (!hints)
            return std::nullopt;
        std::optional<bool> input;
        if (hints->flags & 1L)
            input = hints->input != 0;
        xfree(hints);
        return input;
    }

    // Whether a window manager manages the first screen (owns "WM_S0").
    [[nodiscard]] bool hasWindowManager() const
    {
        const unsigned long atom = internAtom(m_display, "WM_S0", 0);
        return atom != 0 && selectionOwner(m_display, atom) != 0;
    }

    // The window that has the keyboard; 0 for none, 1 for the pointer's root.
    [[nodiscard]] unsigned long inputFocus() const
    {
        unsigned long window = 0;
        int revert = 0;
        getInputFocus(m_display, &window, &revert);
        return window;
    }

    void moveTo(QPoint at)
    {
        fakeMotion(m_display, -1, at.x(), at.y(), 0);
        sync(m_display, 0);
    }

    void click(QPoint at)
    {
        fakeMotion(m_display, -1, at.x(), at.y(), 0);
        fakeButton(m_display, 1, 1, 0);
        fakeButton(m_display, 1, 0, 0);
        sync(m_display, 0);
    }

    // The key for an X keysym goes down or up.
    void press(unsigned long keysym, bool down)
    {
        fakeKey(m_display, keysymToKeycode(m_display, keysym), down ? 1 : 0, 0);
        sync(m_display, 0);
    }

    // A press and release of the key for an X keysym.
    void type(unsigned long keysym)
    {
        const unsigned code = keysymToKeycode(m_display, keysym);
        fakeKey(m_display, code, 1, 0);
        fakeKey(m_display, code, 0, 0);
        sync(m_display, 0);
    }

    // Keys by evdev code (the X key code less 8), each going down (true) or
    // up, in order; no keymap stands between the test and what it sends.
    void send(const std::vector<std::pair<int, bool>> &keys)
    {
        for (const auto &[code, down] : keys)
            fakeKey(m_display, unsigned(code + 8), down ? 1 : 0, 0);
        sync(m_display, 0);
    }

    // Types printable ASCII text key by key, with Shift where the keyboard
    // map puts a character on a shifted key. False when a character has no key.
    bool typeText(const QString &text)
    {
        const unsigned shift = keysymToKeycode(m_display, keysymShiftL);
        for (const QChar ch : text) {
            const unsigned long keysym = ch.unicode();
            if (keysym < 0x20 || keysym > 0x7e)
                return false;
            const unsigned code = keysymToKeycode(m_display, keysym);
            if (code == 0)
                return false;
            const bool shifted = keycodeToKeysym(m_display, code, 0) != keysym;
            if (shifted)
                fakeKey(m_display, shift, 1, 0);
            fakeKey(m_display, code, 1, 0);
            fakeKey(m_display, code, 0, 0);
            if (shifted)
                fakeKey(m_display, shift, 0, 0);
        }
        sync(m_display, 0);
        return true;
    }

private:
    template<typename F>
    void load(void *lib, const char *name, F &slot)
    {
        slot = reinterpret_cast<F>(dlsym(lib, name));
        m_missing = m_missing || !slot;
    }

    void *m_x11 = nullptr;
    void *m_ext = nullptr;
    void *m_tst = nullptr;
    void *m_display = nullptr;
    bool m_missing = false;
    bool m_hasTest = false;

    void *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(void *) = nullptr;
    int (*sync)(void *, int) = nullptr;
    unsigned long (*defaultRoot)(void *) = nullptr;
    int (*getGeometry)(void *, unsigned long, unsigned long *, int *, int *, unsigned *, unsigned *, unsigned *,
                       unsigned *) = nullptr;
    int (*translate)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *) = nullptr;
    void *(*getWMHints)(void *, unsigned long) = nullptr;
    int (*xfree)(void *) = nullptr;
    unsigned char (*keysymToKeycode)(void *, unsigned long) = nullptr;
    unsigned long (*keycodeToKeysym)(void *, unsigned char, int) = nullptr;
    unsigned long (*internAtom)(void *, const char *, int) = nullptr;
    unsigned long (*selectionOwner)(void *, unsigned long) = nullptr;
    int (*getInputFocus)(void *, unsigned long *, int *) = nullptr;
    void *(*shapeRectangles)(void *, unsigned long, int, int *, int *) = nullptr;
    int (*testQuery)(void *, int *, int *, int *, int *) = nullptr;
    int (*fakeMotion)(void *, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(void *, unsigned, int, unsigned long) = nullptr;
    int (*fakeKey)(void *, unsigned, int, unsigned long) = nullptr;
};

} // namespace kolu::testing
