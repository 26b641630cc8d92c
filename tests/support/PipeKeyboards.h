#pragma once

// Keyboards for tests: device nodes whose readable ones are pipes that the
// test writes evdev records into.

#include "App/KeyEventSource.h"
#include "App/KeyboardDevices.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kolu::testing {

// Keyboards whose readable ones are pipes the test writes input_event
// records into; what each node does when opened is set by the test. The
// display's keys are one more pipe, under `displayName`, while `hasDisplay`.
class PipeKeyboards final : public KeyboardDevices {
public:
    using Status = KeyboardDevices::Opening::Status;
    static constexpr auto displayName = "X display :test";

    std::map<QString, Status> nodes;
    bool hasDisplay = false;
    std::map<QString, int> opens; // the display's under `displayName`
    std::map<QString, int> writers; // the write end of each opened keyboard's pipe

    ~PipeKeyboards() override
    {
        for (const auto &[path, fd] : writers)
            ::close(fd);
    }

    QStringList list() override
    {
        QStringList paths;
        for (const auto &[path, status] : nodes)
            paths.append(path);
        return paths;
    }

    Opening open(const QString &path) override
    {
        ++opens[path];
        const auto found = nodes.find(path);
        if (found == nodes.end())
            return {Status::Failed, nullptr};
        if (found->second != Status::Opened)
            return {found->second, nullptr};
        auto source = pipeSource(path);
        return {source ? Status::Opened : Status::Failed, std::move(source)};
    }

    std::unique_ptr<KeyEventSource> openDisplayKeys() override
    {
        const QString name = QString::fromLatin1(displayName);
        ++opens[name];
        return hasDisplay ? pipeSource(name) : nullptr;
    }

    // Whether the reading end of the source's pipe is still open.
    bool isBeingRead(const QString &path) const
    {
        const auto found = writers.find(path);
        if (found == writers.end())
            return false;
        pollfd writer{found->second, POLLOUT, 0};
        return ::poll(&writer, 1, 0) >= 0 && !(writer.revents & POLLERR);
    }

    std::unique_ptr<KeyEventSource> pipeSource(const QString &path)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return nullptr;
        unplug(path);
        writers[path] = fds[1];
        return makeRawEventSource(fds[0], path);
    }

    // The keyboard's end of the pipe goes away, as an unplugged device does.
    void unplug(const QString &path)
    {
        if (const auto found = writers.find(path); found != writers.end()) {
            ::close(found->second);
            writers.erase(found);
        }
    }

    bool send(const QString &path, const std::vector<std::pair<int, int>> &keys)
    {
        std::vector<input_event> records;
        for (const auto &[code, value] : keys) {
            input_event event{};
            event.type = EV_KEY;
            event.code = std::uint16_t(code);
            event.value = value;
            records.push_back(event);
            records.push_back(input_event{{}, EV_SYN, SYN_REPORT, 0});
        }
        const auto size = records.size() * sizeof(input_event);
        return writers.contains(path) && ::write(writers[path], records.data(), size) == ssize_t(size);
    }
};

} // namespace kolu::testing
