/*
 * Works out the heap space and alignment of a resource. Buffers without a requested alignment are
 * computed locally, while other descriptions go to the device. Small textures are first tried at 4
 * KiB alignment, and the device's answer decides whether that holds. The format tables serve only
 * to judge whether a texture is small enough for that attempt.
 */
#include "resource_size.h"

#include <cstdint>

namespace D3D12Qa {

namespace {

constexpr UINT64 kBufferAlignment = 65536;
constexpr UINT64 kSmallResourceAlignment = 4096;
constexpr UINT64 kMaxSmallTiles = 16; // 16 tiles of 4 KiB: at most 64 KiB
constexpr UINT kBlockTexels = 4;      // block-compressed formats: 4 x 4 texels per block
constexpr UINT kBlockTexelCount = kBlockTexels * kBlockTexels;

// Both ends of the range are inclusive.
struct FormatBits {
    UINT first;
    UINT last;
    UINT bits;
};

// DXGI format ranges; formats outside them (including the BGRA ones) give 0.
constexpr FormatBits kFormatBits[] = {
    {1, 4, 128}, {5, 8, 96}, {9, 22, 64}, {23, 47, 32}, {48, 59, 16}, {60, 65, 8},
    {70, 72, 4}, {73, 78, 8}, {79, 81, 4}, {82, 84, 8}, {94, 99, 8},
};

struct TileShape {
    UINT bits;
    UINT width;
    UINT height;
};

// Texels of one 4 KiB tile by bits per texel.
constexpr TileShape kTileShapes[] = {
    {8, 64, 64}, {16, 64, 32}, {32, 32, 32}, {64, 32, 16}, {128, 16, 16},
};

// The sum must not overflow: buffer widths are checked beforehand, and texture dimensions fit in
// 32 bits.
UINT64 DivideRoundingUp(UINT64 value, UINT64 divisor)
{
    return (value + divisor - 1) / divisor;
}

// Accepts single-sample 2D textures with one array slice and no render-target or depth-stencil
// use, if their top level covers at most 16 tiles. At 32 bits per texel, 128 x 128 needs 4 * 4 =
// 16 tiles and passes; 256 x 256 needs 64 and fails.
bool CanUseSmallAlignment(const D3D12_RESOURCE_DESC& desc)
{
    if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D ||
        (desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0 ||
        desc.SampleDesc.Count > 1 || desc.DepthOrArraySize != 1) {
        return false;
    }
    UINT bits = BitsPerPixel(desc.Format);
    if (bits == 0) {
        return false;
    }
    // Width is taken as 32 bits.
    UINT64 width = static_cast<UINT>(desc.Width);
    UINT64 height = desc.Height;
    if (IsBlockCompressed(desc.Format)) {
        // From here on one block counts as one texel. BC1 has 4 * 16 = 64 bits per block, so 512 x
        // 256 texels become 128 x 64 blocks, or 4 * 4 tiles of 32 x 16.
        width = DivideRoundingUp(width, kBlockTexels);
        height = DivideRoundingUp(height, kBlockTexels);
        bits *= kBlockTexelCount;
    }
    for (const TileShape& tile : kTileShapes) {
        if (tile.bits == bits) {
            return DivideRoundingUp(width, tile.width) * DivideRoundingUp(height, tile.height) <= kMaxSmallTiles;
        }
    }
    // Formats with no tile shape, such as the 96-bit ones, end up here.
    return false;
}

D3D12_RESOURCE_ALLOCATION_INFO AskDevice(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc)
{
    // Zeroed so that a call that writes nothing reads as size 0, which ComputeSizeAndAlignment
    // rejects.
    D3D12_RESOURCE_ALLOCATION_INFO info{};
    device->GetResourceAllocationInfo(&info, 0, 1, &desc);
    return info;
}

} // namespace

UINT BitsPerPixel(DXGI_FORMAT format)
{
    const auto value = static_cast<UINT>(format);
    for (const FormatBits& range : kFormatBits) {
        if (value >= range.first && value <= range.last) {
            return range.bits;
        }
    }
    return 0;
}

bool IsBlockCompressed(DXGI_FORMAT format)
{
    const auto value = static_cast<UINT>(format);
    return (value >= DXGI_FORMAT_BC1_TYPELESS && value <= DXGI_FORMAT_BC5_SNORM) ||
           (value >= DXGI_FORMAT_BC6H_TYPELESS && value <= DXGI_FORMAT_BC7_UNORM_SRGB);
}

HRESULT ComputeSizeAndAlignment(ID3D12Device* device, D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_ALLOCATION_INFO& info)
{
    if (desc.Alignment == 0 && desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
        // The upper bound keeps the rounding from wrapping past 64 bits.
        if (desc.Width == 0 || desc.Width > UINT64_MAX - (kBufferAlignment - 1)) {
            return E_INVALIDARG;
        }
        // A width of 1 takes 65536 bytes, and 65537 takes 131072.
        info.SizeInBytes = DivideRoundingUp(desc.Width, kBufferAlignment) * kBufferAlignment;
        info.Alignment = kBufferAlignment;
        return S_OK;
    }
    bool answered = false;
    if (desc.Alignment == 0 && CanUseSmallAlignment(desc)) {
        desc.Alignment = kSmallResourceAlignment;
        info = AskDevice(device, desc);
        // The device may refuse the small placement by answering with another alignment; the
        // request then goes back to 0 and is asked again below.
        answered = info.Alignment == kSmallResourceAlignment;
        if (!answered) {
            desc.Alignment = 0;
        }
    }
    if (!answered) {
        info = AskDevice(device, desc);
    }
    // 0 and UINT64_MAX are the device's answers to descriptions it cannot place.
    if (info.SizeInBytes == 0 || info.SizeInBytes == UINT64_MAX) {
        return E_INVALIDARG;
    }
    return S_OK;
}

} // namespace D3D12Qa
