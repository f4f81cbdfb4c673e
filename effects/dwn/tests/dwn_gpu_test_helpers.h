/*
 * Builds test textures, records their trip to the GPU and back, and compares what returns with a
 * reference chain computed on the CPU in double precision. A Shape drives every step: it fixes the
 * generated content, the image, the buffer sizes and the reference levels, so one test must pass
 * matching shapes throughout. The source content feeds both the staging buffer and the reference,
 * and both sides end as levels indexed by slice, then mip. The Record functions only fill a
 * command buffer, so the caller must submit it and wait for it before decoding the readback.
 * Vulkan handles belong to an Objects instance that has to outlive that GPU work.
 */
#pragma once

// Shared pieces of the downsampler's device tests: test textures, their upload and readback, and
// the CPU reduction the results are held against.

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vessra::dwntest
{
    constexpr uint32_t kMipsArraySize = 13;
    constexpr uint32_t kMidMip        = 6;
    constexpr uint32_t kTile          = 64;
    constexpr uint32_t kCounterBytes  = 24;
    constexpr float    kSentinel      = 7.0f; // outside the [0, 1] content: a mip left unwritten shows
    // Mean of half-rounded levels: one rounding of the stored texel (plus one of mip 6 on the
    // tail) with 32-bit math; a few more per level with packed half math.
    constexpr float kToleranceFull = 1.5e-3f;
    // For scale, a half value in [0.5, 1) has a step of 2^-11, so one rounding is off by at most
    // about 2.4e-4. This limit leaves room for about sixteen such errors, the full-precision one
    // for about six.
    constexpr float kToleranceHalf = 4e-3f;

    // Selects how ReduceLevel folds four texels into one. A new value needs its own case there, as
    // the result otherwise stays 0.
    enum class Filter
    {
        Mean,
        Min,
        Max
    };

    // Describes a texture under test. Width, height and slices must be at least 1, and a cube
    // needs equal sides and at least six slices, since its faces are counted as slices.
    struct Shape
    {
        // Not owned, so it must point to text that outlives the shape, such as a literal.
        const char* name;
        uint32_t    width;
        uint32_t    height;
        uint32_t    slices;
        VkFormat    format;
        bool        cube;
        uint32_t    mips = 0; // levels of the image; 0: the full chain
    };

    // Test names and messages show the shape's name, not its bytes.
    inline void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

    // Counts the halvings down to 1 plus the top level by taking the bit width of the longer side:
    // 256 gives 9, and 100 gives 7 (100, 50, 25, 12, 6, 3, 1).
    inline uint32_t FullMipCount(uint32_t width, uint32_t height) { return std::bit_width(std::max(width, height)); }

    // An explicit count must not exceed the full chain, because image creation uses this value as
    // it is.
    inline uint32_t MipCount(const Shape& shape) { return shape.mips != 0 ? shape.mips : FullMipCount(shape.width, shape.height); }

    // Rounds down and stops at 1, as Vulkan sizes its mips: a side of 20 is 2 at level 3 and still
    // 1 at level 5, where the shift alone would give 0. The level must stay below 32.
    inline uint32_t LevelSize(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

    // R32_SFLOAT is one 4-byte channel, and every other format is handled as four 2-byte half
    // floats. Supporting another layout means changing this function and Channels together with
    // the format branches in MakeSource, MakeUpload and ReadLevels.
    inline uint32_t BytesPerTexel(VkFormat format) { return format == VK_FORMAT_R32_SFLOAT ? 4 : 8; }
    inline uint32_t Channels(VkFormat format) { return format == VK_FORMAT_R32_SFLOAT ? 1 : 4; }

    // One level of one slice, channels interleaved, in float.
    struct Level
    {
        uint32_t           width = 0;
        uint32_t           height = 0;
        // Channel c of texel (x, y) sits at (y * width + x) * channels + c. Both float and half
        // values convert to double exactly, so storing them here adds no error.
        std::vector<double> texels;
    };

    // The 2 x 2 reduction of the level below, reading it clamped to its edge.
    inline Level ReduceLevel(const Level& source, uint32_t channels, Filter filter)
    {
        // The source must be at least 1 x 1, because the clamps below subtract 1 from its unsigned
        // sizes. Halving rounds down, so a 5-wide level becomes 2 wide and reads columns 0 to 3;
        // column 4 contributes nothing.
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
                        // Bit 0 of i steps in x and bit 1 in y, which visits the 2 x 2 block row
                        // by row. The clamp takes effect only when a side is already 1: for a 4 x
                        // 1 source both rows read row 0, so the mean is (a + b + a + b) / 4, the
                        // plain average of the two texels.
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
    inline float Content(uint32_t x, uint32_t y, uint32_t slice, uint32_t c)
    {
        // Unsigned arithmetic wraps, so the same coordinates give the same value on every run and
        // failures can be repeated. The slice enters as a shift of seven rows in the hash and as a
        // phase in the wave below, which keeps slices from being copies of each other.
        uint32_t h = x * 0x9E3779B1u ^ (y + 7 * slice) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 13;
        const float noise = float(h & 0xFFFF) / 65535.0f;
        const float wave  = 0.5f + 0.5f * std::sin(float(x) * 0.011f + float(y) * 0.027f + float(slice + c));
        // The weights add up to 1 and both parts lie in [0, 1], so the result does too. kSentinel
        // relies on that range to stand out.
        return 0.6f * noise + 0.4f * wave;
    }

    // Returns the first type whose bit is set in the allowed mask and that has all wanted flags;
    // extra flags on the type are accepted. It throws when none fits, since there is no index to
    // report failure with.
    inline uint32_t FindMemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted)
    {
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), &properties);
        for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
            if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                return i;
        throw std::runtime_error("no memory type for the test resources");
    }

    inline VkDevice VulkanDevice() { return GetDevice()->GetImpl()->VKDevice(); }

    // Raw Vulkan objects of one test case, released in reverse order.
    class Objects
    {
    public:
        // Does not wait for the GPU, so submitted work using these objects must have finished. The
        // device is fetched here rather than stored, so it must still exist at this point.
        ~Objects()
        {
            VkDevice device = VulkanDevice();
            for (auto it = m_destroyers.rbegin(); it != m_destroyers.rend(); ++it)
                (*it)(device);
        }

        // Takes any copyable callable that accepts a VkDevice. Callers capture the handle by
        // value, because the local variable holding it is gone when the destroyer runs. Register a
        // handle once only, and pass Objects by reference: a copy would run each destroyer a
        // second time.
        template <typename Destroy>
        void Own(Destroy destroy)
        {
            m_destroyers.emplace_back(destroy);
        }

    private:
        std::vector<std::function<void(VkDevice)>> m_destroyers;
    };

    // Plain view of a mapped buffer that owns nothing. Both members become invalid when the
    // Objects instance it was made with is destroyed.
    struct HostBuffer
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        void*    data   = nullptr;
    };

    // Creates a buffer with its own memory and leaves it mapped for its whole life; freeing the
    // memory also unmaps it. Failed checks are recorded without leaving the function, since the
    // ASSERT forms of GoogleTest need a void return type.
    inline HostBuffer MakeHostBuffer(Objects& objects, VkDeviceSize size, VkBufferUsageFlags usage)
    {
        HostBuffer         result;
        VkBufferCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size               = size;
        info.usage              = usage;
        EXPECT_EQ(vkCreateBuffer(VulkanDevice(), &info, nullptr, &result.buffer), VK_SUCCESS);
        VkBuffer buffer = result.buffer;
        // Handed over before the memory type is looked up, so the buffer still has an owner if
        // FindMemoryType throws. On release the memory goes first and the buffer second, which
        // Vulkan allows once the GPU no longer uses them.
        objects.Own([buffer](VkDevice d) { vkDestroyBuffer(d, buffer, nullptr); });
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(VulkanDevice(), buffer, &requirements);
        VkMemoryAllocateInfo allocate = {};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize       = requirements.size;
        // Host-coherent memory needs no explicit flush after the CPU writes an upload and no
        // invalidate before it reads results.
        allocate.memoryTypeIndex =
            FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(VulkanDevice(), &allocate, nullptr, &memory), VK_SUCCESS);
        objects.Own([memory](VkDevice d) { vkFreeMemory(d, memory, nullptr); });
        vkBindBufferMemory(VulkanDevice(), buffer, memory, 0);
        vkMapMemory(VulkanDevice(), memory, 0, VK_WHOLE_SIZE, 0, &result.data);
        // Clears only the requested size, which may be smaller than the allocation. A readback
        // that was never copied into therefore shows zeros instead of leftover memory.
        std::memset(result.data, 0, size);
        return result;
    }


    // Moves a range of mips, in all array layers, from one layout to another. Passing UNDEFINED as
    // the old layout lets the driver discard the contents, so use it only where they are about to
    // be replaced or do not matter.
    inline void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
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
        // Ignoring both families means no queue ownership transfer, so the image must stay within
        // one queue family.
        barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                = image;
        barrier.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, firstMip, mipCount, 0, VK_REMAINING_ARRAY_LAYERS };
        vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    // A 2D-array image (cube compatible for a cube) with the full chain, in its own memory.
    inline VkImage CreateTestImage(Objects& objects, const Shape& shape)
    {
        VkImageCreateInfo imageInfo = {};
        imageInfo.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.flags             = shape.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
        imageInfo.imageType         = VK_IMAGE_TYPE_2D;
        imageInfo.format            = shape.format;
        imageInfo.extent            = { shape.width, shape.height, 1 };
        // A nonzero mips in the shape shortens the chain. The initial layout is left at zero,
        // which is UNDEFINED, so each mip needs a barrier before its first use.
        imageInfo.mipLevels         = MipCount(shape);
        imageInfo.arrayLayers       = shape.slices;
        imageInfo.samples           = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling            = VK_IMAGE_TILING_OPTIMAL;
        // Covers shader writes and reads as well as the copies in and out. The shape's format must
        // support storage use with optimal tiling on the device.
        imageInfo.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(VulkanDevice(), &imageInfo, nullptr, &image), VK_SUCCESS);
        objects.Own([image](VkDevice d) { vkDestroyImage(d, image, nullptr); });
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(VulkanDevice(), image, &requirements);
        VkMemoryAllocateInfo allocate = {};
        allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize       = requirements.size;
        allocate.memoryTypeIndex      = FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkDeviceMemory memory         = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(VulkanDevice(), &allocate, nullptr, &memory), VK_SUCCESS);
        objects.Own([memory](VkDevice d) { vkFreeMemory(d, memory, nullptr); });
        vkBindImageMemory(VulkanDevice(), image, memory, 0);
        return image;
    }

    // Mip 0 of every slice as the image holds it (half-rounded for a half format), and the
    // reference chain of each filter from it.
    struct SourceData
    {
        std::vector<std::vector<float>> mip0;   // per slice, channels interleaved
        std::vector<Level>              levels; // per slice, mip 0 in double
    };

    // Fills both copies in the same order, rows, then columns, then channels. This is the order
    // Level indexing expects and also the tightly packed order of the buffer copy.
    inline SourceData MakeSource(const Shape& shape)
    {
        const uint32_t channels = Channels(shape.format);
        SourceData     source;
        source.mip0.resize(shape.slices);
        source.levels.resize(shape.slices);
        for (uint32_t slice = 0; slice < shape.slices; ++slice)
        {
            source.levels[slice].width  = shape.width;
            source.levels[slice].height = shape.height;
            for (uint32_t y = 0; y < shape.height; ++y)
                for (uint32_t x = 0; x < shape.width; ++x)
                    for (uint32_t c = 0; c < channels; ++c)
                    {
                        float v = Content(x, y, slice, c);
                        // Rounding to half and back makes the reference start from the value the
                        // texture stores. Without it, the rounding of mip 0 would count as an
                        // error of the downsampler.
                        if (shape.format != VK_FORMAT_R32_SFLOAT)
                            v = static_cast<float>(static_cast<_Float16>(v));
                        source.mip0[slice].push_back(v);
                        source.levels[slice].texels.push_back(v);
                    }
        }
        return source;
    }

    // Returns levels as [slice][mip], with mip 0 copied unchanged. Each level is reduced from the
    // one before it in double and never rounded to the image format, so a 8 x 2 source gives 4 x
    // 1, 2 x 1 and 1 x 1 without building up storage error.
    inline std::vector<std::vector<Level>> ReferenceChain(const Shape& shape, const SourceData& source, Filter filter)
    {
        const uint32_t                  mipCount = MipCount(shape);
        std::vector<std::vector<Level>> reference(shape.slices);
        for (uint32_t slice = 0; slice < shape.slices; ++slice)
        {
            reference[slice].push_back(source.levels[slice]);
            for (uint32_t mip = 1; mip < mipCount; ++mip)
                reference[slice].push_back(ReduceLevel(reference[slice].back(), Channels(shape.format), filter));
        }
        return reference;
    }

    // Staging buffer with mip 0 of every slice in the image's format.
    inline HostBuffer MakeUpload(Objects& objects, const Shape& shape, const SourceData& source)
    {
        // Size of one slice. Slices follow each other without padding, which is how a copy with
        // zero row length and image height reads a layered region.
        const size_t mip0Bytes = size_t(shape.width) * shape.height * BytesPerTexel(shape.format);
        HostBuffer   upload    = MakeHostBuffer(objects, mip0Bytes * shape.slices, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        for (uint32_t slice = 0; slice < shape.slices; ++slice)
        {
            uint8_t* dst = static_cast<uint8_t*>(upload.data) + mip0Bytes * slice;
            if (shape.format == VK_FORMAT_R32_SFLOAT)
                std::memcpy(dst, source.mip0[slice].data(), mip0Bytes);
            else
                for (size_t i = 0; i < source.mip0[slice].size(); ++i)
                {
                    // Loses nothing, as MakeSource already rounded the value to half. The index
                    // counts channels rather than texels, hence the step of two bytes.
                    const _Float16 h = static_cast<_Float16>(source.mip0[slice][i]);
                    std::memcpy(dst + i * 2, &h, 2);
                }
        }
        return upload;
    }

    // Fills mip 0 of all slices with a single region. That mip must already be in
    // TRANSFER_DST_OPTIMAL, and the buffer must have been made from the same shape.
    inline void RecordUpload(VkCommandBuffer cmd, VkImage image, const HostBuffer& upload, const Shape& shape)
    {
        VkBufferImageCopy region = {};
        region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, shape.slices };
        region.imageExtent       = { shape.width, shape.height, 1 };
        vkCmdCopyBufferToImage(cmd, upload.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }

    // Every level of every slice, read back through one buffer.
    struct Readback
    {
        HostBuffer          buffer;
        // Byte offset of each mip. Within a mip the slices lie one after another, and the number
        // of entries also sets how many mips are copied and decoded.
        std::vector<size_t> offsets;
    };

    // Lays the mips out back to back. For a 4 x 4 image with 2 slices of 8-byte texels, mip 0
    // takes 256 bytes at offset 0, mip 1 takes 64 at 256 and mip 2 takes 16 at 320, 336 bytes in
    // all. Each offset is a multiple of the texel size, as the copy command requires.
    inline Readback MakeReadback(Objects& objects, const Shape& shape)
    {
        Readback readback;
        size_t   bytes = 0;
        for (uint32_t mip = 0; mip < MipCount(shape); ++mip)
        {
            readback.offsets.push_back(bytes);
            bytes += size_t(LevelSize(shape.width, mip)) * LevelSize(shape.height, mip) * BytesPerTexel(shape.format) * shape.slices;
        }
        readback.buffer = MakeHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
        return readback;
    }

    // Copies from an image in TRANSFER_SRC_OPTIMAL and makes the copy visible to the host.
    inline void RecordReadback(VkCommandBuffer cmd, VkImage image, const Readback& readback, const Shape& shape)
    {
        std::vector<VkBufferImageCopy> regions;
        for (uint32_t mip = 0; mip < readback.offsets.size(); ++mip)
        {
            VkBufferImageCopy r = {};
            r.bufferOffset      = readback.offsets[mip];
            r.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, shape.slices };
            r.imageExtent       = { LevelSize(shape.width, mip), LevelSize(shape.height, mip), 1 };
            regions.push_back(r);
        }
        vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer.buffer, uint32_t(regions.size()),
                               regions.data());
        // Coherent memory alone does not order the GPU's writes against the CPU. This barrier
        // makes them visible to the host, but the caller must still wait for the submission to
        // complete before calling ReadLevels.
        VkMemoryBarrier hostRead = {};
        hostRead.sType           = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        hostRead.srcAccessMask   = VK_ACCESS_TRANSFER_WRITE_BIT;
        hostRead.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
    }

    // Uploads an effect's input and leaves it and the effect's output shader-readable, the state
    // an effect's dispatch expects both in.
    inline void RecordComputeInputs(VkCommandBuffer cmd, VkImage input, const HostBuffer& upload, const Shape& inputShape, VkImage output)
    {
        // Nothing earlier has to be waited for and the old contents are dropped, so the source
        // access is 0. Only mip 0 is moved here and in the two barriers below; further mips would
        // stay in their old layout.
        ImageBarrier(cmd, input, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
        RecordUpload(cmd, input, upload, inputShape);
        // Makes the dispatch wait for the copy and see its data. It must be recorded after the
        // upload and before the effect.
        ImageBarrier(cmd, input, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
        ImageBarrier(cmd, output, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1);
    }

    // Reads back what an effect's dispatch wrote to output (left in SHADER_READ_ONLY_OPTIMAL).
    inline void RecordComputeOutputReadback(VkCommandBuffer cmd, VkImage output, const Readback& readback, const Shape& shape)
    {
        // Waits for the shader's writes before the copy reads them. It covers mip 0 alone, while
        // RecordReadback copies one region per offset, so the readback should come from a shape
        // with mips set to 1.
        ImageBarrier(cmd, output, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1);
        RecordReadback(cmd, output, readback, shape);
    }

    // Decodes the mapped buffer into the [slice][mip] arrangement that ReferenceChain returns, so
    // the two can be compared directly. The shape must be the one the readback was made with.
    inline std::vector<std::vector<Level>> ReadLevels(const Readback& readback, const Shape& shape)
    {
        const uint32_t                  channels = Channels(shape.format);
        const uint32_t                  texel    = BytesPerTexel(shape.format);
        std::vector<std::vector<Level>> levels(shape.slices);
        for (uint32_t slice = 0; slice < shape.slices; ++slice)
            for (uint32_t mip = 0; mip < readback.offsets.size(); ++mip)
            {
                Level level;
                level.width          = LevelSize(shape.width, mip);
                level.height         = LevelSize(shape.height, mip);
                const size_t   count = size_t(level.width) * level.height * channels;
                // The division gives the bytes per channel, 4 or 2. In the 4 x 4 example with two
                // half-format slices, mip 1 holds 2 * 2 * 4 = 16 values, so its slice 1 starts at
                // 256 + 16 * 2 * 1 = 288.
                const uint8_t* bytes = static_cast<const uint8_t*>(readback.buffer.data) + readback.offsets[mip] + count * (texel / channels) * slice;
                for (size_t i = 0; i < count; ++i)
                {
                    if (shape.format == VK_FORMAT_R32_SFLOAT)
                    {
                        float f;
                        // Copying the bytes avoids reading a float through a byte pointer, which
                        // C++ aliasing rules do not permit.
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
                levels[slice].push_back(std::move(level));
            }
        return levels;
    }

    // Every level of every slice within the tolerance; one failure per level, at its worst texel.
    inline void ExpectChainsMatch(const std::vector<std::vector<Level>>& got, const std::vector<std::vector<Level>>& want, uint32_t channels,
                                  float tolerance)
    {
        // The expected chain sets the loop bounds, so the actual one must have at least as many
        // slices and mips, with levels of the same size.
        for (size_t slice = 0; slice < want.size(); ++slice)
            for (size_t mip = 0; mip < want[slice].size(); ++mip)
            {
                const Level& g          = got[slice][mip];
                const Level& w          = want[slice][mip];
                double       worst      = 0.0;
                size_t       worstIndex = 0;
                for (size_t i = 0; i < w.texels.size(); ++i)
                {
                    const double error = std::abs(g.texels[i] - w.texels[i]);
                    // Written as a negated comparison so that a NaN error also enters the branch,
                    // since every ordered comparison with NaN is false. A plain greater-than test
                    // would skip it and let a NaN texel pass.
                    if (!(error <= worst))
                    {
                        // Storing infinity for NaN makes the check below fail and keeps later
                        // finite errors from replacing it. Keeping NaN itself would let the next
                        // texel overwrite it.
                        worst      = std::isnan(error) ? INFINITY : error;
                        worstIndex = i;
                    }
                }
                // Drops the channel to find the texel: with 4 channels and a width of 5, index 53
                // is texel 13, reported as (3, 2). The values printed are those of the single
                // worst channel.
                const size_t texel = worstIndex / channels;
                EXPECT_LE(worst, tolerance) << "slice " << slice << " mip " << mip << " (" << w.width << "x" << w.height << ") texel ("
                                            << texel % w.width << ", " << texel / w.width << "): got " << g.texels[worstIndex]
                                            << ", want " << w.texels[worstIndex];
            }
    }
}
