#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velloran::fuzz {

// Reads the fuzz input front to back, so a seed can be written by hand; past
// the end every read yields zero bytes. A one-byte selector picks a hostile
// special value, a value on a grid in 0..1, or the raw bits that follow.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return offset >= size; }

    std::uint8_t byte() { return offset < size ? data[offset++] : 0; }

    template <typename T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) b = byte();
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    template <typename T>
    T value() {
        const std::uint8_t s = byte();
        if (s < specialCount) return special<T>(s);
        if (s < 0xC0) return static_cast<T>(s - specialCount) / static_cast<T>(0xBF - specialCount);
        return raw<T>();
    }

    static constexpr std::uint8_t specialCount = 20;

    template <typename T>
    static T special(std::uint8_t s) {
        using L = std::numeric_limits<T>;
        const T table[specialCount] = {
            L::quiet_NaN(), L::infinity(), -L::infinity(), T(0), -T(0), T(1), T(-1), T(2),
            T(28) / T(27), L::max(), -L::max(), L::denorm_min(), -L::denorm_min(), L::min(),
            T(FLT_MAX), T(-FLT_MAX), T(1e-30), T(0.5), std::nextafter(T(1), T(0)), L::signaling_NaN()};
        return table[s];
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;
};

} // namespace velloran::fuzz
