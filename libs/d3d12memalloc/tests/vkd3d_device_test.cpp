// The allocator on the real Direct3D 12 device (vkd3d over lavapipe): placed and committed
// buffers and a texture are created, written and read back through GPU copies, and released,
// with the Vulkan validation layer watching vkd3d's instance.
#include "allocator_state.h"
#include "block_list.h"
#include "d3d12memalloc/d3d12qa.h"
#include "d3d12memalloc/vulkan_budget_adapter.h"

#include <vkd3d.h>
#include <vkd3d_utils.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace D3D12Qa::test {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr UINT64 kBufferSize = 65536;
constexpr UINT64 kMiB = UINT64{1} << 20;
constexpr unsigned int kWaitForever = 0xFFFFFFFF; // vkd3d 1.2 has no timed wait

// vkd3d makes its Vulkan instance through the loader entry we hand it: the wrappers add the
// validation layer and a messenger that collects every message.
std::vector<std::string> g_messages;
// Non-null from a successful messenger creation until the instance is destroyed. Resetting it
// there keeps a stale handle from satisfying the next test's check in SetUp.
VkDebugUtilsMessengerEXT g_messenger = VK_NULL_HANDLE;
PFN_vkDestroyInstance g_destroyInstance = nullptr;

// Returning VK_FALSE lets the Vulkan call that triggered the message carry on. A null text is
// stored as an empty string, so it still counts as an entry and still fails the test in TearDown.
VKAPI_ATTR VkBool32 VKAPI_CALL CollectMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    g_messages.emplace_back(data->pMessage != nullptr ? data->pMessage : "");
    return VK_FALSE;
}

// Used twice by CreateValidatedInstance: chained into the instance creation and passed to the
// messenger creation. Just warnings and errors are subscribed, because any collected message
// becomes a test failure.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo()
{
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    info.pfnUserCallback = CollectMessage;
    return info;
}

// Stands in for vkCreateInstance: copies the caller's info, appends the layer and the debug
// extension, creates the instance, then attaches the messenger and looks up the real destroy
// function. If creation fails, the result goes back to vkd3d and both globals are left untouched.
VKAPI_ATTR VkResult VKAPI_CALL CreateValidatedInstance(const VkInstanceCreateInfo* createInfo,
                                                       const VkAllocationCallbacks* allocator, VkInstance* instance)
{
    VkInstanceCreateInfo info = *createInfo;
    // The info keeps raw pointers into these vectors, so they must live, and not grow again, until
    // vkCreateInstance has returned.
    std::vector<const char*> layers(info.ppEnabledLayerNames, info.ppEnabledLayerNames + info.enabledLayerCount);
    layers.push_back(kValidationLayer);
    std::vector<const char*> extensions(info.ppEnabledExtensionNames,
                                        info.ppEnabledExtensionNames + info.enabledExtensionCount);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = MessengerInfo();
    // Put at the head of the chain with the caller's structures kept behind it. A chained
    // messenger info covers messages raised while the instance itself is being created or
    // destroyed, when no messenger object exists.
    messengerInfo.pNext = info.pNext;
    info.pNext = &messengerInfo;
    const VkResult result = vkCreateInstance(&info, allocator, instance);
    if (result != VK_SUCCESS) {
        return result;
    }
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(*instance, "vkCreateDebugUtilsMessengerEXT"));
    // Without the entry point the handle stays null, and SetUp then stops the test instead of
    // letting it run unwatched.
    if (create != nullptr) {
        create(*instance, &messengerInfo, nullptr, &g_messenger);
    }
    g_destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(vkGetInstanceProcAddr(*instance, "vkDestroyInstance"));
    return result;
}

// The messenger is a child of the instance, so it has to go first. The final call uses the pointer
// saved at creation, so this must not run before CreateValidatedInstance has succeeded.
VKAPI_ATTR void VKAPI_CALL DestroyValidatedInstance(VkInstance instance, const VkAllocationCallbacks* allocator)
{
    if (g_messenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(instance, g_messenger, nullptr);
        g_messenger = VK_NULL_HANDLE;
    }
    g_destroyInstance(instance, allocator);
}

