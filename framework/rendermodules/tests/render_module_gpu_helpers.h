/*
 * Supplies the fixture and the data helpers that render module tests on the GPU build on. SetUp
 * brings up the device, makes the shaders reachable, then creates and installs the environment,
 * through which modules obtain targets, constants and pooled resources. Most of its answers come
 * from public fields that a test fills in beforehand or inspects afterwards. The free functions
 * upload textures and buffers and turn half-float results back into floats for comparison.
 */
#pragma once

// Shared pieces of the render modules' tests on the device: an environment that hands the
// modules offscreen targets and a constant ring instead of a running program's, the shader
// folder, and half-float texels.

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"

#include "core/ui_section.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/shader_compiler.h"
#include "render/texture.h"
#include "rendermodules/render_module_environment.h"
#include "scene/bounding_box.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    // The compiler reads Shaders/ from the working folder: link the source tree's folder there.
    inline void UseFrameworkShaderFolder()
    {
        const std::filesystem::path link = std::filesystem::current_path() / "Shaders";
        std::error_code             error;
        // The error_code overload of exists reports failure as false instead of throwing. A folder
        // or link that is already there is kept, so repeated SetUp calls in the same working
        // folder create it only once; if creating the link fails, that call throws.
        if (!std::filesystem::exists(link, error))
            std::filesystem::create_directory_symlink(VESSRA_SHADER_SOURCE_DIR, link);
        ASSERT_EQ(InitShaderCompiler(), 0);
    }

    // The interface's methods are const, even the setters, so the fields that modules change
    // through it are mutable. Fields without mutable are changed only by the test itself.
    class TestRenderModuleEnvironment final : public RenderModuleEnvironment
    {
    public:
        TestRenderModuleEnvironment()
            : m_pool(DynamicBufferPool::CreateDynamicBufferPool())
        {
        }

        // Uses find, so an unknown name gives null and adds no entry. The key is built as a
        // std::wstring, so name must not be null.
        Texture* GetRenderTexture(const wchar_t* name) const override
        {
            const auto found = Textures.find(name);
            return found != Textures.end() ? found->second : nullptr;
        }
        // The module name is ignored: each module that asks gets the HDR11Color entry, or null if
        // the test did not register one.
        Texture* GetColorTarget(const wchar_t*) const override { return GetRenderTexture(L"HDR11Color"); }

        const GPUResource* GetConstantBufferResource() const override { return m_pool->GetResource(); }
        BufferAddressInfo  AllocConstantBuffer(uint32_t size, const void* pData) const override
        {
            return m_pool->AllocConstantBuffer(size, pData);
        }

        // The vessra:: qualifier is needed: without it the name would resolve to this method,
        // which would call itself without end.
        RasterViewAllocator* GetRasterViewAllocator() const override { return vessra::GetRasterViewAllocator(); }
        Texture*             GetPresentTarget() const override { return PresentTarget; }
        DisplayMode          GetDisplayMode() const override { return Mode; }
        float                GetMaxLuminance() const override { return MaxLuminance; }
        ResolutionInfo       GetResolutionInfo() const override { return Resolution; }
        float                GetSceneExposure() const override { return SceneExposure; }
        void                 SetSceneExposure(float exposure) const override { SceneExposure = exposure; }
        float                GetMipLODBias() const override { return Scene.MipLODBias; }
        void                 SetMipLODBias(float bias) const override { Scene.MipLODBias = bias; }
        // Stores a copy, so later edits to the module's own section do not show up here.
        void                 RegisterUIElements(UISection& section) const override { Sections.push_back(section); }
        // Only the name is noted and Sections is left alone, so a test can still examine a section
        // after it was unregistered.
        void                 UnregisterUIElements(UISection& section) const override { UnregisteredSections.push_back(section.SectionName); }
        // The owner's copy and the copies handed over so far, as the UI manager updates in place.
        void UpdateUIElementLimits(UISection& section, const std::string& label, UISliderLimit min, UISliderLimit max) const override
        {
            // Calling the base version by its qualified name skips virtual dispatch, which would
            // otherwise lead straight back here.
            RenderModuleEnvironment::UpdateUIElementLimits(section, label, min, max);
            // Copies are matched by section name, so each one registered under that name is
            // updated.
            for (UISection& registered : Sections)
                if (registered.SectionName == section.SectionName)
                    RenderModuleEnvironment::UpdateUIElementLimits(registered, label, min, max);
        }
        const TimingList&    GetGPUTimings() const override { return Timings; }
        // The pool can be changed from a const method because a const unique_ptr still hands out a
        // non-const object.
        Buffer*              CreateBuffer(const BufferDesc* pDesc, ResourceState initialState) const override
        {
            return m_resources->CreateBuffer(pDesc, initialState);
        }
        Texture* CreateRenderTexture(const TextureDesc* pDesc, TextureResizeFunction resizeFunction) const override
        {
            return m_resources->CreateRenderTexture(pDesc, std::move(resizeFunction));
        }
        void DestroyResource(const GPUResource* pResource) const override { m_resources->DestroyResource(pResource); }
        const FrameworkConfig* GetConfig() const override { return &Config; }
        CameraComponent*       GetActiveCamera() const override { return Camera; }
        const BoundingBox*     GetSceneBoundingBox() const override { return &Bounds; }
        void AddContentListener(ContentListener* pListener) const override { Listeners.push_back(pListener); }
        // Kept for the test to run: there is no frame to insert them into.
        void RegisterExecutionCallback(const std::wstring& insertionName, bool before, ExecutionCallback callback) const override
        {
            // Nothing is run at this point. The test picks the entry from Callbacks, checks the
            // insertion name and the before flag, and calls it when it wants.
            Callbacks.push_back({ insertionName, before, std::move(callback) });
        }
        // Removes every equal pointer, so a listener added twice goes in one call, and one that
        // was not added changes nothing.
        void RemoveContentListener(ContentListener* pListener) const override { std::erase(Listeners, pListener); }

        UpscaleState GetUpscaleState() const override { return Upscale; }
        bool         UpscalerEnabled() const override { return UpscalerOn; }
        void         SetUpscaleState(UpscaleState state) const override { Upscale = state; }
        // As the framework does: the sizes from the function (display size without one), then
        // every resizable pool texture follows.
        void EnableUpscaling(bool enabled, ResolutionUpdateFunc updateFunc) const override
        {
            UpscalerOn = enabled;
            // The function receives the display size and returns all four values. With no
            // function, or when disabling, render size becomes display size: 1920 by 1080 rendered
            // for 3840 by 2160 turns into 3840 by 2160 for both.
            if (enabled && updateFunc)
                Resolution = updateFunc(Resolution.DisplayWidth, Resolution.DisplayHeight);
            else
                Resolution = { Resolution.DisplayWidth, Resolution.DisplayHeight, Resolution.DisplayWidth, Resolution.DisplayHeight };
            // Comes last, so a resize function that asks this environment already sees the new
            // resolution and upscaler flag.
            m_resources->OnResolutionChanged(Resolution);
        }
        std::string  GetMotionVectorGeneration() const override { return MotionVectorGeneration; }
        const SceneInformation*         GetSceneInformation() const override { return &Scene; }
        const SceneLightingInformation* GetSceneLightingInformation() const override { return Lighting.get(); }
        const Texture* GetDiffuseIBLTexture() const override { return DiffuseIBL; }
        const Texture* GetSpecularIBLTexture() const override { return SpecularIBL; }
        const Texture* GetBRDFLutTexture() const override { return BRDFLut; }
        const Texture* GetScreenSpaceShadowTexture() const override { return ScreenSpaceShadow; }
        float          GetIBLFactor() const override { return IBLFactor; }
        void           SetIBLFactor(float factor) const override { IBLFactor = factor; }
        float          GetSpecularIBLFactor() const override { return SpecularIBLFactor; }
        uint32_t       GetShadowMapCount() const override { return static_cast<uint32_t>(ShadowMaps.size()); }
        // Past the end gives null, matching the default environment's answer when there are no
        // shadow maps.
        Texture*       GetShadowMap(uint32_t index) const override { return index < ShadowMaps.size() ? ShadowMaps[index] : nullptr; }
        ShadowMapResourcePool* GetShadowMapResourcePool() const override { return ShadowPool; }

        // Raw pointers that are not owned: the test must keep the textures alive while modules can
        // look them up.
        std::map<std::wstring, Texture*> Textures;
        Texture*                         PresentTarget = nullptr;
        DisplayMode                      Mode          = DisplayMode::DISPLAYMODE_LDR;
        float                            MaxLuminance  = 100.0f;
        // EnableUpscaling takes the display size from here, so a test sets it before that call.
        mutable ResolutionInfo           Resolution;
        mutable float                    SceneExposure = 1.0f;
        mutable std::vector<UISection>   Sections;
        mutable std::vector<std::string> UnregisteredSections; // names, in the order they were unregistered
        TimingList                       Timings;
        mutable UpscaleState             Upscale    = UpscaleState::None;
        mutable bool                     UpscalerOn = false;
        std::string                      MotionVectorGeneration;
        // Holds the mip bias as well: SetMipLODBias writes into it, so GetMipLODBias and
        // GetSceneInformation agree.
        mutable SceneInformation         Scene;
        // 51 KB: off the stack.
        std::unique_ptr<SceneLightingInformation> Lighting = std::make_unique<SceneLightingInformation>();
        const Texture*                   DiffuseIBL        = nullptr;
        const Texture*                   SpecularIBL       = nullptr;
        const Texture*                   BRDFLut           = nullptr;
        const Texture*                   ScreenSpaceShadow = nullptr;
        mutable float                    IBLFactor         = 0.55f;
        float                            SpecularIBLFactor = 1.0f;
        std::vector<Texture*>            ShadowMaps;
        FrameworkConfig                  Config;
        CameraComponent*                 Camera = nullptr;
        BoundingBox                      Bounds;
        mutable std::vector<ContentListener*> Listeners;
        struct RegisteredCallback
        {
            std::wstring      InsertionName;
            bool              Before = false;
            ExecutionCallback Callback;
        };
        mutable std::vector<RegisteredCallback> Callbacks;
        ShadowMapResourcePool*           ShadowPool = nullptr; // not owned

    private:
        std::unique_ptr<DynamicBufferPool>   m_pool;
        std::unique_ptr<DynamicResourcePool> m_resources = std::make_unique<DynamicResourcePool>();
    };

    // Installs a test environment for a test's life.
    class RenderModuleGpuTest : public GpuTest
    {
    protected:
        // The order is required: the base fixture comes first, as the environment's pools are made
        // in its constructor, and the environment is installed only once it is complete.
        void SetUp() override
        {
            GpuTest::SetUp();
            UseFrameworkShaderFolder();
            m_env = std::make_unique<TestRenderModuleEnvironment>();
            SetRenderModuleEnvironment(m_env.get());
        }

        void TearDown() override
        {
            // Flushes while the device is still there, before the environment is withdrawn and the
            // base class tears down.
            GetDevice()->FlushAllCommandQueues();
            // The global does not own the environment, so it is cleared here and tests that follow
            // find none installed.
            SetRenderModuleEnvironment(nullptr);
            GpuTest::TearDown();
        }

        // Destroyed after the modules a test makes, which may still reference its pool.
        std::unique_ptr<TestRenderModuleEnvironment> m_env;
    };

    // IEEE half precision, round to nearest even (normal and zero values only: the tests' range).
    inline uint16_t FloatToHalf(float value)
    {
        const uint32_t bits     = std::bit_cast<uint32_t>(value);
        // Moves the sign from bit 31 to bit 15.
        const uint32_t sign     = (bits >> 16) & 0x8000u;
        const int32_t  exponent = static_cast<int32_t>((bits >> 23) & 0xFFu) - 127 + 15;
        uint32_t       mantissa = bits & 0x7FFFFFu;
        // Reached below 2^-14, the smallest normal half. Such values become zero but keep their
        // sign.
        if (exponent <= 0)
            return static_cast<uint16_t>(sign);
        uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
        // The thirteen dropped bits decide the rounding, with 0x1000 being exactly half a step. 1
        // + 2^-11 is a tie on the even 0x3C00 and stays; 1 + 3 * 2^-11 is a tie on the odd 0x3C01
        // and goes up to 0x3C02.
        const uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
            ++half;
        return static_cast<uint16_t>(half);
    }

    // The inverse of FloatToHalf for the values that one produces; widening loses nothing, so no
    // rounding is needed.
    inline float HalfToFloat(uint16_t half)
    {
        const uint32_t sign     = static_cast<uint32_t>(half & 0x8000u) << 16;
        const uint32_t exponent = (half >> 10) & 0x1Fu;
        const uint32_t mantissa = half & 0x3FFu;
        // Zero and subnormals: the mantissa counts steps of 2^-24, so 0x0001 gives 2^-24. Adding
        // the signed zero and multiplying by -1 keeps 0x8000 as -0.0.
        if (exponent == 0)
            return std::bit_cast<float>(sign) + (sign ? -1.0f : 1.0f) * std::ldexp(static_cast<float>(mantissa), -24);
        // The arithmetic is unsigned: for exponent 1, subtracting 15 wraps around, and adding 127
        // wraps back to the correct 113.
        return std::bit_cast<float>(sign | ((exponent - 15 + 127) << 23) | (mantissa << 13));
    }

    // A texture in ShaderResource holding pixels (whatever their format, tightly packed).
    inline std::unique_ptr<Texture> MakeTextureWithData(const TextureDesc& desc, const std::vector<uint8_t>& pixels)
    {
        // Created in CopyDest so the upload can follow at once; the barrier below must name this
        // same state as its starting point.
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::CopyDest);
        MemoryTextureData        source(pixels);
        pTexture->CopyData(&source);
        const Barrier toShaderResource = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toShaderResource);
        return pTexture;
    }

    // Texels of an RGBA16_FLOAT texture as floats.
    inline std::vector<float> ReadBackHalfTexels(Texture* pTexture)
    {
        const TextureDesc&         desc  = pTexture->GetDesc();
        // Widened before multiplying, so the product is not computed in 32 bits. The 4 is for the
        // channels: a 4 by 2 texture gives 32 values, read back as 64 bytes. The format is not
        // checked, so the caller must pass RGBA16_FLOAT.
        const size_t               count = static_cast<size_t>(desc.Width) * desc.Height * 4;
        const std::vector<uint8_t> bytes = ReadBackTexture(pTexture, 0, 0, count * sizeof(uint16_t));
        std::vector<float>         texels(count);
        for (size_t i = 0; i < count; ++i)
        {
            uint16_t half = 0;
            // memcpy avoids reading the byte vector through a uint16_t pointer, which the aliasing
            // rules do not allow.
            std::memcpy(&half, bytes.data() + i * sizeof(uint16_t), sizeof(half));
            texels[i] = HalfToFloat(half);
        }
        return texels;
    }

    // A buffer of type filled with size bytes of pData (an index buffer reads indexFormat).
    inline std::unique_ptr<Buffer> MakeBuffer(const wchar_t* name, const void* pData, uint32_t size, uint32_t stride, BufferType type,
                                              ResourceFormat indexFormat = ResourceFormat::Unknown)
    {
        BufferDesc desc = BufferDesc::Data(name, size, stride, 0, ResourceFlags::None);
        desc.Type       = type;
        // Other buffer types ignore indexFormat. For an index buffer the caller has to pass it,
        // since the default is Unknown.
        if (type == BufferType::Index)
            desc.Format = indexFormat;
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        // Reads size bytes from pData, so the source must hold at least that many.
        pBuffer->CopyDataImmediate(pData, size);
        return pBuffer;
    }

} // namespace vessra
