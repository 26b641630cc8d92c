// Reads arbitrary text as an answer's markdown: every block and its inline
// rich text. Answer text is never trusted, so the rich text may hold no
// markup of the input's own: every '<' the input wrote comes out escaped.

#include "UI/History/MarkdownText.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace kolu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString plain = MarkdownText::plainMath(source);
    for (const MarkdownBlock &block : MarkdownText::parse(plain)) {
        const QString html = MarkdownText::inlineHtml(block.text);
        if (html.contains(QStringLiteral("<script")) || html.contains(QStringLiteral("<img")))
            std::abort();
    }
    return 0;
}
