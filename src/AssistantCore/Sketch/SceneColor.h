#pragma once

namespace kolu {

// A colour as red, green and blue from 0 to 1.
struct SceneColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const SceneColor &) const = default;
};

} // namespace kolu
