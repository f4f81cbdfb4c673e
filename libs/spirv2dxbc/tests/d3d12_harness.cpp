// The Direct3D 12 half of the compute harness, on vkd3d: a device whose Vulkan instance has the
// validation layer added, a descriptor table (t0, u0, u1) and a root CBV (b0), one dispatch,
// read-back through a read-back heap.

#define INITGUID
#include "gpu_harness.h"

#include <vkd3d.h>
#include <vkd3d_utils.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <utility>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        // The slot order is shared by the range offsets of the root signature and the view
        // creation in RunOnD3D12; slot 7 + k holds register t(4 + k). A new register means
        // changing all three places.
        constexpr uint32_t kDescriptorCount = 7 + kArrayTextures; // t0..t3, u0..u2, t4..t6
        constexpr uint32_t kSamplerCount    = 4;                  // s0..s3
        // Four channels of 32-bit float, matching DXGI_FORMAT_R32G32B32A32_FLOAT.
        constexpr uint32_t kTexelBytes      = 16;

        // Running total for the whole process. Each run notes the value at its start and reports
        // the difference, so runs that overlap in time would count each other's messages. It is
        // atomic because the callback fires on whichever thread makes the Vulkan call.
        std::atomic<uint32_t>     g_validationMessages{ 0 };
        // The loader's own function, stored by the D3D12Context constructor before vkd3d can call
        // the replacement below.
        PFN_vkGetInstanceProcAddr g_realGetInstanceProcAddr = nullptr;
        // Filled in by GetInstanceProcAddr when vkd3d asks for vkCreateInstance, and so before the
        // wrapper that uses it can run.
        PFN_vkCreateInstance      g_realCreateInstance      = nullptr;

        // Counts and prints warnings and errors. The count is what the tests see as
        // ValidationMessages; the text goes to stderr.
        VKAPI_ATTR VkBool32 VKAPI_CALL OnValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
        {
            // The severity bits grow with importance (info 0x10, warning 0x100, error 0x1000), so
            // one comparison covers warnings and everything above them.
            if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
            {
                ++g_validationMessages;
                fprintf(stderr, "validation (d3d12): %s\n", data->pMessage);
            }
            // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would make
            // it fail.
            return VK_FALSE;
        }

        // vkd3d makes its own instance; this adds the validation layer to it.
        VKAPI_ATTR VkResult VKAPI_CALL CreateInstanceWithValidation(const VkInstanceCreateInfo* info,
                                                                    const VkAllocationCallbacks* allocator,
                                                                    VkInstance* instance)
        {
            // A shallow copy keeps vkd3d's extensions, application info and pNext chain, while the
            // layer list is replaced as a whole. The caller's structure is const and stays
            // unchanged.
            VkInstanceCreateInfo withLayer = *info;
            const char*          layers[]  = { "VK_LAYER_KHRONOS_validation" };
            withLayer.enabledLayerCount    = 1;
            withLayer.ppEnabledLayerNames  = layers;
            // The layer array lives on this stack frame, which is enough because Vulkan reads it
            // only during the call. Where the layer is not installed the call fails, and the
            // D3D12Context constructor then reports that the instance could not be created.
            return g_realCreateInstance(&withLayer, allocator, instance);
        }

        // Handed to vkd3d in place of the loader's lookup function. It swaps in the wrapper for
        // vkCreateInstance and forwards each other name unchanged.
        VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name)
        {
            if (std::strcmp(name, "vkCreateInstance") == 0)
            {
                // The real pointer has to be stored before the wrapper is returned, because the
                // wrapper calls through it.
                g_realCreateInstance =
                    reinterpret_cast<PFN_vkCreateInstance>(g_realGetInstanceProcAddr(instance, name));
                return reinterpret_cast<PFN_vkVoidFunction>(CreateInstanceWithValidation);
            }
            return g_realGetInstanceProcAddr(instance, name);
        }

        // Owns one COM reference and releases it on destruction, so the early returns in the run
        // functions need no clean-up code. Copying is deleted because two holders of one pointer
        // would release it twice.
        template <typename T>
        class Com
        {
        public:
            Com() = default;
            Com(const Com&) = delete;
            Com& operator=(const Com&) = delete;
            ~Com() { Reset(); }
            // Clearing the pointer makes a second call do nothing. The D3D12Context destructor
            // depends on this: it resets its members by hand and their own destructors run
            // afterwards.
            void Reset()
            {
                if (m_p)
                    m_p->Release();
                m_p = nullptr;
            }
            T*    operator->() const { return m_p; }
            T*    Get() const { return m_p; }
            // For creation functions that take an interface id and a void**. The held pointer is
            // not released first, so call this on an empty holder or the old reference leaks.
            void** Out() { return reinterpret_cast<void**>(&m_p); }
            // For functions with a typed out parameter, such as the blobs of
            // D3D12SerializeRootSignature. As with Out, the holder should be empty.
            T**   Address() { return &m_p; }

        private:
            T* m_p = nullptr;
        };

        // The vkd3d instance, device and queue that both run functions share. The constructor
        // stops at the first failure and leaves a text in Error; members not reached stay null,
        // which the destructor allows for. Check Error before using Device or Queue.
        struct D3D12Context
        {
            vkd3d_instance*          Instance = nullptr;
            VkDebugUtilsMessengerEXT Messenger = VK_NULL_HANDLE;
            Com<ID3D12Device>        Device;
            Com<ID3D12CommandQueue>  Queue;
            std::string              Error;

            D3D12Context()
            {
                // Must be set before vkd3d_create_instance, which looks up its Vulkan functions
                // through the replacement and so through this pointer.
                g_realGetInstanceProcAddr = vkGetInstanceProcAddr;
                // Without this instance extension the messenger functions looked up below would
                // not be available.
                const char* extensions[]  = { VK_EXT_DEBUG_UTILS_EXTENSION_NAME };
                vkd3d_instance_create_info instanceInfo{};
                instanceInfo.type                      = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
                instanceInfo.pfn_signal_event          = vkd3d_signal_event;
                // The width of wchar_t differs between platforms, 2 bytes on Windows and 4 on
                // Linux, so vkd3d has to be told which one its callers use.
                instanceInfo.wchar_size                = sizeof(wchar_t);
                instanceInfo.pfn_vkGetInstanceProcAddr = GetInstanceProcAddr;
                instanceInfo.instance_extensions       = extensions;
                instanceInfo.instance_extension_count  = 1;
                if (FAILED(vkd3d_create_instance(&instanceInfo, &Instance)))
                {
                    Error = "vkd3d_create_instance failed";
                    return;
                }
                // The VkInstance belongs to vkd3d; it is borrowed here to attach the messenger and
                // must not be destroyed directly.
                const VkInstance vkInstance = vkd3d_instance_get_vk_instance(Instance);
                // An extension function is not exported by the loader as a plain symbol, so it is
                // looked up on the instance.
                auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                    vkGetInstanceProcAddr(vkInstance, "vkCreateDebugUtilsMessengerEXT"));
                VkDebugUtilsMessengerCreateInfoEXT messenger{};
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
                // Asks for the same two severities that OnValidation counts. Widening the set here
                // alone would change nothing, as the callback filters again.
                messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
                messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
                messenger.pfnUserCallback = OnValidation;
                // If the lookup returned null the context still works, but no message is counted
                // and Messenger stays null, so the destructor skips it.
                if (createMessenger)
                    createMessenger(vkInstance, &messenger, nullptr, &Messenger);

                vkd3d_device_create_info deviceInfo{};
                deviceInfo.type                  = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
                // Device creation fails on an adapter below this level, which ends in Error rather
                // than in a later pipeline failure.
                deviceInfo.minimum_feature_level = D3D_FEATURE_LEVEL_11_0;
                // Reuses the instance made above; this is how the device comes to run under the
                // validation layer and the messenger.
                deviceInfo.instance              = Instance;
                if (FAILED(vkd3d_create_device(&deviceInfo, IID_ID3D12Device, Device.Out())))
                {
                    Error = "vkd3d_create_device failed";
                    return;
                }
                D3D12_COMMAND_QUEUE_DESC queueDesc{};
                // A direct queue accepts copies, dispatches and draws, so one queue serves both
                // run functions.
                queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
                if (FAILED(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, Queue.Out())))
                    Error = "CreateCommandQueue failed";
            }

            ~D3D12Context()
            {
                // The device holds the instance; both go before the instance's last reference.
                Queue.Reset();
                // Members are destroyed after the destructor's body, which would be after the
                // decref below, hence the explicit resets.
                Device.Reset();
                // The messenger is a child of the VkInstance, so it goes while this object still
                // holds a reference that keeps the instance alive.
                if (Messenger)
                {
                    const VkInstance vkInstance = vkd3d_instance_get_vk_instance(Instance);
                    reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                        vkGetInstanceProcAddr(vkInstance, "vkDestroyDebugUtilsMessengerEXT"))(vkInstance, Messenger,
                                                                                              nullptr);
                }
                // Null when instance creation failed; there is no reference to give back then.
                if (Instance)
                    vkd3d_instance_decref(Instance);
            }
        };

        // Builds the context on the first call and keeps it until the process exits. A failed
        // construction is kept too: later runs see the same Error and no second attempt is made.
        D3D12Context& Context()
        {
            static D3D12Context context;
            return context;
        }

        // Creates a committed buffer in the given heap and start state. Upload heaps require
        // GENERIC_READ and read-back heaps COPY_DEST as that state, and callers must pass them so.
        // Returns false on failure; out should be empty on entry.
        bool MakeBuffer(ID3D12Device* device, D3D12_HEAP_TYPE heap, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                        D3D12_RESOURCE_STATES state, Com<ID3D12Resource>& out)
        {
            D3D12_HEAP_PROPERTIES heapProperties{};
            heapProperties.Type = heap;
            D3D12_RESOURCE_DESC desc{};
            desc.Dimension        = D3D12_RESOURCE_DIMENSION_BUFFER;
            // D3D12 refuses a buffer of zero bytes, so small sizes are raised to 16. A job with
            // TypedWords 0 asks for 0 bytes here and still gets a valid buffer, while a request
            // for 24 bytes stays at 24.
            desc.Width            = std::max<uint64_t>(size, 16);
            // Buffers must be described with these fixed values: height, depth, mip and sample
            // counts of 1, row-major layout and, through the zero initialisation, an unknown
            // format.
            desc.Height           = 1;
            desc.DepthOrArraySize = 1;
            desc.MipLevels        = 1;
            desc.SampleDesc.Count = 1;
            desc.Layout           = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
            desc.Flags            = flags;
            return SUCCEEDED(device->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                             nullptr, IID_ID3D12Resource, out.Out()));
        }

        // Copies the words to the start of a buffer the CPU can map, in practice one on an upload
        // heap. The size is not checked, so the buffer must hold at least words.size() * 4 bytes.
        // Bytes beyond the words are left as they were.
        bool Fill(ID3D12Resource* resource, const std::vector<uint32_t>& words)
        {
            void* mapped = nullptr;
            if (FAILED(resource->Map(0, nullptr, &mapped)))
                return false;
            std::memcpy(mapped, words.data(), words.size() * 4);
            // A null range tells the driver that the whole buffer may have been written.
            resource->Unmap(0, nullptr);
            return true;
        }

        // Records a state change for the whole resource. The before state must be the one the
        // resource is really in at that point of the list, so a reordered copy or dispatch needs
        // its transitions moved along with it.
        void Transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                        D3D12_RESOURCE_STATES after)
        {
            D3D12_RESOURCE_BARRIER barrier{};
            barrier.Type                   = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
            barrier.Transition.pResource   = resource;
            barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
            barrier.Transition.StateBefore = before;
            barrier.Transition.StateAfter  = after;
            list->ResourceBarrier(1, &barrier);
        }
        // The harness texture (TextureTexel) and a shader-visible heap holding its linear clamp
        // sampler; RecordTextureUpload fills it and leaves it readable by every shader stage.
        struct HarnessTexture
        {
            Com<ID3D12Resource>       Texture;
            // The GPU reads this when the list executes, not when the copy is recorded, so the
            // structure must live until the fence has been reached.
            Com<ID3D12Resource>       Upload;
            // Filled by MakeTexture only; MakeDepthTexture leaves it empty, so a depth texture has
            // no samplers of its own to bind.
            Com<ID3D12DescriptorHeap> SamplerHeap;
        };

        // Copies between buffers and textures need rows that start on multiples of this alignment,
        // 256 bytes. One such row holds 16 texels of 16 bytes, so the value is right only while
        // kTextureSize is at most 16; a larger texture needs a larger multiple.
        constexpr uint32_t kTextureRowPitch = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;

        // element < 0: the harness texture; else that element of the texture array.
        bool MakeTexture(ID3D12Device* device, HarnessTexture& t, bool storage = false, int element = -1)
        {
            // Textures live in default memory that the CPU cannot map, which is why the texels go
            // through the Upload buffer and a recorded copy.
            D3D12_HEAP_PROPERTIES defaultHeap{};
            defaultHeap.Type = D3D12_HEAP_TYPE_DEFAULT;
            D3D12_RESOURCE_DESC desc{};
            desc.Dimension        = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            desc.Width            = kTextureSize;
            desc.Height           = kTextureSize;
            desc.DepthOrArraySize = 1;
            desc.MipLevels        = 1;
            desc.Format           = DXGI_FORMAT_R32G32B32A32_FLOAT;
            desc.SampleDesc.Count = 1;
            // An unordered access view may only be created on a resource that carries this flag;
            // the image bound to u2 needs it.
            desc.Flags = storage ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
            // The texture starts in COPY_DEST, so RecordTextureUpload can copy at once and needs a
            // transition only afterwards.
            if (FAILED(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &desc,
                                                       D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_ID3D12Resource,
                                                       t.Texture.Out())) ||
                !MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, kTextureRowPitch * kTextureSize, D3D12_RESOURCE_FLAG_NONE,
                            D3D12_RESOURCE_STATE_GENERIC_READ, t.Upload))
                return false;
            // Sized in 32-bit words for the padded rows. Words between the last texel of a row and
            // the next row stay 0.
            std::vector<uint32_t> texels(kTextureRowPitch * kTextureSize / 4);
            // The index is the byte offset divided by 4, plus the channel. For x = 2, y = 1, ch =
            // 3 that is (256 + 32) / 4 + 3 = 75. The bit_cast keeps the float's bits, since Fill
            // takes integer words.
            for (uint32_t y = 0; y < kTextureSize; ++y)
                for (uint32_t x = 0; x < kTextureSize; ++x)
                    for (uint32_t ch = 0; ch < 4; ++ch)
                        texels[(y * kTextureRowPitch + x * kTexelBytes) / 4 + ch] =
                            std::bit_cast<uint32_t>(element < 0 ? TextureTexel(x, y, ch)
                                                                : ArrayTexel(uint32_t(element), x, y, ch));
            if (!Fill(t.Upload.Get(), texels))
                return false;

            // Four samplers in consecutive slots, s0 to s3. The compute root signature maps the
            // whole heap, while a textured draw maps just the first slot.
            D3D12_DESCRIPTOR_HEAP_DESC heapDesc{};
            heapDesc.Type           = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
            heapDesc.NumDescriptors = kSamplerCount;
            // A descriptor table can only point into a shader-visible heap.
            heapDesc.Flags          = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
            if (FAILED(device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, t.SamplerHeap.Out())))
                return false;
            D3D12_SAMPLER_DESC sampler{};
            // s0: linear clamp. The description is reused for the three samplers that follow, so a
            // field that is not reassigned carries over from one to the next.
            sampler.Filter         = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
            sampler.AddressU       = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
            sampler.AddressV       = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
            sampler.AddressW       = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
            sampler.MaxAnisotropy  = 1;
            sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
            // A limit far above the single mip level of the textures, so it never restricts the
            // level; MinLOD is 0 from the initialisation.
            sampler.MaxLOD         = 1000.0f;
            D3D12_CPU_DESCRIPTOR_HANDLE cpu;
            t.SamplerHeap->GetCPUDescriptorHandleForHeapStart(&cpu);
            // The description is written into the heap during the call, so changing it afterwards
            // does not affect this sampler.
            device->CreateSampler(&sampler, cpu);
            // s1: the comparison sampler.
            sampler.Filter         = D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
            // The comparison passes when the shader's reference value is less than or equal to the
            // stored depth.
            sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_LESS_EQUAL;
            // The size of a descriptor depends on the device, so the handle moves by the queried
            // increment and not by a constant.
            cpu.ptr += device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
            device->CreateSampler(&sampler, cpu);
            // s2 point clamp, s3 linear wrap.
            sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
            // The address modes are still clamp here, left from s0.
            sampler.Filter         = D3D12_FILTER_MIN_MAG_MIP_POINT;
            cpu.ptr += device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
            device->CreateSampler(&sampler, cpu);
            // Switches back from point to linear filtering; together with the wrap modes this
            // makes s3.
            sampler.Filter   = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
            sampler.AddressU = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
            sampler.AddressV = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
            sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
            cpu.ptr += device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
            device->CreateSampler(&sampler, cpu);
            return true;
        }

        // The depth texture (channel 0 of TextureTexel) for comparison sampling: a typeless
        // depth resource read through an R32_FLOAT view, filled through a copy.
        bool MakeDepthTexture(ID3D12Device* device, HarnessTexture& t)
        {
            // Takes the same steps as MakeTexture with one channel per texel, and without the
            // sampler heap.
            D3D12_HEAP_PROPERTIES defaultHeap{};
            defaultHeap.Type = D3D12_HEAP_TYPE_DEFAULT;
            D3D12_RESOURCE_DESC desc{};
            desc.Dimension        = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            desc.Width            = kTextureSize;
            desc.Height           = kTextureSize;
            desc.DepthOrArraySize = 1;
            desc.MipLevels        = 1;
            // Typeless, so that the one resource can be a depth texture by its flag and still be
            // read as R32_FLOAT through the view made in RunOnD3D12.
            desc.Format           = DXGI_FORMAT_R32_TYPELESS;
            desc.SampleDesc.Count = 1;
            desc.Flags            = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
            if (FAILED(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &desc,
                                                       D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_ID3D12Resource,
                                                       t.Texture.Out())) ||
                !MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, kTextureRowPitch * kTextureSize, D3D12_RESOURCE_FLAG_NONE,
                            D3D12_RESOURCE_STATE_GENERIC_READ, t.Upload))
                return false;
            // Keeps the row pitch and buffer size of the colour texture, although a texel takes
            // only 4 bytes here; the rest of each row is zero padding.
            std::vector<uint32_t> texels(kTextureRowPitch * kTextureSize / 4);
            // One word per texel: x = 2, y = 1 lands at 256 / 4 + 2 = 66.
            for (uint32_t y = 0; y < kTextureSize; ++y)
                for (uint32_t x = 0; x < kTextureSize; ++x)
                    texels[(y * kTextureRowPitch) / 4 + x] = std::bit_cast<uint32_t>(TextureTexel(x, y, 0));
            return Fill(t.Upload.Get(), texels);
        }

        // Records the copy from Upload into the depth texture. MakeDepthTexture must have
        // succeeded, and the texture must still be in COPY_DEST, the state it was created in.
        void RecordDepthUpload(ID3D12GraphicsCommandList* list, const HarnessTexture& t)
        {
            D3D12_TEXTURE_COPY_LOCATION source{};
            source.pResource                          = t.Upload.Get();
            source.Type                               = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            // Matches the resource's own format, so the copy moves the bits without conversion.
            source.PlacedFootprint.Footprint.Format   = DXGI_FORMAT_R32_TYPELESS;
            source.PlacedFootprint.Footprint.Width    = kTextureSize;
            source.PlacedFootprint.Footprint.Height   = kTextureSize;
            source.PlacedFootprint.Footprint.Depth    = 1;
            source.PlacedFootprint.Footprint.RowPitch = kTextureRowPitch;
            D3D12_TEXTURE_COPY_LOCATION destination{};
            destination.pResource = t.Texture.Get();
            destination.Type      = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
            // Readable by compute only, since the draw path does not use the depth texture.
            Transition(list, t.Texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
                       D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
        }

        // Records the copy from Upload and then moves the texture to its working state. The
        // default joins two read states, which D3D12 allows, so one call serves compute and pixel
        // shaders. A storage image passes UNORDERED_ACCESS instead, a write state that cannot be
        // joined with others.
        void RecordTextureUpload(ID3D12GraphicsCommandList* list, const HarnessTexture& t,
                                 D3D12_RESOURCE_STATES after = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                                               D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)
        {
            D3D12_TEXTURE_COPY_LOCATION source{};
            source.pResource                          = t.Upload.Get();
            // The buffer has no texture layout, so format, size and row pitch are spelled out. The
            // offset is 0 from the initialisation, where MakeTexture put the first row.
            source.Type                               = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            source.PlacedFootprint.Footprint.Format   = DXGI_FORMAT_R32G32B32A32_FLOAT;
            source.PlacedFootprint.Footprint.Width    = kTextureSize;
            source.PlacedFootprint.Footprint.Height   = kTextureSize;
            source.PlacedFootprint.Footprint.Depth    = 1;
            source.PlacedFootprint.Footprint.RowPitch = kTextureRowPitch;
            D3D12_TEXTURE_COPY_LOCATION destination{};
            destination.pResource = t.Texture.Get();
            // The texture side is named by subresource; index 0, from the initialisation, is its
            // only mip level.
            destination.Type      = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            // A null box copies the whole source footprint.
            list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
            Transition(list, t.Texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, after);
        }
    } // namespace

    // Runs one compute shader and returns the contents of u0, u1 and u2. It builds the pipeline,
    // creates and zeroes the buffers, fills the descriptor heap, records a single command list,
    // waits for it and maps the read-back buffers. The objects live in local holders, so the wait
    // must come before the function returns. On failure result.Error names the step.
    ComputeResult RunOnD3D12(const std::vector<uint8_t>& dxbc, const ComputeJob& job)
    {
        ComputeResult result;
        D3D12Context& c = Context();
        if (!c.Error.empty())
        {
            result.Error = c.Error;
            return result;
        }
        // Taken before the pipeline is created, so messages caused by the shader itself are
        // counted as well.
        const uint32_t validationBefore = g_validationMessages;
        ID3D12Device*  device = c.Device.Get();
        // Stores the reason and moves the result out, so each call must be followed by a return,
        // as it is below.
        auto fail = [&](const char* what) {
            result.Error = what;
            return std::move(result);
        };

        // Root signature: b0 as a root CBV, a table of t0..t3, u0..u2, t4..t6 and a table of s0..s3.
        D3D12_DESCRIPTOR_RANGE ranges[3]{};
        // Register and offset stay 0 for this range: t0..t3 in slots 0 to 3.
        ranges[0].RangeType          = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        ranges[0].NumDescriptors     = 4;
        ranges[1].RangeType          = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
        ranges[1].NumDescriptors     = 3;
        // The table continues at slot 4 with u0..u2.
        ranges[1].OffsetInDescriptorsFromTableStart = 4;
        ranges[2].RangeType          = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        ranges[2].NumDescriptors     = kArrayTextures;
        // The texture array starts at register t4 but at slot 7, because the three unordered
        // access views sit between the two groups of shader resources.
        ranges[2].BaseShaderRegister = 4;
        ranges[2].OffsetInDescriptorsFromTableStart = 7;
        // Samplers live in their own heap type and cannot share a table with the other views,
        // hence a second table.
        D3D12_DESCRIPTOR_RANGE samplerRange{};
        samplerRange.RangeType      = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
        samplerRange.NumDescriptors = kSamplerCount;
        D3D12_ROOT_PARAMETER parameters[3]{};
        // A root CBV takes a GPU address directly, so b0 needs no slot in the descriptor heap. Its
        // register is 0 from the initialisation.
        parameters[0].ParameterType             = D3D12_ROOT_PARAMETER_TYPE_CBV;
        parameters[0].ShaderVisibility          = D3D12_SHADER_VISIBILITY_ALL;
        parameters[1].ParameterType             = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        parameters[1].DescriptorTable.NumDescriptorRanges = 3;
        parameters[1].DescriptorTable.pDescriptorRanges   = ranges;
        parameters[1].ShaderVisibility          = D3D12_SHADER_VISIBILITY_ALL;
        parameters[2].ParameterType                       = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        parameters[2].DescriptorTable.NumDescriptorRanges = 1;
        parameters[2].DescriptorTable.pDescriptorRanges   = &samplerRange;
        parameters[2].ShaderVisibility                    = D3D12_SHADER_VISIBILITY_ALL;
        // The position of a parameter in this array is the index used by the SetComputeRoot calls:
        // 0 for constants, 1 for views, 2 for samplers.
        D3D12_ROOT_SIGNATURE_DESC rootDesc{ 3, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE };
        Com<ID3DBlob> rootBlob, rootError;
        // The error blob is needed as an out parameter but its text is not passed on; only the
        // failed step is reported.
        if (FAILED(D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, rootBlob.Address(),
                                               rootError.Address())))
            return fail("D3D12SerializeRootSignature failed");
        Com<ID3D12RootSignature> rootSignature;
        if (FAILED(device->CreateRootSignature(0, rootBlob->GetBufferPointer(), rootBlob->GetBufferSize(),
                                               IID_ID3D12RootSignature, rootSignature.Out())))
            return fail("CreateRootSignature failed");

        D3D12_COMPUTE_PIPELINE_STATE_DESC pipelineDesc{};
        pipelineDesc.pRootSignature     = rootSignature.Get();
        pipelineDesc.CS.pShaderBytecode = dxbc.data();
        pipelineDesc.CS.BytecodeLength  = dxbc.size();
        Com<ID3D12PipelineState> pipeline;
        // The translated shader is first handed to vkd3d here, so DXBC that it rejects shows up as
        // this error.
        if (FAILED(device->CreateComputePipelineState(&pipelineDesc, IID_ID3D12PipelineState, pipeline.Out())))
            return fail("CreateComputePipelineState refused the DXBC");

        // At least four words, so that an empty input still has something to bind: 0 words give 16
        // bytes, 6 words give 24.
        const uint64_t inputBytes    = std::max<size_t>(job.Input.size(), 4) * 4;
        const uint64_t outputBytes   = uint64_t(job.OutputWords) * 4;
        const uint64_t typedBytes    = uint64_t(job.TypedWords) * 4;
        const uint64_t constantBytes = 256; // CBV sizes are multiples of 256
        // Output and typed are in default memory, which the CPU cannot map. The zeros buffer feeds
        // their initial contents and the read-back buffer receives their results; both hold the
        // output bytes first and the typed bytes right after them.
        Com<ID3D12Resource> input, constants, output, typed, zeros, readback;
        if (!MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, inputBytes, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_GENERIC_READ, input) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, constantBytes, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_GENERIC_READ, constants) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_DEFAULT, outputBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                        D3D12_RESOURCE_STATE_COPY_DEST, output) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_DEFAULT, typedBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                        D3D12_RESOURCE_STATE_COPY_DEST, typed) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, outputBytes + typedBytes, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_GENERIC_READ, zeros) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_READBACK, outputBytes + typedBytes, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_COPY_DEST, readback))
            return fail("CreateCommittedResource failed");
        // Padded with zeros to the size of the buffer, so the shader reads defined values past the
        // job's own words.
        std::vector<uint32_t> inputWords = job.Input;
        inputWords.resize(inputBytes / 4);
        std::vector<uint32_t> constantWords = job.Constants;
        // Exactly 64 words: a shorter list is padded with zeros and a longer one is cut.
        constantWords.resize(constantBytes / 4);
        if (!Fill(input.Get(), inputWords) || !Fill(constants.Get(), constantWords) ||
            !Fill(zeros.Get(), std::vector<uint32_t>((outputBytes + typedBytes) / 4, 0)))
            return fail("Map failed");

        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{};
        heapDesc.Type           = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
        heapDesc.NumDescriptors = kDescriptorCount;
        heapDesc.Flags          = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
        Com<ID3D12DescriptorHeap> heap;
        if (FAILED(device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, heap.Out())))
            return fail("CreateDescriptorHeap failed");
        D3D12_CPU_DESCRIPTOR_HANDLE cpu;
        heap->GetCPUDescriptorHandleForHeapStart(&cpu);
        D3D12_GPU_DESCRIPTOR_HANDLE gpu;
        heap->GetGPUDescriptorHandleForHeapStart(&gpu);
        // Device-dependent, so slot n is always reached as the heap start plus n times this value.
        const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

        // Structured views when a stride is given, raw views otherwise.
        D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
        srv.ViewDimension           = D3D12_SRV_DIMENSION_BUFFER;
        srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        if (job.InputStride)
        {
            srv.Format                     = DXGI_FORMAT_UNKNOWN;
            // Whole elements only: 24 input bytes with a stride of 16 give 1 element, and the last
            // 8 bytes lie outside the view.
            srv.Buffer.NumElements         = UINT(inputBytes / job.InputStride);
            srv.Buffer.StructureByteStride = job.InputStride;
        }
        else
        {
            // A raw view must use this typeless format together with the RAW flag, and its
            // elements are 4-byte words.
            srv.Format             = DXGI_FORMAT_R32_TYPELESS;
            srv.Buffer.NumElements = UINT(inputBytes / 4);
            srv.Buffer.Flags       = D3D12_BUFFER_SRV_FLAG_RAW;
        }
        // Slot 0, register t0.
        device->CreateShaderResourceView(input.Get(), &srv, cpu);

        D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        // The same choice for u0. The view itself is created further down, in slot 4.
        if (job.OutputStride)
        {
            uav.Format                     = DXGI_FORMAT_UNKNOWN;
            uav.Buffer.NumElements         = UINT(outputBytes / job.OutputStride);
            uav.Buffer.StructureByteStride = job.OutputStride;
        }
        else
        {
            uav.Format             = DXGI_FORMAT_R32_TYPELESS;
            uav.Buffer.NumElements = UINT(outputBytes / 4);
            uav.Buffer.Flags       = D3D12_BUFFER_UAV_FLAG_RAW;
        }
        // Each MakeTexture call also makes a sampler heap, but only the one in texture is bound.
        HarnessTexture texture, image, depth, arrayTextures[kArrayTextures];
        // The index picks the ArrayTexel pattern, so each element has its own contents. The view
        // goes to slot 7 + k: k = 2 fills slot 9, which is register t6.
        for (uint32_t k = 0; k < kArrayTextures; ++k)
        {
            if (!MakeTexture(device, arrayTextures[k], false, int(k)))
                return fail("creating the texture array failed");
            // A null description takes the format and the full mip range from the resource.
            device->CreateShaderResourceView(arrayTextures[k].Texture.Get(), nullptr, { cpu.ptr + (7 + k) * increment });
        }
        Com<ID3D12Resource> imageReadback;
        // The image is created with the texels of the harness texture and not with zeros, so a
        // shader that leaves u2 alone returns that pattern in result.Image.
        if (!MakeTexture(device, texture) || !MakeTexture(device, image, true) || !MakeDepthTexture(device, depth) ||
            !MakeBuffer(device, D3D12_HEAP_TYPE_READBACK, kTextureRowPitch * kTextureSize, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_COPY_DEST, imageReadback))
            return fail("creating the textures failed");
        // Slot 6, register u2. The first null is the counter resource, which a texture does not
        // have.
        device->CreateUnorderedAccessView(image.Texture.Get(), nullptr, nullptr, { cpu.ptr + 6 * increment });
        // The view is described in full because a typeless resource has no format that a null
        // description could take over.
        D3D12_SHADER_RESOURCE_VIEW_DESC depthSrv{};
        depthSrv.Format                  = DXGI_FORMAT_R32_FLOAT;
        depthSrv.ViewDimension           = D3D12_SRV_DIMENSION_TEXTURE2D;
        depthSrv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        depthSrv.Texture2D.MipLevels     = 1;
        // Slot 3, register t3.
        device->CreateShaderResourceView(depth.Texture.Get(), &depthSrv, { cpu.ptr + 3 * increment });
        // Slot 1, register t1.
        device->CreateShaderResourceView(texture.Texture.Get(), nullptr, { cpu.ptr + increment });

        // A second view of the input buffer, for t2 in slot 2: the same words as t0, read as a
        // typed buffer of unsigned integers.
        D3D12_SHADER_RESOURCE_VIEW_DESC typedSrv{};
        typedSrv.ViewDimension           = D3D12_SRV_DIMENSION_BUFFER;
        typedSrv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        typedSrv.Format                  = DXGI_FORMAT_R32_UINT;
        typedSrv.Buffer.NumElements      = UINT(inputBytes / 4);
        device->CreateShaderResourceView(input.Get(), &typedSrv, { cpu.ptr + 2 * increment });

        // Slot 4, register u0, with the structured or raw description chosen above.
        device->CreateUnorderedAccessView(output.Get(), nullptr, &uav, { cpu.ptr + 4 * increment });
        D3D12_UNORDERED_ACCESS_VIEW_DESC typedUav{};
        typedUav.ViewDimension      = D3D12_UAV_DIMENSION_BUFFER;
        typedUav.Format             = DXGI_FORMAT_R32_UINT;
        // The length the shader sees is the job's own word count, even where MakeBuffer raised the
        // buffer to 16 bytes.
        typedUav.Buffer.NumElements = job.TypedWords;
        device->CreateUnorderedAccessView(typed.Get(), nullptr, &typedUav, { cpu.ptr + 5 * increment });

        // The allocator owns the memory of the recorded commands, so it has to outlive their
        // execution on the GPU.
        Com<ID3D12CommandAllocator>    allocator;
        Com<ID3D12GraphicsCommandList> list;
        if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                  allocator.Out())) ||
            FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), pipeline.Get(),
                                             IID_ID3D12GraphicsCommandList, list.Out())))
            return fail("CreateCommandList failed");

        // The uploads are recorded ahead of the dispatch and leave each texture in the state its
        // view needs.
        RecordTextureUpload(list.Get(), texture);
        RecordTextureUpload(list.Get(), image, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        RecordDepthUpload(list.Get(), depth);
        for (const HarnessTexture& element : arrayTextures)
            RecordTextureUpload(list.Get(), element);
        // New default memory is not relied on to be zero; after these copies, words the shader
        // does not write read back as 0. The typed part starts at offset outputBytes of the zeros
        // buffer.
        list->CopyBufferRegion(output.Get(), 0, zeros.Get(), 0, outputBytes);
        list->CopyBufferRegion(typed.Get(), 0, zeros.Get(), outputBytes, typedBytes);
        Transition(list.Get(), output.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        Transition(list.Get(), typed.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        // A command list can have one view heap and one sampler heap bound at a time, so the
        // descriptors of a run are gathered in these two.
        ID3D12DescriptorHeap* heaps[] = { heap.Get(), texture.SamplerHeap.Get() };
        list->SetDescriptorHeaps(2, heaps);
        // Has to come before the root arguments below, which are checked against this signature.
        list->SetComputeRootSignature(rootSignature.Get());
        list->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
        list->SetComputeRootDescriptorTable(1, gpu);
        D3D12_GPU_DESCRIPTOR_HANDLE samplerGpu;
        texture.SamplerHeap->GetGPUDescriptorHandleForHeapStart(&samplerGpu);
        list->SetComputeRootDescriptorTable(2, samplerGpu);
        // Declared outside the condition so that both objects stay alive until the GPU has
        // finished and the stamps are read.
        Com<ID3D12QueryHeap> queries;
        Com<ID3D12Resource>  stamps;
        if (job.Timed)
        {
            D3D12_QUERY_HEAP_DESC queryDesc{};
            queryDesc.Type  = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
            // One stamp before the dispatch and one after it.
            queryDesc.Count = 2;
            if (FAILED(device->CreateQueryHeap(&queryDesc, IID_ID3D12QueryHeap, queries.Out())) ||
                !MakeBuffer(device, D3D12_HEAP_TYPE_READBACK, 2 * sizeof(uint64_t), D3D12_RESOURCE_FLAG_NONE,
                            D3D12_RESOURCE_STATE_COPY_DEST, stamps))
                return fail("timestamp queries failed");
            // A timestamp query has no begin; EndQuery alone records the time.
            list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
        }
        // The groups run along X only, so the shader sees group ids (0, 0, 0) to (Groups - 1, 0,
        // 0).
        list->Dispatch(job.Groups, 1, 1);
        if (job.Timed)
        {
            list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
            // Query results are not visible to the CPU until they are resolved into a buffer, here
            // as two 64-bit values from offset 0.
            list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, stamps.Get(), 0);
        }
        // The barriers also make the copies wait for the shader's writes. They come after the
        // second stamp and so are recorded outside the timed span.
        Transition(list.Get(), output.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
        Transition(list.Get(), typed.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list->CopyBufferRegion(readback.Get(), 0, output.Get(), 0, outputBytes);
        // Placed right behind the output words; the assignments to result.Output and result.Typed
        // below rely on this layout.
        list->CopyBufferRegion(readback.Get(), outputBytes, typed.Get(), 0, typedBytes);
        // The image goes to a read-back buffer of its own, because its rows are padded to
        // kTextureRowPitch.
        Transition(list.Get(), image.Texture.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                   D3D12_RESOURCE_STATE_COPY_SOURCE);
        D3D12_TEXTURE_COPY_LOCATION imageSource{};
        imageSource.pResource = image.Texture.Get();
        imageSource.Type      = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        D3D12_TEXTURE_COPY_LOCATION imageDestination{};
        imageDestination.pResource                          = imageReadback.Get();
        imageDestination.Type                               = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        imageDestination.PlacedFootprint.Footprint.Format   = DXGI_FORMAT_R32G32B32A32_FLOAT;
        imageDestination.PlacedFootprint.Footprint.Width    = kTextureSize;
        imageDestination.PlacedFootprint.Footprint.Height   = kTextureSize;
        imageDestination.PlacedFootprint.Footprint.Depth    = 1;
        imageDestination.PlacedFootprint.Footprint.RowPitch = kTextureRowPitch;
        list->CopyTextureRegion(&imageDestination, 0, 0, 0, &imageSource, nullptr);
        // Mistakes made while recording are reported by Close, so its result is checked before the
        // list is submitted.
        if (FAILED(list->Close()))
            return fail("Close failed");

        // Starts at 0; the queue sets it to 1 once the work submitted ahead of the signal is done.
        Com<ID3D12Fence> fence;
        if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.Out())))
            return fail("CreateFence failed");
        ID3D12CommandList* lists[] = { list.Get() };
        c.Queue->ExecuteCommandLists(1, lists);
        c.Queue->Signal(fence.Get(), 1);
        // vkd3d's timed event wait returns at once; poll the fence instead.
        while (fence->GetCompletedValue() < 1)
            std::this_thread::yield();

        // Reached after the fence, so the stamps have been written.
        if (job.Timed)
        {
            UINT64 frequency = 0;
            void*  mappedStamps = nullptr;
            // A frequency of 0 is treated as a failure, since it is the divisor below.
            if (FAILED(c.Queue->GetTimestampFrequency(&frequency)) || frequency == 0 ||
                FAILED(stamps->Map(0, nullptr, &mappedStamps)))
                return fail("reading the timestamps failed");
            const auto* ticks      = static_cast<const uint64_t*>(mappedStamps);
            // Ticks to microseconds: 2500 ticks at 1000000000 ticks per second give 2500 * 1e6 /
            // 1e9 = 2.5.
            result.GpuMicroseconds = double(ticks[1] - ticks[0]) * 1e6 / double(frequency);
            stamps->Unmap(0, nullptr);
        }
        void* mapped = nullptr;
        if (FAILED(readback->Map(0, nullptr, &mapped)))
            return fail("Map of the read-back buffer failed");
        const auto* words = static_cast<const uint32_t*>(mapped);
        // With OutputWords 8 and TypedWords 4, words 0 to 7 go to Output and words 8 to 11 to
        // Typed.
        result.Output.assign(words, words + job.OutputWords);
        result.Typed.assign(words + job.OutputWords, words + job.OutputWords + job.TypedWords);
        readback->Unmap(0, nullptr);
        if (FAILED(imageReadback->Map(0, nullptr, &mapped)))
            return fail("Map of the image read-back buffer failed");
        // Copies the texels of each row and skips its padding, so result.Image is tightly packed
        // with kTextureSize * 4 words per row.
        for (uint32_t y = 0; y < kTextureSize; ++y)
        {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(mapped) + y * kTextureRowPitch);
            result.Image.insert(result.Image.end(), row, row + kTextureSize * 4);
        }
        imageReadback->Unmap(0, nullptr);
        // Set only when a run gets this far; the early returns for failures leave the field at its
        // initial value.
        result.ValidationMessages = g_validationMessages - validationBefore;
        return result;
    }
} // namespace vessra::spirv2dxbc::test

