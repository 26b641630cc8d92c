#pragma once

#include <QString>

namespace kolu {

// An error whose description is the sentence said to the user, and which
// can also tell what went wrong, for records and reports.
class DescribedFailure {
public:
    virtual ~DescribedFailure() = default;
    [[nodiscard]] virtual QString failureDescription() const = 0;
};

} // namespace kolu
