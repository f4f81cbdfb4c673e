#include "backend_pipeline_vessra.h"

#include "backend_resource_vessra.h"
#include "lum_shader_blob.h"

#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/sampler.h"

#include <cfloat>
#include <cstring>

namespace lumora
{
    using namespace vessra;

    namespace
    {
        FilterFunc FilterOf(LumFilterType filter)
        {
            switch (filter)
            {
            case LUM_FILTER_TYPE_MINMAGMIP_POINT:       return FilterFunc::MinMagMipPoint;
            case LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT: return FilterFunc::MinMagLinearMipPoint;
            default:                                    return FilterFunc::MinMagMipLinear;
            }
        }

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

        // Binding names are ASCII in practice; other UTF-8 sequences are decoded, cut at 63 units.
        void Utf8ToUtf16(const char* source, LumChar (&target)[LUM_NAME_LENGTH])
        {
            std::memset(target, 0, sizeof(target));
            if (source == nullptr)
                return;
            const auto* s      = reinterpret_cast<const unsigned char*>(source);
            uint32_t    length = 0;
            while (*s != 0 && length < LUM_NAME_LENGTH - 1)
            {
                uint32_t codePoint = *s++;
                int      extra     = codePoint >= 0xF0 ? 3 : codePoint >= 0xE0 ? 2 : codePoint >= 0xC0 ? 1 : 0;
                codePoint &= extra == 3 ? 0x07u : extra == 2 ? 0x0Fu : extra == 1 ? 0x1Fu : 0x7Fu;
                for (; extra > 0 && (*s & 0xC0) == 0x80; --extra)
                    codePoint = (codePoint << 6) | (*s++ & 0x3Fu);
                if (codePoint >= 0x10000)
                {
                    if (length + 2 > LUM_NAME_LENGTH - 1)
                        break;
                    codePoint -= 0x10000;
                    target[length++] = static_cast<LumChar>(0xD800 + (codePoint >> 10));
                    target[length++] = static_cast<LumChar>(0xDC00 + (codePoint & 0x3FF));
                }
                else
                    target[length++] = static_cast<LumChar>(codePoint);
            }
        }

