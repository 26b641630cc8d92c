/*
 * Queues a fixed notice to the model's event loop, even when called on the model's own thread, so
 * show() returns before the notice appears.
 */
#include "KOLUKit/SoundNotice.h"

#include "KOLUKit/AppModel.h"

#include <QMetaObject>

namespace kolu::SoundNotice {

const QString &text()
{
    static const QString sentence =
        QStringLiteral("KOLU can't be heard: no sound output is working. Check your sound settings.");
    return sentence;
}

void show(AppModel &model)
{
    AppModel *target = &model;
    QMetaObject::invokeMethod(target, [target] { target->show(text()); }, Qt::QueuedConnection);
}

} // namespace kolu::SoundNotice
