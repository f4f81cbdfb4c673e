/*
 * Turns a pipeline description into a Vulkan pipeline and its layout. Build stores the
 * description, checks it and branches by type; either branch creates the layout from the root
 * signature first, then gathers the shader modules in a ShaderStages object, then fills one create
 * info and calls the device. The create infos hold raw pointers to locals, to ShaderStages and to
 * the stored description, so all of these must live until the create call returns. Shader modules
 * go away when the branch ends, while layout and pipeline belong to the object until its
 * destructor.
 */
#include "pipeline_object_vk.h"

#include "device_vk.h"
#include "pipeline_desc_vk.h"
#include "resource_format_vk.h"
#include "root_signature_vk.h"
#include "shader_compiler_vk.h"
#include "vk_init.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/string_utils.h"

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Subgroup size a Wave64 compute pipeline asks for.
        constexpr uint32_t kWave64Lanes = 64;
        // Placeholders only: viewport and scissor are dynamic state.
        constexpr float    kPlaceholderWidth  = 1920.0f;
        // The flipped viewport starts at y = 1080 with height -1080, so its centre is 540 and
        // clip-space y = +1 lands at 540 - 540 = 0, the top row.
        constexpr float    kPlaceholderHeight = 1080.0f;
        constexpr char     kBlobEntryPoint[]  = "main";

        DeviceInternal* DeviceImpl() { return GetDevice()->GetImpl(); }

        VkShaderStageFlagBits GetVKShaderStage(ShaderStage stage)
        {
            switch (stage)
            {
            case ShaderStage::Vertex:   return VK_SHADER_STAGE_VERTEX_BIT;
            case ShaderStage::Pixel:    return VK_SHADER_STAGE_FRAGMENT_BIT;
            case ShaderStage::Hull:     return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
            case ShaderStage::Domain:   return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
            case ShaderStage::Geometry: return VK_SHADER_STAGE_GEOMETRY_BIT;
            case ShaderStage::Compute:  return VK_SHADER_STAGE_COMPUTE_BIT;
            }
            // Reached only for a value outside the cases above; 0 names no stage.
            return static_cast<VkShaderStageFlagBits>(0);
        }

        // The stages of one build; modules are destroyed with it, whether or not the pipeline came out.
        class ShaderStages
        {
        public:
            // Compiles the source shaders first and wraps the ready-made blobs after them, so
            // Stages() lists compiled shaders ahead of blobs, each group in description order.
            ShaderStages(const PipelineDesc& desc, const std::vector<std::wstring>* extraArguments, const std::wstring& pipelineName)
            {
                // The fixed subgroup size is requested only when all three conditions hold;
                // otherwise no size is chained and the driver chooses its own.
                const bool wave64 = desc.GetPipelineType() == PipelineType::Compute && desc.IsWave64() &&
                                    GetDevice()->HasFeature(DeviceFeature::WaveSize);
                // Filled in every case but harmless when unused, since AddStage chains it only for
                // wave64.
                m_subgroupSize = VkInit<VkPipelineShaderStageRequiredSubgroupSizeCreateInfo>(
                    VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
                m_subgroupSize.requiredSubgroupSize = kWave64Lanes;

                // Entry-point strings must not move while the stage list points at them.
                m_entryPoints.reserve(desc.GetShaderDescs().size());
                for (const PipelineShaderDesc& shader : desc.GetShaderDescs())
                {
                    // A local copy, because CompileShaderModule adds defines to the description it
                    // is given.
                    ShaderBuildDesc buildDesc = shader.GetBuildDesc();
                    const VkShaderModule module = CompileShaderModule(buildDesc, extraArguments);
                    if (module == VK_NULL_HANDLE)
                        CriticalError(L"Pipeline %ls: shader %ls (%ls) produced no code.", pipelineName.c_str(),
                                      shader.Shader.size() < kShownShaderText ? shader.Shader.c_str() : L"text", shader.EntryPoint.c_str());
                    // A GLSL module enters at "main" whatever entry it was built for.
                    m_entryPoints.push_back(WStringToString(GetCompiledEntryPoint(buildDesc)));
                    // The entry-point name is looked up after compiling and from the same
                    // buildDesc, so it matches the description with the Vulkan defines already
                    // added.
                    AddStage(GetVKShaderStage(shader.Stage), module, m_entryPoints.back().c_str(), wave64);
                }
                for (const ShaderBlobDesc& blob : desc.GetShaderBlobDescs())
                    AddStage(GetVKShaderStage(blob.Stage), CreateShaderModule(blob.pData, blob.Size), kBlobEntryPoint, wave64);
            }

            ~ShaderStages()
            {
                // Vulkan needs the modules only while the pipeline is being created, so they can
                // go even though the pipeline lives on.
                for (const VkPipelineShaderStageCreateInfo& stage : m_stages)
                    vkDestroyShaderModule(DeviceImpl()->VKDevice(), stage.module, nullptr);
            }

            // A copy would destroy the same modules twice, and its stages would still point at the
            // m_subgroupSize and the strings of the source object.
            ShaderStages(const ShaderStages&)            = delete;
            ShaderStages& operator=(const ShaderStages&) = delete;

            const std::vector<VkPipelineShaderStageCreateInfo>& Stages() const { return m_stages; }

        private:
            // Shader text longer than this is not repeated in messages.
            static constexpr size_t kShownShaderText = 128;

            void AddStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entryPoint, bool wave64)
            {
                // The pNext pointer leads into this object, so a stage copied out of m_stages is
                // valid only as long as the ShaderStages it came from.
                auto info   = VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                                                      wave64 ? &m_subgroupSize : nullptr);
                info.stage  = stage;
                info.module = module;
                info.pName  = entryPoint;
                m_stages.push_back(info);
            }

            VkPipelineShaderStageRequiredSubgroupSizeCreateInfo m_subgroupSize;
            // Owns the text behind pName for the compiled stages. Short strings keep their
            // characters inside the std::string itself, so growing this vector past its reserved
            // capacity would leave earlier stages with dangling names.
            std::vector<std::string>                            m_entryPoints;
            std::vector<VkPipelineShaderStageCreateInfo>        m_stages;
        };
    } // namespace

    VkShaderModule CreateShaderModule(const void* pCode, size_t size)
    {
        auto info     = VkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        // The size is in bytes and Vulkan requires a multiple of 4; the cast below likewise
        // expects code aligned for 32-bit words.
        info.codeSize = size;
        info.pCode    = static_cast<const uint32_t*>(pCode);

        VkShaderModule module = VK_NULL_HANDLE;
        const VkResult result = DeviceImpl()->GetDeviceCalls().CreateShaderModule(info, &module);
        if (result != VK_SUCCESS || module == VK_NULL_HANDLE)
            CriticalError(L"failed to create shader module!");
        return module;
    }

    // Changes the caller's desc by adding the two defines, which stay in it afterwards. The caller
    // owns the returned module and has to destroy it.
    VkShaderModule CompileShaderModule(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        desc.defines[L"_VK"]   = L"";
        desc.defines[L"_HLSL"] = L"";

        // The merged argument list is a local that CompileShader reads through a pointer, so it is
        // kept in a named variable for the length of the call.
        const std::vector<std::wstring>   arguments = GetVulkanShaderArguments(extraArguments);
        const std::unique_ptr<ShaderBlob> pBlob     = CompileShader(desc, &arguments);
        // A failed compile is only a warning here and yields a null handle; the caller decides how
        // serious that is, and ShaderStages treats it as critical.
        if (!pBlob)
        {
            LogWarning(L"Unable to build the shader");
            return VK_NULL_HANDLE;
        }
        // The module is created before pBlob goes out of scope, as Vulkan reads the code during
        // this call only.
        return CreateShaderModule(pBlob->Data(), pBlob->Size());
    }

    // Construction only names the object; Build does the work, so the pointer returned here
    // already carries its layout and pipeline.
    std::unique_ptr<PipelineObject> PipelineObject::CreatePipelineObject(const wchar_t* name, PipelineDesc& desc,
                                                                         const std::vector<std::wstring>* extraArguments)
    {
        auto pPipeline = std::make_unique<PipelineObjectInternal>(name);
        pPipeline->Build(desc, extraArguments);
        return pPipeline;
    }

    PipelineObjectInternal::PipelineObjectInternal(const wchar_t* name)
        : PipelineObject(name)
    {
    }

    // The handles are checked because an object that was never built still holds null ones. Vulkan
    // requires that no submitted command buffer still uses the pipeline when it is destroyed.
    PipelineObjectInternal::~PipelineObjectInternal()
    {
        const VkDevice device = DeviceImpl()->VKDevice();
        if (m_pipeline != VK_NULL_HANDLE)
            vkDestroyPipeline(device, m_pipeline, nullptr);
        if (m_pipelineLayout != VK_NULL_HANDLE)
            vkDestroyPipelineLayout(device, m_pipelineLayout, nullptr);
    }

    // Anything other than Compute reports the graphics bind point, so the answer means something
    // only after Build has set the type.
    VkPipelineBindPoint PipelineObjectInternal::GetBindPoint() const
    {
        return m_pipelineType == PipelineType::Compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    }

    void PipelineObjectInternal::Build(PipelineDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        // Stored first because both creation functions read m_desc and not the parameter.
        m_desc         = desc;
        m_pipelineType = m_desc.GetPipelineType();
        // This test comes before the root signature check, which dereferences the same pointer.
        if (m_desc.GetImpl() == nullptr)
            CriticalError(L"Pipeline %ls: its description was already used for another pipeline.", m_name.c_str());
        if (m_desc.GetImpl()->pRootSignature == nullptr)
            CriticalError(L"Pipeline %ls has no root signature.", m_name.c_str());

        // The extra compiler arguments are passed on to the compute branch only.
        switch (m_pipelineType)
        {
        case PipelineType::Graphics: CreateGraphicsPipeline(); break;
        case PipelineType::Compute:  CreateComputePipeline(extraArguments); break;
        default:                     CriticalError(L"Unable to build pipeline of unknown type");
        }
    }

    void PipelineObjectInternal::CreateGraphicsPipeline()
    {
        DeviceInternal*             pDevice = DeviceImpl();
        const PipelineDescInternal& state   = *m_desc.GetImpl();

        // The layout goes straight into the member, so the destructor releases it even if a later
        // step fails to give a pipeline.
        m_pipelineLayout = CreatePipelineLayout(state.pRootSignature);
        pDevice->SetResourceName(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(m_pipelineLayout), m_name.c_str());

        // Declared const and local: its modules, names and stage list must outlast the create call
        // below, and are released when this function returns.
        const ShaderStages stages(m_desc, nullptr, m_name);

        auto vertexInput = VkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        // With a count of 0 Vulkan ignores the array pointer, so shaders that fetch their own
        // vertices need no special case.
        vertexInput.vertexBindingDescriptionCount   = state.VertexBindingCount;
        vertexInput.pVertexBindingDescriptions      = state.VertexBindings.data();
        vertexInput.vertexAttributeDescriptionCount = state.VertexAttributeCount;
        vertexInput.pVertexAttributeDescriptions    = state.VertexAttributes.data();

        // Flipped placeholders; the command list sets the real ones.
        const VkViewport viewport = { 0.0f, kPlaceholderHeight, kPlaceholderWidth, -kPlaceholderHeight, 0.0f, 1.0f };
        const VkRect2D   scissor  = { { 0, 0 }, { static_cast<uint32_t>(kPlaceholderWidth), static_cast<uint32_t>(kPlaceholderHeight) } };
        auto viewportState = VkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        // Making viewport and scissor dynamic leaves their counts fixed in the pipeline, so the
        // command list has to set one of each.
        viewportState.viewportCount = 1;
        viewportState.pViewports    = &viewport;
        viewportState.scissorCount  = 1;
        viewportState.pScissors     = &scissor;

        auto blendState = VkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blendState.logicOpEnable   = VK_FALSE;
        blendState.logicOp         = VK_LOGIC_OP_COPY;
        // The same count goes into the rendering info below; Vulkan requires blend attachments and
        // colour formats to agree in number.
        blendState.attachmentCount = state.ColorAttachmentCount;
        blendState.pAttachments    = state.BlendAttachments.data();

        // Topology and shading rate are dynamic only where the device has them.
        std::vector<VkDynamicState> dynamicStates = { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
        // Even when topology is dynamic, the static one in InputAssemblyState still matters:
        // unless the device lifts the restriction, a topology set later must belong to the same
        // class, such as triangle list and triangle strip.
        if (pDevice->HasExtendedDynamicState())
            dynamicStates.push_back(VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY_EXT);
        const bool shadingRate = GetDevice()->HasFeature(DeviceFeature::VRSTier1) || GetDevice()->HasFeature(DeviceFeature::VRSTier2);
        // A state listed as dynamic has to be set on the command list before drawing, so each
        // entry added here is also a duty for the recording code.
        if (shadingRate)
            dynamicStates.push_back(VK_DYNAMIC_STATE_FRAGMENT_SHADING_RATE_KHR);
        auto dynamicState = VkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
        dynamicState.pDynamicStates    = dynamicStates.data();

        // Stands in for a render pass: the formats given here must match the views that
        // BeginRasterViews attaches when the pipeline draws.
        auto rendering = VkInit<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
        rendering.colorAttachmentCount    = state.ColorAttachmentCount;
        rendering.pColorAttachmentFormats = state.ColorAttachmentCount > 0 ? state.ColorFormats.data() : nullptr;
        rendering.depthAttachmentFormat   = state.DepthFormat;
        // One format serves both aspects. D24S8 fills both fields, whereas D32 leaves stencil
        // undefined, in line with BeginRasterViews, which attaches stencil under the same
        // HasStencil test.
        rendering.stencilAttachmentFormat = HasStencil(state.DepthFormat) ? state.DepthFormat : VK_FORMAT_UNDEFINED;

        // Depth clamping is a device feature; without it fragments are clipped.
        VkPipelineRasterizationStateCreateInfo rasterization = state.RasterizationState;
        if (rasterization.depthClampEnable)
        {
            VkPhysicalDeviceFeatures features = {};
            vkGetPhysicalDeviceFeatures(pDevice->VKPhysicalDevice(), &features);
            if (!features.depthClamp)
            {
                LogWarning(L"Pipeline %ls asks for depth clamping, which the device lacks; depth is clipped instead.", m_name.c_str());
                rasterization.depthClampEnable = VK_FALSE;
            }
        }

        // The rendering info is chained through pNext, and it is this chain that lets the pipeline
        // be created without a render pass object.
        auto pipelineInfo = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering);
        // Vulkan asks for this flag on pipelines that draw while a shading-rate image is attached,
        // which BeginRasterViews may do.
        pipelineInfo.flags               = shadingRate ? VK_PIPELINE_CREATE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR : 0;
        pipelineInfo.stageCount          = static_cast<uint32_t>(stages.Stages().size());
        pipelineInfo.pStages             = stages.Stages().data();
        pipelineInfo.pVertexInputState   = &vertexInput;
        pipelineInfo.pInputAssemblyState = &state.InputAssemblyState;
        pipelineInfo.pViewportState      = &viewportState;
        pipelineInfo.pRasterizationState = &rasterization;
        pipelineInfo.pMultisampleState   = &state.MultisampleState;
        pipelineInfo.pDepthStencilState  = &state.DepthStencilState;
        pipelineInfo.pColorBlendState    = &blendState;
        pipelineInfo.pDynamicState       = &dynamicState;
        pipelineInfo.layout              = m_pipelineLayout;
        // No parent pipeline: the flags do not ask for a derivative, so -1 merely marks the index
        // as unused.
        pipelineInfo.basePipelineIndex   = -1;

        const VkResult result = pDevice->GetDeviceCalls().CreateGraphicsPipeline(pipelineInfo, &m_pipeline);
        if (result != VK_SUCCESS || m_pipeline == VK_NULL_HANDLE)
            CriticalError(L"Failed to create graphics pipeline! (%ls)", m_name.c_str());
        pDevice->SetResourceName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(m_pipeline), m_name.c_str());
    }

    // Follows the same order as the graphics branch, but needs nothing from the description beyond
    // its root signature and its single shader.
    void PipelineObjectInternal::CreateComputePipeline(const std::vector<std::wstring>* extraArguments)
    {
        DeviceInternal*             pDevice = DeviceImpl();
        const PipelineDescInternal& state   = *m_desc.GetImpl();

        m_pipelineLayout = CreatePipelineLayout(state.pRootSignature);
        pDevice->SetResourceName(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(m_pipelineLayout), m_name.c_str());

        const ShaderStages stages(m_desc, extraArguments, m_name);
        // Tested before front() is called below, which is undefined on an empty vector.
        if (stages.Stages().empty())
            CriticalError(L"The compute pipeline description doesn't have exactly one shader. (%ls has none)", m_name.c_str());
        // More than one shader is logged but does not stop the build; the first stage in the list
        // is used.
        if (stages.Stages().size() != 1)
            LogError(L"The compute pipeline description doesn't have exactly one shader.");

        auto pipelineInfo   = VkInit<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        // A shallow copy: its name and any subgroup-size chain still point into stages, which
        // therefore has to outlive the create call.
        pipelineInfo.stage  = stages.Stages().front();
        pipelineInfo.layout = m_pipelineLayout;
        pipelineInfo.basePipelineIndex = -1;

        const VkResult result = pDevice->GetDeviceCalls().CreateComputePipeline(pipelineInfo, &m_pipeline);
        if (result != VK_SUCCESS || m_pipeline == VK_NULL_HANDLE)
            CriticalError(L"Failed to create compute pipeline! (%ls)", m_name.c_str());
        pDevice->SetResourceName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(m_pipeline), m_name.c_str());
    }

} // namespace vessra
