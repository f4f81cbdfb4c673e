/*
 * Turns the engine's pipeline settings into the Direct3D 12 structures a pipeline state is created
 * from. The constructor of the state record fills in usable defaults, and the Set and Add
 * functions then overwrite parts of it through the conversion functions, so a setting nobody
 * touches keeps its default. The record sits behind a unique_ptr in PipelineDesc, and assigning
 * one description to another moves it, which leaves the source without a record. Root signature
 * and input elements are only stored here; their D3D12 pointers are attached when the pipeline is
 * built.
 */
#include "pipeline_desc_dx12.h"

#include "resource_format_dx12.h"

#include "core/assert.h"

#include <iterator>

namespace vessra
{
    namespace
    {
        constexpr uint8_t  kStencilMaskAll = 0xFF;
        // A zeroed D3D12 description has a sample mask of 0, which discards every sample, so the
        // constructor has to set all bits.
        constexpr UINT     kSampleMaskAll  = 0xFFFFFFFF;
        // D3D12 color write masks use four bits: red 1, green 2, blue 4, alpha 8.
        constexpr UINT8    kLowFourBits    = 0xF;

        // Semantic of each VertexAttributeType, in its order.
        constexpr VertexSemantic kVertexSemantics[] = {
            { "POSITION", 0 }, { "NORMAL", 0 },  { "TANGENT", 0 }, { "TEXCOORD", 0 }, { "TEXCOORD", 1 }, { "COLOR", 0 },
            { "COLOR", 1 },    { "WEIGHTS", 0 }, { "WEIGHTS", 1 }, { "JOINTS", 0 },   { "JOINTS", 1 },
        };
        // The array takes its size from its rows, so a missing or extra row stops the build here.
        // The order of the rows is not checked: a swapped pair would compile and feed shaders the
        // wrong attribute.
        static_assert(std::size(kVertexSemantics) == kMaxVertexAttributes, "one semantic per vertex attribute");

        // The test always passes and each outcome keeps the stored value, so a face left like this
        // changes nothing even with stencil enabled. The initializer is positional: fail, depth
        // fail, pass, comparison.
        D3D12_DEPTH_STENCILOP_DESC DefaultStencilFace()
        {
            return { D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_COMPARISON_FUNC_ALWAYS };
        }

        // The factors make blending an overwrite: source 0.3 over destination 0.8 gives 0.3 * 1 +
        // 0.8 * 0 = 0.3. The write mask must be set as well, since a zeroed target would write no
        // channel.
        D3D12_RENDER_TARGET_BLEND_DESC DefaultBlendTarget()
        {
            D3D12_RENDER_TARGET_BLEND_DESC target = {};
            target.BlendEnable           = FALSE;
            target.LogicOpEnable         = FALSE;
            target.SrcBlend              = D3D12_BLEND_ONE;
            target.DestBlend             = D3D12_BLEND_ZERO;
            target.BlendOp               = D3D12_BLEND_OP_ADD;
            target.SrcBlendAlpha         = D3D12_BLEND_ONE;
            target.DestBlendAlpha        = D3D12_BLEND_ZERO;
            target.BlendOpAlpha          = D3D12_BLEND_OP_ADD;
            target.LogicOp               = D3D12_LOGIC_OP_NOOP;
            target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
            return target;
        }

        // The values are placed by position, so their order has to match the D3D12 struct: fail,
        // depth fail, pass, comparison.
        D3D12_DEPTH_STENCILOP_DESC ConvertStencilFace(const StencilDesc& desc, bool invertedDepth)
        {
            return { GetDX12StencilOp(desc.FailOp), GetDX12StencilOp(desc.DepthFailOp), GetDX12StencilOp(desc.PassOp),
                     GetDX12DepthComparisonFunc(desc.StencilFunc, invertedDepth) };
        }
    } // namespace

    // [SECTION] Conversions

