// The Sharpening sample's module in a headless framework on the device: its UI choices reach the
// framework's upscaling and the effect's context, each module instance keeps its own context
// life, and leaving waits for the GPU and takes the UI section away.
#include "shp_render_module.h"

#include "render_module_gpu_helpers.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "core/render_module_factory.h"
#include "core/tests/test_working_folder.h"
#include "core/ui_section.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "rendermodules/render_module_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vessra
{
    uint32_t GetValidationMessageCount(); // vk/device_vk.cpp

    namespace
    {
        // What the modules ask of the effects library, in order; passed on to it.
        struct EffectCall
        {
            const LumShpContext*     Context = nullptr;
            bool                     Create  = false;
            LumShpContextDescription Description = {};
        };
        std::vector<EffectCall>       g_calls;
        std::vector<SHPRenderModule*> g_modules; // creation order

        LumErrorCode RecordingCreate(LumShpContext* context, const LumShpContextDescription* description)
        {
            g_calls.push_back({ context, true, *description });
            return lumShpContextCreate(context, description);
        }

        LumErrorCode RecordingDestroy(LumShpContext* context)
        {
            g_calls.push_back({ context, false, {} });
            return lumShpContextDestroy(context);
        }

        std::unique_ptr<RenderModule> MakeRecordingModule()
        {
            auto module = std::make_unique<SHPRenderModule>();
            module->SetEffectCalls({ RecordingCreate, RecordingDestroy });
            g_modules.push_back(module.get());
            return module;
        }

        // The framework's own environment, with the UI sections kept where the test can reach them.
        class RecordingEnvironment final : public RenderModuleEnvironment
        {
        public:
            void RegisterUIElements(UISection& section) const override { Sections.push_back(section); }
            void UnregisterUIElements(UISection& section) const override { Unregistered.push_back(section.SectionName); }

            mutable std::vector<UISection>   Sections;
            mutable std::vector<std::string> Unregistered;
        };

        // A headless framework with what the module uses: device, pool, the colour target and
        // the configured modules.
        class ShpFramework final : public Framework
        {
        public:
            explicit ShpFramework(const FrameworkInitParams* params)
                : Framework(params)
            {
                FrameworkConfig* config                  = GetConfig();
                config->CpuValidationLayerEnabled        = true;
                config->UploadHeapSize                   = 32ull << 20; // one 1920 x 1080 half-float image
                config->RenderResources[L"HDR11Color"] = { ResourceFormat::RGBA16_FLOAT, true, false };
            }

            ~ShpFramework() override
            {
                DestroyRenderModules();
                if (m_device)
                    m_device->FlushAllCommandQueues();
                m_dynamicResourcePool.reset();
                m_uploadHeap.reset();
                m_rasterViewAllocator.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }

            // At the constructor's 1920 x 1080.
            void Start(size_t moduleCount)
            {
                m_device                = Device::CreateDevice();
                m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
                m_rasterViewAllocator   = std::make_unique<RasterViewAllocator>();
                m_uploadHeap            = UploadHeap::CreateUploadHeap();
                m_dynamicResourcePool   = std::make_unique<DynamicResourcePool>();
                ASSERT_EQ(CreateRenderResources(), 0);
                GetConfig()->RenderModules.assign(moduleCount, RenderModuleEntry{ "SHPRenderModule", json() });
                ASSERT_EQ(CreateRenderModules(), 0);
                InitRenderModules();
            }

            void DestroyModules() { DestroyRenderModules(); }
        };

        struct Size
        {
            uint32_t Width  = 0;
            uint32_t Height = 0;
            bool     operator==(const Size&) const = default;
        };

        std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.Width << "x" << size.Height; }

        Size MaxRenderSize(const LumShpContextDescription& description)
        {
            return { description.maxRenderSize[0], description.maxRenderSize[1] };
        }

        Size DisplaySize(const LumShpContextDescription& description)
        {
            return { description.displaySize[0], description.displaySize[1] };
        }

        class ShpRenderModuleTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                setenv("CI", "1", 0);
                // First registration stays: every module of this program records its effect calls.
                RenderModuleFactory::RegisterFactory("SHPRenderModule", &MakeRecordingModule);
                g_calls.clear();
                g_modules.clear();
                m_folder.emplace("vessra_shp_module");
                SetRenderModuleEnvironment(&m_env);
                m_framework         = std::make_unique<ShpFramework>(&m_params);
                m_validationAtStart = GetValidationMessageCount();
            }

            void TearDown() override
            {
                m_framework.reset();
                SetRenderModuleEnvironment(nullptr);
                EXPECT_EQ(GetValidationMessageCount(), m_validationAtStart) << "the validation layer reported problems";
                m_folder.reset();
            }

            // The UI element of that label in the section of module index.
            UIElement& Element(size_t index, const char* label)
            {
                for (UIElement& element : m_env.Sections.at(index).SectionElements)
                    if (element.Label == label)
                        return element;
                ADD_FAILURE() << "no UI element " << label;
                static UIElement none;
                return none;
            }

            // As a person would: the bound value changes, then the callback gets the old one.
            template<typename T>
            void Set(const char* label, T value, size_t index = 0)
            {
                UIElement& element = Element(index, label);
                T          old     = *static_cast<T*>(element.Data);
                *static_cast<T*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            bool Enabled(const char* label, size_t index = 0)
            {
                const UIElement& element = Element(index, label);
                return element.EnableCondition == nullptr || *element.EnableCondition;
            }

            Size RenderSize() const
            {
                const ResolutionInfo& info = m_framework->GetResolutionInfo();
                return { info.RenderWidth, info.RenderHeight };
            }

            Size CopyTargetSize() const
            {
                const Texture* copy = GetDynamicResourcePool()->GetTexture(L"SHP_Copy_Color");
                return copy ? Size{ copy->GetDesc().Width, copy->GetDesc().Height } : Size{};
            }

            // Per context, in order of first use: "C" for each create, "D" for each destroy.
            static std::vector<std::string> Sequences()
            {
                std::vector<const LumShpContext*> contexts;
                std::map<const LumShpContext*, std::string> sequences;
                for (const EffectCall& call : g_calls)
                {
                    if (!sequences.contains(call.Context))
                        contexts.push_back(call.Context);
                    sequences[call.Context] += call.Create ? 'C' : 'D';
                }
                std::vector<std::string> ordered;
                for (const LumShpContext* context : contexts)
                    ordered.push_back(sequences[context]);
                return ordered;
            }

            // Fills the colour target: value(x, y) in every channel.
            template<typename Value>
            void FillColorTarget(Value value)
            {
                Texture*             target = GetDynamicResourcePool()->GetTexture(L"HDR11Color");
                const TextureDesc&   desc   = target->GetDesc();
                std::vector<uint8_t> bytes;
                bytes.reserve(static_cast<size_t>(desc.Width) * desc.Height * 8);
                for (uint32_t y = 0; y < desc.Height; ++y)
                    for (uint32_t x = 0; x < desc.Width; ++x)
                    {
                        const uint16_t half = FloatToHalf(value(x, y));
                        for (int c = 0; c < 4; ++c)
                        {
                            bytes.push_back(static_cast<uint8_t>(half & 0xFF));
                            bytes.push_back(static_cast<uint8_t>(half >> 8));
                        }
                    }
                GPUResource*  resource = target->GetResource();
                const Barrier toCopy   = Barrier::Transition(resource, ResourceState::ShaderResource, ResourceState::CopyDest);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                MemoryTextureData source(bytes);
                target->CopyData(&source);
                const Barrier back = Barrier::Transition(resource, ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
            }

            // One frame of the module, waited for; then the colour target's red channel.
            std::vector<float> Frame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { g_modules[0]->Execute(0.0, pList); });
                const std::vector<float> texels = ReadBackHalfTexels(GetDynamicResourcePool()->GetTexture(L"HDR11Color"));
                std::vector<float>       red(texels.size() / 4);
                for (size_t i = 0; i < red.size(); ++i)
                    red[i] = texels[i * 4];
                return red;
            }

            // A context created once and then re-created recreations times.
            static std::string CreatedAgain(size_t recreations)
            {
                std::string sequence = "C";
                for (size_t i = 0; i < recreations; ++i)
                    sequence += "DC";
                return sequence;
            }

            FrameworkInitParamsInternal            m_headless{ true };
            FrameworkInitParams                    m_params{ L"Shp Module Test", L"", &m_headless };
            RecordingEnvironment                   m_env;
            std::optional<test::TestWorkingFolder> m_folder;
            std::unique_ptr<ShpFramework>          m_framework;
            uint32_t                               m_validationAtStart = 0;
        };
    } // namespace

    TEST_F(ShpRenderModuleTest, ModeAndPresetChoicesReachTheUpscalingAndTheContext)
    {
        m_framework->Start(1);
        ASSERT_EQ(g_modules.size(), 1u);
        const Size display{ 1920, 1080 };

        // Start: sharpen only at display size, upscaling off.
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_TRUE(g_calls[0].Create);
        EXPECT_EQ(g_calls[0].Description.flags, LUM_SHP_SHARPEN_ONLY);
        EXPECT_EQ(MaxRenderSize(g_calls[0].Description), display);
        EXPECT_EQ(DisplaySize(g_calls[0].Description), display);
        EXPECT_TRUE(g_modules[0]->ContextCreated());
        EXPECT_FALSE(m_framework->UpscalerEnabled());
        EXPECT_FALSE(Enabled("Scale Preset"));
        EXPECT_FALSE(Enabled("Custom Scale"));

        // Upsampling with each preset: the framework renders at display / ratio, truncated, the
        // copy target follows, and the context is made again for that size without the flag.
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample);
        EXPECT_TRUE(m_framework->UpscalerEnabled());
        EXPECT_TRUE(Enabled("Scale Preset"));
        struct Case
        {
            int32_t Preset;
            Size    Render;
        };
        const Case cases[] = {
            { 2, { 1129, 635 } }, // "Balanced (1.7x)"
            { 0, { 1476, 830 } }, { 1, { 1280, 720 } }, { 3, { 960, 540 } }, { 4, { 640, 360 } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("preset " + std::to_string(c.Preset));
            Set<int32_t>("Scale Preset", c.Preset);
            EXPECT_EQ(RenderSize(), c.Render);
            EXPECT_EQ(CopyTargetSize(), c.Render);
            const EffectCall& last = g_calls.back();
            ASSERT_TRUE(last.Create);
            EXPECT_EQ(last.Description.flags, 0u);
            EXPECT_EQ(MaxRenderSize(last.Description), c.Render);
            EXPECT_EQ(DisplaySize(last.Description), display);
            EXPECT_FALSE(Enabled("Custom Scale"));
        }

        // "Custom" keeps the ratio (3 from the last preset) and enables the slider, whose moves
        // apply at once.
        Set<int32_t>("Scale Preset", SHPRenderModule::kCustomPreset);
        EXPECT_EQ(RenderSize(), (Size{ 640, 360 }));
        EXPECT_TRUE(Enabled("Custom Scale"));
        Set<float>("Custom Scale", 2.5f);
        EXPECT_EQ(RenderSize(), (Size{ 768, 432 }));
        EXPECT_EQ(MaxRenderSize(g_calls.back().Description), (Size{ 768, 432 }));

        // Back to sharpen only: upscaling off, the flag set again, the custom slider disabled.
        Set<int32_t>("Shp Options", SHPRenderModule::kSharpenOnly);
        EXPECT_FALSE(m_framework->UpscalerEnabled());
        EXPECT_FALSE(Enabled("Custom Scale"));
        EXPECT_FALSE(Enabled("Scale Preset"));
        EXPECT_EQ(RenderSize(), display);
        EXPECT_EQ(g_calls.back().Description.flags, LUM_SHP_SHARPEN_ONLY);
        EXPECT_EQ(MaxRenderSize(g_calls.back().Description), display);

        // "No Shp" disables the sharpness.
        EXPECT_TRUE(Enabled("Shp Sharpness"));
        Set<int32_t>("Shp Options", SHPRenderModule::kNoShp);
        EXPECT_FALSE(Enabled("Shp Sharpness"));
        EXPECT_EQ(g_calls.back().Description.flags, 0u);

        // Every creation but the first destroyed the context before.
        const std::vector<std::string> sequences = Sequences();
        ASSERT_EQ(sequences.size(), 1u);
        EXPECT_EQ(sequences[0], CreatedAgain(sequences[0].size() / 2));
    }

    TEST_F(ShpRenderModuleTest, FramesSharpenTheRenderedRegionOntoTheDisplay)
    {
        m_framework->Start(1);
        constexpr uint32_t kWidth = 1920, kEdge = 960;

        // Sharpen only: a vertical step gains contrast on both sides of the edge, and flat areas
        // keep their value (within a half-float step).
        FillColorTarget([](uint32_t x, uint32_t) { return x < kEdge ? 0.25f : 0.75f; });
        std::vector<float> red = Frame();
        const size_t       row = 500 * kWidth;
        EXPECT_LT(red[row + kEdge - 1], 0.25f - 0.01f);
        EXPECT_GT(red[row + kEdge], 0.75f + 0.01f);
        EXPECT_NEAR(red[row + 100], 0.25f, 1e-3f);
        EXPECT_NEAR(red[row + 1800], 0.75f, 1e-3f);
        EXPECT_EQ(m_framework->GetUpscaleState(), UpscaleState::None);

        // Upsample at 1.7x: the 1129 x 635 region the scene drew is scaled up over the whole
        // display; what lies beyond it in the target is not read.
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample);
        Set<int32_t>("Scale Preset", 2);
        FillColorTarget([](uint32_t x, uint32_t y) { return x < 1129 && y < 635 ? 0.5f : 4.0f; });
        red = Frame();
        size_t outside = 0;
        for (float value : red)
            outside += std::fabs(value - 0.5f) > 1e-3f;
        EXPECT_EQ(outside, 0u);
        EXPECT_EQ(m_framework->GetUpscaleState(), UpscaleState::PostUpscale);

        // "No Shp" records nothing: the target stays as drawn.
        Set<int32_t>("Shp Options", SHPRenderModule::kNoShp);
        FillColorTarget([](uint32_t x, uint32_t) { return x < kEdge ? 0.25f : 0.75f; });
        red = Frame();
        EXPECT_EQ(red[row + kEdge - 1], 0.25f);
        EXPECT_EQ(red[row + kEdge], 0.75f);
    }

    TEST_F(ShpRenderModuleTest, EachModuleDestroysOnlyTheContextItCreated)
    {
        // One module after another in one process: each one's first creation destroys nothing.
        m_framework->Start(1);
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample);
        m_framework.reset();
        m_env.Sections.clear();
        m_framework = std::make_unique<ShpFramework>(&m_params);
        m_framework->Start(1);
        ASSERT_EQ(g_modules.size(), 2u);
        EXPECT_TRUE(g_modules[1]->ContextCreated());
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample);
        EXPECT_EQ(Sequences(), (std::vector<std::string>{ CreatedAgain(1) + "D", CreatedAgain(1) }));
        EXPECT_EQ(MaxRenderSize(g_calls.back().Description), (Size{ 1476, 830 }));
        m_framework.reset();

        // Two at once: the effects backend refuses a second set-up while the first module's
        // context lives, so the second module's creations fail; it never destroys a context it
        // does not have, and its frames record nothing.
        g_calls.clear();
        g_modules.clear();
        m_env.Sections.clear();
        m_framework = std::make_unique<ShpFramework>(&m_params);
        m_framework->Start(2);
        ASSERT_EQ(g_modules.size(), 2u);
        EXPECT_TRUE(g_modules[0]->ContextCreated());
        EXPECT_FALSE(g_modules[1]->ContextCreated());
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample, 0);
        Set<int32_t>("Scale Preset", 2, 0);
        EXPECT_EQ(Sequences(), (std::vector<std::string>{ CreatedAgain(2), "CCC" }));
        m_framework->SetUpscaleState(UpscaleState::PreUpscale); // as a frame starts
        RunOnGraphicsQueue([&](CommandList* pList) { g_modules[1]->Execute(0.0, pList); });
        EXPECT_EQ(m_framework->GetUpscaleState(), UpscaleState::PreUpscale);

        m_framework->DestroyModules();
        EXPECT_EQ(Sequences(), (std::vector<std::string>{ CreatedAgain(2) + "D", "CCC" }));
    }

    TEST_F(ShpRenderModuleTest, LeavingWaitsForTheGpuAndTakesItsUiAndRatioAlong)
    {
        m_framework->Start(1);
        Set<int32_t>("Shp Options", SHPRenderModule::kUpsample);
        Set<int32_t>("Scale Preset", 2);

        // A frame still on the GPU uses the context's pipeline: the module must wait for it
        // before destroying (the validation layer reports a destroy of an object in use).
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"ShpFrame", QueueType::Graphics);
        g_modules[0]->Execute(0.0, pList.get());
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
        EXPECT_EQ(m_framework->GetUpscaleState(), UpscaleState::PostUpscale);

        m_framework->DestroyModules();
        EXPECT_EQ(GetValidationMessageCount(), m_validationAtStart);
        EXPECT_EQ(m_env.Unregistered, std::vector<std::string>{ "Sharpening" });

        // The framework keeps upscaling with the function the module handed it: it still reads
        // the ratio the module had.
        const ResolutionInfo info = m_framework->GetResolutionUpdateFunc()(1920, 1080);
        EXPECT_EQ(info.RenderWidth, 1129u);
        EXPECT_EQ(info.RenderHeight, 635u);
        GetDevice()->FlushAllCommandQueues();
        pList.reset();
    }
} // namespace vessra
