#pragma once

#include "Sketch/Stroke.h"
#include "Sketch/StrokeLabel.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace kolu {

// One narration sentence of a drawn answer; `index` is its place in the beat list.
struct SketchBeat {
    int index = 0;
    QString narration;

    bool operator==(const SketchBeat &) const = default;
};

// A stroke or a label, tied to the beat during which it is drawn (none for
// elements that come before the first beat).
struct SketchElement {
    using Kind = std::variant<Stroke, StrokeLabel>;

    Kind kind;
    std::optional<int> beat;

    [[nodiscard]] const Stroke *stroke() const { return std::get_if<Stroke>(&kind); }
    [[nodiscard]] const StrokeLabel *label() const { return std::get_if<StrokeLabel>(&kind); }

    bool operator==(const SketchElement &) const = default;
};

// A parsed drawn answer: beats and elements in the order their lines arrived.
// beats[i].index is i; an element's beat is the last beat that existed when it
// was added.
struct StrokeScript {
    QList<SketchBeat> beats;
    QList<SketchElement> elements;

    // Every beat's narration joined with single spaces.
    [[nodiscard]] QString narration() const;

    bool operator==(const StrokeScript &) const = default;
};

// What one accepted script line added.
struct StrokeScriptEvent {
    struct Beat {
        SketchBeat beat;
        bool operator==(const Beat &) const = default;
    };
    struct Element {
        int index = 0; // position in StrokeScript::elements
        SketchElement element;
        bool operator==(const Element &) const = default;
    };

    std::variant<Beat, Element> value;

    [[nodiscard]] static StrokeScriptEvent beat(SketchBeat beat) { return {Beat{std::move(beat)}}; }
    [[nodiscard]] static StrokeScriptEvent element(int index, SketchElement element)
    {
        return {Element{index, std::move(element)}};
    }
    [[nodiscard]] const Beat *asBeat() const { return std::get_if<Beat>(&value); }
    [[nodiscard]] const Element *asElement() const { return std::get_if<Element>(&value); }

    bool operator==(const StrokeScriptEvent &) const = default;
};

// Line counters of a parse: every non-blank line, the accepted commands and
// the refused ones.
struct StrokeParseStats {
    int lines = 0;
    int commands = 0;
    int rejected = 0;

    bool operator==(const StrokeParseStats &) const = default;
};

} // namespace kolu
