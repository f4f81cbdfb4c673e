#pragma once

// The upload heap in upload memory, mapped for its life, and the pair of lists that carries uploads.

#include "render/upload_heap.h"

#include <memory>

namespace vessra
{
    class CommandList;

    class UploadHeapInternal final : public UploadHeap
    {
    public:
        UploadHeapInternal();
        ~UploadHeapInternal() override;

        UploadHeapInternal*       GetImpl() override { return this; }
        const UploadHeapInternal* GetImpl() const override { return this; }
    };

    // Copies on the copy queue, then what follows them (state transitions) on the graphics queue.
    class UploadContextInternal final : public UploadContext
    {
    public:
        UploadContextInternal();
        ~UploadContextInternal() override;

        // Runs the copy list, then the graphics list, each to completion; a second call does nothing.
        void Execute() override;

        UploadContextInternal*       GetImpl() override { return this; }
        const UploadContextInternal* GetImpl() const override { return this; }

        CommandList* GetCopyCmdList() { return m_pCopyCmdList.get(); }
        CommandList* GetGraphicsCmdList() { return m_pGraphicsCmdList.get(); }

    protected:
        void Flush() override;

    private:
        void CreateCommandLists();

        std::unique_ptr<CommandList> m_pCopyCmdList;
        std::unique_ptr<CommandList> m_pGraphicsCmdList;
        bool                         m_executed = false;
    };

    // A new buffer of size bytes in upload memory (owner kind Memory when pOwner is given), mapped
    // until the caller unmaps it. A failed creation or mapping is critical.
    std::unique_ptr<GPUResource> CreateMappedUploadResource(const wchar_t* name, void* pOwner, ResourceState state, uint64_t size,
                                                            uint8_t** ppMapped);

} // namespace vessra
