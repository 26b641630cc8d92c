/*
 * Keeps the name and scene colour of each pen colour in one table, read by index for a known
 * colour and scanned for a name.
 */
#include "Sketch/StrokeColor.h"

#include <array>

namespace kolu {
namespace {

struct Entry {
    StrokeColor color;
    const char16_t *name;
    SceneColor scene;
};

// Rows must follow the enum's declaration order, since entry() uses the enum value as the index:
// Blue is 1, so row 1 must be blue. A new colour needs its row here and a larger array size.
constexpr std::array<Entry, 11> entries{{
    {StrokeColor::Ink, u"ink", {0.93, 0.95, 0.98}},
    {StrokeColor::Blue, u"blue", {0.38, 0.61, 1.0}},
    {StrokeColor::Red, u"red", {1.0, 0.38, 0.38}},
    {StrokeColor::Green, u"green", {0.4, 0.86, 0.47}},
    {StrokeColor::Amber, u"amber", {1.0, 0.62, 0.26}},
    {StrokeColor::Violet, u"violet", {0.7, 0.47, 1.0}},
    {StrokeColor::Grey, u"grey", {0.62, 0.67, 0.74}},
    {StrokeColor::Yellow, u"yellow", {1.0, 0.86, 0.3}},
    {StrokeColor::Orange, u"orange", {1.0, 0.52, 0.12}},
    {StrokeColor::Pink, u"pink", {1.0, 0.52, 0.78}},
    {StrokeColor::Brown, u"brown", {0.72, 0.5, 0.32}},
}};

const Entry &entry(StrokeColor color)
{
    return entries[size_t(color)];
}

} // namespace

QString toString(StrokeColor color)
{
    return QString::fromUtf16(entry(color).name);
}

std::optional<StrokeColor> strokeColorFromString(const QString &raw)
{
    for (const Entry &e : entries) {
        if (raw == QStringView(e.name))
            return e.color;
    }
    return std::nullopt;
}

const QList<StrokeColor> &allStrokeColors()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const QList<StrokeColor> all = [] {
        QList<StrokeColor> out;
        for (const Entry &e : entries)
            out.append(e.color);
        return out;
    }();
    return all;
}

SceneColor sceneColor(StrokeColor color)
{
    return entry(color).scene;
}

} // namespace kolu
