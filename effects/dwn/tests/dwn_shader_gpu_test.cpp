// The downsampler's compute modules, taken from the shader tables and run directly on the device
// (validation on) against a CPU reduction of the same mip chain.

#include "lum_shader_blob.h"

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
        constexpr uint32_t kLinear       = 0x1;
        constexpr uint32_t kLds          = 0x2;
        constexpr uint32_t kHalf         = 0x8;
        constexpr uint32_t kFilterBits[] = { 0x10, 0x20, 0x40 }; // mean, min, max
        constexpr uint32_t kMipsArraySize = 13;
        constexpr uint32_t kMidMip        = 6;
        constexpr uint32_t kTile          = 64;
        constexpr uint32_t kCounterBytes  = 24;
        constexpr float    kSentinel      = 7.0f; // outside the [0, 1] content: a mip left unwritten shows
        // Mean of half-rounded levels: one rounding of the stored texel (plus one of mip 6 on the
        // tail) with 32-bit math; a few more per level with packed half math.
        constexpr float kToleranceFull = 1.5e-3f;
        constexpr float kToleranceHalf = 4e-3f;

        enum class Filter
        {
            Mean,
            Min,
            Max
        };

        struct Shape
        {
            const char* name;
            uint32_t    width;
            uint32_t    height;
            uint32_t    slices;
            VkFormat    format;
            bool        cube;
        };

        uint32_t FullMipCount(uint32_t width, uint32_t height) { return std::bit_width(std::max(width, height)); }

        uint32_t LevelSize(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

        uint32_t BytesPerTexel(VkFormat format) { return format == VK_FORMAT_R32_SFLOAT ? 4 : 8; }
        uint32_t Channels(VkFormat format) { return format == VK_FORMAT_R32_SFLOAT ? 1 : 4; }

        // One level of one slice, channels interleaved, in float.
        struct Level
        {
            uint32_t           width = 0;
            uint32_t           height = 0;
            std::vector<double> texels;
        };

        // The 2 x 2 reduction of the level below, reading it clamped to its edge.
        Level ReduceLevel(const Level& source, uint32_t channels, Filter filter)
        {
            Level out;
            out.width  = std::max(1u, source.width / 2);
            out.height = std::max(1u, source.height / 2);
            out.texels.resize(size_t(out.width) * out.height * channels);
            for (uint32_t y = 0; y < out.height; ++y)
                for (uint32_t x = 0; x < out.width; ++x)
                    for (uint32_t c = 0; c < channels; ++c)
                    {
                        double values[4];
                        for (uint32_t i = 0; i < 4; ++i)
                        {
                            const uint32_t sx = std::min(2 * x + (i & 1), source.width - 1);
                            const uint32_t sy = std::min(2 * y + (i >> 1), source.height - 1);
                            values[i]         = source.texels[(size_t(sy) * source.width + sx) * channels + c];
                        }
                        double result = 0.0;
                        switch (filter)
                        {
                        case Filter::Mean: result = (values[0] + values[1] + values[2] + values[3]) / 4.0; break;
                        case Filter::Min: result = std::min(std::min(values[0], values[1]), std::min(values[2], values[3])); break;
                        case Filter::Max: result = std::max(std::max(values[0], values[1]), std::max(values[2], values[3])); break;
                        }
                        out.texels[(size_t(y) * out.width + x) * channels + c] = result;
                    }
            return out;
        }

        // Content with detail at every scale, so a texel taken from the wrong block or level shows.
        float Content(uint32_t x, uint32_t y, uint32_t slice, uint32_t c)
        {
            uint32_t h = x * 0x9E3779B1u ^ (y + 7 * slice) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 13;
            const float noise = float(h & 0xFFFF) / 65535.0f;
            const float wave  = 0.5f + 0.5f * std::sin(float(x) * 0.011f + float(y) * 0.027f + float(slice + c));
            return 0.6f * noise + 0.4f * wave;
        }

        uint32_t FindMemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                    return i;
            throw std::runtime_error("no memory type for the test resources");
        }

        VkDevice Device() { return GetDevice()->GetImpl()->VKDevice(); }

        // Raw Vulkan objects of one test case, released in reverse order.
        class Objects
        {
        public:
            ~Objects()
            {
                VkDevice device = Device();
                for (auto it = m_destroyers.rbegin(); it != m_destroyers.rend(); ++it)
                    (*it)(device);
            }

            template <typename Destroy>
            void Own(Destroy destroy)
            {
                m_destroyers.emplace_back(destroy);
            }

        private:
            std::vector<std::function<void(VkDevice)>> m_destroyers;
        };

        struct HostBuffer
        {
            VkBuffer buffer = VK_NULL_HANDLE;
            void*    data   = nullptr;
        };

        HostBuffer MakeHostBuffer(Objects& objects, VkDeviceSize size, VkBufferUsageFlags usage)
        {
            HostBuffer         result;
            VkBufferCreateInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size               = size;
            info.usage              = usage;
            EXPECT_EQ(vkCreateBuffer(Device(), &info, nullptr, &result.buffer), VK_SUCCESS);
            VkBuffer buffer = result.buffer;
            objects.Own([buffer](VkDevice d) { vkDestroyBuffer(d, buffer, nullptr); });
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(Device(), buffer, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex =
                FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            VkDeviceMemory memory = VK_NULL_HANDLE;
            EXPECT_EQ(vkAllocateMemory(Device(), &allocate, nullptr, &memory), VK_SUCCESS);
            objects.Own([memory](VkDevice d) { vkFreeMemory(d, memory, nullptr); });
            vkBindBufferMemory(Device(), buffer, memory, 0);
            vkMapMemory(Device(), memory, 0, VK_WHOLE_SIZE, 0, &result.data);
            std::memset(result.data, 0, size);
            return result;
        }

        // A compute pipeline with the descriptor layout its reflection asks for.
        struct Pipeline
        {
            VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
            VkPipelineLayout      layout    = VK_NULL_HANDLE;
            VkPipeline            pipeline  = VK_NULL_HANDLE;
            LumShaderBlob         blob      = {};
        };

        void AddBindings(std::vector<VkDescriptorSetLayoutBinding>& out, uint32_t count, const uint32_t* bindings, const uint32_t* counts,
                         VkDescriptorType type)
        {
            for (uint32_t i = 0; i < count; ++i)
                out.push_back({ bindings[i], type, counts[i], VK_SHADER_STAGE_COMPUTE_BIT, nullptr });
        }

        // Made once per permutation and kept for the program: lavapipe compiles each pipeline.
        const Pipeline& GetPipeline(uint32_t options)
        {
            static std::map<uint32_t, Pipeline> s_pipelines;
            const auto                          found = s_pipelines.find(options);
            if (found != s_pipelines.end())
                return found->second;

            Pipeline p;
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
            setInfo.bindingCount                    = uint32_t(bindings.size());
            setInfo.pBindings                       = bindings.data();
            EXPECT_EQ(vkCreateDescriptorSetLayout(Device(), &setInfo, nullptr, &p.setLayout), VK_SUCCESS);
            VkPipelineLayoutCreateInfo layoutInfo = {};
            layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            layoutInfo.setLayoutCount             = 1;
            layoutInfo.pSetLayouts                = &p.setLayout;
            EXPECT_EQ(vkCreatePipelineLayout(Device(), &layoutInfo, nullptr, &p.layout), VK_SUCCESS);

            VkShaderModuleCreateInfo moduleInfo = {};

            moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            moduleInfo.codeSize                 = p.blob.size;
            moduleInfo.pCode                    = reinterpret_cast<const uint32_t*>(p.blob.data);
            VkShaderModule module               = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateShaderModule(Device(), &moduleInfo, nullptr, &module), VK_SUCCESS);
            VkComputePipelineCreateInfo pipelineInfo = {};
            pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pipelineInfo.stage.sType                 = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipelineInfo.stage.stage                 = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module                = module;
            pipelineInfo.stage.pName                 = "main";
            pipelineInfo.layout                      = p.layout;
            EXPECT_EQ(vkCreateComputePipelines(Device(), VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &p.pipeline), VK_SUCCESS);
            vkDestroyShaderModule(Device(), module, nullptr);
            return s_pipelines.emplace(options, p).first->second;
        }

        void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                          VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage, uint32_t firstMip,
                          uint32_t mipCount)
        {
            VkImageMemoryBarrier barrier = {};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcAccessMask        = srcAccess;
            barrier.dstAccessMask        = dstAccess;
            barrier.oldLayout            = from;
            barrier.newLayout            = to;
            barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.image                = image;
            barrier.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, firstMip, mipCount, 0, VK_REMAINING_ARRAY_LAYERS };
            vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        }

        struct RunResult
        {
            std::vector<std::vector<Level>> levels; // [slice][mip]
            uint32_t                        counters[6] = {};
        };

        // Uploads mip 0, dispatches the permutation, clears mips 1 and up to the sentinel,
        // dispatches again (the counters must have been left at zero), and reads every level back.
        RunResult RunDownsampler(const Shape& shape, uint32_t options, const std::vector<std::vector<float>>& mip0)
        {
            const Pipeline& p        = GetPipeline(options);
            const uint32_t  mipCount = FullMipCount(shape.width, shape.height);
            const uint32_t  channels = Channels(shape.format);
            const uint32_t  texel    = BytesPerTexel(shape.format);
            Objects         objects;

            VkImageCreateInfo imageInfo = {};

            imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            imageInfo.flags             = shape.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
            imageInfo.imageType         = VK_IMAGE_TYPE_2D;
            imageInfo.format            = shape.format;
            imageInfo.extent            = { shape.width, shape.height, 1 };
            imageInfo.mipLevels         = mipCount;
            imageInfo.arrayLayers       = shape.slices;
            imageInfo.samples           = VK_SAMPLE_COUNT_1_BIT;
            imageInfo.tiling            = VK_IMAGE_TILING_OPTIMAL;
            imageInfo.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            VkImage image = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateImage(Device(), &imageInfo, nullptr, &image), VK_SUCCESS);
            objects.Own([image](VkDevice d) { vkDestroyImage(d, image, nullptr); });
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(Device(), image, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize       = requirements.size;
            allocate.memoryTypeIndex      = FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            VkDeviceMemory imageMemory    = VK_NULL_HANDLE;
            EXPECT_EQ(vkAllocateMemory(Device(), &allocate, nullptr, &imageMemory), VK_SUCCESS);
            objects.Own([imageMemory](VkDevice d) { vkFreeMemory(d, imageMemory, nullptr); });
            vkBindImageMemory(Device(), image, imageMemory, 0);

            const auto makeView = [&](uint32_t mip, uint32_t levels) {
                VkImageViewCreateInfo viewInfo = {};
                viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
                viewInfo.image                 = image;
                viewInfo.viewType              = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
                viewInfo.format                = shape.format;
                viewInfo.subresourceRange      = { VK_IMAGE_ASPECT_COLOR_BIT, mip, levels, 0, shape.slices };
                VkImageView view               = VK_NULL_HANDLE;
                EXPECT_EQ(vkCreateImageView(Device(), &viewInfo, nullptr, &view), VK_SUCCESS);
                objects.Own([view](VkDevice d) { vkDestroyImageView(d, view, nullptr); });
                return view;
            };
            const VkImageView sampledView = makeView(0, mipCount);
            std::vector<VkImageView> mipViews;
            for (uint32_t mip = 0; mip < mipCount; ++mip)
                mipViews.push_back(makeView(mip, 1));

            VkSamplerCreateInfo samplerInfo = {};

            samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
            samplerInfo.mipmapMode                        = VK_SAMPLER_MIPMAP_MODE_LINEAR;
            samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            samplerInfo.maxLod                                                          = VK_LOD_CLAMP_NONE;
            VkSampler sampler                                                           = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateSampler(Device(), &samplerInfo, nullptr, &sampler), VK_SUCCESS);
            objects.Own([sampler](VkDevice d) { vkDestroySampler(d, sampler, nullptr); });

            // Buffers: constants, counters, upload of mip 0 and readback of the whole chain.
            const uint32_t groupsX = (shape.width + kTile - 1) / kTile;
            const uint32_t groupsY = (shape.height + kTile - 1) / kTile;
            HostBuffer     constants = MakeHostBuffer(objects, 32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
            const uint32_t mips      = std::min(mipCount - 1, 12u);
            const uint32_t words[8]  = { mips, groupsX * groupsY, 0, 0, std::bit_cast<uint32_t>(1.0f / float(shape.width)),
                                         std::bit_cast<uint32_t>(1.0f / float(shape.height)), 0, 0 };
            std::memcpy(constants.data, words, sizeof(words));
            HostBuffer counters = MakeHostBuffer(objects, kCounterBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

            const size_t mip0Bytes = size_t(shape.width) * shape.height * texel;
            HostBuffer   upload    = MakeHostBuffer(objects, mip0Bytes * shape.slices, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
            for (uint32_t slice = 0; slice < shape.slices; ++slice)
            {
                uint8_t* dst = static_cast<uint8_t*>(upload.data) + mip0Bytes * slice;
                if (shape.format == VK_FORMAT_R32_SFLOAT)
                    std::memcpy(dst, mip0[slice].data(), mip0Bytes);
                else
                    for (size_t i = 0; i < mip0[slice].size(); ++i)
                    {
                        const _Float16 h = static_cast<_Float16>(mip0[slice][i]);
                        std::memcpy(dst + i * 2, &h, 2);
                    }
            }
            std::vector<size_t> levelOffsets;
            size_t              readbackBytes = 0;
            for (uint32_t mip = 0; mip < mipCount; ++mip)
            {
                levelOffsets.push_back(readbackBytes);
                readbackBytes += size_t(LevelSize(shape.width, mip)) * LevelSize(shape.height, mip) * texel * shape.slices;
            }
            HostBuffer readback = MakeHostBuffer(objects, readbackBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);

            // Descriptors, bound as the effect binds them: element k of the mips array is mip k,
            // or mip 0 past the chain; the mid-mip binding is mip 6 when it exists.
            VkDescriptorPoolSize poolSizes[] = { { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1 },
                                                 { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1 + kMipsArraySize },
                                                 { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLER, 1 } };
            VkDescriptorPoolCreateInfo poolInfo = {};
            poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            poolInfo.maxSets                    = 1;
            poolInfo.poolSizeCount              = uint32_t(std::size(poolSizes));
            poolInfo.pPoolSizes                 = poolSizes;
            VkDescriptorPool pool               = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateDescriptorPool(Device(), &poolInfo, nullptr, &pool), VK_SUCCESS);
            objects.Own([pool](VkDevice d) { vkDestroyDescriptorPool(d, pool, nullptr); });
            VkDescriptorSetAllocateInfo setAllocate = {};
            setAllocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            setAllocate.descriptorPool              = pool;
            setAllocate.descriptorSetCount          = 1;
            setAllocate.pSetLayouts                 = &p.setLayout;
            VkDescriptorSet set                     = VK_NULL_HANDLE;
            EXPECT_EQ(vkAllocateDescriptorSets(Device(), &setAllocate, &set), VK_SUCCESS);

            const VkDescriptorBufferInfo constantInfo = { constants.buffer, 0, 32 };
            const VkDescriptorBufferInfo counterInfo  = { counters.buffer, 0, kCounterBytes };
            const VkDescriptorImageInfo  sampledInfo  = { VK_NULL_HANDLE, sampledView, VK_IMAGE_LAYOUT_GENERAL };
            const VkDescriptorImageInfo  samplerOnly  = { sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
            const VkDescriptorImageInfo  midInfo = { VK_NULL_HANDLE, mipViews[mipCount > kMidMip ? kMidMip : 0], VK_IMAGE_LAYOUT_GENERAL };
            std::vector<VkDescriptorImageInfo> mipInfos;
            for (uint32_t k = 0; k < kMipsArraySize; ++k)
                mipInfos.push_back({ VK_NULL_HANDLE, mipViews[k < mipCount ? k : 0], VK_IMAGE_LAYOUT_GENERAL });

            std::vector<VkWriteDescriptorSet> writes;
            const auto write = [&](uint32_t binding, uint32_t count, VkDescriptorType type, const VkDescriptorImageInfo* images,
                                   const VkDescriptorBufferInfo* buffer) {
                VkWriteDescriptorSet w = {};
                w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet               = set;
                w.dstBinding           = binding;
                w.descriptorCount      = count;
                w.descriptorType       = type;
                w.pImageInfo           = images;
                w.pBufferInfo          = buffer;
                writes.push_back(w);
            };
            write(3000, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &constantInfo);
            write(2000, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &counterInfo);
            write(2001, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &midInfo, nullptr);
            write(2002, kMipsArraySize, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, mipInfos.data(), nullptr);
            if ((options & kLinear) != 0)
            {
                write(0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &sampledInfo, nullptr);
                write(1000, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerOnly, nullptr);
            }
            vkUpdateDescriptorSets(Device(), uint32_t(writes.size()), writes.data(), 0, nullptr);

            RunOnGraphicsQueue([&](CommandList* pList) {
                VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, shape.slices };
                region.imageExtent       = { shape.width, shape.height, 1 };
                vkCmdCopyBufferToImage(cmd, upload.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, mipCount);

                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
                vkCmdDispatch(cmd, groupsX, groupsY, shape.slices);

                // Wipe what the first dispatch wrote; the second must write it all again.
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 1,
                             mipCount - 1);
                const VkClearColorValue      sentinel = { { kSentinel, kSentinel, kSentinel, kSentinel } };
                const VkImageSubresourceRange rest    = { VK_IMAGE_ASPECT_COLOR_BIT, 1, mipCount - 1, 0, shape.slices };
                vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &sentinel, 1, &rest);
                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 1, mipCount - 1);
                vkCmdDispatch(cmd, groupsX, groupsY, shape.slices);

                ImageBarrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, mipCount);
                std::vector<VkBufferImageCopy> regions;
                for (uint32_t mip = 0; mip < mipCount; ++mip)
                {
                    VkBufferImageCopy r = {};
                    r.bufferOffset      = levelOffsets[mip];
                    r.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, shape.slices };
                    r.imageExtent       = { LevelSize(shape.width, mip), LevelSize(shape.height, mip), 1 };
                    regions.push_back(r);
                }
                vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, uint32_t(regions.size()),
                                       regions.data());
                VkMemoryBarrier hostRead = {};
                hostRead.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                hostRead.srcAccessMask   = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                hostRead.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                     1, &hostRead, 0, nullptr, 0, nullptr);
            });

            RunResult result;
            std::memcpy(result.counters, counters.data, kCounterBytes);
            result.levels.resize(shape.slices);
            for (uint32_t slice = 0; slice < shape.slices; ++slice)
                for (uint32_t mip = 0; mip < mipCount; ++mip)
                {
                    Level level;
                    level.width          = LevelSize(shape.width, mip);
                    level.height         = LevelSize(shape.height, mip);
                    const size_t count   = size_t(level.width) * level.height * channels;
                    const uint8_t* bytes = static_cast<const uint8_t*>(readback.data) + levelOffsets[mip] + count * (texel / channels) * slice;
                    for (size_t i = 0; i < count; ++i)
                    {
                        if (shape.format == VK_FORMAT_R32_SFLOAT)
                        {
                            float f;
                            std::memcpy(&f, bytes + i * 4, 4);
                            level.texels.push_back(f);
                        }
                        else
                        {
                            _Float16 h;
                            std::memcpy(&h, bytes + i * 2, 2);
                            level.texels.push_back(static_cast<double>(h));
                        }
                    }
                    result.levels[slice].push_back(std::move(level));
                }
            return result;
        }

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

        class DwnShaderGpuTest : public GpuTest, public ::testing::WithParamInterface<Shape>
        {
        };

        // Every flag combination (load/linear, group-shared/subgroup, packed/32-bit, three
        // filters) on the shape; every level of every slice against the CPU chain.
        TEST_P(DwnShaderGpuTest, EveryPermutationMatchesTheCpuChain)
        {
            const Shape&   shape    = GetParam();
            const uint32_t channels = Channels(shape.format);
            const uint32_t mipCount = FullMipCount(shape.width, shape.height);

            std::vector<std::vector<float>> mip0(shape.slices);
            std::vector<Level>              source(shape.slices);
            for (uint32_t slice = 0; slice < shape.slices; ++slice)
            {
                source[slice].width  = shape.width;
                source[slice].height = shape.height;
                for (uint32_t y = 0; y < shape.height; ++y)
                    for (uint32_t x = 0; x < shape.width; ++x)
                        for (uint32_t c = 0; c < channels; ++c)
                        {
                            float v = Content(x, y, slice, c);
                            if (shape.format != VK_FORMAT_R32_SFLOAT)
                                v = static_cast<float>(static_cast<_Float16>(v)); // what the image holds
                            mip0[slice].push_back(v);
                            source[slice].texels.push_back(v);
                        }
            }

            for (uint32_t f = 0; f < 3; ++f)
            {
                std::vector<std::vector<Level>> reference(shape.slices);
                for (uint32_t slice = 0; slice < shape.slices; ++slice)
                {
                    reference[slice].push_back(source[slice]);
                    for (uint32_t mip = 1; mip < mipCount; ++mip)
                        reference[slice].push_back(ReduceLevel(reference[slice].back(), channels, static_cast<Filter>(f)));
                }
                for (uint32_t flags = 0; flags < 8; ++flags)
                {
                    const uint32_t options = (flags & 1 ? kLinear : 0) | (flags & 2 ? kLds : 0) | (flags & 4 ? kHalf : 0) | kFilterBits[f];
                    SCOPED_TRACE(DescribeOptions(options));
                    const RunResult result    = RunDownsampler(shape, options, mip0);
                    const float     tolerance = (options & kHalf) ? kToleranceHalf : kToleranceFull;
                    for (uint32_t counter : result.counters)
                        EXPECT_EQ(counter, 0u) << "a completion counter was left set";
                    for (uint32_t slice = 0; slice < shape.slices; ++slice)
                        for (uint32_t mip = 0; mip < mipCount; ++mip)
                        {
                            const Level& got  = result.levels[slice][mip];
                            const Level& want = reference[slice][mip];
                            double       worst = 0.0;
                            size_t       worstIndex = 0;
                            for (size_t i = 0; i < want.texels.size(); ++i)
                            {
                                const double error = std::abs(got.texels[i] - want.texels[i]);
                                if (!(error <= worst))
                                {
                                    worst      = std::isnan(error) ? INFINITY : error;
                                    worstIndex = i;
                                }
                            }
                            const size_t texelIndex = worstIndex / channels;
                            EXPECT_LE(worst, tolerance) << "slice " << slice << " mip " << mip << " (" << want.width << "x" << want.height
                                                        << ") texel (" << texelIndex % want.width << ", " << texelIndex / want.width
                                                        << "): got " << got.texels[worstIndex] << ", want " << want.texels[worstIndex];
                        }
                }
            }
        }

        const Shape kShapes[] = {
            { "Odd2D", 1023, 517, 1, VK_FORMAT_R16G16B16A16_SFLOAT, false },
            { "Array", 300, 130, 3, VK_FORMAT_R32_SFLOAT, false },
            { "Cube", 128, 128, 6, VK_FORMAT_R16G16B16A16_SFLOAT, true },
        };

        INSTANTIATE_TEST_SUITE_P(Shapes, DwnShaderGpuTest, ::testing::ValuesIn(kShapes),
                                 [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });
    }
}
