/*
 * Builds meshes with empty surfaces and turns the vertex streams a surface has into shader
 * defines. GetVertexAttributes derives a bit mask from the buffers present, and
 * AddVertexAttributeDefines maps each bit to the name at the same index of one table, so the enum,
 * the mask and the table must keep the same order.
 */
#include "mesh.h"

#include "material.h"
#include "render/acceleration_structure.h"
#include "render/buffer.h"

namespace vessra
{
    namespace
    {
        constexpr std::array<const wchar_t*, kVertexAttributeCount> kVertexAttributeDefines = {
            L"HAS_POSITION",  L"HAS_NORMAL",    L"HAS_TANGENT",   L"HAS_TEXCOORD_0",
            L"HAS_TEXCOORD_1", L"HAS_COLOR_0",  L"HAS_COLOR_1",   L"HAS_WEIGHTS_0",
            L"HAS_WEIGHTS_1", L"HAS_JOINTS_0",  L"HAS_JOINTS_1",
        };
    } // namespace

    // Defined here because the buffer records hold unique_ptrs to Buffer, which the header only
    // forward-declares; destroying them needs the complete type.
    Surface::Surface()  = default;
    Surface::~Surface() = default;

    uint32_t Surface::GetVertexAttributes() const
    {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < kVertexAttributeCount; ++i)
        {
            // A surface with only Position, Normal and Texcoord0 buffers gives 1 + 2 + 8 = 11.
            if (VertexBuffers[i].pBuffer)
                mask |= 1u << i;
        }
        return mask;
    }

    bool Surface::HasTranslucency() const
    {
        return pMaterial != nullptr && pMaterial->BlendMode == static_cast<uint32_t>(MaterialBlendMode::Blend);
    }

    Mesh::Mesh(std::wstring name, size_t surfaceCount)
        : Name(std::move(name))
        , pBLAS(BLAS::CreateBLAS())
    {
        Surfaces.reserve(surfaceCount);
        for (size_t i = 0; i < surfaceCount; ++i)
            Surfaces.push_back(std::make_unique<Surface>());
    }

    Mesh::~Mesh() = default;

    const wchar_t* GetVertexAttributeDefine(VertexAttributeType type)
    {
        const auto index = static_cast<uint32_t>(type);
        return index < kVertexAttributeCount ? kVertexAttributeDefines[index] : nullptr;
    }

    void AddVertexAttributeDefines(uint32_t attributeMask, DefineList& defines)
    {
        for (uint32_t i = 0; i < kVertexAttributeCount; ++i)
        {
            if ((attributeMask & (1u << i)) != 0)
                defines.emplace(kVertexAttributeDefines[i], L"1");
        }
    }

} // namespace vessra
