#pragma once

#include "com_ref_dx12.h"

#include "render/pipeline_object.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class PipelineObjectInternal final : public PipelineObject
    {
    public:
        explicit PipelineObjectInternal(const wchar_t* name);
        ~PipelineObjectInternal() override = default;

        PipelineObjectInternal*       GetImpl() override { return this; }
        const PipelineObjectInternal* GetImpl() const override { return this; }
        void Build(PipelineDesc& desc, const std::vector<std::wstring>* extraArguments) override;

        // Builds on the given device (Build uses the framework's device).
        void BuildOnDevice(ID3D12Device* pDevice, PipelineDesc& desc, const std::vector<std::wstring>* extraArguments);

        ID3D12PipelineState* GetPipelineState() const { return m_pipelineState.Get(); }
        // The root signature the pipeline was built against (null before the first build).
        ID3D12RootSignature* GetDX12RootSignature() const;

    private:
        ComRef<ID3D12PipelineState> m_pipelineState;
    };

} // namespace vessra
