/*
 * Collects shader bindings in a description and turns them into a native root signature. The Add
 * calls append parameters, ranges and static samplers to one record, refusing registers already
 * taken. ComputeRootSignatureLayout then sorts the parameters into root order by kind,
 * SerializeRootSignature writes them in that order, and BuildOnDevice creates the signature and
 * keeps the layout. The same layout must serve both the serialized blob and the stored bindings,
 * since the root indices recorded in it are positions in the blob.
 */
#include "root_signature_dx12.h"

#include "check_hresult_dx12.h"
#include "device_dx12.h"
#include "sampler_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/string_utils.h"

#include <algorithm>
#include <string>

namespace vessra
{
    namespace
    {
        // Root signature flags: input layouts allowed, hull, domain and geometry shaders see nothing.
        constexpr D3D12_ROOT_SIGNATURE_FLAGS kRootSignatureFlags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(
            D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT | D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
            D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS | D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS);

        // Tables in root order after the root descriptors and constants.
        constexpr BindingType kTableOrder[] = { BindingType::TextureSRV, BindingType::TextureUAV, BindingType::BufferSRV,
                                                BindingType::BufferUAV,  BindingType::CBV,        BindingType::Sampler };

        // The default covers texture and buffer SRVs and acceleration structures, which Direct3D
        // 12 binds as SRVs.
        D3D12_DESCRIPTOR_RANGE_TYPE GetRangeType(BindingType type)
        {
            switch (type)
            {
            case BindingType::TextureUAV:
            case BindingType::BufferUAV: return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
            case BindingType::CBV:       return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
            case BindingType::Sampler:   return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
            default:                     return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
            }
        }

        // Treats the ranges as half-open. Registers 0 to 3 (first 0, count 4) against first 4,
        // count 2: 0 < 6 holds but 4 < 4 does not, so they only touch. With first 3 instead, 3 < 4
        // holds and they overlap.
        bool RangesOverlap(uint32_t firstA, uint32_t countA, uint32_t firstB, uint32_t countB)
        {
            return firstA < firstB + countB && firstB < firstA + countA;
        }

        // A run of registers already in use. It carries no shader visibility, so the same register
        // cannot be declared once for vertex and once for pixel shaders.
        struct RegisterSpan
        {
            RegisterClass Class;
            uint32_t      First;
            uint32_t      Count;
        };

        // Gathers the registers taken by parameters and static samplers alike, so a sampler table
        // and a static sampler cannot claim the same s register.
        std::vector<RegisterSpan> RegisterSpans(const RootSignatureDescInternal& record)
        {
            std::vector<RegisterSpan> spans;
            for (const RootParameterDesc& parameter : record.Parameters)
            {
                const RegisterClass registerClass = GetRegisterClass(parameter.Kind);
                // These kinds have no descriptor range, so RangeIndex must not be read for them.
                // Each takes one register; for 32-bit constants that holds however many values it
                // carries.
                if (parameter.Kind == BindingType::RootConstant || parameter.Kind == BindingType::Root32BitConstant)
                    spans.push_back({ registerClass, parameter.ShaderRegister, 1 });
                else
                {
                    const D3D12_DESCRIPTOR_RANGE& range = record.Ranges[parameter.RangeIndex];
                    spans.push_back({ registerClass, range.BaseShaderRegister, range.NumDescriptors });
                }
            }
            for (const D3D12_STATIC_SAMPLER_DESC& sampler : record.StaticSamplers)
                spans.push_back({ RegisterClass::S, sampler.ShaderRegister, 1 });
            return spans;
        }

        // Two sets of one register class may not share a register (the message names the binding
        // number, register + class shift, as on Vulkan).
        void CheckOverlap(const RootSignatureDescInternal& record, BindingType type, uint32_t firstRegister, uint32_t count)
        {
            const RegisterClass registerClass = GetRegisterClass(type);
            for (const RegisterSpan& span : RegisterSpans(record))
            {
                if (span.Class == registerClass && RangesOverlap(span.First, span.Count, firstRegister, count))
                    CriticalError(L"There is already a binding at index %d.", static_cast<int>(firstRegister + GetBindingShift(type)));
            }
        }

