#pragma once

// Presses keys on the X display as a keyboard would, through the X server's
// test extension. Loaded at run time, so tests need no X development files.

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace kolu::testing {

class XTestKeyboard {
public:
    XTestKeyboard()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_tst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_tst)
            return;
        m_open = reinterpret_cast<void *(*)(const char *)>(dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XCloseDisplay"));
        m_sync = reinterpret_cast<int (*)(void *, int)>(dlsym(m_x11, "XSync"));
        m_keycode = reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(m_x11, "XKeysymToKeycode"));
        m_fakeKey = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(m_tst, "XTestFakeKeyEvent"));
        if (m_open && m_close && m_sync && m_keycode && m_fakeKey)
            m_display = m_open(nullptr);
    }
    ~XTestKeyboard()
    {
        if (m_display)
            m_close(m_display);
        for (void *lib : {m_tst, m_x11})
            if (lib)
                dlclose(lib);
    }
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    [[nodiscard]] bool ready() const { return m_display != nullptr; }

    // A press and release of the key for an X keysym.
    void type(unsigned long keysym)
    {
        const unsigned code = m_keycode(m_display, keysym);
        m_fakeKey(m_display, code, 1, 0);
        m_fakeKey(m_display, code, 0, 0);
        m_sync(m_display, 0);
    }

    // Keys by evdev code (the X key code less 8), each going down (true) or
    // up, in order; no keymap stands between the test and what it sends.
    void send(const std::vector<std::pair<int, bool>> &keys)
    {
        for (const auto &[code, down] : keys)
            m_fakeKey(m_display, unsigned(code + 8), down ? 1 : 0, 0);
        m_sync(m_display, 0);
    }

private:
    void *m_x11 = nullptr;
    void *m_tst = nullptr;
    void *m_display = nullptr;
    void *(*m_open)(const char *) = nullptr;
    int (*m_close)(void *) = nullptr;
    int (*m_sync)(void *, int) = nullptr;
    unsigned char (*m_keycode)(void *, unsigned long) = nullptr;
    int (*m_fakeKey)(void *, unsigned, int, unsigned long) = nullptr;
};

} // namespace kolu::testing
