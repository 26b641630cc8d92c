/*
 * Keeps an error's text both as a QString and as UTF-8, and turns a caught exception back into
 * text, with an empty string for a null pointer.
 */
#include "Base/Error.h"

namespace kolu {

// m_what reads the member, since the parameter has been moved from by then; this relies on
// m_description being declared first.
Error::Error(QString description)
    : m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

QString describe(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kolu
