/*
 * Listens to an X server's raw key presses and releases and passes them on as evdev records. The
 * factory runs its checks in order (connection, extension, version, screen, event selection) and
 * disconnects on each failure after connecting, so a source is built only once the server has
 * accepted the selection. From then on the source owns the connection. Its user waits on the
 * descriptor and calls the read method, which empties xcb's queue and lets a private filter
 * translate the events that count.
 */
#include "App/X11KeySource.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace kolu {

namespace {

// X servers number keys as the kernel does, moved up by 8.
constexpr int evdevOffset = 8;

// Owns the connection and closes it on destruction. The opcode is passed in because each server
// assigns extension numbers itself.
class X11RawKeySource final : public KeyEventSource {
public:
    X11RawKeySource(xcb_connection_t *connection, std::uint8_t opcode, QString name)
        : m_connection(connection), m_opcode(opcode), m_name(std::move(name))
    {
    }
    ~X11RawKeySource() override { xcb_disconnect(m_connection); }

    // The descriptor still belongs to xcb: wait on it, but never close it.
    int fd() const override { return xcb_get_file_descriptor(m_connection); }
    QString name() const override { return m_name; }

    // Appends to `out` without clearing it. Events queued before a lost connection are still
    // delivered, because the error is checked only after the drain.
    ReadStatus read(std::vector<input_event> &out) override
    {
        // Drained to the end: what xcb has queued no longer shows on the socket.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            take(event, out);
            std::free(event);
        }
        // A null event means either an empty queue or a broken connection; only this check tells
        // them apart.
        if (xcb_connection_has_error(m_connection)) {
            qCInfo(lcKeys) << "Lost the X display" << m_name;
            return ReadStatus::Closed;
        }
        return ReadStatus::Open;
    }

private:
    void take(const xcb_generic_event_t *event, std::vector<input_event> &out) const
    {
        // The top bit marks events made by another client's SendEvent, so it is masked off before
        // the type is compared.
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            return;
        const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
        // All extensions share the generic event type, and their event numbers overlap, so the
        // opcode has to match before `event_type` means anything.
        if (generic->extension != m_opcode)
            return;
        if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
            return;
        // Press and release share one layout.
        const auto *raw = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event);
        // X key code 38 becomes evdev 30, for example. Codes of 8 or less have no evdev key and
        // are dropped.
        const int code = int(raw->detail) - evdevOffset;
        if (code <= 0)
            return;
        input_event record{};
        // The server's milliseconds: when the key moved, however late it is read.
        record.time.tv_sec = time_t(raw->time / 1000);
        // 12345 ms becomes 12 s and 345000 µs.
        record.time.tv_usec = suseconds_t(raw->time % 1000 * 1000);
        record.type = EV_KEY;
        record.code = std::uint16_t(code);
        // evdev's own values: 0 for release, 1 for press, 2 for autorepeat.
        if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)
            record.value = 0;
        else
            record.value = (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) ? 2 : 1;
        out.push_back(record);
    }

    xcb_connection_t *m_connection;
    std::uint8_t m_opcode;
    QString m_name;
};

} // namespace

std::unique_ptr<KeyEventSource> makeX11RawKeySource(const char *display)
{
    if (!display && !std::getenv("DISPLAY")) {
        qCDebug(lcKeys) << "No X display for raw keys";
        return nullptr;
    }
    int screenNumber = 0;
    // xcb_connect never returns null: failure shows only through the error check, and even a
    // failed connection has to be disconnected.
    xcb_connection_t *connection = xcb_connect(display, &screenNumber);
    const QString name = QStringLiteral("X display ") + QString::fromLocal8Bit(display ? display : std::getenv("DISPLAY"));
    if (xcb_connection_has_error(connection)) {
        qCDebug(lcKeys) << "Cannot reach the" << name;
        xcb_disconnect(connection);
        return nullptr;
    }
    // xcb caches this reply and owns it, so unlike the version reply it must not be freed.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present) {
        qCInfo(lcKeys) << "The" << name << "has no XInput extension";
        xcb_disconnect(connection);
        return nullptr;
    }
    // Asking for 2.2 announces that this client understands raw events.
    xcb_input_xi_query_version_reply_t *version =
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
    // 2.0 fails while 2.1 and 3.0 pass; a missing reply counts as too old.
    const bool rawForAll = version && (version->major_version > 2
                                       || (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    if (!rawForAll) {
        qCInfo(lcKeys) << "The" << name << "has no XInput 2.1";
        xcb_disconnect(connection);
        return nullptr;
    }

    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (!screens.data) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // The master keyboards only: each slave's events come again through its master.
    struct {
        // The request expects the mask words straight after the header, and the 1 in the header
        // counts those 32-bit words.
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    // The checked form waits for the server's answer, so a refusal is caught here instead of
    // turning up later among the events.
    xcb_generic_error_t *error = xcb_request_check(
        connection, xcb_input_xi_select_events_checked(connection, screens.data->root, 1, &selection.head));
    if (error) {
        qCInfo(lcKeys) << "The" << name << "refused raw key events (X error" << error->error_code << ")";
        std::free(error);
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11RawKeySource>(connection, extension->major_opcode, name);
}

} // namespace kolu
