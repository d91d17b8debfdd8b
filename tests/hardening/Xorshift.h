#pragma once

#include <cstdint>

namespace hardening {

// Cheap and reproducible: the tests must not spend their time in the generator.
struct Xorshift {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double unit() { return next() * (1.0 / 4294967296.0); }  // 0..1
    double bipolar() { return static_cast<std::int32_t>(next()) * (1.0 / 2147483648.0); }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

} // namespace hardening