namespace vessra::spirv2dxbc::test
{
    // Draws into an offscreen float target and returns its pixels in result.Output, row by row
    // with four words per pixel. Vertices and Textured in the job decide which optional parts are
    // built: the input layout and vertex buffer, and the two descriptor tables with their heaps.
    // Each of these tests recurs several times below, and the repeats must stay in step with the
    // root signature.
    ComputeResult DrawOnD3D12(const std::vector<uint8_t>& vertexDxbc, const std::vector<uint8_t>& pixelDxbc,
                              const DrawJob& job)
    {
        constexpr DXGI_FORMAT kFormat     = DXGI_FORMAT_R32G32B32A32_FLOAT;
        constexpr uint32_t    kTexelBytes = 16;
        ComputeResult         result;
        D3D12Context&         c = Context();
        if (!c.Error.empty())
        {
            result.Error = c.Error;
            return result;
        }
        const uint32_t validationBefore = g_validationMessages;
        ID3D12Device*  device           = c.Device.Get();
        auto           fail             = [&](const char* what) {
            result.Error = what;
            return std::move(result);
        };

        // Textured draws: one table with t0 and one with s0, for the pixel shader.
        D3D12_DESCRIPTOR_RANGE textureRange{};
        // Register and table offset are 0 from the initialisation, which makes this t0; the
        // sampler range below is s0 in the same way.
        textureRange.RangeType      = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        textureRange.NumDescriptors = 1;
        D3D12_DESCRIPTOR_RANGE samplerRange{};
        samplerRange.RangeType      = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
        samplerRange.NumDescriptors = 1;
        D3D12_ROOT_PARAMETER tables[2]{};
        tables[0].ParameterType                       = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        tables[0].DescriptorTable.NumDescriptorRanges = 1;
        tables[0].DescriptorTable.pDescriptorRanges   = &textureRange;
        tables[0].ShaderVisibility                    = D3D12_SHADER_VISIBILITY_PIXEL;
        // Copies type, range count and pixel visibility, then replaces just the range pointer.
        tables[1]                                     = tables[0];
        tables[1].DescriptorTable.pDescriptorRanges   = &samplerRange;
        // An untextured draw declares 0 parameters, so the table array is ignored. The
        // input-assembler flag is required as soon as the pipeline has an input layout.
        D3D12_ROOT_SIGNATURE_DESC rootDesc{ job.Textured ? 2u : 0u, tables, 0, nullptr,
                                            job.Vertices.empty() ? D3D12_ROOT_SIGNATURE_FLAG_NONE
                                                                 : D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT };
        Com<ID3DBlob>             rootBlob, rootError;
        if (FAILED(D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, rootBlob.Address(),
                                               rootError.Address())))
            return fail("D3D12SerializeRootSignature failed");
        Com<ID3D12RootSignature> rootSignature;
        if (FAILED(device->CreateRootSignature(0, rootBlob->GetBufferPointer(), rootBlob->GetBufferSize(),
                                               IID_ID3D12RootSignature, rootSignature.Out())))
            return fail("CreateRootSignature failed");

