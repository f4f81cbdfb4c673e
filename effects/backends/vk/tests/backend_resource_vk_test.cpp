/*
 * Runs the Vulkan effects backend's resource calls on a real device and checks three things:
 * returned codes, the backend's own bookkeeping and the bytes that end up on the GPU. A test
 * usually fills a description with one of the two builders, creates or registers it through
 * m_interface, then looks into m_state for indices, views and states. GPU work goes through Run,
 * where queued jobs have to be executed before a copy can read their result. Created indices climb
 * from the bottom of a context's range while registered ones descend from its top, and much of the
 * expected arithmetic follows from that.
 */
#include "backend_context_vk.h"
#include "backend_vk_test_fixture.h"

#include "render/texture.h"
#include "render/vk/gpu_resource_vk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumora::test
{
    namespace
    {
        // The braces in the body fill the description by position, so the argument order must
        // follow the struct. depth serves as the layer count while the type stays 2D; callers that
        // want a cube or a volume overwrite the type afterwards and keep the same number. No
        // initial data is attached, so such a resource takes a single index.
        LumCreateResourceDescription Texture2D(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips,
                                               LumResourceUsage usage,
                                               LumSurfaceFormat format = LUM_SURFACE_FORMAT_R32_FLOAT)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            create.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, depth, mips, 0, usage };
            create.initialState        = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            return create;
        }

        // The byte count sits in the width position of the shared description. A null data pointer
        // also forces initDataSize to 0, so pointer and size agree on whether there is anything to
        // upload.
        LumCreateResourceDescription Buffer(uint32_t bytes, const void* data = nullptr)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            create.resourceDescription = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, bytes, 4, 1, 1, 0,
                                           LUM_RESOURCE_USAGE_UAV };
            create.initialState        = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.initData            = data;
            create.initDataSize        = data != nullptr ? bytes : 0;
            return create;
        }
    } // namespace

    class BackendResourceVKTest : public BackendVKTest
    {
      protected:
        // The base has to run first: it fills m_interface, which both following calls take.
        // m_state then gives the tests a direct view of the backend's internal tables.
        void SetUp() override
        {
            BackendVKTest::SetUp();
            m_context = CreateContext();
            m_state   = GetBackendContextVK(&m_interface);
        }

        // Checks the result code without stopping the test, so one helper serves both successful
        // and refused creations. index starts as LUM_RESOURCE_NONE, which is what the caller gets
        // if the backend writes nothing on failure.
        LumResourceInternal Create(const LumCreateResourceDescription& create, LumErrorCode expected = LUM_OK)
        {
            LumResourceInternal index = LUM_RESOURCE_NONE;
            EXPECT_EQ(m_interface.fpCreateResource(&m_interface, &create, m_context, &index), expected);
            return index;
        }

        // Copies a created buffer into host memory after the queued jobs ran.
        std::vector<uint8_t> ReadBuffer(LumResourceInternal index, uint32_t bytes)
        {
            vessra::HostReadbackBuffer readback(bytes);
            Run([&](LumCommandList list) {
                // An ASSERT here leaves the lambda alone, not ReadBuffer; if the jobs fail, no
                // copy is recorded but the function still returns the readback bytes.
                ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_OK);
                auto cmd                = static_cast<VkCommandBuffer>(list);
                // The bytes may come from the upload copy or from a shader, so the source side
                // names both kinds of write. Without this dependency the copy below could read the
                // buffer before those writes are visible.
                VkMemoryBarrier barrier = VkInit<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
                barrier.srcAccessMask   = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                barrier.dstAccessMask   = VK_ACCESS_TRANSFER_READ_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
                VkBufferCopy region = { 0, 0, bytes };
                vkCmdCopyBuffer(cmd, static_cast<VkBuffer>(m_state->resources[index].handle), readback.Buffer(), 1,
                                &region);
            });
            return readback.Bytes();
        }

        uint32_t m_context        = 0;
        BackendContextVK* m_state = nullptr;
    };

    // Mip 0 asks for the full chain; storage views follow the sampled view entry by entry; arrays,
    // cubes and sRGB storage textures make valid images and views (validation is on).
    TEST_F(BackendResourceVKTest, CreatesTexturesWithTheirViews)
    {
        const LumResourceInternal chain = Create(Texture2D(1920, 1080, 1, 0, LUM_RESOURCE_USAGE_UAV));
        const BackendResourceVK& r      = m_state->resources[chain];
        // Halving 1920 with rounding down gives 1920, 960, 480, 240, 120, 60, 30, 15, 7, 3, 1,
        // which is 11 levels; the larger side decides the count.
        EXPECT_EQ(r.description.mipCount, 11u);
        EXPECT_EQ(r.storageViewCount, 11u);
        EXPECT_EQ(r.firstStorageView, r.sampledView + 1);
        // Walks 12 consecutive entries: the sampled view, then storage views firstStorageView + 0
        // to + 10, one per mip.
        for (int32_t view = r.sampledView; view <= r.firstStorageView + 10; ++view)
            EXPECT_NE(m_state->views[view], VK_NULL_HANDLE) << "view entry " << view;

        struct Case
        {
            const char* what;
            LumCreateResourceDescription create;
        };
        // Six layers of equal square size are what a cube needs, so the 2D builder is used with
        // depth 6 and the type is changed afterwards.
        LumCreateResourceDescription cube =
            Texture2D(64, 64, 6, 0, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT);
        cube.resourceDescription.type       = LUM_RESOURCE_TYPE_TEXTURE_CUBE;
        // Once the type is 3D, the 8 is a true depth rather than a layer count.
        LumCreateResourceDescription volume = Texture2D(16, 16, 8, 0, LUM_RESOURCE_USAGE_UAV);
        volume.resourceDescription.type     = LUM_RESOURCE_TYPE_TEXTURE3D;
        // The order matters to the last check of this test. No case has initial data, so each
        // creation advances the index by one: the first array is chain + 1, the one-layer array
        // view chain + 2 and the cube chain + 3. Inserting a case before the cube shifts that
        // offset.
        const Case cases[]                  = {
                             { "2D array of 4", Texture2D(32, 32, 4, 1, LUM_RESOURCE_USAGE_READ_ONLY) },
                             { "array view of one layer",
                               Texture2D(32, 32, 1, 1, LUM_RESOURCE_USAGE_ARRAYVIEW | LUM_RESOURCE_USAGE_UAV) },
                             { "cube", cube },
                             { "3D", volume },
                             { "sRGB storage", Texture2D(16, 16, 1, 0, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R8G8B8A8_SRGB) },
                             { "four-channel uint",
                               Texture2D(16, 16, 1, 1, LUM_RESOURCE_USAGE_UAV, LUM_SURFACE_FORMAT_R32G32B32A32_UINT) },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            const LumResourceInternal index = Create(c.create);
            EXPECT_NE(m_state->resources[index].handle, nullptr);
            EXPECT_NE(m_state->views[m_state->resources[index].sampledView], VK_NULL_HANDLE);
        }
        EXPECT_EQ(m_state->resources[chain + 3].description.mipCount, 7u); // the cube: 64 down to 1
    }

    // Descriptions the backend cannot make valid views of are refused before anything is made.
    TEST_F(BackendResourceVKTest, RefusesDescriptionsItCannotView)
    {
        // Three separate reasons for refusal follow: storage use combined with depth-target use,
        // an unknown format, and a width of zero.
        LumCreateResourceDescription depthStorage =
            Texture2D(16, 16, 1, 1, LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_DEPTHTARGET);
        LumCreateResourceDescription noFormat =
            Texture2D(16, 16, 1, 1, LUM_RESOURCE_USAGE_READ_ONLY, LUM_SURFACE_FORMAT_UNKNOWN);
        LumCreateResourceDescription empty = Texture2D(0, 16, 1, 1, LUM_RESOURCE_USAGE_READ_ONLY);
        // Remembered so the test can show that a refused creation uses up no index.
        const uint32_t nextIndex           = m_state->slots[m_context].nextCreatedIndex;
        for (const LumCreateResourceDescription* create : { &depthStorage, &noFormat, &empty })
            Create(*create, LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_state->slots[m_context].nextCreatedIndex, nextIndex);

        LumResource zeroMips      = {};
        // The handle has to be non-null, because a null one registers successfully as the empty
        // index 0 and the mip check would not be reached. If entry 1 holds nothing, the address of
        // the local struct stands in as a non-null value.
        zeroMips.resource         = m_state->resources[1].handle != nullptr ? m_state->resources[1].handle : &zeroMips;
        // The sixth value is the mip count. Creation expands 0 into a full chain, whereas
        // registration of an existing texture refuses it.
        zeroMips.description      = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 16, 16, 1, 0, 0, 0 };
        LumResourceInternal index = LUM_RESOURCE_NONE;
        EXPECT_EQ(m_interface.fpRegisterResource(&m_interface, &zeroMips, m_context, &index),
                  LUM_ERROR_INVALID_ARGUMENT);
        // Offset 63 is where registration starts in a context's range, so an unchanged value means
        // the refused call took no entry.
        EXPECT_EQ(m_state->slots[m_context].nextRegisteredIndex, m_context * kResourcesPerContext + 63);
        EXPECT_EQ(m_interface.fpRegisterResource(&m_interface, &zeroMips, 2, &index), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_interface.fpRegisterResource(&m_interface, nullptr, m_context, &index), LUM_ERROR_INVALID_POINTER);
    }

    // A default-heap resource with initial data takes two indices (itself and its upload buffer),
    // starts as a copy destination with one queued copy, and holds the bytes once jobs ran.
    TEST_F(BackendResourceVKTest, UploadsInitialDataThroughAQueuedCopy)
    {
        const uint32_t data[4]          = { 1, 0xdeadbeefu, 42, 7 };
        const LumResourceInternal index = Create(Buffer(sizeof(data), data));
        // Created indices start one above the base of the context's range. Here the buffer takes
        // base + 1 and its upload buffer base + 2, which leaves base + 3 as the next free index.
        EXPECT_EQ(index, static_cast<LumResourceInternal>(m_context * kResourcesPerContext + 1));
        EXPECT_EQ(m_state->slots[m_context].nextCreatedIndex, m_context * kResourcesPerContext + 3);
        // The requested initial state was unordered access, but the pending copy needs a
        // destination, so the tracked state differs from the description until later work moves
        // it.
        EXPECT_EQ(m_state->resources[index].currentState, LUM_RESOURCE_STATE_COPY_DEST);
        EXPECT_NE(m_state->resources[index + 1].handle, nullptr);
        ASSERT_EQ(m_state->jobCount, 1u);
        EXPECT_EQ(m_state->jobs[0].jobType, LUM_GPU_JOB_COPY);

        // ReadBuffer executes the queue before copying, which is why the upload has happened by
        // the time the bytes are compared and why jobCount is back to 0 below.
        const std::vector<uint8_t> bytes = ReadBuffer(index, sizeof(data));
        EXPECT_EQ(std::memcmp(bytes.data(), data, sizeof(data)), 0);
        EXPECT_EQ(m_state->jobCount, 0u);
    }

    // Every layer of an array texture receives its slice of the initial data.
    TEST_F(BackendResourceVKTest, UploadsInitialDataIntoEveryLayer)
    {
        // This makes 4 * 4 * 3 = 48 texels, or 192 bytes at four bytes each, with 64 bytes per
        // layer. Every texel gets a different value, so a swapped layer or row would show up;
        // layer 1, for instance, starts at texel 16 with 8.0.
        constexpr uint32_t kSize = 4, kLayers = 3;
        std::vector<float> texels(kSize * kSize * kLayers);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<float>(i) * 0.5f;
        LumCreateResourceDescription create = Texture2D(kSize, kSize, kLayers, 1, LUM_RESOURCE_USAGE_READ_ONLY);
        create.initData                     = texels.data();
        create.initDataSize                 = static_cast<uint32_t>(texels.size() * sizeof(float));
        const LumResourceInternal index     = Create(create);

        vessra::HostReadbackBuffer readback(create.initDataSize);
        Run([&](LumCommandList list) {
            // The upload has to be recorded first: it fills the layers and leaves the image in the
            // transfer-destination layout that the barrier below names as its old layout.
            ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_OK);
            auto cmd                     = static_cast<VkCommandBuffer>(list);
            // Makes the upload's writes visible to the readback copy and changes the layout for
            // reading. subresourceRange spans all three layers, since a layer left out would still
            // be in the destination layout when copied.
            VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            barrier.srcAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask        = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.oldLayout            = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout            = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            // The image stays on the same queue family, so no ownership transfer is requested.
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image            = static_cast<VkImage>(m_state->resources[index].handle);
            barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, kLayers };
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                 nullptr, 1, &barrier);
            // The zeroed row length and image height mean tightly packed rows in Vulkan. With
            // three layers in one region they land one after another in the buffer, matching the
            // order of texels.
            VkBufferImageCopy region = {};
            region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, kLayers };
            region.imageExtent       = { kSize, kSize, 1 };
            vkCmdCopyImageToBuffer(cmd, barrier.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.Buffer(), 1,
                                   &region);
            // Back to where the backend's tracking says it is.
            std::swap(barrier.oldLayout, barrier.newLayout);
            // The access masks are reversed along with the layouts, because the preceding use is
            // now the copy's read and the next one may be a write.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                 nullptr, 1, &barrier);
        });
        // Exact float comparison is sound here, because the copies move bits without converting
        // them.
        std::vector<float> back(texels.size());
        std::memcpy(back.data(), readback.Data(), create.initDataSize);
        EXPECT_EQ(back, texels);
    }

    // Registrations live for one dispatch: each dispatch starts again at the top index, views of
    // four dispatches at most stay alive, and the caller's texture ends in the state it named.
    TEST_F(BackendResourceVKTest, RegistrationsLastOneDispatchAcrossFrames)
    {
        using namespace vessra;
        // Size, mip count and format have to agree with the description the test hands to the
        // backend below, since the backend builds its views of this image from that description.
        TextureDesc desc = TextureDesc::Tex2D(L"EffectsTarget", ResourceFormat::RGBA16_FLOAT, 64, 32, 1, 4,
                                              ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Texture> texture = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        GPUResource* gpu                 = texture->GetResource();

        LumResource caller = {};
        caller.resource    = gpu->GetImpl()->VKImage();
        caller.description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 64, 32, 1, 4, 0,
                               LUM_RESOURCE_USAGE_UAV };
        // Has to match the ShaderResource state the texture was created in: the backend takes it
        // as the starting point of its first barrier and as the state to return to.
        caller.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
        LumResource absent = {};
        // The counter keeps its value from earlier tests, so the limit is checked against this
        // starting point. Views made by the framework are not included, as they do not go through
        // the counting resolver.
        const int64_t viewsBefore     = LiveObjects()["ImageView"];
        const LumResourceInternal top = static_cast<LumResourceInternal>(m_context * kResourcesPerContext + 63);

        // Six rounds go beyond the four dispatches whose views may stay alive. If old views were
        // not released, the count would reach 6 * 5 = 30 and exceed the limit of 20.
        for (uint32_t frame = 0; frame < 6; ++frame)
        {
            SCOPED_TRACE(frame);
            Run([&](LumCommandList list) {
                LumResourceInternal index = LUM_RESOURCE_NONE, none = LUM_RESOURCE_NONE;
                // A null resource is accepted and maps to the shared index 0. It takes no entry
                // from the top, so the real texture registered next still gets offset 63.
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &absent, m_context, &none), LUM_OK);
                EXPECT_EQ(none, 0);
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &index), LUM_OK);
                EXPECT_EQ(index, top);
                // A clear makes the backend move the texture out of the caller's state and back.
                LumGpuJobDescription job = {};
                job.jobType              = LUM_GPU_JOB_CLEAR_FLOAT;
                job.clearJobDescriptor   = { { 0.25f, 0.5f, 0.75f, 1.0f }, index };
                ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_OK);
                // Ends the registration on the same command list, after the clear has been
                // recorded. This is what makes the next round start at the top index again.
                ASSERT_EQ(m_interface.fpUnregisterResources(&m_interface, list, m_context), LUM_OK);
            });
            // One sampled view and four storage views per dispatch, kept for four dispatches.
            EXPECT_LE(LiveObjects()["ImageView"] - viewsBefore, 4 * 5);
        }
        EXPECT_EQ(m_state->resources[top].currentState, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);

        // The framework reads it from ShaderResource without any validation message.
        const std::vector<uint8_t> mip3 = ReadBackTexture(texture.get(), 3, 0, 8 * 4 * 8);
        // The first 16 bits are the red channel. 0.25 is 2 to the power -2, so the biased exponent
        // is 15 - 2 = 13, and 13 shifted left by 10 bits is 0x3400.
        const uint16_t half             = *reinterpret_cast<const uint16_t*>(mip3.data());
        EXPECT_EQ(half, 0x3400u); // 0.25 in half precision
    }

    // The caller's state is left and re-entered with barriers that cover pixel-shader reads on
    // both sides; contents flagged undefined are discarded by the first barrier only; a null
    // registration is never barriered.
    TEST_F(BackendResourceVKTest, BarriersLeaveAndReturnToTheCallersState)
    {
        using namespace vessra;
        TextureDesc desc                 = TextureDesc::Tex2D(L"PixelRead", ResourceFormat::RGBA16_FLOAT, 32, 32, 1, 1,
                                                              ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Texture> texture = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        LumResource caller               = {};
        caller.resource                  = texture->GetResource()->GetImpl()->VKImage();
        caller.description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 32, 32, 1, 1, 0,
                               LUM_RESOURCE_USAGE_UAV };
        caller.state       = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
        const LumResource absent = {};

        // Both passes use the same texture. The first one returns it to the shader-read layout,
        // which is the old layout the second pass expects to see.
        for (LumResourceFlags flags : { LUM_RESOURCE_FLAGS_UNDEFINED, LUM_RESOURCE_FLAGS_NONE })
        {
            SCOPED_TRACE(flags);
            caller.description.flags = flags;
            // The recorder is shared and keeps growing, so it is emptied here to let the indices 0
            // and 1 below refer to this pass.
            RecordedBarriers().clear();
            Run([&](LumCommandList list) {
                LumResourceInternal index = LUM_RESOURCE_NONE, none = LUM_RESOURCE_NONE;
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &absent, m_context, &none), LUM_OK);
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &index), LUM_OK);
                LumGpuJobDescription job = {};
                job.jobType              = LUM_GPU_JOB_CLEAR_FLOAT;
                job.clearJobDescriptor   = { { 1.0f, 1.0f, 1.0f, 1.0f }, index };
                ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                job.clearJobDescriptor.target = none; // names nothing: no barrier, no clear
                ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                // The job with the null target makes the call report an error, yet the valid clear
                // before it is still recorded, as the two barriers below show. Unregistering
                // therefore still has to follow.
                EXPECT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_ERROR_INVALID_ARGUMENT);
                ASSERT_EQ(m_interface.fpUnregisterResources(&m_interface, list, m_context), LUM_OK);
            });
            const std::vector<RecordedBarrier>& barriers = RecordedBarriers();
            // One barrier leaves the caller's state and one returns to it. These size checks use
            // ASSERT because the lines below index into the vectors.
            ASSERT_EQ(barriers.size(), 2u);
            ASSERT_EQ(barriers[0].images.size(), 1u);
            ASSERT_EQ(barriers[1].images.size(), 1u);
            // An old layout of UNDEFINED allows the driver to drop the contents; without the flag
            // the real layout must be named so that they survive.
            EXPECT_EQ(barriers[0].images[0].oldLayout, flags == LUM_RESOURCE_FLAGS_UNDEFINED
                                                           ? VK_IMAGE_LAYOUT_UNDEFINED
                                                           : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            EXPECT_EQ(barriers[0].images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            // The caller may have read the texture in a pixel shader just before, so the clear has
            // to wait for that stage as well as for compute.
            EXPECT_NE(barriers[0].srcStages & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0u);
            EXPECT_EQ(barriers[1].images[0].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            // PIXEL_COMPUTE_READ covers two stages, and later reads in either one must wait until
            // the clear is done.
            EXPECT_NE(barriers[1].dstStages & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0u);
            EXPECT_NE(barriers[1].dstStages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u);
        }
    }

    // The undefined-contents bit reaches the first barrier only and is not kept in the description.
    TEST_F(BackendResourceVKTest, UndefinedContentsAreHandedOutOnce)
    {
        const LumResourceInternal created = Create(Buffer(64));
        // Reading the resource changes state: the first call reports the bit and uses it up, so
        // the order of these two calls decides which copy carries it.
        LumResource first                 = m_interface.fpGetResource(&m_interface, created);
        LumResource second                = m_interface.fpGetResource(&m_interface, created);
        EXPECT_EQ(first.description.flags & LUM_RESOURCE_FLAGS_UNDEFINED, LUM_RESOURCE_FLAGS_UNDEFINED);
        EXPECT_EQ(second.description.flags & LUM_RESOURCE_FLAGS_UNDEFINED, 0u);

        LumResourceInternal registered = LUM_RESOURCE_NONE;
        ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &first, m_context, &registered), LUM_OK);
        // On registration the bit moves from the description's flags into a separate field of the
        // entry, which is why the description read back below no longer shows it.
        EXPECT_TRUE(m_state->resources[registered].undefinedContents);
        EXPECT_EQ(m_interface.fpGetResourceDescription(&m_interface, registered).flags & LUM_RESOURCE_FLAGS_UNDEFINED,
                  0u);
        // No job used the buffer, yet unregistering still clears the bit, so a later registration
        // at the same index does not inherit it.
        Run([&](LumCommandList list) { m_interface.fpUnregisterResources(&m_interface, list, m_context); });
        EXPECT_FALSE(m_state->resources[registered].undefinedContents);
    }

    // -1, index 0 and a second release are no-ops; a released texture's views are gone.
    TEST_F(BackendResourceVKTest, DestroyIgnoresEmptyEntriesAndRepeats)
    {
        // auto drops the reference, so this is a copy of the counters and does not change with the
        // calls below.
        auto before                     = LiveObjects();
        const LumResourceInternal index = Create(Texture2D(32, 32, 1, 0, LUM_RESOURCE_USAGE_UAV));
        // A 32 x 32 texture has 6 mips (32, 16, 8, 4, 2, 1), giving 6 storage views plus the
        // sampled one.
        EXPECT_EQ(LiveObjects()["ImageView"] - before["ImageView"], 7);
        for (LumResourceInternal release : { index, index, LUM_RESOURCE_NONE, 0 })
            EXPECT_EQ(m_interface.fpDestroyResource(&m_interface, release), LUM_OK);
        for (const char* kind : { "ImageView", "Image", "Memory" })
            EXPECT_EQ(LiveObjects()[kind], before[kind]) << kind;
    }

    // Created and registered indices, and created views and the first view ring, grow towards
    // each other; where they would meet the call fails and changes nothing.
    TEST_F(BackendResourceVKTest, RefusesCreationsAndRegistrationsThatWouldOverlap)
    {
        // 1024 x 1 has 11 mips, so each texture takes 11 storage views and one sampled view. Ten
        // of them use 120 view entries, and the 12 of an eleventh would run into the first ring.
        for (uint32_t i = 0; i < 10; ++i)
            Create(Texture2D(1024, 1, 1, 0, LUM_RESOURCE_USAGE_UAV)); // 12 views each
        const uint32_t viewsUsed = m_state->slots[m_context].nextViewIndex;
        Create(Texture2D(1024, 1, 1, 0, LUM_RESOURCE_USAGE_UAV), LUM_ERROR_OUT_OF_RANGE);
        EXPECT_EQ(m_state->slots[m_context].nextViewIndex, viewsUsed);

        // The ten textures used offsets 1 to 10 and the failed one took none, so buffers fill
        // offsets 11 to 60. They carry no data and take one index each. This leaves 61, 62 and 63
        // free.
        while (m_state->slots[m_context].nextCreatedIndex < m_context * kResourcesPerContext + 61)
            Create(Buffer(16));
        LumResource buffer        = {};
        // Offset 11 is the first of the buffers just made. Registering the same handle repeatedly
        // is enough here, since each registration takes its own index.
        buffer.resource           = m_state->resources[m_context * kResourcesPerContext + 11].handle;
        buffer.description        = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 16, 4, 1, 1, 0,
                                      LUM_RESOURCE_USAGE_UAV };
        buffer.state              = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
        LumResourceInternal index = LUM_RESOURCE_NONE;
        // These take offsets 63, 62 and 61. The two sides now touch, so one more registration and
        // one more creation must both fail.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(m_interface.fpRegisterResource(&m_interface, &buffer, m_context, &index), LUM_OK);
        EXPECT_EQ(m_interface.fpRegisterResource(&m_interface, &buffer, m_context, &index), LUM_ERROR_OUT_OF_RANGE);
        Create(Buffer(16), LUM_ERROR_OUT_OF_RANGE);
        Run([&](LumCommandList list) { m_interface.fpUnregisterResources(&m_interface, list, m_context); });
    }

} // namespace lumora::test
