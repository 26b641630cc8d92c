#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace kolu {

// One file of a model pack, opened only when it is safe to read: a regular
// file (a FIFO would block the open and a device would never end) whose real
// path lies inside the pack folder, no larger than the cap its caller sets
// for that kind of file. Everything a pack holds comes from outside and is
// read this way.
class PackFile {
public:
    enum class Problem { None, Missing, NotARegularFile, OutsideTheFolder, TooLarge, Unreadable };

    // Opens `name` in `folder`; check problem() before reading.
    [[nodiscard]] static PackFile open(const QString &folder, const QString &name, qint64 maxBytes);

    PackFile(PackFile &&other) noexcept;
    PackFile &operator=(PackFile &&other) noexcept;
    PackFile(const PackFile &) = delete;
    PackFile &operator=(const PackFile &) = delete;
    ~PackFile();

    [[nodiscard]] Problem problem() const { return m_problem; }
    [[nodiscard]] bool isOpen() const { return m_problem == Problem::None; }
    // A sentence naming the file, such as "config.json is not a regular file."
    [[nodiscard]] QString describe() const;
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] qint64 size() const { return m_size; }

    // The whole file, read with the cap as its bound; problem() tells why
    // when it is empty because reading failed or the file grew past the cap.
    [[nodiscard]] QByteArray readAll();
    // The whole file mapped read-only, alive as long as the pointer; null
    // (with problem() set) when it cannot be mapped or is empty.
    [[nodiscard]] std::shared_ptr<const unsigned char> map();

private:
    PackFile(QString name, qint64 maxBytes) : m_name(std::move(name)), m_maxBytes(maxBytes) {}

    QString m_name;
    qint64 m_maxBytes = 0;
    int m_fd = -1;
    qint64 m_size = 0;
    Problem m_problem = Problem::None;
};

} // namespace kolu
