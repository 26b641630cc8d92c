#pragma once

#include "Base/Error.h"
#include "Engines/ModelManifest.h"

#include <QString>

namespace kolu {

// A part of KOLU that has no installed pack. The description is the sentence
// shown to the user; plainDescription() names the case for logs and reports.
class AppModelError : public Error {
public:
    enum class Kind {
        NoModel,
    };

    [[nodiscard]] static AppModelError noModel(ModelKind part);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] ModelKind part() const { return m_part; }
    // "noModel(llm)", "noModel(stt)" or "noModel(tts)".
    [[nodiscard]] QString plainDescription() const;

    bool operator==(const AppModelError &other) const { return m_kind == other.m_kind && m_part == other.m_part; }

private:
    AppModelError(Kind kind, ModelKind part);

    Kind m_kind;
    ModelKind m_part;
};

} // namespace kolu
