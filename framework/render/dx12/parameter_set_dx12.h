#pragma once

#include "render/copy_scheduler.h"
#include "render/parameter_set.h"

#include "com_ref_dx12.h"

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
        uint32_t GetCopyCount() const { return static_cast<uint32_t>(m_viewCopies.Copies.size()); }
        uint32_t GetCurrentCopy() const { return m_viewCopies.Current; }
        uint32_t GetSamplerCopyCount() const { return static_cast<uint32_t>(m_samplerCopies.Copies.size()); }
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

        // The shader-visible copies of one heap's descriptors. Views and samplers change apart,
        // so each has its own copies (sampler heaps are small).
        struct CopyChain
        {
            ResourceViewHeapType                        HeapType = ResourceViewHeapType::GPUResourceView;
            uint32_t                                    Count    = 0; // descriptors per copy
            std::vector<std::unique_ptr<ResourceView>>  Copies;
            std::vector<CopyUse>                        Uses;
            uint32_t                                    Current        = 0;
            bool                                        Changed        = true; // staging differs from the current copy
            bool                                        BoundSinceCopy = false;
        };

        struct RootConstantBuffer
        {
            const GPUResource*        pResource = nullptr; // null until reserved
            D3D12_GPU_VIRTUAL_ADDRESS Address   = 0;
        };

        uint32_t SlotIndex(BindingType type, uint32_t slot, const wchar_t* label, bool& isSampler) const;
        void     Write(const SlotRecord& record, uint32_t index, bool isSampler);
        void     Set(BindingType type, uint32_t slot, SlotRecord record);
        // Moves the chain to a copy the GPU no longer reads (when its current one was bound) and
        // writes the staging descriptors (and the external table) into it.
        void     PrepareCopy(CopyChain& chain, const CommandList* pBindingList);
        void     AddCopy(CopyChain& chain);
        void     FillCopy(const CopyChain& chain, uint32_t copy);
        void     MarkBound(CopyChain& chain, CommandList* pCmdList);
        void     UpdateResizeListener();

        std::vector<Table>              m_tables;
        ComRef<ID3D12DescriptorHeap>    m_stagingHeap; // CPU-only, the set's own: no budget spent
        std::unique_ptr<ResourceView>   m_pStaging;
        std::vector<SlotRecord>         m_viewSlots;
        std::vector<SlotRecord>         m_samplerSlots;
        CopyChain                       m_viewCopies;
        CopyChain                       m_samplerCopies;

        std::vector<RootConstantBuffer>    m_rootConstantBuffers; // by binding index
        std::vector<std::vector<uint32_t>> m_root32BitConstants;  // by binding index

        bool m_followsResizes = false;
    };

} // namespace vessra
