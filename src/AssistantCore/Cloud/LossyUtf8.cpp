#include "Cloud/LossyUtf8.h"

#include <unicode/ustring.h>

#include <limits>

namespace kolu {

QString decodeUtf8Lossy(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // ICU counts in 32 bits; beyond that Qt's decoder is close enough.
    if (bytes.size() > std::numeric_limits<int32_t>::max())
        return QString::fromUtf8(bytes);
    // One byte never gives more than one UTF-16 unit.
    QString out(bytes.size(), Qt::Uninitialized);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &length,
                         bytes.data(), int32_t(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return QString::fromUtf8(bytes);
    out.resize(length);
    return out;
}

} // namespace kolu
