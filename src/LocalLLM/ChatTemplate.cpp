/*
 * Turns a list of chat messages into one prompt string in either of two fixed formats. The caller
 * first gets a format from family(), which searches the template text for marker strings, then
 * passes it to render(). That validates the messages through checked() before a format writer sees
 * them, so the writers can assume a known role and a string content. No state is kept between
 * calls.
 */
#include "LocalLLM/ChatTemplate.h"

#include "LocalLLM/TokenizerError.h"

namespace kolu::ChatTemplate {
namespace {

struct Message {
    QString role;
    QString content;
};

// Stops at the first bad message, so no partial list gets out. An empty tools list counts as no
// tools. Roles match case-sensitively, and their order is not checked.
QList<Message> checked(const QList<TemplateMessage> &messages, const std::optional<QList<QVariantMap>> &tools)
{
    if (tools && !tools->isEmpty())
        throw TokenizerError(TokenizerError::Kind::TemplateFailure,
                             QStringLiteral("The chat template renderer does not support tools."));
    static const QStringList kRoles = {QStringLiteral("system"), QStringLiteral("user"), QStringLiteral("assistant")};
    QList<Message> out;
    for (const TemplateMessage &m : messages) {
        const QVariant role = m.value(QStringLiteral("role"));
        const QVariant content = m.value(QStringLiteral("content"));
        // A missing key yields an invalid QVariant, which fails this type test just as a number
        // would.
        if (role.typeId() != QMetaType::QString || !kRoles.contains(role.toString()))
            throw TokenizerError(TokenizerError::Kind::TemplateFailure,
                                 QStringLiteral("A chat message has an unknown role \"%1\".").arg(role.toString()));
        if (content.typeId() != QMetaType::QString)
            throw TokenizerError(TokenizerError::Kind::TemplateFailure,
                                 QStringLiteral("A chat message has no text content."));
        out.append({role.toString(), content.toString()});
    }
    return out;
}

// Qwen3's template shows only the answer of an earlier assistant turn.
QString withoutReasoning(const QString &content)
{
    // The last marker counts: "a</think>b</think>\n\nHi" becomes "Hi".
    const qsizetype end = content.lastIndexOf(QStringLiteral("</think>"));
    if (end < 0)
        return content;
    // 8 is the length of "</think>".
    QString rest = content.mid(end + 8);
    qsizetype i = 0;
    // Only newlines are dropped; leading spaces stay part of the answer.
    while (i < rest.size() && rest[i] == u'\n')
        ++i;
    return rest.mid(i);
}

QString chatML(const QString &templateText, const QList<Message> &messages, const std::optional<QVariantMap> &context)
{
    QString out;
    for (const Message &m : messages) {
        const QString content = m.role == u"assistant" ? withoutReasoning(m.content) : m.content;
        out += QStringLiteral("<|im_start|>") + m.role + u'\n' + content + QStringLiteral("<|im_end|>\n");
    }
    out += QStringLiteral("<|im_start|>assistant\n");
    const bool knowsThinking = templateText.contains(QStringLiteral("enable_thinking"));
    const QVariant thinking = context ? context->value(QStringLiteral("enable_thinking")) : QVariant();
    // An absent key gives an invalid QVariant and leaves the prompt as it is. Only a value that
    // converts to false adds the closed, empty reasoning block, so generation continues after it.
    if (knowsThinking && thinking.isValid() && !thinking.toBool())
        out += QStringLiteral("<think>\n\n</think>\n\n");
    return out;
}

QString llama3(const QList<Message> &messages, const QString &bosToken)
{
    QString out = bosToken;
    // Content is trimmed at both ends here, unlike in chatML().
    for (const Message &m : messages)
        out += QStringLiteral("<|start_header_id|>") + m.role + QStringLiteral("<|end_header_id|>\n\n")
            + m.content.trimmed() + QStringLiteral("<|eot_id|>");
    out += QStringLiteral("<|start_header_id|>assistant<|end_header_id|>\n\n");
    return out;
}

} // namespace

std::optional<Family> family(const QString &templateText)
{
    // Tested first, so a template holding both markers is taken as ChatML.
    if (templateText.contains(QStringLiteral("<|im_start|>")))
        return Family::ChatML;
    if (templateText.contains(QStringLiteral("<|start_header_id|>")))
        return Family::Llama3Header;
    return std::nullopt;
}

QString render(Family family, const QString &templateText, const QList<TemplateMessage> &messages,
               const std::optional<QList<QVariantMap>> &tools, const std::optional<QVariantMap> &context,
               const QString &bosToken)
{
    const QList<Message> list = checked(messages, tools);
    switch (family) {
    case Family::ChatML:
        return chatML(templateText, list, context);
    case Family::Llama3Header:
        return llama3(list, bosToken);
    }
    // Reached only by a value outside the enum, since both families return above.
    return {};
}

} // namespace kolu::ChatTemplate
