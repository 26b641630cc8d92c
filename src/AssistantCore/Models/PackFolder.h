#pragma once

#include <QString>

namespace kolu {

// File operations on pack folders. Failures throw kolu::Error naming the path.
namespace PackFolder {

// Creates a folder with any missing parents; nothing happens when it exists.
void makePath(const QString &path);

// Copies a folder with everything in it. Files are copied by content; links
// to folders and special files (FIFOs, sockets, devices) are skipped, so a
// link loop or a pipe can never hang the copy.
void copy(const QString &source, const QString &destination);

// Puts the folder `staging` at `target` in one step. Whatever was at `target`
// is swapped out and then removed; a reader sees the old item or the new one,
// never neither. On failure both stay as they were.
void moveIntoPlace(const QString &staging, const QString &target);

// Removes a file, a link (never what it points to) or a folder with its
// contents. True when nothing is left at the path.
bool remove(const QString &path);

// True when `path`, with its existing part resolved through links, is
// `folder` or lies inside it. A dangling link counts as outside.
[[nodiscard]] bool isInside(const QString &path, const QString &folder);

} // namespace PackFolder

} // namespace kolu
