#pragma once

#include "resource_view.h"
#include "root_signature.h"

#include "core/resource_resized_listener.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vessra
{
    class Buffer;
    class CommandList;
    class GPUResource;
    class ParameterSetInternal;
    class PipelineObject;
    class Sampler;
    class Texture;
    class TLAS;
    struct BufferAddressInfo;

    // The resources bound to the registers of one root signature. Set resources by register,
    // then Bind before a draw or dispatch. A change after a Bind goes into a descriptor set the
    // GPU no longer reads (the set keeps as many copies as its use needs) and keeps every other
    // binding, so a set may be changed and bound any number of times per frame.
    class ParameterSet : public ResourceResizedListener
    {
    public:
        // externalViews: a view table the caller owns and fills; the set then writes its
        // descriptors from it at every Bind.
        static std::unique_ptr<ParameterSet> CreateParameterSet(RootSignature* pRootSignature,
                                                                ResourceView* pExternalViews = nullptr);

        ~ParameterSet() override = default;

        ParameterSet(const ParameterSet&)            = delete;
        ParameterSet& operator=(const ParameterSet&) = delete;

        // Writes the views of resizable resources again (after a resize, with the device idle).
        // The set listens to resizes only while it holds a resizable texture or buffer.
        void OnResourceResized() override = 0;

        // The buffer behind a per-draw constant buffer at register b slot; size is one block.
        virtual void SetRootConstantBufferResource(const GPUResource* pResource, uint64_t size, uint32_t slot) = 0;
        // -1 for mip, arraySize and firstSlice as in ResourceView::BindTextureResource.
        virtual void SetTextureSRV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip = -1,
                                   int32_t arraySize = -1, int32_t firstSlice = -1) = 0;
        virtual void SetTextureUAV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip = -1,
                                   int32_t arraySize = -1, int32_t firstSlice = -1) = 0;
        // The descriptor covers the whole buffer; firstElement and elementCount shape the view only.
        virtual void SetBufferSRV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement = -1, int32_t elementCount = -1) = 0;
        virtual void SetBufferUAV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement = -1, int32_t elementCount = -1) = 0;
        virtual void SetSampler(const Sampler* pSampler, uint32_t slot) = 0;
        virtual void SetAccelerationStructure(const TLAS* pTLAS, uint32_t slot) = 0;
        // The offset of this draw's constant block (the Offset of info) for register b slot.
        virtual void UpdateRootConstantBuffer(const BufferAddressInfo* pInfo, uint32_t slot) = 0;
        // count 32-bit values for the push-constant range declared for shaderRegister.
        virtual void UpdateRoot32BitConstant(uint32_t count, const void* pData, uint32_t shaderRegister) = 0;
        // After SetPipelineState with that pipeline, before the draw or dispatch.
        virtual void Bind(CommandList* pCmdList, const PipelineObject* pPipeline) = 0;

        // Position of the binding description of type holding slot; critical when none.
        uint32_t GetBindingIndex(BindingType type, uint32_t slot, const wchar_t* label) const;

        // Where each kind's views start in the external view table.
        void SetExternalViewOffset(BindingType type, uint32_t offset) { m_externalViewOffsets[static_cast<uint32_t>(type)] = offset; }

        RootSignature* GetRootSignature() const { return m_pRootSignature; }

    protected:
        ParameterSet(RootSignature* pRootSignature, ResourceView* pExternalViews);

        RootSignature*                             m_pRootSignature = nullptr; // not owned
        ResourceView*                              m_pExternalViews = nullptr; // not owned
        std::array<uint32_t, kBindingTypeCount>    m_externalViewOffsets = {};
    };

} // namespace vessra
