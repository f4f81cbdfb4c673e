// The allocator on the real device (lavapipe here): buffers and images of every usage the
// graphics layer passes are created, written, read back through GPU copies and destroyed, with
// the validation layer watching.

#include <vkmemalloc/qmb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// If this layer is not installed, instance creation fails and so does each test of the fixture.
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// Side length in texels; an image with 4 bytes per texel thus holds 64 * 64 * 4 = 16384 bytes.
constexpr uint32_t kImageSize = 64;
constexpr VkDeviceSize kBufferSize = 64 * 1024;
constexpr VkDeviceSize kMiB = 1024 * 1024;

// Stores the message in the vector passed as user data instead of failing at once; TearDown turns
// the stored messages into test failures. Returning VK_FALSE lets the Vulkan call that caused the
// message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL CollectMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
{
    static_cast<std::vector<std::string>*>(user)->emplace_back(data->pMessage != nullptr ? data->pMessage : "");
    return VK_FALSE;
}

// Instance with validation, one device with buffer device addresses, its queue and a command pool.
class VulkanDevice {
public:
    // Stops at the first step that fails and describes it in error, leaving the later handles
    // null. The caller must check error before using the device; the destructor copes with a
    // partly built object.
    explicit VulkanDevice(std::vector<std::string>* messages)
    {
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "vkmemalloc_tests";
        app.apiVersion = VK_API_VERSION_1_2;

        // Used twice: chained into the instance creation, and again to create the messenger that
        // covers the time in between.
        VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
        messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messengerInfo.pfnUserCallback = CollectMessage;
        messengerInfo.pUserData = messages;

        const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pNext = &messengerInfo; // also covers instance creation and destruction
        instanceInfo.pApplicationInfo = &app;
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = &kValidationLayer;
        instanceInfo.enabledExtensionCount = 1;
        instanceInfo.ppEnabledExtensionNames = extensions;
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
            error = "vkCreateInstance with VK_LAYER_KHRONOS_validation failed";
            return;
        }
        // The loader does not export extension functions such as this one, so it has to be looked
        // up through the instance.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger == nullptr || createMessenger(instance, &messengerInfo, nullptr, &messenger) != VK_SUCCESS) {
            error = "debug messenger not available";
            return;
        }

        // Room for one device, so the first one listed is taken. With more devices present the
        // call returns VK_INCOMPLETE, a positive code, which is why only negative results count as
        // errors.
        uint32_t count = 1;
        if (vkEnumeratePhysicalDevices(instance, &count, &physicalDevice) < 0 || count == 0) {
            error = "no Vulkan device";
            return;
        }
        // The feature structure is chained so that one query fills both. The fixture creates its
        // allocator with the device-address flag, so a device without the feature cannot run these
        // tests.
        VkPhysicalDeviceVulkan12Features supported12{};
        supported12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceFeatures2 supported{};
        supported.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        supported.pNext = &supported12;
        vkGetPhysicalDeviceFeatures2(physicalDevice, &supported);
        if (supported12.bufferDeviceAddress != VK_TRUE) {
            error = "the device has no bufferDeviceAddress";
            return;
        }

        uint32_t familyCount = 0;
        // The first call only returns the number of families; the second fills the vector sized
        // from it.
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
        for (uint32_t i = 0; i < familyCount; ++i) {
            // The tests only record copies and barriers. Vulkan lets a graphics family leave out
            // the transfer bit although it supports transfers, so either bit will do.
            if ((families[i].queueFlags & VK_QUEUE_TRANSFER_BIT) != 0 ||
                (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
                queueFamily = i;
                break;
            }
        }

        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        // Support alone is not enough: the feature must also be enabled here before a buffer may
        // be created with the device-address usage.
        VkPhysicalDeviceVulkan12Features enabled12{};
        enabled12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        enabled12.bufferDeviceAddress = VK_TRUE;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.pNext = &enabled12;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
            error = "vkCreateDevice failed";
            return;
        }
        vkGetDeviceQueue(device, queueFamily, 0, &queue);

        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = queueFamily;
        vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);
    }

    // Destroys in reverse order of creation, since the pool belongs to the device and the
    // messenger to the instance. Each handle is tested because the constructor may have stopped
    // before creating it. Buffers, images and the allocator must be gone by now, which TearDown
    // sees to.
    ~VulkanDevice()
    {
        if (commandPool != VK_NULL_HANDLE) {
            vkDestroyCommandPool(device, commandPool, nullptr);
        }
        if (device != VK_NULL_HANDLE) {
            vkDestroyDevice(device, nullptr);
        }
        // From here on, messages about destroying the instance arrive through the structure
        // chained at its creation.
        if (messenger != VK_NULL_HANDLE) {
            auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            destroyMessenger(instance, messenger, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // The object owns its handles; a copy would destroy them a second time.
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    // Records with the function given, submits and waits.
    template <typename Record>
    void Submit(Record record)
    {
        // The ASSERT macros return from Submit alone, so after a failure the calling test still
        // runs on to its comparison.
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = commandPool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        ASSERT_EQ(vkAllocateCommandBuffers(device, &allocateInfo, &commands), VK_SUCCESS);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        // The buffer is recorded, submitted once and freed, so it is never submitted again.
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &beginInfo);
        record(commands);
        vkEndCommandBuffer(commands);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        ASSERT_EQ(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        // Takes the place of a fence. The command buffer may not be freed while it is pending, and
        // the tests read the results as soon as Submit returns.
        ASSERT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);
        vkFreeCommandBuffers(device, commandPool, 1, &commands);
    }

    // Empty if the constructor ran to its end, otherwise the reason it stopped.
    std::string error;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // Family of both the queue and the command pool; they have to match for the pool's buffers to
    // be submitted there.
    uint32_t queueFamily = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
};

// A buffer with the memory it is bound to. The tests read the offset and the device memory from
// info to see where the allocator placed it.
struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    QmbAllocation allocation = nullptr;
    QmbAllocationInfo info{};
};

