#pragma once

#include <QtGlobal>

// A fast, fixed-seed xorshift generator for the benches' random weights:
// every run measures the same numbers.
struct BenchRandom {
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() >> 40) / float(1 << 24); }
};
