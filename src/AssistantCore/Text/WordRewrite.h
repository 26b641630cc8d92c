#pragma once

#include "Text/Regex.h"

#include <QString>

#include <memory>

namespace kolu {

// One whole word replaced everywhere by the words the Speaker should say for
// it: "pH" read as "P H", "KOLU" as "Koloo". The word must stand alone (word
// boundaries on both sides); the spoken form is inserted literally.
class WordRewrite {
public:
    WordRewrite(const QString &word, const QString &spoken, Qt::CaseSensitivity sensitivity);

    // Pure; text without the word comes back unchanged without a regex run.
    [[nodiscard]] QString apply(const QString &text) const;

private:
    QString m_word;
    QString m_spoken;
    Qt::CaseSensitivity m_sensitivity;
    std::unique_ptr<Regex> m_pattern;
};

} // namespace kolu
