// The downsampler's compute modules, taken from the shader tables and run directly on the device
// (validation on) against a CPU reduction of the same mip chain.

#include "lum_shader_blob.h"

#include "dwn_gpu_test_helpers.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using namespace dwntest;

        // The permutation word built from these bits is both the key of the pipeline cache and the
        // options argument of SelectShaderBlob. Bit 0x4 has no constant here, so these tests do
        // not ask for it, although the host test expects it for some device capabilities.
        constexpr uint32_t kLinear       = 0x1;
        constexpr uint32_t kLds          = 0x2;
        constexpr uint32_t kHalf         = 0x8;
        // Indexed by filter number, which the test also casts to Filter, so the order here has to
        // match that enum and the names in DescribeOptions. Exactly one of these bits goes into
        // each permutation.
        constexpr uint32_t kFilterBits[] = { 0x10, 0x20, 0x40 }; // mean, min, max

        // A compute pipeline with the descriptor layout its reflection asks for.
        struct Pipeline
        {
            // The struct has no destructor: the handles belong to the cache entry and are released
            // only by DestroyPipelines. The set layout has to stay alive as well, because each run
            // allocates a new descriptor set from it.
            VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
            VkPipelineLayout      layout    = VK_NULL_HANDLE;
            VkPipeline            pipeline  = VK_NULL_HANDLE;
            LumShaderBlob         blob      = {};
        };

        // Turns one class of reflected resources into layout bindings and appends them, so it is
        // called once per descriptor type. A count above one makes an array binding: one binding
        // number that holds several descriptors. A class with no entries adds nothing.
        void AddBindings(std::vector<VkDescriptorSetLayoutBinding>& out, uint32_t count, const uint32_t* bindings, const uint32_t* counts,
                         VkDescriptorType type)
        {
            for (uint32_t i = 0; i < count; ++i)
                out.push_back({ bindings[i], type, counts[i], VK_SHADER_STAGE_COMPUTE_BIT, nullptr });
        }

        // Made once per permutation and kept for the test suite: lavapipe compiles each pipeline.
        std::map<uint32_t, Pipeline>& Pipelines()
        {
            // A std::map keeps its elements in place when others are inserted, so the references
            // GetPipeline returns stay valid until the map is cleared. The map's own destruction
            // at exit frees no Vulkan object.
            static std::map<uint32_t, Pipeline> s_pipelines;
            return s_pipelines;
        }

        // Releases each cached pipeline with its layouts. It has to run while the device still
        // exists and after the last submission that uses a pipeline has finished.
        void DestroyPipelines()
        {
            for (auto& [options, p] : Pipelines())
            {
                vkDestroyPipeline(VulkanDevice(), p.pipeline, nullptr);
                vkDestroyPipelineLayout(VulkanDevice(), p.layout, nullptr);
                vkDestroyDescriptorSetLayout(VulkanDevice(), p.setLayout, nullptr);
            }
            // Without this the map would still hold the destroyed handles, and a later GetPipeline
            // would return them as a hit.
            Pipelines().clear();
        }

        // Returns the cached pipeline for the options word, or builds it: shader blob, bindings
        // from its reflection, set layout, pipeline layout, module, pipeline. Failures are
        // reported with EXPECT because the ASSERT macros need a function that returns void.
        const Pipeline& GetPipeline(uint32_t options)
        {
            std::map<uint32_t, Pipeline>& s_pipelines = Pipelines();
            const auto                    found       = s_pipelines.find(options);
            if (found != s_pipelines.end())
                return found->second;

            Pipeline p;
            // This comes first because everything below reads the blob: its counts and slots shape
            // the descriptor layout, and its data and size become the shader module.
            EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_DWN, 0, options, &p.blob), LUM_OK);
            std::vector<VkDescriptorSetLayoutBinding> bindings;
            AddBindings(bindings, p.blob.cbvCount, p.blob.boundConstantBuffers, p.blob.boundConstantBufferCounts,
                        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
            AddBindings(bindings, p.blob.srvTextureCount, p.blob.boundSRVTextures, p.blob.boundSRVTextureCounts,
                        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
            AddBindings(bindings, p.blob.uavTextureCount, p.blob.boundUAVTextures, p.blob.boundUAVTextureCounts,
                        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
            AddBindings(bindings, p.blob.uavBufferCount, p.blob.boundUAVBuffers, p.blob.boundUAVBufferCounts,
                        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
            AddBindings(bindings, p.blob.samplerCount, p.blob.boundSamplers, p.blob.boundSamplerCounts, VK_DESCRIPTOR_TYPE_SAMPLER);

            VkDescriptorSetLayoutCreateInfo setInfo = {};

            setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            // The create info points into the vector, so no binding may be added between here and
            // the create call.
            setInfo.bindingCount                    = uint32_t(bindings.size());
            setInfo.pBindings                       = bindings.data();
            EXPECT_EQ(vkCreateDescriptorSetLayout(VulkanDevice(), &setInfo, nullptr, &p.setLayout), VK_SUCCESS);
            VkPipelineLayoutCreateInfo layoutInfo = {};
            layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            // There is one set, number 0, which is also the first set named when RunDownsampler
            // binds its descriptors.
            layoutInfo.setLayoutCount             = 1;
            layoutInfo.pSetLayouts                = &p.setLayout;
            EXPECT_EQ(vkCreatePipelineLayout(VulkanDevice(), &layoutInfo, nullptr, &p.layout), VK_SUCCESS);

            VkShaderModuleCreateInfo moduleInfo = {};

            moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            // codeSize counts bytes while pCode points to 32-bit words, so the blob has to be a
            // whole number of words and aligned for them.
            moduleInfo.codeSize                 = p.blob.size;
            moduleInfo.pCode                    = reinterpret_cast<const uint32_t*>(p.blob.data);
            VkShaderModule module               = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateShaderModule(VulkanDevice(), &moduleInfo, nullptr, &module), VK_SUCCESS);
            VkComputePipelineCreateInfo pipelineInfo = {};
            pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pipelineInfo.stage.sType                 = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipelineInfo.stage.stage                 = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module                = module;
            pipelineInfo.stage.pName                 = "main";
            pipelineInfo.layout                      = p.layout;
            EXPECT_EQ(vkCreateComputePipelines(VulkanDevice(), VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &p.pipeline), VK_SUCCESS);
            // Vulkan needs the module only while the pipeline is being created, so it can go at
            // once and does not have to be cached.
            vkDestroyShaderModule(VulkanDevice(), module, nullptr);
            // Stores a copy of the plain handles; the local p releases nothing when it goes out of
            // scope, so the map's copy is left as the one to destroy.
            return s_pipelines.emplace(options, p).first->second;
        }


        struct RunResult
        {
            std::vector<std::vector<Level>> levels; // [slice][mip]
            // Filled by a raw copy of kCounterBytes bytes, so that constant and this array have to
            // agree in size. Six entries cover the cube, the shape with the most slices.
            uint32_t                        counters[6] = {};
        };

        // Uploads mip 0, dispatches the permutation, clears mips 1 and up to the sentinel,
        // dispatches again (the counters must have been left at zero), and reads every level back.
        RunResult RunDownsampler(const Shape& shape, uint32_t options, const SourceData& source)
        {
            const Pipeline& p        = GetPipeline(options);
            const uint32_t  mipCount = MipCount(shape);
            Objects         objects;
            const VkImage   image = CreateTestImage(objects, shape);

            // Makes a view of some levels over all slices. The array type is used even for one
            // slice or a cube, so the shader addresses a cube face as a plain layer. The deleter
            // captures the handle by value because the local is gone by the time it runs.
            const auto makeView = [&](uint32_t mip, uint32_t levels) {
                VkImageViewCreateInfo viewInfo = {};
                viewInfo.sType                 = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
                viewInfo.image                 = image;
                viewInfo.viewType              = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
                viewInfo.format                = shape.format;
                viewInfo.subresourceRange      = { VK_IMAGE_ASPECT_COLOR_BIT, mip, levels, 0, shape.slices };
                VkImageView view               = VK_NULL_HANDLE;
                EXPECT_EQ(vkCreateImageView(VulkanDevice(), &viewInfo, nullptr, &view), VK_SUCCESS);
                objects.Own([view](VkDevice d) { vkDestroyImageView(d, view, nullptr); });
                return view;
            };
            const VkImageView        sampledView = makeView(0, mipCount);
            // A storage image access in the shader names no level and reaches the first one of its
            // view, so each mip needs a view of its own.
            std::vector<VkImageView> mipViews;
            for (uint32_t mip = 0; mip < mipCount; ++mip)
                mipViews.push_back(makeView(mip, 1));

            VkSamplerCreateInfo samplerInfo = {};
            samplerInfo.sType               = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            // With linear filtering, a fetch at the corner shared by four texels returns their
            // mean in one read. Clamping keeps fetches at the border of an odd-sized level on the
            // edge texels instead of wrapping round.
            samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
            samplerInfo.mipmapMode                        = VK_SAMPLER_MIPMAP_MODE_LINEAR;
            samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            // Left at zero, this limit would hold each sample to the first level of the view.
            samplerInfo.maxLod                                                          = VK_LOD_CLAMP_NONE;
            VkSampler sampler                                                           = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateSampler(VulkanDevice(), &samplerInfo, nullptr, &sampler), VK_SUCCESS);
            objects.Own([sampler](VkDevice d) { vkDestroySampler(d, sampler, nullptr); });

            // Constants as the effect fills them, the counters, mip 0 and the readback.
            const uint32_t groupsX   = (shape.width + kTile - 1) / kTile;
            // Both divisions round up so that a partly filled tile still gets a group. With a tile
            // of 64, the 1023 x 517 shape needs 16 x 9 groups: (1023 + 63) / 64 is 16 and (517 +
            // 63) / 64 is 9.
            const uint32_t groupsY   = (shape.height + kTile - 1) / kTile;
            HostBuffer     constants = MakeHostBuffer(objects, 32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
            // Counts the levels to write, so mip 0, the input, is left out: a chain of 10 levels
            // gives 9. The cap of 12 holds for larger textures.
            const uint32_t mips      = std::min(mipCount - 1, 12u);
            // Word 1 is the number of groups for one slice, not for the whole dispatch: a 128 x
            // 128 cube with 64-texel tiles passes 4 although 24 groups run. Words 4 and 5 carry
            // the bits of the inverse size; a numeric conversion to integer would turn 1/1023 into
            // 0.
            const uint32_t words[8]  = { mips, groupsX * groupsY, 0, 0, std::bit_cast<uint32_t>(1.0f / float(shape.width)),
                                         std::bit_cast<uint32_t>(1.0f / float(shape.height)), 0, 0 };
            std::memcpy(constants.data, words, sizeof(words));
            // The host reads this buffer directly after the run, so no copy command is needed.
            // Both dispatches use it, with no reset between them.
            HostBuffer     counters = MakeHostBuffer(objects, kCounterBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
            const HostBuffer upload = MakeUpload(objects, shape, source);
            const Readback readback = MakeReadback(objects, shape);

            // Descriptors, bound as the effect binds them: element k of the mips array is mip k,
            // or mip 0 past the chain; the mid-mip binding is mip 6 when it exists.
            VkDescriptorPoolSize poolSizes[] = { { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1 },
                                                 { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1 + kMipsArraySize },
                                                 { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLER, 1 } };
            VkDescriptorPoolCreateInfo poolInfo = {};
            poolInfo.sType                      = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            // The pool holds just the one set of this run. Its storage images are the mid-mip
            // binding plus the whole mips array; the sampler and sampled image are counted even
            // for load permutations, which leaves them unused.
            poolInfo.maxSets                    = 1;
            poolInfo.poolSizeCount              = uint32_t(std::size(poolSizes));
            poolInfo.pPoolSizes                 = poolSizes;
            VkDescriptorPool pool               = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateDescriptorPool(VulkanDevice(), &poolInfo, nullptr, &pool), VK_SUCCESS);
            objects.Own([pool](VkDevice d) { vkDestroyDescriptorPool(d, pool, nullptr); });
            VkDescriptorSetAllocateInfo setAllocate = {};
            setAllocate.sType                       = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            setAllocate.descriptorPool              = pool;
            setAllocate.descriptorSetCount          = 1;
            setAllocate.pSetLayouts                 = &p.setLayout;
            VkDescriptorSet set                     = VK_NULL_HANDLE;
            // The set needs no deleter of its own because destroying the pool frees it.
            EXPECT_EQ(vkAllocateDescriptorSets(VulkanDevice(), &setAllocate, &set), VK_SUCCESS);

            const VkDescriptorBufferInfo constantInfo = { constants.buffer, 0, 32 };
            const VkDescriptorBufferInfo counterInfo  = { counters.buffer, 0, kCounterBytes };
            // The sampled view uses the general layout because the same image is bound for storage
            // writes in the same dispatch, and one level cannot be in two layouts at once.
            const VkDescriptorImageInfo  sampledInfo  = { VK_NULL_HANDLE, sampledView, VK_IMAGE_LAYOUT_GENERAL };
            // A pure sampler descriptor ignores the view and the layout, so both stay empty.
            const VkDescriptorImageInfo  samplerOnly  = { sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
            // The comparison is strict because levels count from zero: with a mid mip of 6, a
            // chain of 7 levels has it and a chain of 6 falls back to mip 0.
            const VkDescriptorImageInfo  midInfo = { VK_NULL_HANDLE, mipViews[mipCount > kMidMip ? kMidMip : 0], VK_IMAGE_LAYOUT_GENERAL };
            // Each element gets a valid view because the layout sets no flag that would allow gaps
            // in the array. The descriptor write below keeps a pointer into this vector, so it has
            // to be complete before that call.
            std::vector<VkDescriptorImageInfo> mipInfos;
            for (uint32_t k = 0; k < kMipsArraySize; ++k)
                mipInfos.push_back({ VK_NULL_HANDLE, mipViews[k < mipCount ? k : 0], VK_IMAGE_LAYOUT_GENERAL });

            std::vector<VkWriteDescriptorSet> writes;
            // Queues one descriptor write. Only the pointers to the image and buffer infos are
            // kept, so those have to live until vkUpdateDescriptorSets; they are locals of the
            // enclosing function for that reason.
            const auto write = [&](uint32_t binding, uint32_t count, VkDescriptorType type, const VkDescriptorImageInfo* images,
                                   const VkDescriptorBufferInfo* buffer) {
                VkWriteDescriptorSet w = {};
                w.sType                = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet               = set;
                w.dstBinding           = binding;
                w.descriptorCount      = count;
                w.descriptorType       = type;
                w.pImageInfo           = images;
                w.pBufferInfo          = buffer;
                writes.push_back(w);
            };
            // Binding numbers are grouped by class: textures from 0, samplers from 1000, storage
            // resources from 2000 and uniform buffers from 3000. They are fixed here while the
            // layout comes from reflection, so a change of the shader's registers has to be
            // repeated in these calls.
            write(3000, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &constantInfo);
            write(2000, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &counterInfo);
            write(2001, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &midInfo, nullptr);
            write(2002, kMipsArraySize, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, mipInfos.data(), nullptr);
            // Only the linear permutations sample their source. Vulkan does not allow a write to a
            // binding that the set layout lacks, so the load permutations skip both.
            if ((options & kLinear) != 0)
            {
                write(0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &sampledInfo, nullptr);
                write(1000, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerOnly, nullptr);
            }
            vkUpdateDescriptorSets(VulkanDevice(), uint32_t(writes.size()), writes.data(), 0, nullptr);

            // The results are read from host memory right after this call, so it has to return
            // only once the GPU has finished the commands.
            RunOnGraphicsQueue([&](CommandList* pList) {
                VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                // The old layout is undefined because a new image has no contents to keep. All
                // levels move together although only mip 0 is uploaded, so that a single barrier
                // can later take the whole image to the general layout.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                RecordUpload(cmd, image, upload, shape);
                // Makes the uploaded mip 0 visible to the shader and puts the image in the general
                // layout, which the storage descriptors name.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, mipCount);

                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
                // The pipeline and the set stay bound across the clear in between, so the second
                // dispatch needs no binding of its own.
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
                // The third dimension is the slice count, which gives each tile of each slice its
                // own group.
                vkCmdDispatch(cmd, groupsX, groupsY, shape.slices);

                // Wipe what the first dispatch wrote; the second must write it all again.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 1,
                             mipCount - 1);
                const VkClearColorValue       sentinel = { { kSentinel, kSentinel, kSentinel, kSentinel } };
                // Mip 0 stays out of the cleared range because it is the source of the second
                // dispatch. The range would be empty for an image of a single level, which Vulkan
                // does not accept, so a shape needs at least two.
                const VkImageSubresourceRange rest     = { VK_IMAGE_ASPECT_COLOR_BIT, 1, mipCount - 1, 0, shape.slices };
                vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &sentinel, 1, &rest);
                // The clear has to finish before the second dispatch writes the same levels;
                // otherwise the sentinel could land on top of new results.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 1, mipCount - 1);
                vkCmdDispatch(cmd, groupsX, groupsY, shape.slices);

                // Mip 0 is included so that the source level can be read back along with the
                // written ones.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                RecordReadback(cmd, image, readback, shape);
                // The image barriers do not cover the counter buffer. This one makes the shader's
                // last counter writes available to the host, which waiting for the queue does not
                // do by itself.
                VkMemoryBarrier hostRead = {};
                hostRead.sType           = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                hostRead.srcAccessMask   = VK_ACCESS_SHADER_WRITE_BIT;
                hostRead.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0,
                                     nullptr);
            });

            RunResult result;
            std::memcpy(result.counters, counters.data, kCounterBytes);
            result.levels = ReadLevels(readback, shape);
            return result;
        }

        // Builds the label that a failing permutation prints: kLinear, kHalf and the min bit
        // together give "linear, subgroup, packed half, min".
        std::string DescribeOptions(uint32_t options)
        {
            const char* filters[] = { "mean", "min", "max" };
            std::string text      = (options & kLinear) ? "linear" : "load";
            text += (options & kLds) ? ", group-shared" : ", subgroup";
            text += (options & kHalf) ? ", packed half" : ", 32-bit";
            for (uint32_t f = 0; f < 3; ++f)
                if (options & kFilterBits[f])
                    text += std::string(", ") + filters[f];
            return text;
        }

        // Each shape is one test of the suite. The pipelines depend on the options and not on the
        // shape, so the ones compiled for the first shape are reused by the rest.
        class DwnShaderGpuTest : public GpuTest, public ::testing::WithParamInterface<Shape>
        {
        protected:
            // Runs once after the last shape rather than after each test, which is what lets the
            // cache span the shapes.
            static void TearDownTestSuite() { DestroyPipelines(); }
        };

        // Every flag combination (load/linear, group-shared/subgroup, packed/32-bit, three
        // filters) on the shape; every level of every slice against the CPU chain.
        TEST_P(DwnShaderGpuTest, EveryPermutationMatchesTheCpuChain)
        {
            const Shape&     shape  = GetParam();
            const SourceData source = MakeSource(shape);
            for (uint32_t f = 0; f < 3; ++f)
            {
                // One reference serves all eight flag sets, because the flags change how the
                // shader gets its result and not which result is expected.
                const auto reference = ReferenceChain(shape, source, static_cast<Filter>(f));
                for (uint32_t flags = 0; flags < 8; ++flags)
                {
                    // The loop counter's three bits are mapped to option bits that are not
                    // adjacent: flags 5 with filter 1 gives 0x1 | 0x8 | 0x20, or 0x29.
                    const uint32_t options = (flags & 1 ? kLinear : 0) | (flags & 2 ? kLds : 0) | (flags & 4 ? kHalf : 0) | kFilterBits[f];
                    SCOPED_TRACE(DescribeOptions(options));
                    const RunResult result = RunDownsampler(shape, options, source);
                    // All six counters are checked even when the shape has fewer slices, which
                    // also catches a write to the counter of a slice that is not there.
                    for (uint32_t counter : result.counters)
                        EXPECT_EQ(counter, 0u) << "a completion counter was left set";
                    // Packed permutations compute in 16-bit floats and round more at each level,
                    // so they are compared with a tolerance of their own.
                    ExpectChainsMatch(result.levels, reference, Channels(shape.format), (options & kHalf) ? kToleranceHalf : kToleranceFull);
                }
            }
        }

        // Odd2D loses an odd texel at the first halvings (1023, 511, 255), Array has several
        // slices and a single channel, and Cube fills whole tiles and uses all six counters.
        const Shape kShapes[] = {
            { "Odd2D", 1023, 517, 1, VK_FORMAT_R16G16B16A16_SFLOAT, false },
            { "Array", 300, 130, 3, VK_FORMAT_R32_SFLOAT, false },
            { "Cube", 128, 128, 6, VK_FORMAT_R16G16B16A16_SFLOAT, true },
        };

        // The shape's name becomes the suffix of the test name, so it has to be unique and made of
        // letters, digits or underscores.
        INSTANTIATE_TEST_SUITE_P(Shapes, DwnShaderGpuTest, ::testing::ValuesIn(kShapes),
                                 [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });
    }
}
