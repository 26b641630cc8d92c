#pragma once

#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace kolu::testing {

// One input of a text rule and the text it must give.
struct TextCase {
    QString input;
    QString expected;
};

// Checks every case, naming the input of each one that fails.
template<typename Rule>
void expectEach(const QList<TextCase> &cases, const Rule &rule)
{
    for (const TextCase &c : cases)
        EXPECT_EQ(rule(c.input), c.expected) << c.input.toStdString();
}

} // namespace kolu::testing
