#include "App/KeyboardDevices.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>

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
        if (fd < 0)
            return {errno == EACCES || errno == EPERM ? Opening::Status::Denied : Opening::Status::Failed, nullptr};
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

private:
    QString m_folder;
};

} // namespace

std::shared_ptr<KeyboardDevices> KeyboardDevices::evdev(const QString &folder)
{
    return std::make_shared<EvdevDevices>(folder);
}

} // namespace kolu
