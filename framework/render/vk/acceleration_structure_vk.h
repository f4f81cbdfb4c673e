#pragma once

#include "render/acceleration_structure.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vessra
{
    class DeviceInternal;

    // The device when it can build acceleration structures (extension on and every entry point
    // loaded), else null: structures are then inert.
    DeviceInternal* GetAccelerationStructureDevice();

    // One instance record: rows 0..2 of the transform, custom index in the low 24 bits with
    // mask 0xFF above, SBT offset 0 with the triangle-facing-cull-disable flag above, and the
    // bottom-level structure's address.
    VkAccelerationStructureInstanceKHR MakeASInstance(const Mat4& transform, uint32_t instanceIndex, uint64_t blasAddress);

    // Destroys the handle through the entry point loaded with it; nothing when either is null.
    class AccelerationStructureHandle
    {
    public:
        AccelerationStructureHandle() = default;
        ~AccelerationStructureHandle() { Reset(); }

        AccelerationStructureHandle(const AccelerationStructureHandle&)            = delete;
        AccelerationStructureHandle& operator=(const AccelerationStructureHandle&) = delete;

        // Creates a structure of type on buffer [0, size); critical on failure.
        void Create(DeviceInternal* pDevice, VkBuffer buffer, VkDeviceSize size, VkAccelerationStructureTypeKHR type,
                    const wchar_t* name);
        void Reset();

        VkAccelerationStructureKHR Get() const { return m_handle; }
        VkDeviceAddress            GetAddress() const { return m_address; }

    private:
        VkAccelerationStructureKHR           m_handle  = VK_NULL_HANDLE;
        VkDeviceAddress                      m_address = 0;
        VkDevice                             m_device  = VK_NULL_HANDLE;
        PFN_vkDestroyAccelerationStructureKHR m_destroy = nullptr;
    };

    class BLASInternal final : public BLAS
    {
    public:
        BLASInternal() = default;
        ~BLASInternal() override;

        void     AddGeometry(const Mesh* pMesh) override;
        void     InitBufferResources() override;
        void     Build(CommandList* pCmdList) override;
        uint32_t GetGeometryCount() const override { return static_cast<uint32_t>(m_geometries.size()); }

        // 0 until the structure exists.
        VkDeviceAddress            GetAddress() const { return m_handle.GetAddress(); }
        VkAccelerationStructureKHR GetHandle() const { return m_handle.Get(); }
        const std::vector<VkAccelerationStructureBuildRangeInfoKHR>& GetBuildRanges() const { return m_buildRanges; }
        const std::vector<uint32_t>& GetMaxPrimitiveCounts() const { return m_maxPrimitiveCounts; }

    private:
        VkAccelerationStructureBuildGeometryInfoKHR MakeBuildInfo() const;

        std::vector<VkAccelerationStructureGeometryKHR>        m_geometries;
        std::vector<uint32_t>                                  m_maxPrimitiveCounts;
        std::vector<VkAccelerationStructureBuildRangeInfoKHR>  m_buildRanges;
        VkDeviceAddress                                        m_scratchAddress = 0;
        AccelerationStructureHandle                            m_handle;
    };

    class TLASInternal final : public TLAS
    {
    public:
        TLASInternal();
        ~TLASInternal() override;

        void     Build(CommandList* pCmdList) override;
        void     AddInstance(const BLAS* pBlas, const Mat4* pTransform, uint32_t instanceIndex) override;
        void     ClearInstances() override
        {
            m_instances.clear();
            m_limitReported = false;
        }
        uint32_t GetInstanceCount() const override { return static_cast<uint32_t>(m_instances.size()); }

        // Null on a device without acceleration structures.
        VkAccelerationStructureKHR GetHandle() const { return m_handle.Get(); }
        const std::vector<VkAccelerationStructureInstanceKHR>& GetInstances() const { return m_instances; }

    private:
        std::vector<VkAccelerationStructureInstanceKHR> m_instances;
        std::unique_ptr<Buffer>                         m_pInstanceBuffer;
        AccelerationStructureHandle                     m_handle;
        bool                                            m_limitReported = false;
    };

    class ASManagerInternal final : public ASManager
    {
    public:
        ASManagerInternal();
        ~ASManagerInternal() override;

        void        Update(CommandList* pCmdList) override;
        TLAS*       GetTLAS() override { return m_pTLAS.get(); }
        const TLAS* GetTLAS() const override { return m_pTLAS.get(); }

    private:
        std::unique_ptr<TLASInternal> m_pTLAS;
    };

} // namespace vessra
