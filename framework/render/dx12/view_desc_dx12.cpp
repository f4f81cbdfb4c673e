/*
 * Translates requests for views of textures and buffers into Direct3D 12 view descriptions, and
 * checks that a view kind fits the heap and slot it is meant for. The two Make functions work
 * alike: they turn negative arguments into defaults, refuse requests that fail their checks, then
 * fill the member of view that matches the type. A refusal returns false and leaves a message in
 * ppError, while CheckViewSlot raises a critical error instead. No view is created here and no
 * state is kept, so turning a description into a descriptor is left to the caller.
 */
#include "view_desc_dx12.h"

#include "resource_format_dx12.h"

#include "core/assert.h"
#include "render/buffer.h"
#include "render/texture.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kCubeFaces = 6;

        // Decides what a negative array size means in MakeDX12TextureViewDesc: these dimensions
        // take all layers from the first slice on, the others take one. TextureCube counts as
        // layered because its six faces are layers.
        bool IsLayered(TextureDimension dimension)
        {
            return dimension == TextureDimension::Texture1DArray || dimension == TextureDimension::Texture2DArray ||
                   dimension == TextureDimension::Texture2DMSArray || dimension == TextureDimension::TextureCube ||
                   dimension == TextureDimension::TextureCubeArray;
        }

        // The format a view of the texture's format sees: shaders read depth as a colour format,
        // unordered access cannot be sRGB.
        DXGI_FORMAT GetViewFormat(ResourceFormat format, ResourceViewType type)
        {
            // Starts from the texture's typed format, since the resource itself may be typeless
            // and a view has to name a concrete format.
            const DXGI_FORMAT dxgi = GetDXGIFormat(format);
            // Attachments keep the typed form: a depth view needs D32_FLOAT or D16_UNORM, and an
            // sRGB target needs its sRGB format for the hardware to encode on write.
            if (type == ResourceViewType::DSV || type == ResourceViewType::RTV)
                return dxgi;
            switch (dxgi)
            {
            case DXGI_FORMAT_D32_FLOAT: return DXGI_FORMAT_R32_FLOAT;
            case DXGI_FORMAT_D16_UNORM: return DXGI_FORMAT_R16_UNORM;
            default: break;
            }
            return type == ResourceViewType::TextureUAV ? GetDXGINonSRGBFormat(dxgi) : dxgi;
        }

        // Lets a check store its message and return false in one statement. The pointer is kept,
        // not the text, so message must outlive the call; the callers here pass string literals.
        bool Refuse(const wchar_t** ppError, const wchar_t* message)
        {
            *ppError = message;
            return false;
        }

        const wchar_t* ViewTypeName(ResourceViewType type)
        {
            switch (type)
            {
            case ResourceViewType::CBV:        return L"CBV";
            case ResourceViewType::TextureSRV: return L"texture SRV";
            case ResourceViewType::BufferSRV:  return L"buffer SRV";
            case ResourceViewType::TextureUAV: return L"texture UAV";
            case ResourceViewType::BufferUAV:  return L"buffer UAV";
            case ResourceViewType::RTV:        return L"RTV";
            case ResourceViewType::DSV:        return L"DSV";
            case ResourceViewType::Sampler:    return L"sampler";
            }
            return L"unknown view";
        }
    } // namespace

    // Constant buffer, shader resource and unordered access views share two heap types, while
    // render target, depth and sampler views have one each. This follows Direct3D 12, where those
    // groups live in separate descriptor heap types.
    bool IsViewTypeAllowedInHeap(ResourceViewType type, ResourceViewHeapType heapType)
    {
        switch (type)
        {
        case ResourceViewType::CBV:
        case ResourceViewType::TextureSRV:
        case ResourceViewType::BufferSRV:
        case ResourceViewType::TextureUAV:
        case ResourceViewType::BufferUAV:
            return heapType == ResourceViewHeapType::GPUResourceView || heapType == ResourceViewHeapType::CPUResourceView;
        case ResourceViewType::RTV:
            return heapType == ResourceViewHeapType::CPURenderView;
        case ResourceViewType::DSV:
            return heapType == ResourceViewHeapType::CPUDepthView;
        case ResourceViewType::Sampler:
            return heapType == ResourceViewHeapType::GPUSamplerView;
        }
        return false;
    }

    void CheckViewSlot(ResourceViewType type, ResourceViewHeapType heapType, uint32_t index, uint32_t count)
    {
        if (index >= count)
            CriticalError(L"Binding resource out of the view bounds: slot %u of %u.", index, count);
        if (!IsViewTypeAllowedInHeap(type, heapType))
            CriticalError(L"Invalid view type for the heap type: a %ls cannot be written into heap type %u.", ViewTypeName(type),
                          static_cast<uint32_t>(heapType));
    }

    // Works in three stages: check the request, resolve mip and slice defaults, then fill one
    // description by type and dimension. A negative mip, arraySize or firstSlice asks for the
    // default. ppError is written on refusal and left alone on success. Fields not assigned below,
    // such as PlaneSlice and ResourceMinLODClamp, keep what view held on entry, so it should
    // arrive zeroed.
    bool MakeDX12TextureViewDesc(const D3D12_RESOURCE_DESC& resource, const TextureDesc& texture, ResourceViewType type,
                                 TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                                 DX12TextureViewDesc& view, const wchar_t** ppError)
    {
        if (type != ResourceViewType::TextureSRV && type != ResourceViewType::TextureUAV && type != ResourceViewType::RTV &&
            type != ResourceViewType::DSV)
            return Refuse(ppError, L"Unsupported texture resource binding requested");
        if (dimension == TextureDimension::Unknown || static_cast<uint32_t>(dimension) > static_cast<uint32_t>(TextureDimension::TextureCubeArray) ||
            static_cast<uint32_t>(dimension) == 1)
            return Refuse(ppError, L"Unsupported image view type");
        if (!HasDXGIFormat(texture.Format) || texture.Format == ResourceFormat::Unknown)
            return Refuse(ppError, L"The texture's format has no view form.");

        // Attachments and unordered access see exactly one mip: a whole-chain request means mip 0.
        const bool     singleMip = type != ResourceViewType::TextureSRV;
        // Taken from the resource because texture.MipCount may be 0, which asks for the full chain
        // and says nothing of its length.
        const uint32_t mips      = resource.MipLevels;
        if (mip >= static_cast<int32_t>(mips))
            return Refuse(ppError, L"The requested mip exceeds the number of mips of the texture.");
        const uint32_t firstMip = mip < 0 ? 0 : static_cast<uint32_t>(mip);
        // With 10 mips, a negative mip gives an SRV mips 0 to 9 and a render target mip 0 alone;
        // mip 3 gives either of them just mip 3.
        const uint32_t mipCount = mip < 0 && !singleMip ? mips : 1;

        const bool     resource3D = resource.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
        // A volume's DepthOrArraySize is its depth, which views address as W slices, so it counts
        // as one layer.
        const uint32_t layers     = resource3D ? 1u : resource.DepthOrArraySize;
        if (firstSlice >= static_cast<int32_t>(layers))
            return Refuse(ppError, L"The number of requested layers exceeds the number of available layers.");
        const uint32_t first = firstSlice < 0 ? 0 : static_cast<uint32_t>(firstSlice);
        // With 12 layers and first slice 4, a negative arraySize gives a Texture2DArray 8 layers
        // and a Texture2D one. An explicit size of 0 is refused, and the sum is taken in 64 bits
        // so that a large size cannot wrap past the check.
        uint32_t       count = 0;
        if (arraySize < 0)
            count = IsLayered(dimension) ? layers - first : 1;
        else if (arraySize == 0 || first + static_cast<uint64_t>(arraySize) > layers)
            return Refuse(ppError, L"The number of requested layers exceeds the number of available layers.");
        else
            count = static_cast<uint32_t>(arraySize);

        const bool cube = dimension == TextureDimension::TextureCube || dimension == TextureDimension::TextureCubeArray;
        // A TextureCube has to cover exactly six layers: on a 12-layer cube map a negative
        // arraySize from slice 0 resolves to 12 and is refused, while an arraySize of 6 passes.
        // TextureCubeArray accepts the 12 as two cubes.
        if (cube && (texture.Dimension != TextureResourceDimension::CubeMap || count % kCubeFaces != 0 ||
                     (dimension == TextureDimension::TextureCube && count != kCubeFaces)))
            return Refuse(ppError, L"A cube view needs a cube-compatible texture and six layers per cube.");
        if ((dimension == TextureDimension::Texture3D) != resource3D)
            return Refuse(ppError, L"Unsupported view dimension");

        view.Format = GetViewFormat(texture.Format, type);
        // Each mip halves the size, with 1 as the floor: a 256x64 texture at mip 7 is 2x1, where
        // the plain shift would give a height of 0.
        view.Width  = std::max<uint32_t>(1u, static_cast<uint32_t>(resource.Width >> firstMip));
        view.Height = std::max<uint32_t>(1u, resource.Height >> firstMip);
        // Depth shrinks with the mips as well, unlike an array size: a volume 32 deep has 8 W
        // slices at mip 2, and a WSize beyond that would be invalid.
        const uint32_t depth = resource3D ? std::max<uint32_t>(1u, resource.DepthOrArraySize >> firstMip) : 1u;

        // A plain dimension past slice 0 is seen through the array form with one slice.
        const bool one1D    = dimension == TextureDimension::Texture1D && first == 0;
        const bool is1D     = dimension == TextureDimension::Texture1D || dimension == TextureDimension::Texture1DArray;
        // Texture2DMS uses the plain 2D forms, which fits textures from GetDX12TextureDesc because
        // they are created with one sample. Texture2DMSArray reaches the final 2D array branches
        // in the same way.
        const bool one2D    = (dimension == TextureDimension::Texture2D || dimension == TextureDimension::Texture2DMS) && first == 0;

        switch (type)
        {
        case ResourceViewType::TextureSRV:
        {
            D3D12_SHADER_RESOURCE_VIEW_DESC& srv = view.Srv;
            srv.Format                           = view.Format;
            srv.Shader4ComponentMapping          = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            if (dimension == TextureDimension::Texture3D)
            {
                srv.ViewDimension             = D3D12_SRV_DIMENSION_TEXTURE3D;
                srv.Texture3D.MostDetailedMip = firstMip;
                srv.Texture3D.MipLevels       = mipCount;
            }
            else if (dimension == TextureDimension::TextureCube && first == 0)
            {
                // This form has no first-face field, so it serves a cube that starts at slice 0.
                srv.ViewDimension               = D3D12_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube.MostDetailedMip = firstMip;
                srv.TextureCube.MipLevels       = mipCount;
            }
            else if (cube)
            {
                // Also takes a single TextureCube further in: first slice 6 with six layers
                // becomes First2DArrayFace 6 and NumCubes 1. NumCubes counts cubes, not faces,
                // hence the division.
                srv.ViewDimension                     = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
                srv.TextureCubeArray.MostDetailedMip  = firstMip;
                srv.TextureCubeArray.MipLevels        = mipCount;
                srv.TextureCubeArray.First2DArrayFace = first;
                srv.TextureCubeArray.NumCubes         = count / kCubeFaces;
            }
            else if (one1D)
            {
                srv.ViewDimension             = D3D12_SRV_DIMENSION_TEXTURE1D;
                srv.Texture1D.MostDetailedMip = firstMip;
                srv.Texture1D.MipLevels       = mipCount;
            }
            else if (is1D)
            {
                srv.ViewDimension                  = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
                srv.Texture1DArray.MostDetailedMip = firstMip;
                srv.Texture1DArray.MipLevels       = mipCount;
                srv.Texture1DArray.FirstArraySlice = first;
                srv.Texture1DArray.ArraySize       = count;
            }
            else if (one2D)
            {
                srv.ViewDimension             = D3D12_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D.MostDetailedMip = firstMip;
                srv.Texture2D.MipLevels       = mipCount;
            }
            else
            {
                srv.ViewDimension                  = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
                srv.Texture2DArray.MostDetailedMip = firstMip;
                srv.Texture2DArray.MipLevels       = mipCount;
                srv.Texture2DArray.FirstArraySlice = first;
                srv.Texture2DArray.ArraySize       = count;
            }
            break;
        }
        case ResourceViewType::TextureUAV:
        {
            D3D12_UNORDERED_ACCESS_VIEW_DESC& uav = view.Uav;
            uav.Format                            = view.Format;
            if (dimension == TextureDimension::Texture3D)
            {
                uav.ViewDimension         = D3D12_UAV_DIMENSION_TEXTURE3D;
                uav.Texture3D.MipSlice    = firstMip;
                uav.Texture3D.FirstWSlice = 0;
                uav.Texture3D.WSize       = depth;
            }
            else if (one1D)
            {
                uav.ViewDimension      = D3D12_UAV_DIMENSION_TEXTURE1D;
                uav.Texture1D.MipSlice = firstMip;
            }
            else if (is1D)
            {
                uav.ViewDimension                  = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
                uav.Texture1DArray.MipSlice        = firstMip;
                uav.Texture1DArray.FirstArraySlice = first;
                uav.Texture1DArray.ArraySize       = count;
            }
            else if (one2D)
            {
                uav.ViewDimension      = D3D12_UAV_DIMENSION_TEXTURE2D;
                uav.Texture2D.MipSlice = firstMip;
            }
            else
            {
                // Cube dimensions end up here, since Direct3D 12 has no cube form for unordered
                // access; each face is one array slice.
                uav.ViewDimension                  = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
                uav.Texture2DArray.MipSlice        = firstMip;
                uav.Texture2DArray.FirstArraySlice = first;
                uav.Texture2DArray.ArraySize       = count;
            }
            break;
        }
        case ResourceViewType::RTV:
        {
            D3D12_RENDER_TARGET_VIEW_DESC& rtv = view.Rtv;
            rtv.Format                         = view.Format;
            if (dimension == TextureDimension::Texture3D)
            {
                rtv.ViewDimension         = D3D12_RTV_DIMENSION_TEXTURE3D;
                rtv.Texture3D.MipSlice    = firstMip;
                rtv.Texture3D.FirstWSlice = 0;
                rtv.Texture3D.WSize       = depth;
            }
            else if (one1D)
            {
                rtv.ViewDimension      = D3D12_RTV_DIMENSION_TEXTURE1D;
                rtv.Texture1D.MipSlice = firstMip;
            }
            else if (is1D)
            {
                rtv.ViewDimension                  = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
                rtv.Texture1DArray.MipSlice        = firstMip;
                rtv.Texture1DArray.FirstArraySlice = first;
                rtv.Texture1DArray.ArraySize       = count;
            }
            else if (one2D)
            {
                rtv.ViewDimension      = D3D12_RTV_DIMENSION_TEXTURE2D;
                rtv.Texture2D.MipSlice = firstMip;
            }
            else
            {
                // Cube dimensions bind whole cubes as six slices each. To render a single face,
                // ask for Texture2D at that slice: slice 3 with a negative arraySize gives
                // FirstArraySlice 3 and ArraySize 1.
                rtv.ViewDimension                  = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
                rtv.Texture2DArray.MipSlice        = firstMip;
                rtv.Texture2DArray.FirstArraySlice = first;
                rtv.Texture2DArray.ArraySize       = count;
            }
            break;
        }
        case ResourceViewType::DSV:
        {
            // Direct3D 12 has no volume form of a depth view. By now Format, Width and Height of
            // view are already written, so a refused view must not be used.
            if (dimension == TextureDimension::Texture3D)
                return Refuse(ppError, L"A depth view cannot see a volume texture.");
            D3D12_DEPTH_STENCIL_VIEW_DESC& dsv = view.Dsv;
            dsv.Format                         = view.Format;
            // No read-only flag is set, so the view allows depth writes and the resource has to be
            // in the depth-write state when they happen.
            dsv.Flags                          = D3D12_DSV_FLAG_NONE;
            if (one1D)
            {
                dsv.ViewDimension      = D3D12_DSV_DIMENSION_TEXTURE1D;
                dsv.Texture1D.MipSlice = firstMip;
            }
            else if (is1D)
            {
                dsv.ViewDimension                  = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
                dsv.Texture1DArray.MipSlice        = firstMip;
                dsv.Texture1DArray.FirstArraySlice = first;
                dsv.Texture1DArray.ArraySize       = count;
            }
            else if (one2D)
            {
                dsv.ViewDimension      = D3D12_DSV_DIMENSION_TEXTURE2D;
                dsv.Texture2D.MipSlice = firstMip;
            }
            else
            {
                dsv.ViewDimension                  = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
                dsv.Texture2DArray.MipSlice        = firstMip;
                dsv.Texture2DArray.FirstArraySlice = first;
                dsv.Texture2DArray.ArraySize       = count;
            }
            break;
        }
        // The type check at the top lets just the four cases above through.
        default:
            break;
        }
        return true;
    }

    // Positions and counts arrive in elements. Constant buffer views turn them into bytes,
    // structured views pass them on as elements; a negative firstElement means the start and a
    // negative elementCount the rest of the buffer.
    bool MakeDX12BufferViewDesc(const BufferDesc& buffer, ResourceViewType type, int32_t firstElement, int32_t elementCount,
                                D3D12_GPU_VIRTUAL_ADDRESS address, DX12BufferViewDesc& view, const wchar_t** ppError)
    {
        // Index buffers keep their format where other buffers keep a stride.
        uint64_t stride = buffer.Stride;
        if (buffer.Type == BufferType::Index)
            stride = buffer.Format == ResourceFormat::R16_UINT ? sizeof(uint16_t) : sizeof(uint32_t);

        if (type == ResourceViewType::CBV)
        {
            // Constant buffers come before the stride check because one without a stride can still
            // be viewed whole: with negative arguments the offset is 0 and the size is the full
            // buffer. Direct3D 12 needs the start at a multiple of 256, and the offset is not
            // rounded here: with a stride of 64, firstElement 4 gives 256.
            const uint64_t offset = firstElement < 0 ? 0 : static_cast<uint64_t>(firstElement) * stride;
            if (offset > buffer.Size)
                return Refuse(ppError, L"The buffer view starts past the end of the buffer.");
            const uint64_t size = elementCount < 0 ? buffer.Size - offset : static_cast<uint64_t>(elementCount) * stride;
            view.Cbv.BufferLocation = address + offset;
            // Direct3D 12 takes constant buffer sizes in multiples of 256. Adding 255 and clearing
            // the low eight bits rounds up: 100 becomes 256, 256 stays, 300 becomes 512.
            view.Cbv.SizeInBytes    = static_cast<UINT>((size + D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT - 1) &
                                                        ~static_cast<uint64_t>(D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT - 1));
            return true;
        }
        if (type != ResourceViewType::BufferSRV && type != ResourceViewType::BufferUAV)
            return Refuse(ppError, L"Unsupported buffer resource binding requested");
        // Elements are counted in strides: without one the view would divide by zero.
        if (stride == 0)
            return Refuse(ppError, L"A structured buffer view needs a stride, and the buffer has none.");

        // The division drops a partial last element: 100 bytes with a stride of 16 give 6
        // elements, and the last 4 bytes are not counted.
        const uint64_t elements = buffer.Size / stride;
        const uint64_t first    = firstElement < 0 ? 0 : static_cast<uint64_t>(firstElement);
        if (first > elements)
            return Refuse(ppError, L"The buffer view starts past the end of the buffer.");
        const uint64_t count = elementCount < 0 ? elements - first : static_cast<uint64_t>(elementCount);

        if (type == ResourceViewType::BufferSRV)
        {
            // Structured views carry UNKNOWN as the format and describe the element by
            // StructureByteStride; a typed format here would contradict the stride.
            view.Srv.Format                     = DXGI_FORMAT_UNKNOWN;
            view.Srv.ViewDimension              = D3D12_SRV_DIMENSION_BUFFER;
            view.Srv.Shader4ComponentMapping    = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            view.Srv.Buffer.FirstElement        = first;
            view.Srv.Buffer.NumElements         = static_cast<UINT>(count);
            view.Srv.Buffer.StructureByteStride = static_cast<UINT>(stride);
            view.Srv.Buffer.Flags               = D3D12_BUFFER_SRV_FLAG_NONE;
        }
        else
        {
            view.Uav.Format                     = DXGI_FORMAT_UNKNOWN;
            view.Uav.ViewDimension              = D3D12_UAV_DIMENSION_BUFFER;
            view.Uav.Buffer.FirstElement        = first;
            view.Uav.Buffer.NumElements         = static_cast<UINT>(count);
            view.Uav.Buffer.StructureByteStride = static_cast<UINT>(stride);
            view.Uav.Buffer.CounterOffsetInBytes = 0;
            view.Uav.Buffer.Flags               = D3D12_BUFFER_UAV_FLAG_NONE;
        }
        return true;
    }

} // namespace vessra
