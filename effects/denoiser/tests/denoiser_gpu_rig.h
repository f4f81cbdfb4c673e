/*
 * Creates images and buffers on the test device, moves texels between them and host memory, and
 * wraps them as resources for the effect. A test makes its images and buffers through Rig, uploads
 * inputs, records one effect call with Run, then gets the result from Read or ReadHalves. Between
 * these calls each image rests in GENERAL layout: Upload ends there, and Read starts from it and
 * restores it. TestImage and TestBuffer are plain handles that destroy nothing, so they must not
 * be used after their Rig is gone. The free functions at the end supply matrices, an error measure
 * and repeatable noise.
 */
#pragma once

// The denoiser's device tests' scaffolding: small caller textures and buffers in GENERAL layout
// (the effect's registered state is UNORDERED_ACCESS), filled from and read back to the host,
// and the Vulkan backend's interface on the framework's test device.

#include "lum_denoiser.h"
#include "lum_vk.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "tests/lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vessra::denoisertest
{
    // The three format fields must agree: format creates the image, lumFormat describes it to the
    // effect, and texelBytes sizes the uploads and readbacks. Copying the struct copies the
    // handle, not the image.
    struct TestImage
    {
        VkImage          image = VK_NULL_HANDLE;
        VkFormat         format;
        LumSurfaceFormat lumFormat;
        uint32_t         width, height;
        uint32_t         texelBytes;
    };

    struct TestBuffer
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        // Mapped host pointer to the buffer's memory; tests fill tile lists and dispatch arguments
        // through it directly, with no staging copy.
        void*    data   = nullptr;
        uint32_t size   = 0;
    };

    // Rounds to half precision and returns the bits, so 1.0f gives 0x3C00. A value such as 0.2f
    // changes here, which is why a test comparing texels exactly first passes its input through
    // Half and FromHalf.
    inline uint16_t Half(float value)
    {
        const _Float16 h = static_cast<_Float16>(value);
        uint16_t       bits;
        std::memcpy(&bits, &h, 2);
        return bits;
    }

    // Widening is exact, since a float can represent every half value.
    inline float FromHalf(uint16_t bits)
    {
        _Float16 h;
        std::memcpy(&h, &bits, 2);
        return static_cast<float>(h);
    }

    class Rig
    {
    public:
        Rig()
        {
            // An EXPECT, because the ASSERT macros return from the function and cannot be used in
            // a constructor; a failure is recorded and the test goes on.
            EXPECT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
        }

        LumInterface& Interface() { return m_interface; }

        // A device-local texture in GENERAL layout, every texel zero.
        TestImage MakeImage(VkFormat format, LumSurfaceFormat lumFormat, uint32_t texelBytes, uint32_t width, uint32_t height)
        {
            TestImage image = { VK_NULL_HANDLE, format, lumFormat, width, height, texelBytes };
            image.image     = lumtest::CreateImage(m_objects, format, width, height,
                                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                       VK_IMAGE_USAGE_TRANSFER_DST_BIT);
            // Besides zeroing the texels, this upload performs the first transition out of
            // UNDEFINED, so the image is in GENERAL layout when it is returned.
            Upload(image, std::vector<uint8_t>(size_t(width) * height * texelBytes, 0));
            return image;
        }

        // A host-visible buffer the effect may read, write and take dispatch arguments from.
        TestBuffer MakeBuffer(uint32_t size)
        {
            const auto [buffer, data] = lumtest::CreateHostBuffer(m_objects, size,
                                                                  VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                                                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            // Words a test leaves unwritten read as zero; the reflections scene, for one, fills
            // only words 3 to 5 of its arguments buffer.
            std::memset(data, 0, size);
            return { buffer, data, size };
        }

        // Replaces the texels (tightly packed rows) and leaves the image in GENERAL layout.
        void Upload(const TestImage& image, const std::vector<uint8_t>& bytes)
        {
            // The staging buffer is sized from the input but the copy below covers the whole
            // image, so bytes must hold width * height * texelBytes bytes.
            const auto [staging, data] = lumtest::CreateHostBuffer(m_objects, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
            std::memcpy(data, bytes.data(), bytes.size());
            RunOnGraphicsQueue([&](CommandList* pList) {
                VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                // UNDEFINED as the old layout fits both a new image and one already in GENERAL. It
                // lets the old texels be discarded, which is fine as all of them are overwritten.
                // The source scope makes earlier shader and transfer work finish first.
                lumtest::Barrier(cmd, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                // The row length and image height left at zero mean that the buffer rows are
                // tightly packed to the image extent.
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.imageExtent       = { image.width, image.height, 1 };
                vkCmdCopyBufferToImage(cmd, staging, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                lumtest::Barrier(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                 VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
            });
        }

        // Takes one value per channel, interleaved by texel: a 64 x 64 image of four half channels
        // needs 16384 values, which become 32768 bytes.
        void UploadHalves(const TestImage& image, const std::vector<float>& values)
        {
            std::vector<uint8_t> bytes(values.size() * 2);
            for (size_t i = 0; i < values.size(); ++i)
            {
                const uint16_t h = Half(values[i]);
                std::memcpy(bytes.data() + 2 * i, &h, 2);
            }
            Upload(image, bytes);
        }

        // The bits go over unchanged, so the image needs 32-bit float channels.
        void UploadFloats(const TestImage& image, const std::vector<float>& values)
        {
            std::vector<uint8_t> bytes(values.size() * 4);
            std::memcpy(bytes.data(), values.data(), bytes.size());
            Upload(image, bytes);
        }

        std::vector<uint8_t> Read(const TestImage& image)
        {
            const VkDeviceSize size = VkDeviceSize(image.width) * image.height * image.texelBytes;
            const auto [readback, data] = lumtest::CreateHostBuffer(m_objects, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            RunOnGraphicsQueue([&](CommandList* pList) {
                VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                lumtest::Barrier(cmd, image.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.imageExtent       = { image.width, image.height, 1 };
                vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &region);
                // Back to GENERAL, so that the next effect call or Read finds the layout it
                // expects.
                lumtest::Barrier(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
                // Makes the copy's writes visible to the host; without it the mapped memory could
                // show stale data even after the queue has finished.
                VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
            });
            // Reading here relies on RunOnGraphicsQueue returning only once the GPU work is done.
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            return std::vector<uint8_t>(bytes, bytes + size);
        }

        // Channel c of every texel of a half-float image.
        std::vector<float> ReadHalves(const TestImage& image, uint32_t channel)
        {
            const std::vector<uint8_t> bytes    = Read(image);
            const uint32_t             channels = image.texelBytes / 2;
            std::vector<float>         values(size_t(image.width) * image.height);
            for (size_t i = 0; i < values.size(); ++i)
            {
                uint16_t h;
                // With 8-byte texels there are 4 channels, so channel 2 of texel 5 starts at byte
                // (5 * 4 + 2) * 2 = 44. The channel must be below the image's channel count.
                std::memcpy(&h, bytes.data() + (i * channels + channel) * 2, 2);
                values[i] = FromHalf(h);
            }
            return values;
        }

        // The flag changes only the declared usage; the state is the same either way, matching the
        // GENERAL layout.
        static LumResource Resource(const TestImage& image, bool uav)
        {
            return lumGetResourceVK(image.image,
                                    { LUM_RESOURCE_TYPE_TEXTURE2D, image.lumFormat, image.width, image.height, 1, 1, LUM_RESOURCE_FLAGS_NONE,
                                      uav ? LUM_RESOURCE_USAGE_UAV : LUM_RESOURCE_USAGE_READ_ONLY },
                                    u"DenoiserTest_Image", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        }

        static LumResource Resource(const TestBuffer& buffer)
        {
            return lumGetResourceVK(buffer.buffer,
                                    { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, buffer.size, 4, 0, 0, LUM_RESOURCE_FLAGS_NONE,
                                      LUM_RESOURCE_USAGE_UAV | LUM_RESOURCE_USAGE_INDIRECT },
                                    u"DenoiserTest_Buffer", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        }

        // Records one call of the effect on a command list and runs it.
        template <typename Record>
        void Run(Record record)
        {
            // The command buffer exists only inside this callback, so callers set their
            // description's commandList in the record function.
            RunOnGraphicsQueue([&](CommandList* pList) { record(static_cast<LumCommandList>(pList->GetImpl()->VKCmdBuffer())); });
        }

    private:
        // Declared first and so destroyed last. The test fixture flushes the queues before it
        // destroys the Rig, so no submitted work still uses these objects.
        lumtest::Objects  m_objects;
        LumDevice         m_device = nullptr;
        std::vector<char> m_scratch;
        LumInterface      m_interface = {};
    };

    // The 16 floats of a column-major identity.
    inline void Identity(float (&matrix)[16])
    {
        // Indices 0, 5, 10 and 15 are the diagonal.
        for (int i = 0; i < 16; ++i)
            matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }

    // Root-mean-square difference over the listed indices (all when empty).
    inline double Rmse(const std::vector<float>& a, const std::vector<float>& b, const std::vector<size_t>& indices = {})
    {
        // Both vectors must cover every index used. An empty list selects everything, so a filter
        // that matched nothing yields the error of the whole image. Differences of 3 and 4 give
        // sqrt(25 / 2), about 3.54; a NaN in either input makes the result NaN, which fails the
        // tests' comparisons.
        double sum   = 0.0;
        size_t count = 0;
        auto   add   = [&](size_t i) {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
            ++count;
        };
        if (indices.empty())
            for (size_t i = 0; i < a.size(); ++i)
                add(i);
        else
            for (size_t i : indices)
                add(i);
        return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
    }

    // A deterministic uniform number in [0, 1) per (seed, index).
    inline float Random(uint32_t seed, uint32_t index)
    {
        // Unsigned arithmetic wraps, so the result is the same on each run. The shifts fold high
        // bits into low ones, which multiplication alone never does.
        uint32_t h = seed * 0x9E3779B1u ^ (index + 0x7F4A7C15u) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        // Keeps 24 bits, which a float holds exactly, so the largest result is 16777215 /
        // 16777216. Converting all 32 bits could round up to 1.
        return float(h >> 8) / 16777216.0f;
    }

} // namespace vessra::denoisertest
