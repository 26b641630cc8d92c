/*
 * Loads a model's tensors as views into memory-mapped safetensors files and widens them to float32
 * on request. Each file is mapped, its JSON header is parsed and checked, and the resulting views
 * join one table keyed by tensor name. The views hold raw pointers, so the set stores an owner for
 * each mapping or in-memory buffer beside the table. Whoever uses a tensor must therefore keep the
 * set, or a copy of it, alive.
 */
#include "LocalLLM/WeightSet.h"

#include "Base/JsonReader.h"
#include "LocalLLM/LocalModelError.h"
#include "Models/PackFile.h"
#include "Models/Saturating.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <qfloat16.h>

#include <cstring>

namespace kolu {
namespace {

// Shards are a few gigabytes; the header is text about them, and the format
// itself caps it at 100 MB.
constexpr qint64 kMaxWeightsFileBytes = qint64(64) << 30;
constexpr qint64 kMaxHeaderBytes = 100'000'000;

// Bytes per value. Other yields 0, which is no real size, so addFile tests for Other before it
// multiplies by this.
std::int64_t elementSize(DType t)
{
    switch (t) {
    case DType::F32:
    case DType::U32:
        return 4;
    case DType::F16:
    case DType::BF16:
        return 2;
    case DType::Other:
        break;
    }
    return 0;
}

// A missing or unlisted type name, such as I64, becomes Other instead of an error, so a file
// holding such a tensor still loads; toFloats refuses it if it is ever asked for.
DType dtypeOf(const QString &name)
{
    if (name == u"F32")
        return DType::F32;
    if (name == u"F16")
        return DType::F16;
    if (name == u"BF16")
        return DType::BF16;
    if (name == u"U32")
        return DType::U32;
    return DType::Other;
}

} // namespace

std::int64_t Tensor::count() const
{
    // Starting from 1 makes an empty shape a scalar with one value; [3, 4] gives 12.
    std::int64_t n = 1;
    for (const std::int64_t d : shape)
        n = saturatingMul(n, d);
    return n;
}

WeightSet WeightSet::readFolder(const QString &folder)
{
    // Sorting by name fixes the order of loading, which matters when two files hold the same
    // tensor name: the later file's entry replaces the earlier one.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.safetensors")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        throw LocalModelError::unreadable(QStringLiteral("The model folder has no .safetensors weights."));
    WeightSet set;
    for (const QString &fileName : files) {
        PackFile file = PackFile::open(folder, fileName, kMaxWeightsFileBytes);
        // A file that did not open skips this test and is left to the mapping check below, which
        // words its error with describe().
        if (file.isOpen() && file.size() < 8)
            throw LocalModelError::unreadable(QStringLiteral("The weights file %1 is too short.").arg(fileName));
        std::shared_ptr<const unsigned char> mapped = file.map();
        if (!mapped)
            throw LocalModelError::unreadable(QStringLiteral("The weights file %1").arg(file.describe()));
        // Taken before the call because the same pointer is moved into the last argument, and the
        // order in which arguments are evaluated is not fixed.
        const std::uint8_t *data = mapped.get();
        set.addFile(fileName, data, file.size(), std::move(mapped));
    }
    return set;
}

void WeightSet::addFile(const QString &fileName, const std::uint8_t *data, std::int64_t size,
                        std::shared_ptr<const void> owner)
{
    const auto bad = [&fileName](const QString &why) {
        return LocalModelError::unreadable(QStringLiteral("The weights file %1 %2.").arg(fileName, why));
    };
    // This must come first: it makes the eight-byte read of the length valid and keeps size - 8
    // from going negative before the unsigned cast below.
    if (size < 8)
        throw bad(QStringLiteral("is too short"));
    const quint64 headerSize = qFromLittleEndian<quint64>(data);
    if (headerSize > quint64(size - 8))
        throw bad(QStringLiteral("has a header longer than the file"));
    if (headerSize > quint64(kMaxHeaderBytes))
        throw bad(QStringLiteral("has a header larger than %1 bytes").arg(kMaxHeaderBytes));
    QJsonParseError error;
    // fromRawData wraps the mapped bytes without copying them; owner keeps them valid throughout
    // the parse.
    const QJsonDocument header = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 8), qsizetype(headerSize)), &error);
    if (error.error != QJsonParseError::NoError || !header.isObject())
        throw bad(QStringLiteral("has a malformed header"));
    // Both are at most the file's size, so their sums below cannot overflow.
    const std::int64_t dataStart = 8 + std::int64_t(headerSize);
    const std::int64_t dataSize = size - dataStart;
    const QJsonObject entries = header.object();
    // Entries gather here first and reach m_tensors only once the whole header has passed.
    QHash<QString, Tensor> tensors;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key() == u"__metadata__")
            continue;
        const QString &name = it.key();
        if (!it.value().isObject())
            throw bad(QStringLiteral("has an entry for %1 that is not an object").arg(name));
        const QJsonObject e = it.value().toObject();
        Tensor t;
        t.file = fileName;
        t.dtype = dtypeOf(e.value(QStringLiteral("dtype")).toString());
        const QJsonValue shape = e.value(QStringLiteral("shape"));
        if (!shape.isArray())
            throw bad(QStringLiteral("has no shape for %1").arg(name));
        // Multiplied up with an overflow check instead of calling Tensor::count(), whose saturated
        // result would hide a shape that does not fit.
        std::int64_t count = 1;
        for (const QJsonValue &d : shape.toArray()) {
            const auto dimension = jsonInteger(d);
            if (!dimension || *dimension < 0)
                throw bad(QStringLiteral("has a malformed shape for %1").arg(name));
            if (__builtin_mul_overflow(count, *dimension, &count))
                throw bad(QStringLiteral("has a shape too large to exist for %1").arg(name));
            t.shape.push_back(*dimension);
        }
        const QJsonArray offsets = e.value(QStringLiteral("data_offsets")).toArray();
        // A missing or non-array value reads as an empty array, so it fails the size test and ends
        // in the same error as offsets that are not integers.
        const auto begin = offsets.size() == 2 ? jsonInteger(offsets.at(0)) : std::nullopt;
        const auto end = offsets.size() == 2 ? jsonInteger(offsets.at(1)) : std::nullopt;
        if (!begin || !end)
            throw bad(QStringLiteral("has no data offsets for %1").arg(name));
        // Compared with the data's size rather than added to its start, so
        // offsets near 2^63 cannot wrap past the check.
        if (*begin < 0 || *end < *begin || *end > dataSize)
            throw bad(QStringLiteral("has data offsets outside the file for %1").arg(name));
        // For known types the byte range must fit the shape exactly: F16 with shape [3, 4] needs
        // 12 * 2 = 24 bytes. Other has no known element size, so only its range within the file
        // has been checked.
        std::int64_t bytes = 0;
        if (t.dtype != DType::Other
            && (__builtin_mul_overflow(count, elementSize(t.dtype), &bytes) || bytes != *end - *begin))
            throw bad(QStringLiteral("has a size that does not match the shape of %1").arg(name));
        // Offsets count from the end of the header: with a 100-byte header dataStart is 108, and a
        // begin of 16 points at byte 124 of the file.
        t.data = data + dataStart + *begin;
        t.bytes = *end - *begin;
        tensors.insert(name, std::move(t));
    }
    // Nothing of a file that fails is kept.
    m_tensors.insert(tensors);
    // The views just added point into this owner's bytes, so it is held for as long as the set.
    m_owners.push_back(std::move(owner));
}