        // Fields left at zero turn blending, depth and stencil off, so the target receives the
        // pixel shader's values unchanged.
        D3D12_GRAPHICS_PIPELINE_STATE_DESC pipelineDesc{};
        pipelineDesc.pRootSignature                        = rootSignature.Get();
        pipelineDesc.VS                                    = { vertexDxbc.data(), vertexDxbc.size() };
        pipelineDesc.PS                                    = { pixelDxbc.data(), pixelDxbc.size() };
        // Must be set: a mask of zero would write no channel at all.
        pipelineDesc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        // A zero sample mask would discard each pixel, so all bits are set.
        pipelineDesc.SampleMask                            = 0xFFFFFFFF;
        pipelineDesc.RasterizerState.FillMode              = D3D12_FILL_MODE_SOLID;
        // Without culling the winding order of the test triangles does not matter.
        pipelineDesc.RasterizerState.CullMode              = D3D12_CULL_MODE_NONE;
        pipelineDesc.RasterizerState.DepthClipEnable       = TRUE;
        pipelineDesc.PrimitiveTopologyType                 = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        // Two floats of position at byte 0 and four of colour at byte 8, so a vertex takes 8 + 16
        // = 24 bytes. The stride of the vertex buffer view, kVertexFloats * 4, has to agree with
        // this.
        const D3D12_INPUT_ELEMENT_DESC elements[] = {
            { "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0 },
            { "COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0 },
        };
        // With no vertices there is no input layout either, and the vertex shader has to work
        // without vertex attributes.
        if (!job.Vertices.empty())
            pipelineDesc.InputLayout = { elements, 2 };
        pipelineDesc.NumRenderTargets                      = 1;
        pipelineDesc.RTVFormats[0]                         = kFormat;
        // Must equal the sample count of the target created below.
        pipelineDesc.SampleDesc.Count                      = 1;
        Com<ID3D12PipelineState> pipeline;
        if (FAILED(device->CreateGraphicsPipelineState(&pipelineDesc, IID_ID3D12PipelineState, pipeline.Out())))
            return fail("CreateGraphicsPipelineState refused the DXBC");

        D3D12_HEAP_PROPERTIES defaultHeap{};
        defaultHeap.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC targetDesc{};
        targetDesc.Dimension        = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        targetDesc.Width            = job.Width;
        targetDesc.Height           = job.Height;
        targetDesc.DepthOrArraySize = 1;
        targetDesc.MipLevels        = 1;
        targetDesc.Format           = kFormat;
        targetDesc.SampleDesc.Count = 1;
        targetDesc.Flags            = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        Com<ID3D12Resource> target;
        // Starts in RENDER_TARGET, so the clear and the draw need no barrier before them.
        if (FAILED(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &targetDesc,
                                                   D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr, IID_ID3D12Resource,
                                                   target.Out())))
            return fail("CreateCommittedResource (target) failed");
        // At 16 bytes per pixel the pitch is a multiple of 256 when the width is a multiple of 16:
        // a width of 64 gives 1024. Other widths would need padded rows here and a row-wise copy
        // at the end.
        const uint32_t      rowPitch = job.Width * kTexelBytes; // a multiple of 256 for the sizes used
        Com<ID3D12Resource> readback;
        if (!MakeBuffer(device, D3D12_HEAP_TYPE_READBACK, uint64_t(rowPitch) * job.Height, D3D12_RESOURCE_FLAG_NONE,
                        D3D12_RESOURCE_STATE_COPY_DEST, readback))
            return fail("CreateCommittedResource (read-back) failed");

        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{};
        // Render target views are read by the CPU while recording, so this heap has no
        // shader-visible flag.
        heapDesc.Type           = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        heapDesc.NumDescriptors = 1;
        Com<ID3D12DescriptorHeap> rtvHeap;
        if (FAILED(device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, rtvHeap.Out())))
            return fail("CreateDescriptorHeap failed");
        D3D12_CPU_DESCRIPTOR_HANDLE rtv;
        rtvHeap->GetCPUDescriptorHandleForHeapStart(&rtv);
        device->CreateRenderTargetView(target.Get(), nullptr, rtv);

