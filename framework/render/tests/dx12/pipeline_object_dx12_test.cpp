/*
 * Checks the road from an engine pipeline description to Direct3D 12 pipeline objects. The first
 * group needs no device: it passes enum values, unknown ones included, to the conversion functions
 * and reads the native record behind a description after its Add functions ran. The second group
 * compiles HLSL held in string literals, builds a root signature, and hands both to a pipeline
 * object through a description whose state the build takes away. Fatal cases show up as a thrown
 * int together with a logged message, so a LogCapture is set up before the call that is expected
 * to fail.
 */
#include "dx12_test_fixture.h"

#include "../log_capture.h"

#include "render/dx12/indirect_workload_dx12.h"
#include "render/dx12/pipeline_desc_dx12.h"
#include "render/dx12/pipeline_object_dx12.h"
#include "render/dx12/root_signature_dx12.h"
#include "render/dx12/shader_compiler_dx12.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vessra;

namespace
{
    // [SECTION] Conversions and the state record (no device)

    TEST(PipelineDescDX12Test, DepthComparisonsSwapOnlyTheOrderedOnesWithInvertedDepth)
    {
        // With inverted depth, nearer surfaces hold larger values, so Less has to become GREATER
        // and LessEqual GREATER_EQUAL, and the other way round. Never, Equal, NotEqual and Always
        // do not depend on the direction and stay the same. The value 42 matches none of the named
        // comparisons and must give NEVER in both modes.
        const struct
        {
            ComparisonFunc        Func;
            D3D12_COMPARISON_FUNC Normal;
            D3D12_COMPARISON_FUNC Inverted;
        } cases[] = {
            { ComparisonFunc::Never, D3D12_COMPARISON_FUNC_NEVER, D3D12_COMPARISON_FUNC_NEVER },
            { ComparisonFunc::Less, D3D12_COMPARISON_FUNC_LESS, D3D12_COMPARISON_FUNC_GREATER },
            { ComparisonFunc::Equal, D3D12_COMPARISON_FUNC_EQUAL, D3D12_COMPARISON_FUNC_EQUAL },
            { ComparisonFunc::LessEqual, D3D12_COMPARISON_FUNC_LESS_EQUAL, D3D12_COMPARISON_FUNC_GREATER_EQUAL },
            { ComparisonFunc::Greater, D3D12_COMPARISON_FUNC_GREATER, D3D12_COMPARISON_FUNC_LESS },
            { ComparisonFunc::NotEqual, D3D12_COMPARISON_FUNC_NOT_EQUAL, D3D12_COMPARISON_FUNC_NOT_EQUAL },
            { ComparisonFunc::GreaterEqual, D3D12_COMPARISON_FUNC_GREATER_EQUAL, D3D12_COMPARISON_FUNC_LESS_EQUAL },
            { ComparisonFunc::Always, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_ALWAYS },
            { static_cast<ComparisonFunc>(42), D3D12_COMPARISON_FUNC_NEVER, D3D12_COMPARISON_FUNC_NEVER },
        };
        for (const auto& c : cases)
        {
            // The rows share the same two expectations, so the number of the comparison is what
            // tells which row failed.
            SCOPED_TRACE(static_cast<uint32_t>(c.Func));
            EXPECT_EQ(GetDX12DepthComparisonFunc(c.Func, false), c.Normal);
            EXPECT_EQ(GetDX12DepthComparisonFunc(c.Func, true), c.Inverted);
        }
    }

