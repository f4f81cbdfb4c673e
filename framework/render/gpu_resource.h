#pragma once

#include "barrier.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Buffer;
    class Texture;
    class GPUResourceInternal;
    struct GPUResourceInitParams; // backend creation record

    enum class GPUResourceType : uint32_t
    {
        Texture   = 0,
        Buffer    = 1,
        Swapchain = 2, // wraps an image the swap chain owns
    };

    enum class OwnerType : uint32_t
    {
        None    = 0,
        Memory  = 1,
        Texture = 2,
        Buffer  = 3,
    };

    enum class ResourceFlags : uint32_t
    {
        None                    = 0,
        AllowRenderTarget       = 0x1,
        AllowDepthStencil       = 0x2,
        AllowUnorderedAccess    = 0x8,
        DenyShaderResource      = 0x10,
        AllowSimultaneousAccess = 0x40,
        AllowShadingRate        = 0x80,
        AllowIndirect           = 0x100,
        AllowConstantBuffer     = 0x200,
    };

    constexpr ResourceFlags operator|(ResourceFlags a, ResourceFlags b)
    {
        return static_cast<ResourceFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    constexpr ResourceFlags operator&(ResourceFlags a, ResourceFlags b)
    {
        return static_cast<ResourceFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
    }
    constexpr ResourceFlags& operator|=(ResourceFlags& a, ResourceFlags b)
    {
        return a = a | b;
    }
    constexpr bool HasFlag(ResourceFlags flags, ResourceFlags flag)
    {
        return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) != 0;
    }

    // One GPU allocation (an image or a buffer) with a name, an owner and one tracked state per
    // sub-resource (array layers x mips for images, one for buffers).
    class GPUResource
    {
    public:
        // Creates the backend resource described by pInitParams; critical error on failure.
        static std::unique_ptr<GPUResource> CreateGPUResource(const wchar_t* name, void* pOwner, ResourceState initialState,
                                                              const GPUResourceInitParams* pInitParams, bool resizable);

        virtual ~GPUResource() = default;

        GPUResource(const GPUResource&)            = delete;
        GPUResource& operator=(const GPUResource&) = delete;

        virtual void SetOwner(void* pOwner) = 0;

        virtual GPUResourceInternal*       GetImpl()       = 0;
        virtual const GPUResourceInternal* GetImpl() const = 0;

        // kAllSubResources asks for the first sub-resource. Out of range is critical.
        ResourceState GetCurrentResourceState(uint32_t subResource = kAllSubResources) const;
        // kAllSubResources sets every sub-resource. Out of range is critical.
        void SetCurrentResourceState(ResourceState newState, uint32_t subResource = kAllSubResources);
        // Resizes the state list; every entry takes the first entry's state.
        void InitSubresourceCount(uint32_t subResourceCount);
        uint32_t GetSubresourceCount() const { return static_cast<uint32_t>(m_currentStates.size()); }

        const std::wstring& GetName() const { return m_name; }
        bool                IsResizable() const { return m_resizable; }
        OwnerType           GetOwnerType() const { return m_ownerType; }
        void*               GetOwner() const { return m_pOwner; }

        Texture* GetTexture() const { return m_ownerType == OwnerType::Texture ? static_cast<Texture*>(m_pOwner) : nullptr; }
        Buffer*  GetBuffer() const { return m_ownerType == OwnerType::Buffer ? static_cast<Buffer*>(m_pOwner) : nullptr; }

    protected:
        GPUResource(const wchar_t* name, void* pOwner, ResourceState initialState, bool resizable);

        std::wstring               m_name;
        bool                       m_resizable = false;
        OwnerType                  m_ownerType = OwnerType::None;
        void*                      m_pOwner    = nullptr;
        std::vector<ResourceState> m_currentStates;
    };

} // namespace vessra
