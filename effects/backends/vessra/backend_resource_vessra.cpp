/*
 * Hands out the resource indices that effects use in place of framework pointers, and keeps the
 * record behind each index. Created resources come from the framework's pool and take indices and
 * storage view slots from the bottom of their context's range, while registered ones belong to the
 * caller and take them from the top, until the two meet. Creation writes the storage views at once
 * and, when there is initial data, fills a second record with a staging buffer and schedules a
 * copy between the two. Registration reserves view slots without writing them. Later calls reach a
 * record through GetResourceRecordVessra, and ReleaseResourceVessra empties it.
 */
#include "backend_resource_vessra.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/copy_resource.h"
#include "render/dynamic_resource_pool.h"
#include "render/gpu_resource.h"
#include "render/resource_view.h"
#include "render/texture.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace lumora
{
    using namespace vessra;

    namespace
    {
        // The order of the tests matters: the id must be known to be in range before the slot
        // array is read with it. Null stands for no backend, a bad id or a slot not in use, and
        // callers turn it into an invalid argument error.
        EffectContextVessra* LiveSlot(BackendContextVessra* context, uint32_t effectContextId)
        {
            if (context == nullptr || effectContextId >= GetMaxContextsVessra() || !context->contexts[effectContextId].inUse)
                return nullptr;
            return &context->contexts[effectContextId];
        }

        // Bits without a test here are dropped; LUM_RESOURCE_USAGE_ARRAYVIEW, for one, affects the
        // choice of view and type but not how the object is created.
        ResourceFlags FlagsFromUsage(LumResourceUsage usage)
        {
            ResourceFlags flags = ResourceFlags::None;
            if (usage & LUM_RESOURCE_USAGE_RENDERTARGET)
                flags |= ResourceFlags::AllowRenderTarget;
            if (usage & LUM_RESOURCE_USAGE_DEPTHTARGET)
                flags |= ResourceFlags::AllowDepthStencil;
            if (usage & LUM_RESOURCE_USAGE_UAV)
                flags |= ResourceFlags::AllowUnorderedAccess;
            if (usage & LUM_RESOURCE_USAGE_INDIRECT)
                flags |= ResourceFlags::AllowIndirect;
            return flags;
        }

        // Buffers take another path in CreateResourceVessra, so a type without a case gives
        // Unknown.
        TextureResourceDimension DimensionOf(LumResourceType type)
        {
            switch (type)
            {
            case LUM_RESOURCE_TYPE_TEXTURE1D:    return TextureResourceDimension::Texture1D;
            case LUM_RESOURCE_TYPE_TEXTURE2D:    return TextureResourceDimension::Texture2D;
            case LUM_RESOURCE_TYPE_TEXTURE_CUBE: return TextureResourceDimension::CubeMap;
            case LUM_RESOURCE_TYPE_TEXTURE3D:    return TextureResourceDimension::Texture3D;
            default:                             return TextureResourceDimension::Unknown;
            }
        }

        // The reverse of DimensionOf, with one twist: a cube registered for array views is
        // reported as a 2D texture, in line with the Texture2DArray dimension
        // GetViewDimensionVessra picks for that usage.
        LumResourceType TypeOf(TextureResourceDimension dimension, LumResourceUsage usage)
        {
            switch (dimension)
            {
            case TextureResourceDimension::Texture1D: return LUM_RESOURCE_TYPE_TEXTURE1D;
            case TextureResourceDimension::Texture2D: return LUM_RESOURCE_TYPE_TEXTURE2D;
            case TextureResourceDimension::Texture3D: return LUM_RESOURCE_TYPE_TEXTURE3D;
            case TextureResourceDimension::CubeMap:
                return (usage & LUM_RESOURCE_USAGE_ARRAYVIEW) ? LUM_RESOURCE_TYPE_TEXTURE2D : LUM_RESOURCE_TYPE_TEXTURE_CUBE;
            default: return static_cast<LumResourceType>(0);
            }
        }

        // One storage view per mip in both view tables, from the record's first descriptor.
        void WriteUavViews(BackendContextVessra* context, const BackendResourceVessra& record)
        {
            // Both tables get the same views at the same positions, so one descriptor number
            // serves for either. The record must already hold its resource, usage, first
            // descriptor and count.
            const GPUResource* resource = record.resource;
            if (const Buffer* buffer = resource->GetBuffer())
            {
                context->gpuViews->BindBufferResource(resource, buffer->GetDesc(), ResourceViewType::BufferUAV, -1, -1,
                                                      record.uavDescriptor);
                context->cpuViews->BindBufferResource(resource, buffer->GetDesc(), ResourceViewType::BufferUAV, -1, -1,
                                                      record.uavDescriptor);
                return;
            }
            const TextureDesc&     desc      = resource->GetTexture()->GetDesc();
            const TextureDimension dimension = desc.Dimension == TextureResourceDimension::CubeMap
                                                   ? TextureDimension::TextureCube
                                                   : GetViewDimensionVessra(desc, record.description.usage, true);
            // Mip m sits at uavDescriptor + m: a texture with 4 mips and first descriptor 70 fills
            // 70 to 73.
            for (uint32_t mip = 0; mip < record.uavDescriptorCount; ++mip)
            {
                context->gpuViews->BindTextureResource(resource, desc, ResourceViewType::TextureUAV, dimension,
                                                       static_cast<int32_t>(mip), -1, -1, record.uavDescriptor + mip);
                context->cpuViews->BindTextureResource(resource, desc, ResourceViewType::TextureUAV, dimension,
                                                       static_cast<int32_t>(mip), -1, -1, record.uavDescriptor + mip);
            }
        }
    } // namespace

    // Reading stops at the terminator or after LUM_NAME_LENGTH units, so a name that fills its
    // array needs no terminator. A null name gives an empty string.
    std::wstring WidenVessra(const LumChar* name)
    {
        std::wstring wide;
        if (name == nullptr)
            return wide;
        for (uint32_t i = 0; i < LUM_NAME_LENGTH && name[i] != 0; ++i)
        {
            uint32_t unit = name[i];
            // A high surrogate followed by a low one is joined into one code point: 0xD83D and
            // 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The bound on i + 1 keeps the look
            // ahead inside the array, and ++i consumes the second half. An unpaired surrogate
            // passes through unchanged.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < LUM_NAME_LENGTH && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000)
                unit = 0x10000 + ((unit - 0xD800) << 10) + (name[++i] - 0xDC00);
            wide.push_back(static_cast<wchar_t>(unit));
        }
        return wide;
    }

    // A stored count of 0 stands for a full chain, which is worked out from the size.
    uint32_t GetMipCountVessra(const TextureDesc& desc)
    {
        if (desc.MipCount != 0)
            return desc.MipCount;
        uint32_t largest = std::max(desc.Width, desc.Height);
        // Depth counts for 3D textures alone, because elsewhere the field holds array slices, and
        // those do not shrink from mip to mip.
        if (desc.Dimension == TextureResourceDimension::Texture3D)
            largest = std::max(largest, desc.DepthOrArraySize);
        // The bit width of the largest side is the length of the chain down to 1: 1920 x 1080 has
        // 11 mips, since 1920 needs 11 bits. Raising the side to at least 1 gives a zero size one
        // mip instead of none.
        return static_cast<uint32_t>(std::bit_width(std::max(largest, 1u)));
    }

    // The array usage forces an array view even on a texture with a single slice, so that the view
    // matches a shader that declares an array.
    TextureDimension GetViewDimensionVessra(const TextureDesc& desc, LumResourceUsage usage, bool write)
    {
        const bool arrayView = (usage & LUM_RESOURCE_USAGE_ARRAYVIEW) != 0;
        switch (desc.Dimension)
        {
        case TextureResourceDimension::Texture1D:
            return desc.DepthOrArraySize > 1 || arrayView ? TextureDimension::Texture1DArray : TextureDimension::Texture1D;
        case TextureResourceDimension::Texture2D:
            return desc.DepthOrArraySize > 1 || arrayView ? TextureDimension::Texture2DArray : TextureDimension::Texture2D;
        case TextureResourceDimension::Texture3D:
            return TextureDimension::Texture3D;
        case TextureResourceDimension::CubeMap:
            // A cube is viewed as a cube when it is read without the array usage; otherwise its
            // faces are addressed as slices of a 2D array.
            return write || arrayView ? TextureDimension::Texture2DArray : TextureDimension::TextureCube;
        default:
            return TextureDimension::Unknown;
        }
    }

    void ReleaseResourceVessra(BackendResourceVessra& record)
    {
        GPUResource* resource = record.resource;
        // The record is emptied before the object goes away, so the table holds no pointer to it
        // during or after the release. An already empty record ends at the null test.
        record                = {};
        if (resource == nullptr)
            return;
        // Staging buffers of initial data were taken over from their CopyResource.
        if (resource->GetOwnerType() == OwnerType::Memory)
            std::unique_ptr<GPUResource> staging(resource);
        else
            GetDynamicResourcePool()->DestroyResource(resource);
    }

    // Both limits, indices and storage views, are tested before the pool is asked for an object. A
    // refused call therefore has nothing to free and leaves the slot's counters where they were.
    LumErrorCode CreateResourceVessra(LumInterface* backendInterface, const LumCreateResourceDescription* createDescription,
                                      uint32_t effectContextId, LumResourceInternal* outResource)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (createDescription == nullptr || outResource == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        EffectContextVessra* slot = LiveSlot(context, effectContextId);
        if (slot == nullptr)
            return LUM_ERROR_INVALID_ARGUMENT;
        *outResource = LUM_RESOURCE_NONE;

        const LumResourceDescription& description = createDescription->resourceDescription;
        // A pointer without a size, or a size without a pointer, counts as no data.
        const bool     withData = createDescription->initData != nullptr && createDescription->initDataSize != 0;
        const bool     isBuffer = description.type == LUM_RESOURCE_TYPE_BUFFER;
        // Initial data costs a second index for the staging buffer, and both are checked for
        // together. With the next created index at 62 and the next registered one at 63, the pair
        // still fits as 62 + 2 = 64; from 63 it would be refused, while a single resource would
        // fit.
        const uint32_t indices  = withData ? 2 : 1;
        const std::wstring name = WidenVessra(createDescription->name);

        // The per-context limits: created indices grow up, registered ones down, and neither may
        // pass the other (63 resources, 64 storage views together).
        if (slot->nextCreatedIndex + indices > slot->nextRegisteredIndex + 1)
        {
            LogError(L"LUMInterface: Vessra: no resource index left in effect context %u for %ls.", effectContextId, name.c_str());
            return LUM_ERROR_OUT_OF_RANGE;
        }

        // 1-3. Index, state and flags.
        const LumResourceStates state = withData && createDescription->heapType != LUM_HEAP_TYPE_UPLOAD
                                            ? LUM_RESOURCE_STATE_COPY_DEST
                                            : createDescription->initialState;
        const ResourceState frameworkState = GetVessraStateFromResourceState(state);
        const ResourceFlags flags          = FlagsFromUsage(description.usage);

        // 4-6. The object from the pool.
        GPUResource* resource  = nullptr;
        uint32_t     uavCount  = 0;
        uint32_t     mipCount  = description.mipCount;
        if (isBuffer)
        {
            // For a buffer, width, height and depth carry size, stride and alignment, as
            // RegisterResourceVessra fills them in when it describes one.
            BufferDesc desc = BufferDesc::Data(name.c_str(), description.width, description.height, description.depth, flags);
            const bool uav  = HasFlag(flags, ResourceFlags::AllowUnorderedAccess);
            uavCount        = uav ? 1 : 0;
            if (uavCount > 0 && slot->nextCreatedUavDescriptor + uavCount > slot->nextRegisteredUavDescriptor + 1)
            {
                LogError(L"LUMInterface: Vessra: no storage view left in effect context %u for %ls.", effectContextId, name.c_str());
                return LUM_ERROR_OUT_OF_RANGE;
            }
            resource = GetDynamicResourcePool()->CreateBuffer(&desc, frameworkState)->GetResource();
        }
        else
        {
            TextureDesc desc;
            desc.Format           = GetVessraFormatFromSurfaceFormat(description.format);
            desc.Flags            = flags;
            desc.Width            = description.width;
            desc.Dimension        = DimensionOf(description.type);
            // A 1D texture gets height 1 whatever the caller wrote.
            desc.Height           = description.type == LUM_RESOURCE_TYPE_TEXTURE1D ? 1 : description.height;
            // The caller counts whole cubes and the framework counts faces, so a depth of 2
            // becomes 12 slices.
            desc.DepthOrArraySize = description.type == LUM_RESOURCE_TYPE_TEXTURE_CUBE ? description.depth * 6 : description.depth;
            desc.MipCount         = description.mipCount;
            desc.Name             = name;
            // This turns a requested count of 0 into the real one before views are counted: a 256
            // x 256 storage texture needs 9 of them.
            mipCount              = GetMipCountVessra(desc);
            uavCount              = HasFlag(flags, ResourceFlags::AllowUnorderedAccess) ? mipCount : 0;
            // Both counters name the next free slot, hence the + 1. With 60 next from below and 63
            // next from above, 4 views fit and 5 do not.
            if (uavCount > 0 && slot->nextCreatedUavDescriptor + uavCount > slot->nextRegisteredUavDescriptor + 1)
            {
                LogError(L"LUMInterface: Vessra: no storage view left in effect context %u for %ls.", effectContextId, name.c_str());
                return LUM_ERROR_OUT_OF_RANGE;
            }
            resource = GetDynamicResourcePool()->CreateTexture(&desc, frameworkState)->GetResource();
        }

        // The index is taken after the last check that can refuse the call, so refusals leave no
        // gaps in the range.
        const uint32_t         index  = slot->nextCreatedIndex++;
        BackendResourceVessra& record = context->resources[index];
        record                        = {};
        record.resource               = resource;
        // The description is kept as given, except that a texture's mip count is replaced by the
        // resolved one, so readers do not meet a 0 there.
        record.description            = description;
        if (!isBuffer)
            record.description.mipCount = mipCount;
        // Both fields record the state the object was really created in. With initial data outside
        // an upload heap that is COPY_DEST, not the initialState the caller asked for.
        record.initialState = state;
        record.currentState = state;

        // 7. Storage views of every mip, made once here.
        if (uavCount > 0)
        {
            // WriteUavViews reads the first descriptor and the count from the record, so both are
            // set before it runs.
            record.uavDescriptor      = slot->nextCreatedUavDescriptor;
            record.uavDescriptorCount = uavCount;
            slot->nextCreatedUavDescriptor += uavCount;
            WriteUavViews(context, record);
        }
        *outResource = static_cast<LumResourceInternal>(index);

        // 8. Initial data: a staging buffer at the next index and a copy job from it.
        if (withData)
        {
            std::unique_ptr<CopyResource> copy = CopyResource::CreateCopyResource(
                resource, createDescription->initData, createDescription->initDataSize, ResourceState::ShaderResource);
            // This index is certain to be free, because the limit check above counted two.
            const uint32_t         stagingIndex = slot->nextCreatedIndex++;
            BackendResourceVessra& staging      = context->resources[stagingIndex];
            staging                             = {};
            // The CopyResource dies at the end of this block, so the record takes over the staging
            // buffer and keeps it alive for the copy job. It lives until the record is released.
            staging.resource                    = copy->ReleaseStaging().release();
            // The staging record repeats the destination's description; it does not describe the
            // buffer itself.
            staging.description                 = description;
            staging.initialState                = LUM_RESOURCE_STATE_GENERIC_READ;
            staging.currentState                = LUM_RESOURCE_STATE_GENERIC_READ;

            LumGpuJobDescription job          = {};
            job.jobType                       = LUM_GPU_JOB_COPY;
            job.copyJobDescriptor.src         = static_cast<LumResourceInternal>(stagingIndex);
            job.copyJobDescriptor.dst         = static_cast<LumResourceInternal>(index);
            // The job names its ends by index, so both records are complete before it is handed
            // over. Going through the interface uses whichever scheduling callback is installed.
            backendInterface->fpScheduleGpuJob(backendInterface, &job);
        }
        return LUM_OK;
    }

    // Type, format and size are read from the framework object itself; the caller's description
    // contributes the usage alone. The object stays the caller's, and the record just points at
    // it.
    LumErrorCode RegisterResourceVessra(LumInterface* backendInterface, const LumResource* inResource, uint32_t effectContextId,
                                        LumResourceInternal* outResource)
    {
        BackendContextVessra* context = GetBackendContextVessra(backendInterface);
        if (inResource == nullptr || outResource == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        EffectContextVessra* slot = LiveSlot(context, effectContextId);
        if (slot == nullptr)
            return LUM_ERROR_INVALID_ARGUMENT;
        // The field is an untyped pointer, so the caller must have stored it as a GPUResource
        // pointer, not as one to a derived type.
        auto* resource = static_cast<GPUResource*>(inResource->resource);
        if (resource == nullptr)
        {
            *outResource = 0;
            // Registering nothing is a success with index 0, which GetResourceRecordVessra does
            // not accept as a live record, so later lookups find nothing.
            return LUM_OK;
        }
        const Buffer*  buffer  = resource->GetBuffer();
        const Texture* texture = resource->GetTexture();
        if (buffer == nullptr && texture == nullptr)
        {
            LogError(L"LUMInterface: Vessra: %ls is neither a buffer nor a texture and cannot be registered.",
                     resource->GetName().c_str());
            *outResource = 0;
            return LUM_ERROR_INVALID_ARGUMENT;
        }

        const LumResourceUsage usage = inResource->description.usage;
        LumResourceDescription description = {};
        uint32_t               uavCount    = 0;
        if (buffer != nullptr)
        {
            const BufferDesc& desc = buffer->GetDesc();
            description.type       = LUM_RESOURCE_TYPE_BUFFER;
            description.width      = desc.Size;
            description.height     = desc.Stride;
            description.depth      = desc.Alignment;
            description.usage      = usage;
        }
        else
        {
            const TextureDesc& desc = texture->GetDesc();
            description.type        = TypeOf(desc.Dimension, usage);
            description.format      = GetSurfaceFormatFromVessraFormat(desc.Format);
            description.width       = desc.Width;
            description.height      = desc.Height;
            description.depth       = desc.DepthOrArraySize;
            description.mipCount    = GetMipCountVessra(desc);
            description.usage       = usage;
            // The object's own flags decide whether view slots are reserved, not the usage passed
            // in. Buffers leave the count at 0 and get none.
            if (HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess))
                uavCount = description.mipCount;
        }

        // The same limits as in CreateResourceVessra, seen from the top. The indices are used up
        // once the next registered one has dropped below the next created one, for example 9
        // against 10.
        if (slot->nextRegisteredIndex < slot->nextCreatedIndex ||
            (uavCount > 0 && slot->nextRegisteredUavDescriptor + 1 < slot->nextCreatedUavDescriptor + uavCount))
        {
            LogError(L"LUMInterface: Vessra: no resource index or storage view left in effect context %u for %ls.",
                     effectContextId, resource->GetName().c_str());
            *outResource = 0;
            return LUM_ERROR_OUT_OF_RANGE;
        }

        // Counting down from the last index of the context's 64, context 1 gives its first
        // registered resource index 127.
        const uint32_t         index  = slot->nextRegisteredIndex--;
        BackendResourceVessra& record = context->resources[index];
        record                        = {};
        record.resource               = resource;
        record.description            = description;
        record.initialState           = inResource->state;
        record.currentState           = inResource->state;
        // The block is taken from the top but its first descriptor is the lowest, so mips count
        // upwards as they do for created resources. With 63 next and 5 mips, the texture gets 59
        // to 63 and the next block ends at 58.
        if (uavCount > 0)
        {
            // The views are written where a job uses them.
            record.uavDescriptor      = slot->nextRegisteredUavDescriptor - uavCount + 1;
            record.uavDescriptorCount = uavCount;
            slot->nextRegisteredUavDescriptor -= uavCount;
        }
        *outResource = static_cast<LumResourceInternal>(index);
        return LUM_OK;
    }

    // An index without a live record yields an empty LumResource with a null pointer.
    LumResource GetResourceVessra(LumInterface* backendInterface, LumResourceInternal index)
    {
        LumResource            resource = {};
        BackendResourceVessra* record   = GetResourceRecordVessra(GetBackendContextVessra(backendInterface), index);
        if (record == nullptr)
            return resource;
        resource.resource    = record->resource;
        // Asking through the interface means that a replaced description callback takes effect
        // here as well.
        resource.description = backendInterface->fpGetResourceDescription(backendInterface, index);
        resource.state       = record->currentState;
        return resource;
    }

    LumResourceDescription GetResourceDescriptionVessra(LumInterface* backendInterface, LumResourceInternal index)
    {
        BackendResourceVessra* record = GetResourceRecordVessra(GetBackendContextVessra(backendInterface), index);
        return record != nullptr ? record->description : LumResourceDescription{};
    }

    // Destroying an index that has no live record still succeeds, so repeating the call does no
    // harm. The slot's counters are not moved back, so neither the index nor its view slots become
    // free for reuse here.
    LumErrorCode DestroyResourceVessra(LumInterface* backendInterface, LumResourceInternal index)
    {
        BackendResourceVessra* record = GetResourceRecordVessra(GetBackendContextVessra(backendInterface), index);
        if (record != nullptr)
            ReleaseResourceVessra(*record);
        return LUM_OK;
    }

} // namespace lumora
