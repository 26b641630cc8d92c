// Builds a tokenizer from arbitrary bytes (tokenizer.json, then after the
// first NUL byte tokenizer_config.json), strictly as the pack loader does,
// and runs a short text through every operation of one that loads. A
// pattern that backtracks, an id far beyond the vocabulary or a merge of
// unknown tokens must end in an error, never in a hang or a huge table.

#include "LocalLLM/BpeTokenizer.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/TokenizerError.h"

#include <QByteArray>

#include <cstdint>

using namespace kolu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray tokenizer = split < 0 ? bytes : bytes.left(split);
    const QByteArray config = split < 0 ? QByteArray() : bytes.mid(split + 1);
    std::shared_ptr<const BpeTokenizer> t;
    try {
        t = BpeTokenizer::fromJson(tokenizer, config, true);
    } catch (const TokenizerError &) {
        return 0;
    }
    const TokenIds ids = t->encode(QStringLiteral("Hi there, it's 42 °C\n<|im_end|> ok"), true);
    (void)t->decode(ids, false);
    (void)t->decode(ids, true);
    for (const int id : ids)
        (void)t->token(id);
    (void)t->token(-1);
    (void)t->tokenId(QStringLiteral("<|im_start|>"));
    try {
        (void)t->applyChatTemplate({{{QStringLiteral("role"), QStringLiteral("user")},
                                     {QStringLiteral("content"), QStringLiteral("Hi")}}},
                                   std::nullopt, std::nullopt);
    } catch (const TokenizerError &) {
    }
    return 0;
}
