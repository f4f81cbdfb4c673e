/*
 * Draws UI geometry and the magnifier on a real device into a small offscreen texture and compares
 * texels read back from it. The fixture uploads a known gradient as the target, creates an ImGui
 * context and hands the module a font atlas, after which it reports ready. Each test then builds
 * an ImGui frame, calls ImGui::Render and goes through RunFrame, which executes the module and
 * returns the target as floats. Expected colours are worked out from the gradient, so an untouched
 * texel is recognised as surely as a drawn one.
 */
#include "render_module_gpu_helpers.h"

#include "rendermodules/ui_render_module.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth  = 64;
        constexpr uint32_t kHeight = 48;
        // Half-float storage and the blend leave about this much error.
        constexpr float kTolerance = 2.0e-3f;

        // The module drawing into the test's offscreen target, with its per-frame geometry in a
        // pool of its own and its magnifier texture owned here.
        class OffscreenUIRenderModule final : public UIRenderModule
        {
        public:
            OffscreenUIRenderModule()
                : m_pool(DynamicBufferPool::CreateDynamicBufferPool())
            {
            }

        protected:
            BufferAddressInfo AllocVertexBuffer(uint32_t vertexCount, uint32_t stride, void** pCpuAddress) override
            {
                return m_pool->AllocVertexBuffer(vertexCount, stride, pCpuAddress);
            }
            BufferAddressInfo AllocIndexBuffer(uint32_t indexCount, uint32_t indexSize, void** pCpuAddress) override
            {
                return m_pool->AllocIndexBuffer(indexCount, indexSize, pCpuAddress);
            }
            // The caller gets a raw pointer while this class keeps the texture alive; a second
            // call would replace, and so destroy, the first one.
            Texture* CreateIntermediateTexture(const TextureDesc& desc, TextureResizeFunction resizeFunction) override
            {
                TextureDesc renderable = desc;
                // The description is const, so the render-target flag is added to a copy before
                // creation.
                renderable.Flags |= ResourceFlags::AllowRenderTarget;
                m_intermediate = Texture::CreateTexture(&renderable, ResourceState::ShaderResource, std::move(resizeFunction));
                return m_intermediate.get();
            }

        private:
            std::unique_ptr<DynamicBufferPool> m_pool;
            std::unique_ptr<Texture>           m_intermediate;
        };

        struct Color4
        {
            float R, G, B, A;
        };

        // The background: a gradient, so that every texel can be told apart.
        Color4 Background(uint32_t x, uint32_t y)
        {
            // Neighbours differ by 1/64 in red or 1/48 in green, about 0.016 and 0.021, well above
            // kTolerance, so a shift by one texel fails the comparison.
            return { static_cast<float>(x) / kWidth, static_cast<float>(y) / kHeight, 0.5f, 1.0f };
        }

        // Inverse sRGB curve, used to predict what an 8-bit UI colour becomes in the linear
        // target: 128/255 = 0.502 takes the power branch and gives about 0.216.
        float SRGBToLinear(float value)
        {
            return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
        }

        class UIRenderModuleGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();

                // Four 16-bit halves make 8 bytes per texel, tightly packed: 64 * 48 * 8 = 24576
                // bytes.
                std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4 * sizeof(uint16_t));
                for (uint32_t y = 0; y < kHeight; ++y)
                {
                    for (uint32_t x = 0; x < kWidth; ++x)
                    {
                        const Color4   c        = Background(x, y);
                        const uint16_t texel[4] = { FloatToHalf(c.R), FloatToHalf(c.G), FloatToHalf(c.B), FloatToHalf(c.A) };
                        std::memcpy(pixels.data() + (static_cast<size_t>(y) * kWidth + x) * sizeof(texel), texel, sizeof(texel));
                    }
                }
                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                            ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                m_target                   = MakeTextureWithData(desc, pixels);
                // The environment gets a raw pointer while m_target keeps ownership, and the entry
                // is in place before Init runs.
                m_env->Textures[L"HDR11Color"] = m_target.get();
                m_env->Resolution          = { kWidth, kHeight, kWidth, kHeight };

                m_context = ImGui::CreateContext();
                ImGuiIO& io    = ImGui::GetIO();
                // A null name stops ImGui from loading or saving window settings, so no earlier
                // run can influence the layout.
                io.IniFilename = nullptr;
                // No platform backend runs here, so the display size and time step that NewFrame
                // needs are set by hand.
                io.DisplaySize = ImVec2(static_cast<float>(kWidth), static_cast<float>(kHeight));
                io.DeltaTime   = 1.0f / 60.0f;

                m_module = std::make_unique<OffscreenUIRenderModule>();
                m_module->Init(json::object());
                // Init alone is not enough: the module waits for its font texture.
                EXPECT_FALSE(m_module->ModuleReady());

                unsigned char* atlas = nullptr;
                int            atlasWidth = 0, atlasHeight = 0;
                // ImGui owns the returned pixels, four bytes per texel; they are copied into a
                // vector for the upload below. The call also builds the atlas if that has not
                // happened yet.
                io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
                const TextureDesc fontDesc = TextureDesc::Tex2D(L"UIFontTexture", ResourceFormat::RGBA8_UNORM, static_cast<uint32_t>(atlasWidth),
                                                                static_cast<uint32_t>(atlasHeight), 1, 1, ResourceFlags::None);
                m_font = MakeTextureWithData(fontDesc, std::vector<uint8_t>(atlas, atlas + static_cast<size_t>(atlasWidth) * atlasHeight * 4));
                m_module->SetFontResourceTexture(m_font.get());
                EXPECT_TRUE(m_module->ModuleReady());
            }

            void TearDown() override
            {
                // Submitted work may still use these objects, so the queues are drained first. The
                // module then goes before the context and the textures it was given.
                GetDevice()->FlushAllCommandQueues();
                m_module.reset();
                ImGui::DestroyContext(m_context);
                m_font.reset();
                m_target.reset();
                RenderModuleGpuTest::TearDown();
            }

            // One frame of the module over this frame's draw lists, then the target's texels.
            std::vector<float> RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pCmdList) { m_module->Execute(0.0, pCmdList); });
                // The module has to leave the target readable by shaders, whichever of its steps
                // ran.
                EXPECT_EQ(m_target->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                return ReadBackHalfTexels(m_target.get());
            }

            static Color4 At(const std::vector<float>& texels, uint32_t x, uint32_t y)
            {
                // Texels are row-major with four floats each: (2, 1) starts at float (64 + 2) * 4
                // = 264.
                const float* t = texels.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
                return { t[0], t[1], t[2], t[3] };
            }

            static void ExpectColor(const Color4& actual, const Color4& expected)
            {
                EXPECT_NEAR(actual.R, expected.R, kTolerance);
                EXPECT_NEAR(actual.G, expected.G, kTolerance);
                EXPECT_NEAR(actual.B, expected.B, kTolerance);
                EXPECT_NEAR(actual.A, expected.A, kTolerance);
            }

            // Finds the magnifier's on/off flag through the registered UI sections, so a test can
            // flip it without simulating a key. Null means there is no section of that name; at(0)
            // throws if the section has no elements.
            bool* ShowMagnifierSwitch()
            {
                for (const UISection& section : m_env->Sections)
                {
                    if (section.SectionName == "Magnifier")
                        return static_cast<bool*>(section.SectionElements.at(0).Data);
                }
                return nullptr;
            }

            std::unique_ptr<Texture>                 m_target;
            std::unique_ptr<Texture>                 m_font;
            ImGuiContext*                            m_context = nullptr;
            std::unique_ptr<OffscreenUIRenderModule> m_module;
        };
    } // namespace

    TEST_F(UIRenderModuleGpuTest, DrawsFilledRectanglesBlendedAndClippedWhereTheUIPutsThem)
    {
        ImGui::NewFrame();
        // The foreground list belongs to no window, so no window background or padding mixes with
        // these rectangles.
        ImDrawList* drawList = ImGui::GetForegroundDrawList();
        drawList->AddRectFilled(ImVec2(8, 8), ImVec2(24, 20), IM_COL32(255, 0, 0, 255));
        drawList->AddRectFilled(ImVec2(32, 8), ImVec2(48, 20), IM_COL32(0, 0, 255, 128));
        drawList->AddRectFilled(ImVec2(8, 24), ImVec2(24, 32), IM_COL32(128, 128, 128, 255));
        // A clip rectangle reaching off the top-left corner: scissors start at 0.
        drawList->PushClipRect(ImVec2(-10, -10), ImVec2(4, 48), false);
        // Spans x from 0 to 20, but the clip ends at 4, so columns 0 to 3 are what stays visible.
        drawList->AddRectFilled(ImVec2(0, 36), ImVec2(20, 44), IM_COL32(0, 255, 0, 255));
        drawList->PopClipRect();
        ImGui::Render();

        const std::vector<float> texels = RunFrame();

        ExpectColor(At(texels, 16, 14), { 1.0f, 0.0f, 0.0f, 1.0f });
        // The first covered texel: the left and top edges are inclusive.
        ExpectColor(At(texels, 8, 8), { 1.0f, 0.0f, 0.0f, 1.0f });
        ExpectColor(At(texels, 24, 14), Background(24, 14)); // right edge is exclusive

        // Source-over blending with alpha 0.502 over (0.625, 0.292, 0.5): red 0.311, green 0.145,
        // blue 0.502 + 0.249 = 0.751, and the target's alpha stays 1.
        const float  alpha = 128.0f / 255.0f;
        const Color4 under = Background(40, 14);
        ExpectColor(At(texels, 40, 14), { under.R * (1 - alpha), under.G * (1 - alpha), alpha + under.B * (1 - alpha), 1.0f });

        // UI colours are sRGB-encoded and the target is linear, so mid grey must arrive as about
        // 0.216. Channels of 0 and 255 map to themselves and could not show a missing conversion.
        const float grey = SRGBToLinear(128.0f / 255.0f);
        ExpectColor(At(texels, 16, 28), { grey, grey, grey, 1.0f });

        ExpectColor(At(texels, 2, 40), { 0.0f, 1.0f, 0.0f, 1.0f });
        ExpectColor(At(texels, 10, 40), Background(10, 40)); // outside the clip rectangle

        ExpectColor(At(texels, 2, 2), Background(2, 2));
        ExpectColor(At(texels, 60, 45), Background(60, 45));
    }

    TEST_F(UIRenderModuleGpuTest, MagnifierWithoutDrawDataCopiesTheMagnifiedImageIntoTheTarget)
    {
        bool* showMagnifier = ShowMagnifierSwitch();
        ASSERT_NE(showMagnifier, nullptr);
        *showMagnifier = true;

        // A frame that draws nothing: only the magnifier runs.
        ImGui::NewFrame();
        // Render is still needed with nothing drawn: it closes the frame and leaves valid but
        // empty draw data.
        ImGui::Render();
        const std::vector<float> texels = RunFrame();

        // Cursor at (0, 0) on a 64 x 48 display: radius 16, and the image is pushed inside the
        // display to centre (48, 16) (see the placement table of the CPU tests).
        const MagnifierConstants& constants = m_module->GetMagnifierConstants();
        ASSERT_EQ(constants.OffsetX, 48);
        ASSERT_EQ(constants.OffsetY, 16);

        ExpectColor(At(texels, 48, 16), Background(0, 0));    // the image's centre shows the cursor's texel
        ExpectColor(At(texels, 54, 16), Background(1, 0));    // six pixels out: one texel at magnification 6
        // Column 63 is 15 pixels from the centre at 48, just inside the radius of 16.
        ExpectColor(At(texels, 63, 16), { constants.BorderColor[0], constants.BorderColor[1], constants.BorderColor[2],
                                          constants.BorderColor[3] }); // on the image's rim
        // (20, 40) is about 37 pixels from the image's centre and 45 from the cursor, both beyond
        // the radius of 16.
        ExpectColor(At(texels, 20, 40), Background(20, 40));  // away from both circles
    }

} // namespace vessra
