#pragma once

#include <QString>

namespace kolu {

class AppModel;

// What the user is told when an answer cannot be heard because no sound
// output works: the model's notice, shown in the panel and the tray.
namespace SoundNotice {

[[nodiscard]] const QString &text();

// Shows the notice on the model's thread. Callable from any thread (the
// speech player's own) while the model lives.
void show(AppModel &model);

} // namespace SoundNotice

} // namespace kolu
