#pragma once

#include "render/pipeline_object.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    class PipelineObjectInternal final : public PipelineObject
    {
    public:
        explicit PipelineObjectInternal(const wchar_t* name);
        ~PipelineObjectInternal() override;

        PipelineObjectInternal*       GetImpl() override { return this; }
        const PipelineObjectInternal* GetImpl() const override { return this; }
        void Build(PipelineDesc& desc, const std::vector<std::wstring>* extraArguments) override;

        VkPipelineLayout  GetPipelineLayout() const { return m_pipelineLayout; }
        VkPipeline        GetPipeline() const { return m_pipeline; }
        VkPipelineBindPoint GetBindPoint() const;

    private:
        void CreateGraphicsPipeline();
        void CreateComputePipeline(const std::vector<std::wstring>* extraArguments);

        VkPipelineLayout m_pipelineLayout = VK_NULL_HANDLE;
        VkPipeline       m_pipeline       = VK_NULL_HANDLE;
    };

    // A shader module of SPIR-V code; critical on failure.
    VkShaderModule CreateShaderModule(const void* pCode, size_t size);

    // Compiles desc (with the Vulkan defines and arguments) into a module; none when no code came
    // out (logged as "Unable to build the shader").
    VkShaderModule CompileShaderModule(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments);

} // namespace vessra
