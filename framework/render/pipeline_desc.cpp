/*
 * Collects the shaders of a pass and enforces the limits of its description before a pipeline is
 * built from it. Each shader added goes through CheckShaderStage, which fixes the pipeline type at
 * the first one and makes a later mismatch critical. Shaders given as source also receive the
 * depth defines, which follow a configuration switch, and are kept as string copies that
 * GetBuildDesc later exposes as pointers. The raster format helpers refuse calls that name no
 * format and forward the others to AddRenderTargetFormats.
 */
#include "pipeline_desc.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>
#include <mutex>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kFarDepthDefine[]  = L"FAR_DEPTH";
        constexpr wchar_t kNearDepthDefine[] = L"NEAR_DEPTH";
        constexpr wchar_t kDepthOne[]        = L"1.0";
        constexpr wchar_t kDepthZero[]       = L"0.0";

        std::once_flag g_invertedDepthOnce;
        bool           g_invertedDepth = false;
    } // namespace

    bool IsInvertedDepth()
    {
        // The first call settles the value for the whole process: made before a framework exists,
        // it fixes false even if one is created later. Concurrent first callers wait until the
        // value is written.
        std::call_once(g_invertedDepthOnce, [] { g_invertedDepth = GetFramework() != nullptr && GetConfig()->InvertedDepth; });
        return g_invertedDepth;
    }

    const wchar_t* GetFarDepthDefine()
    {
        return IsInvertedDepth() ? kDepthZero : kDepthOne;
    }

    const wchar_t* GetNearDepthDefine()
    {
        return IsInvertedDepth() ? kDepthOne : kDepthZero;
    }

    uint32_t ClampRenderTargetCount(uint32_t count)
    {
        if (count > kMaxRenderTargets)
        {
            LogError(L"Cannot set more than %d render targets.", static_cast<int>(kMaxRenderTargets));
            count = kMaxRenderTargets;
        }
        return count;
    }

    size_t ClampBlendStateCount(size_t count)
    {
        if (count > kMaxRenderTargets)
            LogWarning(L"Cannot set more than %d blend states.", static_cast<int>(kMaxRenderTargets));
        return std::min<size_t>(count, kMaxRenderTargets);
    }

    void CheckInputLayout(const std::vector<InputLayoutDesc>& inputLayouts)
    {
        if (inputLayouts.size() > kMaxVertexAttributes)
            CriticalError(L"An input layout holds %zu attributes; at most %u are supported.", inputLayouts.size(), kMaxVertexAttributes);
        for (const InputLayoutDesc& entry : inputLayouts)
        {
            // Slots count from zero, so 0 to 10 pass and 11 is critical.
            if (entry.InputSlot >= kMaxVertexBindings)
                CriticalError(L"Vertex input slot %u is out of range (at most %u slots).", entry.InputSlot, kMaxVertexBindings);
        }
    }

    ShaderBuildDesc PipelineShaderDesc::GetBuildDesc() const
    {
        ShaderBuildDesc desc;
        // The strings are borrowed: the result must not be used after this record is changed,
        // moved or destroyed.
        desc.shader              = Shader.c_str();
        desc.entryPoint          = EntryPoint.c_str();
        // The flag keeps a null argument string apart from an empty one, which the stored copy
        // alone could not.
        desc.additionalArguments = HasAdditionalArguments ? AdditionalArguments.c_str() : nullptr;
        desc.stage               = Stage;
        desc.model               = Model;
        desc.defines             = Defines;
        return desc;
    }

    // An Undefined type accepts either kind, so the first shader decides. Any stage other than
    // Compute counts as graphics.
    void PipelineDesc::CheckShaderStage(ShaderStage stage)
    {
        if (stage == ShaderStage::Compute)
        {
            if (m_pipelineType != PipelineType::Undefined && m_pipelineType != PipelineType::Compute)
                CriticalError(L"Compute shader has been added a pipeline description that isn't a compute one. Terminating due to invalid behavior");
            m_pipelineType = PipelineType::Compute;
        }
        else
        {
            if (m_pipelineType != PipelineType::Undefined && m_pipelineType != PipelineType::Graphics)
                CriticalError(L"Graphics shader has been added a pipeline description that isn't a graphics one. Terminating due to invalid behavior");
            m_pipelineType = PipelineType::Graphics;
        }
    }

    void PipelineDesc::AddShaderDesc(ShaderBuildDesc& desc)
    {
        CheckShaderStage(desc.stage);
        // try_emplace leaves a define that is already present, so a value set by the caller wins
        // and reusing the same desc is harmless.
        desc.defines.try_emplace(kFarDepthDefine, GetFarDepthDefine());
        desc.defines.try_emplace(kNearDepthDefine, GetNearDepthDefine());

        PipelineShaderDesc shader;
        shader.Shader                 = desc.shader ? desc.shader : L"";
        shader.EntryPoint             = desc.entryPoint ? desc.entryPoint : L"";
        shader.HasAdditionalArguments = desc.additionalArguments != nullptr;
        shader.AdditionalArguments    = desc.additionalArguments ? desc.additionalArguments : L"";
        shader.Stage                  = desc.stage;
        shader.Model                  = desc.model;
        shader.Defines                = desc.defines;
        m_shaderDescs.push_back(std::move(shader));
    }

    void PipelineDesc::AddShaderBlobDesc(const ShaderBlobDesc& desc)
    {
        CheckShaderStage(desc.Stage);
        // Copies the pointer and size, not the bytes, which the caller must keep alive for as long
        // as they are read.
        m_shaderBlobDescs.push_back(desc);
    }

    void PipelineDesc::AddRasterFormats(const std::vector<ResourceFormat>& colorFormats, ResourceFormat depthFormat)
    {
        // An empty colour list with a depth format passes and is forwarded with count 0.
        if (colorFormats.empty() && depthFormat == ResourceFormat::Unknown)
            CriticalError(L"There are no formats to pass to the pipeline description.");
        AddRenderTargetFormats(static_cast<uint32_t>(colorFormats.size()), colorFormats.data(), depthFormat);
    }

    void PipelineDesc::AddRasterFormat(const ResourceFormat& colorFormat, ResourceFormat depthFormat)
    {
        if (colorFormat == ResourceFormat::Unknown && depthFormat == ResourceFormat::Unknown)
            CriticalError(L"There are no formats to pass to the pipeline description.");
        // A depth-only pass has no colour attachment (dynamic rendering opens none for it).
        const uint32_t count = colorFormat == ResourceFormat::Unknown ? 0 : 1;
        // The single format is passed as a one-element array, and its address is good only for the
        // duration of this call.
        AddRenderTargetFormats(count, &colorFormat, depthFormat);
    }

} // namespace vessra
