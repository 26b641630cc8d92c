/*
 * Turns the JSON text of a model's settings into a checked ModelConfig, or throws LocalModelError
 * at the first value it can't accept. decode() settles the model family first, then the sizes, and
 * then the rope scaling, end tokens and quantisation. The order matters where a later check uses
 * an earlier value: the head width may come from the hidden size, and end tokens are held against
 * the vocabulary size. The small helpers before it hold the rules for single numbers, so decode()
 * itself checks just how values relate.
 */
#include "LocalLLM/ModelConfig.h"

#include "Base/JsonReader.h"
#include "LocalLLM/LocalModelError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kolu {
namespace {

// A missing key fails the isDouble() test. toInt() gives 0 for a number that is not a whole int,
// so 3.5 or 1e10 differs from its own toInt() and is refused, while 4096.0 passes.
int positive(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() <= 0)
        throw LocalModelError::badConfig(QStringLiteral("\"%1\" must be a positive integer.").arg(key));
    return v.toInt();
}

// A positive, finite number: every one of them divides or is a base of powers.
double number(const QJsonObject &o, const QString &key, double fallback)
{
    const QJsonValue v = o.value(key);
    // Absent and null both mean "use the fallback"; a value of the wrong type, such as a number in
    // quotes, is an error instead.
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() <= 0)
        throw LocalModelError::badConfig(QStringLiteral("\"%1\" must be a positive number.").arg(key));
    return v.toDouble();
}

// The width of all heads together, which the network keeps in an int.
int headsWidth(int heads, int headDim, const QString &headsKey)
{
    int width = 0;
    // The builtin reports overflow without the undefined behaviour of a signed multiplication:
    // 65536 heads of 32768 give 2147483648, one more than an int holds.
    if (__builtin_mul_overflow(heads, headDim, &width))
        throw LocalModelError::badConfig(
            QStringLiteral("\"%1\" times \"head_dim\" is too large to be a model.").arg(headsKey));
    return width;
}

} // namespace

