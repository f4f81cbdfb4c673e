// The framework's shared render targets, resolution and resize propagation on a real device.
#include "core/framework.h"
#include "core/log.h"
#include "core/platform/framework_internal.h"
#include "core/render_module.h"
#include "core/resource_resized_listener.h"

#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"
#include "core/tests/test_working_folder.h"
#include "render/tests/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace vessra
{
    // A running total, so the fixture compares two readings instead of expecting zero.
    uint32_t GetValidationMessageCount(); // vk/device_vk.cpp

    namespace
    {
        // A headless framework with the services render targets need: device and pool.
        class ResourceFramework final : public Framework
        {
        public:
            explicit ResourceFramework(const FrameworkInitParams* params)
                : Framework(params)
            {
                // Set before CreateTargets makes the device, so that the setting is there when the
                // device is created.
                GetConfig()->CpuValidationLayerEnabled = true;
            }

            ~ResourceFramework() override
            {
                // Queued work may still use the textures, so the queues are flushed before the
                // pool goes, and the pool goes before the device. The device is null if
                // CreateTargets was not called.
                if (m_device)
                    m_device->FlushAllCommandQueues();
                m_dynamicResourcePool.reset();
                m_device.reset();
            }

            // At the constructor's 1920 x 1080.
            int32_t CreateTargets()
            {
                // The order counts: the device comes first, then the pool, then the targets that
                // need both. The result is 0 on success and -1 when a target cannot be made.
                m_device              = Device::CreateDevice();
                m_dynamicResourcePool = std::make_unique<DynamicResourcePool>();
                return CreateRenderResources();
            }

            // Runs the creation again on the existing device and pool, for definitions a test adds
            // after SetUp.
            int32_t CreateTargetsAgain() { return CreateRenderResources(); }

            void DoSampleResize(const ResolutionInfo& info) override
            {
                ++SampleResizes;
                LastResize = info;
            }

            int           SampleResizes = 0;
            ResolutionInfo LastResize;
        };

        class CountingListener final : public ResourceResizedListener
        {
        public:
            void OnResourceResized() override { ++Calls; }
            int  Calls = 0;
        };

        class RenderResourcesTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The last argument 0 keeps a CI value that is already set. With CI set, errors
                // raised on purpose do not wait for a click.
                setenv("CI", "1", 0);
                m_folder.emplace("vessra_render_resources");

                m_framework = std::make_unique<ResourceFramework>(&m_params);
                FrameworkConfig* config = GetConfig();
                // After the format come unordered access and render resolution: DisplayColor keeps
                // the display size, the other two follow the render size, and RenderColor also
                // allows unordered access.
                config->RenderResources[L"DisplayColor"] = { ResourceFormat::RGBA16_FLOAT, false, false };
                config->RenderResources[L"RenderDepth"]  = { ResourceFormat::D32_FLOAT, false, true };
                config->RenderResources[L"RenderColor"]  = { ResourceFormat::RGBA8_UNORM, true, true };
                // AliasA takes two steps to reach a real target: first AliasB, then DisplayColor.
                config->RenderResourceMappings[L"AliasA"] = L"AliasB";
                config->RenderResourceMappings[L"AliasB"] = L"DisplayColor";
                // Read before the device is made, so messages from creating the device and the
                // targets count against the test too.
                m_validationAtStart = GetValidationMessageCount();
                ASSERT_EQ(m_framework->CreateTargets(), 0);
            }

            void TearDown() override
            {
                // The framework goes before the count is compared, so messages raised while
                // textures, pool and device are destroyed are included.
                m_framework.reset();
                EXPECT_EQ(GetValidationMessageCount(), m_validationAtStart);
                m_folder.reset();
            }

            // m_params holds the address of m_headless, and the framework is given the address of
            // m_params, so both are declared ahead of it and destroyed after it.
            FrameworkInitParamsInternal        m_headless{ true };
            FrameworkInitParams                m_params{ L"Render Resources Test", L"", &m_headless };
            std::unique_ptr<ResourceFramework> m_framework;
            std::optional<test::TestWorkingFolder> m_folder;
            uint32_t                           m_validationAtStart = 0;
        };

        // Integer halves of the display size: 1920 x 1080 gives a render size of 960 x 540.
        ResolutionInfo HalveRenderSize(uint32_t width, uint32_t height)
        {
            return { width / 2, height / 2, width, height };
        }
    } // namespace

    TEST_F(RenderResourcesTest, TargetsFollowTheirResolutionThroughUpscalingAndBack)
    {
        // These pointers are fetched once and read again after each resize below, so the test also
        // requires a resize to keep the Texture objects and change what they describe.
        Texture* color       = m_framework->GetRenderTexture(L"DisplayColor");
        Texture* depth       = m_framework->GetRenderTexture(L"RenderDepth");
        Texture* renderColor = m_framework->GetRenderTexture(L"RenderColor");
        ASSERT_NE(color, nullptr);
        ASSERT_NE(depth, nullptr);
        ASSERT_NE(renderColor, nullptr);
        // A depth format gets depth-stencil use; unordered access only when asked.
        EXPECT_TRUE(static_cast<bool>(depth->GetDesc().Flags & ResourceFlags::AllowDepthStencil));
        EXPECT_FALSE(static_cast<bool>(depth->GetDesc().Flags & ResourceFlags::AllowRenderTarget));
        EXPECT_TRUE(static_cast<bool>(renderColor->GetDesc().Flags & ResourceFlags::AllowRenderTarget));
        EXPECT_TRUE(static_cast<bool>(renderColor->GetDesc().Flags & ResourceFlags::AllowUnorderedAccess));
        EXPECT_FALSE(static_cast<bool>(color->GetDesc().Flags & ResourceFlags::AllowUnorderedAccess));

        // Aliases resolve through the chain; the colour target of every callback is "HDR11Color".
        EXPECT_EQ(m_framework->GetRenderTexture(L"AliasA"), color);
        // An unknown name is answered with null, not with an error that throws.
        EXPECT_EQ(m_framework->GetRenderTexture(L"Missing"), nullptr);

        m_framework->EnableUpscaling(true, HalveRenderSize);
        EXPECT_EQ(depth->GetDesc().Width, 960u);
        EXPECT_EQ(depth->GetDesc().Height, 540u);
        EXPECT_EQ(renderColor->GetDesc().Width, 960u);
        EXPECT_EQ(color->GetDesc().Width, 1920u);
        EXPECT_EQ(m_framework->SampleResizes, 1);

        // Before the upscale pass the info is the render size, and the ratio is render over
        // display: 960 / 1920 = 0.5. After it the display size applies, with ratio 1.
        m_framework->SetUpscaleState(UpscaleState::PreUpscale);
        uint32_t width = 0, height = 0;
        float    ratioX = 0.0f, ratioY = 0.0f;
        m_framework->GetUpscaledRenderInfo(width, height, ratioX, ratioY);
        EXPECT_EQ(width, 960u);
        EXPECT_EQ(height, 540u);
        EXPECT_FLOAT_EQ(ratioX, 0.5f);
        m_framework->SetUpscaleState(UpscaleState::PostUpscale);
        m_framework->GetUpscaledRenderInfo(width, height, ratioX, ratioY);
        EXPECT_EQ(width, 1920u);
        EXPECT_FLOAT_EQ(ratioY, 1.0f);

        // Disabling is a resize as well: the render size goes back to 1920 x 1080, and the upscale
        // state left at PostUpscale returns to None.
        m_framework->EnableUpscaling(false);
        EXPECT_EQ(depth->GetDesc().Width, 1920u);
        EXPECT_EQ(depth->GetDesc().Height, 1080u);
        EXPECT_EQ(m_framework->LastResize.RenderWidth, 1920u);
        EXPECT_EQ(m_framework->GetUpscaleState(), UpscaleState::None);
    }

    TEST_F(RenderResourcesTest, ATargetTheDeviceCannotMakeFailsStartUpByName)
    {
        // lavapipe cannot store to a 32-bit depth image: the definition is valid, the device says
        // no. Start-up then fails with the name, and later definitions are not made.
        GetConfig()->RenderResources[L"StorageDepth"] = { ResourceFormat::D32_FLOAT, true, false };
        GetConfig()->RenderResources[L"Zeta"]         = { ResourceFormat::RGBA8_UNORM, false, false };
        // Definitions are handled in the order of their names. Zeta sorts after StorageDepth, so
        // it shows whether creation stopped at the failure; a name sorting earlier would prove
        // nothing.
        EXPECT_EQ(m_framework->CreateTargetsAgain(), -1);

        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> errors;
        Log::GetMessages(errors, static_cast<uint32_t>(LogLevel::Error));
        // ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().second.find(L"Could not create render target StorageDepth"), std::wstring::npos);
        EXPECT_EQ(m_framework->GetRenderTexture(L"StorageDepth"), nullptr);
        EXPECT_EQ(m_framework->GetRenderTexture(L"Zeta"), nullptr);
    }

    TEST_F(RenderResourcesTest, ListenersAreToldOncePerResizeUntilTheyGo)
    {
        CountingListener listener;
        m_framework->AddResourceResizedListener(&listener);
        // The second registration of the same listener has no effect: one resize gives one call,
        // and the single removal below is enough.
        m_framework->AddResourceResizedListener(&listener);
        m_framework->ResizeEvent();
        EXPECT_EQ(listener.Calls, 1);

        {
            CountingListener shortLived;
            m_framework->AddResourceResizedListener(&shortLived);
        } // its destructor takes it out again
        m_framework->RemoveResourceResizedListener(&listener);
        // If shortLived were still registered, this resize would call an object that no longer
        // exists.
        m_framework->ResizeEvent();
        EXPECT_EQ(listener.Calls, 1);

        EXPECT_THROW(m_framework->AddResourceResizedListener(nullptr), int);
    }

    TEST_F(RenderResourcesTest, EveryEnableResizesAtTheRatioOfThatMoment)
    {
        Texture* depth = m_framework->GetRenderTexture(L"RenderDepth");
        ASSERT_NE(depth, nullptr);
        CountingListener listener;
        m_framework->AddResourceResizedListener(&listener);

        // The same ratio twice still resizes twice: modules rely on it to apply a new ratio.
        float ratio = 1.5f;
        // The function gets the address of ratio, not a copy. 1920 / 1.5 = 1280 and 1080 / 1.5 =
        // 720.
        m_framework->EnableUpscaling(true, MakeRatioResolutionFunc(&ratio));
        m_framework->EnableUpscaling(true, MakeRatioResolutionFunc(&ratio));
        EXPECT_EQ(m_framework->SampleResizes, 2);
        EXPECT_EQ(listener.Calls, 2);
        EXPECT_EQ(depth->GetDesc().Width, 1280u);
        EXPECT_EQ(depth->GetDesc().Height, 720u);

        ratio = 1.7f;
        m_framework->EnableUpscaling(true, MakeRatioResolutionFunc(&ratio));
        // Fractions are cut off: 1920 / 1.7 is about 1129.4 and 1080 / 1.7 about 635.3.
        EXPECT_EQ(depth->GetDesc().Width, 1129u);
        EXPECT_EQ(depth->GetDesc().Height, 635u);
        EXPECT_EQ(m_framework->LastResize.DisplayWidth, 1920u);

        // Without a function: one warning per call and the display size.
        for (int call = 0; call < 2; ++call)
        {
            // A new capture in each round, so the second call has to log its own warning and
            // cannot pass on the first one's.
            LogCapture log;
            m_framework->EnableUpscaling(true, nullptr);
            EXPECT_TRUE(log.Contains(LogLevel::Warning, L"Upscaler enabled without resolution update function"));
            EXPECT_EQ(m_framework->LastResize.RenderWidth, 1920u);
            EXPECT_EQ(depth->GetDesc().Height, 1080u);
        }

        // A function passed while disabling is dropped.
        m_framework->EnableUpscaling(false, MakeRatioResolutionFunc(&ratio));
        EXPECT_FALSE(static_cast<bool>(m_framework->GetResolutionUpdateFunc()));
        uint32_t width = 0, height = 0;
        float    ratioX = 0.0f, ratioY = 0.0f;
        m_framework->GetUpscaledRenderInfo(width, height, ratioX, ratioY);
        EXPECT_EQ(width, 1920u);
        EXPECT_EQ(height, 1080u);
        EXPECT_FLOAT_EQ(ratioX, 1.0f);
        EXPECT_FLOAT_EQ(ratioY, 1.0f);
        // Two enables at 1.5, one at 1.7, two without a function and one disable make 6 resizes,
        // with one call for each.
        EXPECT_EQ(listener.Calls, 6);
        m_framework->RemoveResourceResizedListener(&listener);
    }

} // namespace vessra
