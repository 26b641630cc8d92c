// Feeds arbitrary bytes to the server-sent-event parser, whole and in two
// chunks, and hands every event to the messages stream decoder. The parser
// must give the same events however the bytes arrive, must be empty after
// finish(), and nothing may crash.

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicStreamDecoder.h"
#include "Cloud/ServerSentEventParser.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

using namespace kolu;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QList<ServerSentEvent> parseAll(ServerSentEventParser &parser, QByteArrayView bytes, qsizetype split)
{
    QList<ServerSentEvent> events = parser.feed(bytes.first(split));
    events += parser.feed(bytes.sliced(split));
    if (auto last = parser.finish())
        events.append(*last);
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    QList<ServerSentEvent> byteByByte;
    ServerSentEventParser single;
    for (const char byte : bytes) {
        if (auto event = single.feed(byte))
            byteByByte.append(*event);
    }
    if (auto last = single.finish())
        byteByByte.append(*last);

    ServerSentEventParser chunked;
    const qsizetype split = size == 0 ? 0 : qsizetype(data[0] % size);
    require(parseAll(chunked, bytes, split) == byteByByte);

    // finish() leaves nothing behind.
    require(chunked.feed("data: z\n\n") == QList<ServerSentEvent>{ServerSentEvent{std::nullopt, QStringLiteral("z")}});

    AnthropicStreamDecoder decoder(QStringLiteral("claude-haiku-5-5"));
    for (const ServerSentEvent &event : byteByByte) {
        try {
            (void)decoder.handle(event);
        } catch (const AnthropicError &) {
        }
    }
    return 0;
}
