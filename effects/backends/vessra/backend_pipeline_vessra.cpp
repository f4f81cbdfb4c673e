/*
 * Builds the compute pipeline of one effect pass and gives it back when the effect is done with
 * it. The shader blob's reflection feeds two outputs: the framework root signature and the binding
 * tables that jobs look resources up in. Creation keeps the root signature, the optional indirect
 * workload and the pipeline record in unique_ptrs and moves them into the caller's
 * LumPipelineState as raw pointers at the very end. From then on that state is their owner, and
 * destruction has to be given the same state to wrap the pointers again and delete them.
 */
#include "backend_pipeline_vessra.h"

#include "backend_resource_vessra.h"
#include "lum_pipeline_bindings.h"
#include "lum_shader_blob.h"

#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/sampler.h"

#include <cfloat>

namespace lumora
{
    using namespace vessra;

    namespace
    {
        // A filter value without a case of its own ends up as full linear filtering instead of
        // failing the pipeline.
        FilterFunc FilterOf(LumFilterType filter)
        {
            switch (filter)
            {
            case LUM_FILTER_TYPE_MINMAGMIP_POINT:       return FilterFunc::MinMagMipPoint;
            case LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT: return FilterFunc::MinMagLinearMipPoint;
            default:                                    return FilterFunc::MinMagMipLinear;
            }
        }

        // An unknown mode is treated as Wrap, so this cannot fail either.
        AddressMode AddressOf(LumAddressMode mode)
        {
            switch (mode)
            {
            case LUM_ADDRESS_MODE_WRAP:        return AddressMode::Wrap;
            case LUM_ADDRESS_MODE_MIRROR:      return AddressMode::Mirror;
            case LUM_ADDRESS_MODE_CLAMP:       return AddressMode::Clamp;
            case LUM_ADDRESS_MODE_BORDER:      return AddressMode::Border;
            case LUM_ADDRESS_MODE_MIRROR_ONCE: return AddressMode::MirrorOnce;
            default:                           return AddressMode::Wrap;
            }
        }

        // A blob without a count array has single bindings, hence 1 for each index.
        uint32_t CountOf(const uint32_t* counts, uint32_t i) { return counts != nullptr ? counts[i] : 1u; }
    } // namespace

