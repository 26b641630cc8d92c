// Reads arbitrary bytes as a safetensors weights file and converts every
// float tensor it accepts: whatever the header claims, no tensor may point
// outside the bytes (AddressSanitizer checks every read).

#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/WeightSet.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace kolu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's size, so a read past it is caught.
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    WeightSet weights;
    try {
        weights.addFile(QStringLiteral("model.safetensors"), bytes.get(), std::int64_t(size), bytes);
    } catch (const LocalModelError &) {
        return 0;
    }
    for (const QString &name : weights.names()) {
        const Tensor *t = weights.find(name);
        // Conversion costs its size; a big one says no more than a small one.
        if (t->count() > (1 << 16))
            continue;
        try {
            (void)toFloats(name, *t);
        } catch (const LocalModelError &) {
        }
    }
    return 0;
}
