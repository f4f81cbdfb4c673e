/*
 * Describes how a texture is sampled and puts the backend's sampler object behind an abstract
 * class. A caller fills a SamplerDesc, passes it to the static CreateSampler and becomes the sole
 * owner of the result. The base constructor copies the name and the description, so neither has to
 * outlive the call. Backend code reaches its own data through GetImpl, which a concrete subclass
 * must supply.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vessra
{
    class SamplerInternal;

    // Values 10-19 are the comparison forms of 0-9; 4 and 14 have no meaning.
    enum class FilterFunc : uint32_t
    {
        // With linear as 1 and point as 0 for min, mag and mip, values 0-3 are those bits and 5-8
        // are the bits plus one: linear, point, linear is binary 101, or 5, and is stored as 6.
        MinMagMipPoint                       = 0,
        MinMagPointMipLinear                 = 1,
        MinPointMagLinearMipPoint            = 2,
        MinPointMagMipLinear                 = 3,
        MinLinearMagMipPoint                 = 5,
        MinLinearMagPointMipLinear           = 6,
        MinMagLinearMipPoint                 = 7,
        MinMagMipLinear                      = 8,
        Anisotropic                          = 9,
        ComparisonMinMagMipPoint             = 10,
        ComparisonMinMagPointMipLinear       = 11,
        ComparisonMinPointMagLinearMipPoint  = 12,
        ComparisonMinPointMagMipLinear       = 13,
        ComparisonMinLinearMagMipPoint       = 15,
        ComparisonMinLinearMagPointMipLinear = 16,
        ComparisonMinMagLinearMipPoint       = 17,
        ComparisonMinMagMipLinear            = 18,
        ComparisonAnisotropic                = 19,
    };

    enum class AddressMode : uint32_t
    {
        Wrap       = 0,
        Mirror     = 1,
        Clamp      = 2,
        Border     = 3,
        MirrorOnce = 4,
    };

    enum class ComparisonFunc : uint32_t
    {
        Never        = 0,
        Less         = 1,
        Equal        = 2,
        LessEqual    = 3,
        Greater      = 4,
        NotEqual     = 5,
        GreaterEqual = 6,
        Always       = 7,
    };

    struct SamplerDesc
    {
        FilterFunc     Filter        = FilterFunc::MinMagMipLinear;
        AddressMode    AddressU      = AddressMode::Clamp;
        AddressMode    AddressV      = AddressMode::Clamp;
        AddressMode    AddressW      = AddressMode::Clamp;
        // Set this together with a comparison Filter, because Never makes each comparison fail.
        ComparisonFunc Comparison    = ComparisonFunc::Never;
        float          MinLOD        = 0.0f;
        float          MaxLOD        = 3.402823466e+38f; // no upper clamp (FLT_MAX)
        float          MipLODBias    = 0.0f;             // not applied: bias is always 0
        uint32_t       MaxAnisotropy = 16;
    };

    // A named sampler; immutable after creation.
    class Sampler
    {
    public:
        // Critical "Unable to create the sampler" when the backend refuses it.
        static std::unique_ptr<Sampler> CreateSampler(const wchar_t* name, const SamplerDesc& desc);

        // Virtual because CreateSampler hands out a unique_ptr to this base, which deletes the
        // derived object through it.
        virtual ~Sampler() = default;

        // Declaring these also suppresses the implicit moves, so a Sampler stays at one address
        // for life.
        Sampler(const Sampler&)            = delete;
        Sampler& operator=(const Sampler&) = delete;

        virtual SamplerInternal*       GetImpl()       = 0;
        virtual const SamplerInternal* GetImpl() const = 0;

        // Both getters return references into this object, so they must not outlive it.
        const std::wstring& GetName() const { return m_name; }
        const SamplerDesc&  GetDesc() const { return m_samplerDesc; }

    protected:
        // A null name is stored as empty text, since building a std::wstring from a null pointer
        // is undefined.
        Sampler(const wchar_t* name, const SamplerDesc& desc)
            : m_name(name ? name : L"")
            , m_samplerDesc(desc)
        {
        }

        std::wstring m_name;
        SamplerDesc  m_samplerDesc;
    };

} // namespace vessra
