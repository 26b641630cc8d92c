#pragma once

#include <QString>

namespace kolu {

// Decides whether a question asks to be shown something.
class VisualIntentRouter {
public:
    virtual ~VisualIntentRouter() = default;
    [[nodiscard]] virtual bool wantsVisual(const QString &question) const = 0;
};

// Whole-word, case-insensitive keywords: draw, sketch, diagram, show me, ...
class KeywordVisualRouter : public VisualIntentRouter {
public:
    [[nodiscard]] bool wantsVisual(const QString &question) const override;
};

} // namespace kolu