// Given to vkd3d as its loader entry. Two names are answered with the wrappers above and the rest
// go straight to the Vulkan loader, so vkd3d picks up the validated instance without knowing it.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name)
{
    if (std::strcmp(name, "vkCreateInstance") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CreateValidatedInstance);
    }
    if (std::strcmp(name, "vkDestroyInstance") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&DestroyValidatedInstance);
    }
    return vkGetInstanceProcAddr(instance, name);
}

// COM has no getter for the count, but Release returns the value left over: at 3 references,
// AddRef makes 4 and Release returns 3. The object must be alive on entry.
ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Format stays zero, which is DXGI_FORMAT_UNKNOWN. Direct3D 12 requires that for buffers, along
// with the row-major layout and a height, depth, mip count and sample count of 1.
D3D12_RESOURCE_DESC Buffer(UINT64 width)
{
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = width;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return desc;
}

// Builds device, adapter and allocator afresh for each test and checks on the way out that no
// reference is left and no validation message arrived. Tests release their own resources and
// allocations, then compare the device's count with ExpectedDeviceRefs.
class Vkd3dDevice : public testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        vkd3d_instance_create_info instanceInfo{};
        instanceInfo.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pfn_signal_event = vkd3d_signal_event;
        instanceInfo.wchar_size = sizeof(WCHAR);
        instanceInfo.pfn_vkGetInstanceProcAddr = GetInstanceProcAddr;
        vkd3d_device_create_info deviceInfo{};
        deviceInfo.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.minimum_feature_level = D3D_FEATURE_LEVEL_11_0;
        deviceInfo.instance_create_info = &instanceInfo;
        ASSERT_EQ(vkd3d_create_device(&deviceInfo, IID_ID3D12Device, reinterpret_cast<void**>(&m_device)), S_OK);
        // Shows that vkd3d really went through the wrappers; otherwise an empty message list would
        // prove nothing.
        ASSERT_NE(g_messenger, VK_NULL_HANDLE) << "vkd3d's instance has no validation messenger";
        ASSERT_EQ(CreateVulkanBudgetAdapter(m_device, &m_adapter), S_OK);
        AllocatorDesc desc{ALLOCATOR_FLAG_NONE, m_device, 0, nullptr, m_adapter};
        ASSERT_EQ(CreateAllocator(&desc, &m_allocator), S_OK);
        // Taken after the adapter and allocator exist, so whatever references they hold on the
        // device are part of the baseline.
        m_deviceRefs = RefCount(m_device);
    }

    // Releases in reverse order of creation, expecting each count to reach zero. The null checks
    // matter because GoogleTest still runs TearDown after a fatal failure in SetUp. Messages are
    // read last, so those raised while the device goes away are reported too.
    void TearDown() override
    {
        if (m_allocator != nullptr) {
            EXPECT_EQ(m_allocator->Release(), 0u);
        }
        if (m_adapter != nullptr) {
            EXPECT_EQ(m_adapter->Release(), 0u);
        }
        if (m_device != nullptr) {
            EXPECT_EQ(m_device->Release(), 0u);
        }
        for (const std::string& message : g_messages) {
            ADD_FAILURE() << "validation: " << message;
        }
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value; callers check
    // the returned pointer for null themselves. The caller must release the allocation and, if it
    // passed a resource pointer, the resource as well.
    Allocation* Create(D3D12_HEAP_TYPE heapType, const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state,
                       ID3D12Resource** resource)
    {
        const AllocationDesc allocDesc{ALLOCATION_FLAG_NONE, heapType, 0, nullptr, nullptr};
        Allocation* allocation = nullptr;
        EXPECT_EQ(m_allocator->CreateResource(&allocDesc, &desc, state, nullptr, &allocation, IID_ID3D12Resource,
                                              reinterpret_cast<void**>(resource)),
                  S_OK);
        return allocation;
    }

    // Heaps hold device references: the device's count is its start plus the blocks kept.
    ULONG ExpectedDeviceRefs() const
    {
        ULONG blocks = 0;
        for (UINT i = 0; i < AllocatorState::kBlockListCount; ++i) {
            if (const BlockList* list = m_allocator->GetState()->BlockListAt(i)) {
                blocks += static_cast<ULONG>(list->BlockCount());
            }
        }
        return m_deviceRefs + blocks;
    }

    // Offset of a placed allocation, read from its block's metadata.
    static UINT64 OffsetOf(const BlockList& list, const Allocation* allocation)
    {
        for (size_t b = 0; b < list.BlockCount(); ++b) {
            const BlockMetadata& metadata = list.BlockAt(b).Metadata();
            for (UINT64 h = metadata.FirstAllocation(); h != 0; h = metadata.NextAllocation(h)) {
                if (metadata.PrivateDataOf(h) == allocation) {
                    return metadata.OffsetOf(h);
                }
            }
        }
        ADD_FAILURE() << "allocation not found in its list";
        return UINT64_MAX;
    }

    ID3D12Device* m_device = nullptr;
    IDXGIAdapter3* m_adapter = nullptr;
    Allocator* m_allocator = nullptr;
    ULONG m_deviceRefs = 0;
};

