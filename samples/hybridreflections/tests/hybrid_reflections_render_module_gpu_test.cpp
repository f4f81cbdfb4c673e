// The Hybrid reflections module on the device (validation on): the depth hierarchy against a
// CPU reduction of the depth, the blue-noise texture against the sampler tables, the history
// reset of the first frame, a resize while disabled, the history colour copy and the start-up
// refusals.
#include "hybrid_reflections_render_module.h"

#include "render_module_gpu_helpers.h"

#include "lum_tile_lists.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "render/buffer.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/vk/gpu_resource_vk.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessra
{
    namespace
    {
        namespace fs = std::filesystem;

        // Render and display side. As a power of two it halves exactly from 64 down to 1, which
        // makes seven mips, and each reduced texel covers a whole square block of the depth.
        constexpr uint32_t kSize = 64;

        // Builds what the module needs before Init: a run folder for its relative paths, a
        // configuration it accepts, filled targets and a camera. Tests adjust m_env->Config first,
        // then call MakeModule, then RunFrame.
        class HybridReflectionsModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                // The module reads its tables from ../media as a program in bin/ does: a bin/
                // beside a media link in the tests' own folder.
                m_previousFolder = fs::current_path();
                m_root           = m_previousFolder / "krf_run";
                // A run that stopped before TearDown may have left the folder behind, and creating
                // a symlink over an existing one throws. remove_all deletes the links themselves,
                // not the media and shader folders they point to.
                fs::remove_all(m_root);
                fs::create_directories(m_root / "bin");
                fs::create_directory_symlink(VESSRA_MEDIA_DIR, m_root / "media");
                fs::create_directory_symlink(VESSRA_SHADER_SOURCE_DIR, m_root / "bin" / "Shaders");
                // The working folder belongs to the whole process, so TearDown has to put the
                // previous one back. m_root is an absolute path and stays valid after the change.
                fs::current_path(m_root / "bin");

                // Render width and height come first, display width and height second; they are
                // equal until a test turns upscaling on.
                m_env->Resolution = ResolutionInfo{ kSize, kSize, kSize, kSize };
                FrameworkConfig& config = m_env->Config;
                config.RT_1_1                               = true;
                config.MinShaderModel                       = ShaderModel::SM6_5;
                config.BuildRayTracingAccelerationStructure = true;
                config.InvertedDepth                        = true;
                // The order matters to the start-up refusal test, which erases the first entry to
                // lose the lighting and pops the last to lose the tone mapping.
                config.RenderModules = { { "LightingRenderModule", json() }, { "ToneMappingRenderModule", json() } };

                // The fixed seed repeats the same depth from run to run. Unequal neighbours make
                // the minimum and maximum of a block differ, so a hierarchy built with the wrong
                // filter cannot pass by accident.
                std::mt19937                          random(17);
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                m_depthValues.resize(kSize * kSize);
                for (float& value : m_depthValues)
                    value = unit(random);
                std::vector<uint8_t> depthBytes(m_depthValues.size() * 4);
                std::memcpy(depthBytes.data(), m_depthValues.data(), depthBytes.size());
                AddTexture(L"DepthTarget", ResourceFormat::R32_FLOAT, depthBytes);

                // Four bytes per RG11B10 texel. The bits are random because the history copy test
                // compares raw bytes, where a cleared or constant texture could match by chance.
                std::vector<uint8_t> colorBytes(kSize * kSize * 4);
                for (size_t i = 0; i < colorBytes.size(); ++i)
                    colorBytes[i] = static_cast<uint8_t>(random());
                // The colour target keeps the display size; upscaling changes the render size only.
                const TextureDesc colorDesc =
                    TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RG11B10_FLOAT, kSize, kSize, 1, 1, ResourceFlags::AllowRenderTarget);
                // m_textures owns this texture and the environment keeps a plain pointer. Later
                // push_backs may move the unique_ptr but not the texture itself, so the pointer
                // stays valid until TearDown clears the vector.
                m_textures.push_back(MakeTextureWithData(colorDesc, colorBytes));
                m_env->Textures[L"HDR11Color"] = m_textures.back().get();
                AddTexture(L"HybridReflectionOutput", ResourceFormat::RGBA16_FLOAT, std::vector<uint8_t>(kSize * kSize * 8, 0),
                           ResourceFlags::AllowUnorderedAccess);
                AddTexture(L"GBufferMotionVectorRT", ResourceFormat::RG16_FLOAT, std::vector<uint8_t>(kSize * kSize * 4, 0));
                AddTexture(L"GBufferNormalRT", ResourceFormat::RGBA16_FLOAT, std::vector<uint8_t>(kSize * kSize * 8, 0));
                AddTexture(L"GBufferAlbedoRT", ResourceFormat::RGBA8_UNORM, std::vector<uint8_t>(kSize * kSize * 4, 0));
                AddTexture(L"GBufferAoRoughnessMetallicRT", ResourceFormat::RGBA8_UNORM, std::vector<uint8_t>(kSize * kSize * 4, 0));

                // The frame runs once the scene has its lighting textures and a camera.
                TextureDesc cubeDesc = TextureDesc::Tex2D(L"SpecularIBL", ResourceFormat::RGBA16_FLOAT, 1, 1, 6, 1, ResourceFlags::None);
                // Tex2D describes six array slices; the dimension turns them into the six faces of
                // a cube. A face is one RGBA16 texel of 8 bytes, hence the 6 * 8 zero bytes.
                cubeDesc.Dimension   = TextureResourceDimension::CubeMap;
                m_textures.push_back(MakeTextureWithData(cubeDesc, std::vector<uint8_t>(6 * 8, 0)));
                m_env->SpecularIBL = m_textures.back().get();
                m_textures.push_back(MakeTextureWithData(TextureDesc::Tex2D(L"BRDFLut", ResourceFormat::RG16_FLOAT, 4, 4, 1, 1, ResourceFlags::None),
                                                         std::vector<uint8_t>(4 * 4 * 4, 0)));
                m_env->BRDFLut = m_textures.back().get();
                // The manager has to be registered before the camera is built, because the
                // component's constructor is given CameraComponentMgr::Get().
                m_registry.Register<CameraComponentMgr>();
                m_sceneEnv.Resolution = m_env->Resolution;
                m_cameraEntity        = std::make_unique<Entity>(L"TestCamera", nullptr);
                m_cameraData.Type     = CameraType::Perspective;
                m_cameraData.Znear    = 0.1f;
                m_cameraData.Zfar     = 100.0f;
                m_cameraData.YFov     = 0.8f;
                m_camera              = std::make_unique<CameraComponent>(m_cameraEntity.get(), &m_cameraData, CameraComponentMgr::Get());
                m_env->Camera         = m_camera.get();
            }

            void TearDown() override
            {
                // The module goes first because it points to the textures without owning them; the
                // camera goes before its entity, and both before the managers shut down. The base
                // class closes last, after the textures this fixture owns are gone.
                m_module.reset();
                m_textures.clear();
                m_camera.reset();
                m_cameraEntity.reset();
                m_registry.ShutdownAll();
                fs::current_path(m_previousFolder);
                fs::remove_all(m_root);
                RenderModuleGpuTest::TearDown();
            }

            // A render-size target of the pool (it follows resizes as the program's do) with
            // bytes in it.
            void AddTexture(const wchar_t* name, ResourceFormat format, const std::vector<uint8_t>& bytes,
                            ResourceFlags flags = ResourceFlags::None)
            {
                const TextureDesc desc = TextureDesc::Tex2D(name, format, kSize, kSize, 1, 1, flags);
                // The pool owns this texture, unlike those in m_textures. On a resize the callback
                // takes the render size from the last two values and ignores the two before them.
                Texture* pTexture = m_env->CreateRenderTexture(&desc, [](TextureDesc& d, uint32_t, uint32_t, uint32_t width, uint32_t height) {
                    d.Width  = width;
                    d.Height = height;
                });
                Upload(pTexture, bytes);
                m_env->Textures[name] = pTexture;
            }

            static void Upload(Texture* pTexture, const std::vector<uint8_t>& bytes)
            {
                GPUResource*  pResource = pTexture->GetResource();
                // The texture must be in ShaderResource on entry and is returned to it, so a test
                // can upload again after a resize.
                const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                MemoryTextureData source(bytes);
                pTexture->CopyData(&source);
                const Barrier toRead = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toRead);
            }

            // The top-left size x size square of the depth into the (resized) depth target.
            void UploadDepth(uint32_t size)
            {
                // size must not exceed kSize. Rows are packed tightly here but lie kSize floats
                // apart in m_depthValues: for size 32, row 1 goes to byte 128 and comes from float
                // 64.
                std::vector<uint8_t> bytes(size * size * 4);
                for (uint32_t y = 0; y < size; ++y)
                    std::memcpy(&bytes[y * size * 4], &m_depthValues[y * kSize], size * 4);
                Upload(m_env->Textures.at(L"DepthTarget"), bytes);
            }

            void MakeModule()
            {
                // Assigning builds the new module before the old one is destroyed, so a test that
                // needs several resets m_module in between. The ASSERT below returns from this
                // helper and not from the calling test.
                m_module = std::make_unique<HybridReflectionsRenderModule>();
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(1.0 / 60.0, pList); });
            }

            // Mip mip of the depth's top-left size x size square reduced by min or max over each
            // texel's block, as a hierarchy of that square holds it.
            std::vector<float> ReducedDepth(uint32_t size, uint32_t mip, bool maximum) const
            {
                // Each texel is reduced straight from mip 0 instead of from the previous mip,
                // which gives the same result because a minimum of minimums is the minimum of the
                // whole block. For size 64 and mip 2, block is 4 and side 16, so texel (3, 1)
                // covers columns 12 to 15 of rows 4 to 7.
                const uint32_t     block = 1u << mip;
                const uint32_t     side  = std::max(size >> mip, 1u);
                std::vector<float> reduced(side * side);
                for (uint32_t y = 0; y < side; ++y)
                    for (uint32_t x = 0; x < side; ++x)
                    {
                        // Starting from the block's first depth suits both filters; a fixed start
                        // such as 0 would win every minimum.
                        float value = m_depthValues[(y * block) * kSize + x * block];
                        for (uint32_t by = 0; by < block; ++by)
                            for (uint32_t bx = 0; bx < block; ++bx)
                            {
                                const float depth = m_depthValues[(y * block + by) * kSize + x * block + bx];
                                value             = maximum ? std::max(value, depth) : std::min(value, depth);
                            }
                        reduced[y * side + x] = value;
                    }
                return reduced;
            }

            // size is a power of two: the chain ends at 1 x 1 after log2(size) halvings.
            void ExpectDepthHierarchy(uint32_t size, bool maximum)
            {
                Texture* pHierarchy = m_module->KrfTexture(L"KRF_DepthHierarchy");
                ASSERT_NE(pHierarchy, nullptr);
                const uint32_t mips = pHierarchy->GetDesc().MipCount;
                // Checks that the chain is complete: 7 mips give 1 << 6 = 64. A mismatch ends the
                // helper before the loop reads mips of the wrong size.
                ASSERT_EQ(1u << (mips - 1), size) << mips << " mips";
                for (uint32_t mip = 0; mip < mips; ++mip)
                {
                    const uint32_t             side  = std::max(size >> mip, 1u);
                    const std::vector<uint8_t> bytes = ReadBackTexture(pHierarchy, mip, 0, side * side * 4);
                    std::vector<float>         texels(side * side);
                    std::memcpy(texels.data(), bytes.data(), bytes.size());
                    // Exact float comparison is right here: a minimum or maximum returns one of
                    // its inputs unchanged, so no rounding can creep in. Mip 0 has blocks of one
                    // texel and must equal the depth itself.
                    EXPECT_EQ(texels, ReducedDepth(size, mip, maximum)) << "mip " << mip;
                }
            }

            test::TestSceneEnvironment                     m_sceneEnv;
            ComponentMgrRegistry                           m_registry;
            std::unique_ptr<Entity>                        m_cameraEntity;
            CameraComponentData                            m_cameraData;
            std::unique_ptr<CameraComponent>               m_camera;
            fs::path                                       m_previousFolder;
            fs::path                                       m_root;
            std::vector<float>                             m_depthValues;
            std::vector<std::unique_ptr<Texture>>          m_textures;
            // Declared last, so it is destroyed before the textures and the camera it uses, even
            // without the reset in TearDown.
            std::unique_ptr<HybridReflectionsRenderModule> m_module;
        };

        TEST_F(HybridReflectionsModuleTest, DepthHierarchyHoldsTheWholeReducedChain)
        {
            for (const bool inverted : { true, false })
            {
                SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
                // Set before MakeModule, because the filter, the classifier flag and the sampler
                // comparison are checked before the first frame and so must come from the
                // start-up.
                m_env->Config.InvertedDepth = inverted;
                MakeModule();
                EXPECT_EQ(m_module->DownsamplerDescription().downsampleFilter,
                          inverted ? LUM_DWN_DOWNSAMPLE_FILTER_MAX : LUM_DWN_DOWNSAMPLE_FILTER_MIN);
                EXPECT_EQ(m_module->ClassifierDescription().flags & LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED,
                          inverted ? LUM_CLASSIFIER_ENABLE_DEPTH_INVERTED : 0u);
                EXPECT_EQ(m_module->SamplerDescs()[3].Comparison, inverted ? ComparisonFunc::GreaterEqual : ComparisonFunc::LessEqual);
                // Every ray is traced in screen space here (no hardware-ray bit).
                EXPECT_EQ(m_module->Mask(), 0x10003u);
                RunFrame();
                // Inverted depth keeps the nearest (largest) value, standard depth the smallest.
                ExpectDepthHierarchy(kSize, inverted);
                m_module.reset();
            }
        }

        // The histories are unwritten before the first frame: it must not reproject them.
        TEST_F(HybridReflectionsModuleTest, FirstFrameResetsTheHistories)
        {
            MakeModule();
            EXPECT_TRUE(m_module->ResetPending());
            RunFrame();
            // The flag reaches the shaders as 1 in the first frame's constants, and recording that
            // frame clears the pending reset.
            EXPECT_EQ(m_module->FrameConstants().Reset, 1u);
            EXPECT_FALSE(m_module->ResetPending());

            RunFrame();
            EXPECT_EQ(m_module->FrameConstants().Reset, 0u);
            EXPECT_EQ(m_module->FrameIndex(), 2u);
        }

        // Glossy pixels everywhere (roughness 0, no sky): every frame traces, denoises and
        // applies; what reaches the reflection output stays finite.
        TEST_F(HybridReflectionsModuleTest, FramesGiveFiniteReflections)
        {
            MakeModule();
            // The history pairs swap roles with the frame's parity, so four frames write each of
            // the two sets twice. Checking after each frame shows the first one that goes wrong,
            // before a NaN can spread through the histories.
            for (int frame = 0; frame < 4; ++frame)
            {
                RunFrame();
                const std::vector<float> output = ReadBackHalfTexels(m_env->Textures.at(L"HybridReflectionOutput"));
                EXPECT_EQ(std::count_if(output.begin(), output.end(), [](float value) { return !std::isfinite(value); }), 0) << "frame " << frame;
            }
            EXPECT_EQ(m_module->FrameIndex(), 4u);
        }

        // Every debug view replaces the colour target through the same frame, validation-clean;
        // leaving it restores the plain mask.
        TEST_F(HybridReflectionsModuleTest, DebugViewsRunTheFrame)
        {
            MakeModule();
            const uint32_t plain = m_module->Mask();
            m_module->SetShowDebugTarget(true);
            for (const uint32_t option : { 0u, 1u, 2u })
            {
                SCOPED_TRACE(option);
                m_module->SetVisualizer(option);
                // Equality, rather than a test for the new bits, also proves that the bit of the
                // previously chosen option has been cleared.
                EXPECT_EQ(m_module->Mask(), plain | 0x2000u | VisualizerMaskBit(option));
                RunFrame();
                EXPECT_EQ(m_module->FrameConstants().Mask, m_module->Mask());
            }
            m_module->SetShowDebugTarget(false);
            RunFrame();
            EXPECT_EQ(m_module->FrameConstants().Mask, plain);
        }

        TEST_F(HybridReflectionsModuleTest, BlueNoiseTextureFollowsTheSamplerTables)
        {
            const auto readTable = [](const wchar_t* file, size_t words) {
                std::vector<uint32_t> table(words);
                // The returned byte count must match the table size, which catches a missing or
                // short file. EXPECT is used because an ASSERT cannot return from a lambda that
                // has a result.
                EXPECT_EQ(ReadFileAll(file, reinterpret_cast<char*>(table.data()), words * 4), static_cast<int64_t>(words * 4));
                return table;
            };
            const std::vector<uint32_t> sobol      = readTable(L"../media/Textures/BlueNoise/HybridReflections/sobol.bin", 65536);
            // 128 x 128 pixels with 8 entries each give 131072 words, of which dimensions 0 and 1
            // are compared below.
            const std::vector<uint32_t> ranking    = readTable(L"../media/Textures/BlueNoise/HybridReflections/ranking_tile.bin", 131072);
            const std::vector<uint32_t> scrambling = readTable(L"../media/Textures/BlueNoise/HybridReflections/scrambling_tile.bin", 131072);

            MakeModule();
            // Thirty-four frames go just past the period of 32, so frame 33 has to show sample 1.
            // The frames that are not compared still have to run, because the module's own frame
            // counter picks the sample.
            for (uint32_t frame = 0; frame < 34; ++frame)
            {
                RunFrame();
                // The sample of each frame (32 per pixel, then the sequence repeats).
                if (frame != 0 && frame != 5 && frame != 33)
                    continue;
                SCOPED_TRACE("frame " + std::to_string(frame));
                const uint32_t             sampleIndex = frame % 32;
                const std::vector<uint8_t> texels      = ReadBackTexture(m_module->KrfTexture(L"KRF_BlueNoiseTexture"), 0, 0, 128 * 128 * 2);
                uint32_t                   mismatches  = 0;
                for (uint32_t y = 0; y < 128; ++y)
                    for (uint32_t x = 0; x < 128; ++x)
                        for (uint32_t dimension = 0; dimension < 2; ++dimension)
                        {
                            // The published sampler: the pixel's rank picks the Sobol point, its
                            // scrambling value decorrelates the pixels.
                            const uint32_t entry  = (y * 128 + x) * 8 + dimension;
                            // The mask keeps the point index in 0 to 255, the points the Sobol
                            // table has at 256 dimensions each. For pixel (3, 1) and dimension 1
                            // the entry is (128 + 3) * 8 + 1 = 1049.
                            const uint32_t ranked = (sampleIndex ^ ranking[entry]) & 255u;
                            const uint32_t value  = (sobol[ranked * 256 + dimension] ^ scrambling[entry]) & 255u;
                            // The added half centres the value in its interval and keeps the
                            // result strictly between 0 and 1. Value 255 gives 255.5 / 256 =
                            // 0.998, which scales to 254.5 and ends as byte 255.
                            const float    unorm  = (static_cast<float>(value) + 0.5f) / 256.0f;
                            const int      stored = texels[(y * 128 + x) * 2 + dimension];
                            // One step of tolerance covers a different rounding when the shader's
                            // float is stored in 8 bits. Both sides are int, so the difference can
                            // go negative.
                            if (std::abs(stored - static_cast<int>(unorm * 255.0f + 0.5f)) > 1)
                                ++mismatches;
                        }
                EXPECT_EQ(mismatches, 0u);
            }
        }

        // A disabled module keeps its effect contexts at the old size when resized; the next
        // enabled frame has to recreate them before it uses them.
        TEST_F(HybridReflectionsModuleTest, ResizeWhileDisabledCatchesUpOnTheFirstEnabledFrame)
        {
            m_env->Config.InvertedDepth = false;
            MakeModule();
            RunFrame();
            EXPECT_EQ(m_module->ClassifierDescription().resolution[0], kSize);

            m_module->EnableModule(false);
            constexpr uint32_t kSmaller = kSize / 2;
            m_env->EnableUpscaling(true, [](uint32_t displayWidth, uint32_t displayHeight) {
                return ResolutionInfo{ kSmaller, kSmaller, displayWidth, displayHeight };
            });
            m_module->OnResize(m_env->Resolution);
            // The depth target was resized along with the render size, so it needs contents of the
            // new size before the next frame reads it.
            UploadDepth(kSmaller);
            EXPECT_EQ(m_module->ClassifierDescription().resolution[0], kSize);
            EXPECT_EQ(m_module->DenoiserDescription().windowSize[0], kSize);

            m_module->EnableModule(true);
            RunFrame();
            EXPECT_EQ(m_module->ClassifierDescription().resolution[0], kSmaller);
            EXPECT_EQ(m_module->ClassifierDescription().resolution[1], kSmaller);
            EXPECT_EQ(m_module->DenoiserDescription().windowSize[0], kSmaller);
            // Histories from the old size must not be reprojected, so the catch-up frame has to
            // carry the reset.
            EXPECT_EQ(m_module->FrameConstants().Reset, 1u);
            ExpectDepthHierarchy(kSmaller, false);

            // Back to the larger size; then destroyed while disabled: validation stays silent.
            m_env->EnableUpscaling(false, nullptr);
            m_module->OnResize(m_env->Resolution);
            UploadDepth(kSize);
            RunFrame();
            ExpectDepthHierarchy(kSize, false);
            m_module->EnableModule(false);
            m_module.reset();
        }

        TEST_F(HybridReflectionsModuleTest, HistoryColorCopyLeavesBothTexturesReadable)
        {
            MakeModule();
            RunOnGraphicsQueue([&](CommandList* pList) { m_module->CopyColorBuffer(pList); });
            Texture* pHistory = m_module->KrfTexture(L"KRF_HistoryColor");
            Texture* pColor   = m_env->Textures.at(L"HDR11Color");
            // States are checked before the read-backs, so they are those that the copy left
            // behind.
            EXPECT_EQ(pHistory->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
            EXPECT_EQ(pColor->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
            // The 4 bytes per texel are compared raw, so bit patterns that are NaN as floats still
            // have to match.
            EXPECT_EQ(ReadBackTexture(pHistory, 0, 0, kSize * kSize * 4), ReadBackTexture(pColor, 0, 0, kSize * kSize * 4));
        }

        // The indirect arguments follow the shared list contract: 64 rays per group, one group per
        // tile laid out over two dimensions, padding entries up to the groups (which the denoiser
        // skips), snapshots for the consumers and live counts zeroed for the next frame, the
        // hardware-ray count included whenever no pass consumes it.
        TEST_F(HybridReflectionsModuleTest, IndirectArgumentsFollowTheListContract)
        {
            // The largest case fills two rows of groups; the two extra entries past them show
            // whether the shader writes beyond its padding.
            constexpr uint32_t kCapacity  = 2 * LUM_INDIRECT_MAX_GROUPS + 2; // tile-list entries
            // A marker that differs from zero, from the skip entry 0xFFFFFFFF and from the counts
            // in the cases, so an unwritten word is recognisable.
            constexpr uint32_t kUntouched = 0xA5A5A5A5u;
            struct Case
            {
                uint32_t Rays, Tiles, HWRays, Mask;
                uint32_t RayGroups[2], TileGroups[2];
                bool     HardwareConsumed;
            };
            // Rays round up to groups of 64: 100 give 2 and 4096 give 64, while 0 give no group at
            // all. 70000 tiles exceed one row and take two; 65535 tiles fit one row, whereas 65535
            // * 64 + 1 rays need one more group and so a second row. Bit 0x4 in the third mask
            // marks the hardware rays as consumed by a pass.
            const Case cases[] = {
                { 100, 70000, 7, 0x10003u, { 2, 1 }, { LUM_INDIRECT_MAX_GROUPS, 2 }, false },
                { 0, 0, 3, 0x10003u, { 0, 1 }, { 0, 1 }, false },
                { 4096, 64, 5, 0x10007u, { 64, 1 }, { 64, 1 }, true },
                { 65535u * 64u + 1u, 65535, 0, 0x10001u, { LUM_INDIRECT_MAX_GROUPS, 2 }, { LUM_INDIRECT_MAX_GROUPS, 1 }, false },
            };

            RootSignatureDesc signatureDesc;
            signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
            // Slots 0, 1 and 2 are the counter, the arguments and the tile list, in the order the
            // parameter set binds them below.
            for (uint32_t slot = 0; slot < 3; ++slot)
                signatureDesc.AddBufferUAVSet(slot, ShaderBindStage::Compute, 1);
            std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"PrepareArgsTest", signatureDesc);
            ShaderBuildDesc                shader;
            shader.shader     = L"prepare_indirect_args_hybrid.hlsl";
            shader.entryPoint = L"main";
            shader.stage      = ShaderStage::Compute;
            shader.model      = ShaderModel::SM6_5;
            PipelineDesc pipelineDesc;
            pipelineDesc.SetRootSignature(pSignature.get());
            pipelineDesc.AddShaderDesc(shader);
            std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"PrepareArgsTest", pipelineDesc);

            const auto makeBuffer = [](const wchar_t* name, uint32_t words, ResourceFlags flags) {
                const BufferDesc desc = BufferDesc::Data(name, words * 4, 4, 0, ResourceFlags::AllowUnorderedAccess | flags);
                return Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess);
            };
            std::unique_ptr<Buffer> pCounter = makeBuffer(L"TestRayCounter", LUM_RAY_COUNTER_WORDS, ResourceFlags::None);
            std::unique_ptr<Buffer> pArgs    = makeBuffer(L"TestIndirectArgs", 12, ResourceFlags::AllowIndirect);
            std::unique_ptr<Buffer> pTiles   = makeBuffer(L"TestTileList", kCapacity, ResourceFlags::None);
            const auto mapped = [](Buffer* pBuffer) {
                void* pData = nullptr;
                // Mapping requires memory the CPU can reach. The buffers stay mapped through all
                // cases, which fill them before the dispatch and read them after it.
                EXPECT_EQ(qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), pBuffer->GetResource()->GetImpl()->GetAllocation(), &pData), VK_SUCCESS);
                return static_cast<uint32_t*>(pData);
            };
            uint32_t* counter = mapped(pCounter.get());
            uint32_t* args    = mapped(pArgs.get());
            uint32_t* tiles   = mapped(pTiles.get());

            std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
            pSet->SetRootConstantBufferResource(m_env->GetConstantBufferResource(), sizeof(ReflectionsFrameConstants), 0);
            pSet->SetBufferUAV(pCounter.get(), 0);
            pSet->SetBufferUAV(pArgs.get(), 1);
            pSet->SetBufferUAV(pTiles.get(), 2);

            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << c.Rays << " rays, " << c.Tiles << " tiles, mask " << std::hex << c.Mask);
                // Every word gets the marker before the three live counts are set, so a snapshot
                // equal to its count must have been written by the shader.
                std::fill(counter, counter + LUM_RAY_COUNTER_WORDS, kUntouched);
                counter[LUM_RAY_COUNTER_SW]             = c.Rays;
                counter[LUM_RAY_COUNTER_HW]             = c.HWRays;
                counter[LUM_RAY_COUNTER_DENOISER_TILES] = c.Tiles;
                std::fill(args, args + 12, kUntouched);
                std::fill(tiles, tiles + kCapacity, kUntouched);
                ReflectionsFrameConstants constants = {};
                constants.Mask                      = c.Mask;
                const BufferAddressInfo block       = m_env->AllocConstantBuffer(sizeof(constants), &constants);
                pSet->UpdateRootConstantBuffer(&block, 0);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    SetPipelineState(pList, pPipeline.get());
                    pSet->Bind(pList, pPipeline.get());
                    Dispatch(pList, 1, 1, 1);
                });

                EXPECT_EQ(counter[LUM_RAY_COUNTER_SW], 0u);
                EXPECT_EQ(counter[LUM_RAY_COUNTER_DENOISER_TILES], 0u);
                EXPECT_EQ(counter[LUM_RAY_COUNTER_SW_SNAPSHOT], c.Rays);
                EXPECT_EQ(counter[LUM_RAY_COUNTER_DENOISER_TILES_SNAPSHOT], c.Tiles);
                // The LUM_INDIRECT_ARGS constants are byte offsets; dividing by 4 turns them into
                // word indices.
                const uint32_t* rayArgs  = args + LUM_INDIRECT_ARGS_SW_RAYS / 4;
                const uint32_t* tileArgs = args + LUM_INDIRECT_ARGS_DENOISER_TILES / 4;
                const uint32_t* hwArgs   = args + LUM_INDIRECT_ARGS_HW_RAYS / 4;
                EXPECT_EQ(std::vector<uint32_t>(rayArgs, rayArgs + 3), (std::vector<uint32_t>{ c.RayGroups[0], c.RayGroups[1], 1 }));
                EXPECT_EQ(std::vector<uint32_t>(tileArgs, tileArgs + 3), (std::vector<uint32_t>{ c.TileGroups[0], c.TileGroups[1], 1 }));
                if (c.HardwareConsumed)
                {
                    EXPECT_EQ(counter[LUM_RAY_COUNTER_HW], c.HWRays);
                    EXPECT_EQ(hwArgs[0], kUntouched);
                }
                else
                {
                    // The 7 hardware rays of the first case come out as 0: no pass will use them,
                    // and a kept count would carry over into the next frame.
                    EXPECT_EQ(counter[LUM_RAY_COUNTER_HW], 0u);
                    // Zero groups in x make an indirect dispatch with these arguments do nothing.
                    EXPECT_EQ(std::vector<uint32_t>(hwArgs, hwArgs + 3), (std::vector<uint32_t>{ 0, 1, 1 }));
                }
                // Listed tiles stay; every further group finds the skip entry; nothing beyond.
                const uint32_t groups = c.TileGroups[0] * c.TileGroups[1];
                uint32_t       wrong  = 0;
                for (uint32_t entry = 0; entry < kCapacity; ++entry)
                {
                    // For 70000 tiles the skip entries run from 70000 to 2 *
                    // LUM_INDIRECT_MAX_GROUPS - 1 and the last two entries keep the marker. With 0
                    // tiles, or 64 tiles in 64 groups, there is no padding.
                    const uint32_t expected = entry < c.Tiles ? kUntouched : (entry < groups ? 0xFFFFFFFFu : kUntouched);
                    wrong += tiles[entry] != expected ? 1u : 0u;
                }
                EXPECT_EQ(wrong, 0u);
            }
            for (Buffer* pBuffer : { pCounter.get(), pArgs.get(), pTiles.get() })
                qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), pBuffer->GetResource()->GetImpl()->GetAllocation());
        }

        // Spoils one requirement at a time and expects Init to refuse it.
        TEST_F(HybridReflectionsModuleTest, StartUpRefusesWhatTheModuleCannotRunWith)
        {
            struct Case
            {
                const char*                            What;
                std::function<void(FrameworkConfig&)> Change;
            };
            const Case cases[] = {
                { "RT1.1 off", [](FrameworkConfig& c) { c.RT_1_1 = false; } },
                { "shader model below 6.5", [](FrameworkConfig& c) { c.MinShaderModel = ShaderModel::SM6_4; } },
                { "no acceleration structures", [](FrameworkConfig& c) { c.BuildRayTracingAccelerationStructure = false; } },
                { "no lighting module", [](FrameworkConfig& c) { c.RenderModules.erase(c.RenderModules.begin()); } },
                { "no tone mapping module", [](FrameworkConfig& c) { c.RenderModules.pop_back(); } },
            };
            const FrameworkConfig good = m_env->Config;
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.What);
                // Restores the working settings first, so each case fails for its own reason and
                // not for one left by the case before.
                m_env->Config = good;
                c.Change(m_env->Config);
                HybridReflectionsRenderModule module;
                // Refusals arrive as a thrown int; another exception type, or a normal return,
                // fails the check. The module is destroyed at the end of each pass, so its
                // destructor also has to cope with an Init that stopped early.
                EXPECT_THROW(module.Init(json()), int);
                EXPECT_FALSE(module.ModuleReady());
            }

            // A colour target the history cannot be copied from, and a missing target.
            m_env->Config = good;
            struct TargetCase
            {
                const wchar_t* Name;
                Texture*       Replacement;
            };
            const TextureDesc        wide  = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kSize, kSize, 1, 1, ResourceFlags::None);
            // RGBA16 texels take 8 bytes against the 4 of the RG11B10 colour target. Both
            // replacement textures are owned outside the loop, so they outlive the modules that
            // see them.
            std::unique_ptr<Texture> wrong = MakeTextureWithData(wide, std::vector<uint8_t>(kSize * kSize * 8, 0));
            // A normal format the bridge cannot name: the denoiser refuses it, and so does start-up.
            const TextureDesc        packed = TextureDesc::Tex2D(L"GBufferNormalRT", ResourceFormat::RGB10A2_UNORM, kSize, kSize, 1, 1, ResourceFlags::None);
            std::unique_ptr<Texture> packedNormal = MakeTextureWithData(packed, std::vector<uint8_t>(kSize * kSize * 4, 0));
            const TargetCase         targets[] = { { L"HDR11Color", wrong.get() },      { L"HybridReflectionOutput", nullptr }, { L"DepthTarget", nullptr },
                                                   { L"GBufferNormalRT", nullptr },     { L"GBufferNormalRT", packedNormal.get() } };
            for (const TargetCase& target : targets)
            {
                // Kept so that the entry can be put back below; the next case then differs from
                // the working set by one target.
                Texture* pOriginal              = m_env->Textures.at(target.Name);
                m_env->Textures[target.Name]    = target.Replacement;
                HybridReflectionsRenderModule module;
                EXPECT_THROW(module.Init(json()), int);
                m_env->Textures[target.Name] = pOriginal;
            }
        }
    } // namespace
} // namespace vessra
