#pragma once

// Acceleration structures on Direct3D 12. This runtime has no ray tracing (tier 0, no device or
// list interface for it), so every structure stays inert: nothing is created, built or queried
// through the device. The record layout and sizes are kept for devices that have them.

#include "render/acceleration_structure.h"

#include <cstdint>
#include <vector>

namespace vessra
{
    class DeviceInternal;

    // One top-level instance as the platform lays it out (kASInstanceSize bytes): the first
    // three rows of the transform, then the id (24 bits) with the mask (8 bits), the hit-group
    // offset (24 bits) with the flags (8 bits), and the bottom-level structure's address.
    struct DX12ASInstance
    {
        float    Transform[3][4]                     = {};
        uint32_t InstanceIDAndMask                   = 0;
        uint32_t HitGroupIndexAndFlags               = 0;
        uint64_t AccelerationStructure               = 0;
    };
    static_assert(sizeof(DX12ASInstance) == kASInstanceSize, "the instance record is the platform's");

    // Instances are visible to every ray and not culled by facing.
    DX12ASInstance MakeASInstance(const Mat4& transform, uint32_t instanceIndex, uint64_t blasAddress);

    // Scratch and backing sizes are multiples of the platform's structure alignment (256 bytes).
    uint64_t AlignASSize(uint64_t size);

    // The device to build structures on: none on this runtime (no interface is asked for).
    DeviceInternal* GetAccelerationStructureDevice();

    class BLASInternal final : public BLAS
    {
    public:
        BLASInternal() = default;
        ~BLASInternal() override = default;

        void     AddGeometry(const Mesh* pMesh) override;
        void     InitBufferResources() override;
        void     Build(CommandList* pCmdList) override;
        uint32_t GetGeometryCount() const override { return m_geometryCount; }

    private:
        uint32_t m_geometryCount = 0;
    };

    class TLASInternal final : public TLAS
    {
    public:
        TLASInternal() = default;
        ~TLASInternal() override = default;

        void     Build(CommandList* pCmdList) override;
        void     AddInstance(const BLAS* pBlas, const Mat4* pTransform, uint32_t instanceIndex) override;
        void     ClearInstances() override { m_instances.clear(); }
        uint32_t GetInstanceCount() const override { return static_cast<uint32_t>(m_instances.size()); }

    private:
        std::vector<DX12ASInstance> m_instances;
        bool                        m_limitReported = false;
    };

    class ASManagerInternal final : public ASManager
    {
    public:
        ASManagerInternal();
        ~ASManagerInternal() override = default;

        void        Update(CommandList* pCmdList) override;
        TLAS*       GetTLAS() override { return m_pTLAS.get(); }
        const TLAS* GetTLAS() const override { return m_pTLAS.get(); }

    private:
        std::unique_ptr<TLASInternal> m_pTLAS;
    };

} // namespace vessra
