#include "App/KeyboardDevices.h"

#include "App/X11KeySource.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kolu {

namespace {

class EvdevDevices final : public KeyboardDevices {
public:
    explicit EvdevDevices(QString folder) : m_folder(std::move(folder)) {}

    QStringList list() override
    {
        const QDir dir(m_folder);
        QStringList paths;
        for (const QString &name : dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name))
            paths.append(dir.filePath(name));
        return paths;
    }

    Opening open(const QString &path) override
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // No group gives root more than it has: a refusal there is no
            // matter of the input group.
            const bool refused = (errno == EACCES || errno == EPERM) && ::geteuid() != 0;
            return {refused ? Opening::Status::Denied : Opening::Status::Failed, nullptr};
        }
        auto opening = makeEvdevKeyboardSource(fd, path);
        switch (opening.kind) {
        case EvdevOpening::Kind::Keyboard:
            return {Opening::Status::Opened, std::move(opening.source)};
        case EvdevOpening::Kind::NotKeyboard:
            return {Opening::Status::NotKeyboard, nullptr};
        case EvdevOpening::Kind::NotEvdev:
            break;
        }
        return {Opening::Status::Failed, nullptr};
    }

    std::unique_ptr<KeyEventSource> openDisplayKeys() override { return makeX11RawKeySource(); }

private:
    QString m_folder;
};

} // namespace

std::shared_ptr<KeyboardDevices> KeyboardDevices::evdev(const QString &folder)
{
    return std::make_shared<EvdevDevices>(folder);
}

} // namespace kolu
