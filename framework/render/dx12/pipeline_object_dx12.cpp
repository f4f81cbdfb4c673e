/*
 * Builds a D3D12 pipeline state from a pipeline description. The build takes over the
 * description's D3D12 record, compiles the listed shaders, adds precompiled ones, and points the
 * record's stage slots at their bytecode before creating a graphics or compute state. The bytecode
 * has to stay alive until that creation returns, after which the slots are cleared. The
 * description remains in the object, since the root signature is looked up through it later. A
 * description can be built from once, because its record is gone afterwards.
 */
#include "pipeline_object_dx12.h"

#include "check_hresult_dx12.h"
#include "device_dx12.h"
#include "pipeline_desc_dx12.h"
#include "root_signature_dx12.h"

#include "core/assert.h"
#include "core/framework.h"

namespace vessra
{
    namespace
    {
        // Shader text longer than this is not repeated in messages.
        constexpr size_t kShownShaderText = 128;

        // Returns the place inside the record where the stage's bytecode belongs. A second shader
        // for the same stage overwrites the first.
        D3D12_SHADER_BYTECODE* ShaderSlot(PipelineDescInternal& state, ShaderStage stage)
        {
            switch (stage)
            {
            case ShaderStage::Vertex:   return &state.Graphics.VS;
            case ShaderStage::Pixel:    return &state.Graphics.PS;
            case ShaderStage::Hull:     return &state.Graphics.HS;
            case ShaderStage::Domain:   return &state.Graphics.DS;
            case ShaderStage::Geometry: return &state.Graphics.GS;
            case ShaderStage::Compute:  return &state.Compute.CS;
            }
            // No value is returned after this call, so the function depends on CriticalError not
            // returning.
            CriticalError(L"Invalid shader stage requested");
        }
    } // namespace

    std::unique_ptr<PipelineObject> PipelineObject::CreatePipelineObject(const wchar_t* name, PipelineDesc& desc,
                                                                         const std::vector<std::wstring>* extraArguments)
    {
        auto pPipeline = std::make_unique<PipelineObjectInternal>(name);
        pPipeline->Build(desc, extraArguments);
        return pPipeline;
    }

    PipelineObjectInternal::PipelineObjectInternal(const wchar_t* name)
        : PipelineObject(name)
    {
    }

    // Follows the raw root signature pointer kept in the description, so that object must still
    // exist when this is called. Before the first build the pointer is null and so is the result.
    ID3D12RootSignature* PipelineObjectInternal::GetDX12RootSignature() const
    {
        const PipelineDescInternal* pState = m_desc.GetImpl();
        return pState && pState->pRootSignature ? pState->pRootSignature->GetImpl()->GetDX12RootSignature() : nullptr;
    }

    void PipelineObjectInternal::Build(PipelineDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        BuildOnDevice(GetDevice()->GetImpl()->GetDX12Device(), desc, extraArguments);
    }