struct Image {
    VkImage image = VK_NULL_HANDLE;
    QmbAllocation allocation = nullptr;
};

// Moves the single mip level and layer of a test image from one layout to another and orders the
// accesses around the change. The destination stage defaults to transfer because most barriers
// here precede a copy; the one before a host read passes the host stage.
void ImageBarrier(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                  VkPipelineStageFlags dstStage = VK_PIPELINE_STAGE_TRANSFER_BIT)
{
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // No change of queue family takes place, as a single queue does all the work.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // The aspect, then one mip level from level 0 and one layer from layer 0.
    barrier.subresourceRange = {aspect, 0, 1, 0, 1};
    // The source stages cover both uses: transfer when an earlier copy must finish, top of pipe
    // when the image comes from the undefined layout and there is nothing to wait for.
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, dstStage, 0,
                         0, nullptr, 0, nullptr, 1, &barrier);
}

// Gives each test a fresh device and allocator and keeps every buffer and image made through its
// helpers, so the tests need not destroy them. Validation messages gather during the whole test
// and are reported in TearDown, after the device is gone.
class AllocatorOnDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_unique<VulkanDevice>(&m_messages);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // working device.
        ASSERT_TRUE(m_device->error.empty()) << m_device->error;
        // As the graphics layer creates it.
        QmbAllocatorCreateInfo info{};
        // Requires the bufferDeviceAddress feature, which VulkanDevice enables.
        info.Flags = QMB_ALLOCATOR_BUFFER_DEVICE_ADDRESS;
        info.PhysicalDevice = m_device->physicalDevice;
        info.Device = m_device->device;
        info.Instance = m_device->instance;
        // Has to agree with the version the instance was created for.
        info.VulkanApiVersion = VK_API_VERSION_1_2;
        ASSERT_EQ(qmbCreateAllocator(&info, &m_allocator), VK_SUCCESS);
    }

    void TearDown() override
    {
        // The order matters: resources go back to the allocator, the allocator releases its
        // memory, and only then is the device destroyed.
        for (Buffer& buffer : m_buffers) {
            qmbDestroyBuffer(m_allocator, buffer.buffer, buffer.allocation);
        }
        for (Image& image : m_images) {
            qmbDestroyImage(m_allocator, image.image, image.allocation);
        }
        qmbDestroyAllocator(m_allocator);
        m_allocator = nullptr;
        // Device destruction reports any device memory still allocated.
        m_device.reset();
        // Read last, so that messages raised while the device and instance were destroyed also
        // fail the test.
        for (const std::string& message : m_messages) {
            ADD_FAILURE() << "validation: " << message;
        }
    }

    // An alignment of 0 selects the plain creation call, any other value the one with a minimum
    // alignment. A failure is only recorded, so the caller has to check the allocation before
    // relying on it. TearDown destroys the buffer.
    Buffer& CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, uint32_t memoryUsage, VkDeviceSize alignment = 0)
    {
        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = size;
        bufferInfo.usage = usage;
        QmbAllocationCreateInfo allocInfo{};
        allocInfo.Usage = memoryUsage;
        // The entry is made first so that the handles are written straight into the element whose
        // reference is returned.
        Buffer& buffer = m_buffers.emplace_back();
        const VkResult result =
            alignment != 0 ? qmbCreateBufferWithAlignment(m_allocator, &bufferInfo, &allocInfo, alignment,
                                                          &buffer.buffer, &buffer.allocation, &buffer.info)
                           : qmbCreateBuffer(m_allocator, &bufferInfo, &allocInfo, &buffer.buffer, &buffer.allocation,
                                             &buffer.info);
        EXPECT_EQ(result, VK_SUCCESS);
        return buffer;
    }

    // Makes a 64 x 64 image with one mip level and one layer. Flags passed as required are
    // demanded of the memory type on top of what memoryUsage asks for.
    Image& CreateImage(VkFormat format, VkImageUsageFlags usage, VkImageTiling tiling, uint32_t memoryUsage,
                       VkMemoryPropertyFlags required = 0)
    {
        VkImageCreateInfo imageInfo{};
        imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = format;
        imageInfo.extent = {kImageSize, kImageSize, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = tiling;
        imageInfo.usage = usage;
        // The contents start out undefined, so the tests change the layout with a barrier before
        // the first copy into the image.
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        QmbAllocationCreateInfo allocInfo{};
        allocInfo.Usage = memoryUsage;
        allocInfo.RequiredFlags = required;
        Image& image = m_images.emplace_back();
        EXPECT_EQ(qmbCreateImage(m_allocator, &imageInfo, &allocInfo, &image.image, &image.allocation, nullptr),
                  VK_SUCCESS);
        return image;
    }

    // Copies the bytes to the start of the buffer, which must be at least as long as they are. Its
    // memory must be host-visible; that also goes for the device-only buffers the tests fill this
    // way.
    void Write(const Buffer& buffer, const std::vector<uint8_t>& bytes)
    {
        void* data = nullptr;
        ASSERT_EQ(qmbMapMemory(m_allocator, buffer.allocation, &data), VK_SUCCESS);
        std::memcpy(data, bytes.data(), bytes.size());
        qmbUnmapMemory(m_allocator, buffer.allocation);
    }

    // The counterpart of Write. It returns a value, so it cannot use the ASSERT macros; if mapping
    // fails it returns zeros, which then differ from the expected pattern. GPU writes must be
    // finished and made visible to the host before the call.
    std::vector<uint8_t> Read(const Buffer& buffer, size_t size)
    {
        void* data = nullptr;
        EXPECT_EQ(qmbMapMemory(m_allocator, buffer.allocation, &data), VK_SUCCESS);
        std::vector<uint8_t> bytes(size);
        if (data != nullptr) {
            std::memcpy(bytes.data(), data, size);
            qmbUnmapMemory(m_allocator, buffer.allocation);
        }
        return bytes;
    }

    // Produces bytes that look random but depend only on the seed, so a test can compare against
    // them without storing a file.
    static std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
    {
        std::vector<uint8_t> bytes(size);
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform. With seed 0 the state starts at 1, becomes 1015568748 and gives 60 as the
        // first byte.
        uint32_t state = seed * 2654435761u + 1;
        for (uint8_t& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after a few
            // steps.
            byte = static_cast<uint8_t>(state >> 24);
        }
        return bytes;
    }

    std::vector<std::string> m_messages; // outlives the device that reports into it
    std::unique_ptr<VulkanDevice> m_device;
    // Works on the device's handles, so it has to be destroyed before m_device is reset.
    QmbAllocator m_allocator = nullptr;
    std::deque<Buffer> m_buffers; // references stay valid as it grows
    std::deque<Image> m_images;
};

