// The Tone mapper sample's module on the device: one frame copies the generated test image into
// the colour target and tone-maps it in place, compared with a CPU model of the same mapping;
// the effect context's life as resizes, the UI and the loader drive it.
#include "tmq_render_module.h"

#include "render_module_gpu_helpers.h"
#include "tmq_reference.h"

#include "content/texture_data_blocks.h"
#include "render/command_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr wchar_t  kTestImage[] = VESSRA_MEDIA_DIR L"/Textures/TMQ/LuxoDoubleChecker_EXR_ARGB_16F_1.dds";
        constexpr uint32_t kWidth       = 1920;
        constexpr uint32_t kHeight      = 1080;
        // The precision of the RGBA16F target near 1.
        constexpr double   kTolerance   = 1e-3;

        // Records what the module asks of the effects library and passes it on.
        struct EffectCallLog
        {
            int                                    Creates  = 0;
            int                                    Destroys = 0;
            std::vector<LumTmqDispatchDescription> Dispatches;
        };
        EffectCallLog g_calls;

        LumErrorCode RecordingCreate(LumTmqContext* context, const LumTmqContextDescription* description)
        {
            ++g_calls.Creates;
            return lumTmqContextCreate(context, description);
        }

        LumErrorCode RecordingDestroy(LumTmqContext* context)
        {
            ++g_calls.Destroys;
            return lumTmqContextDestroy(context);
        }

        LumErrorCode RecordingDispatch(LumTmqContext* context, const LumTmqDispatchDescription* description)
        {
            g_calls.Dispatches.push_back(*description);
            return lumTmqContextDispatch(context, description);
        }

        class TmqRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                g_calls = {};
                TextureDesc desc;
                ASSERT_TRUE(m_imageData.LoadTextureData(kTestImage, 1.0f, desc)) << "run the media generator first";
                ASSERT_EQ(desc.Format, ResourceFormat::RGBA16_FLOAT);
                ASSERT_EQ(desc.Width, kWidth);
                ASSERT_EQ(desc.Height, kHeight);
                m_image = MakeTextureWithData(desc, m_imageData.GetPixelData());
                m_env->Resolution = { kWidth, kHeight, kWidth, kHeight };
            }

            void TearDown() override
            {
                m_module.reset();
                m_image.reset();
                m_target.reset();
                RenderModuleGpuTest::TearDown();
            }

            void MakeTarget(ResourceFormat format)
            {
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", format, kWidth, kHeight, 1, 1,
                                                            ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                m_target                      = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
                m_env->Textures[L"HDR11Color"] = m_target.get();
            }

            void MakeModule(bool handOverImage = true)
            {
                m_env->Sections.clear();
                m_module = std::make_unique<TMQRenderModule>();
                m_module->SetLoadsTestImage(false);
                m_module->SetEffectCalls({ RecordingCreate, RecordingDestroy, RecordingDispatch });
                m_module->Init(json());
                if (handOverImage)
                {
                    m_module->TextureLoadComplete({ m_image.get() }, nullptr);
                    ASSERT_TRUE(m_module->ModuleReady());
                }
            }

            void Frame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.016, pList); });
            }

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

            // Moves a slider as a person would: the bound value changes, then the callback runs.
            void Slide(const char* label, float value)
            {
                UIElement& element                 = Element(label);
                float      old                     = *static_cast<float*>(element.Data);
                *static_cast<float*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            // The target's texels as floats, whatever its float format.
            std::vector<float> ReadTarget()
            {
                if (m_target->GetDesc().Format == ResourceFormat::RGBA16_FLOAT)
                    return ReadBackHalfTexels(m_target.get());
                const size_t               count = size_t(kWidth) * kHeight * 4;
                const std::vector<uint8_t> bytes = ReadBackTexture(m_target.get(), 0, 0, count * sizeof(float));
                std::vector<float>         texels(count);
                std::memcpy(texels.data(), bytes.data(), bytes.size());
                return texels;
            }

            // The largest difference between the target and the model's mapping of the image's
            // texels with the dispatch's settings.
            double MaxErrorAgainstModel(const LumTmqDispatchDescription& dispatch)
            {
                const std::vector<float>      target = ReadTarget();
                const std::vector<uint8_t>&   pixels = m_imageData.GetPixelData();
                const lumora::tmqtest::ToneSetup setup = lumora::tmqtest::ComputeSetup(dispatch);
                double worst = 0.0;
                for (size_t texel = 0; texel < size_t(kWidth) * kHeight; ++texel)
                {
                    uint16_t halves[4];
                    std::memcpy(halves, pixels.data() + texel * sizeof(halves), sizeof(halves));
                    const lumora::tmqtest::Vector in = { HalfToFloat(halves[0]), HalfToFloat(halves[1]), HalfToFloat(halves[2]) };
                    const lumora::tmqtest::Vector out = lumora::tmqtest::MapPixel(setup, dispatch, in);
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(out[c] - double(target[texel * 4 + c])));
                    // Alpha passes through.
                    worst = std::max(worst, std::abs(double(HalfToFloat(halves[3])) - double(target[texel * 4 + 3])));
                }
                return worst;
            }

            DDSTextureDataBlock              m_imageData;
            std::unique_ptr<Texture>         m_image;
            std::unique_ptr<Texture>         m_target;
            std::unique_ptr<TMQRenderModule> m_module;
        };
    } // namespace

    // One frame overwrites the target with the test image and tone-maps it in place, for the
    // target formats a configuration may give "HDR11Color": the copy pass renders in the
    // target's format, not the image's. A raised exposure reaches the scene and the next frame.
    TEST_F(TmqRenderModuleTest, FrameToneMapsTheCopiedTestImage)
    {
        struct Case
        {
            const char*    Name;
            ResourceFormat Format;
            float          Exposure; // 0: the default
        };
        const Case cases[] = {
            { "RGBA16F target", ResourceFormat::RGBA16_FLOAT, 0.0f },
            { "RGBA16F target, exposure 4", ResourceFormat::RGBA16_FLOAT, 4.0f },
            { "RGBA32F target", ResourceFormat::RGBA32_FLOAT, 0.0f },
        };
        for (const Case& test : cases)
        {
            SCOPED_TRACE(test.Name);
            g_calls = {};
            m_module.reset();
            m_env->SceneExposure = 1.0f; // the module starts from the scene's exposure
            MakeTarget(test.Format);
            MakeModule();
            if (test.Exposure != 0.0f)
            {
                Slide("TMQ Exposure", test.Exposure);
                EXPECT_EQ(m_env->SceneExposure, test.Exposure);
            }
            Frame();
            ASSERT_EQ(g_calls.Dispatches.size(), 1u);
            const LumTmqDispatchDescription& dispatch = g_calls.Dispatches[0];
            EXPECT_EQ(dispatch.tmqExposure, test.Exposure != 0.0f ? test.Exposure : 1.0f);
            EXPECT_EQ(dispatch.displayMode, LUM_TMQ_DISPLAYMODE_LDR);
            EXPECT_EQ(dispatch.colorSpace, LUM_TMQ_COLOR_SPACE_REC709);
            EXPECT_EQ(dispatch.hdrMax, 1847.0f);
            // Input and output are the one colour target.
            EXPECT_EQ(dispatch.inputColor.resource, dispatch.outputColor.resource);
            EXPECT_LE(MaxErrorAgainstModel(dispatch), kTolerance);
            EXPECT_EQ(GetValidationMessageCount(), 0u);
        }
    }

    // Nothing is drawn before the image arrives; a failed load stops the program at the next
    // frame instead of drawing from a missing texture.
    TEST_F(TmqRenderModuleTest, WaitsForTheImageAndStopsWhenItFailsToLoad)
    {
        MakeTarget(ResourceFormat::RGBA16_FLOAT);
        MakeModule(false);
        EXPECT_FALSE(m_module->ModuleReady());

        m_module->TextureLoadComplete({ nullptr }, nullptr);
        EXPECT_TRUE(m_module->ModuleReady());
        EXPECT_ANY_THROW(RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.016, pList); }));
        EXPECT_TRUE(g_calls.Dispatches.empty());
    }

    // A resize re-creates the context only while the module is enabled; the module's end
    // removes its UI section, waits for the GPU and destroys the context.
    TEST_F(TmqRenderModuleTest, ContextFollowsResizesAndTheModuleLife)
    {
        MakeTarget(ResourceFormat::RGBA16_FLOAT);
        MakeModule();
        EXPECT_EQ(g_calls.Creates, 1);

        m_module->EnableModule(false);
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Destroys, 0);
        EXPECT_EQ(g_calls.Creates, 1);

        m_module->EnableModule(true);
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Destroys, 1);
        EXPECT_EQ(g_calls.Creates, 2);

        // A frame still on the queue when the module ends: the module waits for it before its
        // pipelines go (the validation layer reports objects destroyed while in use).
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TmqFrame", QueueType::Graphics);
        m_module->Execute(0.016, pList.get());
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
        m_module.reset();
        EXPECT_EQ(GetValidationMessageCount(), 0u);
        GetDevice()->FlushAllCommandQueues();
        EXPECT_EQ(g_calls.Destroys, 2);
        EXPECT_NE(std::find(m_env->UnregisteredSections.begin(), m_env->UnregisteredSections.end(), "TMQ Tonemapper"), m_env->UnregisteredSections.end());
    }

} // namespace vessra