    TEST(PipelineDescDX12Test, BlendAndStencilConversions)
    {
        // Each row pairs an engine factor with its native one. The last row casts 99, which
        // matches no named factor, and pins the fallback to ZERO.
        const std::pair<Blend, D3D12_BLEND> blends[] = {
            { Blend::Zero, D3D12_BLEND_ZERO },
            { Blend::One, D3D12_BLEND_ONE },
            { Blend::SrcColor, D3D12_BLEND_SRC_COLOR },
            { Blend::DstColor, D3D12_BLEND_DEST_COLOR },
            { Blend::InvSrcColor, D3D12_BLEND_INV_SRC_COLOR },
            { Blend::InvDstColor, D3D12_BLEND_INV_DEST_COLOR },
            { Blend::SrcAlpha, D3D12_BLEND_SRC_ALPHA },
            { Blend::DstAlpha, D3D12_BLEND_DEST_ALPHA },
            { Blend::InvSrcAlpha, D3D12_BLEND_INV_SRC_ALPHA },
            { Blend::InvDstAlpha, D3D12_BLEND_INV_DEST_ALPHA },
            { Blend::SrcAlphaSat, D3D12_BLEND_SRC_ALPHA_SAT },
            { Blend::BlendFactor, D3D12_BLEND_BLEND_FACTOR },
            { Blend::InvBlendFactor, D3D12_BLEND_INV_BLEND_FACTOR },
            { static_cast<Blend>(99), D3D12_BLEND_ZERO },
        };
        for (const auto& [blend, expected] : blends)
            EXPECT_EQ(GetDX12Blend(blend), expected) << static_cast<uint32_t>(blend);

        // The native INCR and DECR wrap round at the ends of the 8-bit stencil value while the
        // _SAT forms clamp. Swapping them would show only at 0 and 255 when rendering, so the
        // table keeps both pairs. An unknown operation gives ZERO, not KEEP.
        const std::pair<StencilOp, D3D12_STENCIL_OP> stencils[] = {
            { StencilOp::Zero, D3D12_STENCIL_OP_ZERO },
            { StencilOp::Keep, D3D12_STENCIL_OP_KEEP },
            { StencilOp::Replace, D3D12_STENCIL_OP_REPLACE },
            { StencilOp::IncrementSat, D3D12_STENCIL_OP_INCR_SAT },
            { StencilOp::DecrementSat, D3D12_STENCIL_OP_DECR_SAT },
            { StencilOp::Invert, D3D12_STENCIL_OP_INVERT },
            { StencilOp::Increment, D3D12_STENCIL_OP_INCR },
            { StencilOp::Decrement, D3D12_STENCIL_OP_DECR },
            { static_cast<StencilOp>(99), D3D12_STENCIL_OP_ZERO },
        };
        for (const auto& [op, expected] : stencils)
            EXPECT_EQ(GetDX12StencilOp(op), expected) << static_cast<uint32_t>(op);

        // Spot checks for the two smaller conversions. Their fallbacks differ: an unknown blend
        // operation becomes the ordinary ADD, while an unknown topology becomes UNDEFINED instead
        // of some usable type.
        EXPECT_EQ(GetDX12BlendOp(BlendOp::RevSubtract), D3D12_BLEND_OP_REV_SUBTRACT);
        EXPECT_EQ(GetDX12BlendOp(static_cast<BlendOp>(99)), D3D12_BLEND_OP_ADD);
        EXPECT_EQ(GetDX12TopologyType(PrimitiveTopologyType::Patch), D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH);
        EXPECT_EQ(GetDX12TopologyType(static_cast<PrimitiveTopologyType>(99)), D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED);
    }