void WeightSet::add(const QString &name, DType dtype, std::vector<std::int64_t> shape, QByteArray bytes)
{
    // The array moves into a shared object before its address is taken, so the view stays valid
    // when the set is moved or copied. The byte count is not compared with the shape here; the
    // caller must pass matching ones.
    auto owned = std::make_shared<const QByteArray>(std::move(bytes));
    Tensor t;
    t.dtype = dtype;
    t.shape = std::move(shape);
    t.data = reinterpret_cast<const std::uint8_t *>(owned->constData());
    t.bytes = owned->size();
    // An existing tensor of this name is replaced, though its old bytes stay in m_owners until the
    // set goes.
    m_tensors.insert(name, t);
    m_owners.push_back(owned);
}

// Returns null for an unknown name. The pointer leads into the hash, so a later add or addFile may
// invalidate it.
const Tensor *WeightSet::find(const QString &name) const
{
    const auto it = m_tensors.constFind(name);
    return it == m_tensors.constEnd() ? nullptr : &*it;
}

std::vector<float> toFloats(const QString &name, const Tensor &tensor)
{
    std::vector<float> out(std::size_t(tensor.count()));
    toFloats(name, tensor, out.data());
    return out;
}

void toFloats(const QString &name, const Tensor &tensor, float *out)
{
    const auto n = std::size_t(tensor.count());
    switch (tensor.dtype) {
    case DType::F32:
        // memcpy accepts any source alignment. It reads count() values, so tensor.bytes must cover
        // them, as addFile ensures for tensors from files.
        std::memcpy(out, tensor.data, n * sizeof(float));
        break;
    case DType::F16:
        // The conversion reads through a qfloat16 pointer, which requires an aligned address;
        // other tensors take a detour through an aligned copy.
        if (reinterpret_cast<std::uintptr_t>(tensor.data) % alignof(qfloat16) == 0) {
            qFloatFromFloat16(out, reinterpret_cast<const qfloat16 *>(tensor.data), qsizetype(n));
        } else {
            // A file may place a tensor at any byte.
            std::vector<qfloat16> aligned(n);
            std::memcpy(aligned.data(), tensor.data, n * sizeof(qfloat16));
            qFloatFromFloat16(out, aligned.data(), qsizetype(n));
        }
        break;
    case DType::BF16:
        for (std::size_t i = 0; i < n; ++i) {
            // BF16 is the upper half of a float32, so shifting it up by 16 bits is the whole
            // conversion: 0x3F80 becomes 0x3F800000, which is 1.0.
            const std::uint32_t bits = std::uint32_t(qFromLittleEndian<quint16>(tensor.data + 2 * i)) << 16;
            std::memcpy(&out[i], &bits, sizeof(float));
        }
        break;
    default:
        throw tensorError(name, tensor, QStringLiteral("is not a float tensor"));
    }
}

LocalModelError tensorError(const QString &name, const Tensor &tensor, const QString &problem)
{
    // Passing both values to one arg() call keeps a "%2" inside a tensor name from being taken for
    // a placeholder.
    return LocalModelError::badTensor(tensor.file.isEmpty() ? name : QStringLiteral("%1 in %2").arg(name, tensor.file),
                                      problem);
}

QString shapeText(const std::vector<std::int64_t> &shape)
{
    QStringList parts;
    for (const std::int64_t d : shape)
        parts.append(QString::number(d));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

} // namespace kolu
