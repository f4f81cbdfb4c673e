// The Parallel sort sample's module on the device (validation on): the sorted key buffer against
// std::sort of the keys the module shuffled, the verification draw against a CPU reference of its
// pixel-to-key mapping, the sort context's life as the UI and resizes drive it, and start-up and
// shutdown with validation images that never arrive and with frames in flight.
#include "parallel_sort_render_module.h"

#include "render_module_gpu_helpers.h"

#include "core/log.h"
#include "render/command_list.h"
#include "render/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        // Neither side a divisor of the 1920 x 1080 key image, so the scaling is exercised.
        constexpr uint32_t kDisplayWidth  = 100;
        constexpr uint32_t kDisplayHeight = 60;
        constexpr uint32_t kKeyWidth      = 1920;
        constexpr uint32_t kKeyHeight     = 1080;
        constexpr uint32_t kKeyCount      = kKeyWidth * kKeyHeight;
        constexpr int32_t  k1080p         = 0;

        // The validation image's encoding: the texel's row-major index, high byte in red.
        std::vector<uint8_t> IndexImage(uint32_t width, uint32_t height)
        {
            std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
            for (uint32_t i = 0; i < width * height; ++i)
            {
                pixels[i * 4 + 0] = static_cast<uint8_t>(i >> 16);
                pixels[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
                pixels[i * 4 + 2] = static_cast<uint8_t>(i);
                pixels[i * 4 + 3] = 255;
            }
            return pixels;
        }

        std::vector<uint32_t> ReadBackKeys(Buffer* pBuffer, uint32_t count)
        {
            HostReadbackBuffer readback(count * sizeof(uint32_t));
            RunOnGraphicsQueue([&](CommandList* pList) {
                GPUResource*  pResource = pBuffer->GetResource();
                const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                const VkBufferCopy region = { 0, 0, count * sizeof(uint32_t) };
                vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pResource->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, ResourceState::ShaderResource);
                ResourceBarrier(pList, 1, &back);
            });
            std::vector<uint32_t> keys(count);
            std::memcpy(keys.data(), readback.Data(), count * sizeof(uint32_t));
            return keys;
        }

        void WriteKeys(Buffer* pBuffer, const std::vector<uint32_t>& keys)
        {
            GPUResource*  pResource = pBuffer->GetResource();
            const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
            pBuffer->CopyDataImmediate(keys.data(), keys.size() * sizeof(uint32_t));
            const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
        }

        // True when keys hold every value 0 .. n - 1 once.
        bool IsPermutation(std::vector<uint32_t> keys)
        {
            std::sort(keys.begin(), keys.end());
            for (uint32_t i = 0; i < keys.size(); ++i)
                if (keys[i] != i)
                    return false;
            return true;
        }

        // Records what the module asks of the effects library and passes it on.
        struct EffectCallLog
        {
            std::vector<std::string> Calls; // "create <flags>" and "destroy"
        };
        EffectCallLog g_calls;

        LumErrorCode RecordingCreate(LumParallelSortContext* context, const LumParallelSortContextDescription* description)
        {
            g_calls.Calls.push_back("create " + std::to_string(description->flags));
            return lumParallelSortContextCreate(context, description);
        }

        LumErrorCode RecordingDestroy(LumParallelSortContext* context)
        {
            g_calls.Calls.push_back("destroy");
            return lumParallelSortContextDestroy(context);
        }

        enum class Delivery
        {
            Everything,            // all three images
            MissingSecond,         // the 2K image failed to load
            Dropped,               // the loader lost the request: its callback is never called
            LateFromAnotherThread, // all three, from a worker, after a while
        };

        class ParallelSortRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                g_calls = {};

                const TextureDesc targetDesc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kDisplayWidth, kDisplayHeight,
                                                                  1, 1, ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                m_colorTarget                  = Texture::CreateTexture(&targetDesc, ResourceState::ShaderResource);
                m_env->Textures[L"HDR11Color"] = m_colorTarget.get();
                m_env->Resolution              = { kDisplayWidth, kDisplayHeight, kDisplayWidth, kDisplayHeight };

                // Only the 1080p image is ever drawn here; the others stand in with one texel
                // (the upload heap of the test device is too small for the 4K one).
                const TextureDesc imageDesc = TextureDesc::Tex2D(L"parallelsort_validate1080p", ResourceFormat::RGBA8_UNORM, kKeyWidth,
                                                                 kKeyHeight, 1, 1, ResourceFlags::None);
                m_images[0]                 = MakeTextureWithData(imageDesc, IndexImage(kKeyWidth, kKeyHeight));
                for (uint32_t r = 1; r < 3; ++r)
                {
                    const TextureDesc desc = TextureDesc::Tex2D(L"stand-in", ResourceFormat::RGBA8_UNORM, 1, 1, 1, 1, ResourceFlags::None);
                    m_images[r]            = MakeTextureWithData(desc, IndexImage(1, 1));
                }
            }

            void TearDown() override
            {
                m_module.reset();
                for (std::unique_ptr<Texture>& image : m_images)
                    image.reset();
                m_colorTarget.reset();
                RenderModuleGpuTest::TearDown();
            }

            std::unique_ptr<ParallelSortRenderModule> MakeModule(const json& options, Delivery delivery = Delivery::Everything)
            {
                auto module = std::make_unique<ParallelSortRenderModule>();
                module->SetEffectCalls({ RecordingCreate, RecordingDestroy });
                module->SetImageLoader([this, delivery](const std::vector<TextureLoadInfo>& infos, TextureLoadCompletionCallback callback) {
                    m_requested = infos;
                    std::vector<const Texture*> textures = { m_images[0].get(), m_images[1].get(), m_images[2].get() };
                    switch (delivery)
                    {
                    case Delivery::Everything: callback(textures, nullptr); break;
                    case Delivery::MissingSecond:
                        textures[1] = nullptr;
                        callback(textures, nullptr);
                        break;
                    case Delivery::Dropped: break;
                    case Delivery::LateFromAnotherThread:
                        std::thread([callback, textures] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                            callback(textures, nullptr);
                        }).detach();
                        break;
                    }
                });
                module->Init(options);
                return module;
            }

            void Frame(ParallelSortRenderModule& module)
            {
                RunOnGraphicsQueue([&](CommandList* pList) { module.Execute(0.0, pList); });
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

            // Sets a check box as a person would: the bound value changes, then the callback runs.
            void Check(const char* label, bool value)
            {
                UIElement& element = Element(label);
                bool       old     = *static_cast<bool*>(element.Data);
                *static_cast<bool*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&old);
            }

            // The drawn verdict of every display pixel: true for "pass" (green), false for "fail" (red).
            std::vector<bool> DrawnVerdicts()
            {
                const std::vector<float> texels = ReadBackHalfTexels(m_colorTarget.get());
                std::vector<bool>        verdicts;
                for (size_t i = 0; i < texels.size(); i += 4)
                {
                    const bool pass = texels[i] == 0.0f && texels[i + 1] == 1.0f && texels[i + 2] == 0.0f;
                    const bool fail = texels[i] == 1.0f && texels[i + 1] == 0.0f && texels[i + 2] == 0.0f;
                    EXPECT_TRUE(pass || fail) << "pixel " << i / 4 << " is neither colour";
                    verdicts.push_back(pass);
                }
                return verdicts;
            }

            // What each display pixel should show for these keys: pixel (x, y) stands for the key
            // at (x * 1920 / width, y * 1080 / height) of the key image, which passes when it
            // equals its row-major index.
            static std::vector<bool> ExpectedVerdicts(const std::vector<uint32_t>& keys)
            {
                std::vector<bool> verdicts;
                for (uint32_t y = 0; y < kDisplayHeight; ++y)
                    for (uint32_t x = 0; x < kDisplayWidth; ++x)
                    {
                        const uint32_t index = (y * kKeyHeight / kDisplayHeight) * kKeyWidth + x * kKeyWidth / kDisplayWidth;
                        verdicts.push_back(keys[index] == index);
                    }
                return verdicts;
            }

            std::unique_ptr<Texture>                  m_colorTarget;
            std::array<std::unique_ptr<Texture>, 3>   m_images;
            std::vector<TextureLoadInfo>              m_requested;
            std::unique_ptr<ParallelSortRenderModule> m_module;
        };
    } // namespace

    TEST_F(ParallelSortRenderModuleTest, SortsTheShuffledKeysWithEveryFlagCombination)
    {
        m_module = MakeModule({ { "BufferResolution", k1080p }, { "RenderSortedKeys", true } });
        struct Case
        {
            bool Payload, Indirect;
        };
        for (const Case test : { Case{ false, false }, Case{ true, false }, Case{ false, true }, Case{ true, true } })
        {
            SCOPED_TRACE(testing::Message() << "payload " << test.Payload << " indirect " << test.Indirect);
            Check("Sort Payload", test.Payload);
            Check("Use Indirect Execution", test.Indirect);
            Frame(*m_module);

            const std::vector<uint32_t> shuffled = ReadBackKeys(m_module->UnsortedKeyBuffer(0), kKeyCount);
            ASSERT_TRUE(IsPermutation(shuffled));
            EXPECT_FALSE(std::is_sorted(shuffled.begin(), shuffled.end()));
            std::vector<uint32_t> reference = shuffled;
            std::sort(reference.begin(), reference.end());
            EXPECT_EQ(ReadBackKeys(m_module->KeyBuffer(), kKeyCount), reference);

            const std::vector<bool> verdicts = DrawnVerdicts();
            EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), true), static_cast<long>(verdicts.size()));
        }
    }

    TEST_F(ParallelSortRenderModuleTest, VerificationMarksEachPixelByItsKey)
    {
        m_module = MakeModule({ { "BufferResolution", k1080p } });
        Frame(*m_module); // fills the unsorted buffer, which "Render Sorted Keys" off then draws

        // Unsorted keys: (almost) every pixel fails, exactly where the reference says.
        const std::vector<uint32_t> shuffled = ReadBackKeys(m_module->UnsortedKeyBuffer(0), kKeyCount);
        std::vector<bool>           verdicts = DrawnVerdicts();
        EXPECT_EQ(verdicts, ExpectedVerdicts(shuffled));
        EXPECT_GE(std::count(verdicts.begin(), verdicts.end(), false), static_cast<long>(verdicts.size() * 99 / 100));

        // Keys in place in bands of rows and columns, off by one elsewhere: the drawn pattern
        // follows the scaling of display pixels onto the key image.
        std::vector<uint32_t> banded(kKeyCount);
        for (uint32_t i = 0; i < kKeyCount; ++i)
            banded[i] = ((i % kKeyWidth) / 97 + (i / kKeyWidth) / 61) % 3 == 0 ? i : i + 1;
        WriteKeys(m_module->UnsortedKeyBuffer(0), banded);
        Frame(*m_module);
        verdicts = DrawnVerdicts();
        EXPECT_EQ(verdicts, ExpectedVerdicts(banded));
        EXPECT_GT(std::count(verdicts.begin(), verdicts.end(), true), 0);
        EXPECT_GT(std::count(verdicts.begin(), verdicts.end(), false), 0);
    }

    TEST_F(ParallelSortRenderModuleTest, ContextFollowsCheckBoxesAndResizesWhileEnabled)
    {
        m_module = MakeModule({ { "BufferResolution", k1080p } });
        m_module->EnableModule(true);
        EXPECT_EQ(g_calls.Calls, (std::vector<std::string>{ "create 0" }));

        // Each change re-creates the context with the flags of both boxes.
        g_calls = {};
        Check("Sort Payload", true);
        Check("Use Indirect Execution", true);
        Check("Sort Payload", false);
        m_module->OnResize(m_env->Resolution);
        EXPECT_EQ(g_calls.Calls, (std::vector<std::string>{ "destroy", "create 2", "destroy", "create 3", "destroy", "create 1", "destroy",
                                                            "create 1" }));
        EXPECT_EQ(m_module->ContextFlags(), LUM_PARALLELSORT_INDIRECT_SORT);

        // Disabled: a resize leaves the context alone.
        g_calls = {};
        m_module->EnableModule(false);
        m_module->OnResize(m_env->Resolution);
        EXPECT_TRUE(g_calls.Calls.empty());
        EXPECT_TRUE(m_module->ContextExists());

        m_module.reset();
        EXPECT_EQ(g_calls.Calls, (std::vector<std::string>{ "destroy" }));
        EXPECT_EQ(m_env->UnregisteredSections, (std::vector<std::string>{ "Parallel Sort" }));
    }

    TEST_F(ParallelSortRenderModuleTest, EveryModuleFillsItsOwnUnsortedBuffers)
    {
        // A second module (a restart of the sample's module, or two in one program) must not
        // take the first one's filled buffers for its own.
        for (int instance = 0; instance < 2; ++instance)
        {
            SCOPED_TRACE(instance);
            m_module = MakeModule({ { "BufferResolution", k1080p } });
            Frame(*m_module);
            EXPECT_TRUE(IsPermutation(ReadBackKeys(m_module->UnsortedKeyBuffer(0), kKeyCount)));
            m_module.reset();
        }
    }

    TEST_F(ParallelSortRenderModuleTest, StartUpWaitsForTheImagesAndStopsNamingOneThatFailed)
    {
        // Arrives later, from another thread: Init returns only once it is there.
        m_module = MakeModule({ { "BufferResolution", k1080p }, { "RenderSortedKeys", true } }, Delivery::LateFromAnotherThread);
        EXPECT_TRUE(m_module->ModuleReady());
        ASSERT_EQ(m_requested.size(), 3u);
        for (const TextureLoadInfo& info : m_requested)
        {
            EXPECT_FALSE(info.SRGB) << "the channels are index bytes";
            EXPECT_NE(info.TexturePath.find(L"parallelsort_validate"), std::wstring::npos);
        }
        Frame(*m_module);
        const std::vector<bool> verdicts = DrawnVerdicts();
        EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), true), static_cast<long>(verdicts.size()));
        m_module.reset();

        // A failed image or a lost request ends start-up with a message naming the file, instead
        // of binding nothing or waiting for ever.
        struct Case
        {
            Delivery       What;
            const wchar_t* Named;
        };
        for (const Case test : { Case{ Delivery::MissingSecond, L"parallelsort_validate2K.png" },
                                 Case{ Delivery::Dropped, L"parallelsort_validate1080p.png" } })
        {
            SCOPED_TRACE(static_cast<int>(test.What));
            EXPECT_THROW(MakeModule({}, test.What), int);
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Fatal));
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages.back().second.find(test.Named), std::wstring::npos) << std::string(messages.back().second.begin(),
                                                                                                   messages.back().second.end());
        }
    }

    TEST_F(ParallelSortRenderModuleTest, DestructionWaitsForFramesInFlight)
    {
        m_module = MakeModule({ { "BufferResolution", k1080p }, { "RenderSortedKeys", true } });
        // Submitted, not waited for: the module must not free what the frame still reads.
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"InFlight", QueueType::Graphics);
        m_module->Execute(0.0, pList.get());
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
        m_module.reset();
        GetDevice()->FlushAllCommandQueues();
    }

} // namespace vessra
