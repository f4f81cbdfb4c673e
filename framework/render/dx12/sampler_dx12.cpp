/*
 * Implements the sampler factory: the description is converted to its Direct3D 12 form once, at
 * construction, and read through GetDX12Desc.
 */
#include "sampler_dx12.h"

namespace vessra
{
    std::unique_ptr<Sampler> Sampler::CreateSampler(const wchar_t* name, const SamplerDesc& desc)
    {
        return std::make_unique<SamplerInternal>(name, desc);
    }

    SamplerInternal::SamplerInternal(const wchar_t* name, const SamplerDesc& desc)
        : Sampler(name, desc)
        , m_dx12Desc(GetDX12SamplerDesc(desc))
    {
    }

} // namespace vessra
