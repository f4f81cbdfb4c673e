/*
 * Keeps a swap chain's back buffers behind one texture object, picks a display mode the display
 * supports, and derives HDR metadata and gamut conversion matrices. The render target is itself
 * back buffer 0 and owns a texture for each further one; clearing drops the resources but keeps
 * the object, so Update can fill it again. Metadata follows from the current display mode, which
 * has to be settled before PopulateHDRMetadata runs. The matrices and the metadata share one table
 * of primaries.
 */
#include "swap_chain.h"

#include "resource_view.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>
#include <utility>

namespace vessra
{
    namespace
    {
        // CIE xy chromaticities, x first.
        struct Primaries
        {
            float Red[2];
            float Green[2];
            float Blue[2];
        };

        // White point of all three gamuts below, so converting between them needs no white
        // adaptation.
        constexpr float kD65White[2] = { 0.3127f, 0.3290f };

        // Indexed by the numeric value of ColorGamut, so the rows have to keep the order of its
        // enumerators.
        constexpr Primaries kGamutPrimaries[] = {
            { { 0.64f, 0.33f }, { 0.30f, 0.60f }, { 0.15f, 0.06f } },    // Rec709
            { { 0.68f, 0.32f }, { 0.265f, 0.69f }, { 0.15f, 0.06f } },   // P3
            { { 0.708f, 0.292f }, { 0.170f, 0.797f }, { 0.131f, 0.046f } }, // Rec2020
        };

        constexpr float kLdrMaxLuminance           = 100.0f;
        constexpr float kHdrMaxLuminance           = 500.0f;
        // This and the next value are written in each mode, LDR included.
        constexpr float kMaxContentLightLevel      = 2000.0f;
        constexpr float kMaxFrameAverageLightLevel = 500.0f;

        using Mat3 = double[3][3];

        // Adjugate divided by the determinant. The two arguments must be different arrays, as
        // later elements still read m after the first ones are written. The determinant must not
        // be zero; primaries that form a real triangle satisfy this.
        void Invert3(const Mat3 m, Mat3 out)
        {
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            const double inv = 1.0 / det;
            out[0][0]        = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
            out[0][1]        = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
            out[0][2]        = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
            out[1][0]        = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
            out[1][1]        = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
            out[1][2]        = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
            out[2][0]        = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
            out[2][1]        = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
            out[2][2]        = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
        }

        // RGB to XYZ of a gamut: the primaries' XYZ columns scaled so that white maps to white.
        void RgbToXyz(const Primaries& p, Mat3 out)
        {
            const float* columns[3] = { p.Red, p.Green, p.Blue };
            Mat3         primaries;
            for (int c = 0; c < 3; ++c)
            {
                const double x = columns[c][0];
                const double y = columns[c][1];
                // XYZ of the primary at luminance 1. Rec709 red (0.64, 0.33) gives about 1.939, 1
                // and 0.091. The y coordinate must not be zero.
                primaries[0][c] = x / y;
                primaries[1][c] = 1.0;
                primaries[2][c] = (1.0 - x - y) / y;
            }
            Mat3 inverse;
            Invert3(primaries, inverse);
            // The white point in the same form, about 0.9505, 1 and 1.089.
            const double white[3] = { kD65White[0] / kD65White[1], 1.0, (1.0 - kD65White[0] - kD65White[1]) / kD65White[1] };
            double       scale[3] = {};
            // Solves primaries * scale = white, giving each primary's share of white. For Rec709
            // this is about 0.2126, 0.7152 and 0.0722, the familiar luminance weights.
            for (int r = 0; r < 3; ++r)
                scale[r] = inverse[r][0] * white[0] + inverse[r][1] * white[1] + inverse[r][2] * white[2];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    out[r][c] = primaries[r][c] * scale[c];
        }
    } // namespace

