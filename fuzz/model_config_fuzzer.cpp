// Decodes arbitrary bytes as a model's config.json. A config that is
// accepted must describe a network the loader can size without overflow.

#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/ModelConfig.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <limits>

using namespace kolu;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ModelConfig c;
    try {
        c = ModelConfig::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const LocalModelError &) {
        return 0;
    }
    require(c.hiddenSize > 0 && c.intermediateSize > 0 && c.layers > 0 && c.vocabSize > 0);
    require(c.heads > 0 && c.kvHeads > 0 && c.heads % c.kvHeads == 0);
    require(c.headDim > 0 && c.headDim % 2 == 0);
    require(std::int64_t(c.heads) * c.headDim <= std::numeric_limits<int>::max());
    require(c.rmsNormEps > 0 && c.ropeTheta > 0);
    for (const int id : c.eosTokenIds)
        require(id >= 0 && id < c.vocabSize);
    require(c.quantBits == 0 || ((c.quantBits == 4 || c.quantBits == 8) && c.quantGroupSize % 32 == 0));
    return 0;
}
