#pragma once

// Compute pipelines of the framework-written effects backend: a framework root signature built
// from the shader blob's reflection, a pipeline object and the parameter sets its jobs bind.

#include "backend_context_vessra.h"

#include <memory>
#include <vector>

namespace vessra
{
    class ParameterSet;
    class PipelineObject;
} // namespace vessra

namespace lumora
{
    // The ring index advances once per frame (every live context unregistered); four lists keep a
    // set from being reused before four advances.
    constexpr uint32_t kVessraParameterSetLists = 4;

    // What LumPipelineState::pipeline points at.
    struct PipelineRecordVessra
    {
        std::unique_ptr<vessra::PipelineObject>                     pipelineObject;
        std::vector<std::unique_ptr<vessra::ParameterSet>>          parameterSets[kVessraParameterSetLists];
        uint32_t                                                    lastRingIndex = 0;
        uint32_t                                                    nextSet       = 0;
    };

    LumErrorCode CreatePipelineVessra(LumInterface* backendInterface, LumEffect effect, uint32_t pass, uint32_t permutationOptions,
                                      const LumPipelineDescription* pipelineDescription, uint32_t effectContextId,
                                      LumPipelineState* outPipeline);
    LumErrorCode DestroyPipelineVessra(LumInterface* backendInterface, LumPipelineState* pipeline, uint32_t effectContextId);

} // namespace lumora
