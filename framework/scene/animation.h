#pragma once

#include "core/math/vector_math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    // Key times or key values of one animation sampler: a copy of the glTF buffer from the
    // accessor's first byte, read as tightly packed elements.
    struct AnimAccessor
    {
        std::vector<uint8_t> Data;
        uint32_t             Count     = 0;
        uint32_t             Stride    = 0; // bytes per element
        uint32_t             Dimension = 0; // components per element
        Vec4                 Min;
        Vec4                 Max;

        // Elements that really fit in Data (a lying Count never reads past it).
        uint32_t ElementCount() const;
        // Reads up to four floats of element index into out (missing components 0). False, with
        // out zero, when the element lies outside Data.
        bool ReadElement(uint32_t index, float out[4]) const;
    };

    struct AnimSampler
    {
        AnimAccessor Input;  // key times in seconds
        AnimAccessor Output; // key values
    };

    // The samplers that drive one node; null when the animation does not drive that property.
    struct AnimChannel
    {
        std::unique_ptr<AnimSampler> TranslationSampler;
        std::unique_ptr<AnimSampler> RotationSampler;
        std::unique_ptr<AnimSampler> ScaleSampler;
    };

    // One glTF animation; Channels is indexed by node index.
    struct Animation
    {
        float                    Duration = 0.0f;
        std::vector<AnimChannel> Channels;
    };

} // namespace vessra
