// Recording on Direct3D 12 lists through the neutral functions, on the framework's vkd3d device
// (validation on), checked against values worked out on the CPU.

#include "../gpu_test_fixture.h"
#include "../log_capture.h"

#include "render/buffer.h"
#include "render/command_list.h"
#include "render/copy_resource.h"
#include "render/dx12/command_list_dx12.h"
#include "render/dx12/device_dx12.h"
#include "render/dx12/gpu_resource_dx12.h"
#include "render/dx12/texture_upload_dx12.h"
#include "render/raster_view.h"
#include "render/texture.h"
#include "render/upload_heap.h"

#include "core/framework.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    using CommandListDx12Test = GpuTest;

    namespace
    {
        // Opens a list for the given queue, hands it to the callable to record on, closes it and
        // submits it. The same queue type goes to creation and submission because a D3D12 list can
        // only execute on a queue of its own type. Tests read results as soon as this returns, so
        // they rely on the immediate execution having finished on the GPU.
        template <typename Record>
        void RunOn(QueueType queue, Record record)
        {
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TestList", queue);
            record(pList.get());
            // A D3D12 list must be closed before it is submitted. The callable must leave it open,
            // since a second close throws.
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, queue);
        }

        // A buffer in read-back memory the GPU copies into.
        std::unique_ptr<GPUResource> CreateReadBack(uint64_t size)
        {
            GPUResourceInitParams params;
            params.Desc     = GetDX12BufferDesc(size, ResourceFlags::None);
            // D3D12 requires a read-back heap resource to be in the copy-destination state for its
            // whole life, so it is created in CopyDest and no test puts a barrier on it.
            params.HeapType = D3D12_HEAP_TYPE_READBACK;
            params.Type     = GPUResourceType::Buffer;
            return GPUResource::CreateGPUResource(L"TestReadBack", nullptr, ResourceState::CopyDest, &params, false);
        }

        // Maps the buffer and copies the bytes from offset up to offset + size into a vector, so
        // the result outlives the mapping. The GPU copy must have completed before the call, and
        // the range must lie inside the buffer because it isn't checked here.
        std::vector<uint8_t> ReadBytes(GPUResource* pReadBack, uint64_t offset, uint64_t size)
        {
            ID3D12Resource* pResource = pReadBack->GetImpl()->GetImmediateResource();
            void*           pData     = nullptr;
            // A null read range means the CPU may read the entire subresource.
            EXPECT_EQ(pResource->Map(0, nullptr, &pData), S_OK);
            std::vector<uint8_t> bytes(static_cast<const uint8_t*>(pData) + offset, static_cast<const uint8_t*>(pData) + offset + size);
            // An empty range on unmap tells the runtime that the CPU wrote nothing.
            const D3D12_RANGE nothing = { 0, 0 };
            pResource->Unmap(0, &nothing);
            return bytes;
        }
    } // namespace

    // Uses TEST without a fixture because both functions only translate values and need no device.
    TEST(CommandListDx12Translation, ViewportsAreNotFlippedAndScissorsCoverThem)
    {
        struct Case
        {
            // Scissor holds edges, not a size: for the second case right is 10 + 100 = 110 and
            // bottom is 20 + 50 = 70.
            uint32_t   Left, Top, Width, Height;
            D3D12_RECT Scissor;
        };
        // A scissor from the origin would cut a viewport at (10, 20) short by 10 columns and 20 rows.
        const Case cases[] = {
            { 0, 0, 64, 32, { 0, 0, 64, 32 } },
            { 10, 20, 100, 50, { 10, 20, 110, 70 } },
        };
        for (const Case& c : cases)
        {
            // Left is 0 in one case and 10 in the other, so it is enough to tell which one failed.
            SCOPED_TRACE(c.Left);
            D3D12_VIEWPORT viewport = {};
            D3D12_RECT     scissor  = {};
            MakeDX12ViewportScissor(c.Left, c.Top, c.Width, c.Height, 0.0f, 1.0f, viewport, scissor);
            // Exact comparison works here because integers this small convert to float without
            // rounding.
            EXPECT_EQ(viewport.TopLeftX, static_cast<float>(c.Left));
            EXPECT_EQ(viewport.TopLeftY, static_cast<float>(c.Top));
            EXPECT_EQ(viewport.Width, static_cast<float>(c.Width));
            EXPECT_EQ(viewport.Height, static_cast<float>(c.Height)); // positive: no flip
            EXPECT_EQ(scissor.left, c.Scissor.left);
            EXPECT_EQ(scissor.top, c.Scissor.top);
            EXPECT_EQ(scissor.right, c.Scissor.right);
            EXPECT_EQ(scissor.bottom, c.Scissor.bottom);
        }

        EXPECT_EQ(GetDX12PrimitiveTopology(PrimitiveTopology::PointList), D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
        EXPECT_EQ(GetDX12PrimitiveTopology(PrimitiveTopology::LineList), D3D_PRIMITIVE_TOPOLOGY_LINELIST);
        EXPECT_EQ(GetDX12PrimitiveTopology(PrimitiveTopology::TriangleStrip), D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        EXPECT_EQ(GetDX12PrimitiveTopology(PrimitiveTopology::TriangleList), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        // Undefined isn't refused: it falls back to the triangle list.
        EXPECT_EQ(GetDX12PrimitiveTopology(PrimitiveTopology::Undefined), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    }

    // Moves the two layers of one texture separately and checks that the tracked state follows
    // each move. The steps build on each other: the states left by one barrier decide whether the
    // next is accepted.
    TEST_F(CommandListDx12Test, TransitionsTrackOnlyTheSubresourcesTheyMove)
    {
        // Two layers with one mip level give two subresources, so the subresource index equals the
        // layer. The unordered-access flag is needed because D3D12 allows that state only on
        // resources created with it.
        const TextureDesc desc = TextureDesc::Tex2D(L"Tracked", ResourceFormat::RGBA8_UNORM, 16, 16, 2, 1,
                                                    ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Texture> pTexture  = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        GPUResource*             pResource = pTexture->GetResource();
        ASSERT_EQ(pResource->GetSubresourceCount(), 2u);

        // The texture was created in ShaderResource, so a barrier claiming to start from
        // RenderTargetResource contradicts the tracking and throws. The tracked state survives the
        // refusal, as the next transition still starts from ShaderResource.
        const Barrier wrongSource = Barrier::Transition(pResource, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
        EXPECT_THROW(GetDevice()->ExecuteResourceTransitionImmediate(1, &wrongSource), int);

        // The second layer alone: the first keeps its state, on the GPU and in the tracking.
        const Barrier layer1 = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess, 1);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &layer1);
        EXPECT_EQ(pResource->GetCurrentResourceState(0), ResourceState::ShaderResource);
        EXPECT_EQ(pResource->GetCurrentResourceState(1), ResourceState::UnorderedAccess);

        // UAV barriers need the unordered-access state and leave it alone.
        Barrier uav     = Barrier::UAV(pResource);
        // Layer 0 is still in ShaderResource while layer 1 is already in UnorderedAccess, so
        // aiming at layer 0 must throw.
        uav.SubResource = 0;
        EXPECT_THROW(GetDevice()->ExecuteResourceTransitionImmediate(1, &uav), int);

        // The untouched layer still moves from its own state.
        const Barrier layer0 = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess, 0);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &layer0);
        // Both layers are in UnorderedAccess by now, so the same barrier is accepted for the whole
        // resource.
        uav.SubResource = kAllSubResources;
        GetDevice()->ExecuteResourceTransitionImmediate(1, &uav);
        // Without an index the query returns the state the two layers now share, which the UAV
        // barrier left unchanged.
        EXPECT_EQ(pResource->GetCurrentResourceState(), ResourceState::UnorderedAccess);

        // Aliasing barriers are reported and skipped.
        LogCapture log;
        // Built as a transition and then retyped. Both states equal the tracked one, so the states
        // themselves give no reason for an error.
        Barrier    aliasing = Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::UnorderedAccess);
        aliasing.Type       = BarrierType::Aliasing;
        GetDevice()->ExecuteResourceTransitionImmediate(1, &aliasing);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Aliasing barrier requested but not yet supported! Please implement!"));
    }

    TEST_F(CommandListDx12Test, ClosingTwiceIsCriticalAndShadingRatesAreIgnored)
    {
        // This list is never submitted; only the calls that record on it and close it are tested.
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Twice", QueueType::Graphics);
        LogCapture                   log;
        // No list here has shading rates: logged, nothing recorded, recording goes on.
        const ShadingRateCombiner combiners[2] = { ShadingRateCombiner::Passthrough, ShadingRateCombiner::Passthrough };
        EXPECT_NO_THROW(SetShadingRate(pList.get(), ShadingRate::ShadingRate_2X2, combiners, nullptr));
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Variable rate shading is not supported on this device"));
        // The first close must succeed, which shows that the refused shading-rate call left the
        // list open and valid.
        CloseCmdList(pList.get());
        // A list the runtime refuses to close would fail only at submission, with nothing to say why.
        EXPECT_THROW(CloseCmdList(pList.get()), int);
    }

    // Passes one view too many and then executes the list, so the clamped call also goes through
    // the runtime and not just through the recording function.
    TEST_F(CommandListDx12Test, MoreVertexBuffersThanSlotsAreClampedWithAnError)
    {
        const BufferDesc        desc    = BufferDesc::Vertex(L"Vertices", 1024, 16, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::VertexBufferResource);
        // The limit is 11, as the expected message says, so this makes 12 views. They can all name
        // the same buffer because only their number matters.
        std::vector<BufferAddressInfo> views(kMaxVertexBuffers + 1, pBuffer->GetAddressInfo());
        LogCapture log;
        RunOn(QueueType::Graphics, [&](CommandList* pList) {
            SetVertexBuffers(pList, 0, static_cast<uint32_t>(views.size()), views.data());
        });
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Cannot set more than 11 vertex buffers"));
    }

    // Uploads the two halves of a pattern swapped, then reads the whole buffer back, so a wrong
    // source offset, destination offset or size changes the result.
    TEST_F(CommandListDx12Test, BufferCopiesLandWhereTheyAreSent)
    {
        constexpr uint32_t kSize = 256;
        std::vector<uint8_t> pattern(kSize);
        // Since 7 is odd, i * 7 + 3 modulo 256 takes each byte value once over the 256 entries, so
        // a misplaced byte can't go unnoticed. For example, entry 0 is 3 and entry 128 is 899 mod
        // 256 = 131.
        for (uint32_t i = 0; i < kSize; ++i)
            pattern[i] = static_cast<uint8_t>(i * 7 + 3);

        const BufferDesc              desc    = BufferDesc::Data(L"CopyTarget", kSize, 4, 0, ResourceFlags::None);
        // Starts in CopyDest because the first list writes to it without a barrier.
        std::unique_ptr<Buffer>       pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        // Holds the pattern in a resource already in CopySource. It must stay alive until the copy
        // list has executed, since the list refers to its resource.
        std::unique_ptr<CopyResource> pCopy   = CopyResource::CreateCopyResource(pBuffer->GetResource(), pattern.data(), kSize,
                                                                                  ResourceState::CopySource);
        std::unique_ptr<GPUResource>  pReadBack = CreateReadBack(kSize);

        RunOn(QueueType::Copy, [&](CommandList* pList) {
            // The first half to the second half and back, through the default-memory buffer.
            BufferCopyDesc upload(pCopy->GetResource(), pBuffer->GetResource());
            // Source bytes 0 to 127 go to destination bytes 128 to 255.
            upload.Size = kSize / 2;
            upload.DstOffset = kSize / 2;
            CopyBufferRegion(pList, &upload);
            // The description is reused: Size stays 128, but both offsets must be set again, as
            // DstOffset still holds 128 from the first copy. Source bytes 128 to 255 now go to 0
            // to 127.
            upload.SrcOffset = kSize / 2;
            upload.DstOffset = 0;
            CopyBufferRegion(pList, &upload);
        });
        RunOn(QueueType::Graphics, [&](CommandList* pList) {
            // The buffer is still in CopyDest after the first list, so this barrier must be
            // recorded before the buffer is read.
            const Barrier toSource = Barrier::Transition(pBuffer->GetResource(), ResourceState::CopyDest, ResourceState::CopySource);
            ResourceBarrier(pList, 1, &toSource);
            BufferCopyDesc readBack(pBuffer->GetResource(), pReadBack.get());
            readBack.Size = kSize;
            CopyBufferRegion(pList, &readBack);
        });

        const std::vector<uint8_t> bytes = ReadBytes(pReadBack.get(), 0, kSize);
        // The pattern's second half comes first, so the expected byte 0 is 131 and byte 128 is 3.
        std::vector<uint8_t>       expected(pattern.begin() + kSize / 2, pattern.end());
        expected.insert(expected.end(), pattern.begin(), pattern.begin() + kSize / 2);
        EXPECT_EQ(bytes, expected);
    }

    // Clears a small target through the neutral functions, copies it to a buffer with a native
    // call and checks each channel of each pixel.
    TEST_F(CommandListDx12Test, RenderTargetClearsReadBackAsUnormBytes)
    {
        constexpr uint32_t kSide = 8;
        const TextureDesc  desc  = TextureDesc::Tex2D(L"Cleared", ResourceFormat::RGBA8_UNORM, kSide, kSide, 1, 1,
                                                      ResourceFlags::AllowRenderTarget);
        // Created in the render-target state, so the clear needs no barrier before it.
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::RenderTargetResource);
        const RasterView* pView = GetRasterViewAllocator()->RequestRasterView(pTexture.get(), TextureDimension::Texture2D);

        ID3D12Device*                      pDevice   = GetDevice()->GetImpl()->GetDX12Device();
        const D3D12_RESOURCE_DESC&         native    = pTexture->GetResource()->GetImpl()->GetDesc();
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
        UINT64                             total     = 0;
        // Asks the device how the texture is laid out in a buffer. A row holds 8 * 4 = 32 bytes,
        // but D3D12 aligns row pitches to 256, so rows are not adjacent. The total also sizes the
        // read-back buffer.
        pDevice->GetCopyableFootprints(&native, 0, 1, 0, &footprint, nullptr, nullptr, &total);
        std::unique_ptr<GPUResource> pReadBack = CreateReadBack(total);

        // Times 255 these give 63.75, 127.5, 191.25 and 255, which round to 64, 128, 191 and 255.
        // Four different values also reveal swapped channels.
        const float color[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
        RunOn(QueueType::Graphics, [&](CommandList* pList) {
            ClearRenderTarget(pList, pView, color);
            // Must come after the clear, which needs the render-target state, and before the copy,
            // which needs the source state.
            const Barrier toSource = Barrier::Transition(pTexture->GetResource(), ResourceState::RenderTargetResource,
                                                         ResourceState::CopySource);
            ResourceBarrier(pList, 1, &toSource);
            // The texture side is addressed by subresource index, left at 0 by the zero
            // initialisation. The buffer side has no subresource layout of its own, so it takes
            // the footprint.
            D3D12_TEXTURE_COPY_LOCATION from = {};
            from.pResource                   = pTexture->GetResource()->GetImpl()->GetImmediateResource();
            from.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            D3D12_TEXTURE_COPY_LOCATION to   = {};
            to.pResource                     = pReadBack->GetImpl()->GetImmediateResource();
            to.Type                          = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            to.PlacedFootprint               = footprint;
            // The native list under the neutral one is used directly, so this copy is recorded in
            // order after the barrier. The null box copies the whole subresource.
            pList->GetImpl()->GetDX12CmdList()->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        });

        // UNORM: round(c * 255).
        const uint8_t expected[4] = { 64, 128, 191, 255 };
        const std::vector<uint8_t> bytes = ReadBytes(pReadBack.get(), 0, total);
        // Rows are stepped by the footprint's pitch, not by 32: with a pitch of 256, channel 3 of
        // pixel (1, 2) is at 2 * 256 + 4 + 3 = 519. The assertion stops at the first wrong channel
        // instead of reporting up to 256 of them.
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    ASSERT_EQ(bytes[y * footprint.Footprint.RowPitch + x * 4 + c], expected[c]) << x << "," << y << " channel " << c;
    }

    // A context with no uploads must still submit one list on the copy queue and one on the
    // graphics queue.
    TEST_F(CommandListDx12Test, AnEmptyUploadContextStillRunsBothLists)
    {
        DeviceInternal* pDevice  = GetDevice()->GetImpl();
        // Both values are read before the context exists and compared relatively, so earlier
        // submissions on the device don't matter.
        const uint64_t  copy     = pDevice->GetLatestSemaphoreValue(QueueType::Copy);
        const uint64_t  graphics = pDevice->GetLatestSemaphoreValue(QueueType::Graphics);
        std::unique_ptr<UploadContext> pContext = UploadContext::CreateUploadContext();
        pContext->Execute();
        // The exact + 1 also catches a second submission on the same queue.
        EXPECT_EQ(pDevice->GetLatestSemaphoreValue(QueueType::Copy), copy + 1);
        EXPECT_EQ(pDevice->GetLatestSemaphoreValue(QueueType::Graphics), graphics + 1);
        // Nothing waits between Execute and this check, so Execute must itself return only after
        // the graphics queue has reached its new value.
        EXPECT_GE(pDevice->GetCompletedValue(QueueType::Graphics), graphics + 1);
    }

} // namespace vessra
