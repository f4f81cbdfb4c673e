#pragma once

#include "render/copy_scheduler.h"
#include "render/parameter_set.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    // A parameter set on Direct3D 12. Views are written into CPU-only staging descriptors (and
    // sampler descriptions); a Bind after a change copies them, and the views of an external
    // table as they are at that Bind, into a shader-visible copy the GPU no longer reads, chosen
    // like the Vulkan descriptor-set copies, so a change never reaches work recorded earlier.
    // Root constant buffers and 32-bit constants are root arguments: the latest value of each is
    // set at every Bind.
    class ParameterSetInternal final : public ParameterSet
    {
    public:
        ParameterSetInternal(RootSignature* pRootSignature, ResourceView* pExternalViews);
        ~ParameterSetInternal() override;

        void OnResourceResized() override;
        void SetRootConstantBufferResource(const GPUResource* pResource, uint64_t size, uint32_t slot) override;
        void SetTextureSRV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip, int32_t arraySize,
                           int32_t firstSlice) override;
        void SetTextureUAV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip, int32_t arraySize,
                           int32_t firstSlice) override;
        void SetBufferSRV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount) override;
        void SetBufferUAV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount) override;
        void SetSampler(const Sampler* pSampler, uint32_t slot) override;
        void SetAccelerationStructure(const TLAS* pTLAS, uint32_t slot) override;
        void UpdateRootConstantBuffer(const BufferAddressInfo* pInfo, uint32_t slot) override;
        void UpdateRoot32BitConstant(uint32_t count, const void* pData, uint32_t shaderRegister) override;
        void Bind(CommandList* pCmdList, const PipelineObject* pPipeline) override;

        // For tests: the shader-visible copies and the one bound next.
        uint32_t GetCopyCount() const { return static_cast<uint32_t>(m_copies.size()); }
        uint32_t GetCurrentCopy() const { return m_current; }
        // The values the next Bind sets for the 32-bit constants at shaderRegister.
        const std::vector<uint32_t>& GetRoot32BitConstants(uint32_t shaderRegister) const;
        bool FollowsResizes() const { return m_followsResizes; }

    private:
        // What one descriptor slot holds, to write it again after a resize.
        struct SlotRecord
        {
            const void*        pResource = nullptr; // Texture, Buffer or Sampler; null: nothing written
            BindingType        Type      = BindingType::TextureSRV;
            TextureDimension   Dimension = TextureDimension::Unknown;
            int32_t            Mip       = -1;
            int32_t            First     = -1;
            int32_t            Count     = -1;
            bool               Resizable = false;
            D3D12_SAMPLER_DESC Sampler   = {};
        };

        // One descriptor table of the root signature and where its slots start in the staging
        // descriptors and in each copy (resource views and samplers are counted apart).
        struct Table
        {
            uint32_t BindingIndex = 0;
            uint32_t RootIndex    = 0;
            bool     IsSampler    = false;
            uint32_t Offset       = 0;
        };

        struct DescriptorCopy
        {
            std::unique_ptr<ResourceView> pViews;    // shader-visible resource views
            std::unique_ptr<ResourceView> pSamplers; // shader-visible samplers
        };

        struct RootConstantBuffer
        {
            const GPUResource*        pResource = nullptr; // null until reserved
            D3D12_GPU_VIRTUAL_ADDRESS Address   = 0;
        };

        uint32_t SlotIndex(BindingType type, uint32_t slot, const wchar_t* label, bool& isSampler) const;
        void     Write(const SlotRecord& record, uint32_t index, bool isSampler);
        void     Set(BindingType type, uint32_t slot, SlotRecord record);
        void     PrepareCopy(const CommandList* pBindingList);
        void     CopyExternalViews(const DescriptorCopy& copy);
        void     AddCopy();
        void     UpdateResizeListener();

        std::vector<Table>                 m_tables;
        uint32_t                           m_viewCount    = 0;
        uint32_t                           m_samplerCount = 0;
        std::unique_ptr<ResourceView>      m_pStaging; // CPU-only resource views
        std::vector<SlotRecord>            m_viewSlots;
        std::vector<SlotRecord>            m_samplerSlots;
        std::vector<DescriptorCopy>        m_copies;
        std::vector<CopyUse>               m_uses;
        uint32_t                           m_current        = 0;
        bool                               m_changed        = true; // staging differs from the current copy
        bool                               m_boundSinceCopy = false;

        std::vector<RootConstantBuffer>    m_rootConstantBuffers; // by binding index
        std::vector<std::vector<uint32_t>> m_root32BitConstants;  // by binding index

        bool m_followsResizes = false;
    };

} // namespace vessra
