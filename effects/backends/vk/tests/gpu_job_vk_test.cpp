/*
 * Drives GPU jobs through the Vulkan backend's function table and checks what they leave behind. A
 * test usually creates resources, schedules clear, copy or compute jobs, executes them into a
 * command list and then copies the result back to the host. Compute results are compared with a
 * mip chain calculated on the CPU, while other tests look at recorded barriers, queue contents,
 * ring positions or live objects. The fixture holds one context for the helpers and a pointer to
 * the backend's own state, so a test can check tracking that the interface does not expose.
 * Scheduling only queues work, so a resource created with initial data has its contents only after
 * the next execute.
 */
#include "backend_context_vk.h"
#include "backend_vk_test_fixture.h"
#include "gpu_job_vk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lumora::test
{
    namespace
    {
        // Downsampler permutation bits and its constant block (mips, group count, group offset,
        // 1 / input size), as its shader declares them.
        constexpr uint32_t kDwnLinear     = 0x1;
        constexpr uint32_t kDwnLds        = 0x2;
        constexpr uint32_t kDwnFilterMean = 0x10;
        // DwnJob binds this level wherever a binding has a single element, so a test texture needs
        // at least seven levels. The smallest ones used with the downsampler are 64 x 64, where
        // level 6 is the 1 x 1 end of the chain.
        constexpr uint32_t kDwnMidMip     = 6;
        constexpr uint32_t kDwnMipSlots   = 13;

        // Describes a buffer that starts in the unordered access state. With null data the size is
        // given as 0, so pointer and size agree and the contents are undefined until a job writes
        // them.
        LumCreateResourceDescription Buffer(uint32_t bytes, const void* data,
                                            LumResourceUsage usage = LUM_RESOURCE_USAGE_UAV)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            // The byte size sits in the field that Texture fills with the width, because both
            // kinds of resource share one description layout.
            create.resourceDescription          = {
                         LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, bytes, 4, 1, 1, 0, usage
            };
            create.initialState = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.initData     = data;
            create.initDataSize = data != nullptr ? bytes : 0;
            return create;
        }

        // Describes a float texture array. The layer count goes into the depth field, which Read
        // and DwnJob later use as the number of layers. A mip count of 0 asks for the full chain,
        // and the data passed by the tests holds just the top level, with the layers packed one
        // after another.
        LumCreateResourceDescription Texture(uint32_t width, uint32_t height, uint32_t layers, uint32_t mips,
                                             const void* data, uint32_t dataSize)
        {
            LumCreateResourceDescription create = {};
            create.heapType                     = LUM_HEAP_TYPE_DEFAULT;
            create.resourceDescription          = { LUM_RESOURCE_TYPE_TEXTURE2D,
                                                    LUM_SURFACE_FORMAT_R32_FLOAT,
                                                    width,
                                                    height,
                                                    layers,
                                                    mips,
                                                    0,
                                                    LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_ARRAYVIEW };
            create.initialState                 = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
            create.initData                     = data;
            create.initDataSize                 = dataSize;
            return create;
        }

        // One level of a single-channel image.
        struct Level
        {
            uint32_t width, height;
            std::vector<float> texels;
            // Clamps the coordinates to the last column and row, which makes reads past the edge
            // repeat it. The level must have at least one texel, since height - 1 and width - 1
            // are unsigned and would wrap at zero.
            float At(uint32_t x, uint32_t y) const
            {
                return texels[std::min(y, height - 1) * width + std::min(x, width - 1)];
            }
        };

        // The mip chain as a box filter defines it: each texel is the mean of the 2 x 2 texels
        // below it, reads past the edge repeating the edge.
        std::vector<Level> ReferenceChain(const Level& top, uint32_t levels)
        {
            // The input becomes level 0 of the result, so levels counts the top as well: a 128 x
            // 64 image needs 8 to get down to 1 x 1.
            std::vector<Level> chain = { top };
            for (uint32_t level = 1; level < levels; ++level)
            {
                // This reference points into the vector and may dangle after push_back reallocates
                // it, so dst has to be complete before it is appended.
                const Level& src = chain.back();
                // Halving rounds down but stops at 1, so 128 x 64 goes through 2 x 1 at level 6 to
                // 1 x 1 at level 7. In that last step the second row read is the clamped first
                // one, and the result is the mean of the two remaining texels.
                Level dst        = { std::max(src.width / 2, 1u), std::max(src.height / 2, 1u), {} };
                dst.texels.resize(size_t(dst.width) * dst.height);
                for (uint32_t y = 0; y < dst.height; ++y)
                    for (uint32_t x = 0; x < dst.width; ++x)
                    {
                        // Summing in double leaves one rounding per texel, at the cast to float,
                        // which keeps the reference's own error far below the 1e-5 tolerance used
                        // by the tests.
                        double sum = 0.0;
                        for (uint32_t dy = 0; dy < 2; ++dy)
                            for (uint32_t dx = 0; dx < 2; ++dx)
                                sum += src.At(2 * x + dx, 2 * y + dy);
                        dst.texels[size_t(y) * dst.width + x] = static_cast<float>(sum / 4.0);
                    }
                chain.push_back(std::move(dst));
            }
            return chain;
        }

    } // namespace

    // Gives a test one effect context and short helpers around the backend calls. The pipelines it
    // creates are remembered and destroyed at the end, so tests do not release them themselves.
    class GpuJobVKTest : public BackendVKTest
    {
      protected:
        void SetUp() override
        {
            // The base fixture goes first because the context and the interface used on the next
            // lines come from it.
            BackendVKTest::SetUp();
            m_context = CreateContext();
            m_state   = GetBackendContextVK(&m_interface);
        }

        // Failure is reported with EXPECT because gtest's ASSERT macros need a function that
        // returns void. The index starts as LUM_RESOURCE_NONE, so a failed call that writes
        // nothing returns that value to the test.
        LumResourceInternal Create(const LumCreateResourceDescription& create)
        {
            LumResourceInternal index = LUM_RESOURCE_NONE;
            EXPECT_EQ(m_interface.fpCreateResource(&m_interface, &create, m_context, &index), LUM_OK);
            return index;
        }

        // Queues the job without recording any commands; that happens in Execute. A failed ASSERT
        // leaves this helper but not the calling test, which carries on.
        void Schedule(const LumGpuJobDescription& job)
        {
            ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
        }

        // Records the queued jobs into a command list supplied by Run. The error code is handed
        // back instead of being asserted here, since some tests expect a job to be refused at this
        // point.
        LumErrorCode Execute()
        {
            LumErrorCode result = LUM_OK;
            Run([&](LumCommandList list) { result = m_interface.fpExecuteGpuJobs(&m_interface, list); });
            return result;
        }

        // Copies one level of every layer of a created resource to the host, from the layout the
        // backend tracks for it and back.
        std::vector<uint8_t> Read(LumResourceInternal index, uint32_t mip, uint32_t bytes)
        {
            const BackendResourceVK& resource = m_state->resources[index];
            // The byte count must cover the chosen level in all layers. For two layers of a 64 x
            // 32 float level that is 2 * 64 * 32 * 4 = 16384 bytes.
            vessra::HostReadbackBuffer readback(bytes);
            Run([&](LumCommandList list) {
                auto cmd = static_cast<VkCommandBuffer>(list);
                if (resource.description.type == LUM_RESOURCE_TYPE_BUFFER)
                {
                    // A buffer has no layout, so a global memory barrier is enough. It makes
                    // earlier writes, whether from a shader, a clear or a copy, visible to the
                    // transfer read that follows.
                    VkMemoryBarrier barrier = VkInit<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
                    barrier.srcAccessMask   = VK_ACCESS_MEMORY_WRITE_BIT;
                    barrier.dstAccessMask   = VK_ACCESS_TRANSFER_READ_BIT;
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                                         &barrier, 0, nullptr, 0, nullptr);
                    VkBufferCopy region = { 0, 0, bytes };
                    vkCmdCopyBuffer(cmd, static_cast<VkBuffer>(resource.handle), readback.Buffer(), 1, &region);
                    return;
                }
                // The old layout has to match the one the image is really in, or the transition is
                // invalid and may lose the contents. It is derived from the tracked state, so a
                // wrong state in the backend would surface here under validation.
                const VkImageLayout layout   = GetVKImageLayoutFromResourceState(resource, resource.currentState);
                VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
                barrier.srcAccessMask        = VK_ACCESS_MEMORY_WRITE_BIT;
                barrier.dstAccessMask        = VK_ACCESS_TRANSFER_READ_BIT;
                barrier.oldLayout            = layout;
                barrier.newLayout            = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
                barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.image                                             = static_cast<VkImage>(resource.handle);
                // The transition spans all mips and layers although one mip is copied. The backend
                // tracks one state per resource, so the image must not be left with levels in
                // different layouts.
                barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                             VK_REMAINING_ARRAY_LAYERS };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                     nullptr, 0, nullptr, 1, &barrier);
                const LumResourceDescription& d = resource.description;
                // Zero row length and image height mean tightly packed data in Vulkan, with layers
                // following one another. Texel i of a layer is therefore found at layer * width *
                // height + i of that level.
                VkBufferImageCopy region        = {};
                region.imageSubresource         = { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, std::max(d.depth, 1u) };
                // The shift can reach zero on the shorter side, as with 64 >> 7 at the last level
                // of a 128 x 64 image, while a copy extent must be at least 1.
                region.imageExtent              = { std::max(d.width >> mip, 1u), std::max(d.height >> mip, 1u), 1 };
                vkCmdCopyImageToBuffer(cmd, barrier.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.Buffer(), 1,
                                       &region);
                // Puts the image back into the layout it came from. The tracked state is not
                // touched by this readback, so without the return transition the next job's
                // barrier would start from the wrong layout.
                barrier.oldLayout     = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
                barrier.newLayout     = layout;
                barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
                barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                     nullptr, 0, nullptr, 1, &barrier);
            });
            return readback.Bytes();
        }

        // The count is in floats over all layers of the level, not per layer.
        std::vector<float> ReadFloats(LumResourceInternal index, uint32_t mip, uint32_t count)
        {
            const std::vector<uint8_t> bytes = Read(index, mip, count * sizeof(float));
            std::vector<float> values(count);
            // Copying the bytes avoids reading a byte array through a float pointer. The length is
            // that of the byte vector, so the readback must not return more than was asked for
            // above.
            std::memcpy(values.data(), bytes.data(), bytes.size());
            return values;
        }

        // The option bits select the shader permutation, and indirect prepares the pipeline for
        // group counts read from a buffer. The sampler is passed by pointer and lives until the
        // creation call has returned.
        LumPipelineState CreateDwnPipeline(uint32_t options, bool indirect)
        {
            const LumSamplerDescription linearClamp = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP,
                                                        LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                                        LUM_BIND_STAGE_COMPUTE };
            LumPipelineDescription description      = {};
            description.samplers                    = &linearClamp;
            description.samplerCount                = 1;
            description.stage                       = LUM_BIND_STAGE_COMPUTE;
            description.indirectWorkload            = indirect ? 1 : 0;
            LumPipelineState state                  = {};
            EXPECT_EQ(
                m_interface.fpCreatePipeline(&m_interface, LUM_EFFECT_DWN, 0, options, &description, m_context, &state),
                LUM_OK);
            // The list and the caller hold copies of the same state, and TearDown destroys through
            // the list. Destroying the returned copy in a test as well would release the same
            // objects twice.
            m_pipelines.push_back(state);
            return state;
        }

        // One downsampler job over every layer of `texture`, built the way an effect fills it:
        // the mid mip, then one array element per mip (index 0, unset, past the last mip).
        LumGpuJobDescription DwnJob(const LumPipelineState& pipeline, LumResourceInternal texture,
                                    LumResourceInternal counter, uint32_t levels, uint32_t groupsX, uint32_t groupsY,
                                    LumResourceInternal sampled = LUM_RESOURCE_NONE)
        {
            // The description is read back from the backend because tests usually ask for 0 mips,
            // and the loop below needs the real count.
            const LumResourceDescription d = m_interface.fpGetResourceDescription(&m_interface, texture);
            LumGpuJobDescription job       = {};
            job.jobType                    = LUM_GPU_JOB_COMPUTE;
            LumComputeJobDescription& c    = job.computeJobDescriptor;
            c.pipeline                     = pipeline;
            c.dimensions[0]                = groupsX;
            c.dimensions[1]                = groupsY;
            // The third dimension is the layer count, so one dispatch covers the whole array.
            c.dimensions[2]                = d.depth;
            // Runs on across bindings, since the job has one flat array for the elements of all of
            // them. With a one-element binding followed by one of 13 and a texture of 8 mips,
            // element 0 is mip 6, elements 1 to 8 are mips 0 to 7, and 9 to 13 stay unset.
            uint32_t element               = 0;
            for (uint32_t b = 0; b < pipeline.uavTextureCount; ++b)
            {
                const LumResourceBinding& binding = pipeline.uavTextureBindings[b];
                for (uint32_t k = 0; k < binding.bindCount; ++k, ++element)
                {
                    // The element count alone tells the mid mip binding from the mip array, so the
                    // order in which reflection lists the two does not matter.
                    const bool mid            = binding.bindCount == 1;
                    c.uavTextures[element]    = mid || k < d.mipCount ? texture : 0;
                    c.uavTextureMips[element] = mid ? kDwnMidMip : (k < d.mipCount ? k : 0);
                }
            }
            c.uavBuffers[0]  = counter;
            c.srvTextures[0] = sampled != LUM_RESOURCE_NONE ? sampled : texture; // read and written by the same job
            const float inverse[2]   = { 1.0f / static_cast<float>(d.width), 1.0f / static_cast<float>(d.height) };
            // The block is eight words long. Words 0 and 1 are set here and 4 and 5 hold the
            // inverse size; the others, including the group offset in 2 and 3, keep the zeros from
            // the job's initialization.
            c.cbs[0].num32BitEntries = 8;
            c.cbs[0].data[0]         = levels;
            c.cbs[0].data[1]         = groupsX * groupsY;
            // The constants are stored as raw 32-bit words, so the floats go in as bit patterns.
            // Assigning 1 / 128 to an integer word would turn it into 0.
            std::memcpy(&c.cbs[0].data[4], inverse, sizeof(inverse));
            return job;
        }

        void TearDown() override
        {
            // Runs before the base teardown, while the interface and the context passed to this
            // call are still in place.
            for (LumPipelineState& pipeline : m_pipelines)
                m_interface.fpDestroyPipeline(&m_interface, &pipeline, m_context);
            BackendVKTest::TearDown();
        }

        uint32_t m_context        = 0;
        // Points into the backend's own state and is not owned by the fixture. Tests use it to
        // read records, such as the job queue, that they cannot reach through the interface.
        BackendContextVK* m_state = nullptr;
        std::vector<LumPipelineState> m_pipelines;
    };

    // A buffer clear writes color[0] truncated to an unsigned integer; values that have no such
    // conversion clear to zero.
    TEST_F(GpuJobVKTest, ClearsBuffersWithTheTruncatedValue)
    {
        struct Case
        {
            float color;
            uint32_t expected;
        };
        // 1.9 separates truncation, which gives 1, from rounding, which would give 2. The negative
        // value and the NaN are outside the range where a float to unsigned conversion is defined
        // in C++, so the expected zero has to come from an explicit choice in the backend.
        const Case cases[] = {
            { 1.9f, 1u }, { 0.0f, 0u }, { 7.0f, 7u }, { -3.0f, 0u }, { std::numeric_limits<float>::quiet_NaN(), 0u }
        };
        std::vector<LumResourceInternal> buffers;
        for (const Case& c : cases)
        {
            // Sixteen bytes make four words, and the five buffers are cleared by a single execute,
            // so a value leaking from one job into another would also show.
            buffers.push_back(Create(Buffer(16, nullptr)));
            LumGpuJobDescription job = {};
            job.jobType              = LUM_GPU_JOB_CLEAR_FLOAT;
            // The other three components are 5 on purpose: a clear that wrote the whole color
            // vector would leave 5 in words 1 to 3, where the loop below expects color[0].
            job.clearJobDescriptor   = { { c.color, 5.0f, 5.0f, 5.0f }, buffers.back() };
            Schedule(job);
        }
        ASSERT_EQ(Execute(), LUM_OK);
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            SCOPED_TRACE(cases[i].color);
            const std::vector<uint8_t> bytes = Read(buffers[i], 0, 16);
            uint32_t words[4];
            std::memcpy(words, bytes.data(), sizeof(words));
            for (uint32_t word : words)
                EXPECT_EQ(word, cases[i].expected);
        }
    }

    // The pipeline state mirrors the blob's reflection, names in UTF-16; an effect or pass
    // without tables makes no Vulkan object and takes no pipeline record.
    TEST_F(GpuJobVKTest, PipelinesMirrorTheShaderReflection)
    {
        const LumPipelineState state = CreateDwnPipeline(kDwnLinear | kDwnFilterMean, false);
        EXPECT_EQ(state.cmdSignature, 0u);
        struct Expected
        {
            // Refers to an entry inside state, so the table is valid only as long as that local
            // is.
            const LumResourceBinding& binding;
            uint32_t slot, count;
            std::u16string name;
        };
        // These counts are fatal checks because the table below indexes the binding arrays, and
        // entries past the count would be compared as if they were real.
        ASSERT_EQ(state.srvTextureCount, 1u);
        ASSERT_EQ(state.uavTextureCount, 2u);
        ASSERT_EQ(state.uavBufferCount, 1u);
        ASSERT_EQ(state.constCount, 1u);
        EXPECT_EQ(state.srvBufferCount, 0u);
        // Counts and slots differ on purpose: the mip array takes one slot with 13 elements, so it
        // is a single entry here but 13 elements in a job's flat texture array.
        const Expected expected[] = {
            { state.srvTextureBindings[0], 0, 1, u"r_input_downsample_src" },
            { state.uavTextureBindings[0], 2001, 1, u"rw_input_downsample_src_mid_mip" },
            { state.uavTextureBindings[1], 2002, 13, u"rw_input_downsample_src_mips" },
            { state.uavBufferBindings[0], 2000, 1, u"rw_internal_global_atomic" },
            { state.constantBufferBindings[0], 3000, 1, u"cbDWN" },
        };
        for (const Expected& e : expected)
        {
            // Narrowing each UTF-16 unit to a char keeps the name readable in the trace because
            // these names are plain ASCII.
            SCOPED_TRACE(std::string(e.name.begin(), e.name.end()));
            EXPECT_EQ(e.binding.slotIndex, e.slot);
            EXPECT_EQ(e.binding.bindCount, e.count);
            EXPECT_EQ(std::u16string(e.binding.name), e.name);
            EXPECT_EQ(e.binding.resourceIdentifier, 0u);
        }

        // Snapshots of the live objects and the next record index are taken after the valid
        // pipeline exists, so they isolate what the two failing calls below do.
        const auto before                  = LiveObjects();
        const uint32_t nextRecord          = m_state->slots[m_context].nextPipelineIndex;
        LumPipelineDescription description = {};
        LumPipelineState missing           = {};
        EXPECT_EQ(m_interface.fpCreatePipeline(&m_interface, LUM_EFFECT_COUNT, 0, 0, &description, m_context, &missing),
                  LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_EQ(m_interface.fpCreatePipeline(&m_interface, LUM_EFFECT_DWN, 1, 0, &description, m_context, &missing),
                  LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_EQ(LiveObjects(), before);
        EXPECT_EQ(m_state->slots[m_context].nextPipelineIndex, nextRecord);
    }

    // A scheduled job is a copy: changing the caller's record afterwards changes nothing.
    TEST_F(GpuJobVKTest, SchedulingCopiesTheJob)
    {
        const LumResourceInternal buffer = Create(Buffer(16, nullptr));
        LumGpuJobDescription job         = {};
        job.jobType                      = LUM_GPU_JOB_CLEAR_FLOAT;
        job.clearJobDescriptor           = { { 3.0f, 0, 0, 0 }, buffer };
        Schedule(job);
        // Had the queue kept a pointer to the caller's record, the clear would now see 9 and no
        // target. The 3 read back below shows it used the values from the time of scheduling.
        job.clearJobDescriptor.color[0] = 9.0f;
        job.clearJobDescriptor.target   = LUM_RESOURCE_NONE;
        ASSERT_EQ(Execute(), LUM_OK);
        uint32_t first = 0;
        // The temporary vector returned by Read lives until the end of this statement, which is
        // long enough for the copy.
        std::memcpy(&first, Read(buffer, 0, 16).data(), sizeof(first));
        EXPECT_EQ(first, 3u);
    }

    // Clears reach every mip and layer; a copy between textures of 5 and 3 mips copies the three
    // common ones, every layer; a buffer copy moves the source's bytes. The empty queue is a no-op.
    TEST_F(GpuJobVKTest, ClearsAndCopiesTexturesOverMipsAndLayers)
    {
        ASSERT_EQ(Execute(), LUM_OK);
        // Five mips run from 16 down to 1, while the three of the destination stop at 4, so levels
        // 3 and 4 exist in the source alone.
        const LumResourceInternal src = Create(Texture(16, 16, 2, 5, nullptr, 0));
        const LumResourceInternal dst = Create(Texture(16, 16, 2, 3, nullptr, 0));
        LumGpuJobDescription job      = {};
        job.jobType                   = LUM_GPU_JOB_CLEAR_FLOAT;
        job.clearJobDescriptor        = { { 0.75f, 0, 0, 0 }, src };
        Schedule(job);
        // The destination is first filled with a different value. A mip or layer that the copy
        // missed would still hold -2 and fail the count below. This relies on jobs running in the
        // order they were scheduled.
        job.clearJobDescriptor = { { -2.0f, 0, 0, 0 }, dst };
        Schedule(job);
        job.jobType           = LUM_GPU_JOB_COPY;
        job.copyJobDescriptor = { src, dst };
        Schedule(job);

        const uint32_t words[5]        = { 9, 8, 7, 6, 5 };
        const LumResourceInternal from = Create(Buffer(sizeof(words), words));
        const LumResourceInternal to   = Create(Buffer(sizeof(words), nullptr));
        job.copyJobDescriptor          = { from, to };
        Schedule(job);
        ASSERT_EQ(Execute(), LUM_OK);

        for (uint32_t mip = 0; mip < 3; ++mip)
        {
            SCOPED_TRACE(mip);
            // Both layers are counted together: 512, 128 and 32 texels for mips 0, 1 and 2. An
            // exact comparison is fine because 0.75 has an exact float representation.
            const uint32_t count            = 2 * (16 >> mip) * (16 >> mip);
            const std::vector<float> values = ReadFloats(dst, mip, count);
            EXPECT_EQ(std::count(values.begin(), values.end(), 0.75f), static_cast<long>(count));
        }
        // The last source mip is 1 x 1 in two layers, hence two floats. It lies outside the copied
        // range and shows that the clear itself reached the end of the chain.
        const std::vector<float> srcLast = ReadFloats(src, 4, 2);
        EXPECT_EQ(srcLast, std::vector<float>(2, 0.75f));
        const std::vector<uint8_t> copied = Read(to, 0, sizeof(words));
        EXPECT_EQ(std::memcmp(copied.data(), words, sizeof(words)), 0);
    }

    // The downsampler pass through the backend, against the box-filter chain computed here: its
    // textures are bound per element (mid mip, one element per mip, unset elements index 0), the
    // linear variant samples the image it writes, and a second texture through the same counter
    // proves the pass left its counters at zero.
    TEST_F(GpuJobVKTest, ComputeJobsMatchTheCpuReference)
    {
        constexpr uint32_t kWidth = 128, kHeight = 64, kLayers = 2, kMips = 8;
        // A fixed seed keeps the input the same from run to run, so a failure can be repeated.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const uint32_t zeros[6]           = {};
        // Created once and shared by six dispatches, three variants with two passes each. Nothing
        // resets it in between, so a pass that left a count behind would upset the next one.
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));

        for (uint32_t options : { kDwnLds | kDwnFilterMean, kDwnLinear | kDwnLds | kDwnFilterMean, kDwnFilterMean })
        {
            SCOPED_TRACE(options);
            const LumPipelineState pipeline = CreateDwnPipeline(options, false);
            ASSERT_NE(pipeline.pipeline, nullptr);
            for (uint32_t pass = 0; pass < 2; ++pass)
            {
                SCOPED_TRACE(pass);
                std::vector<float> texels(kWidth * kHeight * kLayers);
                // The layers get different random values, so a shader that mixed them up could not
                // match the reference.
                for (float& t : texels)
                    t = unit(random);
                const LumResourceInternal texture = Create(
                    Texture(kWidth, kHeight, kLayers, 0, texels.data(), static_cast<uint32_t>(texels.size() * 4)));
                // The level count passed to the shader leaves out the top, so a chain of 8 asks
                // for 7. One group covers a 64 x 64 tile, which makes 2 x 1 groups per layer here.
                Schedule(DwnJob(pipeline, texture, counter, kMips - 1, kWidth / 64, kHeight / 64));
                ASSERT_EQ(Execute(), LUM_OK);

                for (uint32_t layer = 0; layer < kLayers; ++layer)
                {
                    // Cuts one layer out of the packed input. A layer has 128 * 64 = 8192 texels,
                    // so layer 1 is the range from 8192 up to 16384.
                    Level top                          = { kWidth, kHeight,
                                                           std::vector<float>(texels.begin() + layer * kWidth * kHeight,
                                                     texels.begin() + (layer + 1) * kWidth * kHeight) };
                    const std::vector<Level> reference = ReferenceChain(top, kMips);
                    // Starts at 1 because level 0 is the uploaded input, not something the pass
                    // generates.
                    for (uint32_t mip = 1; mip < kMips; ++mip)
                    {
                        const Level& expected        = reference[mip];
                        const uint32_t count         = expected.width * expected.height;
                        const std::vector<float> all = ReadFloats(texture, mip, count * kLayers);
                        float worst                  = 0.0f;
                        for (uint32_t i = 0; i < count; ++i)
                            worst = std::max(worst, std::fabs(all[layer * count + i] - expected.texels[i]));
                        EXPECT_LT(worst, 1e-5f) << "layer " << layer << " mip " << mip;
                    }
                }
                // The index following the texture's is released together with it, after the
                // readbacks have finished, so neither stays alive until the end of the test.
                m_interface.fpDestroyResource(&m_interface, texture);
                m_interface.fpDestroyResource(&m_interface, texture + 1);
            }
        }
    }

    // A job barriers each resource once however many elements bind it, skips unset (index 0)
    // entries, and a second writer of the same texture waits for the first one's writes.
    TEST_F(GpuJobVKTest, ConsecutiveWritersAreOrdered)
    {
        const uint32_t zeros[6]           = {};
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));
        const LumResourceInternal texture = Create(Texture(64, 64, 1, 0, nullptr, 0));
        const LumPipelineState pipeline   = CreateDwnPipeline(kDwnLds | kDwnFilterMean, false);
        ASSERT_EQ(Execute(), LUM_OK); // the counter's upload
        // Forgets the barriers recorded for the upload, so the list below holds just those of the
        // two dispatches.
        RecordedBarriers().clear();
        Schedule(DwnJob(pipeline, texture, counter, 6, 1, 1));
        Schedule(DwnJob(pipeline, texture, counter, 6, 1, 1));
        ASSERT_EQ(Execute(), LUM_OK);

        const std::vector<RecordedBarrier>& barriers = RecordedBarriers();
        // One record per job is expected. The texture has 7 mips and appears nine times in a job:
        // once as the mid mip, seven times in the mip array and once as the sampled image. It must
        // still produce a single image barrier.
        ASSERT_EQ(barriers.size(), 2u);
        for (const RecordedBarrier& barrier : barriers)
        {
            ASSERT_EQ(barrier.images.size(), 1u);
            EXPECT_EQ(barrier.buffers.size(), 1u);
            EXPECT_EQ(barrier.images[0].newLayout, VK_IMAGE_LAYOUT_GENERAL);
        }
        // The texture was created without data and nothing has used it yet, so the first
        // transition may discard its contents.
        EXPECT_EQ(barriers[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        EXPECT_EQ(barriers[1].images[0].oldLayout, VK_IMAGE_LAYOUT_GENERAL);
        // The layout stays GENERAL between the jobs, yet the barrier is still needed: equal
        // layouts do not order two shaders' writes, so the write access has to appear on both
        // sides.
        EXPECT_NE(barriers[1].images[0].srcAccessMask & VK_ACCESS_SHADER_WRITE_BIT, 0u);
        EXPECT_NE(barriers[1].images[0].dstAccessMask & VK_ACCESS_SHADER_WRITE_BIT, 0u);
        EXPECT_EQ(barriers[1].srcStages, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    }

    // An effect may register one image twice, once to read and once to write: the backend keeps
    // one layout for it (validation is on) and returns it to the caller's state once, whichever
    // record moved it.
    TEST_F(GpuJobVKTest, ImageRegisteredTwiceIsTrackedAsOne)
    {
        constexpr uint32_t kWidth = 128, kHeight = 64, kMips = 8;
        // The second field picks which of the two registrations is bound for sampling; the other
        // one is written. Two shader variants in both orders give the four cases below.
        struct Case
        {
            uint32_t options;
            bool samplingRecordFirst;
        };
        const Case cases[]                = { { kDwnLinear | kDwnLds | kDwnFilterMean, true },
                                              { kDwnLinear | kDwnLds | kDwnFilterMean, false },
                                              { kDwnLds | kDwnFilterMean, true },
                                              { kDwnLds | kDwnFilterMean, false } };
        const uint32_t zeros[6]           = {};
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));
        std::vector<float> texels(kWidth * kHeight);
        // Spreads repeatable values over 0 to 0.999; texel 1, for instance, gets 7919 % 1000 =
        // 919, or 0.919. The largest product, 8191 * 7919, fits in 32 bits.
        for (uint32_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
        const std::vector<Level> reference = ReferenceChain({ kWidth, kHeight, texels }, kMips);

        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << "options " << c.options << ", sampling record first " << c.samplingRecordFirst);
            const LumResourceInternal texture =
                Create(Texture(kWidth, kHeight, 1, 0, texels.data(), static_cast<uint32_t>(texels.size() * 4)));
            // The upload has to run before the image is registered below, so that the caller's
            // record describes an image that already has its data and a settled state.
            ASSERT_EQ(Execute(), LUM_OK);
            LumResource caller              = m_interface.fpGetResource(&m_interface, texture);
            caller.description.flags        = LUM_RESOURCE_FLAGS_NONE; // the upload's data must survive
            const LumPipelineState pipeline = CreateDwnPipeline(c.options, false);

            // Registering, executing and unregistering share one command list, so the transition
            // back to the caller's state is recorded after the dispatch. A failing ASSERT in here
            // leaves the lambda, not the test.
            Run([&](LumCommandList list) {
                LumResourceInternal first = LUM_RESOURCE_NONE, second = LUM_RESOURCE_NONE;
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &first), LUM_OK);
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &second), LUM_OK);
                const LumResourceInternal sampled = c.samplingRecordFirst ? first : second;
                const LumResourceInternal written = c.samplingRecordFirst ? second : first;
                const LumGpuJobDescription job =
                    DwnJob(pipeline, written, counter, kMips - 1, kWidth / 64, kHeight / 64, sampled);
                ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_OK);
                ASSERT_EQ(m_interface.fpUnregisterResources(&m_interface, list, m_context), LUM_OK);
            });
            for (uint32_t mip = 1; mip < kMips; ++mip)
            {
                const Level& expected           = reference[mip];
                // Reads through the original index, not through either registration. The copy
                // starts from the state tracked for that index, so it depends on the image having
                // been returned to it.
                const std::vector<float> values = ReadFloats(texture, mip, expected.width * expected.height);
                for (uint32_t i = 0; i < values.size(); ++i)
                    ASSERT_NEAR(values[i], expected.texels[i], 1e-5f) << "mip " << mip << " texel " << i;
            }
        }
    }

    // The two records of an image registered twice may serve different jobs of one dispatch: the
    // second job's barrier must start from the layout the first job left, and the caller gets the
    // image back in its state once.
    TEST_F(GpuJobVKTest, ImageRegisteredTwiceKeepsOneLayoutAcrossJobs)
    {
        constexpr uint32_t kWidth = 128, kHeight = 64, kMips = 8;
        const uint32_t zeros[6]           = {};
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));
        std::vector<float> texels(kWidth * kHeight);
        // Repeatable values below 1 again: texel 1 gets 104729 % 997 = 44, about 0.044.
        for (uint32_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<float>((i * 104729) % 997) / 997.0f;
        const std::vector<Level> reference = ReferenceChain({ kWidth, kHeight, texels }, kMips);
        const LumResourceInternal texture =
            Create(Texture(kWidth, kHeight, 1, 0, texels.data(), static_cast<uint32_t>(texels.size() * 4)));
        ASSERT_EQ(Execute(), LUM_OK);
        // Taken once for both rounds, so the second one registers the image in the same state as
        // the first. If unregistering left it in another layout, the first barrier of round two
        // would not match.
        LumResource caller              = m_interface.fpGetResource(&m_interface, texture);
        caller.description.flags        = LUM_RESOURCE_FLAGS_NONE;
        const LumPipelineState pipeline = CreateDwnPipeline(kDwnLds | kDwnFilterMean, false);

        for (int round = 0; round < 2; ++round) // the second round starts from the returned state
        {
            Run([&](LumCommandList list) {
                LumResourceInternal first = LUM_RESOURCE_NONE, second = LUM_RESOURCE_NONE;
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &first), LUM_OK);
                ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &caller, m_context, &second), LUM_OK);
                // Going back to the first record matters: after the second job its view of the
                // image would be out of date if every record kept a layout of its own.
                for (const LumResourceInternal record : { first, second, first })
                {
                    const LumGpuJobDescription job =
                        DwnJob(pipeline, record, counter, kMips - 1, kWidth / 64, kHeight / 64);
                    ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                }
                ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, list), LUM_OK);
                ASSERT_EQ(m_interface.fpUnregisterResources(&m_interface, list, m_context), LUM_OK);
            });
        }
        // One comparison after both rounds is enough, since the dispatches all generate levels 1
        // to 7 from the same top level and should arrive at the same values.
        for (uint32_t mip = 1; mip < kMips; ++mip)
        {
            const Level& expected           = reference[mip];
            const std::vector<float> values = ReadFloats(texture, mip, expected.width * expected.height);
            for (uint32_t i = 0; i < values.size(); ++i)
                ASSERT_NEAR(values[i], expected.texels[i], 1e-5f) << "mip " << mip << " texel " << i;
        }
    }

    // Indirect dispatches read their group counts from the argument buffer at the job's offset
    // and give the same result as the direct dispatch.
    TEST_F(GpuJobVKTest, IndirectDispatchReadsItsArguments)
    {
        constexpr uint32_t kSize = 64;
        std::vector<float> texels(kSize * kSize);
        for (uint32_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<float>((i * 37) % 101) / 101.0f;
        const uint32_t zeros[6]           = {};
        // The leading 99s are decoys: a dispatch that ignored the offset would start 99 groups in
        // each dimension instead of one.
        const uint32_t arguments[6]       = { 99, 99, 99, 1, 1, 1 }; // the real ones at byte 12
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));
        // The extra usage flag is needed because Vulkan reads dispatch arguments only from buffers
        // created for indirect use.
        const LumResourceInternal args =
            Create(Buffer(sizeof(arguments), arguments, LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT));
        const LumResourceInternal texture =
            Create(Texture(kSize, kSize, 1, 0, texels.data(), static_cast<uint32_t>(texels.size() * 4)));

        const LumPipelineState pipeline = CreateDwnPipeline(kDwnLds | kDwnFilterMean, true);
        // Twelve is the size in bytes of the three 32-bit group counts a Vulkan indirect dispatch
        // reads. The direct pipeline in the reflection test reports 0.
        EXPECT_EQ(pipeline.cmdSignature, 12u);
        // The direct group counts are zero, so the job can do work only if the counts come from
        // the argument buffer.
        LumGpuJobDescription job                   = DwnJob(pipeline, texture, counter, 6, 0, 0);
        job.computeJobDescriptor.cmdArgument       = args;
        job.computeJobDescriptor.cmdArgumentOffset = 12;
        Schedule(job);
        ASSERT_EQ(Execute(), LUM_OK);

        const std::vector<Level> reference = ReferenceChain({ kSize, kSize, texels }, 7);
        EXPECT_NEAR(ReadFloats(texture, 6, 1)[0], reference[6].texels[0], 1e-5f);
        // Mip 3 of a 64 x 64 image is 8 x 8, so it is checked in full with 64 texels; mip 6 above
        // is a single one.
        const std::vector<float> mip3 = ReadFloats(texture, 3, 64);
        for (uint32_t i = 0; i < 64; ++i)
            EXPECT_NEAR(mip3[i], reference[3].texels[i], 1e-5f) << i;

        // An argument range past the buffer's end is refused, not dispatched.
        job.computeJobDescriptor.cmdArgumentOffset = 16;
        // The buffer has 24 bytes. Offset 12 ends exactly there, while 16 + 12 = 28 runs past it.
        // Scheduling still succeeds, and the error is reported at execution.
        Schedule(job);
        EXPECT_EQ(Execute(), LUM_ERROR_INVALID_ARGUMENT);
    }

    // Constant blocks up to the interface's 256 words fit the uniform records, and the ring and
    // the pipeline's four descriptor sets advance with every dispatch; a larger block is refused.
    TEST_F(GpuJobVKTest, ConstantBlocksUpToTheInterfaceLimitFit)
    {
        const uint32_t zeros[6]           = {};
        const LumResourceInternal counter = Create(Buffer(sizeof(zeros), zeros));
        const LumResourceInternal texture = Create(Texture(64, 64, 1, 0, nullptr, 0));
        const LumPipelineState pipeline   = CreateDwnPipeline(kDwnLds | kDwnFilterMean, false);
        // The pipeline's backend record is reached through its root signature pointer, which gives
        // access to the index of the descriptor set to be used next.
        auto* record                      = static_cast<BackendPipelineVK*>(pipeline.rootSignature);
        const uint32_t ring               = m_state->uniformRingPosition;

        LumGpuJobDescription job                        = DwnJob(pipeline, texture, counter, 6, 1, 1);
        job.computeJobDescriptor.cbs[0].num32BitEntries = LUM_MAX_CONSTANT_BUFFER_WORDS;
        // This is the last word of the largest block. Finding it in mapped memory later shows that
        // the block was copied to its end and not just the eight words the shader declares.
        job.computeJobDescriptor.cbs[0].data[255]       = 0x5eed;
        // One dispatch per command list, as frames do: a set may only be rewritten once the
        // command list that bound it has finished.
        for (uint32_t i = 0; i < 5; ++i)
        {
            Schedule(job);
            ASSERT_EQ(Execute(), LUM_OK);
        }
        // Each dispatch takes one uniform record. The checks here do not wrap the index, so they
        // hold as long as the five records fit before the end of the ring.
        EXPECT_EQ(m_state->uniformRingPosition, ring + 5);
        EXPECT_EQ(record->currentDescriptorSet, 1u); // the fifth dispatch used set 0 again
        uint32_t last = 0;
        // The fifth dispatch used the record four places after the starting one, and word 255 lies
        // at byte 1020 of it.
        std::memcpy(&last, static_cast<uint8_t*>(m_state->uniformBuffers[ring + 4].mapped) + 255 * 4, 4);
        EXPECT_EQ(last, 0x5eedu);

        // One word over the limit, 257 instead of 256. The job is still accepted into the queue
        // and refused when executed.
        job.computeJobDescriptor.cbs[0].num32BitEntries = LUM_MAX_CONSTANT_BUFFER_WORDS + 1;
        Schedule(job);
        EXPECT_EQ(Execute(), LUM_ERROR_OUT_OF_RANGE);
    }

    // A context destroyed before its creation copies ran leaves no job behind for other contexts.
    TEST_F(GpuJobVKTest, DestroyingAContextDropsItsQueuedJobs)
    {
        const uint32_t other   = CreateContext();
        const uint32_t data[4] = { 1, 2, 3, 4 };
        // Queues one upload copy for the fixture's context. The next resource is created by a
        // direct call because this helper uses the fixture's context, not the other one.
        Create(Buffer(sizeof(data), data));
        LumResourceInternal mine                  = LUM_RESOURCE_NONE;
        const LumCreateResourceDescription create = Buffer(sizeof(data), data);
        ASSERT_EQ(m_interface.fpCreateResource(&m_interface, &create, other, &mine), LUM_OK);
        // Nothing has been executed yet, so both upload copies are still waiting in the queue
        // shared by the contexts.
        ASSERT_EQ(m_state->jobCount, 2u);
        DestroyContext(other);
        ASSERT_EQ(m_state->jobCount, 1u);
        // Resource indices are grouped in ranges per context, so the destination shows whose job
        // is left: it belongs to the fixture's context, not to the destroyed one.
        EXPECT_EQ(m_state->jobs[0].copyJobDescriptor.dst,
                  static_cast<LumResourceInternal>(m_context * kResourcesPerContext + 1));
        // The remaining copy must still run, which also shows that the queue no longer refers to
        // resources of the destroyed context.
        EXPECT_EQ(Execute(), LUM_OK);
    }

    // States read by pixel shaders include the fragment stage on both sides of a barrier.
    TEST(GpuJobStateTables, TranslateStatesByExactValue)
    {
        struct Case
        {
            LumResourceStates state;
            VkAccessFlags access;
            VkImageLayout layout;
            VkPipelineStageFlags stages;
        };
        const VkPipelineStageFlags pixelAndCompute =
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Compute and pixel reads share access and layout and differ just in their stages, so
        // leaving out the fragment stage would be visible here alone. Generic read also allows
        // shader reads but keeps the GENERAL layout, unlike the other shader read states.
        const Case cases[] = {
            { LUM_RESOURCE_STATE_UNORDERED_ACCESS, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
              VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT },
            { LUM_RESOURCE_STATE_COMPUTE_READ, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT },
            { LUM_RESOURCE_STATE_PIXEL_READ, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              pixelAndCompute },
            { LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ, VK_ACCESS_SHADER_READ_BIT,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, pixelAndCompute },
            { LUM_RESOURCE_STATE_COPY_SRC, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_PIPELINE_STAGE_TRANSFER_BIT },
            { LUM_RESOURCE_STATE_GENERIC_READ, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT },
            { LUM_RESOURCE_STATE_COPY_DEST, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_PIPELINE_STAGE_TRANSFER_BIT },
            { LUM_RESOURCE_STATE_INDIRECT_ARGUMENT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_GENERAL,
              VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.state);
            EXPECT_EQ(GetVKAccessFlagsFromResourceState(c.state), c.access);
            EXPECT_EQ(GetVKImageLayoutFromResourceState(c.state), c.layout);
            EXPECT_EQ(GetVKPipelineStageFlagsFromResourceState(c.state), c.stages);
        }
    }

} // namespace lumora::test