        // Adds one descriptor table with a single range, so a set of any count costs one root
        // parameter.
        void AddTableSet(RootSignatureDesc& desc, BindingType type, uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
        {
            RootSignatureDescInternal& record = *desc.m_pSignatureBindings;
            // Runs before anything is appended, as the new range would otherwise be found to
            // overlap itself.
            CheckOverlap(record, type, firstRegister, count);

            D3D12_DESCRIPTOR_RANGE range            = {};
            range.RangeType                         = GetRangeType(type);
            range.NumDescriptors                    = count;
            range.BaseShaderRegister                = firstRegister;
            range.RegisterSpace                     = 0;
            range.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
            record.Ranges.push_back(range);

            RootParameterDesc parameter;
            parameter.Kind           = type;
            parameter.Visibility     = GetDX12ShaderVisibility(stages);
            // An index and not a pointer, because Ranges may reallocate as more sets are added.
            // SerializeRootSignature takes the addresses once the record is complete.
            parameter.RangeIndex     = static_cast<uint32_t>(record.Ranges.size() - 1);
            parameter.ShaderRegister = firstRegister;
            record.Parameters.push_back(parameter);
            desc.UpdatePipelineType(stages);
        }

        DeviceInternal* DeviceImpl() { return GetDevice()->GetImpl(); }
    } // namespace

    // [SECTION] Description

    RootSignatureDesc::RootSignatureDesc()
        : m_pSignatureBindings(std::make_unique<RootSignatureDescInternal>())
    {
    }

    RootSignatureDesc::~RootSignatureDesc() = default;