    // The checks come before the output is cleared, so a call that returns an error leaves the
    // caller's state as it was. The unnamed last argument, the effect context, plays no part here.
    LumErrorCode CreatePipelineVessra(LumInterface* backendInterface, LumEffect effect, uint32_t pass, uint32_t permutationOptions,
                                      const LumPipelineDescription* pipelineDescription, uint32_t, LumPipelineState* outPipeline)
    {
        if (backendInterface == nullptr || pipelineDescription == nullptr || outPipeline == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        // A null sampler array is accepted as long as the count is zero.
        if (pipelineDescription->samplerCount > LUM_MAX_SAMPLERS ||
            (pipelineDescription->samplerCount != 0 && pipelineDescription->samplers == nullptr) ||
            pipelineDescription->rootConstantCount > LUM_MAX_CONSTANT_BUFFERS)
            return LUM_ERROR_INVALID_ARGUMENT;

        // 1. The blob and its reflection.
        LumShaderBlob blob = {};
        if (SelectShaderBlob(effect, pass, permutationOptions, &blob) != LUM_OK || blob.data == nullptr || blob.size == 0 ||
            !FitsJobRecords(blob))
            return LUM_ERROR_BACKEND_API_ERROR;
        *outPipeline = {};

        // 2. The root signature, every binding seen by the compute stage.
        RootSignatureDesc signatureDesc;
        // A sampler's register is its position in the description; the blob's reflection is not
        // consulted for it.
        for (uint32_t i = 0; i < pipelineDescription->samplerCount; ++i)
        {
            const LumSamplerDescription& sampler = pipelineDescription->samplers[i];
            SamplerDesc                  desc;
            desc.Filter        = FilterOf(sampler.filter);
            desc.AddressU      = AddressOf(sampler.addressModeU);
            desc.AddressV      = AddressOf(sampler.addressModeV);
            desc.AddressW      = AddressOf(sampler.addressModeW);
            // The description decides filter and addressing, the rest is fixed: no comparison, the
            // whole mip range and no bias. The anisotropy limit has no effect with the point and
            // linear filters FilterOf can return.
            desc.Comparison    = ComparisonFunc::Never;
            desc.MinLOD        = 0.0f;
            desc.MaxLOD        = FLT_MAX;
            desc.MipLODBias    = 0.0f;
            desc.MaxAnisotropy = 16;
            signatureDesc.AddSamplerSet(i, ShaderBindStage::Compute, 1, &desc);
        }
        for (uint32_t i = 0; i < blob.srvTextureCount; ++i)
            signatureDesc.AddTextureSRVSet(blob.boundSRVTextures[i], ShaderBindStage::Compute, CountOf(blob.boundSRVTextureCounts, i));
        // The signature counts storage registers from 0, so the offset comes off first: with an
        // offset of 2000, binding 2003 becomes register 3. The subtraction is unsigned, so a
        // blob's storage bindings must not lie below the offset.
        for (uint32_t i = 0; i < blob.uavTextureCount; ++i)
            signatureDesc.AddTextureUAVSet(blob.boundUAVTextures[i] - kVessraUavBindingOffset, ShaderBindStage::Compute,
                                           CountOf(blob.boundUAVTextureCounts, i));
        for (uint32_t i = 0; i < blob.srvBufferCount; ++i)
            signatureDesc.AddBufferSRVSet(blob.boundSRVBuffers[i], ShaderBindStage::Compute, CountOf(blob.boundSRVBufferCounts, i));
        for (uint32_t i = 0; i < blob.uavBufferCount; ++i)
            signatureDesc.AddBufferUAVSet(blob.boundUAVBuffers[i] - kVessraUavBindingOffset, ShaderBindStage::Compute,
                                          CountOf(blob.boundUAVBufferCounts, i));
        // Constant buffers take registers 0 to rootConstantCount - 1 from the caller's count,
        // whereas the table filled in step 4 follows the blob.
        for (uint32_t j = 0; j < pipelineDescription->rootConstantCount; ++j)
            signatureDesc.AddConstantBufferView(j, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> rootSignature = RootSignature::CreateRootSignature(L"Lumora SDK Root Signature", signatureDesc);

        // 3. Indirect dispatches.
        std::unique_ptr<IndirectWorkload> workload;
        // Without the request the workload stays null and cmdSignature becomes 0, which
        // destruction accepts.
        if (pipelineDescription->indirectWorkload != 0)
            workload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);

        // 4. The binding tables, binding numbers unchanged.
        outPipeline->uavTextureCount = blob.uavTextureCount;
        outPipeline->srvTextureCount = blob.srvTextureCount;
        outPipeline->srvBufferCount  = blob.srvBufferCount;
        outPipeline->uavBufferCount  = blob.uavBufferCount;
        outPipeline->constCount      = blob.cbvCount;
        // Storage entries keep the blob's own number here, offset included. In the example above
        // the table says 2003 while the signature says 3, so code that needs the register has to
        // subtract kVessraUavBindingOffset itself.
        FillBindings(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts,
                     outPipeline->uavTextureBindings);
        FillBindings(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts,
                     outPipeline->srvTextureBindings);
        FillBindings(blob.srvBufferCount, blob.boundSRVBufferNames, blob.boundSRVBuffers, blob.boundSRVBufferCounts,
                     outPipeline->srvBufferBindings);
        FillBindings(blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers, blob.boundUAVBufferCounts,
                     outPipeline->uavBufferBindings);
        FillBindings(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, blob.boundConstantBufferCounts,
                     outPipeline->constantBufferBindings);

        // 5. The pipeline object.
        bool wave64 = false;
        // The flag starts as false, so the pipeline stays without wave64 if the query writes
        // nothing.
        IsWave64Requested(effect, permutationOptions, &wave64);
        PipelineDesc pipelineDesc;
        // The description borrows the signature; ownership stays with the local unique_ptr until
        // step 6.
        pipelineDesc.SetRootSignature(rootSignature.get());
        pipelineDesc.AddShaderBlobDesc({ blob.data, blob.size, ShaderStage::Compute });
        pipelineDesc.SetWave64(wave64);
        // The record starts with empty parameter set lists, and nothing in this function fills
        // them.
        auto record            = std::make_unique<PipelineRecordVessra>();
        record->pipelineObject = PipelineObject::CreatePipelineObject(WidenVessra(pipelineDescription->name).c_str(), pipelineDesc);

        // 6. Owned through the pipeline state until DestroyPipelineVessra.
        outPipeline->pipeline      = record.release();
        // The field is an integer, so the pointer is stored as its address and cast back in
        // DestroyPipelineVessra.
        outPipeline->cmdSignature  = reinterpret_cast<uintptr_t>(workload.release());
        outPipeline->rootSignature = rootSignature.release();
        return LUM_OK;
    }

    // A null state counts as success, and so does one whose fields are already null, because
    // deleting null does nothing.
    LumErrorCode DestroyPipelineVessra(LumInterface*, LumPipelineState* pipeline, uint32_t)
    {
        if (pipeline == nullptr)
            return LUM_OK;
        // The record (pipeline object and parameter sets), then the workload, then the signature.
        std::unique_ptr<PipelineRecordVessra>(static_cast<PipelineRecordVessra*>(pipeline->pipeline)).reset();
        std::unique_ptr<IndirectWorkload>(reinterpret_cast<IndirectWorkload*>(pipeline->cmdSignature)).reset();
        std::unique_ptr<RootSignature>(static_cast<RootSignature*>(pipeline->rootSignature)).reset();
        // Clearing the fields makes a second call on this state do nothing. A copy of the state
        // would still hold the old pointers, so just one copy may be destroyed.
        pipeline->pipeline      = nullptr;
        pipeline->cmdSignature  = 0;
        pipeline->rootSignature = nullptr;
        return LUM_OK;
    }

} // namespace lumora
