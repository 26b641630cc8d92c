/*
 * Swaps in a process-wide Qt message handler for the lifetime of an object and files each message
 * in a static list, which in() then filters by category. The list and its mutex are static because
 * the handler is a plain function that receives no object.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <mutex>

namespace kolu::testing {

// Collects every Qt log message while it lives.
class LogCapture {
public:
    struct Message {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture()
    {
        {
            std::lock_guard lock(mutex());
            messages().clear();
        }
        // Installed after the clearing, so no message of this capture is wiped.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Nested captures must end in reverse order to restore the right handler, and an inner one
    // empties the list they share.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages of one category, oldest first; clears nothing.
    [[nodiscard]] QList<Message> in(const QString &category) const
    {
        std::lock_guard lock(mutex());
        QList<Message> out;
        for (const Message &m : messages()) {
            if (m.category == category)
                out.append(m);
        }
        return out;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Qt may call the handler from several threads at once.
        std::lock_guard lock(mutex());
        messages().append({type, QString::fromUtf8(context.category ? context.category : ""), text});
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QList<Message> &messages()
    {
        static QList<Message> list;
        return list;
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace kolu::testing
