// Feeds arbitrary bytes to the manifest.json decoder. Bad documents must be
// refused with a JsonDecodeError that names the key at fault, never anything
// else; a manifest that decodes must survive encode() and decode() unchanged,
// so that what the app writes back reads as what it read.

#include "Base/JsonReader.h"
#include "Engines/ModelManifest.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kolu;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    ModelManifest manifest;
    try {
        manifest = ModelManifest::decode(bytes);
    } catch (const JsonDecodeError &e) {
        require(!e.description().isEmpty());
        require(e.description().contains(e.keyPath()));
        return 0;
    }

    const QByteArray encoded = manifest.encode();
    ModelManifest again;
    try {
        again = ModelManifest::decode(encoded);
    } catch (const JsonDecodeError &) {
        require(false);
    }
    require(again == manifest);
    require(again.encode() == encoded);
    return 0;
}
