#pragma once

#include <QString>

#include <array>

namespace kolu {

// Turns typographic punctuation into plain punctuation, for the answer shown
// on screen and for the text handed to speech: the ellipsis character becomes
// "...", curly and angle quotes become straight ones, a dash between digits
// becomes a hyphen, a dash that starts a line becomes a "- " list marker and
// any other run of dashes becomes ", ".
struct DisplayTextHumanizer {
    // The only characters humanize() can change anything for: en and em
    // dash, ellipsis, the double quotes “ ” „ « » and the single quotes ‘ ’ ‚.
    static constexpr std::array<char16_t, 11> touched = {
        u'\u2013', u'\u2014', u'\u2026', u'\u201C', u'\u201D', u'\u201E',
        u'\u00AB', u'\u00BB', u'\u2018', u'\u2019', u'\u201A',
    };

    // Pure. Text without any `touched` character comes back unchanged after
    // one scan, so calling it on a whole streamed answer stays cheap.
    [[nodiscard]] QString humanize(const QString &text) const;
};

} // namespace kolu
