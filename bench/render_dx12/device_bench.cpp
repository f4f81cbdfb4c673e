// Device creation on vkd3d (instance made once) against vkCreateDevice with one queue on the same
// physical device, and the round trip of one empty submission per queue type.

#include "render/dx12/queue_record_dx12.h"
#include "render/dx12/vkd3d_instance_dx12.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        // Created on the first call and shared by all the benchmarks. Each of them calls it before
        // its loop, so the cost of making the instance never enters a measured iteration.
        Vkd3dInstance& Instance()
        {
            static Vkd3dInstance s_instance(false, {});
            return s_instance;
        }

        // Uses the usual two calls, the first for the count and the second for the handles. Gives
        // VK_NULL_HANDLE when the instance lists no device. Both creation benchmarks go through
        // here, so they measure the same GPU.
        VkPhysicalDevice FirstPhysicalDevice(VkInstance instance)
        {
            uint32_t count = 0;
            vkEnumeratePhysicalDevices(instance, &count, nullptr);
            std::vector<VkPhysicalDevice> devices(count);
            vkEnumeratePhysicalDevices(instance, &count, devices.data());
            return devices.empty() ? VK_NULL_HANDLE : devices[0];
        }

        void BM_Dx12DeviceCreation(benchmark::State& state)
        {
            const VkPhysicalDevice physicalDevice = FirstPhysicalDevice(Instance().GetVkInstance());
            for (auto _ : state)
            {
                // The reference goes out of scope at the end of each pass, so the measured time
                // covers the release of the device as well as its creation.
                ComRef<ID3D12Device> device = Instance().CreateDevice(physicalDevice, D3D_FEATURE_LEVEL_11_1);
                if (!device)
                {
                    state.SkipWithError("no Direct3D 12 device");
                    break;
                }
            }
        }
        BENCHMARK(BM_Dx12DeviceCreation)->Unit(benchmark::kMillisecond);

        // The baseline: a Vulkan device with one queue of the first family, nothing else enabled.
        void BM_VulkanDeviceCreation(benchmark::State& state)
        {
            const VkPhysicalDevice  physicalDevice = FirstPhysicalDevice(Instance().GetVkInstance());
            // queueInfo keeps a pointer to this value and info keeps one to queueInfo, so all
            // three must outlive the loop that creates the devices.
            const float             priority       = 1.0f;
            VkDeviceQueueCreateInfo queueInfo      = {};
            // The family index stays 0 from the zero initialisation, which selects the first queue
            // family.
            queueInfo.sType                        = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
            queueInfo.queueCount                   = 1;
            queueInfo.pQueuePriorities             = &priority;
            VkDeviceCreateInfo info                = {};
            info.sType                             = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
            info.queueCreateInfoCount              = 1;
            info.pQueueCreateInfos                 = &queueInfo;
            for (auto _ : state)
            {
                VkDevice device = VK_NULL_HANDLE;
                if (vkCreateDevice(physicalDevice, &info, nullptr, &device) != VK_SUCCESS)
                {
                    state.SkipWithError("no Vulkan device");
                    break;
                }
                // Destroyed inside the timed loop to match the Direct3D 12 row, where the
                // reference releases its device in each pass.
                vkDestroyDevice(device, nullptr);
            }
        }
        BENCHMARK(BM_VulkanDeviceCreation)->Unit(benchmark::kMillisecond);

        // Execute one closed empty list, signal, wait for the value.
        void BM_Dx12QueueRoundTrip(benchmark::State& state)
        {
            // The row's argument is the numeric value of the list type, and the queue, the
            // allocator and the list must all be made with that same type.
            const auto             type   = static_cast<D3D12_COMMAND_LIST_TYPE>(state.range(0));
            ComRef<ID3D12Device>   device = Instance().CreateDevice(FirstPhysicalDevice(Instance().GetVkInstance()), D3D_FEATURE_LEVEL_11_1);
            if (!device)
            {
                state.SkipWithError("no Direct3D 12 device");
                return;
            }
            QueueRecord queue;
            queue.Init(device.Get(), type, L"BenchQueue");
            // The allocator owns the memory behind the list's commands, so it is held until the
            // loop has finished.
            ComRef<ID3D12CommandAllocator>    allocator = queue.TakeAllocator(device.Get(), L"BenchAllocator");
            ComRef<ID3D12GraphicsCommandList> list;
            // A new list starts out open and a queue accepts only closed ones. Close runs only if
            // the creation succeeded, so list is not null there.
            if (FAILED(device->CreateCommandList(0, type, allocator.Get(), nullptr, IID_ID3D12GraphicsCommandList, list.PutVoid())) ||
                FAILED(list->Close()))
            {
                state.SkipWithError("no command list");
                return;
            }
            ID3D12CommandList* lists[] = { list.Get() };
            // The value returned by Execute is waited for before the next pass. The same list is
            // submitted every time, and Direct3D 12 requires its previous execution to have
            // finished first.
            for (auto _ : state)
                queue.Wait(queue.Execute(1, lists));
        }
        // The enum values appear in the row names: type:0 is direct, type:2 is compute and type:3
        // is copy.
        BENCHMARK(BM_Dx12QueueRoundTrip)
            ->ArgName("type")
            ->Arg(D3D12_COMMAND_LIST_TYPE_DIRECT)
            ->Arg(D3D12_COMMAND_LIST_TYPE_COMPUTE)
            ->Arg(D3D12_COMMAND_LIST_TYPE_COPY)
            ->Unit(benchmark::kMicrosecond);
    } // namespace

} // namespace vessra
