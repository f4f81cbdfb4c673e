// Render-target and depth views of the running framework on the Direct3D 12 device: one view per
// distinct request on the right heap, extents of the mip seen, and views that follow a resize.

#include "../gpu_test_fixture.h"

#include "render/dx12/gpu_resource_dx12.h"
#include "render/dx12/resource_view_dx12.h"

#include "render/raster_view.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <memory>

namespace vessra
{
    // Follows a colour and a depth view from their request through a resize to their release,
    // holding on to the same view pointers throughout.
    TEST_F(GpuTest, Dx12RasterViewsSitOnTheirHeapsAndFollowResizes)
    {
        TextureDesc color = TextureDesc::Tex2D(L"RasterColor", ResourceFormat::RGBA8_SRGB, 64, 32, 2, 3,
                                               ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
        TextureDesc depth = TextureDesc::Tex2D(L"RasterDepth", ResourceFormat::D32_FLOAT, 64, 32, 1, 1, ResourceFlags::AllowDepthStencil);
        // Runs when the resolution changes. The first pair of sizes is ignored, and since just
        // width and height are written, format and flags stay as they were.
        auto resize       = [](TextureDesc& d, uint32_t, uint32_t, uint32_t width, uint32_t height) {
            d.Width  = width;
            d.Height = height;
        };
        std::unique_ptr<Texture> pColor = Texture::CreateTexture(&color, ResourceState::RenderTargetResource, resize);
        std::unique_ptr<Texture> pDepth = Texture::CreateTexture(&depth, ResourceState::DepthWrite, resize);

        RasterViewAllocator* pAllocator = GetRasterViewAllocator();
        const RasterView*    pMip1      = pAllocator->RequestRasterView(pColor.get(), TextureDimension::Texture2DArray, 1, -1, 1);
        const RasterView*    pDepthView = pAllocator->RequestRasterView(pDepth.get(), TextureDimension::Texture2D);
        // The same texture with the same arguments must give back the same view, so repeated
        // requests do not use up the heap.
        EXPECT_EQ(pAllocator->RequestRasterView(pColor.get(), TextureDimension::Texture2DArray, 1, -1, 1), pMip1);

        const ResourceViewInfo colorInfo = pMip1->GetResourceView();
        EXPECT_EQ(colorInfo.Type, ResourceViewType::RTV);
        EXPECT_EQ(colorInfo.HeapType, ResourceViewHeapType::CPURenderView);
        EXPECT_EQ(colorInfo.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        // The view shows mip 1, so its extent is half the texture's: 64 x 32 becomes 32 x 16.
        EXPECT_EQ(colorInfo.Width, 32u);
        EXPECT_EQ(colorInfo.Height, 16u);
        EXPECT_EQ(colorInfo.pResource, pColor->GetResource()->GetImpl()->GetImmediateResource());
        const ResourceViewInfo depthInfo = pDepthView->GetResourceView();
        EXPECT_EQ(depthInfo.Type, ResourceViewType::DSV);
        EXPECT_EQ(depthInfo.HeapType, ResourceViewHeapType::CPUDepthView);
        EXPECT_EQ(depthInfo.Format, DXGI_FORMAT_D32_FLOAT);

        // Shaders see the sRGB storage texture through its sRGB form, its UAV through UNORM.
        std::unique_ptr<ResourceView> pShaderViews = GetResourceViewAllocator()->AllocateCPUResourceViews(2);
        // The last argument is the index within the pair allocated above: the shader view goes to
        // 0, the writable one to 1.
        pShaderViews->BindTextureResource(pColor->GetResource(), pColor->GetDesc(), ResourceViewType::TextureSRV, TextureDimension::Texture2DArray, -1, -1, -1, 0);
        pShaderViews->BindTextureResource(pColor->GetResource(), pColor->GetDesc(), ResourceViewType::TextureUAV, TextureDimension::Texture2DArray, 0, -1, -1, 1);
        EXPECT_EQ(pShaderViews->GetViewInfo(0).Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        EXPECT_EQ(pShaderViews->GetViewInfo(1).Format, DXGI_FORMAT_R8G8B8A8_UNORM);

        pColor->OnRenderingResolutionResize(128, 128, 128, 128);
        pDepth->OnRenderingResolutionResize(128, 128, 128, 128);
        // Must come after the textures were resized, because the views are then made to follow the
        // resources the textures hold now.
        pAllocator->OnResourceResized();
        // Fetched again through the old pointer, as colorInfo is a copy from before the resize.
        const ResourceViewInfo resized = pMip1->GetResourceView();
        EXPECT_EQ(resized.pResource, pColor->GetResource()->GetImpl()->GetImmediateResource());
        // Mip 1 of the new 128-wide texture: 128 / 2 = 64.
        EXPECT_EQ(resized.Width, 64u);
        EXPECT_EQ(pDepthView->GetResourceView().Width, 128u);

        // The views are released by texture pointer while the textures still exist; the unique
        // pointers destroy them when the test ends.
        pAllocator->ReleaseTextureViews(pColor.get());
        pAllocator->ReleaseTextureViews(pDepth.get());
    }

} // namespace vessra