// Fills a buffer of each kind from the host, lets the GPU copy it into a host-readable buffer and
// compares. The bytes thus pass through the mapping of the buffer, its binding on the device and
// the mapping of the second buffer, and a wrong offset in one of them shows as a difference.
TEST_F(AllocatorOnDevice, BuffersOfEveryUsageHoldTheirData)
{
    struct Case {
        const char* name;
        VkBufferUsageFlags usage;
        uint32_t memoryUsage;
        VkDeviceSize alignment;
    };
    // Added to the device-only cases so that the GPU may copy from them; the two host cases name
    // the transfer source bit themselves.
    constexpr VkBufferUsageFlags kCopy = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const Case cases[] = {
        {"vertex", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | kCopy, QMB_USAGE_DEVICE_ONLY, 0},
        {"index", VK_BUFFER_USAGE_INDEX_BUFFER_BIT | kCopy, QMB_USAGE_DEVICE_ONLY, 0},
        {"uniform, aligned", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | kCopy, QMB_USAGE_DEVICE_ONLY, 4096},
        {"storage with device address",
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | kCopy,
         QMB_USAGE_DEVICE_ONLY, 0},
        {"upload heap", VK_BUFFER_USAGE_TRANSFER_SRC_BIT, QMB_USAGE_HOST_ONLY, 0},
        {"dynamic buffer pool",
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
             VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
         QMB_USAGE_HOST_TO_DEVICE, 0},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Buffer& buffer = CreateBuffer(kBufferSize, c.usage, c.memoryUsage, c.alignment);
        ASSERT_NE(buffer.allocation, nullptr);
        if (c.alignment != 0) {
            // The offset is the position inside the device memory, so this shows that the
            // allocator honoured the alignment of 4096 when it placed the buffer.
            EXPECT_EQ(buffer.info.Offset % c.alignment, 0u);
        }
        qmbSetAllocationName(m_allocator, buffer.allocation, c.name);
        // The reference to the first buffer survives this second creation, because a deque does
        // not move its elements when it grows at the end.
        const Buffer& readBack = CreateBuffer(kBufferSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT, QMB_USAGE_HOST_ONLY);
        // A new seed for each case, so data left over from an earlier case cannot pass for the
        // expected bytes.
        const std::vector<uint8_t> bytes = Pattern(kBufferSize, seed++);
        Write(buffer, bytes);
        m_device->Submit([&](VkCommandBuffer commands) {
            const VkBufferCopy region{0, 0, kBufferSize};
            vkCmdCopyBuffer(commands, buffer.buffer, readBack.buffer, 1, &region);
            // Waiting for the queue ends the copy but does not by itself make its writes visible
            // to the host; this barrier does.
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                                 0, nullptr, 0, nullptr);
        });
        EXPECT_TRUE(Read(readBack, kBufferSize) == bytes);
    }
}