ModelConfig ModelConfig::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw LocalModelError::badConfig(QStringLiteral("it is not a JSON object."));
    const QJsonObject o = doc.object();

    ModelConfig c;
    // A missing model_type matches no family, so it is reported as an unsupported model, before
    // any size is looked at.
    const QString type = o.value(QStringLiteral("model_type")).toString();
    if (type == u"qwen3")
        c.family = ModelFamily::Qwen3;
    else if (type == u"qwen2")
        c.family = ModelFamily::Qwen2;
    else if (type == u"llama")
        c.family = ModelFamily::Llama;
    else
        throw LocalModelError::unsupportedModel(type);

    c.hiddenSize = positive(o, QStringLiteral("hidden_size"));
    c.intermediateSize = positive(o, QStringLiteral("intermediate_size"));
    c.layers = positive(o, QStringLiteral("num_hidden_layers"));
    c.heads = positive(o, QStringLiteral("num_attention_heads"));
    // Without this key each head has its own key-value head. Unlike "head_dim" below, a null here
    // is not taken as absent and throws.
    c.kvHeads = o.contains(QStringLiteral("num_key_value_heads")) ? positive(o, QStringLiteral("num_key_value_heads"))
                                                                   : c.heads;
    c.vocabSize = positive(o, QStringLiteral("vocab_size"));
    // An explicit width wins and need not equal the quotient, so heads times headDim can differ
    // from hiddenSize. Otherwise 4096 over 32 heads gives 128.
    if (o.contains(QStringLiteral("head_dim")) && !o.value(QStringLiteral("head_dim")).isNull())
        c.headDim = positive(o, QStringLiteral("head_dim"));
    else if (c.hiddenSize % c.heads == 0)
        c.headDim = c.hiddenSize / c.heads;
    else
        throw LocalModelError::badConfig(QStringLiteral("\"hidden_size\" is not a multiple of the heads."));
    // Every key-value head serves the same number of heads: 32 heads with 8 key-value heads make
    // groups of 4.
    if (c.heads % c.kvHeads != 0)
        throw LocalModelError::badConfig(QStringLiteral("the key-value heads do not divide the heads."));
    // Rotary embeddings turn the values of a head in pairs, so an odd width would leave one over.
    if (c.headDim % 2 != 0)
        throw LocalModelError::badConfig(QStringLiteral("\"head_dim\" must be even."));
    (void)headsWidth(c.heads, c.headDim, QStringLiteral("num_attention_heads"));
    (void)headsWidth(c.kvHeads, c.headDim, QStringLiteral("num_key_value_heads"));
    c.rmsNormEps = number(o, QStringLiteral("rms_norm_eps"), 1e-6);
    c.ropeTheta = number(o, QStringLiteral("rope_theta"), 10000.0);
    c.tieWordEmbeddings = o.value(QStringLiteral("tie_word_embeddings")).toBool(false);

    const QJsonValue scaling = o.value(QStringLiteral("rope_scaling"));
    if (scaling.isObject()) {
        const QJsonObject s = scaling.toObject();
        // "rope_type" is preferred, with "type" as the other spelling. "default" leaves llama3Rope
        // empty, as does a missing or null "rope_scaling"; an object with neither key is refused.
        const QString kind = s.value(QStringLiteral("rope_type")).toString(s.value(QStringLiteral("type")).toString());
        if (kind == u"llama3") {
            Llama3RopeScaling r;
            r.factor = number(s, QStringLiteral("factor"), r.factor);
            r.lowFreqFactor = number(s, QStringLiteral("low_freq_factor"), r.lowFreqFactor);
            r.highFreqFactor = number(s, QStringLiteral("high_freq_factor"), r.highFreqFactor);
            r.originalMaxPositions = number(s, QStringLiteral("original_max_position_embeddings"),
                                            r.originalMaxPositions);
            // The scaling blends frequencies between these two bounds by dividing by their
            // difference, which must not be zero.
            if (r.lowFreqFactor == r.highFreqFactor)
                throw LocalModelError::badConfig(
                    QStringLiteral("\"low_freq_factor\" and \"high_freq_factor\" of the rope scaling are equal."));
            c.llama3Rope = r;
        } else if (kind != u"default") {
            throw LocalModelError::badConfig(QStringLiteral("the rope scaling \"%1\" is not supported.").arg(kind));
        }
    }

    const QJsonValue eos = o.value(QStringLiteral("eos_token_id"));
    // Needs vocabSize to be set already. Its upper bound also makes the narrowing to int lossless.
    const auto addEos = [&c](const QJsonValue &id) {
        const auto value = jsonInteger(id);
        if (!value || *value < 0 || *value >= c.vocabSize)
            throw LocalModelError::badConfig(
                QStringLiteral("\"eos_token_id\" must be token ids below \"vocab_size\"."));
        c.eosTokenIds.push_back(int(*value));
    };
    if (eos.isDouble())
        addEos(eos);
    // toArray() is empty for anything but an array, so a single number is not added twice and a
    // missing key leaves the list empty.
    for (const QJsonValue &id : eos.toArray())
        addEos(id);

    // "quantization" wins when both keys exist. With neither, quantBits stays 0, which marks
    // unquantised weights.
    const QJsonValue quant = o.contains(QStringLiteral("quantization")) ? o.value(QStringLiteral("quantization"))
                                                                        : o.value(QStringLiteral("quantization_config"));
    if (quant.isObject()) {
        const QJsonObject q = quant.toObject();
        c.quantGroupSize = positive(q, QStringLiteral("group_size"));
        c.quantBits = positive(q, QStringLiteral("bits"));
        if (c.quantBits != 4 && c.quantBits != 8)
            throw LocalModelError::badConfig(QStringLiteral("only 4-bit and 8-bit quantisation is supported."));
        // The 4-bit kernels round their input in blocks of 32 values: a group of 64 covers two
        // whole blocks, while one of 48 would end inside a block.
        if (c.quantGroupSize % 32 != 0)
            throw LocalModelError::badConfig(QStringLiteral("the quantisation group size must be a multiple of 32."));
    }
    return c;
}

} // namespace kolu
