#pragma once

// Shared pieces of the binding and pipeline tests on the device: the test shader folder and a
// mapped constant buffer.

#include "gpu_test_fixture.h"

#include "render/gpu_resource.h"
#include "render/shader_compiler.h"
#include "render/vk/device_vk.h"
#include "render/vk/gpu_resource_vk.h"

#include <cstring>
#include <filesystem>
#include <memory>

namespace vessra
{
    // The shaders of these tests live beside them in Shaders/; the compiler reads Shaders/ from
    // the working folder, so the test's folder gets a link to it.
    inline void UseTestShaderFolder()
    {
        const std::filesystem::path source = VESSRA_RENDER_TEST_SHADERS;
        const std::filesystem::path link   = std::filesystem::current_path() / "Shaders";
        std::error_code             error;
        if (!std::filesystem::exists(link, error))
            std::filesystem::create_directory_symlink(source, link);
        // A link to another folder would turn every shader of these tests into an empty source.
        ASSERT_TRUE(std::filesystem::equivalent(link, source, error)) << link << " is not " << source;
        ASSERT_EQ(InitShaderCompiler(), 0);
    }

    // A host-written uniform buffer standing in for the per-frame constant ring.
    class MappedConstantBuffer
    {
    public:
        // Offsets handed to dynamic uniform buffers are multiples of this (at least the device's
        // minUniformBufferOffsetAlignment, which Vulkan caps at 256 on every device).
        static constexpr uint32_t kBlockAlignment = 256;

        explicit MappedConstantBuffer(uint32_t size)
        {
            GPUResourceInitParams params;
            params.Type                   = GPUResourceType::Buffer;
            params.BufferInfo.size        = size;
            params.BufferInfo.usage       = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            params.MemoryUsage            = QMB_USAGE_HOST_TO_DEVICE;
            m_pResource = GPUResource::CreateGPUResource(L"TestConstants", nullptr, ResourceState::ConstantBufferResource, &params, false);
            void* pData = nullptr;
            qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation(), &pData);
            m_pData = static_cast<uint8_t*>(pData);
        }

        ~MappedConstantBuffer() { qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation()); }

        template <typename T>
        void Write(uint32_t offset, const T& value)
        {
            std::memcpy(m_pData + offset, &value, sizeof(T));
        }

        const GPUResource* Resource() const { return m_pResource.get(); }

    private:
        std::unique_ptr<GPUResource> m_pResource;
        uint8_t*                     m_pData = nullptr;
    };

} // namespace vessra
