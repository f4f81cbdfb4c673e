// The Blur sample's module on the device: the effect and each of the sample's own filters against
// a CPU Gaussian, the compare view, and the effect contexts' life as the UI drives it.
#include "blur_render_module.h"

#include "render_module_gpu_helpers.h"

#include "render/command_list.h"
#include "render/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Neither size a multiple of 8 (partial groups), and not square: the transposing filter's
        // second pass must cover the swapped size.
        constexpr uint32_t kWidth  = 45;
        constexpr uint32_t kHeight = 27;
        constexpr double   kSigmas[] = { 1.6, 2.8, 4.0 };
        // Outputs are stored as half floats (values up to 1: 4.9e-4 per rounding); the effect's
        // 16-bit form also sums in half precision.
        constexpr float kTolerance32 = 1.5e-3f;
        constexpr float kTolerance16 = 6e-3f;

        using Image = std::vector<float>; // RGBA, row-major

        // Independent values per texel and channel in [0, 1], already rounded to half.
        Image MakeSource()
        {
            Image    image(static_cast<size_t>(kWidth) * kHeight * 4);
            uint32_t state = 12345u;
            for (float& value : image)
            {
                state = state * 1664525u + 1013904223u;
                value = HalfToFloat(FloatToHalf(static_cast<float>(state >> 8) / 16777216.0f));
            }
            return image;
        }

        // The Gaussian of the given sigma over a k x k window, weights normalised over the
        // window, edge texels repeated: in double, one axis after the other.
        Image Gaussian(const Image& source, double sigma, int kernel)
        {
            const int           radius = kernel / 2;
            std::vector<double> weights;
            double              total = 0.0;
            for (int i = -radius; i <= radius; ++i)
            {
                weights.push_back(std::exp(-(i * i) / (2.0 * sigma * sigma)));
                total += weights.back();
            }
            const auto pass = [&](const std::vector<double>& in, int dx, int dy) {
                std::vector<double> out(in.size());
                for (int y = 0; y < int(kHeight); ++y)
                    for (int x = 0; x < int(kWidth); ++x)
                        for (int c = 0; c < 4; ++c)
                        {
                            double sum = 0.0;
                            for (int i = -radius; i <= radius; ++i)
                            {
                                const int sx = std::clamp(x + i * dx, 0, int(kWidth) - 1);
                                const int sy = std::clamp(y + i * dy, 0, int(kHeight) - 1);
                                sum += weights[i + radius] / total * in[(size_t(sy) * kWidth + sx) * 4 + c];
                            }
                            out[(size_t(y) * kWidth + x) * 4 + c] = sum;
                        }
                return out;
            };
            const std::vector<double> rows = pass(std::vector<double>(source.begin(), source.end()), 1, 0);
            const std::vector<double> both = pass(rows, 0, 1);
            return Image(both.begin(), both.end());
        }

        float WorstDifference(const Image& a, const Image& b)
        {
            float worst = 0.0f;
            for (size_t i = 0; i < a.size(); ++i)
                worst = std::max(worst, std::fabs(a[i] - b[i]));
            return worst;
        }

        // Records what the module asks of the effects library and passes it on.
        struct EffectCallLog
        {
            int  Creates     = 0;
            int  Dispatches  = 0;
            int  Destroys    = 0;
            bool FailCreates = false;
            std::vector<uint32_t> CreatePrecisions;
        };
        EffectCallLog g_calls;

        LumErrorCode RecordingCreate(LumBlurContext* context, const LumBlurContextDescription* description)
        {
            ++g_calls.Creates;
            g_calls.CreatePrecisions.push_back(description->floatPrecision);
            if (g_calls.FailCreates)
                return LUM_ERROR_BACKEND_API_ERROR;
            return lumBlurContextCreate(context, description);
        }

        LumErrorCode RecordingDispatch(LumBlurContext* context, const LumBlurDispatchDescription* description)
        {
            ++g_calls.Dispatches;
            return lumBlurContextDispatch(context, description);
        }

        LumErrorCode RecordingDestroy(LumBlurContext* context)
        {
            ++g_calls.Destroys;
            return lumBlurContextDestroy(context);
        }

        class BlurRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                g_calls                      = {};
                m_source                     = MakeSource();
                const TextureDesc targetDesc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                                  ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                m_colorTarget                = MakeTextureWithData(targetDesc, SourceBytes());
                m_env->Textures[L"HDR11Color"] = m_colorTarget.get();
                m_env->Resolution              = { kWidth, kHeight, kWidth, kHeight };
            }

            void TearDown() override
            {
                m_module.reset();
                m_colorTarget.reset();
                RenderModuleGpuTest::TearDown();
            }

            void MakeModule()
            {
                m_env->Sections.clear();
                m_module = std::make_unique<BlurRenderModule>();
                m_module->SetEffectCalls({ RecordingCreate, RecordingDispatch, RecordingDestroy });
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
            }

            std::vector<uint8_t> SourceBytes() const
            {
                std::vector<uint8_t> bytes;
                for (float value : m_source)
                {
                    const uint16_t half = FloatToHalf(value);
                    bytes.push_back(static_cast<uint8_t>(half & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(half >> 8));
                }
                return bytes;
            }

            // Puts the source back into the colour target, which every frame overwrites.
            void ResetTarget()
            {
                GPUResource*  pResource = m_colorTarget->GetResource();
                const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                const std::vector<uint8_t> bytes = SourceBytes();
                MemoryTextureData          source(bytes);
                m_colorTarget->CopyData(&source);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
            }

            // One frame on the source image; the colour target afterwards.
            Image Frame()
            {
                ResetTarget();
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
                return ReadBackHalfTexels(m_colorTarget.get());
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

            // Sets a control as a person would: the bound value changes, then the callback gets the old one.
            void Choose(const char* label, int32_t value)
            {
                UIElement& element = Element(label);
                int32_t    old     = *static_cast<int32_t*>(element.Data);
                *static_cast<int32_t*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            void Check(const char* label, bool value)
            {
                UIElement& element = Element(label);
                bool       old     = *static_cast<bool*>(element.Data);
                *static_cast<bool*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            void SetFactor(float factor) { *static_cast<float*>(Element("Diff Factor").Data) = factor; }

            Image                             m_source;
            std::unique_ptr<Texture>          m_colorTarget;
            std::unique_ptr<BlurRenderModule> m_module;
        };
    } // namespace

    TEST_F(BlurRenderModuleTest, EveryAlgorithmMatchesTheCpuGaussian)
    {
        MakeModule();
        struct Setting
        {
            int32_t Sigma;
            int32_t KernelSize; // combo index: 2 n + 3 texels
        };
        // A small and the largest kernel (larger than the 27-texel height's halves: borders on
        // both sides at once).
        const Setting settings[] = { { 1, 3 }, { 2, 9 } };
        const struct
        {
            const char* Name;
            int32_t     Algorithm;
        } algorithms[] = {
            { "Lumora Blur", BlurRenderModule::kLumoraBlur },
            { "Single Pass Box Filter", BlurRenderModule::kSinglePassBoxFilter },
            { "Multi-pass Separable Filter", BlurRenderModule::kMultiPassSeparable },
            { "Multi-pass Separable Filter Transpose", BlurRenderModule::kMultiPassSeparableTranspose },
        };
        for (const Setting& setting : settings)
        {
            Choose("Gaussian Kernel Sigma", setting.Sigma);
            Choose("Kernel Size", setting.KernelSize);
            const Image expected = Gaussian(m_source, kSigmas[setting.Sigma], 2 * setting.KernelSize + 3);
            for (const auto& algorithm : algorithms)
            {
                Choose("Algorithm", algorithm.Algorithm);
                for (const int32_t precision : { BlurRenderModule::kFP32, BlurRenderModule::kFP16 })
                {
                    SCOPED_TRACE(std::string(algorithm.Name) + (precision == BlurRenderModule::kFP16 ? " FP16" : " FP32") + ", sigma " +
                                 std::to_string(kSigmas[setting.Sigma]) + ", " + std::to_string(2 * setting.KernelSize + 3) + " taps");
                    Choose("Floating Point Math", precision);
                    const Image blurred = Frame();
                    EXPECT_LE(WorstDifference(blurred, expected), precision == BlurRenderModule::kFP16 ? kTolerance16 : kTolerance32);
                }
            }
        }

        // "None" copies the image unchanged.
        Choose("Algorithm", BlurRenderModule::kNone);
        EXPECT_EQ(Frame(), m_source);
    }

    TEST_F(BlurRenderModuleTest, CompareViewIsTheScaledDifference)
    {
        MakeModule();
        Check("Display the difference between two algorithms.", true);

        // The same algorithm and settings on both sides: all zero.
        const struct
        {
            const char* Name;
            int32_t     Algorithm;
        } same[] = {
            { "None", BlurRenderModule::kNone },
            { "Lumora Blur", BlurRenderModule::kLumoraBlur },
            { "Multi-pass Separable Filter", BlurRenderModule::kMultiPassSeparable },
        };
        SetFactor(10.0f);
        for (const auto& algorithm : same)
        {
            SCOPED_TRACE(algorithm.Name);
            Choose("Algorithm", algorithm.Algorithm);
            Choose("Compare Algorithm", algorithm.Algorithm);
            Choose("Compare Gaussian Sigma", 2);
            Choose("Compare Kernel Size", 6);
            const Image difference = Frame();
            EXPECT_EQ(difference, Image(difference.size(), 0.0f));
        }

        // The effect (sigma 4.0, 15 x 15) against "None", factor 2: twice |blur - source|.
        Choose("Compare Algorithm", BlurRenderModule::kNone);
        Choose("Algorithm", BlurRenderModule::kLumoraBlur);
        SetFactor(2.0f);
        const Image blurred = Gaussian(m_source, 4.0, 15);
        Image       expected(blurred.size());
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = 2.0f * std::fabs(blurred[i] - m_source[i]);
        EXPECT_LE(WorstDifference(Frame(), expected), 4e-3f);
    }

    TEST_F(BlurRenderModuleTest, ContextsFollowTheEffectSettings)
    {
        MakeModule();
        // Init: both contexts, 32-bit by default.
        ASSERT_EQ(g_calls.Creates, 2);
        EXPECT_TRUE(m_module->ContextCreated(BlurRenderModule::kMainContext));
        EXPECT_TRUE(m_module->ContextCreated(BlurRenderModule::kCompareContext));
        EXPECT_EQ(g_calls.CreatePrecisions, (std::vector<uint32_t>{ LUM_BLUR_FLOAT_PRECISION_32BIT, LUM_BLUR_FLOAT_PRECISION_32BIT }));

        struct Step
        {
            const char* Label;
            int32_t     Value;
            int         Recreations; // destroy + create of both contexts
        };
        const Step steps[] = {
            { "Algorithm", BlurRenderModule::kMultiPassSeparable, 0 },
            { "Floating Point Math", BlurRenderModule::kFP16, 0 },         // not the effect: nothing
            { "Algorithm", BlurRenderModule::kSinglePassBoxFilter, 0 },
            { "Algorithm", BlurRenderModule::kLumoraBlur, 1 },
            { "Algorithm", BlurRenderModule::kLumoraBlur, 0 },              // unchanged
            { "Floating Point Math", BlurRenderModule::kFP32, 1 },
            { "Floating Point Math", BlurRenderModule::kFP32, 0 },          // unchanged
            { "Gaussian Kernel Sigma", 0, 0 },
            { "Kernel Size", 9, 0 },
            { "Compare FP Math", BlurRenderModule::kFP16, 1 },              // compare side is the effect
            { "Compare Algorithm", BlurRenderModule::kNone, 0 },
            { "Compare FP Math", BlurRenderModule::kFP32, 0 },
            { "Compare Algorithm", BlurRenderModule::kMultiPassSeparableTranspose, 0 },
            { "Compare Algorithm", BlurRenderModule::kLumoraBlur, 1 },
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(std::string(step.Label) + " -> " + std::to_string(step.Value));
            const int creates = g_calls.Creates, destroys = g_calls.Destroys;
            Choose(step.Label, step.Value);
            EXPECT_EQ(g_calls.Creates - creates, 2 * step.Recreations);
            EXPECT_EQ(g_calls.Destroys - destroys, 2 * step.Recreations);
        }
        // The compare context took "Compare FP Math" (16-bit) when it was re-created.
        EXPECT_EQ(g_calls.CreatePrecisions[g_calls.CreatePrecisions.size() - 3], LUM_BLUR_FLOAT_PRECISION_16BIT);

        // A resize re-creates both while the module is enabled, and nothing while disabled.
        m_module->EnableModule(true);
        int creates = g_calls.Creates;
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Creates - creates, 2);
        m_module->EnableModule(false);
        creates = g_calls.Creates;
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Creates, creates);

        const int destroys = g_calls.Destroys;
        m_module.reset();
        EXPECT_EQ(g_calls.Destroys - destroys, 2);
    }

    TEST_F(BlurRenderModuleTest, FailedContextIsNeverDispatchedNorDestroyed)
    {
        g_calls.FailCreates = true;
        MakeModule();
        EXPECT_EQ(g_calls.Creates, 2);
        EXPECT_FALSE(m_module->ContextCreated(BlurRenderModule::kMainContext));
        EXPECT_FALSE(m_module->ContextCreated(BlurRenderModule::kCompareContext));

        // "Lumora Blur" (the default) passes the image through instead.
        EXPECT_EQ(Frame(), m_source);
        EXPECT_EQ(g_calls.Dispatches, 0);

        // A new choice tries again; the failed contexts are not destroyed first.
        g_calls.FailCreates = false;
        Choose("Floating Point Math", BlurRenderModule::kFP16);
        EXPECT_EQ(g_calls.Destroys, 0);
        EXPECT_TRUE(m_module->ContextCreated(BlurRenderModule::kMainContext));
        Frame();
        EXPECT_EQ(g_calls.Dispatches, 1);
        m_module.reset();
        EXPECT_EQ(g_calls.Destroys, 2);
    }

    TEST_F(BlurRenderModuleTest, DestructionWaitsForTheGpuAndLeavesTheUi)
    {
        // Without contexts, so that only the module's own textures, sets and pipelines are in use.
        g_calls.FailCreates = true;
        MakeModule();
        Choose("Algorithm", BlurRenderModule::kMultiPassSeparableTranspose);

        // A frame still in flight when the module goes: the validation layer reports any object
        // destroyed while the GPU may use it.
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"BlurInFlight", QueueType::Graphics);
        m_module->Execute(0.0, pList.get());
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
        m_module.reset();

        EXPECT_EQ(m_env->UnregisteredSections, std::vector<std::string>{ "Blur" });
        GetDevice()->FlushAllCommandQueues();
    }
} // namespace vessra
