// The classifier end to end: its host code through the Vulkan effects backend on the framework's
// device (validation on), against CPU models of both classifications on small synthetic inputs.
// Lists the GPU appends atomically are compared as sorted sets.

#include "lum_classifier.h"
#include "lum_half_float.h"
#include "lum_tile_lists.h"
#include "lum_vk.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"
#include "tests/lum_vk_gpu_test_helpers.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using lumtest::Barrier;
        using lumtest::CreateHostBuffer;
        using lumtest::CreateImage;
        using lumtest::Objects;

        constexpr uint32_t kWidth  = 64;
        constexpr uint32_t kHeight = 48;

        // Decodes a half float to check the radiance image. Normal values are (1024 + mantissa) *
        // 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1. Exponent
        // 0 has no implicit bit and scales by 2^-24.
        float HalfToFloat(uint16_t h)
        {
            const uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
            float value = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
            // Exponent 31 replaces the value computed above, with infinity for a zero mantissa and
            // NaN otherwise. The fill value 0xFFFF decodes to NaN this way.
            if (exponent == 31)
                value = mantissa != 0 ? NAN : INFINITY;
            return sign != 0 ? -value : value;
        }

        LumResourceDescription Texture(LumSurfaceFormat format, uint32_t width, uint32_t height, LumResourceUsage usage)
        {
            return { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
        }

        // The byte size and the number 4 take the places that hold width and height for a texture.
        // Each buffer described with this helper is made of 32-bit words.
        LumResourceDescription Buffer(uint32_t bytes)
        {
            return { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, bytes, 4, 1, 1, LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
        }

        // One run's resources: images filled from host data and moved to the layout their state
        // names, storage buffers readable from the host, and the copies back after the dispatch.
        class RunResources
        {
        public:
            // The command buffer must be recording, since the methods append copies and barriers
            // to it. The mapped pointers they return hold results only after the commands have
            // run.
            explicit RunResources(VkCommandBuffer cmd) : m_cmd(cmd) {}

            // A 2D image with the given texel bytes, left in `layout`.
            VkImage Image(VkFormat format, uint32_t width, uint32_t height, const void* data, size_t bytes, VkImageLayout layout,
                          VkImageUsageFlags extra = 0)
            {
                // Each image can be sampled, filled by a copy and copied back. Images the shader
                // writes need the storage bit through `extra`.
                const VkImage image = CreateImage(objects, format, width, height,
                                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | extra);
                // The upload buffer is read when the GPU executes the copy, not when it is
                // recorded. It belongs to `objects`, so this instance has to outlive the
                // submission.
                auto [upload, mapped] = CreateHostBuffer(objects, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                std::memcpy(mapped, data, bytes);
                const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
                // Coming from the undefined layout discards the old content, which is fine because
                // the copy overwrites the whole image.
                Barrier(m_cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                vkCmdCopyBufferToImage(m_cmd, upload, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                // Makes the copied texels visible to the compute pass and moves the image to the
                // layout the dispatch expects. Without it the classifier could read the image
                // before the upload is done.
                Barrier(m_cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, layout, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                return image;
            }

            // A storage buffer holding `words`, mapped for reading after the run.
            std::pair<VkBuffer, uint32_t*> Words(const std::vector<uint32_t>& words)
            {
                // One mapped buffer serves both directions: the initial words are written here,
                // and the same pointer shows the shader's output after the run.
                auto [buffer, mapped] = CreateHostBuffer(objects, words.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
                std::memcpy(mapped, words.data(), words.size() * 4);
                return { buffer, static_cast<uint32_t*>(mapped) };
            }

            // Records the copy of an image (in `layout`) into a host buffer, returned mapped.
            const uint8_t* ReadBack(VkImage image, uint32_t width, uint32_t height, size_t texelBytes, VkImageLayout layout)
            {
                // The image stays in the transfer source layout afterwards, so a read back has to
                // be the last use of an image in a run.
                auto [buffer, mapped] = CreateHostBuffer(objects, width * height * texelBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                Barrier(m_cmd, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 }, { 0, 0, 0 }, { width, height, 1 } };
                vkCmdCopyImageToBuffer(m_cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
                return static_cast<const uint8_t*>(mapped);
            }

            // Makes shader and transfer writes visible to the host.
            void HostBarrier()
            {
                // Has to be recorded after the dispatch and the read backs. It covers shader
                // writes for the storage buffers and transfer writes for the copied images;
                // without it the host might not see the results through the mapped pointers.
                VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                                             VK_ACCESS_HOST_READ_BIT };
                vkCmdPipelineBarrier(m_cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                     &hostRead, 0, nullptr, 0, nullptr);
            }

            // Public so that a test can hand over objects it creates itself, as the reflection
            // test does with its cube map.
            Objects objects;

        private:
            VkCommandBuffer m_cmd;
        };

        class LumClassifierGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base class goes first, because the backend is created from the device it
                // provides.
                GpuTest::SetUp();
                ASSERT_EQ(lumtest::CreateVkBackend(GetDevice(), m_device, m_scratch, m_interface), LUM_OK);
            }

            // fullPrecision: the device is reported without half precision, so the 32-bit
            // permutation runs (lavapipe's own answer selects the half-precision one).
            std::unique_ptr<LumClassifierContext> Create(uint32_t flags, bool fullPrecision = false)
            {
                // Creation failure is reported as a test failure but the context is returned all
                // the same. It is zeroed then, so the later destroy call still returns LUM_OK.
                LumClassifierContextDescription description = {};
                description.flags                           = flags;
                description.resolution[0]                   = kWidth;
                description.resolution[1]                   = kHeight;
                description.backendInterface                = m_interface;
                if (fullPrecision)
                {
                    // The replacement is a plain function pointer, so its lambda cannot capture
                    // anything and finds the real query through this static member.
                    s_deviceCapabilities                              = m_interface.fpGetDeviceCapabilities;
                    // Only the copy in the description is changed; m_interface keeps its own query
                    // for later contexts. Reflection creation asks for the capabilities twice and
                    // both calls pass through this wrapper, so the second answer cannot bring half
                    // precision back.
                    description.backendInterface.fpGetDeviceCapabilities = [](LumInterface* backend, LumDeviceCapabilities* capabilities) {
                        const LumErrorCode result      = s_deviceCapabilities(backend, capabilities);
                        capabilities->fp16Supported = false;
                        return result;
                    };
                }
                auto context                                = std::make_unique<LumClassifierContext>();
                EXPECT_EQ(lumClassifierContextCreate(context.get(), &description), LUM_OK);
                return context;
            }

            static inline LumGetDeviceCapabilitiesFunc s_deviceCapabilities = nullptr;
            LumDevice                                 m_device             = nullptr;
            std::vector<char>                         m_scratch;
            LumInterface                              m_interface = {};
        };

        // ---------------------------------------------------------------------------------------
        // Reflections

        struct ReflectionCase
        {
            const char* what;
            // 1, 2 or 4 rays per group of 2 x 2 pixels. With guidance on, a quad of low variance
            // falls back to 1.
            uint32_t    samplesPerQuad;
            // The low two bits choose the quad member that is sampled first: frame 6 picks member
            // 2, frame 5 member 1.
            uint32_t    frameIndex;
            // The model looks at two bits. 0x4 allows hardware rays; 0x2 allows screen-space rays,
            // so that hardware needs a tile with many misses. With 0x5 each ray smooth enough goes
            // to hardware, with 0x3 none does.
            uint32_t    mask;
            bool        guided;
            // Share of the eligible hardware rays that is kept in screen space. At 0 and 1 the
            // outcome is fixed, anything between is decided per pixel at random and checked
            // statistically.
            float       spawnRate;
            bool        perceptual;
            bool        inverted;
            // Below the global threshold of 0.22, so some pixels get a ray that is too rough for
            // hardware. The value 1.0 in one of the cases takes that limit away.
            float       rtThreshold   = 0.15f;
            bool        fullPrecision = false;
        };

        // Pixels at or below this roughness get rays. Rougher ones get their radiance from the
        // environment map at once.
        constexpr float kGlobalThreshold = 0.22f;
        // Lies between the scene's two variance values, 0.01 and 0.2, so that guidance reduces
        // some quads and leaves others alone.
        constexpr float kVarianceCut     = 0.05f;
        constexpr float kMissWeight      = 0.5f;
        constexpr float kIblFactor       = 0.8f;
        constexpr uint32_t kEnvSize      = 16;
        // The full chain for a 16-texel face: 16, 8, 4, 2, 1.
        constexpr uint32_t kEnvMips      = 5;
        // In cube face order +X, -X, +Y, -Y, +Z, -Z. All six colours differ, so a wrong face shows
        // up in the comparison, and a face has one colour throughout, so the exact sample position
        // within it does not matter.
        constexpr float kFaceColors[6][3] = { { 1.0f, 0.5f, 0.25f }, { 0.5f, 0.5f, 0.5f }, { 0.25f, 0.25f, 1.0f },
                                              { 0.75f, 0.25f, 0.5f }, { 0.25f, 1.0f, 0.5f }, { 0.5f, 0.25f, 1.0f } };
        // Each mip has half the brightness of the one before, which makes a wrong mip level
        // visible in the radiance.
        constexpr float kMipScale[kEnvMips] = { 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f };
        // One frame's motion: every point was 8 pixels further left last frame.
        constexpr float kMotionX = -8.0f / float(kWidth);

        struct ReflectionScene
        {
            // Stored row by row, with 1 float per pixel for depth and variance, 2 for motion and 4
            // for normal and material.
            std::vector<float>    depth, normal, material, motion, variance;
            std::vector<uint32_t> hitHistory; // one per 8 x 8 tile
        };

        // Roughness ramps across the threshold along x; the last tile column and a block of the
        // third tile row are sky; a band of pixels is tilted so its reflection leaves through +X;
        // variance alternates low and high per quad; the hit-counter history varies per tile.
        ReflectionScene MakeReflectionScene(bool inverted)
        {
            ReflectionScene s;
            const size_t    n = size_t(kWidth) * kHeight;
            s.depth.resize(n);
            s.normal.resize(n * 4);
            s.material.resize(n * 4);
            s.motion.resize(n * 2);
            s.variance.resize(n);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const size_t i   = size_t(y) * kWidth + x;
                    const bool   sky = x >= 56 || (y >= 16 && y < 24 && x >= 8 && x < 16);
                    // Surface depth runs from 0.5 to 0.594 and so never equals the sky value. The
                    // model can therefore test for sky with an exact comparison.
                    s.depth[i]       = sky ? (inverted ? 0.0f : 1.0f) : 0.5f + 0.002f * float(y);
                    // Bands of four rows: y 4 to 7, 16 to 19 and so on. A view along +z reflected
                    // at the normal (0.707, 0, -0.707) leaves along (1, 0, 0); the other rows
                    // reflect it straight back along -z.
                    const bool tilted = (y / 4) % 3 == 1;
                    const float nx = tilted ? 0.70710678f : 0.0f, nz = tilted ? -0.70710678f : -1.0f;
                    // Normals are stored as n * 0.5 + 0.5, which the dispatch undoes with its
                    // unpack factors 2 and -1.
                    s.normal[i * 4 + 0] = nx * 0.5f + 0.5f;
                    s.normal[i * 4 + 1] = 0.5f;
                    s.normal[i * 4 + 2] = nz * 0.5f + 0.5f;
                    s.normal[i * 4 + 3] = 1.0f;
                    s.material[i * 4 + 0] = 1.0f;
                    // The extra 0.03 on odd rows splits quads at the threshold. For linear
                    // roughness the even rows stay below 0.22 up to x = 27 and the odd rows up to
                    // x = 23, so the quads between have a top row that needs rays and a bottom row
                    // that does not.
                    s.material[i * 4 + 1] = 0.5f * float(x) / 63.0f + 0.03f * float(y % 2); // roughness
                    s.material[i * 4 + 2] = 0.0f;
                    s.material[i * 4 + 3] = 0.0f;
                    s.motion[i * 2 + 0] = kMotionX;
                    s.motion[i * 2 + 1] = 0.0f;
                    // One quad in three along a row has the high value. The same value holds for
                    // the four pixels of a quad.
                    s.variance[i] = ((x / 2 + y / 2) % 3 == 0) ? 0.2f : 0.01f;
                }
            // Two 16-bit counts packed in a word. The entries cover an empty history, one count
            // alone and both counts with either one larger, so the miss test goes both ways.
            const uint32_t counters[] = { 0u, 10u, 20u << 16 | 3u, 3u << 16 | 20u, 5u << 16, 64u << 16 };
            // Comes down to entry (column + 3 * row) % 6, so neighbouring tiles differ. Tile 9, in
            // column 1 of row 1, gives (63 + 1) % 6 = 4.
            for (uint32_t t = 0; t < (kWidth / 8) * (kHeight / 8); ++t)
                s.hitHistory.push_back(counters[(t * 7 + t / 8) % std::size(counters)]);
            return s;
        }

        struct ReflectionExpected
        {
            // Packed entries, sorted before they are returned. If the spawn rate is neither 0 nor
            // 1, sw holds all rays, because the model cannot tell which of them the shader sends
            // to hardware.
            std::vector<uint32_t> sw, hw, tiles;
            std::vector<uint32_t> spawnable; // rays of hardware tiles a spawn rate may keep in screen space
            std::vector<float>    roughness;
            std::vector<float>    radiance; // rgb per pixel; NaN where no radiance is written
        };

        // World position of a pixel with a diagonal inverse view-projection of (0.1, 0.1, 1): the
        // camera at (0, 0, -1) looks along +z at nearly head-on surfaces.
        ReflectionExpected ReferenceReflections(const ReflectionScene& s, const ReflectionCase& c)
        {
            // Works in three passes: per pixel for roughness, history and radiance, per quad for
            // the rays, and per 8 x 8 tile for the denoiser list. The quad pass needs the results
            // of all four pixels, so the pixel pass must be finished first.
            ReflectionExpected out;
            const size_t n = size_t(kWidth) * kHeight;
            out.roughness.resize(n);
            // NaN marks a pixel whose radiance is not compared. Pixels that get rays keep it, sky
            // and rough pixels replace it below.
            out.radiance.assign(n * 3, NAN);
            std::vector<bool>     needs(n);
            std::vector<float>    variance(n);
            std::vector<uint32_t> history(n);
            const float far = c.inverted ? 0.0f : 1.0f;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const size_t i = size_t(y) * kWidth + x;
                    float        r = s.material[i * 4 + 1];
                    // Perceptual roughness is squared before any threshold is applied, and the
                    // squared value is also what the extracted roughness image must hold.
                    if (c.perceptual)
                        r *= r;
                    out.roughness[i] = r;
                    const bool sky   = s.depth[i] == far;
                    needs[i]         = !sky && r <= kGlobalThreshold;
                    // The G-buffer's motion points to last frame's position.
                    const double prevX = (x + 0.5) / kWidth + s.motion[i * 2];
                    const double prevY = (y + 0.5) / kHeight + s.motion[i * 2 + 1];
                    // Motion moves the lookup 8 pixels to the left, so x = 8 reads column 0 while
                    // x = 0 to 7 falls off the screen.
                    if (prevX >= 0.0 && prevX < 1.0 && prevY >= 0.0 && prevY < 1.0)
                    {
                        // The shift is a whole number of pixels, so the position lands on a texel
                        // centre and truncation picks the right texel without rounding trouble.
                        const uint32_t px = uint32_t(prevX * kWidth), py = uint32_t(prevY * kHeight);
                        variance[i] = s.variance[size_t(py) * kWidth + px];
                        history[i]  = s.hitHistory[(py / 8) * (kWidth / 8) + px / 8];
                    }
                    else
                    {
                        // No history means unknown noise. Infinite variance never falls below the
                        // cut, so such a quad keeps its full number of rays, and an empty counter
                        // never reads as a missing tile.
                        variance[i] = INFINITY;
                        history[i]  = 0;
                    }
                    // Three outcomes: sky writes black, rough pixels write the environment, and
                    // pixels that need rays write nothing here.
                    if (sky)
                        out.radiance[i * 3] = out.radiance[i * 3 + 1] = out.radiance[i * 3 + 2] = 0.0f;
                    else if (!needs[i])
                    {
                        // Pixel centre to clip space, with y pointing up, then scaled by the 0.1
                        // that the dispatch puts on the diagonal of its inverse view-projection.
                        const double wx = 0.1 * ((x + 0.5) / kWidth * 2.0 - 1.0), wy = 0.1 * (1.0 - (y + 0.5) / kHeight * 2.0);
                        const double wz = s.depth[i];
                        // Direction from the camera at z = -1 to the surface point, hence the
                        // added 1.0.
                        double v[3] = { wx, wy, wz + 1.0 };
                        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                        double nrm[3] = { s.normal[i * 4] * 2.0 - 1.0, s.normal[i * 4 + 1] * 2.0 - 1.0, s.normal[i * 4 + 2] * 2.0 - 1.0 };
                        const double nlen = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
                        double d = 0;
                        for (int k = 0; k < 3; ++k)
                        {
                            v[k] /= len;
                            nrm[k] /= nlen;
                            d += v[k] * nrm[k];
                        }
                        double rdir[3];
                        for (int k = 0; k < 3; ++k)
                            rdir[k] = v[k] - 2.0 * d * nrm[k];
                        // The component with the largest magnitude names the cube axis and its
                        // sign the face. A direction near (1, 0, 0) gives axis 0 and face 0, one
                        // near (0, 0, -1) gives axis 2 and face 5.
                        int axis = 0;
                        for (int k = 1; k < 3; ++k)
                            if (std::abs(rdir[k]) > std::abs(rdir[axis]))
                                axis = k;
                        const int    face  = axis * 2 + (rdir[axis] < 0 ? 1 : 0);
                        // Roughness 0.25 gives 0.5 * 4 = mip 2 and a scale of 0.25. A fractional
                        // mip blends the two levels around it, as trilinear filtering does, and
                        // the upper one is clamped to the last mip.
                        const double mip   = std::sqrt(double(r)) * (kEnvMips - 1);
                        const int    lower = int(mip);
                        const double t     = mip - lower;
                        const double scale = kMipScale[lower] * (1.0 - t) + kMipScale[std::min<int>(lower + 1, kEnvMips - 1)] * t;
                        for (int k = 0; k < 3; ++k)
                            out.radiance[i * 3 + k] = float(kFaceColors[face][k] * scale * kIblFactor);
                    }
                }

            // The sampled member rotates with the frame, repeating after four frames.
            const uint32_t base = c.frameIndex & 3u;
            for (uint32_t qy = 0; qy < kHeight; qy += 2)
                for (uint32_t qx = 0; qx < kWidth; qx += 2)
                {
                    // Member numbers use bit 0 for x and bit 1 for y: 0 is top left, 1 top right,
                    // 2 bottom left and 3 bottom right. The exclusive-or tests below rely on this.
                    auto at = [&](uint32_t m) { return size_t(qy + m / 2) * kWidth + qx + m % 2; };
                    uint32_t samples = c.samplesPerQuad;
                    // Taken over the members that need a ray, so a noisy but rough neighbour does
                    // not hold the count up. If no member needs one, the reduced count has no
                    // effect.
                    float    maxVariance = 0.0f;
                    for (uint32_t m = 0; m < 4; ++m)
                        if (needs[at(m)])
                            maxVariance = std::max(maxVariance, variance[at(m)]);
                    if (c.guided && maxVariance < kVarianceCut)
                        samples = 1;
                    // The quad's sampled members, and which sampled member serves each other one.
                    auto sampled = [&](uint32_t m) { return samples == 4 || m == base || (samples == 2 && m == (base ^ 3u)); };
                    // With two samples each one serves its horizontal neighbour. For base 1 the
                    // sampled members are 1 and 2, so member 0 copies from 1 and member 3 from 2.
                    // With one sample the base serves the other three.
                    auto servedBy = [&](uint32_t m) { return samples == 2 ? m ^ 1u : base; };
                    for (uint32_t m = 0; m < 4; ++m)
                    {
                        const size_t i = at(m);
                        // A member that is not sampled still gets its own ray if the one meant to
                        // serve it needs none, since there would be no result to copy.
                        if (!needs[i] || (!sampled(m) && needs[at(servedBy(m))]))
                            continue;
                        // Records which neighbours take over this ray's result. Members differing
                        // by 1 are side by side, by 2 above each other and by 3 diagonal. One
                        // sample with all four members in need sets all three flags.
                        uint32_t flags = 0;
                        for (uint32_t o = 0; o < 4; ++o)
                            if (o != m && sampled(m) && needs[at(o)] && !sampled(o) && servedBy(o) == m)
                                flags |= (o ^ m) == 1 ? LUM_RAY_COPY_HORIZONTAL : (o ^ m) == 2 ? LUM_RAY_COPY_VERTICAL : LUM_RAY_COPY_DIAGONAL;
                        const uint32_t x = qx + m % 2, y = qy + m / 2;
                        bool hardware = false;
                        // Hardware is considered only below the second roughness threshold.
                        // Everything else that needs a ray goes to the screen-space list.
                        if ((c.mask & 0x4u) != 0 && out.roughness[i] <= c.rtThreshold)
                        {
                            const double hits = LUM_HIT_COUNTER_HITS(history[i]), misses = LUM_HIT_COUNTER_MISSES(history[i]);
                            // Spawn rates of 0 and 1 decide without the per-pixel random number.
                            const bool missing = misses > 0 && misses > kMissWeight * (hits + misses);
                            // Without the screen-space bit each candidate becomes a hardware ray.
                            // With it, a rate of 0 sends all rays of missing tiles to hardware and
                            // a rate of 1 sends none.
                            hardware = (c.mask & 0x2u) == 0 || (missing && c.spawnRate == 0.0f);
                            if ((c.mask & 0x2u) != 0 && missing)
                                out.spawnable.push_back(LUM_PACK_RAY(x, y, flags));
                        }
                        (hardware ? out.hw : out.sw).push_back(LUM_PACK_RAY(x, y, flags));
                    }
                }
            // One pixel in need is enough to list a tile. The entry is packed from the pixel
            // position of the tile's corner, unlike the shadow records, which pack the tile index.
            for (uint32_t ty = 0; ty < kHeight; ty += 8)
                for (uint32_t tx = 0; tx < kWidth; tx += 8)
                {
                    bool any = false;
                    for (uint32_t y = ty; y < ty + 8; ++y)
                        for (uint32_t x = tx; x < tx + 8; ++x)
                            any = any || needs[size_t(y) * kWidth + x];
                    if (any)
                        out.tiles.push_back(LUM_PACK_TILE(tx, ty));
                }
            // The set comparisons in the test require sorted input, and the GPU's append order is
            // not defined.
            std::sort(out.sw.begin(), out.sw.end());
            std::sort(out.hw.begin(), out.hw.end());
            std::sort(out.tiles.begin(), out.tiles.end());
            std::sort(out.spawnable.begin(), out.spawnable.end());
            return out;
        }

        std::string RayText(uint32_t e)
        {
            return "(" + std::to_string(LUM_RAY_X(e)) + "," + std::to_string(LUM_RAY_Y(e)) + " flags " + std::to_string(LUM_RAY_COPY_FLAGS(e)) + ")";
        }

        // The GPU list is taken by value because it is sorted here; the reference has to arrive
        // sorted. Duplicates count separately in set_difference, so a ray appended twice is
        // reported as extra.
        void ExpectSameRays(std::vector<uint32_t> gpu, const std::vector<uint32_t>& reference, const char* list)
        {
            std::sort(gpu.begin(), gpu.end());
            std::vector<uint32_t> missing, extra;
            std::set_difference(reference.begin(), reference.end(), gpu.begin(), gpu.end(), std::back_inserter(missing));
            std::set_difference(gpu.begin(), gpu.end(), reference.begin(), reference.end(), std::back_inserter(extra));
            std::string text;
            // Names at most five entries of each kind, to keep a message readable when a whole
            // list is wrong. The totals are still printed.
            for (size_t k = 0; k < std::min<size_t>(missing.size(), 5); ++k)
                text += " missing " + RayText(missing[k]);
            for (size_t k = 0; k < std::min<size_t>(extra.size(), 5); ++k)
                text += " extra " + RayText(extra[k]);
            EXPECT_TRUE(missing.empty() && extra.empty()) << list << ": " << missing.size() << " missing, " << extra.size() << " extra;" << text;
        }

        // The reflection pass on one synthetic G-buffer, for each samples-per-quad count, quad
        // rotation, tracing mask and depth direction: ray lists, tile list, counters, extracted
        // roughness, environment radiance and the zeroed hit counter against the CPU model.
        TEST_F(LumClassifierGpuTest, ReflectionListsMatchTheReference)
        {
            // Between them the cases use each sample count and each of the four starting members,
            // the masks 0x7, 0x5 and 0x3, both depth directions, fixed and fractional spawn rates,
            // and one run in full precision.
            const ReflectionCase cases[] = {
                { "one ray per quad, hybrid", 1, 0, 0x7, false, 0.0f, false, false },
                { "two rays per quad, variance guided", 2, 1, 0x7, true, 0.0f, false, false },
                { "four rays, hardware only", 4, 2, 0x5, false, 0.0f, false, true },
                { "four rays, no hardware, perceptual roughness", 4, 3, 0x3, false, 0.0f, true, false },
                { "two rays, everything kept in screen space", 2, 6, 0x7, true, 1.0f, false, true },
                { "four rays, about 40% of hardware rays kept in screen space", 4, 5, 0x7, false, 0.4f, false, false, 1.0f },
                { "one ray per quad, 32-bit permutation", 1, 1, 0x7, true, 0.0f, false, true, 0.15f, true },
            };
            for (const ReflectionCase& c : cases)
            {
                SCOPED_TRACE(c.what);
                const ReflectionScene    scene    = MakeReflectionScene(c.inverted);
                const ReflectionExpected expected = ReferenceReflections(scene, c);
                // The inverted flag must match the scene and the model, as it decides which depth
                // value means sky.
                auto context = Create(LUM_CLASSIFIER_REFLECTION | (c.inverted ? LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED : 0u), c.fullPrecision);

                const uint32_t tilesX = kWidth / 8, tilesY = kHeight / 8;
                const size_t   n      = size_t(kWidth) * kHeight;
                // Everything of one run is recorded in one command list; the resources live until the checks end.
                {
                    // Created inside the recording callback, where the command buffer is known,
                    // but owned out here: the GPU uses these objects until the run is over and the
                    // checks read their mapped memory afterwards.
                    std::unique_ptr<RunResources> res;
                    const uint8_t *roughnessBytes = nullptr, *radianceBytes = nullptr, *counterBytes = nullptr;
                    uint32_t *swWords = nullptr, *hwWords = nullptr, *tileWords = nullptr, *counterWords = nullptr;
                    RunOnGraphicsQueue([&](CommandList* pList) {
                        VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                        res                 = std::make_unique<RunResources>(cmd);
                        const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, general = VK_IMAGE_LAYOUT_GENERAL;
                        const VkImage depth    = res->Image(VK_FORMAT_R32_SFLOAT, kWidth, kHeight, scene.depth.data(), n * 4, read);
                        const VkImage normal   = res->Image(VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, scene.normal.data(), n * 16, read);
                        const VkImage material = res->Image(VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, scene.material.data(), n * 16, read);
                        const VkImage motion   = res->Image(VK_FORMAT_R32G32_SFLOAT, kWidth, kHeight, scene.motion.data(), n * 8, read);
                        const VkImage variance = res->Image(VK_FORMAT_R32_SFLOAT, kWidth, kHeight, scene.variance.data(), n * 4, read);
                        const VkImage history  = res->Image(VK_FORMAT_R32_UINT, tilesX, tilesY, scene.hitHistory.data(), tilesX * tilesY * 4, read);
                        // The outputs start with values that a correct run replaces. Radiance left
                        // unwritten stays NaN and fails its tolerance test, and a hit counter that
                        // is not zeroed keeps its all-ones fill.
                        const std::vector<uint16_t> nanHalves(n * 4, 0xFFFF);
                        const std::vector<uint8_t>  roughnessFill(n, 0xAB);
                        const std::vector<uint32_t> counterFill(tilesX * tilesY, 0xFFFFFFFFu);
                        const VkImage radianceImage  = res->Image(VK_FORMAT_R16G16B16A16_SFLOAT, kWidth, kHeight, nanHalves.data(), n * 8, general,
                                                                 VK_IMAGE_USAGE_STORAGE_BIT);
                        const VkImage roughnessImage = res->Image(VK_FORMAT_R8_UNORM, kWidth, kHeight, roughnessFill.data(), n, general,
                                                                  VK_IMAGE_USAGE_STORAGE_BIT);
                        const VkImage counterImage   = res->Image(VK_FORMAT_R32_UINT, tilesX, tilesY, counterFill.data(), tilesX * tilesY * 4,
                                                                general, VK_IMAGE_USAGE_STORAGE_BIT);

                        // The environment: a 16 x 16 cube of 5 mips, each face one colour scaled per mip.
                        VkImageCreateInfo info = {};
                        info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
                        // A cube view requires this flag together with six array layers. The
                        // images from the helper are plain 2D, which is why this one is created by
                        // hand.
                        info.flags             = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                        info.imageType         = VK_IMAGE_TYPE_2D;
                        info.format            = VK_FORMAT_R16G16B16A16_SFLOAT;
                        info.extent            = { kEnvSize, kEnvSize, 1 };
                        info.mipLevels         = kEnvMips;
                        info.arrayLayers       = 6;
                        info.samples           = VK_SAMPLE_COUNT_1_BIT;
                        info.tiling            = VK_IMAGE_TILING_OPTIMAL;
                        info.usage             = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
                        VkDevice device        = GetDevice()->GetImpl()->VKDevice();
                        VkImage  environment   = VK_NULL_HANDLE;
                        // A failure here leaves just the recording callback, not the test. The
                        // output pointers then stay null, which is caught by the check on
                        // counterWords after the run.
                        ASSERT_EQ(vkCreateImage(device, &info, nullptr, &environment), VK_SUCCESS);
                        res->objects.Own([environment](VkDevice d) { vkDestroyImage(d, environment, nullptr); });
                        VkMemoryRequirements requirements;
                        vkGetImageMemoryRequirements(device, environment, &requirements);
                        vkBindImageMemory(device, environment, lumtest::Allocate(res->objects, requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
                        std::vector<uint16_t>          texels;
                        std::vector<VkBufferImageCopy> regions;
                        // Packs all faces of all mips into one upload buffer. The region's offset
                        // is taken before its texels are added, so it marks their start, at 2
                        // bytes per half: face 1 of mip 0 begins at 16 * 16 * 4 * 2 = 2048.
                        for (uint32_t mip = 0; mip < kEnvMips; ++mip)
                            for (uint32_t face = 0; face < 6; ++face)
                            {
                                const uint32_t size = kEnvSize >> mip;
                                regions.push_back({ texels.size() * 2, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, mip, face, 1 }, { 0, 0, 0 }, { size, size, 1 } });
                                for (uint32_t t = 0; t < size * size; ++t)
                                {
                                    for (int k = 0; k < 3; ++k)
                                        texels.push_back(lumora::FloatToHalf(kFaceColors[face][k] * kMipScale[mip]));
                                    texels.push_back(lumora::FloatToHalf(1.0f));
                                }
                            }
                        auto [envUpload, envMapped] = CreateHostBuffer(res->objects, texels.size() * 2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                        std::memcpy(envMapped, texels.data(), texels.size() * 2);
                        // Covers all 5 mips and 6 faces at once. The second barrier starts as a
                        // copy of this one, so it keeps the same range.
                        VkImageMemoryBarrier toCopy = { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                        VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                                        VK_QUEUE_FAMILY_IGNORED, environment, { VK_IMAGE_ASPECT_COLOR_BIT, 0, kEnvMips, 0, 6 } };
                        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &toCopy);
                        vkCmdCopyBufferToImage(cmd, envUpload, environment, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(regions.size()), regions.data());
                        VkImageMemoryBarrier toRead = toCopy;
                        toRead.srcAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
                        toRead.dstAccessMask        = VK_ACCESS_SHADER_READ_BIT;
                        toRead.oldLayout            = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                        toRead.newLayout            = read;
                        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &toRead);

                        // One slot per pixel is the most a ray list can need, as a pixel adds at
                        // most one ray to the model's lists.
                        auto swBuffer      = res->Words(std::vector<uint32_t>(n, 0xFFFFFFFFu));
                        auto hwBuffer      = res->Words(std::vector<uint32_t>(n, 0xFFFFFFFFu));
                        auto tileBuffer    = res->Words(std::vector<uint32_t>(tilesX * tilesY, 0xFFFFFFFFu));
                        // The counters must start at 0, because the pass appends by counting up
                        // from what is there. The words behind the first three are expected to
                        // stay 0.
                        auto counterBuffer = res->Words(std::vector<uint32_t>(LUM_RAY_COUNTER_WORDS, 0u));
                        swWords      = swBuffer.second;
                        hwWords      = hwBuffer.second;
                        tileWords    = tileBuffer.second;
                        counterWords = counterBuffer.second;

                        // These states have to agree with the layouts the images were left in
                        // above: the read state with the shader read-only layout, the write state
                        // with the general one.
                        const LumResourceStates readState = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ, uav = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
                        LumClassifierReflectionDispatchDescription d = {};
                        d.commandList   = cmd;
                        d.depth         = lumGetResourceVK(depth, Texture(LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Depth", readState);
                        d.motionVectors = lumGetResourceVK(motion, Texture(LUM_SURFACE_FORMAT_R32G32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Motion", readState);
                        d.normal        = lumGetResourceVK(normal, Texture(LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Normal", readState);
                        d.materialParameters = lumGetResourceVK(material, Texture(LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Material", readState);
                        // Here the fifth and sixth values are the six faces and the five mips,
                        // which Texture() sets to 1.
                        LumResourceDescription cube = { LUM_RESOURCE_TYPE_TEXTURE_CUBE, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kEnvSize, kEnvSize, 6, kEnvMips,
                                                        LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                        d.environmentMap    = lumGetResourceVK(environment, cube, u"Environment", readState);
                        d.varianceHistory   = lumGetResourceVK(variance, Texture(LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Variance", readState);
                        d.hitCounterHistory = lumGetResourceVK(history, Texture(LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, LUM_RESOURCE_USAGE_READ_ONLY), u"HitHistory", readState);
                        d.radiance   = lumGetResourceVK(radianceImage, Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_UAV), u"Radiance", uav);
                        d.extractedRoughness = lumGetResourceVK(roughnessImage, Texture(LUM_SURFACE_FORMAT_R8_UNORM, kWidth, kHeight, LUM_RESOURCE_USAGE_UAV), u"Roughness", uav);
                        d.hitCounter = lumGetResourceVK(counterImage, Texture(LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, LUM_RESOURCE_USAGE_UAV), u"HitCounter", uav);
                        d.rayList          = lumGetResourceVK(swBuffer.first, Buffer(uint32_t(n * 4)), u"RayList", uav);
                        d.rayListHW        = lumGetResourceVK(hwBuffer.first, Buffer(uint32_t(n * 4)), u"RayListHW", uav);
                        d.denoiserTileList = lumGetResourceVK(tileBuffer.first, Buffer(tilesX * tilesY * 4), u"TileList", uav);
                        d.rayCounter       = lumGetResourceVK(counterBuffer.first, Buffer(LUM_RAY_COUNTER_WORDS * 4), u"RayCounter", uav);
                        // renderSize stays 0: the depth's size.
                        for (int k = 0; k < 16; ++k)
                            d.invViewProjection[k] = d.invView[k] = d.projection[k] = d.invProjection[k] = d.viewMatrix[k] =
                                d.prevViewProjection[k] = (k % 5 == 0) ? 1.0f : 0.0f;
                        // Shrinks clip space to a tenth, so the view rays stay within about 0.1 of
                        // the axis. Together with the flat surfaces this keeps reflections well
                        // away from cube edges, where filtering would mix two faces.
                        d.invViewProjection[0] = d.invViewProjection[5] = 0.1f;
                        d.invView[14]                          = -1.0f; // camera at z = -1 (translation in the last row)
                        d.iblFactor                            = kIblFactor;
                        d.frameIndex                           = c.frameIndex;
                        d.samplesPerQuad                       = c.samplesPerQuad;
                        d.temporalVarianceGuidedTracingEnabled = c.guided ? 1u : 0u;
                        d.globalRoughnessThreshold             = kGlobalThreshold;
                        d.rtRoughnessThreshold                 = c.rtThreshold;
                        d.mask                                 = c.mask;
                        d.hybridMissWeight                     = kMissWeight;
                        d.hybridSpawnRate                      = c.spawnRate;
                        d.vrtVarianceThreshold                 = kVarianceCut;
                        // Goes with motion that points towards last frame's position, which the
                        // model adds to the pixel position.
                        d.motionVectorScale[0]                 = -1.0f;
                        d.motionVectorScale[1]                 = -1.0f;
                        d.normalsUnpackMul                     = 2.0f;
                        d.normalsUnpackAdd                     = -1.0f;
                        // The scene keeps roughness in the second component of the material
                        // texture.
                        d.roughnessChannel                     = 1;
                        d.isRoughnessPerceptual                = c.perceptual;
                        // Checked without leaving the callback, so the copies below are recorded
                        // even if the dispatch fails, and the later checks have memory to read.
                        EXPECT_EQ(lumClassifierContextReflectionDispatch(context.get(), &d), LUM_OK);

                        radianceBytes  = res->ReadBack(radianceImage, kWidth, kHeight, 8, general);
                        roughnessBytes = res->ReadBack(roughnessImage, kWidth, kHeight, 1, general);
                        counterBytes   = res->ReadBack(counterImage, tilesX, tilesY, 4, general);
                        res->HostBarrier();
                    });
                    // The recorded commands use the context's pipeline, so the context may go only
                    // after the queue has run.
                    EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);

                    ASSERT_NE(counterWords, nullptr);
                    EXPECT_EQ(counterWords[LUM_RAY_COUNTER_DENOISER_TILES], expected.tiles.size());
                    for (uint32_t w = 3; w < LUM_RAY_COUNTER_WORDS; ++w)
                        EXPECT_EQ(counterWords[w], 0u) << "word " << w;
                    // The count comes from the GPU and is capped at the buffer's capacity, so a
                    // wrong value leads to a failed comparison and not to a read past the end.
                    std::vector<uint32_t> gpuSw(swWords, swWords + std::min<size_t>(counterWords[0], n));
                    std::vector<uint32_t> gpuHw(hwWords, hwWords + std::min<size_t>(counterWords[1], n));
                    if (c.spawnRate > 0.0f && c.spawnRate < 1.0f)
                    {
                        // Which rays of a hardware tile stay in screen space is random per pixel
                        // and frame: the hardware list is a subset of those rays, and its share of
                        // them is near 1 - rate.
                        std::sort(gpuHw.begin(), gpuHw.end());
                        EXPECT_TRUE(std::includes(expected.spawnable.begin(), expected.spawnable.end(), gpuHw.begin(), gpuHw.end()));
                        // The share is meaningful only for a fair number of rays, so a scene that
                        // yields too few stops the test here.
                        ASSERT_GT(expected.spawnable.size(), 100u);
                        const double share = double(gpuHw.size()) / double(expected.spawnable.size());
                        // For a rate of 0.4 the hardware share has to lie between 0.5 and 0.7.
                        EXPECT_NEAR(share, 1.0 - c.spawnRate, 0.1);
                        // Whichever list a ray went to, both lists together must equal the full
                        // set. This catches rays that are lost or written twice, which the subset
                        // test alone would miss.
                        std::vector<uint32_t> all = gpuSw;
                        all.insert(all.end(), gpuHw.begin(), gpuHw.end());
                        ExpectSameRays(all, expected.sw, "all rays");
                    }
                    else
                    {
                        ExpectSameRays(gpuSw, expected.sw, "screen-space rays");
                        ExpectSameRays(gpuHw, expected.hw, "hardware rays");
                        // Compared separately, because the lists above were cut to the buffer size
                        // and would hide a count that ran too far.
                        EXPECT_EQ(counterWords[LUM_RAY_COUNTER_SW], expected.sw.size());
                        EXPECT_EQ(counterWords[LUM_RAY_COUNTER_HW], expected.hw.size());
                    }
                    std::vector<uint32_t> gpuTiles(tileWords, tileWords + std::min<size_t>(counterWords[2], tilesX * tilesY));
                    std::sort(gpuTiles.begin(), gpuTiles.end());
                    EXPECT_EQ(gpuTiles, expected.tiles);
                    // The lists must not be trivially empty or full for the case to mean anything.
                    EXPECT_GT(expected.sw.size() + expected.hw.size(), 0u);

                    size_t roughnessErrors = 0, radianceErrors = 0;
                    for (size_t i = 0; i < n; ++i)
                    {
                        // An 8-bit channel rounds to within half a step, and the remaining tenth
                        // allows for shader arithmetic.
                        if (std::abs(roughnessBytes[i] / 255.0f - expected.roughness[i]) > 0.6f / 255.0f)
                            ++roughnessErrors;
                        // The model writes all three channels or none, so looking at the first is
                        // enough.
                        if (std::isnan(expected.radiance[i * 3]))
                            continue;
                        uint16_t halves[4];
                        std::memcpy(halves, radianceBytes + i * 8, 8);
                        // Written as a negated comparison on purpose: any comparison with NaN is
                        // false, so texels that were never written count as errors.
                        for (int k = 0; k < 3; ++k)
                            if (!(std::abs(HalfToFloat(halves[k]) - expected.radiance[i * 3 + k]) <= 0.02f))
                            {
                                // Describes the first three errors and merely counts the rest.
                                if (radianceErrors++ < 3)
                                    ADD_FAILURE() << "radiance at " << i % kWidth << "," << i / kWidth << " channel " << k << ": "
                                                  << HalfToFloat(halves[k]) << " expected " << expected.radiance[i * 3 + k];
                            }
                    }
                    EXPECT_EQ(roughnessErrors, 0u);
                    EXPECT_EQ(radianceErrors, 0u);
                    std::vector<uint32_t> counters(tilesX * tilesY);
                    std::memcpy(counters.data(), counterBytes, counters.size() * 4);
                    EXPECT_EQ(counters, std::vector<uint32_t>(tilesX * tilesY, 0u)) << "every tile's hit counter is zeroed";
                }
            }
        }

        // ---------------------------------------------------------------------------------------
        // Shadows

        constexpr uint32_t kMapSize      = 32;
        // A texel blocks a pixel only if it is nearer to the light by more than this. Equal depths
        // therefore count as lit.
        constexpr float    kBias         = 0.01f;
        constexpr float    kLightOffsetZ = 0.1f; // the light view's translation along z
        // Cascade 0 covers the left part of the screen finely, cascade 1 all of it; 2 and 3 are
        // never reached. Offsets keep every sample away from texel and cascade edges.
        constexpr float kCascadeScale[4][4]  = { { 1.25f, 0.5f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f, 1.0f } };
        // A map coordinate is light position * scale + offset, and a cascade applies where it lies
        // in 0 to 1. In cascade 0 the x coordinate passes 1 at clip x = -0.202, so it holds pixel
        // columns 0 to 25; cascade 1 runs from about 0.01 to 0.994 and holds them all.
        constexpr float kCascadeOffset[4][4] = { { 1.253f, 0.503f, 0.0f, 0.0f }, { 0.502f, 0.503f, 0.0f, 0.0f }, { 0.502f, 0.503f, 0.0f, 0.0f }, { 0.502f, 0.503f, 0.0f, 0.0f } };

        struct ShadowCase
        {
            const char* what;
            uint32_t    cascades; // 0: classification mode 0, no shadow maps
            // If set, a pixel whose nine filter taps are all lit is settled without a ray. If not,
            // it is traced like a penumbra pixel.
            bool        rejectLit;
            // A tile is queued only if it has more rays than this, so with 3 it takes at least
            // four.
            uint32_t    tileCutOff;
            // Limits the ray length by the blocker distance found in the shadow map, instead of
            // leaving it at FLT_MAX.
            bool        boundRays;
            bool        inverted;
        };

        struct ShadowScene
        {
            std::vector<float> depth, normal;
            // One square map of 32 x 32 depths per cascade. Four are always built, though a case
            // uploads only as many as it uses.
            std::vector<std::vector<float>> maps;
        };

        // A receiver plane at depth 0.5 (sky in the last tile column), a few pixels facing away
        // from a light travelling along +z, and per cascade a map with a rectangular blocker.
        ShadowScene MakeShadowScene(bool inverted)
        {
            ShadowScene  s;
            const size_t n = size_t(kWidth) * kHeight;
            s.depth.resize(n);
            s.normal.resize(n * 4);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const size_t i = size_t(y) * kWidth + x;
                    s.depth[i]     = x >= 56 ? (inverted ? 0.0f : 1.0f) : 0.5f;
                    // Rows 8 to 11 are exactly one row of 8 x 4 tiles, so its tiles mix pixels
                    // facing away with pixels that face the light.
                    const bool away = y >= 8 && y < 12 && x % 3 == 0;
                    s.normal[i * 4 + 0] = 0.5f;
                    s.normal[i * 4 + 1] = 0.5f;
                    s.normal[i * 4 + 2] = away ? 1.0f : 0.0f; // (0, 0, +-1) stored as n * 0.5 + 0.5
                    s.normal[i * 4 + 3] = 1.0f;
                }
            // With inverted depth the maps are inverted too: cleared to 0, blockers nearer the light
            // hold larger values than the receiver.
            for (uint32_t c = 0; c < 4; ++c)
            {
                std::vector<float> map(kMapSize * kMapSize, inverted ? 0.0f : 1.0f);
                // Receivers sit at 0.5 + 0.1 = 0.6 in light space. The blocker of cascade 0 is at
                // 0.2, a gap of 0.4, or at 0.8 with inverted depth, a gap of 0.2. The background
                // leaves a negative gap either way and blocks nothing.
                for (uint32_t y = 8; y < 24; ++y)
                    for (uint32_t x = 10; x < 20; ++x)
                        map[y * kMapSize + x] = inverted ? 0.8f + 0.05f * float(c) : 0.2f + 0.05f * float(c);
                s.maps.push_back(std::move(map));
            }
            return s;
        }

        struct ShadowExpected
        {
            // Four words per record: packed tile index, ray mask, a minimum distance of 0, and the
            // bits of the maximum distance as a float. The tile comes first and is unique, so it
            // alone decides the order.
            std::vector<std::array<uint32_t, 4>> records; // sorted by tile
            std::vector<uint32_t>                hits;    // one per tile
        };

        // Decides each pixel as skipped, shadowed, lit or in need of a ray, and collects the
        // results per 8 x 4 tile. A tile with enough rays becomes a queue record, and each tile,
        // queued or not, gets a hit mask.
        ShadowExpected ReferenceShadows(const ShadowScene& s, const ShadowCase& c)
        {
            const uint32_t tilesX = kWidth / 8, tilesY = kHeight / 4;
            const float    far    = c.inverted ? 0.0f : 1.0f;
            ShadowExpected out;
            for (uint32_t ty = 0; ty < tilesY; ++ty)
                for (uint32_t tx = 0; tx < tilesX; ++tx)
                {
                    // A tile has 32 pixels, so each mask fits one word. `mostly` holds traced
                    // pixels with at least five blocked taps, kept as a fallback answer in case
                    // the tile is not queued.
                    uint32_t rays = 0, shadowed = 0, mostly = 0;
                    float    maxT = 0.0f;
                    for (uint32_t py = 0; py < 4; ++py)
                        for (uint32_t px = 0; px < 8; ++px)
                        {
                            const uint32_t x = tx * 8 + px, y = ty * 4 + py, bit = LUM_SHADOW_PIXEL_BIT(px, py);
                            const size_t   i = size_t(y) * kWidth + x;
                            if (s.depth[i] == far)
                                continue;
                            // Surfaces turned away from the light are in shadow whatever the maps
                            // say, so they cost no ray.
                            if (s.normal[i * 4 + 2] * 2.0f - 1.0f >= 0.0f) // N.L with L = (0, 0, -1) towards the light
                            {
                                shadowed |= bit;
                                continue;
                            }
                            // Without maps nothing else is known about the pixel, so it is traced
                            // with no limit on its length.
                            if (c.cascades == 0)
                            {
                                rays |= bit;
                                maxT = FLT_MAX;
                                continue;
                            }
                            // World = (ndc, depth); light space adds the view's translation.
                            const double light[3] = { (x + 0.5) / kWidth * 2.0 - 1.0, 1.0 - (y + 0.5) / kHeight * 2.0, s.depth[i] + kLightOffsetZ };
                            int    cascade = -1;
                            double coord[3];
                            // The first cascade that contains the point wins, which favours the
                            // finer one. The loop ends right there, so `coord` still holds the
                            // position in that cascade.
                            for (uint32_t k = 0; k < c.cascades && cascade < 0; ++k)
                            {
                                bool inside = true;
                                for (int a = 0; a < 3; ++a)
                                {
                                    coord[a] = light[a] * kCascadeScale[k][a] + kCascadeOffset[k][a];
                                    inside   = inside && coord[a] >= 0.0 && coord[a] <= 1.0;
                                }
                                if (inside)
                                    cascade = int(k);
                            }
                            // Outside all cascades in use there is no map to ask, so the pixel is
                            // traced at full length. With one cascade this is the right-hand part
                            // of the screen.
                            if (cascade < 0)
                            {
                                rays |= bit;
                                maxT = FLT_MAX;
                                continue;
                            }
                            const int cx = int(std::floor(coord[0] * kMapSize)), cy = int(std::floor(coord[1] * kMapSize));
                            uint32_t  occluded = 0;
                            double    farthest = 0.0;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                {
                                    // The 3 x 3 taps are clamped at the border. This also handles
                                    // a coordinate of exactly 1.0, which the floor above turns
                                    // into 32, one past the last texel.
                                    const int   mx = std::clamp(cx + dx, 0, int(kMapSize) - 1), my = std::clamp(cy + dy, 0, int(kMapSize) - 1);
                                    const float blocker = s.maps[cascade][size_t(my) * kMapSize + mx];
                                    // Inverted depth grows towards the light, so the difference
                                    // changes sides. In both cases a positive gap means the
                                    // blocker is nearer to the light than the receiver.
                                    const double gap = c.inverted ? blocker - coord[2] : coord[2] - blocker;
                                    if (gap > kBias)
                                    {
                                        ++occluded;
                                        // Dividing by the cascade's z scale takes the gap from map
                                        // depth back to light space distance.
                                        farthest = std::max(farthest, gap / kCascadeScale[cascade][2]);
                                    }
                                }
                            // All nine taps blocked means full shadow, none blocked means lit and,
                            // if lit pixels are rejected, nothing to record. Anything between is a
                            // penumbra, and a ray must decide it.
                            if (occluded == 9)
                                shadowed |= bit;
                            else if (occluded == 0 && c.rejectLit)
                            {
                            }
                            else
                            {
                                rays |= bit;
                                if (occluded >= 5)
                                    mostly |= bit;
                                // The ray reaches twice the farthest blocker gap: 0.4 gives a
                                // length of 0.8. A pixel with no blocked tap has no such estimate
                                // and lifts the whole tile to FLT_MAX, as the tile keeps the
                                // maximum.
                                maxT = std::max(maxT, occluded > 0 ? float(2.0 * farthest) : FLT_MAX);
                            }
                        }
                    const bool queued = uint32_t(std::popcount(rays)) > c.tileCutOff;
                    if (queued)
                    {
                        const float t = c.boundRays && c.cascades > 0 ? maxT : FLT_MAX;
                        uint32_t    tBits;
                        std::memcpy(&tBits, &t, 4);
                        out.records.push_back({ LUM_PACK_TILE(tx, ty), rays, 0u, tBits });
                    }
                    // A queued tile gets its open pixels answered by rays later, so only the
                    // certain shadows are stored. A tile under the cut-off is never traced, so its
                    // pixels with at least five blocked taps are counted as shadowed now.
                    out.hits.push_back(queued ? shadowed : shadowed | mostly);
                }
            std::sort(out.records.begin(), out.records.end());
            return out;
        }

        // The shadow pass with 1, 2 and 4 cascades (the shorter arrays bound as registered) and
        // without shadow maps: the work queue, its count and every tile's ray-hit seed against
        // the CPU model of the 3 x 3 filtered shadow-map test.
        TEST_F(LumClassifierGpuTest, ShadowWorkQueueMatchesTheReference)
        {
            // One cascade leaves part of the screen uncovered, two and four cover it, and the last
            // case uses no map at all. With fewer than four cascades the remaining array elements
            // have to be filled in by the host code.
            const ShadowCase cases[] = {
                { "one cascade: the right part needs rays", 1, true, 0, false, false },
                { "two cascades, cut-off 3, rays bounded", 2, true, 3, true, false },
                { "four cascades, lit pixels traced, inverted depth", 4, false, 0, true, true },
                { "two cascades, inverted depth: shadowed and lit tiles decided", 2, true, 0, true, true },
                { "no shadow maps", 0, true, 0, false, false },
            };
            const uint32_t tilesX = kWidth / 8, tilesY = kHeight / 4;
            for (const ShadowCase& c : cases)
            {
                SCOPED_TRACE(c.what);
                const ShadowScene    scene    = MakeShadowScene(c.inverted);
                const ShadowExpected expected = ReferenceShadows(scene, c);
                // Mode 0 goes with the run without shadow maps and mode 1 with those that test
                // them, the same split the model makes on the cascade count.
                const uint32_t       mode = c.cascades == 0 ? LUM_CLASSIFIER_CLASSIFICATION_MODE_0 : LUM_CLASSIFIER_CLASSIFICATION_MODE_1;
                auto context = Create(LUM_CLASSIFIER_SHADOW | mode | (c.inverted ? LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED : 0u));
                const size_t n = size_t(kWidth) * kHeight;

                std::unique_ptr<RunResources> res;
                const uint8_t* hitBytes   = nullptr;
                uint32_t *     queueWords = nullptr, *countWords = nullptr;
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    res                 = std::make_unique<RunResources>(cmd);
                    const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, general = VK_IMAGE_LAYOUT_GENERAL;
                    const LumResourceStates readState = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ, uav = LUM_RESOURCE_STATE_UNORDERED_ACCESS;
                    LumClassifierShadowDispatchDescription d = {};
                    d.commandList = cmd;
                    d.depth = lumGetResourceVK(res->Image(VK_FORMAT_R32_SFLOAT, kWidth, kHeight, scene.depth.data(), n * 4, read),
                                               Texture(LUM_SURFACE_FORMAT_R32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Depth", readState);
                    d.normals = lumGetResourceVK(res->Image(VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, scene.normal.data(), n * 16, read),
                                                 Texture(LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, kWidth, kHeight, LUM_RESOURCE_USAGE_READ_ONLY), u"Normals",
                                                 readState);
                    // Maps beyond the case's cascade count stay zeroed in the description, which
                    // is how the shorter arrays reach the classifier.
                    for (uint32_t k = 0; k < c.cascades; ++k)
                        d.shadowMaps[k] = lumGetResourceVK(res->Image(VK_FORMAT_R32_SFLOAT, kMapSize, kMapSize, scene.maps[k].data(), kMapSize * kMapSize * 4, read),
                                                           Texture(LUM_SURFACE_FORMAT_R32_FLOAT, kMapSize, kMapSize, LUM_RESOURCE_USAGE_READ_ONLY),
                                                           u"ShadowMap", readState);
                    // Room for one record per tile, so the queue cannot fill up even if each tile
                    // is queued.
                    auto queue = res->Words(std::vector<uint32_t>(tilesX * tilesY * LUM_SHADOW_RECORD_WORDS, 0xFFFFFFFFu));
                    // The first word counts the records. The two ones behind it must come back
                    // unchanged, which is checked below.
                    auto count = res->Words({ 0u, 1u, 1u });
                    queueWords = queue.second;
                    countWords = count.second;
                    // A recognisable start value, so that a tile the pass never writes shows up in
                    // the comparison of hit masks.
                    const std::vector<uint32_t> hitFill(tilesX * tilesY, 0xDEADBEEFu);
                    const VkImage hitImage = res->Image(VK_FORMAT_R32_UINT, tilesX, tilesY, hitFill.data(), hitFill.size() * 4, general, VK_IMAGE_USAGE_STORAGE_BIT);
                    d.workQueue        = lumGetResourceVK(queue.first, Buffer(tilesX * tilesY * 16), u"WorkQueue", uav);
                    d.workQueueCounter = lumGetResourceVK(count.first, Buffer(12), u"WorkQueueCount", uav);
                    d.rayHitTexture    = lumGetResourceVK(hitImage, Texture(LUM_SURFACE_FORMAT_R32_UINT, tilesX, tilesY, LUM_RESOURCE_USAGE_UAV), u"RayHit", uav);
                    d.normalsUnpackMul = 2.0f;
                    d.normalsUnpackAdd = -1.0f;
                    // The light travels along +z, so the direction towards it is (0, 0, -1), the
                    // one the model uses for its facing test.
                    d.lightDir[2]      = 1.0f;
                    d.tileCutOff          = c.tileCutOff;
                    d.bRejectLitPixels    = c.rejectLit;
                    d.cascadeCount        = c.cascades;
                    // Has to be the same bias the model applies, otherwise the two would disagree
                    // about taps close to a surface.
                    d.blockerOffset       = kBias;
                    d.bUseCascadesForRayT = c.boundRays;
                    d.cascadeSize         = float(kMapSize);
                    std::memcpy(d.cascadeScale, kCascadeScale, sizeof(kCascadeScale));
                    std::memcpy(d.cascadeOffset, kCascadeOffset, sizeof(kCascadeOffset));
                    // With identity matrices a world position is simply clip x, clip y and depth,
                    // which is what the model assumes.
                    for (int k = 0; k < 16; ++k)
                        d.viewToWorld[k] = d.lightView[k] = d.inverseLightView[k] = (k % 5 == 0) ? 1.0f : 0.0f;
                    // Element 14 is the z translation, with the translation in the last row. The
                    // inverse carries the opposite sign, so the pair stays consistent.
                    d.lightView[14]        = kLightOffsetZ;
                    d.inverseLightView[14] = -kLightOffsetZ;
                    EXPECT_EQ(lumClassifierContextShadowDispatch(context.get(), &d), LUM_OK);
                    hitBytes = res->ReadBack(hitImage, tilesX, tilesY, 4, general);
                    res->HostBarrier();
                });
                EXPECT_EQ(lumClassifierContextDestroy(context.get()), LUM_OK);

                ASSERT_NE(countWords, nullptr);
                EXPECT_EQ(countWords[0], expected.records.size());
                EXPECT_EQ(countWords[1], 1u);
                EXPECT_EQ(countWords[2], 1u);
                std::vector<std::array<uint32_t, 4>> records;
                // Limited to the queue's capacity, so that a wrong count from the GPU cannot lead
                // the host past the mapped buffer.
                for (uint32_t r = 0; r < std::min<uint32_t>(countWords[0], tilesX * tilesY); ++r)
                    records.push_back({ queueWords[r * 4], queueWords[r * 4 + 1], queueWords[r * 4 + 2], queueWords[r * 4 + 3] });
                std::sort(records.begin(), records.end());
                // Stops here if the sizes differ, because the loop below indexes both lists with
                // the same number.
                ASSERT_EQ(records.size(), expected.records.size());
                for (size_t r = 0; r < records.size(); ++r)
                {
                    SCOPED_TRACE("tile " + std::to_string(LUM_TILE_X(expected.records[r][0])) + "," + std::to_string(LUM_TILE_Y(expected.records[r][0])));
                    EXPECT_EQ(records[r][0], expected.records[r][0]);
                    EXPECT_EQ(records[r][1], expected.records[r][1]) << "ray mask";
                    EXPECT_EQ(records[r][2], expected.records[r][2]) << "min t";
                    float gpuT, refT;
                    std::memcpy(&gpuT, &records[r][3], 4);
                    std::memcpy(&refT, &expected.records[r][3], 4);
                    // The distance is compared as a float with a relative tolerance, since the
                    // shader and the model compute it with different precision. The tile, mask and
                    // minimum distance are compared bit for bit.
                    EXPECT_NEAR(gpuT, refT, std::abs(refT) * 1e-5f) << "max t";
                }
                std::vector<uint32_t> hits(tilesX * tilesY);
                std::memcpy(hits.data(), hitBytes, hits.size() * 4);
                // Covers every tile, including those not queued, where the hit mask is the final
                // answer.
                EXPECT_EQ(hits, expected.hits);
                // The cases must queue something and decide something to mean anything.
                EXPECT_FALSE(expected.records.empty());
            }
        }
    } // namespace
} // namespace vessra
