// Synchronization validation around the Tone mapper module's frame: the copy pass renders into
// the colour target, the effect reads and writes that one image in place, and the next frame's
// copy renders into it again. Every hand-over needs its barrier, and the image registered twice
// in one job needs one layout for both of its descriptors. Its own program: synchronization
// validation is chosen when the device is made.
#include "tmq_render_module.h"

#include "render_module_gpu_helpers.h"
#include "render/tests/sync_validation_environment.h"

#include "core/log.h"
#include "render/command_list.h"
#include "render/shader_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The validation layer's GPU-assisted mode, which this configuration turns on with the
// synchronization checks, leaks inside the layer, and the layer is unloaded before the leak check
// could name it. The module's own objects are leak-checked by its main test program.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth  = 40;
        constexpr uint32_t kHeight = 24;

    } // namespace

    TEST(TmqRenderModuleSyncValidation, FramesCopyAndToneMapInPlaceWithoutHazards)
    {
        SyncValidationEnvironment::Get("vessra_tmq_sync", VESSRA_SHADER_SOURCE_DIR);
        ASSERT_EQ(InitShaderCompiler(), 0);
        const size_t problemsAtStart = SyncValidationEnvironment::Problems().size();
        {
            TestRenderModuleEnvironment env;
            SetRenderModuleEnvironment(&env);
            env.Resolution = { kWidth, kHeight, kWidth, kHeight };

            const TextureDesc targetDesc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                              ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Texture> target = Texture::CreateTexture(&targetDesc, ResourceState::ShaderResource);
            env.Textures[L"HDR11Color"]     = target.get();

            std::vector<uint8_t> pixels;
            for (uint32_t texel = 0; texel < kWidth * kHeight; ++texel)
                for (float value : { 0.5f * texel, 2.0f * texel, 10.0f, 1.0f })
                {
                    const uint16_t half = FloatToHalf(value);
                    pixels.push_back(static_cast<uint8_t>(half & 0xFF));
                    pixels.push_back(static_cast<uint8_t>(half >> 8));
                }
            const TextureDesc        imageDesc = TextureDesc::Tex2D(L"TmqTestImage", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                                    ResourceFlags::None);
            std::unique_ptr<Texture> image     = MakeTextureWithData(imageDesc, pixels);

            auto module = std::make_unique<TMQRenderModule>();
            module->SetLoadsTestImage(false);
            module->Init(json());
            module->TextureLoadComplete({ image.get() }, nullptr);
            ASSERT_TRUE(module->ModuleReady());

            // Two frames in one list, a third in the next.
            RunOnGraphicsQueue([&](CommandList* pList) {
                module->Execute(0.016, pList);
                module->Execute(0.016, pList);
            });
            RunOnGraphicsQueue([&](CommandList* pList) { module->Execute(0.016, pList); });
            GetDevice()->FlushAllCommandQueues();

            const std::vector<float> texels = ReadBackHalfTexels(target.get());
            EXPECT_EQ(texels[3], 1.0f); // alpha passes through
            EXPECT_GT(texels[(kWidth * kHeight - 1) * 4 + 1], texels[4 + 1]); // a brighter texel stays brighter

            module.reset();
            SetRenderModuleEnvironment(nullptr);
        }
        const std::vector<std::wstring> problems = SyncValidationEnvironment::Problems();
        EXPECT_EQ(problems.size(), problemsAtStart) << "see Vessra.log in " << std::filesystem::current_path();
    }

} // namespace vessra
