/*
 * Reads packed float keys from a byte buffer: the element count is held to what Data can contain,
 * and a read tests its index against that count before it copies anything.
 */
#include "animation.h"

#include <algorithm>
#include <cstring>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kMaxComponents = 4;
    } // namespace

    uint32_t AnimAccessor::ElementCount() const
    {
        if (Stride == 0)
            return 0;
        const uint64_t fitting = Data.size() / Stride;
        return static_cast<uint32_t>(std::min<uint64_t>(Count, fitting));
    }

    bool AnimAccessor::ReadElement(uint32_t index, float out[4]) const
    {
        std::fill(out, out + kMaxComponents, 0.0f);
        if (index >= ElementCount())
            return false;
        // With Dimension 3 and Stride 12 this copies 12 bytes, and out[3] stays 0.
        const uint32_t components = std::min({Dimension, kMaxComponents, static_cast<uint32_t>(Stride / sizeof(float))});
        std::memcpy(out, Data.data() + static_cast<size_t>(index) * Stride, components * sizeof(float));
        return true;
    }

} // namespace vessra
