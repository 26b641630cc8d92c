#include "App/KeyEventSource.h"

#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kolu {

Q_LOGGING_CATEGORY(lcKeys, "kolu.keys")

namespace {

void makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

class RawEventSource final : public KeyEventSource {
public:
    RawEventSource(int fd, QString name) : m_fd(fd), m_name(std::move(name)) { makeNonBlocking(m_fd); }
    ~RawEventSource() override { ::close(m_fd); }

    int fd() const override { return m_fd; }
    QString name() const override { return m_name; }

    ReadStatus read(std::vector<input_event> &out) override
    {
        // One read per call: the reader's poll comes back while more is waiting.
        char buffer[64 * sizeof(input_event)];
        ssize_t got;
        do
            got = ::read(m_fd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got == 0)
            return ReadStatus::Closed;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::Open : ReadStatus::Closed;
        m_pending.append(buffer, qsizetype(got));
        const qsizetype whole = m_pending.size() / qsizetype(sizeof(input_event));
        for (qsizetype i = 0; i < whole; ++i) {
            input_event event;
            std::memcpy(&event, m_pending.constData() + i * qsizetype(sizeof(input_event)), sizeof event);
            out.push_back(event);
        }
        m_pending.remove(0, whole * qsizetype(sizeof(input_event)));
        return ReadStatus::Open;
    }

private:
    int m_fd;
    QString m_name;
    QByteArray m_pending; // the start of a record whose rest has not arrived
};

class EvdevEventSource final : public KeyEventSource {
public:
    EvdevEventSource(int fd, libevdev *device, QString name) : m_fd(fd), m_device(device), m_name(std::move(name)) {}
    ~EvdevEventSource() override
    {
        libevdev_free(m_device);
        ::close(m_fd);
    }

    int fd() const override { return m_fd; }
    QString name() const override { return m_name; }

    ReadStatus read(std::vector<input_event> &out) override
    {
        // Bounded, so one busy device cannot hold the reader away from the others.
        for (int i = 0; i < 256; ++i) {
            input_event event;
            const int rc = libevdev_next_event(m_device, m_syncing ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL,
                                               &event);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // Events were dropped: the first sync record is here; the rest
                // bring the device's state in line.
                m_syncing = true;
                if (event.type != EV_SYN)
                    out.push_back(event);
                continue;
            }
            if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
                out.push_back(event);
                continue;
            }
            if (rc == -EAGAIN) {
                if (!m_syncing)
                    return ReadStatus::Open;
                m_syncing = false; // the sync is complete; read normally again
                continue;
            }
            if (rc == -EINTR)
                continue;
            qCInfo(lcKeys) << "Stopped reading" << m_name << "(" << std::strerror(-rc) << ")";
            return ReadStatus::Closed;
        }
        return ReadStatus::Open;
    }

private:
    int m_fd;
    libevdev *m_device;
    QString m_name;
    bool m_syncing = false;
};

bool hasKeyboardKeys(const libevdev *device)
{
    if (!libevdev_has_event_type(device, EV_KEY))
        return false;
    if (libevdev_has_event_code(device, EV_KEY, KEY_FN))
        return true;
    for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code)
        if (libevdev_has_event_code(device, EV_KEY, code))
            return true;
    return false;
}

} // namespace

std::unique_ptr<KeyEventSource> makeRawEventSource(int fd, const QString &name)
{
    return std::make_unique<RawEventSource>(fd, name);
}

EvdevOpening makeEvdevKeyboardSource(int fd, const QString &name)
{
    makeNonBlocking(fd);
    libevdev *device = nullptr;
    if (libevdev_new_from_fd(fd, &device) < 0) {
        ::close(fd);
        return {EvdevOpening::Kind::NotEvdev, nullptr};
    }
    if (!hasKeyboardKeys(device)) {
        libevdev_free(device);
        ::close(fd);
        return {EvdevOpening::Kind::NotKeyboard, nullptr};
    }
    return {EvdevOpening::Kind::Keyboard, std::make_unique<EvdevEventSource>(fd, device, name)};
}

} // namespace kolu