    TEST(PipelineDescDX12Test, DefaultsAndAddFunctionsFillTheGraphicsDescription)
    {
        PipelineDesc desc;
        // A reference into the description's own state, so the expectations below see the effect
        // of each Add call without fetching it again. It is valid only while the description still
        // owns that state; building a pipeline takes it.
        const D3D12_GRAPHICS_PIPELINE_STATE_DESC& gfx = desc.GetImpl()->Graphics;
        // Without depth or raster state: no depth test, back faces culled.
        EXPECT_FALSE(gfx.DepthStencilState.DepthEnable);
        EXPECT_EQ(gfx.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
        EXPECT_TRUE(gfx.RasterizerState.DepthClipEnable);
        // All 32 sample bits are set. A zeroed mask would discard each sample, and nothing would
        // be drawn even though the rest of the state looked right.
        EXPECT_EQ(gfx.SampleMask, 0xFFFFFFFFu);
        EXPECT_EQ(gfx.SampleDesc.Count, 1u);
        // ALWAYS lets the stencil test pass by default, so a caller who turns stencil on without
        // choosing a comparison still gets fragments through.
        EXPECT_EQ(gfx.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
        // Index 7 is the last of the eight targets, which shows that the default write mask
        // reaches the end of the array and not just the first target.
        EXPECT_EQ(gfx.BlendState.RenderTarget[7].RenderTargetWriteMask, D3D12_COLOR_WRITE_ENABLE_ALL);

        // Values are picked to differ from what a zeroed or default state would hold: writes off
        // while the test is on, a read mask of 0x0F, and settings on the back face alone. A field
        // that is dropped or taken from the front face then shows up.
        DepthDesc depth;
        depth.DepthEnable           = true;
        depth.DepthWriteEnable      = false;
        depth.DepthFunc             = ComparisonFunc::LessEqual;
        depth.StencilEnable         = true;
        depth.StencilReadMask       = 0x0F;
        depth.BackFace.PassOp       = StencilOp::Replace;
        depth.BackFace.StencilFunc  = ComparisonFunc::Equal;
        desc.AddDepthState(&depth);
        EXPECT_TRUE(gfx.DepthStencilState.DepthEnable);
        EXPECT_EQ(gfx.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
        EXPECT_EQ(gfx.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_LESS_EQUAL);
        EXPECT_EQ(gfx.DepthStencilState.StencilReadMask, 0x0F);
        EXPECT_EQ(gfx.DepthStencilState.BackFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
        EXPECT_EQ(gfx.DepthStencilState.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);

        RasterDesc raster;
        raster.Wireframe         = true;
        raster.CullingMode       = CullMode::None;
        // A negative bias shows that the sign survives the copy into the native state.
        raster.DepthBias         = -3;
        raster.MultisampleEnable = true;
        desc.AddRasterStateDescription(&raster);
        EXPECT_EQ(gfx.RasterizerState.FillMode, D3D12_FILL_MODE_WIREFRAME);
        EXPECT_EQ(gfx.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
        EXPECT_EQ(gfx.RasterizerState.DepthBias, -3);
        EXPECT_TRUE(gfx.RasterizerState.MultisampleEnable);
        EXPECT_EQ(gfx.RasterizerState.ConservativeRaster, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF);

        // The attribute number decides both the semantic name and its index: 0 gives POSITION, 4
        // gives TEXCOORD with index 1, and 10 gives JOINTS with index 1. The second row also uses
        // slot 1 and offset 8, so that mixing up the two fields would be noticed.
        const std::vector<InputLayoutDesc> layout = {
            { VertexAttributeType(0), ResourceFormat::RGB32_FLOAT, 0, 0 },  // position
            { VertexAttributeType(4), ResourceFormat::RG32_FLOAT, 1, 8 },   // second texture coordinate
            { VertexAttributeType(10), ResourceFormat::RGBA16_UINT, 2, 0 }, // second joints
        };
        desc.AddInputLayout(layout);
        const PipelineDescInternal& state = *desc.GetImpl();
        // An assertion, because the lines below index the first three elements and would read
        // unfilled ones if the count were smaller.
        ASSERT_EQ(state.InputElementCount, 3u);
        EXPECT_STREQ(state.InputElements[0].SemanticName, "POSITION");
        EXPECT_STREQ(state.InputElements[1].SemanticName, "TEXCOORD");
        EXPECT_EQ(state.InputElements[1].SemanticIndex, 1u);
        EXPECT_EQ(state.InputElements[1].InputSlot, 1u);
        EXPECT_EQ(state.InputElements[1].AlignedByteOffset, 8u);
        EXPECT_EQ(state.InputElements[1].Format, DXGI_FORMAT_R32G32_FLOAT);
        EXPECT_STREQ(state.InputElements[2].SemanticName, "JOINTS");
        EXPECT_EQ(state.InputElements[2].SemanticIndex, 1u);
    }

    // Too much state is met in two ways. Surplus render targets and blend states are cut to eight
    // with a logged message and the call goes on, while an input layout that does not fit is fatal
    // and throws.
    TEST(PipelineDescDX12Test, OversizedStateIsClampedOrRefused)
    {
        PipelineDesc desc;
        const D3D12_GRAPHICS_PIPELINE_STATE_DESC& gfx = desc.GetImpl()->Graphics;
        {
            // Nine formats: the ninth would be written past the eight the description holds.
            const std::vector<ResourceFormat> formats(9, ResourceFormat::RGBA8_UNORM);
            LogCapture log;
            // The count drops from nine to eight, and the depth format passed in the same call
            // must still arrive, so clamping does not end the call early.
            desc.AddRenderTargetFormats(9, formats.data(), ResourceFormat::D32_FLOAT);
            EXPECT_TRUE(log.Contains(LogLevel::Error, L"Cannot set more than 8 render targets."));
            EXPECT_EQ(gfx.NumRenderTargets, 8u);
            EXPECT_EQ(gfx.DSVFormat, DXGI_FORMAT_D32_FLOAT);
        }
        {
            std::vector<BlendDesc> blends(9);
            // Makes the ninth entry differ from the eight default ones before it.
            blends[8].BlendEnabled = true;
            LogCapture log;
            desc.AddBlendStates(blends, false, true);
            EXPECT_TRUE(log.Contains(LogLevel::Warning, L"Cannot set more than 8 blend states."));
            // The flag is still set, so the call applies its other settings after dropping the
            // ninth blend state.
            EXPECT_TRUE(gfx.BlendState.IndependentBlendEnable);
        }
        {
            // Twelve entries are one more than the eleven an input layout may hold. Each uses slot
            // 0, so the count is what gets refused.
            const std::vector<InputLayoutDesc> tooMany(12, InputLayoutDesc{ VertexAttributeType(0), ResourceFormat::R32_FLOAT, 0, 0 });
            LogCapture log;
            EXPECT_THROW(desc.AddInputLayout(tooMany), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"An input layout holds 12 attributes; at most 11 are supported."));
        }
        {
            // A single attribute keeps the count well within its limit, which leaves slot 11 as
            // the reason for the throw.
            const std::vector<InputLayoutDesc> farSlot = { { VertexAttributeType(0), ResourceFormat::R32_FLOAT, 11, 0 } };
            LogCapture log;
            EXPECT_THROW(desc.AddInputLayout(farSlot), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Vertex input slot 11 is out of range"));
        }
    }

    TEST(IndirectWorkloadDX12Test, ArgumentRecordsAndUnknownTypes)
    {
        // The strides follow from the native argument records, which are made of 32-bit fields: a
        // draw has four (16 bytes), an indexed draw five (20 bytes) and a dispatch three (12
        // bytes).
        EXPECT_EQ(GetDX12IndirectArgumentStride(IndirectCommandType::Draw), 16u);
        EXPECT_EQ(GetDX12IndirectArgumentStride(IndirectCommandType::DrawIndexed), 20u);
        EXPECT_EQ(GetDX12IndirectArgumentStride(IndirectCommandType::Dispatch), 12u);
        EXPECT_EQ(GetDX12IndirectArgumentType(IndirectCommandType::DrawIndexed), D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED);

        // A workload without a command signature would be dereferenced when executed.
        LogCapture log;
        EXPECT_THROW(GetDX12IndirectArgumentType(static_cast<IndirectCommandType>(7)), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Unsupported command type for indirect workload."));
    }

    // [SECTION] Shaders and pipelines on the device

    constexpr wchar_t kComputeSource[] = LR"(
Texture2D<float4>          InputTexture : register(t0);
StructuredBuffer<float4>   InputItems   : register(t1);
SamplerState               PointSampler : register(s0);
RWStructuredBuffer<float4> Output       : register(u0);
cbuffer Constants : register(b0) { float4 Scale; uint Width; uint3 Padding; };

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    const float2 uv = (float2(id.xy) + 0.5) / float2(Width, Width);
    Output[id.y * Width + id.x] = InputTexture.SampleLevel(PointSampler, uv, 0) * Scale + InputItems[id.x];
}
)";

    // Both entry points live in one source and are compiled separately by name. The vertex inputs
    // POSITION and TEXCOORD0 have to agree with the input layout the test adds, and the constant
    // buffer b0 is read by PSMain alone, so the root signature needs it for the pixel stage only.
    constexpr wchar_t kGraphicsSource[] = LR"(
cbuffer DrawConstants : register(b0) { float4 Color; };
struct VertexIn  { float3 Position : POSITION; float2 UV : TEXCOORD0; };
struct VertexOut { float4 Position : SV_Position; float2 UV : TEXCOORD0; };

VertexOut VSMain(VertexIn input)
{
    VertexOut result;
    result.Position = float4(input.Position, 1.0);
    result.UV       = input.UV;
    return result;
}

float4 PSMain(VertexOut input) : SV_Target0
{
    return Color * input.UV.x;
}
)";

    // Describes one shader for the tests that compile from source. Shader model 6.0 is fixed here;
    // fields not set below keep the defaults of ShaderBuildDesc.
    ShaderBuildDesc MakeShaderDesc(const wchar_t* source, const wchar_t* entryPoint, ShaderStage stage)
    {
        ShaderBuildDesc desc;
        desc.shader     = source;
        desc.entryPoint = entryPoint;
        desc.stage      = stage;
        desc.model      = ShaderModel::SM6_0;
        return desc;
    }
} // namespace

namespace vessra
{
    // Device fixture for tests that need the shader compiler as well.
    class PipelineObjectDX12Test : public Dx12Test
    {
    protected:
        void SetUp() override
        {
            Dx12Test::SetUp();
            // Zero means success. A failed assertion in SetUp makes GoogleTest skip the test body,
            // so no test tries to compile without a compiler.
            ASSERT_EQ(InitShaderCompiler(), 0);
        }
    };

    // Compiles the same source with two argument lists and checks the container's header, then
    // feeds in shaders that must be refused with a fatal message.
    TEST_F(PipelineObjectDX12Test, CompileShaderGivesACheckedDXBCContainer)
    {
        // Optimised, and unoptimised with debug information as the debug-shader switch builds.
        const std::vector<std::wstring> debugArguments = { L"-Zi", L"-Od" };
        // A null list means no extra arguments. The cast is needed because a braced list in a
        // range-based for must have one element type, and a bare nullptr has its own.
        for (const std::vector<std::wstring>* pArguments : { static_cast<const std::vector<std::wstring>*>(nullptr), &debugArguments })
        {
            SCOPED_TRACE(pArguments ? "debug" : "optimised");
            ShaderBuildDesc desc = MakeShaderDesc(kComputeSource, L"CSMain", ShaderStage::Compute);
            const std::unique_ptr<ShaderBlob> pBlob = CompileShader(desc, pArguments);
            ASSERT_NE(pBlob, nullptr);
            // The fixed part of a DXBC header takes 32 bytes: a 4-byte tag, a 16-byte digest, then
            // version, total size and part count at 4 bytes each. Stopping here on a shorter blob
            // keeps the reads below inside it.
            ASSERT_GE(pBlob->Size(), 32u);
            EXPECT_EQ(std::memcmp(pBlob->Data(), "DXBC", 4), 0);
            // The total size follows 4 + 16 + 4 = 24 bytes of header, which is 32-bit word number
            // 6.
            EXPECT_EQ(pBlob->Data()[6], pBlob->Size()) << "the container's size field is the blob's size";
        }

        // What the translator refuses stops the program with the shader's name.
        const struct
        {
            const char*    Name;
            const wchar_t* Source;
            // Null where the source is refused as it stands. The 16-bit case needs the switch,
            // because without it the compiler treats half as a 32-bit float and there would be
            // nothing to refuse.
            const wchar_t* Argument;
            const wchar_t* Expected;
        } refused[] = {
            { "wave intrinsic",
              L"RWStructuredBuffer<uint> O : register(u0); [numthreads(8,1,1)] void CSMain(uint i : SV_GroupIndex) { O[i] = WaveGetLaneIndex(); }",
              nullptr, L"ShaderCodeString : ShaderCodeString: wave operations are not supported" },
            { "16-bit types",
              L"RWStructuredBuffer<float> O : register(u0); [numthreads(8,1,1)] void CSMain(uint i : SV_GroupIndex) { half h = (half)(float)i; O[i] = (float)(h * h); }",
              L"-enable-16bit-types", L"ShaderCodeString : ShaderCodeString: 16-bit types are not supported" },
        };
        for (const auto& c : refused)
        {
            SCOPED_TRACE(c.Name);
            ShaderBuildDesc desc = MakeShaderDesc(c.Source, L"CSMain", ShaderStage::Compute);
            // Stays empty when the row has no argument, so this loop passes an empty list where
            // the first loop passed null.
            std::vector<std::wstring> arguments;
            if (c.Argument)
                arguments.push_back(c.Argument);
            // Made anew for each row, so a message logged for one shader cannot satisfy the check
            // for the next.
            LogCapture log;
            EXPECT_THROW(CompileShader(desc, &arguments), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Expected));
        }
    }

    // Builds one pipeline of each kind from source. The order matters: the root signature is built
    // first, the description then collects shaders, signature and fixed state, and the pipeline is
    // built from it last.
    TEST_F(PipelineObjectDX12Test, ComputeAndGraphicsPipelinesBuildOnTheDevice)
    {
        // The layout mirrors the registers in kComputeSource: t0 texture, t1 buffer, u0 output, s0
        // sampler and b0 constants. The first argument is the register and the last the number of
        // registers. A register the shader uses but the root signature lacks would make pipeline
        // creation fail.
        RootSignatureDesc computeLayout;
        computeLayout.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        computeLayout.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        computeLayout.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        computeLayout.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        computeLayout.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        RootSignatureInternal computeSignature(L"ComputeLayout");
        computeSignature.BuildOnDevice(Device(), computeLayout);

        PipelineDesc computeDesc;
        ShaderBuildDesc computeShader = MakeShaderDesc(kComputeSource, L"CSMain", ShaderStage::Compute);
        computeDesc.AddShaderDesc(computeShader);
        computeDesc.SetRootSignature(&computeSignature);
        PipelineObjectInternal compute(L"ComputePipeline");
        compute.BuildOnDevice(Device(), computeDesc, nullptr);
        EXPECT_NE(compute.GetPipelineState(), nullptr);
        EXPECT_EQ(compute.GetPipelineType(), PipelineType::Compute);
        // After a build the description is empty and cannot serve a second pipeline, which is why
        // the graphics part below starts with a new one.
        EXPECT_EQ(computeDesc.GetImpl(), nullptr) << "the pipeline took the description's state";

        RootSignatureDesc graphicsLayout;
        // Visible to the pixel stage alone, which is enough because VSMain reads no constants.
        graphicsLayout.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        RootSignatureInternal graphicsSignature(L"GraphicsLayout");
        graphicsSignature.BuildOnDevice(Device(), graphicsLayout);

        PipelineDesc graphicsDesc;
        ShaderBuildDesc vertex = MakeShaderDesc(kGraphicsSource, L"VSMain", ShaderStage::Vertex);
        ShaderBuildDesc pixel  = MakeShaderDesc(kGraphicsSource, L"PSMain", ShaderStage::Pixel);
        graphicsDesc.AddShaderDesc(vertex);
        graphicsDesc.AddShaderDesc(pixel);
        graphicsDesc.SetRootSignature(&graphicsSignature);
        // A graphics pipeline fixes the formats it draws into. PSMain writes one colour target,
        // and the depth format is needed because the depth test is turned on below.
        graphicsDesc.AddRasterFormat(ResourceFormat::RGBA8_UNORM, ResourceFormat::D32_FLOAT);
        DepthDesc depth;
        depth.DepthEnable      = true;
        depth.DepthWriteEnable = true;
        depth.DepthFunc        = ComparisonFunc::Less;
        graphicsDesc.AddDepthState(&depth);
        // Both attributes are read from slot 0, one after the other: the position takes three
        // 4-byte floats, so the texture coordinate starts at byte 12. Attribute 3 is the first
        // texture coordinate and matches TEXCOORD0 in the shader.
        graphicsDesc.AddInputLayout({ { VertexAttributeType(0), ResourceFormat::RGB32_FLOAT, 0, 0 },
                                      { VertexAttributeType(3), ResourceFormat::RG32_FLOAT, 0, 12 } });
        PipelineObjectInternal graphics(L"GraphicsPipeline");
        graphics.BuildOnDevice(Device(), graphicsDesc, nullptr);
        EXPECT_NE(graphics.GetPipelineState(), nullptr);
        EXPECT_EQ(graphics.GetPipelineType(), PipelineType::Graphics);
    }

    // A precompiled shader with a null pointer and size zero must stop the build with a message,
    // before it ends up as a pipeline without code.
    TEST_F(PipelineObjectDX12Test, AShaderWithoutCodeIsCritical)
    {
        // The root signature is a valid one, so the missing code is what the build trips over.
        RootSignatureDesc layout;
        layout.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        RootSignatureInternal signature(L"NoCode");
        signature.BuildOnDevice(Device(), layout);

        PipelineDesc desc;
        desc.AddShaderBlobDesc({ nullptr, 0, ShaderStage::Compute });
        desc.SetRootSignature(&signature);
        PipelineObjectInternal pipeline(L"NoCodePipeline");
        LogCapture log;
        EXPECT_THROW(pipeline.BuildOnDevice(Device(), desc, nullptr), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"a precompiled shader has no code"));
        // The throw leaves the pipeline object without a state, so a caller that catches it can
        // still tell that nothing was built.
        EXPECT_EQ(pipeline.GetPipelineState(), nullptr);
    }

    // Creates a workload for each of the three command types on the device.
    TEST_F(PipelineObjectDX12Test, IndirectWorkloadsHaveCommandSignatures)
    {
        for (IndirectCommandType type : { IndirectCommandType::Draw, IndirectCommandType::DrawIndexed, IndirectCommandType::Dispatch })
        {
            IndirectWorkloadInternal workload(Device(), type);
            EXPECT_NE(workload.GetCommandSignature(), nullptr);
            // The workload must report the same stride as the free function, since the GPU steps
            // through the argument buffer by the command signature's stride. Two different values
            // would make it read the second record from the wrong place.
            EXPECT_EQ(workload.GetArgumentStride(), GetDX12IndirectArgumentStride(type));
        }
    }

} // namespace vessra