        void FillBindings(uint32_t count, const char* const* names, const uint32_t* bindings, const uint32_t* counts,
                          LumResourceBinding* out)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                out[i]           = {};
                out[i].slotIndex = bindings[i];
                out[i].bindCount = counts != nullptr ? counts[i] : 1;
                Utf8ToUtf16(names != nullptr ? names[i] : nullptr, out[i].name);
            }
        }

        uint32_t ElementCount(uint32_t count, const uint32_t* counts)
        {
            uint32_t elements = 0;
            for (uint32_t i = 0; i < count; ++i)
                elements += counts != nullptr ? counts[i] : 1;
            return elements;
        }

        // The job records hold 16 entries per class (elements for textures) and 3 constant blocks.
        bool FitsJobRecords(const LumShaderBlob& blob)
        {
            return blob.srvTextureCount <= LUM_MAX_BINDINGS && blob.uavTextureCount <= LUM_MAX_BINDINGS &&
                   blob.srvBufferCount <= LUM_MAX_BINDINGS && blob.uavBufferCount <= LUM_MAX_BINDINGS &&
                   blob.cbvCount <= LUM_MAX_CONSTANT_BUFFERS &&
                   ElementCount(blob.srvTextureCount, blob.boundSRVTextureCounts) <= LUM_MAX_BINDINGS &&
                   ElementCount(blob.uavTextureCount, blob.boundUAVTextureCounts) <= LUM_MAX_BINDINGS;
        }

        uint32_t CountOf(const uint32_t* counts, uint32_t i) { return counts != nullptr ? counts[i] : 1u; }
    } // namespace

    LumErrorCode CreatePipelineVessra(LumInterface* backendInterface, LumEffect effect, uint32_t pass, uint32_t permutationOptions,
                                      const LumPipelineDescription* pipelineDescription, uint32_t, LumPipelineState* outPipeline)
    {
        if (backendInterface == nullptr || pipelineDescription == nullptr || outPipeline == nullptr)
            return LUM_ERROR_INVALID_POINTER;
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
        for (uint32_t i = 0; i < pipelineDescription->samplerCount; ++i)
        {
            const LumSamplerDescription& sampler = pipelineDescription->samplers[i];
            SamplerDesc                  desc;
            desc.Filter        = FilterOf(sampler.filter);
            desc.AddressU      = AddressOf(sampler.addressModeU);
            desc.AddressV      = AddressOf(sampler.addressModeV);
            desc.AddressW      = AddressOf(sampler.addressModeW);
            desc.Comparison    = ComparisonFunc::Never;
            desc.MinLOD        = 0.0f;
            desc.MaxLOD        = FLT_MAX;
            desc.MipLODBias    = 0.0f;
            desc.MaxAnisotropy = 16;
            signatureDesc.AddSamplerSet(i, ShaderBindStage::Compute, 1, &desc);
        }
        for (uint32_t i = 0; i < blob.srvTextureCount; ++i)
            signatureDesc.AddTextureSRVSet(blob.boundSRVTextures[i], ShaderBindStage::Compute, CountOf(blob.boundSRVTextureCounts, i));
        for (uint32_t i = 0; i < blob.uavTextureCount; ++i)
            signatureDesc.AddTextureUAVSet(blob.boundUAVTextures[i] - kVessraUavBindingOffset, ShaderBindStage::Compute,
                                           CountOf(blob.boundUAVTextureCounts, i));
        for (uint32_t i = 0; i < blob.srvBufferCount; ++i)
            signatureDesc.AddBufferSRVSet(blob.boundSRVBuffers[i], ShaderBindStage::Compute, CountOf(blob.boundSRVBufferCounts, i));
        for (uint32_t i = 0; i < blob.uavBufferCount; ++i)
            signatureDesc.AddBufferUAVSet(blob.boundUAVBuffers[i] - kVessraUavBindingOffset, ShaderBindStage::Compute,
                                          CountOf(blob.boundUAVBufferCounts, i));
        for (uint32_t j = 0; j < pipelineDescription->rootConstantCount; ++j)
            signatureDesc.AddConstantBufferView(j, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> rootSignature = RootSignature::CreateRootSignature(L"Lumora SDK Root Signature", signatureDesc);

        // 3. Indirect dispatches.
        std::unique_ptr<IndirectWorkload> workload;
        if (pipelineDescription->indirectWorkload != 0)
            workload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);

        // 4. The binding tables, binding numbers unchanged.
        outPipeline->uavTextureCount = blob.uavTextureCount;
        outPipeline->srvTextureCount = blob.srvTextureCount;
        outPipeline->srvBufferCount  = blob.srvBufferCount;
        outPipeline->uavBufferCount  = blob.uavBufferCount;
        outPipeline->constCount      = blob.cbvCount;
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
        IsWave64Requested(effect, permutationOptions, &wave64);
        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(rootSignature.get());
        pipelineDesc.AddShaderBlobDesc({ blob.data, blob.size, ShaderStage::Compute });
        pipelineDesc.SetWave64(wave64);
        auto record            = std::make_unique<PipelineRecordVessra>();
        record->pipelineObject = PipelineObject::CreatePipelineObject(WidenVessra(pipelineDescription->name).c_str(), pipelineDesc);

        // 6. Owned through the pipeline state until DestroyPipelineVessra.
        outPipeline->pipeline      = record.release();
        outPipeline->cmdSignature  = reinterpret_cast<uintptr_t>(workload.release());
        outPipeline->rootSignature = rootSignature.release();
        return LUM_OK;
    }

    LumErrorCode DestroyPipelineVessra(LumInterface*, LumPipelineState* pipeline, uint32_t)
    {
        if (pipeline == nullptr)
            return LUM_OK;
        // The record (pipeline object and parameter sets), then the workload, then the signature.
        std::unique_ptr<PipelineRecordVessra>(static_cast<PipelineRecordVessra*>(pipeline->pipeline)).reset();
        std::unique_ptr<IndirectWorkload>(reinterpret_cast<IndirectWorkload*>(pipeline->cmdSignature)).reset();
        std::unique_ptr<RootSignature>(static_cast<RootSignature*>(pipeline->rootSignature)).reset();
        pipeline->pipeline      = nullptr;
        pipeline->cmdSignature  = 0;
        pipeline->rootSignature = nullptr;
        return LUM_OK;
    }

} // namespace lumora
