#include "State.h"

#include <bit>
#include <cstdint>

#include "Parameters.h"

namespace velloran::plugin {

StateBytes encodeState(const ParameterSet& shared) noexcept {
    StateBytes bytes{};
    for (int i = 0; i < parameterCount; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(loadShared(*parameterField(const_cast<ParameterSet&>(shared), i)));
        for (int byte = 0; byte < 4; ++byte) bytes[4 * i + byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
    return bytes;
}

bool decodeState(const unsigned char* bytes, std::size_t size, ParameterSet& shared) noexcept {
    if (bytes == nullptr || size < stateSize) return false;
    for (int i = 0; i < parameterCount; ++i) {
        std::uint32_t bits = 0;
        for (int byte = 0; byte < 4; ++byte) bits |= static_cast<std::uint32_t>(bytes[4 * i + byte]) << (8 * byte);
        storeHostValue(shared, i, std::bit_cast<float>(bits));
    }
    return true;
}

} // namespace velloran::plugin
