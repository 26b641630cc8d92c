/*
 * Derives the texts and the placement shown for a pack from its manifest and kind. Each call works
 * from the pack alone, and the only things kept between calls are constant strings built on first
 * use. The placement and the detail line both go through the same engine test, so they cannot
 * disagree about where a pack runs.
 */
#include "KOLUKit/ModelSummary.h"

#include "Cloud/AnthropicLanguageModel.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/OpenAILanguageModel.h"

namespace kolu::ModelSummary {

bool isCloud(const ModelPack &pack)
{
    static const QStringList cloudEngines{QString(AnthropicLanguageModel::engineName),
                                          QString(OpenAILanguageModel::engineName),
                                          QString(GeminiLanguageModel::engineName)};
    return cloudEngines.contains(pack.manifest.engine, Qt::CaseSensitive);
}

QString role(ModelKind kind)
{
    switch (kind) {
    case ModelKind::Llm:
        return QStringLiteral("Thinker");
    case ModelKind::Stt:
        return QStringLiteral("Listener");
    case ModelKind::Tts:
        return QStringLiteral("Speaker");
    }
    // Reached only by a value outside the three enumerators; the role is then an empty text.
    return {};
}

QString name(const ModelPack &pack)
{
    static const QString product = QStringLiteral("KOLU ");
    static const QString listening = QStringLiteral("Listening");
    static const QString listeningComma = QStringLiteral("Listening, ");

    QString shown = pack.manifest.displayName;
    // The size check keeps a display name that is nothing but the prefix from becoming empty. A
    // Listener's "KOLU Listening, German" becomes "Listening, German" here and "German" below.
    if (shown.startsWith(product) && shown.size() > product.size())
        shown = shown.mid(product.size());
    if (pack.kind() == ModelKind::Stt) {
        // A bare "Listening" names no language, so it has to be matched whole before the comma
        // form is tried.
        if (shown == listening)
            return QStringLiteral("English");
        if (shown.startsWith(listeningComma))
            return shown.mid(listeningComma.size());
    }
    return shown;
}

Placement placement(const ModelPack &pack)
{
    return isCloud(pack) ? Placement::Cloud : Placement::OnThisMac;
}

QString detail(const ModelPack &pack)
{
    if (isCloud(pack))
        return QStringLiteral("Answers from the cloud, quick and best at drawing. Needs an internet connection.");
    // Decimal gigabytes, as memory sizes are shown elsewhere.
    const double gigabytes = double(pack.manifest.estimatedMemoryMB) / 1000.0;
    // An estimate of 2600 MB reads "2.6"; asprintf writes a decimal point whatever the system's
    // locale.
    return QStringLiteral("Runs privately on this computer and works offline. Uses about ")
        + QString::asprintf("%.1f", gigabytes) + QStringLiteral(" GB of memory while loaded.");
}

} // namespace kolu::ModelSummary