    D3D12_BLEND GetDX12Blend(Blend blend)
    {
        // There is no default label, so compilers that warn about unhandled enumerators can point
        // out a missing one. The conversion switches below are built the same way, each with a
        // fallback after the switch.
        switch (blend)
        {
        case Blend::Zero:           return D3D12_BLEND_ZERO;
        case Blend::One:            return D3D12_BLEND_ONE;
        case Blend::SrcColor:       return D3D12_BLEND_SRC_COLOR;
        case Blend::DstColor:       return D3D12_BLEND_DEST_COLOR;
        case Blend::InvSrcColor:    return D3D12_BLEND_INV_SRC_COLOR;
        case Blend::InvDstColor:    return D3D12_BLEND_INV_DEST_COLOR;
        case Blend::SrcAlpha:       return D3D12_BLEND_SRC_ALPHA;
        case Blend::DstAlpha:       return D3D12_BLEND_DEST_ALPHA;
        case Blend::InvSrcAlpha:    return D3D12_BLEND_INV_SRC_ALPHA;
        case Blend::InvDstAlpha:    return D3D12_BLEND_INV_DEST_ALPHA;
        case Blend::SrcAlphaSat:    return D3D12_BLEND_SRC_ALPHA_SAT;
        case Blend::BlendFactor:    return D3D12_BLEND_BLEND_FACTOR;
        case Blend::InvBlendFactor: return D3D12_BLEND_INV_BLEND_FACTOR;
        }
        // Reached only by a value outside the enumeration; such a factor removes its term from the
        // blend.
        return D3D12_BLEND_ZERO;
    }

    D3D12_BLEND_OP GetDX12BlendOp(BlendOp op)
    {
        switch (op)
        {
        case BlendOp::Add:         return D3D12_BLEND_OP_ADD;
        case BlendOp::Subtract:    return D3D12_BLEND_OP_SUBTRACT;
        case BlendOp::RevSubtract: return D3D12_BLEND_OP_REV_SUBTRACT;
        case BlendOp::Min:         return D3D12_BLEND_OP_MIN;
        case BlendOp::Max:         return D3D12_BLEND_OP_MAX;
        }
        return D3D12_BLEND_OP_ADD;
    }

    D3D12_STENCIL_OP GetDX12StencilOp(StencilOp op)
    {
        switch (op)
        {
        case StencilOp::Zero:         return D3D12_STENCIL_OP_ZERO;
        case StencilOp::Keep:         return D3D12_STENCIL_OP_KEEP;
        case StencilOp::Replace:      return D3D12_STENCIL_OP_REPLACE;
        case StencilOp::IncrementSat: return D3D12_STENCIL_OP_INCR_SAT;
        case StencilOp::DecrementSat: return D3D12_STENCIL_OP_DECR_SAT;
        case StencilOp::Invert:       return D3D12_STENCIL_OP_INVERT;
        case StencilOp::Increment:    return D3D12_STENCIL_OP_INCR;
        case StencilOp::Decrement:    return D3D12_STENCIL_OP_DECR;
        }
        // The fallback clears the stencil value rather than keeping it, unlike the default face
        // above.
        return D3D12_STENCIL_OP_ZERO;
    }

    // Callers express "nearer" as Less whichever way depth runs. With inverted depth, nearer
    // values are larger, so LessEqual becomes GREATER_EQUAL: a new depth of 0.7 against a stored
    // 0.4 passes. Never, Equal, NotEqual and Always have no direction and stay as they are.
    D3D12_COMPARISON_FUNC GetDX12DepthComparisonFunc(ComparisonFunc func, bool invertedDepth)
    {
        switch (func)
        {
        case ComparisonFunc::Never:        return D3D12_COMPARISON_FUNC_NEVER;
        case ComparisonFunc::Less:         return invertedDepth ? D3D12_COMPARISON_FUNC_GREATER : D3D12_COMPARISON_FUNC_LESS;
        case ComparisonFunc::Equal:        return D3D12_COMPARISON_FUNC_EQUAL;
        case ComparisonFunc::LessEqual:    return invertedDepth ? D3D12_COMPARISON_FUNC_GREATER_EQUAL : D3D12_COMPARISON_FUNC_LESS_EQUAL;
        case ComparisonFunc::Greater:      return invertedDepth ? D3D12_COMPARISON_FUNC_LESS : D3D12_COMPARISON_FUNC_GREATER;
        case ComparisonFunc::NotEqual:     return D3D12_COMPARISON_FUNC_NOT_EQUAL;
        case ComparisonFunc::GreaterEqual: return invertedDepth ? D3D12_COMPARISON_FUNC_LESS_EQUAL : D3D12_COMPARISON_FUNC_GREATER_EQUAL;
        case ComparisonFunc::Always:       return D3D12_COMPARISON_FUNC_ALWAYS;
        }
        // An unknown comparison rejects everything.
        return D3D12_COMPARISON_FUNC_NEVER;
    }

