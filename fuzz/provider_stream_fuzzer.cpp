// Feeds arbitrary bytes as a streamed answer body to the generate-content
// and responses decoders (with the same server-sent-event parser the models
// use), and as an error body with a status taken from the input to the
// providers' error mappings and the failure log's summary. Every failure
// must arrive as the cloud error; nothing may crash.

#include "Cloud/AnthropicError.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/GeminiStreamDecoder.h"
#include "Cloud/OpenAILanguageModel.h"
#include "Cloud/OpenAIStreamDecoder.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace kolu;

namespace {

template<typename Step>
void expectCloudErrorsOnly(Step step)
{
    try {
        step();
    } catch (const AnthropicError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    GeminiStreamDecoder gemini;
    expectCloudErrorsOnly([&] {
        for (const ServerSentEvent &event : gemini.parser.feed(bytes))
            (void)gemini.read(event);
        (void)gemini.finish();
    });

    OpenAIStreamDecoder openAI;
    expectCloudErrorsOnly([&] {
        for (const ServerSentEvent &event : openAI.parser.feed(bytes))
            (void)openAI.read(event);
        if (const auto last = openAI.parser.finish())
            (void)openAI.read(*last);
    });

    // The first two bytes choose a status among every code a reply can carry.
    const int status = size >= 2 ? int(data[0]) << 8 | int(data[1]) : 500;
    (void)GeminiLanguageModel::error(status, bytes);
    (void)OpenAILanguageModel::error(status, bytes);
    (void)OpenAILanguageModel::error(QString::fromUtf8(bytes.left(64)));
    (void)AnthropicError::fromStatus(status);
    if (CloudFailureLog::summary(bytes).size() > 300)
        std::abort();
    return 0;
}