// Sends texels from an upload buffer into an optimally tiled image and back into a second buffer.
// The host never sees how the image is laid out, so only the round trip is compared. The texel
// values depend on the format, because not every bit pattern is valid or sure to survive the copy.
TEST_F(AllocatorOnDevice, ImagesOfEveryUsageHoldTheirTexels)
{
    struct Case {
        const char* name;
        VkFormat format;
        VkImageUsageFlags usage;
        VkImageAspectFlags aspect;
        // What optimal tiling must support for the usage; without it the case is skipped.
        VkFormatFeatureFlags feature;
    };
    const Case cases[] = {
        {"sampled", VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
        {"storage", VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
         VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
        {"color target", VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
         VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
        {"depth target", VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
         VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(m_device->physicalDevice, c.format, &properties);
        if ((properties.optimalTilingFeatures & c.feature) == 0) {
            continue; // the device cannot make this image; nothing to place
        }
        // Four components of 2 bytes make 8; the other two formats take 4 bytes per texel.
        const size_t texelBytes = c.format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
        // Gives 64 * 64 * 4 = 16384 bytes, or 32768 for the half-float format.
        const size_t size = size_t{kImageSize} * kImageSize * texelBytes;
        std::vector<uint8_t> texels(size);
        if (c.format == VK_FORMAT_D32_SFLOAT) {
            // Depth copies take values in [0, 1] only.
            std::vector<float> depths(size / sizeof(float));
            for (size_t i = 0; i < depths.size(); ++i) {
                // There are 4096 depths, so the steps are 1/4096 and the last value is 4095/4096.
                // A float holds each of them exactly.
                depths[i] = static_cast<float>(i) / static_cast<float>(depths.size());
            }
            std::memcpy(texels.data(), depths.data(), size);
        } else if (c.format == VK_FORMAT_R16G16B16A16_SFLOAT) {
            // Half floats of 0.0 to 1.0 in steps that copy exactly.
            std::vector<uint16_t> halves(size / sizeof(uint16_t));
            for (size_t i = 0; i < halves.size(); ++i) {
                // The bit patterns 0x3000 to 0x33FF share one exponent and run from 0.125 to just
                // below 0.25, so no infinity or NaN occurs. They repeat after 1024 components,
                // which is 256 texels.
                halves[i] = static_cast<uint16_t>(0x3000 + (i % 1024));
            }
            std::memcpy(texels.data(), halves.data(), size);
        } else {
            // Each byte pattern is valid for an 8-bit normalised format, so random bytes will do.
            texels = Pattern(size, seed++);
        }

        // The transfer bits are needed for the copies into and out of the image, whatever usage
        // the case is about.
        const Image& image = CreateImage(c.format, c.usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                       VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                         VK_IMAGE_TILING_OPTIMAL, QMB_USAGE_DEVICE_ONLY);
        ASSERT_NE(image.allocation, nullptr);
        const Buffer& upload = CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, QMB_USAGE_HOST_ONLY);
        const Buffer& readBack = CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, QMB_USAGE_HOST_ONLY);
        Write(upload, texels);
        m_device->Submit([&](VkCommandBuffer commands) {
            // The row length and image height stay 0, which tells Vulkan that the rows in the
            // buffer are tightly packed. The same region serves both directions.
            VkBufferImageCopy region{};
            region.imageSubresource = {c.aspect, 0, 0, 1};
            region.imageExtent = {kImageSize, kImageSize, 1};
            // Leaving the undefined layout may discard the old contents, which does no harm as the
            // copy overwrites the whole image.
            ImageBarrier(commands, image.image, c.aspect, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
            vkCmdCopyBufferToImage(commands, upload.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                   &region);
            // Makes the second copy wait for the first one's writes and moves the image to the
            // layout for reading.
            ImageBarrier(commands, image.image, c.aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT);
            vkCmdCopyImageToBuffer(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1,
                                   &region);
            // Makes the copied bytes visible to the host, as in the buffer test.
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                                 0, nullptr, 0, nullptr);
        });
        EXPECT_TRUE(Read(readBack, size) == texels);
    }
}

// Copies an optimally tiled image into a linear one and reads that through a mapping. The host has
// to follow the row layout the device reports, so the comparison goes row by row.
TEST_F(AllocatorOnDevice, LinearReadBackImageIsMappable)
{
    const size_t size = size_t{kImageSize} * kImageSize * 4;
    const std::vector<uint8_t> texels = Pattern(size, 7);
    const Image& color = CreateImage(VK_FORMAT_R8G8B8A8_UNORM,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                         VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                     VK_IMAGE_TILING_OPTIMAL, QMB_USAGE_DEVICE_ONLY);
    // As the swap chain's read-back image is made.
    const Image& linear = CreateImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                      VK_IMAGE_TILING_LINEAR, QMB_USAGE_UNSPECIFIED,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    ASSERT_NE(linear.allocation, nullptr);
    const Buffer& upload = CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, QMB_USAGE_HOST_ONLY);
    Write(upload, texels);
    m_device->Submit([&](VkCommandBuffer commands) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kImageSize, kImageSize, 1};
        // The colour image goes through two layouts, as a copy target and then as a source; the
        // linear one is a target first and then opened to the host.
        ImageBarrier(commands, color.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        ImageBarrier(commands, linear.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdCopyBufferToImage(commands, upload.buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        ImageBarrier(commands, color.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        VkImageCopy copy{};
        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.extent = {kImageSize, kImageSize, 1};
        vkCmdCopyImage(commands, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, linear.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        // The host may read a linear image in the general layout, not in a transfer layout. The
        // host stage and access make the copied texels visible to the mapping.
        ImageBarrier(commands, linear.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT,
                     VK_PIPELINE_STAGE_HOST_BIT);
    });

    VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    // The device chooses the start and the row spacing of a linear image, so they must be queried
    // rather than computed from the width.
    vkGetImageSubresourceLayout(m_device->device, linear.image, &subresource, &layout);
    void* data = nullptr;
    ASSERT_EQ(qmbMapMemory(m_allocator, linear.allocation, &data), VK_SUCCESS);
    // The mapping starts at the image's place in memory, and the first texel lies layout.offset
    // bytes further on.
    const auto* bytes = static_cast<const uint8_t*>(data) + layout.offset;
    // The bytes in use per row, 64 * 4 = 256.
    const size_t rowBytes = size_t{kImageSize} * 4;
    for (uint32_t row = 0; row < kImageSize; ++row) {
        // The pitch may be larger than 256, and the padding between rows has no defined content.
        // One comparison over the whole image would run into it, so each source row is compared
        // with its own start in the mapping.
        ASSERT_EQ(std::memcmp(bytes + row * layout.rowPitch, texels.data() + row * rowBytes, rowBytes), 0)
            << "row " << row;
    }
    qmbUnmapMemory(m_allocator, linear.allocation);
}

// Checks the allocator's two ways of placing a buffer: many small ones inside one piece of device
// memory, and a large one with memory of its own.
TEST_F(AllocatorOnDevice, SmallBuffersShareBlocksLargeOnesGetTheirOwnMemory)
{
    constexpr int kSmallCount = 64;
    for (int i = 0; i < kSmallCount; ++i) {
        // Sizes run from 4096 to 4096 + 63 * 256 = 20224 bytes, 778240 in total, so they fit
        // easily into a single block.
        CreateBuffer(4096 + static_cast<VkDeviceSize>(i) * 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                     QMB_USAGE_DEVICE_ONLY);
    }
    // The first and last buffer reporting the same device memory shows that they share a block.
    EXPECT_EQ(m_buffers.front().info.DeviceMemory, m_buffers.back().info.DeviceMemory);
    // Writes through every mapping land in distinct ranges of the shared memory.
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        std::vector<uint8_t> bytes(4096, static_cast<uint8_t>(i));
        Write(m_buffers[i], bytes);
    }
    // Reading starts only after all the writes are done. Had two ranges overlapped, the later
    // write would have replaced the bytes of the earlier one and its value i would not be found.
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        EXPECT_EQ(Read(m_buffers[i], 4096), std::vector<uint8_t>(4096, static_cast<uint8_t>(i))) << i;
    }

    // Above half the 256 MiB block size: dedicated memory, at offset 0.
    const Buffer& large = CreateBuffer(200 * kMiB, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, QMB_USAGE_DEVICE_ONLY);
    // 200 MiB exceeds half a block, 128 MiB, so the buffer must not land in the block the small
    // ones use.
    EXPECT_NE(large.info.DeviceMemory, m_buffers.front().info.DeviceMemory);
    EXPECT_EQ(large.info.Offset, 0u);
    void* first = nullptr;
    void* second = nullptr;
    // Vulkan itself forbids mapping memory that is already mapped, so the allocator has to keep
    // one mapping and hand out the same pointer again.
    ASSERT_EQ(qmbMapMemory(m_allocator, large.allocation, &first), VK_SUCCESS);
    ASSERT_EQ(qmbMapMemory(m_allocator, large.allocation, &second), VK_SUCCESS);
    EXPECT_EQ(first, second);
    // Touches the last byte, at 209715199, to show that the mapping spans the whole buffer.
    static_cast<uint8_t*>(first)[200 * kMiB - 1] = 0x5A;
    // One unmap for each of the two maps, since the calls must balance.
    qmbUnmapMemory(m_allocator, large.allocation);
    qmbUnmapMemory(m_allocator, large.allocation);
}

} // namespace
