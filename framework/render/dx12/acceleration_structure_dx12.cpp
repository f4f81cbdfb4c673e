/*
 * Gathers ray-tracing geometry and instance records on the CPU; both Build functions are empty, so
 * no structure is ever built from them. Update drains the manager's pending queue into the
 * top-level structure, where AddInstance packs each entry through MakeASInstance with a structure
 * address of 0. On the bottom level, AddGeometry only counts the surfaces whose buffers pass its
 * format checks. The two buffer helpers round their sizes up to 256 bytes before creating the
 * buffer.
 */
#include "acceleration_structure_dx12.h"

#include "core/assert.h"
#include "core/math/vector_math.h"
#include "scene/mesh.h"

namespace vessra
{
    namespace
    {
        constexpr uint32_t kInstanceIDMask       = 0xFFFFFF;
        constexpr uint32_t kInstanceMaskShift    = 24;
        constexpr uint32_t kInstanceVisibleToAll = 0xFF;
        constexpr uint32_t kInstanceFlagsShift   = 24;
        constexpr uint32_t kTriangleCullDisable  = 0x1;
        constexpr uint64_t kStructureAlignment   = 256;

        float Component(const Vec4& v, int index)
        {
            switch (index)
            {
            case 0: return v.x;
            case 1: return v.y;
            case 2: return v.z;
            default: return v.w;
            }
        }
    } // namespace

    DX12ASInstance MakeASInstance(const Mat4& transform, uint32_t instanceIndex, uint64_t blasAddress)
    {
        // Element r of each column goes to row r, so the fourth column's x, y and z end the three
        // rows and every w is dropped.
        DX12ASInstance instance;
        // The record holds the first three rows; the matrix keeps columns.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                instance.Transform[row][column] = Component(transform.Columns[column], row);
        // Index 5 packs to 0xFF000005. Only the low 24 bits of the index are kept, so that a
        // larger one cannot spill into the visibility mask.
        instance.InstanceIDAndMask     = (instanceIndex & kInstanceIDMask) | (kInstanceVisibleToAll << kInstanceMaskShift);
        // The flag lands in the top byte, giving 0x01000000, and leaves the hit group index 0;
        // triangles are then hit from both sides.
        instance.HitGroupIndexAndFlags = kTriangleCullDisable << kInstanceFlagsShift;
        instance.AccelerationStructure = blasAddress;
        return instance;
    }

    uint64_t AlignASSize(uint64_t size)
    {
        // The mask works because the alignment is a power of two: 0 stays 0, 1 becomes 256, 256
        // stays and 257 becomes 512.
        return (size + kStructureAlignment - 1) & ~(kStructureAlignment - 1);
    }

    DeviceInternal* GetAccelerationStructureDevice()
    {
        return nullptr;
    }

    std::unique_ptr<Buffer> CreateASBackingBuffer(uint32_t size, const wchar_t* name)
    {
        BufferDesc desc;
        desc.Type      = BufferType::AccelerationStructure;
        desc.Flags     = ResourceFlags::AllowUnorderedAccess;
        // Rounding runs in 64 bits and is then narrowed, so size must not exceed 0xFFFFFF00.
        desc.Size      = static_cast<uint32_t>(AlignASSize(size));
        desc.Alignment = 0;
        desc.Name      = name ? name : L"";
        // Direct3D 12 requires a buffer that holds an acceleration structure to be created in this
        // state and to stay in it.
        return Buffer::CreateBufferResource(&desc, ResourceState::RTAccelerationStruct);
    }

    std::unique_ptr<Buffer> CreateASScratchBuffer(uint32_t size, const wchar_t* name)
    {
        BufferDesc desc;
        desc.Type      = BufferType::Data;
        desc.Flags     = ResourceFlags::AllowUnorderedAccess;
        desc.Size      = static_cast<uint32_t>(AlignASSize(size));
        desc.Alignment = 0;
        desc.Name      = name ? name : L"";
        return Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess);
    }

    std::unique_ptr<BLAS> BLAS::CreateBLAS()
    {
        return std::make_unique<BLASInternal>();
    }

    void BLASInternal::AddGeometry(const Mesh* pMesh)
    {
        for (const std::unique_ptr<Surface>& pSurface : pMesh->Surfaces)
        {
            // Translucent surfaces leave before the format checks, so they are neither counted nor
            // logged.
            if (pSurface->HasTranslucency())
                continue;
            const VertexBufferInformation& positions = pSurface->VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
            const IndexBufferInformation&  indices   = pSurface->IndexBuffer;
            // A geometry the device cannot read is left out, as a build of it would be invalid.
            bool usable = true;
            if (positions.Format != ResourceFormat::RGB32_FLOAT || !positions.pBuffer || positions.Count == 0)
            {
                LogError(L"Unsupported resource format for ray tracing vertices");
                usable = false;
            }
            // Runs even after a vertex failure, so one surface can log both errors.
            if ((indices.Format != ResourceFormat::R16_UINT && indices.Format != ResourceFormat::R32_UINT) || !indices.pBuffer)
            {
                LogError(L"Unsupported resource format for ray tracing indices");
                usable = false;
            }
            if (usable)
                ++m_geometryCount;
        }
    }

    void BLASInternal::InitBufferResources()
    {
        // Inert: the device has no acceleration structures, so there is nothing to size or create.
    }

    void BLASInternal::Build(CommandList* /*pCmdList*/)
    {
        // Inert: nothing was created, so nothing is built.
    }

    void TLASInternal::AddInstance(const BLAS* /*pBlas*/, const Mat4* pTransform, uint32_t instanceIndex)
    {
        if (m_instances.size() >= kMaxTLASInstances)
        {
            // The flag keeps a scene far over the limit from logging once per extra instance.
            if (!m_limitReported)
                LogError(L"A top-level acceleration structure holds at most %u instances; further instances are left out.",
                         kMaxTLASInstances);
            m_limitReported = true;
            return;
        }
        // Bottom-level structures are never built here: every instance points at none (inactive).
        m_instances.push_back(MakeASInstance(pTransform ? *pTransform : Mat4::Identity(), instanceIndex, 0));
    }

    void TLASInternal::Build(CommandList* /*pCmdList*/)
    {
        // Inert: no structure exists to build into.
    }

    std::unique_ptr<ASManager> ASManager::CreateASManager()
    {
        return std::make_unique<ASManagerInternal>();
    }

    ASManagerInternal::ASManagerInternal()
        : m_pTLAS(std::make_unique<TLASInternal>())
    {
    }

    // Each call starts from an empty instance list and leaves the queue empty, so an instance must
    // be queued again to appear after the next update. Transforms are read through their pointers
    // only here and must live until then; a null one becomes identity.
    void ASManagerInternal::Update(CommandList* pCmdList)
    {
        m_pTLAS->ClearInstances();
        while (!m_pendingInstances.empty())
        {
            // Copied by value because pop_front destroys the queued element. Popping before the
            // mesh test lets an entry without a mesh be consumed too, so the loop ends.
            const PendingInstance pending = m_pendingInstances.front();
            m_pendingInstances.pop_front();
            if (!pending.pMesh)
                continue;
            m_pTLAS->AddInstance(pending.pMesh->pBLAS.get(), pending.pTransform, pending.pMesh->MeshIndex);
        }
        m_pTLAS->Build(pCmdList);
    }

} // namespace vessra
