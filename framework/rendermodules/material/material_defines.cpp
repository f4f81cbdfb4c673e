/*
 * Turns a material and a surface's vertex streams into shader defines, a stream mask and a 64-bit
 * pipeline hash, and fills the per-draw instance block. AddMaterialDefines comes first: it
 * collects the defines and the mask of streams the shader reads. ComputePipelineHash then
 * serialises both, with the stream formats from GetVertexFormats, into a UTF-16 key and hashes it.
 * Surfaces with equal keys can share a pipeline, so whatever changes the shader or its input
 * layout has to reach the defines, the mask or the formats. The functions keep no state between
 * calls.
 */
#include "material_defines.h"

#include "core/assert.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
        constexpr uint64_t kFnvPrime       = 0x100000001b3ull;

        // wchar_t is UTF-32 here: code points above the basic plane become surrogate pairs.
        void AppendUtf16(std::u16string& out, const std::wstring& text)
        {
            // Works on one code point at a time. For example 0x1F600 gives value 0xF600, whose
            // upper bits 0x3D make the lead unit 0xD83D and whose low ten bits 0x200 make the
            // trail unit 0xDE00.
            for (const wchar_t c : text)
            {
                const uint32_t codePoint = static_cast<uint32_t>(c);
                if (codePoint < 0x10000u)
                {
                    out.push_back(static_cast<char16_t>(codePoint));
                    continue;
                }
                const uint32_t value = codePoint - 0x10000u;
                out.push_back(static_cast<char16_t>(0xD800u + (value >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00u + (value & 0x3FFu)));
            }
        }

        std::u16string ToUtf16(const std::wstring& text)
        {
            std::u16string out;
            AppendUtf16(out, text);
            return out;
        }

        // Widens each char to one unit without decoding, which is right only for ASCII; the caller
        // here passes decimal digits.
        void AppendAscii(std::u16string& out, const std::string& text)
        {
            for (const char c : text)
                out.push_back(static_cast<char16_t>(c));
        }

        // The enum value is the bit position, the same numbering the stream loops use when they
        // test 1u << stream.
        constexpr uint32_t Bit(VertexAttributeType type) { return 1u << static_cast<uint32_t>(type); }
    } // namespace

    InstanceInformation MakeInstanceInformation(const Mat4& world, const Mat4& prevWorld, const Material& material)
    {
        InstanceInformation instance;
        instance.World     = world;
        instance.PrevWorld = prevWorld;
        if (material.MetallicRoughness || material.SpecularGlossiness)
        {
            instance.EmissiveFactor = material.EmissiveFactor;
            instance.AlbedoFactor   = material.AlbedoFactor;
            instance.PBRParams      = material.PBRFactors;
        }
        else
        {
            instance.EmissiveFactor = Vec4{ 0.0f, 0.0f, 0.0f, 0.0f };
            instance.AlbedoFactor   = Vec4{ 1.0f, 1.0f, 1.0f, 1.0f };
            instance.PBRParams      = Vec4{ 0.0f, 0.0f, 0.0f, 0.0f };
        }
        // Copied for both kinds of material, because the alpha-mask define in AddMaterialDefines
        // does not depend on the PBR workflow either.
        instance.AlphaCutoff = material.AlphaCutoff;
        return instance;
    }

    void AddTextureDefines(DefineList& defines, uint32_t& attributeMask, uint32_t surfaceAttributes, const Material& material,
                           TextureClass textureClass, const wchar_t* textureDefine, const wchar_t* texCoordDefine)
    {
        const TextureInfo* pInfo = material.GetTextureInfo(textureClass);
        if (pInfo == nullptr)
            return;
        if (pInfo->UVSet > 1)
            CriticalError(L"Unsupported UV Set (%d). Only Sets 0 and 1 are currently supported.", static_cast<int>(pInfo->UVSet));

        // emplace leaves an existing entry alone, so a define the caller put in the list earlier
        // under the same name keeps its value.
        defines.emplace(textureDefine, L"");
        defines.emplace(texCoordDefine, std::to_wstring(pInfo->UVSet));
        // The AND with surfaceAttributes keeps the mask from naming a stream the surface lacks. UV
        // set 1 on a surface that has only Texcoord0 therefore adds no bit.
        attributeMask |= surfaceAttributes & (pInfo->UVSet == 1 ? Bit(VertexAttributeType::Texcoord1) : Bit(VertexAttributeType::Texcoord0));
    }

    uint32_t AddMaterialDefines(DefineList& defines, const Material& material, uint32_t surfaceAttributes, uint32_t baseAttributeMask)
    {
        // Base streams the surface does not have are dropped here, so the mask stays a subset of
        // surfaceAttributes throughout.
        uint32_t mask = baseAttributeMask & surfaceAttributes;
        // Metallic-roughness wins when a material has both flags set.
        // MaterialPipelineCache::AddSurface picks its textures in the same order, and the two must
        // agree or the shader would read the wrong kind of texture.
        if (material.MetallicRoughness)
        {
            defines.emplace(L"MATERIAL_METALLICROUGHNESS", L"");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Albedo, L"ID_albedoTexture", L"ID_albedoTexCoord");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::MetalRough, L"ID_metallicRoughnessTexture",
                              L"ID_metallicRoughnessTexCoord");
        }
        else if (material.SpecularGlossiness)
        {
            defines.emplace(L"MATERIAL_SPECULARGLOSSINESS", L"");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Albedo, L"ID_albedoTexture", L"ID_albedoTexCoord");
            AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::SpecGloss, L"ID_specularGlossinessTexture",
                              L"ID_specularGlossinessTexCoord");
        }
        AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Normal, L"ID_normalTexture", L"ID_normalTexCoord");
        AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Emissive, L"ID_emissiveTexture", L"ID_emissiveTexCoord");
        AddTextureDefines(defines, mask, surfaceAttributes, material, TextureClass::Occlusion, L"ID_occlusionTexture", L"ID_occlusionTexCoord");
        if (material.DoubleSided)
            defines.emplace(L"ID_doublesided", L"");
        if (material.BlendMode == static_cast<uint32_t>(MaterialBlendMode::Mask))
            defines.emplace(L"ID_alphaMask", L"");
        // Has to follow the texture defines, since each of those may still add a texcoord bit to
        // the mask.
        AddVertexAttributeDefines(mask, defines);
        return mask;
    }

    std::u16string BuildPipelineKey(const DefineList& defines, uint32_t attributeMask, const VertexFormats& formats)
    {
        // The map orders by UTF-32 value; the key orders by UTF-16 code units, which differs only
        // above the basic plane.
        std::vector<std::pair<std::u16string, std::u16string>> entries;
        entries.reserve(defines.size());
        for (const auto& [name, value] : defines)
            entries.emplace_back(ToUtf16(name), ToUtf16(value));
        // Comparing names alone gives one definite order because a name occurs once in the map.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        std::u16string key;
        // An empty value still writes its separator: ID_albedoTexCoord = 0 and an empty
        // ID_albedoTexture give "ID_albedoTexCoord;0;ID_albedoTexture;;".
        for (const auto& [name, value] : entries)
        {
            key += name;
            key += u';';
            key += value;
            key += u';';
        }
        // Formats of streams outside the mask stay out of the key, so surfaces that differ only in
        // a stream the pipeline does not read get the same key.
        for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
        {
            if ((attributeMask & (1u << stream)) == 0)
                continue;
            AppendAscii(key, std::to_string(static_cast<uint32_t>(formats[stream])));
            key += u';';
        }
        return key;
    }

    uint64_t HashUtf16(const std::u16string& text)
    {
        uint64_t hash = kFnvOffsetBasis;
        for (const char16_t unit : text)
        {
            // Splitting with a mask and a shift makes the hash independent of the machine's byte
            // order: u'A' (0x0041) feeds 0x41, then 0x00.
            for (const uint32_t byte : { static_cast<uint32_t>(unit) & 0xFFu, static_cast<uint32_t>(unit) >> 8 })
            {
                // The XOR comes before the multiplication, as FNV-1a requires, and the product
                // wraps modulo 2^64. Empty text returns the offset basis unchanged.
                hash ^= byte;
                hash *= kFnvPrime;
            }
        }
        return hash;
    }

    uint64_t ComputePipelineHash(const DefineList& defines, uint32_t attributeMask, const VertexFormats& formats)
    {
        return HashUtf16(BuildPipelineKey(defines, attributeMask, formats));
    }

    VertexFormats GetVertexFormats(const Surface& surface)
    {
        VertexFormats formats;
        for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
            formats[stream] = surface.VertexBuffers[stream].Format;
        return formats;
    }

} // namespace vessra
