#pragma once

#include "command_list.h"
#include "resource_format.h"
#include "root_signature.h"
#include "sampler.h"
#include "shader_compiler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    enum class VertexAttributeType : uint32_t; // scene/mesh.h
    struct PipelineDescInternal;

    // A precompiled shader (SPIR-V with entry point "main" on Vulkan, DXBC on Direct3D 12).
    struct ShaderBlobDesc
    {
        const void* pData = nullptr; // not owned
        size_t      Size  = 0;       // bytes
        ShaderStage Stage = ShaderStage::Compute;
    };

    // A shader kept by a description. It owns copies of the caller's strings, so they may die
    // before the pipeline is built.
    struct PipelineShaderDesc
    {
        std::wstring Shader;
        std::wstring EntryPoint;
        std::wstring AdditionalArguments;
        bool         HasAdditionalArguments = false;
        ShaderStage  Stage                  = ShaderStage::Compute;
        ShaderModel  Model                  = ShaderModel::SM6_0;
        DefineList   Defines;

        // A build description whose strings point into this record.
        ShaderBuildDesc GetBuildDesc() const;
    };

    enum class Blend : uint32_t
    {
        Zero           = 0,
        One            = 1,
        SrcColor       = 2,
        DstColor       = 3,
        InvSrcColor    = 4,
        InvDstColor    = 5,
        SrcAlpha       = 6,
        DstAlpha       = 7,
        InvSrcAlpha    = 8,
        InvDstAlpha    = 9,
        SrcAlphaSat    = 10,
        BlendFactor    = 11,
        InvBlendFactor = 12,
    };

    enum class BlendOp : uint32_t
    {
        Add         = 0,
        Subtract    = 1,
        RevSubtract = 2,
        Min         = 3,
        Max         = 4,
    };

    // Bits 1 red, 2 green, 4 blue, 8 alpha.
    constexpr uint8_t kColorWriteAll = 0xF;

    struct BlendDesc
    {
        bool    BlendEnabled          = false;
        Blend   SourceBlendColor      = Blend::One;
        Blend   DestBlendColor        = Blend::Zero;
        BlendOp ColorOp               = BlendOp::Add;
        Blend   SourceBlendAlpha      = Blend::One;
        Blend   DestBlendAlpha        = Blend::Zero;
        BlendOp AlphaOp               = BlendOp::Add;
        uint8_t RenderTargetWriteMask = kColorWriteAll;
    };

    enum class StencilOp : uint32_t
    {
        Zero         = 0,
        Keep         = 1,
        Replace      = 2,
        IncrementSat = 3,
        DecrementSat = 4,
        Invert       = 5,
        Increment    = 6,
        Decrement    = 7,
    };

    struct StencilDesc
    {
        StencilOp      FailOp      = StencilOp::Keep;
        StencilOp      DepthFailOp = StencilOp::Keep;
        StencilOp      PassOp      = StencilOp::Keep;
        ComparisonFunc StencilFunc = ComparisonFunc::Always;
    };

    struct DepthDesc
    {
        bool           DepthEnable      = false;
        bool           DepthWriteEnable = false;
        ComparisonFunc DepthFunc        = ComparisonFunc::Always;
        bool           StencilEnable    = false;
        uint8_t        StencilReadMask  = 0xFF;
        uint8_t        StencilWriteMask = 0xFF;
        StencilDesc    FrontFace;
        StencilDesc    BackFace;
    };

    enum class CullMode : uint32_t
    {
        None  = 0,
        Front = 1,
        Back  = 2,
    };

    struct RasterDesc
    {
        bool     Wireframe             = false;
        CullMode CullingMode           = CullMode::Back;
        bool     FrontCounterClockwise = false;
        int32_t  DepthBias             = 0;
        float    DepthBiasClamp        = 0.0f;
        float    SlopeScaledDepthBias  = 0.0f;
        bool     DepthClip             = true; // clip at the depth range (no depth clamping)
        bool     MultisampleEnable     = false;
    };

    // One vertex attribute; its location is its position in the list.
    struct InputLayoutDesc
    {
        VertexAttributeType AttributeType;
        ResourceFormat      Format          = ResourceFormat::Unknown;
        uint32_t            InputSlot       = 0; // 0 .. kMaxVertexBindings - 1
        uint32_t            AttributeOffset = 0; // bytes inside the slot's vertex
    };

    enum class PrimitiveTopologyType : uint32_t
    {
        Undefined = 0,
        Point     = 1,
        Line      = 2,
        Triangle  = 3,
        Patch     = 4,
    };

    // Fixed sizes of the state record (render targets: kMaxRenderTargets of command_list.h).
    constexpr uint32_t kMaxVertexBindings = 11;
    constexpr uint32_t kMaxVertexAttributes = 11;

    // A pass: shaders, root signature and fixed-function state. Consumed by one pipeline build,
    // which takes over the state record.
    struct PipelineDesc
    {
        PipelineDesc();
        virtual ~PipelineDesc();

        PipelineDesc(const PipelineDesc&) = delete;
        // Copies the shader lists, Wave64 and the type and takes over other's state record;
        // other is left without one and serves no further build.
        PipelineDesc& operator=(PipelineDesc& other);

        // Adds FAR_DEPTH and NEAR_DEPTH to desc itself (unless present), then keeps a copy.
        void AddShaderDesc(ShaderBuildDesc& desc);
        void AddShaderBlobDesc(const ShaderBlobDesc& desc);
        void SetWave64(bool wave64) { m_isWave64 = wave64; }
        void SetRootSignature(RootSignature* pRootSignature);

        void AddRasterFormats(const std::vector<ResourceFormat>& colorFormats, ResourceFormat depthFormat = ResourceFormat::Unknown);
        void AddRasterFormat(const ResourceFormat& colorFormat, ResourceFormat depthFormat = ResourceFormat::Unknown);
        void AddRenderTargetFormats(uint32_t count, const ResourceFormat* pFormats, ResourceFormat depthFormat);
        void AddBlendStates(const std::vector<BlendDesc>& blendDescs, bool alphaToCoverage, bool independentBlend);
        void AddDepthState(const DepthDesc* pDepthDesc);
        void AddRasterStateDescription(const RasterDesc* pRasterDesc);
        void AddPrimitiveTopology(PrimitiveTopologyType topologyType);
        void AddInputLayout(const std::vector<InputLayoutDesc>& inputLayouts);

        const std::vector<PipelineShaderDesc>& GetShaderDescs() const { return m_shaderDescs; }
        const std::vector<ShaderBlobDesc>&  GetShaderBlobDescs() const { return m_shaderBlobDescs; }
        PipelineType                        GetPipelineType() const { return m_pipelineType; }
        bool                                IsWave64() const { return m_isWave64; }

        PipelineDescInternal*       GetImpl() { return m_pPipelineImpl.get(); }
        const PipelineDescInternal* GetImpl() const { return m_pPipelineImpl.get(); }

    private:
        void CheckShaderStage(ShaderStage stage);

        std::vector<PipelineShaderDesc>       m_shaderDescs;
        std::vector<ShaderBlobDesc>           m_shaderBlobDescs;
        bool                                  m_isWave64     = false;
        PipelineType                          m_pipelineType = PipelineType::Undefined;
        std::unique_ptr<PipelineDescInternal> m_pPipelineImpl;
    };

    // Limits every backend's state record keeps: past kMaxRenderTargets render targets are logged
    // and dropped, past kMaxRenderTargets blend states warned and dropped; more than
    // kMaxVertexAttributes attributes or a slot past kMaxVertexBindings is critical.
    uint32_t ClampRenderTargetCount(uint32_t count);
    size_t   ClampBlendStateCount(size_t count);
    void     CheckInputLayout(const std::vector<InputLayoutDesc>& inputLayouts);

    // "1.0"/"0.0", swapped with inverted depth (read once per process).
    const wchar_t* GetFarDepthDefine();
    const wchar_t* GetNearDepthDefine();
    // The inverted-depth switch as pipelines see it (configuration, read once; off without a framework).
    bool IsInvertedDepth();

} // namespace vessra
