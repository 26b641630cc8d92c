/*
 * Builds the error for a part without an installed pack: one fixed sentence for the user and a
 * short form naming the part.
 */
#include "KOLUKit/AppModelError.h"

namespace kolu {

AppModelError::AppModelError(Kind kind, ModelKind part)
    : Error(QStringLiteral("No model is installed for this part of KOLU."))
    , m_kind(kind)
    , m_part(part)
{
}

AppModelError AppModelError::noModel(ModelKind part)
{
    return AppModelError(Kind::NoModel, part);
}

QString AppModelError::plainDescription() const
{
    return QStringLiteral("noModel(%1)").arg(toString(m_part));
}

} // namespace kolu
