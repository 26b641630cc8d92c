/*
 * Reads a model folder in a fixed order, configuration, then tokenizer, then weights, so that a
 * bad config.json or tokenizer stops the load before the weights are read. The result keeps
 * network and tokenizer alive and hands them to work under one lock.
 */
#include "LocalLLM/LoadedModel.h"

#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/WeightSet.h"

#include "Models/PackFile.h"

namespace kolu {

// m_parts refers into the objects the two pointers own, so neither may be null and both members
// must stay declared before it.
LoadedModel::LoadedModel(std::shared_ptr<const Transformer> network, std::shared_ptr<const Tokenizer> tokenizer)
    : m_network(std::move(network))
    , m_tokenizer(std::move(tokenizer))
    , m_parts{m_network->config(), *m_network, *m_tokenizer}
{
}

std::shared_ptr<LoadedModel> LoadedModel::load(const QString &folder, const TokenizerLoader &loader)
{
    // A few kilobytes even with per-layer quantisation settings.
    constexpr qint64 kMaxConfigBytes = 4 << 20;
    PackFile configFile = PackFile::open(folder, QStringLiteral("config.json"), kMaxConfigBytes);
    const QByteArray configBytes = configFile.readAll();
    if (!configFile.isOpen())
        throw LocalModelError::unreadable(QStringLiteral("The model folder's %1").arg(configFile.describe()));
    const ModelConfig config = ModelConfig::decode(configBytes);
    std::shared_ptr<const Tokenizer> tokenizer = loader.load(folder);
    std::shared_ptr<const Transformer> network = Transformer::build(config, WeightSet::readFolder(folder));
    return std::make_shared<LoadedModel>(std::move(network), std::move(tokenizer));
}

} // namespace kolu
