#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    struct SamplerDesc;
    class RootSignatureInternal;
    struct RootSignatureDescInternal;

    // Kinds of binding; the names are the labels parameter-set messages print.
    enum class BindingType : uint32_t
    {
        TextureSRV        = 0, // t
        TextureUAV        = 1, // u
        BufferSRV         = 2, // t
        BufferUAV         = 3, // u
        AccelStruct       = 4, // t
        CBV               = 5, // b, nothing adds it in this build
        Sampler           = 6, // s
        RootConstant      = 7, // b, dynamic uniform buffer
        Root32BitConstant = 8, // b, push constants
        Count             = 9,
    };

    constexpr uint32_t kBindingTypeCount = static_cast<uint32_t>(BindingType::Count);

    // The register class a binding type lives in; two sets of one class may not overlap.
    enum class RegisterClass : uint32_t
    {
        T, // shader resources
        U, // unordered access
        S, // samplers
        B, // constant buffers
    };

    // Stages that see a binding (bit set).
    enum class ShaderBindStage : uint32_t
    {
        Vertex  = 0x1,
        Pixel   = 0x2,
        Compute = 0x4,
    };

    constexpr ShaderBindStage operator|(ShaderBindStage a, ShaderBindStage b)
    {
        return static_cast<ShaderBindStage>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    constexpr bool HasStage(ShaderBindStage stages, ShaderBindStage stage)
    {
        return (static_cast<uint32_t>(stages) & static_cast<uint32_t>(stage)) != 0;
    }

    enum class PipelineType : uint32_t
    {
        Undefined = 0,
        Graphics  = 1,
        Compute   = 2,
    };

    // One API-neutral binding description.
    struct BindingDesc
    {
        BindingType Type               = BindingType::TextureSRV;
        uint32_t    BaseShaderRegister = 0; // first register of the set
        uint32_t    BindingIndex       = 0; // the set's first binding number (register + shift)
        uint32_t    Count              = 0;
    };

    // "TextureSRV", "TextureUAV", ...; "Unknown" outside the table.
    const wchar_t* GetBindingTypeLabel(BindingType type);
    RegisterClass  GetRegisterClass(BindingType type);
    // Binding number = register + this shift (t 0, s 1000, u 2000, b 3000).
    uint32_t       GetBindingShift(BindingType type);

    // Register ranges by kind and stage. A description serves graphics or compute, never both.
    struct RootSignatureDesc
    {
        RootSignatureDesc();
        virtual ~RootSignatureDesc();

        RootSignatureDesc(const RootSignatureDesc&)            = delete;
        RootSignatureDesc& operator=(const RootSignatureDesc&) = delete;

        void AddTextureSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        void AddTextureUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        void AddBufferSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        void AddBufferUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        void AddRTAccelerationStructureSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        // Samplers set later through the parameter set.
        void AddDynamicSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);
        // Samplers fixed in the layout: samplers points to count descriptions, copied in order.
        void AddSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count, const SamplerDesc* samplers);
        // A per-draw constant buffer (dynamic uniform buffer) at b registers.
        void AddConstantBufferView(uint32_t firstRegister, ShaderBindStage stages, uint32_t count);

        // Critical when stages would mix graphics and compute in one description.
        void UpdatePipelineType(ShaderBindStage stages);

        PipelineType                               m_pipelineType = PipelineType::Undefined;
        std::unique_ptr<RootSignatureDescInternal> m_pSignatureBindings; // backend record
    };

    // The binding layout pipelines are built against and parameter sets are made for.
    class RootSignature
    {
    public:
        // Builds from desc (which may be destroyed right after); ends the program when the device
        // cannot hold the layout, naming the signature and the limit.
        static std::unique_ptr<RootSignature> CreateRootSignature(const wchar_t* name, const RootSignatureDesc& desc);

        virtual ~RootSignature() = default;

        RootSignature(const RootSignature&)            = delete;
        RootSignature& operator=(const RootSignature&) = delete;

        virtual RootSignatureInternal*       GetImpl()       = 0;
        virtual const RootSignatureInternal* GetImpl() const = 0;
        virtual void                         Build(const RootSignatureDesc& desc) = 0;

        PipelineType                            GetPipelineType() const { return m_pipelineType; }
        const std::wstring&                     GetName() const { return m_name; }
        const std::vector<BindingDesc>&         GetBindingDescriptions() const { return m_bindingDescriptions; }
        // Index of the first description of the type in GetBindingDescriptions, -1 when none.
        int32_t GetBindingDescOffset(BindingType type) const { return m_bindingDescOffsets[static_cast<uint32_t>(type)]; }

    protected:
        explicit RootSignature(const wchar_t* name);

        PipelineType                              m_pipelineType = PipelineType::Undefined;
        std::wstring                              m_name;
        std::vector<BindingDesc>                  m_bindingDescriptions;
        std::array<int32_t, kBindingTypeCount>    m_bindingDescOffsets;
    };

    // Groups binding sets by type in the fixed group order (TextureSRV, TextureUAV, BufferSRV,
    // AccelStruct, BufferUAV, CBV, Sampler, RootConstant), keeping the order added within a group,
    // and records the first index of each type (-1 when none). Pure.
    void GroupBindingDescs(const std::vector<BindingDesc>& sets, std::vector<BindingDesc>& grouped,
                           std::array<int32_t, kBindingTypeCount>& firstIndex);

} // namespace vessra