    void PipelineObjectInternal::BuildOnDevice(ID3D12Device* pDevice, PipelineDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        // This assignment moves the D3D12 record out of the caller's desc and copies the rest. The
        // caller's object is left without a record, which is how the check below recognizes a
        // description used twice.
        m_desc         = desc;
        m_pipelineType = m_desc.GetPipelineType();
        if (m_desc.GetImpl() == nullptr)
            CriticalError(L"Pipeline %ls: its description was already used for another pipeline.", m_name.c_str());
        PipelineDescInternal& state = *m_desc.GetImpl();
        if (state.pRootSignature == nullptr)
            CriticalError(L"Pipeline %ls has no root signature.", m_name.c_str());
        // Checked before any shader is compiled; the creation code further down treats everything
        // that is not compute as graphics.
        if (m_pipelineType != PipelineType::Graphics && m_pipelineType != PipelineType::Compute)
            CriticalError(L"Unable to build pipeline of unknown type");

        // Bytecode lives until the pipeline state exists.
        std::vector<std::unique_ptr<ShaderBlob>> blobs;
        uint32_t                                 shaderCount = 0;
        for (const PipelineShaderDesc& shader : m_desc.GetShaderDescs())
        {
            // A copy, so the two platform defines do not end up in the stored description.
            ShaderBuildDesc buildDesc       = shader.GetBuildDesc();
            buildDesc.defines[L"_DX12"]     = L"";
            buildDesc.defines[L"_HLSL"]     = L"";
            const bool compute              = shader.Stage == ShaderStage::Compute;
            // The extra arguments reach compute shaders only; graphics stages are compiled without
            // them.
            std::unique_ptr<ShaderBlob> pBlob = CompileShader(buildDesc, compute ? extraArguments : nullptr);
            // Without bytecode the pipeline would have an empty stage.
            if (!pBlob)
                CriticalError(L"Pipeline %ls: shader %ls (%ls) produced no code.", m_name.c_str(),
                              shader.Shader.size() < kShownShaderText ? shader.Shader.c_str() : L"text", shader.EntryPoint.c_str());
            *ShaderSlot(state, shader.Stage) = { pBlob->Data(), pBlob->Size() };
            // Moving the unique_ptr leaves the blob itself in place, so the slot's pointer into it
            // survives this move and any growth of the vector.
            blobs.push_back(std::move(pBlob));
            ++shaderCount;
        }
        // Precompiled code is referenced, not copied, so the caller's memory must stay valid until
        // the pipeline state is created. These come after the compiled shaders and win if both
        // supply the same stage.
        for (const ShaderBlobDesc& blob : m_desc.GetShaderBlobDescs())
        {
            if (blob.pData == nullptr || blob.Size == 0)
                CriticalError(L"Pipeline %ls: a precompiled shader has no code.", m_name.c_str());
            *ShaderSlot(state, blob.Stage) = { blob.pData, blob.Size };
            ++shaderCount;
        }

        ID3D12RootSignature* pRootSignature = state.pRootSignature->GetImpl()->GetDX12RootSignature();
        ComRef<ID3D12PipelineState> pipelineState;
        HRESULT                     hr = S_OK;
        if (m_pipelineType == PipelineType::Compute)
        {
            if (shaderCount == 0)
                CriticalError(L"The compute pipeline description doesn't have exactly one shader. (%ls has none)", m_name.c_str());
            // More than one shader is only logged. Creation goes on with the compute slot, which
            // holds the last compute shader written to it.
            if (shaderCount != 1)
                LogError(L"The compute pipeline description doesn't have exactly one shader.");
            state.Compute.pRootSignature = pRootSignature;
            hr = pDevice->CreateComputePipelineState(&state.Compute, IID_ID3D12PipelineState, pipelineState.PutVoid());
        }
        else
        {
            state.Graphics.pRootSignature                 = pRootSignature;
            // The pointer goes to the array in the record this object now owns. Without input
            // elements it is null with a count of 0, as for pipelines that generate their vertices
            // in the shader.
            state.Graphics.InputLayout.pInputElementDescs = state.InputElementCount > 0 ? state.InputElements.data() : nullptr;
            state.Graphics.InputLayout.NumElements        = state.InputElementCount;
            hr = pDevice->CreateGraphicsPipelineState(&state.Graphics, IID_ID3D12PipelineState, pipelineState.PutVoid());
        }
        if (FAILED(hr))
            CriticalError(L"Pipeline %ls could not be created: %ls", m_name.c_str(), GetHResultMessage(hr).c_str());

        // The bytecode goes with the blobs: the description keeps no pointers into them.
        state.Graphics.VS = state.Graphics.PS = state.Graphics.HS = state.Graphics.DS = state.Graphics.GS = {};
        // Must come after creation, because the driver reads the bytecode during that call.
        state.Compute.CS = {};
        pipelineState->SetName(m_name.c_str());
        // The member is replaced only after creation has succeeded; until then the new state is
        // held by the local reference.
        m_pipelineState = std::move(pipelineState);
    }

} // namespace vessra