// Sends one pattern from the upload buffer through two placed buffers into the readback buffer.
// Both placed buffers must share a heap, so overlapping offsets would let the second copy
// overwrite the first and show up as mismatches.
TEST_F(Vkd3dDevice, PlacedBuffersHoldDistinctBytes)
{
    ID3D12Resource* upload = nullptr;
    ID3D12Resource* placed[2] = {};
    ID3D12Resource* readback = nullptr;
    // Direct3D 12 fixes the initial state by heap type: GENERIC_READ for upload heaps and
    // COPY_DEST for readback heaps.
    Allocation* uploadAllocation = Create(D3D12_HEAP_TYPE_UPLOAD, Buffer(2 * kBufferSize),
                                          D3D12_RESOURCE_STATE_GENERIC_READ, &upload);
    Allocation* placedAllocations[2] = {
        Create(D3D12_HEAP_TYPE_DEFAULT, Buffer(kBufferSize), D3D12_RESOURCE_STATE_COPY_DEST, &placed[0]),
        Create(D3D12_HEAP_TYPE_DEFAULT, Buffer(kBufferSize), D3D12_RESOURCE_STATE_COPY_DEST, &placed[1])};
    Allocation* readbackAllocation = Create(D3D12_HEAP_TYPE_READBACK, Buffer(2 * kBufferSize),
                                            D3D12_RESOURCE_STATE_COPY_DEST, &readback);
    ASSERT_NE(placedAllocations[0], nullptr);
    ASSERT_NE(placedAllocations[1], nullptr);
    ASSERT_NE(uploadAllocation, nullptr);
    ASSERT_NE(readbackAllocation, nullptr);
    ASSERT_EQ(placedAllocations[0]->GetKind(), Allocation::Kind::Placed);
    ASSERT_NE(placedAllocations[0]->GetHeap(), nullptr);
    EXPECT_EQ(placedAllocations[0]->GetHeap(), placedAllocations[1]->GetHeap());

    // Two patterns, one per placed buffer.
    void* mapped = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, &mapped), S_OK);
    auto* words = static_cast<uint32_t*>(mapped);
    // 131072 bytes make 32768 words; the first 16384 go to placed[0] and the rest to placed[1].
    const size_t wordCount = 2 * kBufferSize / sizeof(uint32_t);
    for (size_t i = 0; i < wordCount; ++i) {
        // The multiplier is odd, so distinct indices give distinct values modulo 2^32: 0,
        // 2654435761, then 1013904226. Swapped or shifted halves therefore can't match by chance.
        words[i] = static_cast<uint32_t>(i * 2654435761u);
    }
    upload->Unmap(0, nullptr);

    ID3D12CommandQueue* queue = nullptr;
    ID3D12CommandAllocator* commandAllocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    ID3D12Fence* fence = nullptr;
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ASSERT_EQ(m_device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue)), S_OK);
    ASSERT_EQ(m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                               reinterpret_cast<void**>(&commandAllocator)),
              S_OK);
    // A new command list is already recording, so the copies can follow without a Reset.
    ASSERT_EQ(m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, commandAllocator, nullptr,
                                          IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&list)),
              S_OK);
    ASSERT_EQ(m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&fence)), S_OK);

    list->CopyBufferRegion(placed[0], 0, upload, 0, kBufferSize);
    list->CopyBufferRegion(placed[1], 0, upload, kBufferSize, kBufferSize);
    // The transitions make the writes into the placed buffers finish and become visible before the
    // same buffers are read as copy sources.
    D3D12_RESOURCE_BARRIER barriers[2] = {};
    for (int i = 0; i < 2; ++i) {
        barriers[i].Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barriers[i].Transition.pResource = placed[i];
        barriers[i].Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barriers[i].Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
        barriers[i].Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    list->ResourceBarrier(2, barriers);
    list->CopyBufferRegion(readback, 0, placed[0], 0, kBufferSize);
    list->CopyBufferRegion(readback, kBufferSize, placed[1], 0, kBufferSize);
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    // The fence starts at 0 and reaches 1 once the queue has finished the list. Without this wait
    // the readback could be mapped too early and objects released while the GPU still uses them.
    ASSERT_EQ(queue->Signal(fence, 1), S_OK);
    HANDLE event = vkd3d_create_event();
    ASSERT_EQ(fence->SetEventOnCompletion(1, event), S_OK);
    EXPECT_EQ(vkd3d_wait_event(event, kWaitForever), 0u);
    vkd3d_destroy_event(event);

    ASSERT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    const auto* read = static_cast<const uint32_t*>(mapped);
    size_t mismatches = 0;
    for (size_t i = 0; i < wordCount; ++i) {
        // Counting gives one failure with a total instead of up to 32768 separate ones.
        mismatches += read[i] != static_cast<uint32_t>(i * 2654435761u) ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0u);
    readback->Unmap(0, nullptr);

    // The command objects can hold device references too, so they must be gone before the device's
    // count is compared below.
    fence->Release();
    list->Release();
    commandAllocator->Release();
    queue->Release();
    for (ID3D12Resource* resource : {upload, placed[0], placed[1], readback}) {
        resource->Release();
    }
    for (Allocation* allocation : {uploadAllocation, placedAllocations[0], placedAllocations[1], readbackAllocation}) {
        EXPECT_EQ(allocation->Release(), 0u);
    }
    EXPECT_EQ(RefCount(m_device), ExpectedDeviceRefs());
}

