// The fuzzer's entry point, compiled into the tests so that its checks run
// on every build, with and without libFuzzer. Renamed here so that other
// fuzzers brought into the tests the same way cannot clash with it.
#define LLVMFuzzerTestOneInput strokeScriptParserFuzzEntry
#include "../../../fuzz/stroke_script_parser_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

#include "Sketch/SketchSamples.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(StrokeScriptParserFuzzEntry, AcceptsSamplesAndOddInputs)
{
    QList<QByteArray> inputs;
    for (const auto &sample : kolu::SketchSamples::all()) {
        for (const char chunk : {'\x00', '\x03', '\x10'})
            inputs << chunk + sample.script.toUtf8();
    }
    inputs << QByteArray() << QByteArray(1, '\x05')
           << QByteArray("\x02SAY Hi.\r\nDRAW a : circle 80 50 10\rLABEL a the \xF0\x9F\x8C\x9E sun\n")
           << QByteArray("\x07\xFF\xFE\xC3(DRAW \xE2\x80\xA8 x : M0 0 L 1 1\x00 zz", 32)
           << QByteArray("\x01") + QByteArray(5000, '\r') + "TEXT 1 2 x";
    for (const QByteArray &input : inputs)
        EXPECT_EQ(strokeScriptParserFuzzEntry(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())), 0);
}
