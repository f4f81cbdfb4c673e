// The Downsampler sample's module on the device: every downsampler against a CPU reference of the
// 2 x 2 mean chain, and the effect context's life as the UI, resizes and loading drive it.
#include "dwn_render_module.h"

#include "render_module_gpu_helpers.h"

#include "render/command_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Small: the test program's one view allocator hands out at most 100 render-target views.
        constexpr uint32_t kCubeSize   = 16;
        constexpr uint32_t kMipCount   = 5; // 16 down to 1
        constexpr uint32_t kSlices     = 6;
        // Wide enough for the whole grid of tiles.
        constexpr uint32_t kTargetWidth  = 256;
        constexpr uint32_t kTargetHeight = 128;
        constexpr float    kSentinel   = -7.0f; // what the unwritten mips hold
        // Each level rounds to half precision; the paths round at different steps.
        constexpr float    kTolerance  = 4e-3f;

        using Level = std::vector<float>; // RGBA, row-major

        uint32_t LevelSize(uint32_t mip) { return std::max(kCubeSize >> mip, 1u); }

        // Mip 0 of every face: smooth and distinct per face and channel; mips 1 and up the sentinel.
        std::vector<std::vector<Level>> MakeSource()
        {
            std::vector<std::vector<Level>> faces(kSlices);
            for (uint32_t face = 0; face < kSlices; ++face)
            {
                for (uint32_t mip = 0; mip < kMipCount; ++mip)
                {
                    const uint32_t size = LevelSize(mip);
                    Level          level(static_cast<size_t>(size) * size * 4, kSentinel);
                    if (mip == 0)
                    {
                        for (uint32_t y = 0; y < size; ++y)
                            for (uint32_t x = 0; x < size; ++x)
                                for (uint32_t c = 0; c < 4; ++c)
                                    level[(y * size + x) * 4 + c] = HalfToFloat(FloatToHalf(
                                        0.5f + 0.5f * std::sin(0.37f * x * (c + 1) + 0.23f * y + 1.1f * face)));
                    }
                    faces[face].push_back(std::move(level));
                }
            }
            return faces;
        }

        // The reference: each texel of level m is the mean of its 2 x 2 block in level m - 1.
        std::vector<Level> ReferenceChain(const Level& top)
        {
            std::vector<Level> chain = { top };
            for (uint32_t mip = 1; mip < kMipCount; ++mip)
            {
                const uint32_t size = LevelSize(mip);
                const Level&   src  = chain.back();
                Level          dst(static_cast<size_t>(size) * size * 4);
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                        for (uint32_t c = 0; c < 4; ++c)
                        {
                            double sum = 0.0;
                            for (uint32_t i = 0; i < 4; ++i)
                                sum += src[((2 * y + i / 2) * size * 2 + 2 * x + i % 2) * 4 + c];
                            dst[(y * size + x) * 4 + c] = static_cast<float>(sum / 4.0);
                        }
                chain.push_back(std::move(dst));
            }
            return chain;
        }

        // Records what the module asks of the effects library and passes it on.
        struct EffectCallLog
        {
            int                             Creates  = 0;
            int                             Destroys = 0;
            std::vector<LumDwnContextFlags> CreateFlags;
            bool                            FailCreates = false;
        };
        EffectCallLog g_calls;

        LumErrorCode RecordingCreate(LumDwnContext* context, const LumDwnContextDescription* description)
        {
            ++g_calls.Creates;
            g_calls.CreateFlags.push_back(description->flags);
            if (g_calls.FailCreates)
                return LUM_ERROR_BACKEND_API_ERROR;
            return lumDwnContextCreate(context, description);
        }

        LumErrorCode RecordingDestroy(LumDwnContext* context)
        {
            ++g_calls.Destroys;
            return lumDwnContextDestroy(context);
        }

        class DwnRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                g_calls = {};

                const TextureDesc targetDesc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kTargetWidth, kTargetHeight, 1, 1,
                                                                  ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                m_colorTarget = Texture::CreateTexture(&targetDesc, ResourceState::ShaderResource);
                m_env->Textures[L"HDR11Color"] = m_colorTarget.get();
                m_env->Resolution = { kTargetWidth, kTargetHeight, kTargetWidth, kTargetHeight };
            }

            void TearDown() override
            {
                m_module.reset();
                m_cube.reset();
                m_colorTarget.reset();
                RenderModuleGpuTest::TearDown();
            }

            void MakeModule()
            {
                m_env->Sections.clear();
                m_module = std::make_unique<DWNRenderModule>();
                m_module->SetLoadsCubeMap(false);
                m_module->SetEffectCalls({ RecordingCreate, RecordingDestroy });
                m_module->Init(json());
            }

            void LoadCube(uint32_t mipCount = kMipCount)
            {
                m_source       = MakeSource();
                m_cubeMipCount = mipCount;
                TextureDesc desc = TextureDesc::Tex2D(L"DwnTestCube", ResourceFormat::RGBA16_FLOAT, kCubeSize, kCubeSize, kSlices,
                                                      mipCount, ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                desc.Dimension = TextureResourceDimension::CubeMap;
                m_cube         = MakeTextureWithData(desc, SourceBytes());
                m_module->TextureLoadComplete({ m_cube.get() }, nullptr);
                ASSERT_TRUE(m_module->ModuleReady());
            }

            // Puts the source back: mip 0 and the sentinel in every other mip.
            void ResetCube()
            {
                GPUResource* pResource = m_cube->GetResource();
                const Barrier toCopy   = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                const std::vector<uint8_t> bytes = SourceBytes();
                MemoryTextureData          source(bytes);
                m_cube->CopyData(&source);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
            }

            std::vector<uint8_t> SourceBytes() const
            {
                std::vector<uint8_t> bytes;
                for (const std::vector<Level>& face : m_source)
                    for (uint32_t mip = 0; mip < m_cubeMipCount; ++mip)
                        for (float value : face[mip])
                        {
                            const uint16_t half = FloatToHalf(value);
                            bytes.push_back(static_cast<uint8_t>(half & 0xFF));
                            bytes.push_back(static_cast<uint8_t>(half >> 8));
                        }
                return bytes;
            }

            void Frame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            // The UI element of that label in the module's registered section.
            UIElement& Element(const char* label)
            {
                for (UISection& section : m_env->Sections)
                    for (UIElement& element : section.SectionElements)
                        if (element.Label == label)
                            return element;
                ADD_FAILURE() << "no UI element " << label;
                static UIElement none;
                return none;
            }

            // Sets a combo as a person would: the bound value changes, then the callback gets the old one.
            void Choose(const char* label, int32_t value)
            {
                UIElement& element = Element(label);
                int32_t    old     = *static_cast<int32_t*>(element.Data);
                *static_cast<int32_t*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            std::unique_ptr<Texture>         m_colorTarget;
            std::unique_ptr<Texture>         m_cube;
            std::vector<std::vector<Level>>  m_source;
            uint32_t                         m_cubeMipCount = kMipCount;
            std::unique_ptr<DWNRenderModule> m_module;
        };
    } // namespace

    TEST_F(DwnRenderModuleTest, EveryDownsamplerMatchesTheMeanChainOnEveryFace)
    {
        MakeModule();
        LoadCube();

        struct Case
        {
            const char* Name;
            int32_t     Downsampler;
            int32_t     SourceRead, WaveInterop, Math;
        };
        const Case cases[] = {
            { "multipass PS", DWNRenderModule::kMultipassPS, 0, 0, 0 },
            { "multipass CS", DWNRenderModule::kMultipassCS, 0, 0, 0 },
            { "DWN load LDS fp32", DWNRenderModule::kSinglePass, 0, 0, 0 },
            { "DWN linear waveops packed", DWNRenderModule::kSinglePass, 1, 1, 1 },
        };
        std::vector<std::vector<Level>> reference;
        for (const std::vector<Level>& face : m_source)
            reference.push_back(ReferenceChain(face[0]));

        for (const Case& test : cases)
        {
            SCOPED_TRACE(test.Name);
            Choose("Downsampler options", test.Downsampler);
            Choose("DWN Load / Linear", test.SourceRead);
            Choose("DWN Wave Interop", test.WaveInterop);
            Choose("DWN Math", test.Math);
            // Two frames: the second starts from the first one's mips (and the effect's counters).
            Frame();
            Frame();
            for (uint32_t face = 0; face < kSlices; ++face)
            {
                for (uint32_t mip = 0; mip < kMipCount; ++mip)
                {
                    const uint32_t             size  = LevelSize(mip);
                    const std::vector<uint8_t> bytes = ReadBackTexture(m_cube.get(), mip, face, size * size * 8);
                    float                      worst = 0.0f;
                    for (size_t i = 0; i < reference[face][mip].size(); ++i)
                    {
                        const float value = HalfToFloat(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
                        worst             = std::max(worst, std::fabs(value - reference[face][mip][i]));
                    }
                    EXPECT_LE(worst, kTolerance) << "face " << face << " mip " << mip;
                }
            }
            // The next path must not pass on this one's work.
            ResetCube();
        }
    }

    TEST_F(DwnRenderModuleTest, VerificationShowsEveryMipOfTheChosenSlice)
    {
        MakeModule();
        LoadCube();
        Choose("Downsampler options", DWNRenderModule::kMultipassCS);
        Choose("Slice to View", 3);
        Frame();

        // Square tiles, four to a row, gaps of 0.02 of the target's width and height, the grid
        // at the right edge and mip 0 top left in it. Each pixel inside a tile is that mip
        // bilinearly sampled (clamped) at the pixel's position in the tile; outside the tiles the
        // clear colour stays.
        const std::vector<float> pixels = ReadBackHalfTexels(m_colorTarget.get());
        const std::vector<Level> chain  = ReferenceChain(m_source[3][0]);
        const float              gapX   = 0.02f * kTargetWidth;
        const float              gapY   = 0.02f * kTargetHeight;
        const float              tile   = (kTargetHeight - 4 * gapY) / 3;
        const float              left   = kTargetWidth - 4 * tile - 4 * gapX; // column 0's left edge
        auto texel = [&](uint32_t mip, int32_t x, int32_t y, uint32_t c) {
            const int32_t size = static_cast<int32_t>(LevelSize(mip));
            x = std::clamp(x, 0, size - 1);
            y = std::clamp(y, 0, size - 1);
            return chain[mip][(static_cast<size_t>(y) * size + x) * 4 + c];
        };
        uint32_t checked = 0;
        for (uint32_t py = 0; py < kTargetHeight; ++py)
        {
            for (uint32_t px = 0; px < kTargetWidth; ++px)
            {
                const float x = px + 0.5f, y = py + 0.5f;
                const int32_t column = static_cast<int32_t>(std::floor((x - left + gapX) / (tile + gapX)));
                const int32_t row    = static_cast<int32_t>(std::floor(y / (tile + gapY)));
                const float   u      = (x - left - column * (tile + gapX)) / tile;
                const float   v      = (y - gapY - row * (tile + gapY)) / tile;
                const float*  pixel  = &pixels[(static_cast<size_t>(py) * kTargetWidth + px) * 4];
                const uint32_t mip   = static_cast<uint32_t>(row * 4 + column);
                const bool inside = column >= 0 && column < 4 && row >= 0 && row < 3 && u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f;
                // Pixels within one pixel of a tile edge may fall either way: skipped.
                const float margin = 1.0f / tile;
                if (inside && (u < margin || u > 1.0f - margin || v < margin || v > 1.0f - margin))
                    continue;
                if (!inside || mip >= kMipCount)
                {
                    ASSERT_NEAR(pixel[0], 0.05f, 1e-3f) << px << "," << py;
                    continue;
                }
                const float size = static_cast<float>(LevelSize(mip));
                const float sx = u * size - 0.5f, sy = v * size - 0.5f;
                const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
                const float fx = sx - x0, fy = sy - y0;
                for (uint32_t c = 0; c < 3; ++c)
                {
                    const float expected = (1 - fy) * ((1 - fx) * texel(mip, x0, y0, c) + fx * texel(mip, x0 + 1, y0, c)) +
                                           fy * ((1 - fx) * texel(mip, x0, y0 + 1, c) + fx * texel(mip, x0 + 1, y0 + 1, c));
                    ASSERT_NEAR(pixel[c], expected, 0.02f) << "mip " << mip << " pixel " << px << "," << py << " channel " << c;
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, kMipCount * 300u);
    }

    TEST_F(DwnRenderModuleTest, ContextFollowsSelectionOptionsAndResize)
    {
        MakeModule();
        LoadCube(1); // the context's life does not depend on the mips (and saves views)
        // Default (DWN CS, Load, LocalDataShare, Non-Packed): created on the first frame with 0x15.
        Frame();
        ASSERT_EQ(g_calls.Creates, 1);
        EXPECT_EQ(g_calls.CreateFlags.back(), 0x15u);
        EXPECT_TRUE(m_module->ContextExists());

        // DWN CS -> Multipass PS -> DWN CS: one destroy, one create.
        Choose("Downsampler options", DWNRenderModule::kMultipassPS);
        EXPECT_EQ(g_calls.Destroys, 1);
        EXPECT_FALSE(m_module->ContextExists());
        Choose("Downsampler options", DWNRenderModule::kSinglePass);
        EXPECT_EQ(g_calls.Creates, 2);
        EXPECT_EQ(g_calls.Destroys, 1);

        // An option change with the context: destroy and create with the new flags.
        Choose("DWN Wave Interop", 1);
        EXPECT_EQ(g_calls.Destroys, 2);
        EXPECT_EQ(g_calls.Creates, 3);
        EXPECT_EQ(g_calls.CreateFlags.back(), LUM_DWN_SAMPLER_LOAD | LUM_DWN_WAVE_INTEROP_WAVE_OPS | LUM_DWN_MATH_NONPACKED);

        // "DWN Math" while Multipass CS is selected: nothing until DWN CS, which uses it.
        Choose("Downsampler options", DWNRenderModule::kMultipassCS);
        EXPECT_EQ(g_calls.Destroys, 3);
        Choose("DWN Math", 1);
        Frame();
        EXPECT_EQ(g_calls.Creates, 3);
        EXPECT_EQ(g_calls.Destroys, 3);
        Choose("Downsampler options", DWNRenderModule::kSinglePass);
        EXPECT_EQ(g_calls.Creates, 4);
        EXPECT_EQ(g_calls.CreateFlags.back(), LUM_DWN_SAMPLER_LOAD | LUM_DWN_WAVE_INTEROP_WAVE_OPS | LUM_DWN_MATH_PACKED);

        // Resize with the context: re-created; with Multipass PS selected: still none.
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Creates, 5);
        EXPECT_EQ(g_calls.Destroys, 4);
        Choose("Downsampler options", DWNRenderModule::kMultipassPS);
        m_module->OnResize(m_env->Resolution);
        Frame();
        EXPECT_FALSE(m_module->ContextExists());
        EXPECT_EQ(g_calls.Creates, 5);

        // Choosing the same entry again changes nothing.
        Choose("Downsampler options", DWNRenderModule::kMultipassPS);
        EXPECT_EQ(g_calls.Creates, 5);
        EXPECT_EQ(g_calls.Destroys, 5);

        Choose("Downsampler options", DWNRenderModule::kSinglePass);
        m_module.reset();
        EXPECT_EQ(g_calls.Creates, g_calls.Destroys);
    }

    TEST_F(DwnRenderModuleTest, SelectingTheEffectBeforeLoadCreatesOnce)
    {
        MakeModule();
        Choose("Downsampler options", DWNRenderModule::kMultipassPS);
        EXPECT_EQ(g_calls.Destroys, 0);
        Choose("Downsampler options", DWNRenderModule::kSinglePass);
        EXPECT_EQ(g_calls.Creates, 1);
        LoadCube(1);
        Frame();
        EXPECT_EQ(g_calls.Creates, 1);
        EXPECT_TRUE(m_module->ContextExists());
    }

    TEST_F(DwnRenderModuleTest, FailedCreateIsNeverDestroyedNorRetriedEveryFrame)
    {
        g_calls.FailCreates = true;
        MakeModule();
        LoadCube(1); // the context's life does not depend on the mips (and saves views)
        Frame();
        Frame();
        EXPECT_EQ(g_calls.Creates, 1);
        EXPECT_FALSE(m_module->ContextExists());
        Choose("Downsampler options", DWNRenderModule::kMultipassCS);
        m_module->OnResize(m_env->Resolution);
        m_module.reset();
        EXPECT_EQ(g_calls.Destroys, 0);
    }

    TEST_F(DwnRenderModuleTest, OneMipCubeOnlyRunsTheVerification)
    {
        MakeModule();
        LoadCube(1);
        for (int32_t downsampler : { DWNRenderModule::kMultipassPS, DWNRenderModule::kMultipassCS, DWNRenderModule::kSinglePass })
        {
            SCOPED_TRACE(downsampler);
            Choose("Downsampler options", downsampler);
            Frame();
            const std::vector<uint8_t> bytes = ReadBackTexture(m_cube.get(), 0, 2, kCubeSize * kCubeSize * 8);
            for (size_t i = 0; i < m_source[2][0].size(); i += 97)
                ASSERT_EQ(HalfToFloat(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8))), m_source[2][0][i]) << i;
        }
    }

} // namespace vessra
