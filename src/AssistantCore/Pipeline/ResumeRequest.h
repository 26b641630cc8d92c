#pragma once

#include <QString>

#include <optional>

namespace kolu {

// A spoken or typed request to continue an earlier conversation, with the
// question that followed it.
struct ResumeRequest {
    QString question; // what followed the request; possibly empty

    // Absent unless the trimmed text begins with a resume request.
    [[nodiscard]] static std::optional<ResumeRequest> parse(const QString &text);

    bool operator==(const ResumeRequest &) const = default;
};

} // namespace kolu