// Covers placement of a small texture at a 4 KiB boundary, then a buffer large enough to get its
// own committed resource. No resource pointers are requested, so releasing the allocations is the
// whole cleanup.
TEST_F(Vkd3dDevice, SmallTextureAndCommittedBuffer)
{
    D3D12_RESOURCE_DESC texture{};
    texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    texture.Width = 128;
    texture.Height = 128;
    texture.DepthOrArraySize = 1;
    texture.MipLevels = 1;
    texture.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texture.SampleDesc.Count = 1;
    Allocation* small = Create(D3D12_HEAP_TYPE_DEFAULT, Buffer(1), D3D12_RESOURCE_STATE_COMMON, nullptr);
    Allocation* textureAllocation = Create(D3D12_HEAP_TYPE_DEFAULT, texture, D3D12_RESOURCE_STATE_COMMON, nullptr);
    ASSERT_NE(textureAllocation, nullptr);
    ASSERT_EQ(textureAllocation->GetKind(), Allocation::Kind::Placed);
    // The search covers list 0 alone, so a texture placed through a different list is reported as
    // not found.
    const BlockList& list = *m_allocator->GetState()->BlockListAt(0);
    const UINT64 offset = OffsetOf(list, textureAllocation);
    EXPECT_EQ(offset % 4096, 0u);
    // 128 x 128 texels at 4 bytes are exactly 65536 bytes, so the expected size leaves no room for
    // padding.
    EXPECT_EQ(textureAllocation->GetSize(), 65536u); // the device honours the 4 KiB placement
    EXPECT_EQ(small->Release(), 0u);
    EXPECT_EQ(textureAllocation->Release(), 0u);
    EXPECT_EQ(RefCount(m_device), ExpectedDeviceRefs());

    Allocation* large = Create(D3D12_HEAP_TYPE_DEFAULT, Buffer(40 * kMiB), D3D12_RESOURCE_STATE_COMMON, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->GetKind(), Allocation::Kind::Committed);
    // A committed resource lives in an implicit heap of its own, so there is no shared heap to
    // report.
    EXPECT_EQ(large->GetHeap(), nullptr);
    EXPECT_EQ(large->Release(), 0u);
    // Committed memory adds no block to the expected count, so a resource still alive here would
    // show up as an extra device reference.
    EXPECT_EQ(RefCount(m_device), ExpectedDeviceRefs());
}

} // namespace
} // namespace D3D12Qa::test