    // Goes from source RGB to XYZ and on to destination RGB, so it applies to linear colour
    // values. Equal gamuts give the identity up to rounding.
    void ComputeGamutConversionMatrix(ColorGamut source, ColorGamut destination, float out[4][4])
    {
        Mat3 sourceToXyz;
        Mat3 destinationToXyz;
        Mat3 xyzToDestination;
        RgbToXyz(kGamutPrimaries[static_cast<uint32_t>(source)], sourceToXyz);
        RgbToXyz(kGamutPrimaries[static_cast<uint32_t>(destination)], destinationToXyz);
        Invert3(destinationToXyz, xyzToDestination);

        // Clears everything except the last diagonal element, so a fourth component passes through
        // unchanged; the 3x3 part is filled in below.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r][c] = r == c && r == 3 ? 1.0f : 0.0f;
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
            {
                // Summed in double and narrowed once at the end to keep rounding small.
                double sum = 0.0;
                for (int k = 0; k < 3; ++k)
                    sum += xyzToDestination[r][k] * sourceToXyz[k][c];
                // Stored transposed: out[c] is column c of the product.
                out[c][r] = static_cast<float>(sum);
            }
        }
    }

    //////////////////////////////////////////////////////////////////////////

    SwapChainRenderTarget::SwapChainRenderTarget(const TextureDesc* pDesc, std::vector<std::unique_ptr<GPUResource>>& resources)
        : Texture(pDesc, std::move(resources[0]))
    {
        // The base class has already taken resources[0], so this call only wraps the rest. The
        // list therefore needs at least one entry.
        AdoptResources(resources);
    }

    SwapChainRenderTarget::~SwapChainRenderTarget() = default;

    // Expects the first resource to be in place already and moves the others out of the list.
    // m_textures does not own its entries: index 0 is this object and index i is m_extraTextures[i
    // - 1].
    void SwapChainRenderTarget::AdoptResources(std::vector<std::unique_ptr<GPUResource>>& resources)
    {
        m_extraTextures.clear();
        m_textures = { this };
        for (size_t i = 1; i < resources.size(); ++i)
        {
            // Built from m_textureDesc, which is why Update replaces the description before
            // calling this.
            m_extraTextures.push_back(std::make_unique<Texture>(&m_textureDesc, std::move(resources[i])));
            m_textures.push_back(m_extraTextures.back().get());
        }
        m_currentBackBuffer = 0;
    }

    // Swaps the buffers under the same object, so pointers to the render target stay valid, while
    // those to the textures of buffers 1 and up do not.
    void SwapChainRenderTarget::Update(const TextureDesc* pDesc, std::vector<std::unique_ptr<GPUResource>>& resources)
    {
        m_textureDesc = *pDesc;
        m_pResource   = std::move(resources[0]);
        // Ties the new resource to this texture, which stays the same object.
        m_pResource->SetOwner(this);
        AdoptResources(resources);
    }

    // Leaves the object without any buffer. Until Update runs, SetCurrentBackBufferIndex refuses
    // every index, because the list is empty.
    void SwapChainRenderTarget::ClearResources()
    {
        m_pResource.reset();
        m_extraTextures.clear();
        m_textures.clear();
    }

    void SwapChainRenderTarget::SetCurrentBackBufferIndex(uint32_t index)
    {
        // With three buffers the valid indices are 0 to 2.
        if (index >= m_textures.size())
            CriticalError(L"Backbuffer index out of bounds.");
        m_currentBackBuffer = index;
    }

    //////////////////////////////////////////////////////////////////////////

    SwapChain::SwapChain()
    {
        const FrameworkConfig* pConfig = GetConfig();
        m_vSyncEnabled                 = pConfig->Vsync;
        // One fence value per configured back buffer, starting from 0.
        m_backBufferFences.assign(pConfig->BackBufferCount, 0);
        m_frameSlotFences.assign(pConfig->BackBufferCount, 0);
    }

    SwapChain::~SwapChain() = default;

    // Falls back step by step and keeps the transfer function while it can: SWHDR_2084 becomes
    // HDR10_2084, then LDR. LDR is returned even if the list does not contain it, so an empty list
    // gives LDR.
    DisplayMode SwapChain::ResolveDisplayMode(const std::vector<DisplayMode>& supportedModes, DisplayMode requested)
    {
        // Ends after two passes at most, since a software HDR mode turns into an HDR10 mode and
        // that one takes the default branch.
        for (;;)
        {
            if (std::find(supportedModes.begin(), supportedModes.end(), requested) != supportedModes.end())
                return requested;
            switch (requested)
            {
            case DisplayMode::DISPLAYMODE_SWHDR_2084:
                LogWarning(L"SWHDR PQ not supported, trying HDR10 PQ");
                requested = DisplayMode::DISPLAYMODE_HDR10_2084;
                break;
            case DisplayMode::DISPLAYMODE_SWHDR_SCRGB:
                LogWarning(L"SWHDR SCRGB not supported, trying HDR10 SCRGB");
                requested = DisplayMode::DISPLAYMODE_HDR10_SCRGB;
                break;
            default:
                // A request for LDR itself loses nothing, so it gets no warning.
                if (requested != DisplayMode::DISPLAYMODE_LDR)
                    LogWarning(L"HDR modes not supported, defaulting to LDR");
                return DisplayMode::DISPLAYMODE_LDR;
            }
        }
    }

    DisplayMode SwapChain::ResolveDisplayMode(DisplayMode requested) const
    {
        return ResolveDisplayMode(m_supportedDisplayModes, requested);
    }

    HDRMetadata SwapChain::MakeHDRMetadata(DisplayMode mode, const HDRMetadata& current)
    {
        HDRMetadata metadata = current;
        // Also sets the white point and resets MinLuminance to zero, which matters to the default
        // branch below.
        auto setPrimaries    = [&metadata](const Primaries& p) {
            std::copy(std::begin(p.Red), std::end(p.Red), metadata.RedPrimary);
            std::copy(std::begin(p.Green), std::end(p.Green), metadata.GreenPrimary);
            std::copy(std::begin(p.Blue), std::end(p.Blue), metadata.BluePrimary);
            std::copy(std::begin(kD65White), std::end(kD65White), metadata.WhitePoint);
            metadata.MinLuminance = 0.0f;
        };
        switch (mode)
        {
        case DisplayMode::DISPLAYMODE_LDR:
            setPrimaries(kGamutPrimaries[static_cast<uint32_t>(ColorGamut::Rec709)]);
            metadata.MaxLuminance = kLdrMaxLuminance;
            break;
        case DisplayMode::DISPLAYMODE_HDR10_2084:
            setPrimaries(kGamutPrimaries[static_cast<uint32_t>(ColorGamut::Rec2020)]);
            metadata.MaxLuminance = kHdrMaxLuminance;
            break;
        // scRGB is defined on the Rec709 primaries, so it differs from LDR here only in peak
        // luminance.
        case DisplayMode::DISPLAYMODE_HDR10_SCRGB:
            setPrimaries(kGamutPrimaries[static_cast<uint32_t>(ColorGamut::Rec709)]);
            metadata.MaxLuminance = kHdrMaxLuminance;
            break;
        default:
        {
            // Software HDR keeps what the display reported; values it did not report (zeros) would
            // reach the display as a degenerate gamut, so the mode's standard ones stand in.
            const bool known = metadata.RedPrimary[0] > 0.0f && metadata.RedPrimary[1] > 0.0f && metadata.GreenPrimary[0] > 0.0f &&
                               metadata.GreenPrimary[1] > 0.0f && metadata.BluePrimary[0] > 0.0f && metadata.BluePrimary[1] > 0.0f &&
                               metadata.WhitePoint[0] > 0.0f && metadata.WhitePoint[1] > 0.0f;
            // Saved because setPrimaries zeroes it, though the reported minimum should survive the
            // replaced gamut.
            const float minLuminance = metadata.MinLuminance;
            if (!known)
            {
                const ColorGamut gamut = mode == DisplayMode::DISPLAYMODE_SWHDR_2084 ? ColorGamut::Rec2020 : ColorGamut::Rec709;
                setPrimaries(kGamutPrimaries[static_cast<uint32_t>(gamut)]);
                metadata.MinLuminance = minLuminance;
            }
            // Tested apart from the primaries, as a display may report one without the other.
            if (metadata.MaxLuminance <= 0.0f)
                metadata.MaxLuminance = kHdrMaxLuminance;
            break;
        }
        }
        metadata.MaxContentLightLevel      = kMaxContentLightLevel;
        metadata.MaxFrameAverageLightLevel = kMaxFrameAverageLightLevel;
        return metadata;
    }

    void SwapChain::PopulateHDRMetadata()
    {
        // Passes the present metadata in as well, because the software HDR modes keep values from
        // it.
        m_hdrMetadata = MakeHDRMetadata(m_currentDisplayMode, m_hdrMetadata);
    }

    // Only the buffers go; the render target object stays for a later Update. It may also not
    // exist yet.
    void SwapChain::DestroySwapChainRenderTargets()
    {
        if (m_pRenderTarget)
            m_pRenderTarget->ClearResources();
    }

} // namespace vessra