        Com<ID3D12Resource> vertices;
        // The values are copied bit for bit into integer words because Fill takes those. The
        // buffer stays in upload memory, which the input assembler can read directly.
        if (!job.Vertices.empty())
        {
            std::vector<uint32_t> vertexWords(job.Vertices.size());
            std::memcpy(vertexWords.data(), job.Vertices.data(), vertexWords.size() * 4);
            if (!MakeBuffer(device, D3D12_HEAP_TYPE_UPLOAD, vertexWords.size() * 4, D3D12_RESOURCE_FLAG_NONE,
                            D3D12_RESOURCE_STATE_GENERIC_READ, vertices) ||
                !Fill(vertices.Get(), vertexWords))
                return fail("creating the vertex buffer failed");
        }

        // Declared outside the condition, so the texture and its heaps survive until the GPU is
        // done; both stay empty for an untextured draw.
        HarnessTexture            texture;
        Com<ID3D12DescriptorHeap> viewHeap;
        if (job.Textured)
        {
            D3D12_DESCRIPTOR_HEAP_DESC viewHeapDesc{};
            viewHeapDesc.Type           = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
            viewHeapDesc.NumDescriptors = 1;
            viewHeapDesc.Flags          = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
            // Uses the defaults of MakeTexture, the plain harness texture, which also brings the
            // sampler heap that is bound below.
            if (!MakeTexture(device, texture) ||
                FAILED(device->CreateDescriptorHeap(&viewHeapDesc, IID_ID3D12DescriptorHeap, viewHeap.Out())))
                return fail("creating the texture failed");
            D3D12_CPU_DESCRIPTOR_HANDLE srv;
            viewHeap->GetCPUDescriptorHandleForHeapStart(&srv);
            device->CreateShaderResourceView(texture.Texture.Get(), nullptr, srv);
        }

