#pragma once

#include "com_ref_dx12.h"

#include "render/root_signature.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vessra
{
    // One parameter of a description, in the order of the calls that added it.
    struct RootParameterDesc
    {
        BindingType             Kind           = BindingType::TextureSRV;
        D3D12_SHADER_VISIBILITY Visibility     = D3D12_SHADER_VISIBILITY_ALL;
        uint32_t                RangeIndex     = 0; // tables: index into Ranges
        uint32_t                ShaderRegister = 0; // root descriptors and constants
        uint32_t                Num32BitValues = 0; // Root32BitConstant only
    };

    // The backend record of a RootSignatureDesc.
    struct RootSignatureDescInternal
    {
        std::vector<RootParameterDesc>         Parameters;
        std::vector<D3D12_DESCRIPTOR_RANGE>    Ranges;
        std::vector<D3D12_STATIC_SAMPLER_DESC> StaticSamplers;
    };

    // Compute in the mask -> ALL; vertex alone -> VERTEX; pixel alone -> PIXEL; else ALL.
    D3D12_SHADER_VISIBILITY GetDX12ShaderVisibility(ShaderBindStage stages);

    // Where each parameter of a description lands: root constant buffers, then 32-bit constant
    // blocks, each a root parameter of its own, then one descriptor table per set grouped by type
    // (TextureSRV, TextureUAV, BufferSRV with acceleration structures, BufferUAV, CBV, Sampler).
    // Bindings carry their root parameter index in BindingIndex. Pure.
    struct RootSignatureLayout
    {
        std::vector<BindingDesc>               Bindings;
        std::array<int32_t, kBindingTypeCount> FirstBinding;
        std::vector<uint32_t>                  RootOrder; // description parameter of each root parameter
    };

    RootSignatureLayout ComputeRootSignatureLayout(const RootSignatureDescInternal& record);

    // The serialised root signature (version 1.0) of a description laid out as layout; fatal with
    // the serialiser's text when it refuses, naming the signature.
    ComRef<ID3DBlob> SerializeRootSignature(const wchar_t* name, const RootSignatureDescInternal& record,
                                            const RootSignatureLayout& layout);

    class RootSignatureInternal final : public RootSignature
    {
    public:
        explicit RootSignatureInternal(const wchar_t* name);
        ~RootSignatureInternal() override = default;

        RootSignatureInternal*       GetImpl() override { return this; }
        const RootSignatureInternal* GetImpl() const override { return this; }
        void                         Build(const RootSignatureDesc& desc) override;

        // Builds on the given device (Build uses the framework's device).
        void BuildOnDevice(ID3D12Device* pDevice, const RootSignatureDesc& desc);

        ID3D12RootSignature* GetDX12RootSignature() const { return m_rootSignature.Get(); }

    private:
        ComRef<ID3D12RootSignature> m_rootSignature;
    };

} // namespace vessra
