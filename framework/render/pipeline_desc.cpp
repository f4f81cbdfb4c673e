#include "pipeline_desc.h"

#include "core/assert.h"
#include "core/framework.h"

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

    ShaderBuildDesc PipelineShaderDesc::GetBuildDesc() const
    {
        ShaderBuildDesc desc;
        desc.shader              = Shader.c_str();
        desc.entryPoint          = EntryPoint.c_str();
        desc.additionalArguments = HasAdditionalArguments ? AdditionalArguments.c_str() : nullptr;
        desc.stage               = Stage;
        desc.model               = Model;
        desc.defines             = Defines;
        return desc;
    }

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
        m_shaderBlobDescs.push_back(desc);
    }

} // namespace vessra