    void RootSignatureDesc::AddTextureSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::TextureSRV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddTextureUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::TextureUAV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddBufferSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::BufferSRV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddBufferUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::BufferUAV, firstRegister, stages, count);
    }

    // The kind stays AccelStruct in the record; the layout later files it under BufferSRV.
    void RootSignatureDesc::AddRTAccelerationStructureSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::AccelStruct, firstRegister, stages, count);
    }

    // Samplers bound at run time through a descriptor table, in contrast to AddSamplerSet, which
    // bakes them into the signature.
    void RootSignatureDesc::AddDynamicSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddTableSet(*this, BindingType::Sampler, firstRegister, stages, count);
    }

    // Adds one root descriptor per register and no table: first register 2 with count 3 gives
    // three parameters for b2, b3 and b4. Each root descriptor takes 2 of the 64 DWORDs a root
    // signature may use, where a table takes 1, so large counts are costly.
    void RootSignatureDesc::AddConstantBufferView(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        RootSignatureDescInternal& record = *m_pSignatureBindings;
        // Checks the whole run once, before the loop adds its first register.
        CheckOverlap(record, BindingType::RootConstant, firstRegister, count);
        for (uint32_t k = 0; k < count; ++k)
        {
            RootParameterDesc parameter;
            parameter.Kind           = BindingType::RootConstant;
            parameter.Visibility     = GetDX12ShaderVisibility(stages);
            parameter.ShaderRegister = firstRegister + k;
            record.Parameters.push_back(parameter);
        }
        UpdatePipelineType(stages);
    }

    // Static samplers become part of the signature itself. They add no root parameter, so they do
    // not appear in the layout and nothing is bound for them while recording.
    void RootSignatureDesc::AddSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count, const SamplerDesc* samplers)
    {
        // A null pointer is accepted with a count of 0, which adds no sampler; otherwise samplers
        // must point to count descriptions.
        if (count > 0 && samplers == nullptr)
            CriticalError(L"A static sampler set of %u samplers at register s%u was given no sampler descriptions.", count, firstRegister);

        RootSignatureDescInternal& record = *m_pSignatureBindings;
        CheckOverlap(record, BindingType::Sampler, firstRegister, count);
        for (uint32_t k = 0; k < count; ++k)
        {
            // The description supplies the filtering state; register, space and visibility belong
            // to the signature and are set here.
            D3D12_STATIC_SAMPLER_DESC sampler = GetDX12StaticSamplerDesc(samplers[k]);
            sampler.ShaderRegister            = firstRegister + k;
            sampler.RegisterSpace             = 0;
            sampler.ShaderVisibility          = GetDX12ShaderVisibility(stages);
            record.StaticSamplers.push_back(sampler);
        }
        UpdatePipelineType(stages);
    }

    // Direct3D 12 takes a single visibility per parameter, not a mask, so a combination of stages
    // has to widen to ALL.
    D3D12_SHADER_VISIBILITY GetDX12ShaderVisibility(ShaderBindStage stages)
    {
        // Compute shaders see only parameters with visibility ALL, so this test comes before the
        // graphics stages.
        if (HasStage(stages, ShaderBindStage::Compute))
            return D3D12_SHADER_VISIBILITY_ALL;
        const bool vertex = HasStage(stages, ShaderBindStage::Vertex);
        const bool pixel  = HasStage(stages, ShaderBindStage::Pixel);
        if (vertex && !pixel)
            return D3D12_SHADER_VISIBILITY_VERTEX;
        if (pixel && !vertex)
            return D3D12_SHADER_VISIBILITY_PIXEL;
        // Reached with both vertex and pixel set, or with neither.
        return D3D12_SHADER_VISIBILITY_ALL;
    }

    // [SECTION] Layout

    RootSignatureLayout ComputeRootSignatureLayout(const RootSignatureDescInternal& record)
    {
        // Example: a texture SRV table, then root descriptors b0 and b1, are parameters 0, 1 and
        // 2. RootOrder becomes 1, 2, 0, and FirstBinding is 0 for RootConstant and 2 for
        // TextureSRV. A kind without bindings keeps -1.
        RootSignatureLayout layout;
        layout.FirstBinding.fill(-1);

        // Bindings and RootOrder grow together, so a binding's index is also its root index. The
        // first index is noted before the push, while the list's size still equals the new entry's
        // position.
        auto append = [&](uint32_t parameterIndex, BindingType type, uint32_t baseRegister, uint32_t count) {
            int32_t& first = layout.FirstBinding[static_cast<uint32_t>(type)];
            if (first < 0)
                first = static_cast<int32_t>(layout.Bindings.size());
            const uint32_t rootIndex = static_cast<uint32_t>(layout.RootOrder.size());
            layout.Bindings.push_back({ type, baseRegister, rootIndex, count });
            layout.RootOrder.push_back(parameterIndex);
        };

        for (const RootParameterDesc& parameter : record.Parameters)
        {
            // Checked up front because append uses the kind as an index into FirstBinding.
            if (static_cast<uint32_t>(parameter.Kind) >= kBindingTypeCount)
                CriticalError(L"Unknown or unsuported root parameter type");
        }

        // Root descriptors, then root constants: each kind stays contiguous so a parameter set
        // finds every binding of a kind from its first one.
        for (BindingType rootKind : { BindingType::RootConstant, BindingType::Root32BitConstant })
        {
            // Scanning the parameters once per kind keeps those of one kind in the order they were
            // added.
            for (uint32_t i = 0; i < record.Parameters.size(); ++i)
            {
                const RootParameterDesc& parameter = record.Parameters[i];
                // The count differs in meaning by kind: one descriptor for a root descriptor, the
                // number of 32-bit values for constants, and the number of descriptors for the
                // tables below.
                if (parameter.Kind == rootKind)
                    append(i, rootKind, parameter.ShaderRegister, rootKind == BindingType::RootConstant ? 1 : parameter.Num32BitValues);
            }
        }

        for (BindingType tableKind : kTableOrder)
        {
            for (uint32_t i = 0; i < record.Parameters.size(); ++i)
            {
                const RootParameterDesc& parameter = record.Parameters[i];
                // Acceleration structures are SRVs: they join the buffer SRVs as that type.
                const BindingType kind = parameter.Kind == BindingType::AccelStruct ? BindingType::BufferSRV : parameter.Kind;
                // As acceleration structures are matched as buffer SRVs, the two mix in order of
                // addition, and FirstBinding for AccelStruct stays -1.
                if (kind != tableKind)
                    continue;
                const D3D12_DESCRIPTOR_RANGE& range = record.Ranges[parameter.RangeIndex];
                append(i, tableKind, range.BaseShaderRegister, range.NumDescriptors);
            }
        }

        // Each parameter must be placed exactly once. A kind that neither the root pass nor
        // kTableOrder handles would be left out and caught here, so a new table kind must be added
        // to that list.
        if (layout.RootOrder.size() != record.Parameters.size())
            CriticalError(L"Critical error remapping parameter indices");
        return layout;
    }

    ComRef<ID3DBlob> SerializeRootSignature(const wchar_t* name, const RootSignatureDescInternal& record,
                                            const RootSignatureLayout& layout)
    {
        // One native parameter per root index. The vector has its full size from the start and its
        // entries begin zeroed.
        std::vector<D3D12_ROOT_PARAMETER> parameters(layout.RootOrder.size());
        for (size_t rootIndex = 0; rootIndex < layout.RootOrder.size(); ++rootIndex)
        {
            // RootOrder maps the root index back to the parameter's place in the record.
            const RootParameterDesc& source = record.Parameters[layout.RootOrder[rootIndex]];
            D3D12_ROOT_PARAMETER&    target = parameters[rootIndex];
            target.ShaderVisibility         = source.Visibility;
            switch (source.Kind)
            {
            case BindingType::RootConstant:
                target.ParameterType             = D3D12_ROOT_PARAMETER_TYPE_CBV;
                target.Descriptor.ShaderRegister = source.ShaderRegister;
                target.Descriptor.RegisterSpace  = 0;
                break;
            case BindingType::Root32BitConstant:
                target.ParameterType            = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
                target.Constants.ShaderRegister = source.ShaderRegister;
                target.Constants.RegisterSpace  = 0;
                target.Constants.Num32BitValues = source.Num32BitValues;
                break;
            default:
                target.ParameterType                       = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
                target.DescriptorTable.NumDescriptorRanges = 1;
                // Points into the record, which must therefore stay unchanged until the serialize
                // call below has returned.
                target.DescriptorTable.pDescriptorRanges   = &record.Ranges[source.RangeIndex];
                break;
            }
        }

        D3D12_ROOT_SIGNATURE_DESC desc = {};
        desc.NumParameters             = static_cast<UINT>(parameters.size());
        desc.pParameters               = parameters.empty() ? nullptr : parameters.data();
        desc.NumStaticSamplers         = static_cast<UINT>(record.StaticSamplers.size());
        desc.pStaticSamplers           = record.StaticSamplers.empty() ? nullptr : record.StaticSamplers.data();
        desc.Flags                     = kRootSignatureFlags;

        ComRef<ID3DBlob> blob;
        ComRef<ID3DBlob> errors;
        // Version 1.0 has no descriptor or data flags, which is why the plain
        // D3D12_DESCRIPTOR_RANGE and D3D12_ROOT_PARAMETER types are enough.
        const HRESULT    hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.Put(), errors.Put());
        if (FAILED(hr) || !blob)
        {
            // The serializer's own text says which parameter is at fault, so it is preferred; the
            // result code is reported when there is no text.
            if (errors && errors->GetBufferSize() > 0)
            {
                // Built from the blob's pointer and size, so it does not rely on a terminating
                // zero.
                const std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
                CriticalError(L"Root signature %ls: %ls", name, StringToWString(text).c_str());
            }
            CriticalError(L"Failed to serialize root signature. (%ls: %ls)", name, GetHResultMessage(hr).c_str());
        }
        return blob;
    }

    // [SECTION] Root signature

    std::unique_ptr<RootSignature> RootSignature::CreateRootSignature(const wchar_t* name, const RootSignatureDesc& desc)
    {
        auto pSignature = std::make_unique<RootSignatureInternal>(name);
        pSignature->Build(desc);
        return pSignature;
    }

    RootSignatureInternal::RootSignatureInternal(const wchar_t* name)
        : RootSignature(name)
    {
    }

    // Uses the framework's current device, which must exist by now; BuildOnDevice does the same
    // work on a device given by the caller.
    void RootSignatureInternal::Build(const RootSignatureDesc& desc)
    {
        BuildOnDevice(DeviceImpl()->GetDX12Device(), desc);
    }

    // Nothing keeps a reference to desc: its ranges and samplers are serialized into the blob and
    // the rest is copied, so it may be changed or destroyed afterwards.
    void RootSignatureInternal::BuildOnDevice(ID3D12Device* pDevice, const RootSignatureDesc& desc)
    {
        const RootSignatureDescInternal& record = *desc.m_pSignatureBindings;
        RootSignatureLayout              layout = ComputeRootSignatureLayout(record);
        const ComRef<ID3DBlob>           blob   = SerializeRootSignature(m_name.c_str(), record, layout);

        ComRef<ID3D12RootSignature> rootSignature;
        // The first argument is the node mask, 0 for a single GPU.
        const HRESULT hr = pDevice->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                                                        rootSignature.PutVoid());
        if (FAILED(hr))
            CriticalError(L"Root signature %ls could not be created: %ls", m_name.c_str(), GetHResultMessage(hr).c_str());
        rootSignature->SetName(m_name.c_str());

        // The members are set last, after the native object exists, so the bindings and the
        // signature they index change together.
        m_pipelineType        = desc.m_pipelineType;
        m_bindingDescriptions = std::move(layout.Bindings);
        m_bindingDescOffsets  = layout.FirstBinding;
        m_rootSignature       = std::move(rootSignature);
    }

} // namespace vessra
