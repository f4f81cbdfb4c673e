/*
 * Holds the backend-neutral part of root signatures: how binding types map to register classes and
 * binding numbers, which pipeline a description serves, and how its sets are ordered. A type leads
 * to a register class, and the class to a shift that keeps equal register numbers of different
 * classes apart within one descriptor set. GroupBindingDescs produces the sorted list and
 * first-index table in the form that RootSignature's accessors expose.
 */
#include "root_signature.h"

#include "core/assert.h"

namespace vessra
{
    namespace
    {
        // Register shifts of the binding model, all in descriptor set 0.
        constexpr uint32_t kTShift = 0;
        // The shifts leave 1000 numbers each for t, s and u: register 5 becomes 5, 1005, 2005 or
        // 3005. A t, s or u register of 1000 or more would run into the next class's range.
        constexpr uint32_t kSShift = 1000;
        constexpr uint32_t kUShift = 2000;
        constexpr uint32_t kBShift = 3000;

        // Order in which binding descriptions are grouped by type.
        constexpr BindingType kGroupOrder[] = {
            BindingType::TextureSRV, BindingType::TextureUAV, BindingType::BufferSRV, BindingType::AccelStruct,
            BindingType::BufferUAV,  BindingType::CBV,        BindingType::Sampler,   BindingType::RootConstant,
        };
    } // namespace

    const wchar_t* GetBindingTypeLabel(BindingType type)
    {
        switch (type)
        {
        case BindingType::TextureSRV:        return L"TextureSRV";
        case BindingType::TextureUAV:        return L"TextureUAV";
        case BindingType::BufferSRV:         return L"BufferSRV";
        case BindingType::BufferUAV:         return L"BufferUAV";
        case BindingType::AccelStruct:       return L"AccelStruct";
        case BindingType::CBV:               return L"CBV";
        case BindingType::Sampler:           return L"Sampler";
        case BindingType::RootConstant:      return L"RootConstant";
        case BindingType::Root32BitConstant: return L"Root32BitConstant";
        case BindingType::Count:             break;
        }
        return L"Unknown";
    }

    RegisterClass GetRegisterClass(BindingType type)
    {
        switch (type)
        {
        case BindingType::TextureUAV:
        case BindingType::BufferUAV:
            return RegisterClass::U;
        case BindingType::Sampler:
            return RegisterClass::S;
        case BindingType::CBV:
        case BindingType::RootConstant:
        case BindingType::Root32BitConstant:
            return RegisterClass::B;
        // Texture and buffer SRVs and acceleration structures end up here, and so does a value
        // outside the enum.
        default:
            return RegisterClass::T;
        }
    }

    uint32_t GetBindingShift(BindingType type)
    {
        switch (GetRegisterClass(type))
        {
        case RegisterClass::T: return kTShift;
        case RegisterClass::U: return kUShift;
        case RegisterClass::S: return kSShift;
        case RegisterClass::B: return kBShift;
        }
        return kTShift;
    }

    void RootSignatureDesc::UpdatePipelineType(ShaderBindStage stages)
    {
        // Vertex and pixel stages count as one pipeline, so they can be added in either order or
        // together. A stage mask with no known bit leaves the type as it was.
        if (HasStage(stages, ShaderBindStage::Vertex) || HasStage(stages, ShaderBindStage::Pixel))
        {
            if (m_pipelineType != PipelineType::Undefined && m_pipelineType != PipelineType::Graphics)
                CriticalError(L"Root signature is already set for another pipeline than graphics.");
            m_pipelineType = PipelineType::Graphics;
        }
        // Tested after the graphics branch has stored its result, so a single mask of Vertex and
        // Compute also fails here.
        if (HasStage(stages, ShaderBindStage::Compute))
        {
            if (m_pipelineType != PipelineType::Undefined && m_pipelineType != PipelineType::Compute)
                CriticalError(L"Root signature is already set for another pipeline than compute.");
            m_pipelineType = PipelineType::Compute;
        }
    }

    RootSignature::RootSignature(const wchar_t* name)
        : m_name(name ? name : L"")
    {
        // The array has no initialiser of its own; without this, offsets read before Build would
        // be garbage instead of -1.
        m_bindingDescOffsets.fill(-1);
    }

    void GroupBindingDescs(const std::vector<BindingDesc>& sets, std::vector<BindingDesc>& grouped,
                           std::array<int32_t, kBindingTypeCount>& firstIndex)
    {
        // Types are checked before the outputs are touched. Root32BitConstant is not in the group
        // order, so it is rejected here instead of being silently dropped by the loop below.
        for (const BindingDesc& set : sets)
        {
            bool known = false;
            for (BindingType type : kGroupOrder)
                known = known || set.Type == type;
            if (!known)
                CriticalError(L"Unsupported binding type");
        }

        // The inputs must not be the same vector as the output, since this would empty them.
        grouped.clear();
        firstIndex.fill(-1);
        for (BindingType type : kGroupOrder)
        {
            for (const BindingDesc& set : sets)
            {
                if (set.Type != type)
                    continue;
                // Sets of Sampler, CBV, TextureSRV, Sampler become TextureSRV, CBV, Sampler,
                // Sampler, with first indices 0, 1 and 2 and -1 for the other types.
                int32_t& first = firstIndex[static_cast<uint32_t>(type)];
                if (first < 0)
                    first = static_cast<int32_t>(grouped.size());
                grouped.push_back(set);
            }
        }
    }

} // namespace vessra
