#pragma once

// The Direct3D 12 fixture of the backend's tests: one vkd3d instance with the Vulkan validation
// layer and the framework's messenger, the adapter factory, the high-performance adapter and a
// device, made once per test program. Any validation message during a test fails it.

#include "render/dx12/vkd3d_instance_dx12.h"
#include "render/vk/debug_messenger_vk.h"

#include "d3d12memalloc/vulkan_budget_adapter.h"
#include "dxgi/dxgi_factory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    // One instance (validation on), factory, adapter and device per test program.
    struct Dx12Environment
    {
        Dx12Environment()
            : Instance(true, {})
        {
            if (FAILED(CreateDXGIFactoryForVkInstance(Instance.GetVkInstance(), DXGI_CREATE_FACTORY_DEBUG, IID_IDXGIFactory6,
                                                      Factory.PutVoid())))
                return;
            if (FAILED(Factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_IDXGIAdapter3,
                                                           Adapter.PutVoid())))
                return;
            Device = Instance.CreateDevice(D3D12Qa::GetVulkanPhysicalDevice(Adapter.Get()), D3D_FEATURE_LEVEL_12_0, &Level);
        }

        static Dx12Environment& Get()
        {
            static Dx12Environment s_environment;
            return s_environment;
        }

        Vkd3dInstance           Instance;
        ComRef<IDXGIFactory6>   Factory;
        ComRef<IDXGIAdapter3>   Adapter;
        D3D_FEATURE_LEVEL       Level = {};
        ComRef<ID3D12Device>    Device;
    };

    class Dx12Test : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            Dx12Environment& env = Dx12Environment::Get();
            ASSERT_TRUE(env.Instance.HasMessenger()) << "vkd3d's instance has no validation messenger";
            ASSERT_TRUE(env.Device) << "no Direct3D 12 device";
            m_validationAtStart = GetValidationMessageCount();
        }

        void TearDown() override
        {
            EXPECT_EQ(GetValidationMessageCount(), m_validationAtStart) << "the validation layer reported problems";
        }

        static ID3D12Device* Device() { return Dx12Environment::Get().Device.Get(); }

        uint32_t m_validationAtStart = 0;
    };

} // namespace vessra