        Com<ID3D12CommandAllocator>    allocator;
        Com<ID3D12GraphicsCommandList> list;
        if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                  allocator.Out())) ||
            FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), pipeline.Get(),
                                             IID_ID3D12GraphicsCommandList, list.Out())))
            return fail("CreateCommandList failed");
        // Recorded before the draw; the default end state includes pixel shader reads.
        if (job.Textured)
            RecordTextureUpload(list.Get(), texture);
        // Pixels that no triangle covers keep this colour in the result.
        list->ClearRenderTargetView(rtv, kDrawClearColor, 0, nullptr);
        list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        // Covers the whole target with the full depth range.
        const D3D12_VIEWPORT viewport{ 0.0f, 0.0f, float(job.Width), float(job.Height), 0.0f, 1.0f };
        const D3D12_RECT     scissor{ 0, 0, LONG(job.Width), LONG(job.Height) };
        list->RSSetViewports(1, &viewport);
        // D3D12 always applies the scissor test, so without this rectangle nothing would be drawn.
        list->RSSetScissorRects(1, &scissor);
        list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        // Precedes the descriptor tables, which are set against this signature.
        list->SetGraphicsRootSignature(rootSignature.Get());
        if (job.Textured)
        {
            ID3D12DescriptorHeap* heaps[] = { viewHeap.Get(), texture.SamplerHeap.Get() };
            list->SetDescriptorHeaps(2, heaps);
            D3D12_GPU_DESCRIPTOR_HANDLE srv, sampler;
            viewHeap->GetGPUDescriptorHandleForHeapStart(&srv);
            texture.SamplerHeap->GetGPUDescriptorHandleForHeapStart(&sampler);
            // The indices follow the order of the tables array: 0 for the texture, 1 for the
            // sampler.
            list->SetGraphicsRootDescriptorTable(0, srv);
            list->SetGraphicsRootDescriptorTable(1, sampler);
        }
        if (!job.Vertices.empty())
        {
            // Size and stride are in bytes. With 3 vertices of 6 floats the view is 72 bytes long
            // with a stride of 24.
            const D3D12_VERTEX_BUFFER_VIEW view{ vertices->GetGPUVirtualAddress(), UINT(job.Vertices.size() * 4),
                                                 kVertexFloats * 4 };
            list->IASetVertexBuffers(0, 1, &view);
        }
        // One instance; the vertex count comes from the job and is not derived from the vertex
        // data, so the two have to agree.
        list->DrawInstanced(job.VertexCount, 1, 0, 0);
        // Makes the copy wait for the rendering to finish and puts the target into the state a
        // copy source needs.
        Transition(list.Get(), target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        D3D12_TEXTURE_COPY_LOCATION destination{};
        destination.pResource                          = readback.Get();
        // In this direction the buffer is the destination, so the footprint describes how the
        // pixels are laid out in the read-back memory.
        destination.Type                               = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        destination.PlacedFootprint.Footprint.Format   = kFormat;
        destination.PlacedFootprint.Footprint.Width    = job.Width;
        destination.PlacedFootprint.Footprint.Height   = job.Height;
        destination.PlacedFootprint.Footprint.Depth    = 1;
        destination.PlacedFootprint.Footprint.RowPitch = rowPitch;
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource        = target.Get();
        source.Type             = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        source.SubresourceIndex = 0;
        list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        if (FAILED(list->Close()))
            return fail("Close failed");

        Com<ID3D12Fence> fence;
        // The same wait as in RunOnD3D12: the queue raises the fence to 1 after the list, and the
        // loop below polls for it before the buffer is mapped.
        if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.Out())))
            return fail("CreateFence failed");
        ID3D12CommandList* lists[] = { list.Get() };
        c.Queue->ExecuteCommandLists(1, lists);
        c.Queue->Signal(fence.Get(), 1);
        while (fence->GetCompletedValue() < 1)
            std::this_thread::yield();

        void* mapped = nullptr;
        if (FAILED(readback->Map(0, nullptr, &mapped)))
            return fail("Map of the read-back buffer failed");
        const auto* words = static_cast<const uint32_t*>(mapped);
        // The rows carry no padding, so they are taken in one piece: a 64 by 64 target gives 1024
        // / 4 * 64 = 16384 words. The cast widens the product before the multiplication.
        result.Output.assign(words, words + size_t(rowPitch / 4) * job.Height);
        readback->Unmap(0, nullptr);
        // Covers the creation of the pipeline and resources as well as the draw itself.
        result.ValidationMessages = g_validationMessages - validationBefore;
        return result;
    }
} // namespace vessra::spirv2dxbc::test
