/*
 * Declares the Vulkan upload heap and the upload context that pairs a copy-queue list with a
 * graphics-queue list. Recording code fetches the lists from the context and sets the matching
 * mark for graphics work; a list left unmarked is not submitted by Execute.
 */
#pragma once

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

    class UploadContextInternal final : public UploadContext
    {
    public:
        UploadContextInternal();
        ~UploadContextInternal() override;

        void Execute() override;

        UploadContextInternal*       GetImpl() override { return this; }
        const UploadContextInternal* GetImpl() const override { return this; }

        CommandList* GetCopyCmdList() { return m_pCopyCmdList.get(); }
        CommandList* GetGraphicsCmdList() { return m_pGraphicsCmdList.get(); }

        // Recording code marks what it put on the graphics list.
        void SetHasGraphicsQueueWork() { m_hasGraphicsQueueWork = true; }
        // Sets both marks, because the acquiring half of an ownership transfer is itself work on
        // the graphics list.
        void SetHasOwnershipTransfer() { m_hasOwnershipTransfer = m_hasGraphicsQueueWork = true; }

    protected:
        void Flush() override;

    private:
        void CreateCommandLists();
        void DestroyCommandLists();

        std::unique_ptr<CommandList> m_pCopyCmdList;
        std::unique_ptr<CommandList> m_pGraphicsCmdList;
        bool                         m_hasOwnershipTransfer = false;
        bool                         m_hasGraphicsQueueWork = false;
        // True from the first Execute until Flush creates new lists; while it is set, a further
        // Execute only logs an error.
        bool                         m_executed             = false;
    };

} // namespace vessra
