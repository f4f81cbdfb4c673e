#pragma once

#include "sampler_desc_dx12.h"

#include "render/sampler.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

namespace vessra
{
    // A Direct3D 12 sampler is a descriptor written where it is bound: the object keeps the
    // description in its descriptor form.
    class SamplerInternal final : public Sampler
    {
    public:
        SamplerInternal(const wchar_t* name, const SamplerDesc& desc);
        ~SamplerInternal() override = default;

        SamplerInternal*       GetImpl() override { return this; }
        const SamplerInternal* GetImpl() const override { return this; }

        const D3D12_SAMPLER_DESC& GetDX12Desc() const { return m_dx12Desc; }

    private:
        D3D12_SAMPLER_DESC m_dx12Desc = {};
    };

} // namespace vessra
