#pragma once

// The one GPU fixture of the graphics-layer tests: a framework object (configuration, logger,
// tasks) owning a real Vulkan device with the validation layer on, the resource-view allocator
// and the upload heap. Any validation message during a test fails it.
//
// Use: derive test fixtures from GpuTest (or use TEST_F(GpuTest, ...)); GetDevice(),
// GetUploadHeap(), GetResourceViewAllocator() and GetRasterViewAllocator() then work as in a program. The device is made
// once per test program (first use) and lives until the program ends. Window tests construct
// GpuTestFramework themselves with a window (see swap_chain_window_test.cpp).

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "render/device.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/swap_chain.h"
#include "render/upload_heap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vessra
{
    // Validation messages seen since the device was made (vk/device_vk.cpp).
    uint32_t GetValidationMessageCount();

    class GpuTestFramework final : public Framework
    {
    public:
        // Tests upload small things; a small heap keeps them fast. A test binary that uploads
        // more at once (a particle spawner's 16 MiB random texture) sets its own size.
#ifdef VESSRA_TEST_UPLOAD_HEAP_SIZE
        static constexpr uint64_t kTestUploadHeapSize = VESSRA_TEST_UPLOAD_HEAP_SIZE;
#else
        static constexpr uint64_t kTestUploadHeapSize = 16ull << 20;
#endif

        explicit GpuTestFramework(const FrameworkInitParams* pParams = &kHeadlessParams)
            : Framework(pParams)
        {
            FrameworkConfig* pConfig           = GetConfig();
            pConfig->CpuValidationLayerEnabled = true;
            pConfig->UploadHeapSize            = kTestUploadHeapSize;
        }

        ~GpuTestFramework() override { DestroyGraphics(); }

        // The device, view allocator and upload heap (the swap chain only when asked).
        void CreateGraphics(bool withSwapChain = false)
        {
            m_device                = Device::CreateDevice();
            m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
            m_rasterViewAllocator   = std::make_unique<RasterViewAllocator>();
            if (withSwapChain)
                m_swapChain = SwapChain::CreateSwapChain();
            m_uploadHeap = UploadHeap::CreateUploadHeap();
        }

        // The resource pool and the per-frame constant pool, for code that reaches them through
        // the framework (the framework-written effects backend). Tests call the constant pool's
        // EndFrame themselves.
        void CreateResourcePools()
        {
            if (!m_dynamicResourcePool)
                m_dynamicResourcePool = std::make_unique<DynamicResourcePool>();
            if (!m_dynamicBufferPool)
                m_dynamicBufferPool = DynamicBufferPool::CreateDynamicBufferPool();
        }

        void DestroyGraphics()
        {
            if (m_device)
                m_device->FlushAllCommandQueues();
            m_dynamicBufferPool.reset();
            m_dynamicResourcePool.reset();
            m_uploadHeap.reset();
            m_swapChain.reset();
            m_rasterViewAllocator.reset();
            m_resourceViewAllocator.reset();
            m_device.reset();
        }

        SwapChain* SwapChainPtr() { return m_swapChain.get(); }

        static inline FrameworkInitParamsInternal kHeadless{ true };
        static inline const FrameworkInitParams   kHeadlessParams{ L"Vessra GPU Test", L"", &kHeadless };
    };

    // The process-wide framework and device shared by every GpuTest.
    class GpuTestEnvironment
    {
    public:
        static GpuTestFramework& Get()
        {
            static GpuTestEnvironment s_environment;
            return *s_environment.m_framework;
        }

    private:
        GpuTestEnvironment()
        {
            // The framework writes its log where it runs, and tests link their shader folders
            // there. A new folder each time: one named after the process id may be left over from
            // an earlier process of that id, with a link to another program's shaders.
            std::string pattern = (std::filesystem::temp_directory_path() / "vessra_gpu_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::filesystem::filesystem_error("cannot make the GPU test folder", pattern,
                                                        std::error_code(errno, std::generic_category()));
            m_folder = pattern;
            std::filesystem::current_path(m_folder);
            m_framework = std::make_unique<GpuTestFramework>();
            m_framework->CreateGraphics();
        }

        ~GpuTestEnvironment()
        {
            m_framework.reset();
            // Kept after a failure: its Vessra.log holds the validation layer's messages.
            if (::testing::UnitTest::GetInstance()->Passed())
            {
                std::error_code error;
                std::filesystem::remove_all(m_folder, error);
            }
        }

        std::filesystem::path             m_folder;
        std::unique_ptr<GpuTestFramework> m_framework;
    };

    // The CI device (lavapipe) has every feature these tests ask for: a test that skips there
    // would silently lose its checks, so there it fails instead.
    inline bool IsCiDevice()
    {
        return GetDevice()->GetDeviceName().find(L"llvmpipe") != std::wstring::npos;
    }

#define VESSRA_SKIP_OFF_CI_DEVICE(reason)                                                   \
    do                                                                                      \
    {                                                                                       \
        if (::vessra::IsCiDevice())                                                         \
            GTEST_FAIL() << "the CI device must run this test, but: " << reason;            \
        GTEST_SKIP() << reason;                                                             \
    } while (false)

    class GpuTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            GpuTestEnvironment::Get();
            m_validationMessagesAtStart = GetValidationMessageCount();
        }

        void TearDown() override
        {
            GetDevice()->FlushAllCommandQueues();
            EXPECT_EQ(GetValidationMessageCount(), m_validationMessagesAtStart)
                << "the validation layer reported problems (see Vessra.log in " << std::filesystem::current_path() << ")";
        }

        uint32_t m_validationMessagesAtStart = 0;
    };

} // namespace vessra
