// The denoiser end to end on the framework's device (validation on) through the Vulkan backend:
// each mode created, dispatched over several frames and destroyed; the reflections mode on a
// noisy static image and on a moving edge, and with a NaN history; the shadows mode's tile
// classification against a CPU classification of the hit mask, and its filter on a noisy mask.

#include "denoiser_gpu_rig.h"
#include "lum_tile_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using denoisertest::Identity;
        using denoisertest::Random;
        using denoisertest::Rig;
        using denoisertest::Rmse;
        using denoisertest::TestBuffer;
        using denoisertest::TestImage;

        // ------------------------------------------------------------------------------------
        // Reflections
        // ------------------------------------------------------------------------------------

        // The caller's side of the reflections mode on a flat surface facing the camera (depth
        // 0.5, normal +z, constant roughness) with identity matrices: two radiance and two
        // variance textures swapped every frame (this frame's input in A, the last result in B),
        // a tile list of every 8 x 8 tile and its arguments spread over two dimensions.
        class ReflectionsScene
        {
        public:
            using TileFilter = std::function<bool(uint32_t tileX, uint32_t tileY)>;

            ReflectionsScene(Rig& rig, uint32_t width, uint32_t height, float roughness, const TileFilter& listed = nullptr)
                : m_rig(rig), m_width(width), m_height(height)
            {
                const auto rgba16 = [&] { return rig.MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 8, width, height); };
                const auto r16    = [&] { return rig.MakeImage(VK_FORMAT_R16_SFLOAT, LUM_SURFACE_FORMAT_R16_FLOAT, 2, width, height); };
                m_depth           = rig.MakeImage(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, 4, width, height);
                m_motion          = rig.MakeImage(VK_FORMAT_R16G16_SFLOAT, LUM_SURFACE_FORMAT_R16G16_FLOAT, 4, width, height);
                m_normal          = rgba16();
                m_roughness       = rig.MakeImage(VK_FORMAT_R8_UNORM, LUM_SURFACE_FORMAT_R8_UNORM, 1, width, height);
                m_radiance[0]     = rgba16();
                m_radiance[1]     = rgba16();
                m_variance[0]     = r16();
                m_variance[1]     = r16();
                m_output          = rgba16();

                const size_t pixels = size_t(width) * height;
                rig.UploadFloats(m_depth, std::vector<float>(pixels, 0.5f));
                std::vector<float> normal;
                for (size_t i = 0; i < pixels; ++i)
                    normal.insert(normal.end(), { 0.5f, 0.5f, 1.0f, 0.0f });
                rig.UploadHalves(m_normal, normal);
                rig.Upload(m_roughness, std::vector<uint8_t>(pixels, uint8_t(std::lround(roughness * 255.0f))));
                SetMotion(0.0f);

                std::vector<uint32_t> tiles;
                for (uint32_t ty = 0; ty < (height + 7) / 8; ++ty)
                    for (uint32_t tx = 0; tx < (width + 7) / 8; ++tx)
                        if (!listed || listed(tx, ty))
                            tiles.push_back(LUM_PACK_TILE(8 * tx, 8 * ty));
                // Groups: 8 wide, as many rows as needed; the last row padded with entries past
                // any window.
                const uint32_t count   = uint32_t(tiles.size());
                const uint32_t groupsX = std::min(8u, count), groupsY = (count + groupsX - 1) / groupsX;
                m_tileList             = rig.MakeBuffer(groupsX * groupsY * 4);
                m_arguments            = rig.MakeBuffer(48);
                uint32_t* entries      = static_cast<uint32_t*>(m_tileList.data);
                for (uint32_t i = 0; i < groupsX * groupsY; ++i)
                    entries[i] = i < count ? tiles[i] : 0xFFFFFFFFu;
                uint32_t* arguments = static_cast<uint32_t*>(m_arguments.data);
                arguments[3]        = groupsX;
                arguments[4]        = groupsY;
                arguments[5]        = 1;
            }

            // Every pixel moved by (dx, 0) pixels since the last frame.
            void SetMotion(float dx)
            {
                std::vector<float> motion;
                for (size_t i = 0; i < size_t(m_width) * m_height; ++i)
                    motion.insert(motion.end(), { -dx / float(m_width), 0.0f });
                m_rig.UploadHalves(m_motion, motion);
            }

            // Fills the history (radiance and variance B) of the next even frame.
            void FillHistory(float value)
            {
                const size_t pixels = size_t(m_width) * m_height;
                m_rig.UploadHalves(m_radiance[1], std::vector<float>(pixels * 4, value));
                m_rig.UploadHalves(m_variance[1], std::vector<float>(pixels, value));
            }

            // Runs one frame on grey radiance `input` (one value per pixel, hit distance 0) and
            // returns the output's red channel.
            std::vector<float> Frame(LumDenoiserContext* context, uint32_t frame, const std::vector<float>& input, bool reset = false)
            {
                const TestImage& a = m_radiance[frame % 2];
                const TestImage& b = m_radiance[(frame + 1) % 2];
                std::vector<float> rgba;
                for (float v : input)
                    rgba.insert(rgba.end(), { v, v, v, 0.0f });
                m_rig.UploadHalves(a, rgba);

                LumDenoiserReflectionsDispatchDescription d = {};
                d.depthHierarchy                            = Rig::Resource(m_depth, false);
                d.motionVectors                             = Rig::Resource(m_motion, false);
                d.normal                                    = Rig::Resource(m_normal, false);
                d.radianceA                                 = Rig::Resource(a, true);
                d.radianceB                                 = Rig::Resource(b, true);
                d.varianceA                                 = Rig::Resource(m_variance[frame % 2], true);
                d.varianceB                                 = Rig::Resource(m_variance[(frame + 1) % 2], true);
                d.extractedRoughness                        = Rig::Resource(m_roughness, false);
                d.denoiserTileList                          = Rig::Resource(m_tileList);
                d.indirectArgumentsBuffer                   = Rig::Resource(m_arguments);
                d.output                                    = Rig::Resource(m_output, true);
                d.motionVectorScale[0]                      = 1.0f;
                d.motionVectorScale[1]                      = 1.0f;
                Identity(d.invProjection);
                Identity(d.invView);
                Identity(d.prevViewProjection);
                d.normalsUnpackMul        = 2.0f;
                d.normalsUnpackAdd        = -1.0f;
                d.isRoughnessPerceptual   = false;
                d.temporalStabilityFactor = 0.95f;
                d.roughnessThreshold      = 0.5f;
                d.frameIndex              = frame;
                d.reset                   = reset;
                m_rig.Run([&](LumCommandList list) {
                    d.commandList = list;
                    EXPECT_EQ(lumDenoiserContextDispatchReflections(context, &d), LUM_OK);
                });
                return m_rig.ReadHalves(m_output, 0);
            }

        private:
            Rig&       m_rig;
            uint32_t   m_width, m_height;
            TestImage  m_depth, m_motion, m_normal, m_roughness, m_radiance[2], m_variance[2], m_output;
            TestBuffer m_tileList, m_arguments;
        };

        class LumDenoiserGpuTest : public GpuTest
        {
        protected:
            std::unique_ptr<LumDenoiserContext> Create(uint32_t flags, uint32_t width, uint32_t height)
            {
                LumDenoiserContextDescription description = {};
                description.flags                         = flags;
                description.windowSize[0]                 = width;
                description.windowSize[1]                 = height;
                description.normalsHistoryBufferFormat    = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
                description.backendInterface              = m_rig->Interface();
                auto context                              = std::make_unique<LumDenoiserContext>();
                EXPECT_EQ(lumDenoiserContextCreate(context.get(), &description), LUM_OK);
                return context;
            }

            void SetUp() override
            {
                GpuTest::SetUp();
                m_rig = std::make_unique<Rig>();
            }

            void TearDown() override
            {
                GetDevice()->FlushAllCommandQueues();
                m_rig.reset();
                GpuTest::TearDown();
            }

            std::unique_ptr<Rig> m_rig;
        };

        // A gradient with a sharp step, as grey radiance; x is shifted by `offset` pixels.
        float CleanReflection(float x, float offset) { return 0.3f + 0.4f * std::fmod(x - offset + 256.0f, 64.0f) / 64.0f + (x - offset >= 24.0f ? 0.8f : 0.0f); }

        // Each frame's input is the clean image plus uniform noise of +-0.25 (seeded per frame).
        std::vector<float> Noisy(const std::vector<float>& clean, uint32_t frame)
        {
            std::vector<float> noisy(clean.size());
            for (size_t i = 0; i < clean.size(); ++i)
                noisy[i] = clean[i] + 0.5f * (Random(frame + 1, uint32_t(i)) - 0.5f);
            return noisy;
        }

        // A static noisy image: the output's error against the clean image falls well below the
        // input's over 16 frames, and falls again after a reset. Both history halves start as NaN:
        // the first frames never show them.
        TEST_F(LumDenoiserGpuTest, ReflectionsConvergeTowardTheCleanImage)
        {
            constexpr uint32_t kSize = 64;
            auto               context = Create(LUM_DENOISER_REFLECTIONS, kSize, kSize);
            ReflectionsScene   scene(*m_rig, kSize, kSize, 0.3f);
            scene.FillHistory(std::numeric_limits<float>::quiet_NaN());

            std::vector<float> clean;
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x)
                    clean.push_back(CleanReflection(float(x), 0.0f));

            std::vector<double> ratios;
            for (uint32_t frame = 0; frame < 20; ++frame)
            {
                const std::vector<float> noisy  = Noisy(clean, frame);
                const std::vector<float> output = scene.Frame(context.get(), frame, noisy, frame == 16);
                ASSERT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); })) << "frame " << frame;
                ratios.push_back(Rmse(output, clean) / Rmse(noisy, clean));
            }
            for (size_t i = 0; i < ratios.size(); ++i)
                RecordProperty("ratio" + std::to_string(i), std::to_string(ratios[i]));
            EXPECT_LT(ratios[15], 0.35);
            EXPECT_LT(ratios[15], ratios[1] * 0.7);
            // The reset forgets the accumulation: the frame after it is as noisy as a second frame.
            EXPECT_GT(ratios[16], ratios[15] * 1.3);
            EXPECT_LT(ratios[19], ratios[16]);
            EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
        }

        // A history that turns to NaN where everything else about it matches (the caller's last
        // result overwritten) is dropped, not blended: the output stays finite and near the clean
        // image.
        TEST_F(LumDenoiserGpuTest, ReflectionsDropANanHistory)
        {
            constexpr uint32_t kSize = 32;
            auto               context = Create(LUM_DENOISER_REFLECTIONS, kSize, kSize);
            ReflectionsScene   scene(*m_rig, kSize, kSize, 0.3f);
            std::vector<float> clean;
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x)
                    clean.push_back(CleanReflection(float(x), 0.0f));
            for (uint32_t frame = 0; frame < 7; ++frame)
            {
                if (frame == 4)
                    scene.FillHistory(std::numeric_limits<float>::quiet_NaN());
                const std::vector<float> noisy  = Noisy(clean, frame);
                const std::vector<float> output = scene.Frame(context.get(), frame, noisy);
                ASSERT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); })) << "frame " << frame;
                EXPECT_LT(Rmse(output, clean), Rmse(noisy, clean)) << "frame " << frame;
            }
            EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
        }

        // Content moving 2 pixels a frame with matching motion vectors: in a band of +-4 pixels
        // around the edge, and on the pixels the edge left this frame, the output stays close to
        // the clean image (no smear, no ghost of the edge's old place).
        TEST_F(LumDenoiserGpuTest, ReflectionsFollowAMovingEdge)
        {
            constexpr uint32_t kSize = 64;
            auto               context = Create(LUM_DENOISER_REFLECTIONS, kSize, kSize);
            ReflectionsScene   scene(*m_rig, kSize, kSize, 0.3f);
            scene.SetMotion(2.0f);

            double worstBand = 0.0, worstLeft = 0.0, worstNoisy = 1e9;
            for (uint32_t frame = 0; frame < 12; ++frame)
            {
                const float        offset = 2.0f * float(frame);
                std::vector<float> clean;
                std::vector<size_t> band, left;
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x)
                    {
                        clean.push_back(CleanReflection(float(x), offset));
                        const float edge = 24.0f + offset;
                        if (std::abs(float(x) - edge) <= 4.0f)
                            band.push_back(y * kSize + x);
                        if (float(x) >= edge - 2.0f && float(x) < edge)
                            left.push_back(y * kSize + x);
                    }
                const std::vector<float> noisy  = Noisy(clean, frame);
                const std::vector<float> output = scene.Frame(context.get(), frame, noisy);
                if (frame < 4)
                    continue; // the history builds up first
                worstBand  = std::max(worstBand, Rmse(output, clean, band));
                worstLeft  = std::max(worstLeft, Rmse(output, clean, left));
                worstNoisy = std::min(worstNoisy, Rmse(noisy, clean, band));
            }
            RecordProperty("band", std::to_string(worstBand));
            RecordProperty("left", std::to_string(worstLeft));
            RecordProperty("noisy", std::to_string(worstNoisy));
            // The step is 0.8 high: a smear or ghost costs several tenths; the noise is 0.144.
            EXPECT_LT(worstBand, 0.15) << "noisy input in the band: " << worstNoisy;
            EXPECT_LT(worstLeft, 0.2);
            EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
        }

        // Only the listed tiles are denoised: the others keep this frame's radiance exactly (the
        // output is a copy of radiance A). A mirror (roughness 0) is not blurred, and its first
        // frame has no history, so its listed tiles keep the radiance too.
        TEST_F(LumDenoiserGpuTest, ReflectionsTouchOnlyListedTiles)
        {
            constexpr uint32_t kWidth = 40, kHeight = 24; // 5 x 3 tiles, listed in a checkerboard
            const auto         listed = [](uint32_t tx, uint32_t ty) { return (tx + ty) % 2 == 0; };
            for (const float roughness : { 0.0f, 0.3f })
            {
                SCOPED_TRACE("roughness " + std::to_string(roughness));
                auto             context = Create(LUM_DENOISER_REFLECTIONS, kWidth, kHeight);
                ReflectionsScene scene(*m_rig, kWidth, kHeight, roughness, listed);
                std::vector<float> input;
                for (uint32_t i = 0; i < kWidth * kHeight; ++i)
                    input.push_back(float(denoisertest::FromHalf(denoisertest::Half(0.2f + Random(3, i)))));
                const std::vector<float> output = scene.Frame(context.get(), 0, input);
                uint32_t                 changed = 0;
                for (uint32_t y = 0; y < kHeight; ++y)
                    for (uint32_t x = 0; x < kWidth; ++x)
                    {
                        const size_t i = size_t(y) * kWidth + x;
                        if (!listed(x / 8, y / 8) || roughness == 0.0f)
                        {
                            ASSERT_EQ(output[i], input[i]) << "pixel " << x << ", " << y;
                        }
                        else
                            changed += output[i] != input[i] ? 1 : 0;
                    }
                if (roughness > 0.0f)
                {
                    EXPECT_GT(changed, kWidth * kHeight / 4);
                }
                EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
            }
        }

        // ------------------------------------------------------------------------------------
        // Shadows
        // ------------------------------------------------------------------------------------

        // The caller's side of the shadows mode: a hit mask of one word per 8 x 4 tile, depth,
        // normals and motion vectors of a flat static surface, and an R16F shadow mask output.
        class ShadowsScene
        {
        public:
            ShadowsScene(Rig& rig, uint32_t width, uint32_t height, float depth)
                : m_rig(rig), m_width(width), m_height(height)
            {
                m_tilesX  = (width + 7) / 8;
                m_tilesY  = (height + 3) / 4;
                m_hitMask = rig.MakeImage(VK_FORMAT_R32_UINT, LUM_SURFACE_FORMAT_R32_UINT, 4, m_tilesX, m_tilesY);
                m_depth   = rig.MakeImage(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, 4, width, height);
                m_motion  = rig.MakeImage(VK_FORMAT_R16G16_SFLOAT, LUM_SURFACE_FORMAT_R16G16_FLOAT, 4, width, height);
                m_normal  = rig.MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 8, width, height);
                m_output  = rig.MakeImage(VK_FORMAT_R16_SFLOAT, LUM_SURFACE_FORMAT_R16_FLOAT, 2, width, height);
                const size_t pixels = size_t(width) * height;
                rig.UploadFloats(m_depth, std::vector<float>(pixels, depth));
                std::vector<float> normal;
                for (size_t i = 0; i < pixels; ++i)
                    normal.insert(normal.end(), { 0.5f, 0.5f, 1.0f, 0.0f });
                rig.UploadHalves(m_normal, normal);
            }

            uint32_t TilesX() const { return m_tilesX; }
            uint32_t TilesY() const { return m_tilesY; }

            // Packs per-pixel occlusion (true: the ray hit) into the tile words.
            std::vector<uint32_t> Pack(const std::vector<bool>& occluded) const
            {
                std::vector<uint32_t> words(size_t(m_tilesX) * m_tilesY, 0u);
                for (uint32_t y = 0; y < m_height; ++y)
                    for (uint32_t x = 0; x < m_width; ++x)
                        if (occluded[size_t(y) * m_width + x])
                            words[(y / 4) * m_tilesX + x / 8] |= LUM_SHADOW_PIXEL_BIT(x % 8, y % 4);
                return words;
            }

            std::vector<float> Frame(LumDenoiserContext* context, uint32_t frame, const std::vector<uint32_t>& words)
            {
                std::vector<uint8_t> bytes(words.size() * 4);
                std::memcpy(bytes.data(), words.data(), bytes.size());
                m_rig.Upload(m_hitMask, bytes);

                LumDenoiserShadowsDispatchDescription d = {};
                d.hitMaskResults                        = Rig::Resource(m_hitMask, false);
                d.depth                                 = Rig::Resource(m_depth, false);
                d.velocity                              = Rig::Resource(m_motion, false);
                d.normal                                = Rig::Resource(m_normal, false);
                d.shadowMaskOutput                      = Rig::Resource(m_output, true);
                d.motionVectorScale[0]                  = 1.0f;
                d.motionVectorScale[1]                  = 1.0f;
                d.normalsUnpackMul                      = 2.0f;
                d.normalsUnpackAdd                      = -1.0f;
                d.frameIndex                            = frame;
                Identity(d.projectionInverse);
                Identity(d.reprojectionMatrix);
                Identity(d.viewProjectionInverse);
                d.depthSimilaritySigma = 1.0f;
                m_rig.Run([&](LumCommandList list) {
                    d.commandList = list;
                    EXPECT_EQ(lumDenoiserContextDispatchShadows(context, &d), LUM_OK);
                });
                return m_rig.ReadHalves(m_output, 0);
            }

        private:
            Rig&      m_rig;
            uint32_t  m_width, m_height, m_tilesX, m_tilesY;
            TestImage m_hitMask, m_depth, m_motion, m_normal, m_output;
        };

        // The first frame of a hit mask with lit, shadowed and mixed tiles, on a window whose
        // last tile row and column are partial: a tile whose pixels in the window all agree
        // (the CPU classification) comes out exactly as traced; a mixed tile is filtered, so
        // some of its pixels take values between lit and shadowed. Both depth conventions.
        TEST_F(LumDenoiserGpuTest, ShadowTileClassificationMatchesTheCpuClassification)
        {
            constexpr uint32_t kWidth = 60, kHeight = 30;
            for (const uint32_t flags : { LUM_DENOISER_SHADOWS, LUM_DENOISER_SHADOWS | LUM_DENOISER_INVERTED_DEPTH })
            {
                SCOPED_TRACE("flags " + std::to_string(flags));
                auto         context = Create(flags, kWidth, kHeight);
                ShadowsScene scene(*m_rig, kWidth, kHeight, 0.5f);

                // Tile kinds by position: lit, shadowed, a shadow edge, salt noise.
                std::vector<bool> occluded(kWidth * kHeight);
                for (uint32_t y = 0; y < kHeight; ++y)
                    for (uint32_t x = 0; x < kWidth; ++x)
                    {
                        const uint32_t kind = ((x / 8) + 3 * (y / 4)) % 4;
                        bool           hit  = kind == 1;
                        if (kind == 2)
                            hit = x % 8 >= 3;
                        if (kind == 3)
                            hit = Random(7, y * kWidth + x) < 0.1f;
                        occluded[y * kWidth + x] = hit;
                    }
                const std::vector<float> output = scene.Frame(context.get(), 0, scene.Pack(occluded));

                uint32_t uniformTiles = 0, mixedTiles = 0;
                for (uint32_t ty = 0; ty < scene.TilesY(); ++ty)
                    for (uint32_t tx = 0; tx < scene.TilesX(); ++tx)
                    {
                        uint32_t hits = 0, pixels = 0, between = 0;
                        for (uint32_t y = ty * 4; y < std::min(ty * 4 + 4, kHeight); ++y)
                            for (uint32_t x = tx * 8; x < std::min(tx * 8 + 8, kWidth); ++x)
                            {
                                ++pixels;
                                hits += occluded[y * kWidth + x] ? 1 : 0;
                                const float v = output[y * kWidth + x];
                                between += v > 0.01f && v < 0.99f ? 1 : 0;
                            }
                        const bool uniform = hits == 0 || hits == pixels;
                        SCOPED_TRACE("tile " + std::to_string(tx) + ", " + std::to_string(ty));
                        if (uniform)
                        {
                            ++uniformTiles;
                            for (uint32_t y = ty * 4; y < std::min(ty * 4 + 4, kHeight); ++y)
                                for (uint32_t x = tx * 8; x < std::min(tx * 8 + 8, kWidth); ++x)
                                    ASSERT_EQ(output[y * kWidth + x], occluded[y * kWidth + x] ? 0.0f : 1.0f) << "pixel " << x << ", " << y;
                        }
                        else
                        {
                            ++mixedTiles;
                            EXPECT_GT(between, 0u);
                        }
                    }
                EXPECT_GT(uniformTiles, 10u);
                EXPECT_GT(mixedTiles, 10u);
                EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
            }
        }

        // A disc of shadow traced with a fifth of the rays flipped each frame (seeded): the
        // output's error against the clean mask falls over the frames, well below the input's.
        // The far plane (depth 1, or 0 with inverted depth) keeps no history: a surface at depth 1
        // converges only with inverted depth.
        TEST_F(LumDenoiserGpuTest, ShadowFilterConvergesTowardTheCleanMask)
        {
            constexpr uint32_t kSize = 64;
            struct Case
            {
                uint32_t flags;
                float    depth;
                bool     accumulates;
            };
            const Case cases[] = {
                { LUM_DENOISER_SHADOWS, 0.5f, true },
                { LUM_DENOISER_SHADOWS | LUM_DENOISER_INVERTED_DEPTH, 1.0f, true },
                { LUM_DENOISER_SHADOWS, 1.0f, false },
            };
            std::vector<float> clean;
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x)
                {
                    const float dx = float(x) - 31.5f, dy = float(y) - 31.5f;
                    clean.push_back(dx * dx + dy * dy < 14.0f * 14.0f ? 0.0f : 1.0f);
                }
            for (const Case& c : cases)
            {
                SCOPED_TRACE("flags " + std::to_string(c.flags) + ", depth " + std::to_string(c.depth));
                auto                context = Create(c.flags, kSize, kSize);
                ShadowsScene        scene(*m_rig, kSize, kSize, c.depth);
                std::vector<double> ratios;
                for (uint32_t frame = 0; frame < 12; ++frame)
                {
                    std::vector<bool>  occluded(clean.size());
                    std::vector<float> noisy(clean.size());
                    for (size_t i = 0; i < clean.size(); ++i)
                    {
                        occluded[i] = (clean[i] < 0.5f) != (Random(100 + frame, uint32_t(i)) < 0.2f);
                        noisy[i]    = occluded[i] ? 0.0f : 1.0f;
                    }
                    const std::vector<float> output = scene.Frame(context.get(), frame, scene.Pack(occluded));
                    ratios.push_back(Rmse(output, clean) / Rmse(noisy, clean));
                }
                RecordProperty("ratio0_" + std::to_string(c.flags) + "_" + std::to_string(c.depth), std::to_string(ratios[0]));
                RecordProperty("ratio11_" + std::to_string(c.flags) + "_" + std::to_string(c.depth), std::to_string(ratios[11]));
                if (c.accumulates)
                {
                    EXPECT_LT(ratios[11], 0.4);
                    EXPECT_LT(ratios[11], ratios[0] * 0.8);
                }
                else
                {
                    EXPECT_GT(ratios[11], ratios[0] * 0.9);
                }
                EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
            }
        }

        // ------------------------------------------------------------------------------------
        // Both modes
        // ------------------------------------------------------------------------------------

        // The smallest window (one group, one tile, 4-byte tile buffers) in each mode: created,
        // dispatched on two frames (the second after the aliases of the first) and destroyed with
        // the validation layer silent; the output is finite.
        TEST_F(LumDenoiserGpuTest, OnePixelWindowRunsInBothModes)
        {
            {
                auto         context = Create(LUM_DENOISER_SHADOWS, 1, 1);
                ShadowsScene scene(*m_rig, 1, 1, 0.5f);
                for (uint32_t frame = 0; frame < 2; ++frame)
                    EXPECT_EQ(scene.Frame(context.get(), frame, { 1u })[0], 0.0f);
                EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
            }
            {
                auto             context = Create(LUM_DENOISER_REFLECTIONS, 1, 1);
                ReflectionsScene scene(*m_rig, 1, 1, 0.3f);
                for (uint32_t frame = 0; frame < 2; ++frame)
                {
                    const float out = scene.Frame(context.get(), frame, { 0.75f })[0];
                    EXPECT_NEAR(out, 0.75f, 1e-3f);
                }
                EXPECT_EQ(lumDenoiserContextDestroy(context.get()), LUM_OK);
            }
        }
    }
}
