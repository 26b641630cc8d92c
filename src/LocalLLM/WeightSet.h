#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

enum class DType { F32, F16, BF16, U32, Other };

class LocalModelError;

// A view of one tensor's bytes, row-major.
struct Tensor {
    DType dtype = DType::Other;
    std::vector<std::int64_t> shape;
    const std::uint8_t *data = nullptr;
    std::int64_t bytes = 0;
    QString file; // the weights file it was read from; empty when built in memory

    // The number of values; saturates rather than overflowing (a read file's
    // shapes are checked to fit).
    [[nodiscard]] std::int64_t count() const;
};

// The named tensors of a model, read from the folder's *.safetensors files
// (mapped, not copied) or built in memory.
class WeightSet {
public:
    // Throws LocalModelError when a file is missing, unreadable or malformed.
    [[nodiscard]] static WeightSet readFolder(const QString &folder);
    // Adds the tensors of one safetensors file held in memory (owner keeps
    // its bytes alive). Every offset, length and shape is checked against the
    // file's size with overflow-safe arithmetic before any tensor points into
    // it; throws LocalModelError naming the file and the tensor at fault.
    void addFile(const QString &fileName, const std::uint8_t *data, std::int64_t size, std::shared_ptr<const void> owner);

    // Keeps bytes alive for the tensor.
    void add(const QString &name, DType dtype, std::vector<std::int64_t> shape, QByteArray bytes);

    [[nodiscard]] const Tensor *find(const QString &name) const;
    [[nodiscard]] bool contains(const QString &name) const { return m_tensors.contains(name); }
    [[nodiscard]] QStringList names() const { return m_tensors.keys(); }

private:
    QHash<QString, Tensor> m_tensors;
    std::vector<std::shared_ptr<const void>> m_owners;
};

// The tensor as float32 values (from F32, F16 or BF16); throws
// LocalModelError for another type.
[[nodiscard]] std::vector<float> toFloats(const QString &name, const Tensor &tensor);
// The same into out, which has room for the tensor's count() values.
void toFloats(const QString &name, const Tensor &tensor, float *out);

// The error for a tensor that cannot be used, naming it and its file.
[[nodiscard]] LocalModelError tensorError(const QString &name, const Tensor &tensor, const QString &problem);

// A shape as the error sentences write it: [151936, 128].
[[nodiscard]] QString shapeText(const std::vector<std::int64_t> &shape);

} // namespace kolu
