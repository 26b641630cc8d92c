#include "LocalLLM/WeightSet.h"

#include "LocalLLM/LocalModelError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <qfloat16.h>

#include <cstring>

namespace kolu {
namespace {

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
    std::int64_t n = 1;
    for (const std::int64_t d : shape)
        n *= d;
    return n;
}

WeightSet WeightSet::readFolder(const QString &folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.safetensors")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        throw LocalModelError::unreadable(QStringLiteral("The model folder has no .safetensors weights."));
    WeightSet set;
    for (const QString &fileName : files) {
        auto file = std::make_shared<QFile>(folder + u'/' + fileName);
        const auto bad = [&fileName](const QString &why) {
            return LocalModelError::unreadable(QStringLiteral("The weights file %1 %2.").arg(fileName, why));
        };
        if (!file->open(QIODevice::ReadOnly))
            throw bad(QStringLiteral("cannot be opened"));
        const std::int64_t size = file->size();
        if (size < 8)
            throw bad(QStringLiteral("is too short"));
        const uchar *mapped = file->map(0, size);
        if (!mapped)
            throw bad(QStringLiteral("cannot be mapped"));
        const quint64 headerSize = qFromLittleEndian<quint64>(mapped);
        if (headerSize > quint64(size - 8))
            throw bad(QStringLiteral("has a header longer than the file"));
        QJsonParseError error;
        const QJsonDocument header = QJsonDocument::fromJson(
            QByteArray::fromRawData(reinterpret_cast<const char *>(mapped + 8), qsizetype(headerSize)), &error);
        if (error.error != QJsonParseError::NoError || !header.isObject())
            throw bad(QStringLiteral("has a malformed header"));
        const std::int64_t dataStart = 8 + std::int64_t(headerSize);
        const QJsonObject entries = header.object();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it.key() == u"__metadata__")
                continue;
            const QJsonObject e = it.value().toObject();
            Tensor t;
            t.dtype = dtypeOf(e.value(QStringLiteral("dtype")).toString());
            for (const QJsonValue &d : e.value(QStringLiteral("shape")).toArray()) {
                if (!d.isDouble() || d.toDouble() < 0)
                    throw bad(QStringLiteral("has a malformed shape for %1").arg(it.key()));
                t.shape.push_back(std::int64_t(d.toDouble()));
            }
            const QJsonArray offsets = e.value(QStringLiteral("data_offsets")).toArray();
            if (offsets.size() != 2)
                throw bad(QStringLiteral("has no data offsets for %1").arg(it.key()));
            const auto begin = std::int64_t(offsets.at(0).toDouble(-1));
            const auto end = std::int64_t(offsets.at(1).toDouble(-1));
            if (begin < 0 || end < begin || dataStart + end > size)
                throw bad(QStringLiteral("has data offsets outside the file for %1").arg(it.key()));
            if (t.dtype != DType::Other && t.count() * elementSize(t.dtype) != end - begin)
                throw bad(QStringLiteral("has a size that does not match the shape of %1").arg(it.key()));
            t.data = mapped + dataStart + begin;
            t.bytes = end - begin;
            set.m_tensors.insert(it.key(), t);
        }
        set.m_owners.push_back(file);
    }
    return set;
}

void WeightSet::add(const QString &name, DType dtype, std::vector<std::int64_t> shape, QByteArray bytes)
{
    auto owned = std::make_shared<QByteArray>(std::move(bytes));
    Tensor t;
    t.dtype = dtype;
    t.shape = std::move(shape);
    t.data = reinterpret_cast<const std::uint8_t *>(owned->constData());
    t.bytes = owned->size();
    m_tensors.insert(name, t);
    m_owners.push_back(owned);
}

const Tensor *WeightSet::find(const QString &name) const
{
    const auto it = m_tensors.constFind(name);
    return it == m_tensors.constEnd() ? nullptr : &*it;
}

std::vector<float> toFloats(const QString &name, const Tensor &tensor)
{
    const auto n = std::size_t(tensor.count());
    std::vector<float> out(n);
    switch (tensor.dtype) {
    case DType::F32:
        std::memcpy(out.data(), tensor.data, n * sizeof(float));
        break;
    case DType::F16:
        qFloatFromFloat16(out.data(), reinterpret_cast<const qfloat16 *>(tensor.data), qsizetype(n));
        break;
    case DType::BF16:
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t bits = std::uint32_t(qFromLittleEndian<quint16>(tensor.data + 2 * i)) << 16;
            std::memcpy(&out[i], &bits, sizeof(float));
        }
        break;
    default:
        throw LocalModelError::badTensor(name, QStringLiteral("is not a float tensor"));
    }
    return out;
}

} // namespace kolu
