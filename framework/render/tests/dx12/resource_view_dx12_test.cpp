// Resource views on the vkd3d device's descriptor heaps: slots addressed from the block the
// budget handed out, the budget is the heap, descriptors written for every kind, and slots past a
// view or of another heap's kind refused before anything is written.

#include "dx12_test_fixture.h"

#include "render/dx12/gpu_resource_dx12.h"
#include "render/dx12/resource_view_dx12.h"
#include "render/dx12/sampler_dx12.h"
#include "render/dx12/texture_upload_dx12.h"

#include "render/buffer.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace vessra
{
    namespace
    {
        // The description in full (the neutral helpers live beside the texture object, which this
        // program does not link).
        TextureDesc Make2D(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height, uint32_t layers, uint32_t mips,
                           ResourceFlags flags)
        {
            // Fields not set here keep their TextureDesc defaults, so a test that depends on
            // another field must set it on the returned copy.
            TextureDesc desc;
            desc.Format           = format;
            desc.Flags            = flags;
            desc.Width            = width;
            desc.Height           = height;
            desc.Dimension        = TextureResourceDimension::Texture2D;
            // One field serves both depth and layer count. This is a 2D texture, so the value is
            // its number of array layers.
            desc.DepthOrArraySize = layers;
            desc.MipCount         = mips;
            desc.Name             = name;
            return desc;
        }

        // Gives each test its own memory allocator, descriptor heaps and view allocator.
        // GoogleTest builds a new fixture object for every test, so slots taken by one test never
        // count against the budget of the next.
        class Dx12ResourceViewTest : public Dx12Test
        {
        protected:
            // The base set-up comes first because the rest asks for Device() and the environment's
            // adapter. After that each object is made from the one before: allocator, creator,
            // heaps, then the view allocator over the heaps.
            void SetUp() override
            {
                Dx12Test::SetUp();
                D3D12Qa::AllocatorDesc desc = {};
                desc.pDevice                = Device();
                desc.pAdapter               = Dx12Environment::Get().Adapter.Get();
                // A failed ASSERT leaves SetUp at once with m_heaps and m_allocator still null.
                // GoogleTest then skips the test body but still runs TearDown, which must
                // therefore cope with a half-built fixture.
                ASSERT_EQ(D3D12Qa::CreateAllocator(&desc, &m_pAllocator), S_OK);
                m_creator.pAllocator = m_pAllocator;
                m_heaps     = std::make_unique<DescriptorHeapSet>(Device(), kCapacity);
                // Takes the heap set by dereferencing m_heaps, so the heaps must exist before this
                // line and must go after the view allocator.
                m_allocator = std::make_unique<ResourceViewAllocatorInternal>(*m_heaps, Device());
            }

            void TearDown() override
            {
                // Released in the reverse order of creation: the view allocator before the heaps
                // it was built on, and the memory allocator before the base class tears down.
                // Textures and buffers are locals of the test body, so they are already gone when
                // the memory allocator is released.
                m_allocator.reset();
                m_heaps.reset();
                // The pointer is raw and has to be released by hand. It is null when
                // CreateAllocator failed in SetUp.
                if (m_pAllocator)
                    m_pAllocator->Release();
                Dx12Test::TearDown();
            }

            static ResourceViewInternal* Impl(const std::unique_ptr<ResourceView>& pView)
            {
                // The cast is unchecked, so it holds only for views whose real type is
                // ResourceViewInternal. Pass nothing but views that came from m_allocator.
                return static_cast<ResourceViewInternal*>(pView.get());
            }

            // Slots per heap, indexed by ResourceViewHeapType. The first test splits every heap
            // into 1 and capacity minus 1, so an entry needs at least 2. The second test takes a
            // view of four shader slots, so that heap needs at least 4.
            static constexpr uint32_t kCapacity[kResourceViewHeapTypeCount] = { 8, 4, 4, 4, 4 };

            D3D12Qa::Allocator*                            m_pAllocator = nullptr;
            ResourceCreator                                m_creator;
            std::unique_ptr<DescriptorHeapSet>             m_heaps;
            std::unique_ptr<ResourceViewAllocatorInternal> m_allocator;
        };
    } // namespace

    TEST_F(Dx12ResourceViewTest, ViewsAddressTheSlotsTheBudgetHandedOutAndTheBudgetIsTheHeap)
    {
        // Runs the same checks on every heap type, since each heap has its own capacity,
        // descriptor size and visibility.
        for (uint32_t heap = 0; heap < kResourceViewHeapTypeCount; ++heap)
        {
            const auto type = static_cast<ResourceViewHeapType>(heap);
            SCOPED_TRACE(testing::Message() << "heap type " << heap);
            ID3D12DescriptorHeap*       pHeap    = m_heaps->GetDescriptorHeap(heap);
            D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
            pHeap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
            // Descriptor size depends on the device and the heap type, so it has to be queried for
            // each heap and cannot be a constant.
            const uint32_t increment = Device()->GetDescriptorHandleIncrementSize(DescriptorHeapSet::GetDX12HeapType(type));

            // Two views fill the heap exactly: the second starts where the first ends.
            std::unique_ptr<ResourceView> first  = m_allocator->AllocateViews(type, 1);
            // With a capacity of 8 the views take 1 and 7 slots. Index i of the second view is
            // heap slot 1 + i, so its last index, 6, lands on slot 7, the end of the heap.
            std::unique_ptr<ResourceView> second = m_allocator->AllocateViews(type, kCapacity[heap] - 1);
            for (uint32_t i = 0; i < second->GetCount(); ++i)
                EXPECT_EQ(Impl(second)->GetCPUHandle(i).ptr, cpuStart.ptr + static_cast<SIZE_T>(1 + i) * increment) << i;
            // Only a shader-visible heap has GPU addresses. For the other heaps the view must
            // report a GPU handle of 0, and the heap's GPU start is not asked for.
            if (DescriptorHeapSet::IsShaderVisible(type))
            {
                D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
                pHeap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
                EXPECT_EQ(Impl(second)->GetGPUHandle(0).ptr, gpuStart.ptr + increment);
            }
            else
            {
                EXPECT_EQ(Impl(second)->GetGPUHandle(0).ptr, 0u);
            }
            // Indices are checked against the view's own count. For a capacity of 8 the refused
            // index is 7, which would be slot 8, one past the heap.
            EXPECT_THROW(Impl(second)->GetCPUHandle(second->GetCount()), int);
            // Both views are still in scope here, so the heap is full and even a single slot more
            // must throw.
            EXPECT_THROW(m_allocator->AllocateViews(type, 1), int);
        }
    }

    TEST_F(Dx12ResourceViewTest, BindingsWriteEveryKindAndRefuseSlotsPastTheViewOrOfAnotherHeap)
    {
        // 16 by 8 texels, two layers and two mips, which leaves a smaller mip and a second layer
        // to view. Both flags are needed because D3D12 allows render target and unordered access
        // views only on resources created with them.
        const TextureDesc textureDesc = Make2D(L"Viewed", ResourceFormat::RGBA8_UNORM, 16, 8, 2, 2,
                                                           ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
        GPUResourceInitParams textureParams;
        textureParams.Desc = GetDX12TextureCreateDesc(textureDesc);
        GPUResourceInternal texture(L"Viewed", nullptr, ResourceState::CopyDest, &textureParams, false, m_creator);

        // 1024 bytes at a stride of 16 make 64 records. The size is also a multiple of 256, as
        // D3D12 requires of a constant buffer view, so one buffer can serve both buffer binds
        // below.
        const BufferDesc      bufferDesc = BufferDesc::Data(L"Records", 1024, 16, 0, ResourceFlags::AllowUnorderedAccess);
        GPUResourceInitParams bufferParams;
        bufferParams.Desc = GetDX12BufferDesc(bufferDesc.Size, bufferDesc.Flags);
        bufferParams.Type = GPUResourceType::Buffer;
        GPUResourceInternal buffer(L"Records", nullptr, ResourceState::Common, &bufferParams, false, m_creator);

        const std::unique_ptr<Sampler> pSampler = Sampler::CreateSampler(L"Linear", SamplerDesc{});

        // Four slots, one for each shader view bound below, which makes index 4 the first one past
        // the view.
        std::unique_ptr<ResourceView> shaderViews = m_allocator->AllocateGPUResourceViews(4);
        std::unique_ptr<ResourceView> renderViews = m_allocator->AllocateCPURenderViews(1);
        std::unique_ptr<ResourceView> samplers    = m_allocator->AllocateGPUSamplerViews(1);

        // The last argument of each bind is the slot within the view. This bind selects mip 1,
        // which is why the size read back later is half the texture's.
        shaderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::TextureSRV, TextureDimension::Texture2DArray, 1, -1, -1, 0);
        shaderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::TextureUAV, TextureDimension::Texture2D, 0, -1, 1, 1);
        shaderViews->BindBufferResource(&buffer, bufferDesc, ResourceViewType::BufferUAV, -1, -1, 2);
        shaderViews->BindBufferResource(&buffer, bufferDesc, ResourceViewType::CBV, -1, -1, 3);
        renderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::RTV, TextureDimension::Texture2D, -1, -1, -1, 0);
        samplers->BindSamplerResource(pSampler.get(), 0);

        const ResourceViewInfo srv = shaderViews->GetViewInfo(0);
        EXPECT_EQ(srv.Type, ResourceViewType::TextureSRV);
        EXPECT_EQ(srv.pResource, texture.GetImmediateResource());
        EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        // Mip 1 of a 16 by 8 texture is 8 by 4, so the recorded size is that of the viewed mip.
        EXPECT_EQ(srv.Width, 8u);
        EXPECT_EQ(srv.Height, 4u);
        EXPECT_EQ(srv.CpuHandle.ptr, Impl(shaderViews)->GetCPUHandle(0).ptr);
        EXPECT_EQ(srv.GpuHandle.ptr, Impl(shaderViews)->GetGPUHandle(0).ptr);
        EXPECT_EQ(shaderViews->GetViewInfo(2).pResource, buffer.GetImmediateResource());
        const ResourceViewInfo rtv = renderViews->GetViewInfo(0);
        // The render target was bound with -1 for its mip and reports the full width of 16.
        EXPECT_EQ(rtv.Width, 16u);
        EXPECT_EQ(rtv.GpuHandle.ptr, 0u);
        EXPECT_EQ(samplers->GetViewInfo(0).Type, ResourceViewType::Sampler);

        // A bind or read that must be refused, with the name that shows up in a failure. The
        // callables capture the test's locals by reference, so they may only run while this test
        // body is active.
        struct Refusal
        {
            const char*           Name;
            std::function<void()> Bind;
        };
        // Slots 4 and 1 are the first past the four-slot and one-slot views. The heap mismatch
        // cases use slot 0, which exists in each view, so only the kind of the descriptor is left
        // as a reason to refuse.
        const Refusal refusals[] = {
            { "slot past the view", [&] { shaderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::TextureSRV, TextureDimension::Texture2D, -1, -1, -1, 4); } },
            { "buffer slot past the view", [&] { shaderViews->BindBufferResource(&buffer, bufferDesc, ResourceViewType::BufferSRV, -1, -1, 4); } },
            { "sampler slot past the view", [&] { samplers->BindSamplerResource(pSampler.get(), 1); } },
            { "render target in the shader heap", [&] { shaderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::RTV, TextureDimension::Texture2D, -1, -1, -1, 0); } },
            { "shader view in the render target heap", [&] { renderViews->BindTextureResource(&texture, textureDesc, ResourceViewType::TextureSRV, TextureDimension::Texture2D, -1, -1, -1, 0); } },
            { "buffer view in the sampler heap", [&] { samplers->BindBufferResource(&buffer, bufferDesc, ResourceViewType::BufferSRV, -1, -1, 0); } },
            { "sampler in the shader heap", [&] { shaderViews->BindSamplerResource(pSampler.get(), 0); } },
            { "buffer UAV without a stride", [&] { shaderViews->BindBufferResource(&buffer, BufferDesc::Data(L"Raw", 1024, 0, 0, ResourceFlags::AllowUnorderedAccess), ResourceViewType::BufferUAV, -1, -1, 2); } },
            { "texture view of a buffer", [&] { shaderViews->BindTextureResource(&buffer, textureDesc, ResourceViewType::TextureSRV, TextureDimension::Texture2D, -1, -1, -1, 0); } },
            { "out-of-range read", [&] { shaderViews->GetViewInfo(4); } },
        };
        for (const Refusal& r : refusals)
        {
            SCOPED_TRACE(r.Name);
            // The expected type is int exactly; an exception of another type fails the case.
            // EXPECT lets the remaining cases run after a failure.
            EXPECT_THROW(r.Bind(), int);
        }
        // A refused bind leaves the slot as it was.
        EXPECT_EQ(shaderViews->GetViewInfo(2).Type, ResourceViewType::BufferUAV);
    }

} // namespace vessra
