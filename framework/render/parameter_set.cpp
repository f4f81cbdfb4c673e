/*
 * Holds the root signature and external view table of a set, and finds the binding description
 * that covers a register by scanning from the first description of its type.
 */
#include "parameter_set.h"

#include "core/assert.h"

namespace vessra
{
    ParameterSet::ParameterSet(RootSignature* pRootSignature, ResourceView* pExternalViews)
        : m_pRootSignature(pRootSignature)
        , m_pExternalViews(pExternalViews)
    {
        if (pRootSignature == nullptr)
            CriticalError(L"A parameter set needs a root signature.");
    }

    uint32_t ParameterSet::GetBindingIndex(BindingType type, uint32_t slot, const wchar_t* label) const
    {
        const std::vector<BindingDesc>& descs = m_pRootSignature->GetBindingDescriptions();
        const int32_t                   first = m_pRootSignature->GetBindingDescOffset(type);
        if (first < 0)
            CriticalError(L"No binding description found for %ls", label);

        // Descriptions of one type must be adjacent, since meeting another type ends the scan with
        // an error.
        for (size_t i = static_cast<size_t>(first); i < descs.size(); ++i)
        {
            const BindingDesc& desc = descs[i];
            if (desc.Type != type)
                CriticalError(L"No binding description found for %ls", label);
            // Testing the lower bound first keeps the unsigned subtraction from wrapping; base 4
            // with count 3 covers slots 4 to 6.
            if (slot >= desc.BaseShaderRegister && slot - desc.BaseShaderRegister < desc.Count)
                return static_cast<uint32_t>(i);
        }
        CriticalError(L"Could not find %ls table containing requested slotIndex", label);
    }

} // namespace vessra
