#pragma once

// Small helpers the effects' host-side tests share around the recording backend.

#include "lum_interface.h"
#include "lum_shader_blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumora::test
{
    // A backend name as plain text, for comparing with the shader's own names.
    inline std::string Narrow(const LumChar* text)
    {
        std::string out;
        for (; *text != 0; ++text)
            out += static_cast<char>(*text);
        return out;
    }

    // The pipeline state a backend would build from the selected blob: bindings named as the
    // shader names them, identifiers left for the effect to patch.
    inline LumPipelineState PipelineFromTables(LumEffect effect, uint32_t pass, uint32_t options)
    {
        LumShaderBlob blob = {};
        EXPECT_EQ(SelectShaderBlob(effect, pass, options, &blob), LUM_OK);
        EXPECT_NE(blob.data, nullptr);
        LumPipelineState state = {};
        auto fill = [](LumResourceBinding* bindings, uint32_t& count, uint32_t blobCount, const char* const* names, const uint32_t* slots) {
            count = blobCount;
            for (uint32_t i = 0; i < blobCount; ++i)
            {
                bindings[i].slotIndex          = slots[i];
                bindings[i].resourceIdentifier = ~0u;
                bindings[i].bindCount          = 1;
                for (uint32_t c = 0; names[i][c] != 0; ++c)
                    bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
            }
        };
        fill(state.srvTextureBindings, state.srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures);
        fill(state.uavTextureBindings, state.uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures);
        fill(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers);
        return state;
    }

} // namespace lumora::test
