/*
 * Translates engine pipeline descriptions into Vulkan create-info structures, without creating any
 * Vulkan object itself. The PipelineDescInternal constructor fills its record with defaults, and
 * each Add method of PipelineDesc then overwrites a part of that record through m_pPipelineImpl,
 * using the GetVK conversions for enum values. Two parts have more than one writer:
 * AddRenderTargetFormats and AddBlendStates both touch the blend attachments, while AddBlendStates
 * and AddRasterStateDescription both touch the multisample state. Assigning one PipelineDesc to
 * another hands the record over, so the source must not be configured afterwards.
 */
#include "pipeline_desc_vk.h"

#include "resource_format_vk.h"
#include "vk_init.h"

#include "core/assert.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Vulkan accepts only a width of 1.0 unless the wideLines feature is enabled, so a zeroed
        // field would be invalid.
        constexpr float    kDefaultLineWidth        = 1.0f;
        // Takes effect once sample shading is enabled. At 1.0 with four samples, ceil(1.0 * 4) = 4
        // fragment shader invocations run per pixel, one for each sample.
        constexpr float    kMinSampleShading        = 1.0f;
        constexpr uint32_t kStencilMaskAll          = 0xFFFFFFFF;
        constexpr uint32_t kLowFourBits             = 0xF;
        // Samples per pixel a multisampled raster description asks for.
        constexpr VkSampleCountFlagBits kMultisampleCount = VK_SAMPLE_COUNT_4_BIT;

        // Keeps the stored stencil value whatever the test result. The compare op matters only
        // while the stencil test is enabled, and AddDepthState replaces both faces when it gets a
        // description.
        VkStencilOpState DefaultStencilFace()
        {
            VkStencilOpState face = {};
            face.failOp      = VK_STENCIL_OP_KEEP;
            face.passOp      = VK_STENCIL_OP_KEEP;
            face.depthFailOp = VK_STENCIL_OP_KEEP;
            face.compareOp   = VK_COMPARE_OP_NEVER;
            face.compareMask = kStencilMaskAll;
            face.writeMask   = kStencilMaskAll;
            face.reference   = 0;
            return face;
        }

        // Both faces share one pair of masks, because the engine keeps the masks in the depth
        // description while Vulkan stores them per face.
        VkStencilOpState ConvertStencilFace(const StencilDesc& desc, uint8_t readMask, uint8_t writeMask, bool invertedDepth)
        {
            VkStencilOpState face = {};
            face.failOp      = GetVKStencilOp(desc.FailOp);
            face.passOp      = GetVKStencilOp(desc.PassOp);
            face.depthFailOp = GetVKStencilOp(desc.DepthFailOp);
            face.compareOp   = GetVKCompareOp(desc.StencilFunc, invertedDepth);
            // The 8-bit masks widen without sign extension, so 0xFF becomes 0x000000FF, which
            // covers all bits of an 8-bit stencil value.
            face.compareMask = readMask;
            face.writeMask   = writeMask;
            face.reference   = kStencilMaskAll;
            return face;
        }
    } // namespace

    // [SECTION] Conversions

    VkBlendFactor GetVKBlendFactor(Blend blend)
    {
        switch (blend)
        {
        case Blend::Zero:           return VK_BLEND_FACTOR_ZERO;
        case Blend::One:            return VK_BLEND_FACTOR_ONE;
        case Blend::SrcColor:       return VK_BLEND_FACTOR_SRC_COLOR;
        case Blend::DstColor:       return VK_BLEND_FACTOR_DST_COLOR;
        case Blend::InvSrcColor:    return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case Blend::InvDstColor:    return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case Blend::SrcAlpha:       return VK_BLEND_FACTOR_SRC_ALPHA;
        case Blend::DstAlpha:       return VK_BLEND_FACTOR_DST_ALPHA;
        case Blend::InvSrcAlpha:    return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case Blend::InvDstAlpha:    return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case Blend::SrcAlphaSat:    return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        // One constant serves both the color and alpha equations: used as an alpha factor,
        // CONSTANT_COLOR reads the alpha component of the blend constants.
        case Blend::BlendFactor:    return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case Blend::InvBlendFactor: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        }
        // Reached only by a value that matches no case. MAX_ENUM is not a usable blend factor, so
        // such a value must not end up in a pipeline.
        return VK_BLEND_FACTOR_MAX_ENUM;
    }

    VkBlendOp GetVKBlendOp(BlendOp op)
    {
        switch (op)
        {
        case BlendOp::Add:         return VK_BLEND_OP_ADD;
        case BlendOp::Subtract:    return VK_BLEND_OP_SUBTRACT;
        // Subtract computes source minus destination and RevSubtract destination minus source, so
        // swapping the two changes the sign of the result.
        case BlendOp::RevSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOp::Min:         return VK_BLEND_OP_MIN;
        case BlendOp::Max:         return VK_BLEND_OP_MAX;
        }
        return VK_BLEND_OP_MAX_ENUM;
    }

    VkStencilOp GetVKStencilOp(StencilOp op)
    {
        switch (op)
        {
        case StencilOp::Zero:         return VK_STENCIL_OP_ZERO;
        case StencilOp::Keep:         return VK_STENCIL_OP_KEEP;
        case StencilOp::Replace:      return VK_STENCIL_OP_REPLACE;
        // The Sat variants stop at the ends of the stencil range, while plain Increment and
        // Decrement wrap: with 8 bits, 255 incremented stays 255 here but becomes 0 with
        // Increment.
        case StencilOp::IncrementSat: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case StencilOp::DecrementSat: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case StencilOp::Invert:       return VK_STENCIL_OP_INVERT;
        case StencilOp::Increment:    return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case StencilOp::Decrement:    return VK_STENCIL_OP_DECREMENT_AND_WRAP;
        }
        return VK_STENCIL_OP_ZERO;
    }

    // With inverted depth, nearer surfaces have larger depth values, so the ordered depth
    // comparisons swap direction: LessEqual, for example, becomes GREATER_OR_EQUAL. Never, Equal,
    // NotEqual and Always do not depend on direction and stay as they are.
    VkCompareOp GetVKCompareOp(ComparisonFunc func, bool invertedDepth)
    {
        switch (func)
        {
        case ComparisonFunc::Never:        return VK_COMPARE_OP_NEVER;
        case ComparisonFunc::Less:         return invertedDepth ? VK_COMPARE_OP_GREATER : VK_COMPARE_OP_LESS;
        case ComparisonFunc::Equal:        return VK_COMPARE_OP_EQUAL;
        case ComparisonFunc::LessEqual:    return invertedDepth ? VK_COMPARE_OP_GREATER_OR_EQUAL : VK_COMPARE_OP_LESS_OR_EQUAL;
        case ComparisonFunc::Greater:      return invertedDepth ? VK_COMPARE_OP_LESS : VK_COMPARE_OP_GREATER;
        case ComparisonFunc::NotEqual:     return VK_COMPARE_OP_NOT_EQUAL;
        case ComparisonFunc::GreaterEqual: return invertedDepth ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_GREATER_OR_EQUAL;
        case ComparisonFunc::Always:       return VK_COMPARE_OP_ALWAYS;
        }
        return VK_COMPARE_OP_NEVER;
    }

    // Returns the list form to stand for its whole class. With dynamic topology, the pipeline's
    // value chiefly fixes the class, so a triangle strip set at draw time still belongs to
    // TRIANGLE_LIST.
    VkPrimitiveTopology GetVKTopologyClass(PrimitiveTopologyType type)
    {
        switch (type)
        {
        case PrimitiveTopologyType::Point:    return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case PrimitiveTopologyType::Line:     return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PrimitiveTopologyType::Triangle: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case PrimitiveTopologyType::Patch:    return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        case PrimitiveTopologyType::Undefined: break;
        }
        // Undefined leaves the switch by break and ends here, with a value that is not a valid
        // topology for pipeline creation.
        return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    }

    VkPipelineColorBlendAttachmentState DefaultBlendAttachment()
    {
        VkPipelineColorBlendAttachmentState attachment = {};
        // A zero write mask would discard all color output, so the default names all four
        // channels. Blending stays off, and the shader's color replaces the old one.
        attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                    VK_COLOR_COMPONENT_A_BIT;
        return attachment;
    }

    // [SECTION] State record

    PipelineDescInternal::PipelineDescInternal()
    {
        RasterizationState = VkInit<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        RasterizationState.polygonMode = VK_POLYGON_MODE_FILL;
        RasterizationState.cullMode    = VK_CULL_MODE_BACK_BIT;
        RasterizationState.frontFace   = VK_FRONT_FACE_CLOCKWISE;
        RasterizationState.lineWidth   = kDefaultLineWidth;

        MultisampleState = VkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        MultisampleState.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        MultisampleState.minSampleShading     = kMinSampleShading;

        // Point list until AddPrimitiveTopology names the class; the topology itself is dynamic.
        InputAssemblyState = VkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        InputAssemblyState.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;

        DepthStencilState = VkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
        DepthStencilState.depthCompareOp = VK_COMPARE_OP_NEVER;
        // The full 0 to 1 range; these bounds are read only when the depth bounds test is enabled.
        DepthStencilState.minDepthBounds = 0.0f;
        DepthStencilState.maxDepthBounds = 1.0f;
        DepthStencilState.front          = DefaultStencilFace();
        DepthStencilState.back           = DefaultStencilFace();

        // Fills every attachment, not just those in use, so a pipeline without blend descriptions
        // still writes its color targets.
        BlendAttachments.fill(DefaultBlendAttachment());
    }

    PipelineDesc::PipelineDesc()
        : m_pPipelineImpl(std::make_unique<PipelineDescInternal>())
    {
    }

    // Defaulted here, where PipelineDescInternal is a complete type, as deleting it through a
    // smart pointer requires.
    PipelineDesc::~PipelineDesc() = default;

    // Copies the shader descriptions, wave flag and pipeline type but moves the state record,
    // which is why the parameter is not const. Afterwards other holds no record, and its setters
    // would dereference null.
    PipelineDesc& PipelineDesc::operator=(PipelineDesc& other)
    {
        if (this == &other)
            return *this;
        m_shaderDescs     = other.m_shaderDescs;
        m_shaderBlobDescs = other.m_shaderBlobDescs;
        m_isWave64        = other.m_isWave64;
        m_pipelineType    = other.m_pipelineType;
        m_pPipelineImpl   = std::move(other.m_pPipelineImpl);
        return *this;
    }

    void PipelineDesc::SetRootSignature(RootSignature* pRootSignature)
    {
        m_pPipelineImpl->pRootSignature = pRootSignature;
    }

    // Replaces all formats from earlier calls. pFormats must hold at least the clamped count of
    // entries and is not read when that count is zero.
    void PipelineDesc::AddRenderTargetFormats(uint32_t count, const ResourceFormat* pFormats, ResourceFormat depthFormat)
    {
        count = ClampRenderTargetCount(count);
        PipelineDescInternal& state = *m_pPipelineImpl;
        state.DepthFormat           = GetVKFormat(depthFormat);
        state.ColorAttachmentCount  = count;
        // Clears the whole array first, so going from four targets to two leaves no old formats in
        // entries 2 and 3.
        state.ColorFormats.fill(VK_FORMAT_UNDEFINED);
        for (uint32_t i = 0; i < count; ++i)
            state.ColorFormats[i] = GetVKFormat(pFormats[i]);
        // Drops blend settings beyond the active targets but keeps those below count. After four
        // blend descriptions, a call with two formats resets attachments 2 and 3 and leaves 0 and
        // 1.
        for (uint32_t i = count; i < kMaxRenderTargets; ++i)
            state.BlendAttachments[i] = DefaultBlendAttachment();
    }

    void PipelineDesc::AddBlendStates(const std::vector<BlendDesc>& blendDescs, bool alphaToCoverage, bool /*independentBlend*/)
    {
        PipelineDescInternal& state = *m_pPipelineImpl;
        // Vulkan keeps alpha-to-coverage in the multisample state rather than the blend state; the
        // sample count there is left alone.
        state.MultisampleState.alphaToCoverageEnable = alphaToCoverage ? VK_TRUE : VK_FALSE;

        const size_t count = ClampBlendStateCount(blendDescs.size());
        for (size_t i = 0; i < count; ++i)
        {
            const BlendDesc&                     desc       = blendDescs[i];
            VkPipelineColorBlendAttachmentState& attachment = state.BlendAttachments[i];
            attachment.blendEnable         = desc.BlendEnabled ? VK_TRUE : VK_FALSE;
            attachment.srcColorBlendFactor = GetVKBlendFactor(desc.SourceBlendColor);
            attachment.dstColorBlendFactor = GetVKBlendFactor(desc.DestBlendColor);
            attachment.colorBlendOp        = GetVKBlendOp(desc.ColorOp);
            attachment.srcAlphaBlendFactor = GetVKBlendFactor(desc.SourceBlendAlpha);
            attachment.dstAlphaBlendFactor = GetVKBlendFactor(desc.DestBlendAlpha);
            attachment.alphaBlendOp        = GetVKBlendOp(desc.AlphaOp);
            // Vulkan's component bits are R = 1, G = 2, B = 4 and A = 8, so only the low four bits
            // carry meaning: a mask of 0x5 writes red and blue.
            attachment.colorWriteMask      = desc.RenderTargetWriteMask & kLowFourBits;
        }
        // Attachments without a description return to the default, so a shorter list on a later
        // call leaves no earlier blending behind.
        for (size_t i = count; i < kMaxRenderTargets; ++i)
            state.BlendAttachments[i] = DefaultBlendAttachment();
    }

    void PipelineDesc::AddDepthState(const DepthDesc* pDepthDesc)
    {
        // A null description is allowed and keeps the current depth and stencil state, unlike the
        // raster description, which is required.
        if (pDepthDesc == nullptr)
            return;
        // Read once per call and baked into the compare ops, so a later change of the depth
        // convention does not reach a state already stored here.
        const bool                             inverted = IsInvertedDepth();
        VkPipelineDepthStencilStateCreateInfo& depth    = m_pPipelineImpl->DepthStencilState;
        depth.depthTestEnable   = pDepthDesc->DepthEnable ? VK_TRUE : VK_FALSE;
        depth.depthWriteEnable  = pDepthDesc->DepthWriteEnable ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp    = GetVKCompareOp(pDepthDesc->DepthFunc, inverted);
        depth.stencilTestEnable = pDepthDesc->StencilEnable ? VK_TRUE : VK_FALSE;
        depth.front = ConvertStencilFace(pDepthDesc->FrontFace, pDepthDesc->StencilReadMask, pDepthDesc->StencilWriteMask, inverted);
        depth.back  = ConvertStencilFace(pDepthDesc->BackFace, pDepthDesc->StencilReadMask, pDepthDesc->StencilWriteMask, inverted);
    }

    void PipelineDesc::AddRasterStateDescription(const RasterDesc* pRasterDesc)
    {
        if (pRasterDesc == nullptr)
            CriticalError(L"A raster state description is required.");
        VkPipelineRasterizationStateCreateInfo& raster = m_pPipelineImpl->RasterizationState;
        // Line mode needs the device's fillModeNonSolid feature.
        raster.polygonMode = pRasterDesc->Wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
        switch (pRasterDesc->CullingMode)
        {
        case CullMode::Front: raster.cullMode = VK_CULL_MODE_FRONT_BIT; break;
        case CullMode::Back:  raster.cullMode = VK_CULL_MODE_BACK_BIT; break;
        default:              raster.cullMode = VK_CULL_MODE_NONE; break;
        }
        raster.frontFace               = pRasterDesc->FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
        // Bias can stay enabled for every description, since zero constant and slope factors add
        // an offset of zero.
        raster.depthBiasEnable         = VK_TRUE;
        raster.depthBiasConstantFactor = static_cast<float>(pRasterDesc->DepthBias);
        raster.depthBiasClamp          = pRasterDesc->DepthBiasClamp;
        raster.depthBiasSlopeFactor    = pRasterDesc->SlopeScaledDepthBias;
        // Depth clip on means fragments outside the depth range are clipped, so no clamping.
        raster.depthClampEnable        = pRasterDesc->DepthClip ? VK_FALSE : VK_TRUE;
        raster.rasterizerDiscardEnable = VK_FALSE;

        // The default of one sample comes from the constructor. Turning sample shading on together
        // with the sample count makes kMinSampleShading take effect.
        if (pRasterDesc->MultisampleEnable)
        {
            m_pPipelineImpl->MultisampleState.sampleShadingEnable  = VK_TRUE;
            m_pPipelineImpl->MultisampleState.rasterizationSamples = kMultisampleCount;
        }
    }

    void PipelineDesc::AddPrimitiveTopology(PrimitiveTopologyType topologyType)
    {
        m_pPipelineImpl->InputAssemblyState.topology = GetVKTopologyClass(topologyType);
    }

    // Rebuilds bindings and attributes from scratch, in separate passes because a binding needs
    // the total stride of its slot before it is written. Every InputSlot must be below
    // kMaxVertexBindings, as it indexes the local arrays directly.
    void PipelineDesc::AddInputLayout(const std::vector<InputLayoutDesc>& inputLayouts)
    {
        PipelineDescInternal& state = *m_pPipelineImpl;
        CheckInputLayout(inputLayouts);

        uint32_t strides[kMaxVertexBindings] = {};
        // The stride is the sum of the format sizes in a slot: formats of 12 and 8 bytes give 20.
        // Attribute offsets play no part, so padding between or after attributes is not counted.
        for (const InputLayoutDesc& entry : inputLayouts)
            strides[entry.InputSlot] += GetResourceFormatStride(entry.Format);

        // One binding per distinct slot, in order of first appearance.
        state.VertexBindingCount = 0;
        bool seen[kMaxVertexBindings] = {};
        for (const InputLayoutDesc& entry : inputLayouts)
        {
            if (seen[entry.InputSlot])
                continue;
            seen[entry.InputSlot] = true;
            // Entries using slots 1, 0, 1 yield two bindings, slot 1 first and then slot 0. The
            // binding number is the slot itself, not its place in this array.
            state.VertexBindings[state.VertexBindingCount++] = { entry.InputSlot, strides[entry.InputSlot], VK_VERTEX_INPUT_RATE_VERTEX };
        }

        // Location = position in the list.
        state.VertexAttributeCount = 0;
        for (const InputLayoutDesc& entry : inputLayouts)
        {
            // The count doubles as location and array index, so the third entry gets location 2.
            // Reordering the layout list therefore changes the locations that the vertex shader
            // must declare.
            state.VertexAttributes[state.VertexAttributeCount] = { state.VertexAttributeCount, entry.InputSlot,
                                                                   GetVKFormat(entry.Format), entry.AttributeOffset };
            ++state.VertexAttributeCount;
        }
    }

} // namespace vessra