    D3D12_PRIMITIVE_TOPOLOGY_TYPE GetDX12TopologyType(PrimitiveTopologyType type)
    {
        switch (type)
        {
        case PrimitiveTopologyType::Point:     return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
        case PrimitiveTopologyType::Line:      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
        case PrimitiveTopologyType::Triangle:  return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        case PrimitiveTopologyType::Patch:     return D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH;
        // Listed so that the switch names this value too; it shares the return below with values
        // outside the enumeration.
        case PrimitiveTopologyType::Undefined: break;
        }
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }

    // The enumerator's value is the row number, so value 4 gives "TEXCOORD" with index 1. The
    // returned name points to a string literal and stays valid for the whole run.
    VertexSemantic GetVertexSemantic(VertexAttributeType type)
    {
        // The unsigned cast turns a negative value into a very large one, so the single upper
        // bound check catches both ends.
        const uint32_t index = static_cast<uint32_t>(type);
        if (index >= std::size(kVertexSemantics))
            CriticalError(L"Vertex attribute type %u has no input semantic.", index);
        return kVertexSemantics[index];
    }

    // [SECTION] State record

    PipelineDescInternal::PipelineDescInternal()
    {
        // The record starts zeroed by its member initializers. The fields set from here on are
        // spelled out because zero is often invalid or has an unwanted effect for them; stream
        // output, node mask and flags stay zero.
        Graphics.BlendState.AlphaToCoverageEnable  = FALSE;
        Graphics.BlendState.IndependentBlendEnable = FALSE;
        // Every target gets the defaults, not just the first, because AddBlendStates may later
        // fill fewer targets than the pipeline uses.
        for (D3D12_RENDER_TARGET_BLEND_DESC& target : Graphics.BlendState.RenderTarget)
            target = DefaultBlendTarget();
        Graphics.SampleMask = kSampleMaskAll;

        D3D12_RASTERIZER_DESC& raster = Graphics.RasterizerState;
        raster.FillMode              = D3D12_FILL_MODE_SOLID;
        // Together with the next line this drops triangles that are counter-clockwise on screen.
        raster.CullMode              = D3D12_CULL_MODE_BACK;
        raster.FrontCounterClockwise = FALSE;
        raster.DepthBias             = 0;
        raster.DepthBiasClamp        = 0.0f;
        raster.SlopeScaledDepthBias  = 0.0f;
        raster.DepthClipEnable       = TRUE;
        raster.MultisampleEnable     = FALSE;
        raster.AntialiasedLineEnable = FALSE;
        raster.ForcedSampleCount     = 0;
        raster.ConservativeRaster    = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

        D3D12_DEPTH_STENCIL_DESC& depth = Graphics.DepthStencilState;
        // Depth and stencil are both off, so the write mask and comparison below have no effect
        // yet. AddDepthState replaces every field of this block. The LESS default is not mirrored
        // for inverted depth.
        depth.DepthEnable      = FALSE;
        depth.DepthWriteMask   = D3D12_DEPTH_WRITE_MASK_ALL;
        depth.DepthFunc        = D3D12_COMPARISON_FUNC_LESS;
        depth.StencilEnable    = FALSE;
        depth.StencilReadMask  = kStencilMaskAll;
        depth.StencilWriteMask = kStencilMaskAll;
        depth.FrontFace        = DefaultStencilFace();
        depth.BackFace         = DefaultStencilFace();

        Graphics.IBStripCutValue       = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
        Graphics.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        Graphics.NumRenderTargets      = 0;
        for (DXGI_FORMAT& format : Graphics.RTVFormats)
            format = DXGI_FORMAT_UNKNOWN;
        Graphics.DSVFormat          = DXGI_FORMAT_UNKNOWN;
        // D3D12 does not accept a sample count of 0; 1 means no multisampling.
        Graphics.SampleDesc.Count   = 1;
        Graphics.SampleDesc.Quality = 0;
    }

