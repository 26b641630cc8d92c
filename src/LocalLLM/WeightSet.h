#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

enum class DType { F32, F16, BF16, U32, Other };

// A view of one tensor's bytes, row-major.
struct Tensor {
    DType dtype = DType::Other;
    std::vector<std::int64_t> shape;
    const std::uint8_t *data = nullptr;
    std::int64_t bytes = 0;

    [[nodiscard]] std::int64_t count() const;
};

// The named tensors of a model, read from the folder's *.safetensors files
// (mapped, not copied) or built in memory.
class WeightSet {
public:
    // Throws LocalModelError when a file is missing, unreadable or malformed.
    [[nodiscard]] static WeightSet readFolder(const QString &folder);

    // Keeps bytes alive for the tensor.
    void add(const QString &name, DType dtype, std::vector<std::int64_t> shape, QByteArray bytes);

    [[nodiscard]] const Tensor *find(const QString &name) const;
    [[nodiscard]] bool contains(const QString &name) const { return m_tensors.contains(name); }

private:
    QHash<QString, Tensor> m_tensors;
    std::vector<std::shared_ptr<void>> m_owners;
};

// The tensor as float32 values (from F32, F16 or BF16); throws
// LocalModelError for another type.
[[nodiscard]] std::vector<float> toFloats(const QString &name, const Tensor &tensor);

} // namespace kolu
