/*
 * Builds Vulkan ray tracing structures on two levels: one bottom-level structure from the opaque
 * surfaces of meshes, and one top-level structure from placed instances of them. A bottom level is
 * used in a fixed order: geometry is added, buffers are sized and created, then the build is
 * recorded. Its device address must exist before an instance refers to it, because the address is
 * copied into the instance record. The manager turns its queue of pending instances into the
 * top-level list and records that build. Where the device lacks support, handles stay null and the
 * builds record nothing.
 */
#include "acceleration_structure_vk.h"
#include "vk_check.h"

#include "command_list_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/math/vector_math.h"
#include "core/profiler.h"
#include "scene/mesh.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Instance custom indices and masks share one 32-bit word, 24 bits and 8 bits.
        constexpr uint32_t kInstanceCustomIndexMask = 0xFFFFFF;
        // A ray skips an instance when the mask and the ray's cull mask share no bit; with all
        // eight set, any non-zero cull mask reaches it.
        constexpr uint32_t kInstanceVisibleToAll    = 0xFF;
        constexpr uint32_t kTrianglesPerIndex       = 3;
        // Most bytes one vkCmdUpdateBuffer may write.
        constexpr VkDeviceSize kMaxUpdateBufferBytes = 65536;

        // Lets a loop pick a row out of a column vector; any index other than 0 to 2 gives w.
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

        // A null buffer gives address 0, which Vulkan treats as no address.
        VkDeviceAddress BufferAddress(const Buffer* pBuffer)
        {
            return pBuffer ? pBuffer->GetResource()->GetImpl()->GetDeviceAddress() : 0;
        }

        // Build sizes come as 64-bit values; the buffer records hold 32 bits.
        uint32_t CheckedBufferSize(VkDeviceSize size, const wchar_t* what)
        {
            // A plain cast would drop the high bits and give a buffer smaller than the build
            // writes to.
            if (size > UINT32_MAX)
                CriticalError(L"%ls needs %llu bytes, more than one buffer can hold.", what, static_cast<unsigned long long>(size));
            return static_cast<uint32_t>(size);
        }

        // The device's scratch alignment; queried here when the ray-tracing pipeline feature
        // (which fills the device's copy) is missing but acceleration structures are present.
        uint32_t ScratchAlignment(const DeviceInternal* pDevice)
        {
            if (pDevice->GetMinAccelerationStructureScratchOffsetAlignment() != 0)
                return pDevice->GetMinAccelerationStructureScratchOffsetAlignment();
            if (!pDevice->HasAccelerationStructures())
                return 0;
            VkPhysicalDeviceAccelerationStructurePropertiesKHR asProps =
                MakeVkStruct<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
            VkPhysicalDeviceProperties2 props = MakeVkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
            // The driver fills asProps through this chain, so it must be linked before the query.
            props.pNext                       = &asProps;
            vkGetPhysicalDeviceProperties2(pDevice->VKPhysicalDevice(), &props);
            return asProps.minAccelerationStructureScratchOffsetAlignment;
        }

        // A global barrier that names no buffer: it orders every memory access of the given kinds
        // between the two stage sets.
        void RecordMemoryBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages, VkAccessFlags srcAccess,
                                 VkPipelineStageFlags dstStages, VkAccessFlags dstAccess)
        {
            VkMemoryBarrier barrier = MakeVkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            barrier.srcAccessMask   = srcAccess;
            barrier.dstAccessMask   = dstAccess;
            vkCmdPipelineBarrier(commandBuffer, srcStages, dstStages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        }
    } // namespace

    // The single gate for this feature: it gives null without a framework, a device, the feature
    // itself or any of the five entry points used here. Code that gets a device from it may call
    // them without further checks.
    DeviceInternal* GetAccelerationStructureDevice()
    {
        if (!GetFramework() || !GetDevice())
            return nullptr;
        DeviceInternal* pDevice = GetDevice()->GetImpl();
        const bool loaded = pDevice->m_vkGetAccelerationStructureBuildSizesKHR && pDevice->m_vkCreateAccelerationStructureKHR &&
                            pDevice->m_vkDestroyAccelerationStructureKHR && pDevice->m_vkGetAccelerationStructureDeviceAddressKHR &&
                            pDevice->m_vkCmdBuildAccelerationStructuresKHR;
        return pDevice->HasAccelerationStructures() && loaded ? pDevice : nullptr;
    }

    // Fills one record of the top-level build input. A translation of (5, 6, 7) sits in Columns[3]
    // and ends up as the last entry of rows 0, 1 and 2; the fourth row of the matrix is dropped,
    // so the transform has to be affine.
    VkAccelerationStructureInstanceKHR MakeASInstance(const Mat4& transform, uint32_t instanceIndex, uint64_t blasAddress)
    {
        VkAccelerationStructureInstanceKHR instance = {};
        // The record holds the first three rows; the matrix keeps columns.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                instance.transform.matrix[row][column] = Component(transform.Columns[column], row);
        // Only the low 24 bits reach shaders: 0x1000002 would arrive as 2.
        instance.instanceCustomIndex                    = instanceIndex & kInstanceCustomIndexMask;
        instance.mask                                   = kInstanceVisibleToAll;
        instance.instanceShaderBindingTableRecordOffset = 0;
        // Rays hit triangles from both sides, even when they ask for facing culling.
        instance.flags                                  = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
        // Address 0 makes the instance inactive: it keeps its place in the list, but no ray hits
        // it.
        instance.accelerationStructureReference         = blasAddress;
        return instance;
    }

    // [SECTION] Buffers and handles

    std::unique_ptr<Buffer> CreateASBackingBuffer(uint32_t size, const wchar_t* name)
    {
        BufferDesc desc;
        desc.Type      = BufferType::AccelerationStructure;
        desc.Flags     = ResourceFlags::AllowUnorderedAccess;
        desc.Size      = size;
        desc.Alignment = 0;
        desc.Name      = name ? name : L"";
        // The buffer starts in the acceleration structure state, while the scratch buffer below
        // starts as unordered access, matching how a build uses each.
        return Buffer::CreateBufferResource(&desc, ResourceState::RTAccelerationStruct);
    }

    std::unique_ptr<Buffer> CreateASScratchBuffer(uint32_t size, const wchar_t* name)
    {
        BufferDesc desc;
        desc.Type      = BufferType::Data;
        desc.Flags     = ResourceFlags::AllowUnorderedAccess;
        desc.Size      = size;
        // Builds use the start of this buffer as their scratch address, so the buffer itself must
        // meet the device's scratch alignment. The device is used without a check, so call this
        // only after GetAccelerationStructureDevice has returned one.
        desc.Alignment = ScratchAlignment(GetDevice()->GetImpl());
        desc.Name      = name ? name : L"";
        return Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess);
    }

    // Places a structure at the start of a buffer that the caller keeps owning. The buffer must
    // hold at least size bytes and outlive the handle. Any structure held before is destroyed
    // first, so a handle can be reused.
    void AccelerationStructureHandle::Create(DeviceInternal* pDevice, VkBuffer buffer, VkDeviceSize size,
                                             VkAccelerationStructureTypeKHR type, const wchar_t* name)
    {
        Reset();
        VkAccelerationStructureCreateInfoKHR info =
            MakeVkStruct<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
        info.buffer = buffer;
        info.offset = 0;
        info.size   = size;
        info.type   = type;
        VK_CHECK(pDevice->m_vkCreateAccelerationStructureKHR(pDevice->VKDevice(), &info, nullptr, &m_handle));
        // Device and destroy function are kept so that Reset can work later without the
        // DeviceInternal.
        m_device  = pDevice->VKDevice();
        m_destroy = pDevice->m_vkDestroyAccelerationStructureKHR;

        VkAccelerationStructureDeviceAddressInfoKHR addressInfo =
            MakeVkStruct<VkAccelerationStructureDeviceAddressInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR);
        addressInfo.accelerationStructure = m_handle;
        // This address, not the handle, is what instance records store to refer to a bottom-level
        // structure.
        m_address = pDevice->m_vkGetAccelerationStructureDeviceAddressKHR(m_device, &addressInfo);
        pDevice->SetResourceName(VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_KHR, reinterpret_cast<uint64_t>(m_handle), name);
    }

    void AccelerationStructureHandle::Reset()
    {
        // A structure exists only where the entry points were loaded; keep it that way at the end.
        if (m_handle != VK_NULL_HANDLE && m_destroy)
            m_destroy(m_device, m_handle, nullptr);
        // Clearing everything makes a second Reset do nothing, which matters because Create,
        // InitBufferResources and the destructors all call it.
        m_handle  = VK_NULL_HANDLE;
        m_address = 0;
        m_device  = VK_NULL_HANDLE;
        m_destroy = nullptr;
    }

    // [SECTION] Bottom level

    std::unique_ptr<BLAS> BLAS::CreateBLAS()
    {
        return std::make_unique<BLASInternal>();
    }

    BLASInternal::~BLASInternal()
    {
        // Before the backing buffer it lives in.
        m_handle.Reset();
    }

    // Appends one geometry per usable surface, and nothing is built yet. The three vectors grow
    // together, so an index means the same geometry in each. Only the device addresses of the
    // mesh's buffers are stored, so those buffers must live until the GPU has run the build. Call
    // it before InitBufferResources, which sizes the structure from these vectors.
    void BLASInternal::AddGeometry(const Mesh* pMesh)
    {
        for (const std::unique_ptr<Surface>& pSurface : pMesh->Surfaces)
        {
            // Translucent surfaces are not part of the structure, so rays pass through them.
            if (pSurface->HasTranslucency())
                continue;
            const VertexBufferInformation& positions = pSurface->VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
            const IndexBufferInformation&  indices   = pSurface->IndexBuffer;

            VkAccelerationStructureGeometryKHR geometry =
                MakeVkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
            geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
            // Opaque geometry is accepted as a hit without running any-hit shaders, unless a ray
            // or instance flag overrides it.
            geometry.flags        = VK_GEOMETRY_OPAQUE_BIT_KHR;
            VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
            triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;

            // A geometry the device cannot read is left out: building it would be invalid.
            bool usable = true;
            if (positions.Format == ResourceFormat::RGB32_FLOAT && positions.pBuffer && positions.Count > 0)
            {
                triangles.vertexFormat             = VK_FORMAT_R32G32B32_SFLOAT;
                triangles.vertexData.deviceAddress = BufferAddress(positions.pBuffer.get());
                triangles.vertexStride             = positions.pBuffer->GetAddressInfo().StrideInBytes;
                // This is the highest vertex index, not a count: 100 vertices give 99. The Count >
                // 0 test above keeps the subtraction from wrapping.
                triangles.maxVertex                = positions.Count - 1;
            }
            else
            {
                LogError(L"Unsupported resource format for ray tracing vertices");
                usable = false;
            }
            if ((indices.Format == ResourceFormat::R16_UINT || indices.Format == ResourceFormat::R32_UINT) && indices.pBuffer)
            {
                triangles.indexType = indices.Format == ResourceFormat::R16_UINT ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
                triangles.indexData.deviceAddress = BufferAddress(indices.pBuffer.get());
            }
            else
            {
                LogError(L"Unsupported resource format for ray tracing indices");
                usable = false;
            }
            // Tested only after both checks, so a surface with bad vertices and bad indices logs
            // both errors.
            if (!usable)
                continue;

            // Whole triangles only: 36 indices give 12, and so do 37.
            const uint32_t primitives = indices.Count / kTrianglesPerIndex;
            m_geometries.push_back(geometry);
            m_maxPrimitiveCounts.push_back(primitives);
            // The three offsets are zero because the addresses above already point at the start of
            // the data.
            m_buildRanges.push_back({ primitives, 0, 0, 0 });
        }
    }

    // Serves both the size query and the build, so type, flags and geometry are the same in both,
    // as the reported sizes require. For the query the destination and scratch address may still
    // be empty, since Vulkan ignores them there. The result points into m_geometries and must be
    // used before that vector changes.
    VkAccelerationStructureBuildGeometryInfoKHR BLASInternal::MakeBuildInfo() const
    {
        VkAccelerationStructureBuildGeometryInfoKHR info =
            MakeVkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
        info.type                     = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        // Asks for a structure that is quicker to trace, at the price of a slower build.
        info.flags                    = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
        info.mode                     = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.geometryCount            = static_cast<uint32_t>(m_geometries.size());
        info.pGeometries              = m_geometries.data();
        info.dstAccelerationStructure = m_handle.Get();
        info.scratchData.deviceAddress = m_scratchAddress;
        return info;
    }

    // Asks the device for the sizes, creates both buffers, places the structure in the backing
    // buffer and notes the scratch address for Build. The sizes fit only the geometry added so
    // far.
    void BLASInternal::InitBufferResources()
    {
        DeviceInternal* pDevice = GetAccelerationStructureDevice();
        // Inert without acceleration structures; without geometry there is nothing to build,
        // and instances of an unbuilt structure are inactive.
        if (!pDevice || m_geometries.empty())
            return;

        const VkAccelerationStructureBuildGeometryInfoKHR info = MakeBuildInfo();
        VkAccelerationStructureBuildSizesInfoKHR sizes =
            MakeVkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
        // Takes one maximum triangle count per geometry, in the same order as info.pGeometries.
        pDevice->m_vkGetAccelerationStructureBuildSizesKHR(pDevice->VKDevice(), VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                                           m_maxPrimitiveCounts.data(), &sizes);

        // The old structure lives in the old backing buffer, so it has to go before that buffer is
        // replaced below.
        m_handle.Reset();
        m_pScratchBuffer = CreateASScratchBuffer(CheckedBufferSize(sizes.buildScratchSize, L"AS::BLAS_ScratchBuffer"),
                                                 L"AS::BLAS_ScratchBuffer");
        m_pBackingBuffer = CreateASBackingBuffer(CheckedBufferSize(sizes.accelerationStructureSize, L"AS::BLAS_BackingResource"),
                                                 L"AS::BLAS_BackingResource");
        m_handle.Create(pDevice, m_pBackingBuffer->GetResource()->GetImpl()->VKBuffer(), sizes.accelerationStructureSize,
                        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, L"AS::BLAS");
        m_scratchAddress = BufferAddress(m_pScratchBuffer.get());
    }

    // Records the build and does not wait for it. No barrier is added here; the first barrier in
    // TLASInternal::Build makes these writes visible to a top-level build recorded later on the
    // same queue. The scratch buffer has to stay alive until the GPU is done.
    void BLASInternal::Build(CommandList* pCmdList)
    {
        if (m_handle.Get() == VK_NULL_HANDLE)
            return;
        const VkAccelerationStructureBuildGeometryInfoKHR info    = MakeBuildInfo();
        // The command takes an array of pointers, one per structure, each leading to one range per
        // geometry; with one structure, the address of this pointer is that array.
        const VkAccelerationStructureBuildRangeInfoKHR*   pRanges = m_buildRanges.data();
        pCmdList->GetImpl()->GetDevice()->m_vkCmdBuildAccelerationStructuresKHR(pCmdList->GetImpl()->VKCmdBuffer(), 1, &info, &pRanges);
    }

    // [SECTION] Top level

    TLASInternal::TLASInternal()
    {
        // This is the only place where the top-level buffers and handle are made. An object
        // constructed while no device is available therefore stays inert, and Build returns early.
        DeviceInternal* pDevice = GetAccelerationStructureDevice();
        if (!pDevice)
            return;
        m_pScratchBuffer = CreateASScratchBuffer(kTLASBufferSize, L"AS::TLAS_ScratchBuffer");
        m_pBackingBuffer = CreateASBackingBuffer(kTLASBufferSize, L"AS::TLAS_BackingResource");
        // The structure takes the whole fixed buffer, as the number of instances is not known yet;
        // Build checks that the actual number fits.
        m_handle.Create(pDevice, m_pBackingBuffer->GetResource()->GetImpl()->VKBuffer(), kTLASBufferSize,
                        VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, L"AS::TLAS");

        const BufferDesc instanceDesc = BufferDesc::Data(L"InstanceBuffer", kTLASBufferSize, kASInstanceSize, 0,
                                                         ResourceFlags::AllowUnorderedAccess);
        m_pInstanceBuffer = Buffer::CreateBufferResource(&instanceDesc, ResourceState::Common);
    }

    TLASInternal::~TLASInternal()
    {
        // Destroys the structure while its backing buffer, a member, still exists.
        m_handle.Reset();
    }

    // Adds a record to the host-side list; the GPU sees it only after Build. The address of the
    // bottom level is copied now, so its InitBufferResources must have run before, and running it
    // again makes this record stale.
    void TLASInternal::AddInstance(const BLAS* pBlas, const Mat4* pTransform, uint32_t instanceIndex)
    {
        if (m_instances.size() >= kMaxTLASInstances)
        {
            if (!m_limitReported)
                LogError(L"A top-level acceleration structure holds at most %u instances; further instances are left out.",
                         kMaxTLASInstances);
            // Keeps the error from being logged again for each further instance.
            m_limitReported = true;
            return;
        }
        const auto* pInternal = static_cast<const BLASInternal*>(pBlas);
        // A null transform means identity, and a null bottom level gives address 0, hence an
        // inactive instance.
        m_instances.push_back(MakeASInstance(pTransform ? *pTransform : Mat4::Identity(), instanceIndex,
                                             pInternal ? pInternal->GetAddress() : 0));
    }

    // Checks the sizes, copies the instances into their buffer on the command list, then builds
    // from it, with a barrier before, between and after. With no instances or no handle it records
    // nothing.
    void TLASInternal::Build(CommandList* pCmdList)
    {
        if (m_instances.empty() || m_handle.Get() == VK_NULL_HANDLE)
            return;
        GPUScopedProfileCapture capture(pCmdList, L"TLAS::Build");
        DeviceInternal* pDevice       = pCmdList->GetImpl()->GetDevice();
        VkCommandBuffer commandBuffer = pCmdList->GetImpl()->VKCmdBuffer();
        const uint32_t  instanceCount = static_cast<uint32_t>(m_instances.size());

        VkAccelerationStructureGeometryKHR geometry =
            MakeVkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
        geometry.geometryType                       = VK_GEOMETRY_TYPE_INSTANCES_KHR;
        geometry.geometry.instances.sType           = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
        // The buffer holds the instance records themselves, one after another, not addresses of
        // records.
        geometry.geometry.instances.arrayOfPointers = VK_FALSE;
        geometry.geometry.instances.data.deviceAddress = BufferAddress(m_pInstanceBuffer.get());

        VkAccelerationStructureBuildGeometryInfoKHR info =
            MakeVkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
        info.type                      = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        info.mode                      = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.dstAccelerationStructure  = m_handle.Get();
        // A top-level structure takes exactly one geometry of the instances type; the number of
        // instances goes into the build range instead.
        info.geometryCount             = 1;
        info.pGeometries               = &geometry;
        info.scratchData.deviceAddress = BufferAddress(m_pScratchBuffer.get());

        // The fixed buffers must hold what this many instances need on this device.
        VkAccelerationStructureBuildSizesInfoKHR sizes =
            MakeVkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
        pDevice->m_vkGetAccelerationStructureBuildSizesKHR(pDevice->VKDevice(), VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                                           &instanceCount, &sizes);
        // Leaves before the copy and the build are recorded, so neither the instance buffer nor
        // the structure is touched.
        if (sizes.accelerationStructureSize > kTLASBufferSize || sizes.buildScratchSize > kTLASBufferSize)
        {
            LogError(L"A top-level acceleration structure of %u instances needs more than its %u-byte buffers; it is not built.",
                     instanceCount, kTLASBufferSize);
            return;
        }

        // The instances are written in the list's own order, so an earlier build or trace on it
        // (or on an earlier frame of this queue) never sees the next frame's instances; the main
        // thread does not wait for an upload either.
        RecordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR,
                            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR |
                                VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR);
        const VkBuffer     instanceBuffer = m_pInstanceBuffer->GetResource()->GetImpl()->VKBuffer();
        // One update command is limited in size, so the loop splits the data. With Vulkan's
        // 64-byte records, 1500 instances are 96000 bytes, written as 65536 at offset 0 and 30464
        // at offset 65536.
        const VkDeviceSize totalBytes     = static_cast<VkDeviceSize>(instanceCount) * kASInstanceSize;
        // The records are read as raw bytes, so kASInstanceSize must equal the size of the Vulkan
        // record. vkCmdUpdateBuffer copies the bytes into the command buffer while recording, so
        // the list may be cleared before the GPU runs.
        const auto*        pBytes         = reinterpret_cast<const uint8_t*>(m_instances.data());
        for (VkDeviceSize offset = 0; offset < totalBytes; offset += kMaxUpdateBufferBytes)
            vkCmdUpdateBuffer(commandBuffer, instanceBuffer, offset, std::min(kMaxUpdateBufferBytes, totalBytes - offset), pBytes + offset);
        // The build reads its input buffers as shader reads in the build stage, hence this access
        // flag. Without the barrier it could read instances that are not written yet.
        RecordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, VK_ACCESS_SHADER_READ_BIT);

        // For instance geometry the primitive count is the number of instances.
        VkAccelerationStructureBuildRangeInfoKHR        range  = { instanceCount, 0, 0, 0 };
        const VkAccelerationStructureBuildRangeInfoKHR* pRange = &range;
        pDevice->m_vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &info, &pRange);

        // What the UAV barrier on the backing buffer means here: the build completes before any
        // later trace or build reads the structure.
        RecordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                            VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                            VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_SHADER_READ_BIT);
    }

    // [SECTION] Manager

    std::unique_ptr<ASManager> ASManager::CreateASManager()
    {
        return std::make_unique<ASManagerInternal>();
    }

    // The top level is created together with the manager, so the device should be ready by then
    // for ray tracing to work.
    ASManagerInternal::ASManagerInternal()
        : m_pTLAS(std::make_unique<TLASInternal>())
    {
    }

    ASManagerInternal::~ASManagerInternal() = default;

    // Rebuilds the instance list from scratch and records the top-level build. The queue is
    // drained in order, so an instance has to be queued again to appear in the next update.
    void ASManagerInternal::Update(CommandList* pCmdList)
    {
        m_pTLAS->ClearInstances();
        while (!m_pendingInstances.empty())
        {
            // Copied, because pop_front destroys the element that front refers to.
            const PendingInstance pending = m_pendingInstances.front();
            m_pendingInstances.pop_front();
            if (!pending.pMesh)
                continue;
            // The transform is read only here, so the queued pointer must stay valid until this
            // call. MeshIndex becomes the custom index that shaders read on a hit. A mesh without
            // a bottom level is still added, as an inactive instance.
            m_pTLAS->AddInstance(pending.pMesh->pBLAS.get(), pending.pTransform, pending.pMesh->MeshIndex);
        }
        m_pTLAS->Build(pCmdList);
    }

} // namespace vessra
