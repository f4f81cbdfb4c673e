#pragma once

// Small helpers the effects' host-side tests share around the recording backend.

#include "lum_interface.h"
#include "lum_shader_blob.h"
#include "tests/lum_recording_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

    // One binding table as a backend fills it from the reflection: names as the shader names them,
    // every element count 1, every identifier at `identifier` for the effect to patch.
    inline void FillReflectedBindings(LumResourceBinding* bindings, uint32_t& count, uint32_t blobCount, const char* const* names,
                                      const uint32_t* slots, uint32_t identifier)
    {
        count = blobCount;
        for (uint32_t i = 0; i < blobCount; ++i)
        {
            bindings[i].slotIndex          = slots[i];
            bindings[i].resourceIdentifier = identifier;
            bindings[i].bindCount          = 1;
            for (uint32_t c = 0; names[i][c] != 0; ++c)
                bindings[i].name[c] = static_cast<LumChar>(names[i][c]);
        }
    }

    // The texture and constant-buffer tables of a blob's reflection.
    inline void FillReflectedTextureTables(const LumShaderBlob& blob, uint32_t identifier, LumPipelineState& state)
    {
        FillReflectedBindings(state.srvTextureBindings, state.srvTextureCount, blob.srvTextureCount, blob.boundSRVTextureNames,
                              blob.boundSRVTextures, identifier);
        FillReflectedBindings(state.uavTextureBindings, state.uavTextureCount, blob.uavTextureCount, blob.boundUAVTextureNames,
                              blob.boundUAVTextures, identifier);
        FillReflectedBindings(state.constantBufferBindings, state.constCount, blob.cbvCount, blob.boundConstantBufferNames,
                              blob.boundConstantBuffers, identifier);
    }

    // The pipeline state a backend would build from the selected blob: bindings named as the
    // shader names them, identifiers left for the effect to patch.
    inline LumPipelineState PipelineFromTables(LumEffect effect, uint32_t pass, uint32_t options)
    {
        LumShaderBlob blob = {};
        EXPECT_EQ(SelectShaderBlob(effect, pass, options, &blob), LUM_OK);
        EXPECT_NE(blob.data, nullptr);
        LumPipelineState state = {};
        FillReflectedTextureTables(blob, ~0u, state);
        return state;
    }

    // The texture and constant-buffer tables the shader tables reflect for a pass and its options,
    // every identifier left at 99 for the effect to set; the pipeline handle tells passes apart.
    inline LumPipelineState ReflectedPipeline(LumEffect effect, uint32_t pass, uint32_t options, LumShaderBlob* outBlob = nullptr)
    {
        LumShaderBlob blob = {};
        SelectShaderBlob(effect, pass, options, &blob);
        LumPipelineState state = {};
        FillReflectedTextureTables(blob, 99, state);
        state.pipeline = reinterpret_cast<void*>(uintptr_t(0x100 + pass));
        if (outBlob != nullptr)
            *outBlob = blob;
        return state;
    }

    // The recording backend plus what its records do not keep: the options, description and
    // root constant each pipeline of one effect pass is made with.
    template <LumEffect kEffect, uint32_t kPass>
    struct PipelineCaptureFixture : public ::testing::Test
    {
        static inline std::vector<uint32_t>               s_options;
        static inline std::vector<LumPipelineDescription> s_pipelines;
        static inline LumRootConstantDescription          s_constant = {};
        static inline RecordingInterface*                 s_recorder = nullptr;

        RecordingInterface recorder;

        void SetUp() override
        {
            s_options.clear();
            s_pipelines.clear();
            s_recorder                = &recorder;
            recorder.pipelineTemplate = PipelineFromTables(kEffect, kPass, 0);
        }

        // The recording backend for the device at `device`, its pipeline creation captured.
        LumInterface CapturingInterface(void* device)
        {
            LumInterface backend     = recorder.Interface();
            backend.device           = device;
            backend.fpCreatePipeline = &CreatePipeline;
            return backend;
        }

        static LumErrorCode CreatePipeline(LumInterface*, LumEffect effect, uint32_t pass, uint32_t options, const LumPipelineDescription* pipeline,
                                           uint32_t, LumPipelineState* out)
        {
            EXPECT_EQ(effect, kEffect);
            s_options.push_back(options);
            s_pipelines.push_back(*pipeline);
            s_constant = pipeline->rootConstants[0];
            s_recorder->calls.push_back({ "CreatePipeline", pass });
            *out = s_recorder->pipelineTemplate;
            return LUM_OK;
        }
    };

} // namespace lumora::test
