// Feeds arbitrary text to the reasoning filter once whole and once cut into
// pieces at places the input chooses; the visible text must be the same
// however the stream was cut.

#include "Local/ThinkingFilter.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace kolu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte seeds the cuts; the rest is the text, with the tags
    // spelled out by two bytes so that the fuzzer meets them often.
    QString text;
    for (size_t i = 1; i < size; ++i) {
        switch (data[i]) {
        case 0x01: text += QStringLiteral("<think>"); break;
        case 0x02: text += QStringLiteral("</think>"); break;
        case 0x03: text += QChar(0x00E9); break;
        case 0x04: text += QString::fromUtf16(u"\U0001F600"); break;
        default: text += QChar(data[i] & 0x7F);
        }
    }

    ThinkingFilter whole;
    QString expected = whole.filter(text);
    expected += whole.flush(); // after the filter: the operands of + have no order

    ThinkingFilter chunked;
    QString got;
    quint32 seed = data[0] * 2654435761u + 1;
    qsizetype at = 0;
    while (at < text.size()) {
        seed = seed * 1664525u + 1013904223u;
        const qsizetype length = std::min<qsizetype>(text.size() - at, qsizetype(seed >> 28)); // 0 to 15
        got += chunked.filter(text.mid(at, length));
        at += length;
    }
    got += chunked.flush();
    if (got != expected)
        std::abort();
    return 0;
}
