#include "LocalLLM/LoadedModel.h"

#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/WeightSet.h"

#include <QFile>

namespace kolu {

LoadedModel::LoadedModel(std::shared_ptr<const Transformer> network, std::shared_ptr<const Tokenizer> tokenizer)
    : m_network(std::move(network))
    , m_tokenizer(std::move(tokenizer))
    , m_parts{m_network->config(), *m_network, *m_tokenizer}
{
}

std::shared_ptr<LoadedModel> LoadedModel::load(const QString &folder, const TokenizerLoader &loader)
{
    QFile configFile(folder + QStringLiteral("/config.json"));
    if (!configFile.open(QIODevice::ReadOnly))
        throw LocalModelError::unreadable(QStringLiteral("The model folder has no readable config.json."));
    const ModelConfig config = ModelConfig::decode(configFile.readAll());
    std::shared_ptr<const Tokenizer> tokenizer = loader.load(folder);
    std::shared_ptr<const Transformer> network = Transformer::build(config, WeightSet::readFolder(folder));
    return std::make_shared<LoadedModel>(std::move(network), std::move(tokenizer));
}

} // namespace kolu