    PipelineDesc::PipelineDesc()
        : m_pPipelineImpl(std::make_unique<PipelineDescInternal>())
    {
    }

    // Defaulted here rather than in the class because unique_ptr can only delete the record where
    // its type is complete.
    PipelineDesc::~PipelineDesc() = default;

    // Takes a non-const reference because it changes its source: the shader lists and flags are
    // copied, but the D3D12 record is moved. Afterwards other has a null record, and calling its
    // Set or Add functions would dereference it.
    PipelineDesc& PipelineDesc::operator=(PipelineDesc& other)
    {
        // Self-assignment has to leave the record where it is.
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
        // Only the pointer is kept. The root signature must therefore outlive the description,
        // including the copy a built pipeline holds.
        m_pPipelineImpl->pRootSignature = pRootSignature;
    }

    void PipelineDesc::AddRenderTargetFormats(uint32_t count, const ResourceFormat* pFormats, ResourceFormat depthFormat)
    {
        // Clamped before anything else uses it, so the stored count and the number of entries read
        // from pFormats agree and stay within the D3D12 array.
        count                                  = ClampRenderTargetCount(count);
        D3D12_GRAPHICS_PIPELINE_STATE_DESC& gfx = m_pPipelineImpl->Graphics;
        gfx.NumRenderTargets                   = count;
        // Goes over all slots, not only the used ones, since D3D12 expects UNKNOWN past
        // NumRenderTargets. After a call with 3 formats, a call with 1 sets slots 1 and 2 back to
        // UNKNOWN.
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i)
            gfx.RTVFormats[i] = i < count ? GetDXGIFormat(pFormats[i]) : DXGI_FORMAT_UNKNOWN;
        gfx.DSVFormat = GetDXGIFormat(depthFormat);
    }

    void PipelineDesc::AddBlendStates(const std::vector<BlendDesc>& blendDescs, bool alphaToCoverage, bool independentBlend)
    {
        D3D12_BLEND_DESC& blend      = m_pPipelineImpl->Graphics.BlendState;
        blend.AlphaToCoverageEnable  = alphaToCoverage ? TRUE : FALSE;
        // When this is FALSE, D3D12 applies RenderTarget[0] to all targets and ignores the other
        // entries.
        blend.IndependentBlendEnable = independentBlend ? TRUE : FALSE;

        // Targets at or past the clamped count keep what they had, either the constructor's
        // overwrite state or values from an earlier call. An empty list changes only the two flags
        // above.
        const size_t count = ClampBlendStateCount(blendDescs.size());
        for (size_t i = 0; i < count; ++i)
        {
            const BlendDesc&                desc   = blendDescs[i];
            D3D12_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[i];
            target.BlendEnable           = desc.BlendEnabled ? TRUE : FALSE;
            target.SrcBlend              = GetDX12Blend(desc.SourceBlendColor);
            target.DestBlend             = GetDX12Blend(desc.DestBlendColor);
            target.BlendOp               = GetDX12BlendOp(desc.ColorOp);
            target.SrcBlendAlpha         = GetDX12Blend(desc.SourceBlendAlpha);
            target.DestBlendAlpha        = GetDX12Blend(desc.DestBlendAlpha);
            target.BlendOpAlpha          = GetDX12BlendOp(desc.AlphaOp);
            // Bits above the four channels are dropped: 0x1F becomes 0xF, while 0x7 passes
            // unchanged and writes color without alpha.
            target.RenderTargetWriteMask = static_cast<UINT8>(desc.RenderTargetWriteMask & kLowFourBits);
        }
    }

    void PipelineDesc::AddDepthState(const DepthDesc* pDepthDesc)
    {
        // Null is allowed and keeps the current state, which is depth and stencil off unless an
        // earlier call changed it.
        if (pDepthDesc == nullptr)
            return;
        // Read once at the time of the call and baked into the comparisons, so a later change of
        // the depth direction does not reach this description.
        const bool                inverted = IsInvertedDepth();
        D3D12_DEPTH_STENCIL_DESC& depth    = m_pPipelineImpl->Graphics.DepthStencilState;
        depth.DepthEnable      = pDepthDesc->DepthEnable ? TRUE : FALSE;
        depth.DepthWriteMask   = pDepthDesc->DepthWriteEnable ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
        depth.DepthFunc        = GetDX12DepthComparisonFunc(pDepthDesc->DepthFunc, inverted);
        depth.StencilEnable    = pDepthDesc->StencilEnable ? TRUE : FALSE;
        depth.StencilReadMask  = pDepthDesc->StencilReadMask;
        depth.StencilWriteMask = pDepthDesc->StencilWriteMask;
        depth.FrontFace        = ConvertStencilFace(pDepthDesc->FrontFace, inverted);
        depth.BackFace         = ConvertStencilFace(pDepthDesc->BackFace, inverted);
    }

    void PipelineDesc::AddRasterStateDescription(const RasterDesc* pRasterDesc)
    {
        // Unlike the depth description, this one is mandatory; null does not fall back to the
        // defaults.
        if (pRasterDesc == nullptr)
            CriticalError(L"A raster state description is required.");
        D3D12_RASTERIZER_DESC& raster = m_pPipelineImpl->Graphics.RasterizerState;
        raster.FillMode = pRasterDesc->Wireframe ? D3D12_FILL_MODE_WIREFRAME : D3D12_FILL_MODE_SOLID;
        switch (pRasterDesc->CullingMode)
        {
        case CullMode::Front: raster.CullMode = D3D12_CULL_MODE_FRONT; break;
        case CullMode::Back:  raster.CullMode = D3D12_CULL_MODE_BACK; break;
        // Any mode other than front or back turns culling off.
        default:              raster.CullMode = D3D12_CULL_MODE_NONE; break;
        }
        raster.FrontCounterClockwise = pRasterDesc->FrontCounterClockwise ? TRUE : FALSE;
        raster.DepthBias             = pRasterDesc->DepthBias;
        raster.DepthBiasClamp        = pRasterDesc->DepthBiasClamp;
        raster.SlopeScaledDepthBias  = pRasterDesc->SlopeScaledDepthBias;
        raster.DepthClipEnable       = pRasterDesc->DepthClip ? TRUE : FALSE;
        raster.MultisampleEnable     = pRasterDesc->MultisampleEnable ? TRUE : FALSE;
        // Conservative rasterization stays off whatever the description says. Line antialiasing
        // and the forced sample count are not touched and keep the constructor's values.
        raster.ConservativeRaster    = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
    }

    void PipelineDesc::AddPrimitiveTopology(PrimitiveTopologyType topologyType)
    {
        m_pPipelineImpl->Graphics.PrimitiveTopologyType = GetDX12TopologyType(topologyType);
    }

    void PipelineDesc::AddInputLayout(const std::vector<InputLayoutDesc>& inputLayouts)
    {
        // Runs before the loop, which writes into an array of fixed size without checking the
        // index itself.
        CheckInputLayout(inputLayouts);
        PipelineDescInternal& state = *m_pPipelineImpl;
        // A second call replaces the layout. Elements left over from a longer earlier one remain
        // in the array, but this count keeps them out of the pipeline.
        state.InputElementCount     = static_cast<uint32_t>(inputLayouts.size());
        for (size_t i = 0; i < inputLayouts.size(); ++i)
        {
            const InputLayoutDesc&    entry    = inputLayouts[i];
            const VertexSemantic      semantic = GetVertexSemantic(entry.AttributeType);
            D3D12_INPUT_ELEMENT_DESC& element  = state.InputElements[i];
            // Only the pointer is stored, which is enough because the names are string literals.
            element.SemanticName         = semantic.Name;
            element.SemanticIndex        = semantic.Index;
            element.Format               = GetDXGIFormat(entry.Format);
            element.InputSlot            = entry.InputSlot;
            element.AlignedByteOffset    = entry.AttributeOffset;
            // D3D12 requires a step rate of 0 for per-vertex data, so this line and the next
            // belong together. Per-instance input cannot be expressed here.
            element.InputSlotClass       = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
            element.InstanceDataStepRate = 0;
        }
        // The elements move with the record, so the pipeline build points at them.
        state.Graphics.InputLayout = { nullptr, state.InputElementCount };
    }

} // namespace vessra
