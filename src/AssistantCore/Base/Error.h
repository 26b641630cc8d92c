#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kolu {

// Base of every error KOLU throws. description() is the sentence a user or a
// log reader sees; what() carries the same text in UTF-8 for std::exception users.
class Error : public std::exception {
public:
    explicit Error(QString description);
    [[nodiscard]] virtual QString description() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// An error with a sentence that is spoken to the user in place of the answer.
class SpokenFailure {
public:
    virtual ~SpokenFailure() = default;
    [[nodiscard]] virtual QString spokenMessage() const = 0;
};

// The description of any exception, for logs and turn records.
[[nodiscard]] QString describe(const std::exception_ptr &error);

} // namespace kolu
