/*
 * Draws tiny scenes through the G-buffer module on the GPU, reads the 16 x 16 targets back and
 * compares them with values worked out on the CPU. The fixture creates the targets and publishes
 * them by name. A test then sets the scene data, initialises the module, builds a content block,
 * hands it over with OnNewContentLoaded and runs a frame. The order matters: Init looks the
 * targets up and decides on motion vectors, and the module sorts surfaces into pipeline groups
 * when the content is loaded. Teardown unloads the content before anything it points to is freed.
 */
#include "render_module_gpu_helpers.h"

#include "render/tests/log_capture.h"

#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "render/buffer.h"
#include "rendermodules/gbuffer/gbuffer_render_module.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // The view is 2 NDC units wide, so one pixel is 2 / 16 = 0.125 units, and with the
        // orthographic camera also 0.125 world units.
        constexpr uint32_t kSize = 16; // target side; each quad covers an 8 x 8 quarter

        template <typename T>
        void SetStream(Surface& surface, VertexAttributeType type, const std::vector<T>& data, ResourceFormat format)
        {
            // The attribute's enum value is the slot in the surface's stream array. Slots that are
            // not set stay empty, and that is how a test leaves an attribute out.
            VertexBufferInformation& stream = surface.VertexBuffers[static_cast<uint32_t>(type)];
            stream.Format = format;
            stream.Count  = static_cast<uint32_t>(data.size());
            // T is one vertex's whole element, so the count is in vertices and the stride is
            // sizeof(T). T must match the format without padding: std::array<float, 3> gives 12
            // bytes for RGB32_FLOAT, and four positions make a 48-byte buffer.
            stream.Stride = sizeof(T);
            stream.pBuffer = MakeBuffer(L"Stream", data.data(), static_cast<uint32_t>(data.size() * sizeof(T)), sizeof(T), BufferType::Vertex);
        }

        // One quad of the test scene, in world xy on the z = 0 plane facing +z (the camera).
        struct QuadCase
        {
            const char* Name;
            // The position doubles as the origin of the quad's texture coordinates, see QuadUV.
            float       X0, Y0;      // lower-left corner; sides are 1
            bool        FrontFacing; // counter-clockwise seen from the camera
            bool        DoubleSided;
            bool        Textured;
            Vec4        AlbedoFactor; // diffuse for specular-glossiness
            // Left at 0 for the specular-glossiness quad, whose values come from SpecularGloss
            // through the conversion below.
            float       Metallic, Roughness;
            // Specular-glossiness instead of metallic-roughness: (specular rgb, glossiness).
            bool        SpecularGlossiness = false;
            // The w component is glossiness, the reverse of roughness: 0.7 here means a roughness
            // of 0.3.
            Vec4        SpecularGloss      = {};
        };

        // The quads tile the view without overlapping, so a pixel belongs to one quad at most.
        // Their order counts: the mip test reads its factor from entry 0, the textured quad, and
        // the missing-buffer test damages meshes 0 and 1. Metallic and roughness differ within the
        // first and third quads, so swapped channels would show up there.
        const QuadCase kQuads[] = {
            { "front-facing single-sided (top left)", -1.0f, 0.0f, true, false, true, { 1.0f, 0.5f, 1.0f, 1.0f }, 0.25f, 0.6f },
            { "back-facing single-sided (top right)", 0.0f, 0.0f, false, false, false, { 1.0f, 1.0f, 1.0f, 1.0f }, 1.0f, 1.0f },
            { "back-facing double-sided (bottom right)", 0.0f, -1.0f, false, true, false, { 0.2f, 0.6f, 0.8f, 1.0f }, 0.75f, 0.3f },
            { "specular-glossiness (bottom left)", -1.0f, -1.0f, true, false, false, { 0.5f, 0.3f, 0.2f, 1.0f }, 0.0f, 0.0f, true,
              { 0.6f, 0.55f, 0.5f, 0.7f } },
        };

        // The metallic-roughness material that reflects like a specular-glossiness one, from the
        // perceived brightness of its diffuse and specular colours and the dielectric
        // reflectance 0.04: metallic solves the quadratic that splits the reflected light into
        // its diffuse and specular parts; the base colour blends the colour each part implies.
        void ConvertSpecularGlossiness(const Vec4& diffuse, const Vec4& specularGloss, std::array<float, 4>& baseColor, float& metallic,
                                       float& roughness)
        {
            // The weights sum to 1, so a grey keeps its own value as brightness. For the quad's
            // diffuse (0.5, 0.3, 0.2) this gives about 0.364, and for its specular (0.6, 0.55,
            // 0.5) about 0.560.
            const auto brightness = [](double r, double g, double b) { return std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b); };
            const double dielectric = 0.04;
            const double specularStrength = std::max({ specularGloss.x, specularGloss.y, specularGloss.z });
            const double diffuseBrightness  = brightness(diffuse.x, diffuse.y, diffuse.z);
            const double specularBrightness = brightness(specularGloss.x, specularGloss.y, specularGloss.z);
            double m = 0.0;
            // A specular colour darker than the dielectric reflectance can't come from a metal, so
            // metallic stays 0. Above that limit c is zero or negative, which also keeps the term
            // under the square root from going negative.
            if (specularBrightness >= dielectric)
            {
                // Coefficients of 0.04 m² + b m + c = 0. The test quad has a specular strength of
                // 0.6, so b = 0.364 * 0.4 / 0.96 + 0.560 - 0.08, about 0.632, and c is about
                // -0.520.
                const double b = diffuseBrightness * (1.0 - specularStrength) / (1.0 - dielectric) + specularBrightness - 2.0 * dielectric;
                const double c = dielectric - specularBrightness;
                // Takes the larger root, as the other one is negative whenever c is. For the test
                // quad (-0.632 + 0.694) / 0.08 comes to about 0.785 before rounding of the inputs
                // is felt; the clamp keeps the result a valid metallic value.
                m = std::clamp((-b + std::sqrt(b * b - 4.0 * dielectric * c)) / (2.0 * dielectric), 0.0, 1.0);
            }
            const double d[3] = { diffuse.x, diffuse.y, diffuse.z };
            const double s[3] = { specularGloss.x, specularGloss.y, specularGloss.z };
            for (int k = 0; k < 3; ++k)
            {
                // The lower limits prevent a division by zero at the two ends, where m is 1 here
                // or 0 in the next line.
                const double fromDiffuse  = d[k] * (1.0 - specularStrength) / ((1.0 - dielectric) * std::max(1.0 - m, 1e-4));
                const double fromSpecular = (s[k] - dielectric * (1.0 - m)) / std::max(m, 1e-4);
                // The weight m² favours the diffuse estimate for dielectrics and the specular one
                // for metals; at m = 0 the specular estimate drops out entirely. Red of the test
                // quad: 0.967 from diffuse and 0.754 from specular blend to about 0.84.
                baseColor[k] = static_cast<float>(std::clamp(fromDiffuse + (fromSpecular - fromDiffuse) * m * m, 0.0, 1.0));
            }
            // Opacity belongs to the diffuse colour and passes through; the w of the other vector
            // is glossiness.
            baseColor[3] = diffuse.w;
            metallic     = static_cast<float>(m);
            roughness    = 1.0f - specularGloss.w;
        }

        // 4 x 4 RGBA8 albedo texels, row 0 at v = 0.
        std::array<std::array<uint8_t, 4>, 16> AlbedoTexels()
        {
            std::array<std::array<uint8_t, 4>, 16> texels;
            // Red climbs by 16 per texel, from 8 to 248, so all sixteen texels differ and a
            // flipped or shifted lookup gives a wrong colour. Green falls from 255 to 75 and blue
            // repeats per column, at most 240, so no channel overflows its byte.
            for (uint32_t i = 0; i < 16; ++i)
                texels[i] = { static_cast<uint8_t>(16 * i + 8), static_cast<uint8_t>(255 - 12 * i), static_cast<uint8_t>((i % 4) * 80), 255 };
            return texels;
        }

        struct QuadContent
        {
            // The mesh components built later keep the address of Manager, so this object must not
            // move once it is filled. Holding it through a pointer in the fixture ensures that.
            std::unique_ptr<ContentBlock> Block = std::make_unique<ContentBlock>();
            MeshComponentMgr              Manager;
        };

        // World (x, y) to texture coordinate of a quad: u right, v down, one texture per quad.
        void QuadUV(const QuadCase& quad, float x, float y, float& u, float& v)
        {
            // The top-left quad starts at (-1, 0): its upper-left corner (-1, 1) maps to (0, 0)
            // and its lower-left corner (-1, 0) to (0, 1). Vertex building and the CPU reference
            // share this function, so both use the same mapping.
            u = x - quad.X0;
            v = 1.0f - (y - quad.Y0);
        }

        class GBufferGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                const ResourceFlags rt = ResourceFlags::AllowRenderTarget;
                // The names are the keys under which the module looks its targets up. The formats
                // set the precision of the checks: 8-bit steps for albedo and material values,
                // half floats for normals and motion.
                MakeTarget(L"GBufferAlbedoRT", ResourceFormat::RGBA8_UNORM, rt);
                MakeTarget(L"GBufferNormalRT", ResourceFormat::RGBA16_FLOAT, rt);
                MakeTarget(L"GBufferAoRoughnessMetallicRT", ResourceFormat::RGBA8_UNORM, rt);
                MakeTarget(L"GBufferMotionVectorRT", ResourceFormat::RG16_FLOAT, rt);
                MakeTarget(L"GBufferDepth", ResourceFormat::D32_FLOAT, ResourceFlags::AllowDepthStencil);
                // All four extents equal the target side, so nothing is scaled between rendering
                // and read-back.
                m_env->Resolution = { kSize, kSize, kSize, kSize };

                // Camera at z = 2 looking down -z; orthographic, one world unit per NDC unit,
                // depth 0 at 0.5 in front of the camera and 1 at 4.
                const float near = 0.5f, far = 4.0f;
                Mat4 projection = Mat4::Identity();
                // Matrices are indexed by column. Depth becomes (-z - near) / (far - near) for a
                // view-space z: -0.5 gives 0, -4 gives 1, and the quads at -2 land at about 0.43,
                // well inside the range.
                projection[2]   = Vec4{ 0.0f, 0.0f, -1.0f / (far - near), 0.0f };
                projection[3]   = Vec4{ 0.0f, 0.0f, -near / (far - near), 1.0f };
                const Mat4 view = LookAtMatrix(Vec4{ 0.0f, 0.0f, 2.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, Vec4{ 0.0f, 1.0f, 0.0f, 0.0f });
                // The view is already multiplied in, so tests assign this straight to
                // ViewProjection and put any jitter translation on its left.
                m_projection = projection * view;
            }

            void TearDown() override
            {
                // The module has to drop its references while the block is still alive. Tests that
                // build no content, or keep their module local, leave one of the pointers null and
                // skip this.
                if (m_module && m_content)
                    m_module->OnContentUnloaded(m_content->Block.get());
                // Users go before what they use: the module, then the content, then the texture
                // its materials point to without owning it. The GPU resources are all released
                // before the base class tears its environment down.
                m_module.reset();
                m_content.reset();
                m_albedoTexture.reset();
                m_targets.clear();
                RenderModuleGpuTest::TearDown();
            }

            void MakeTarget(const wchar_t* name, ResourceFormat format, ResourceFlags flags)
            {
                const TextureDesc desc = TextureDesc::Tex2D(name, format, kSize, kSize, 1, 1, flags);
                // Targets start out in the shader-resource state, the same state in which a frame
                // is expected to leave them.
                m_targets.push_back(Texture::CreateTexture(&desc, ResourceState::ShaderResource));
                // The environment only gets a raw pointer; m_targets keeps the texture alive. A
                // test can therefore erase the entry to hide a target and put it back later.
                m_env->Textures[name] = m_targets.back().get();
            }

            // The three quads as one block: an entity and mesh per quad. The textured quad
            // samples albedo, or the 4 x 4 AlbedoTexels without it.
            void BuildContent(const Mat4& previousWorldOffset, std::unique_ptr<Texture> albedo = nullptr)
            {
                // Only fills m_content; the module knows nothing of it until the test calls
                // OnNewContentLoaded, which leaves room to alter the meshes first.
                m_content = std::make_unique<QuadContent>();
                if (albedo)
                    m_albedoTexture = std::move(albedo);
                else
                {
                    // Flattens the sixteen texels to 64 bytes, row after row, as the upload
                    // expects them.
                    std::vector<uint8_t> texelBytes;
                    for (const auto& texel : AlbedoTexels())
                        texelBytes.insert(texelBytes.end(), texel.begin(), texel.end());
                    m_albedoTexture = MakeTextureWithData(
                        TextureDesc::Tex2D(L"Albedo", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::None), texelBytes);
                }

                for (const QuadCase& quad : kQuads)
                {
                    auto pMaterial                = std::make_unique<Material>();
                    // The two model flags are opposites here, so each quad has exactly one
                    // material model. The permutation test also covers a material with neither.
                    pMaterial->MetallicRoughness  = !quad.SpecularGlossiness;
                    pMaterial->SpecularGlossiness = quad.SpecularGlossiness;
                    pMaterial->DoubleSided        = quad.DoubleSided;
                    pMaterial->AlbedoFactor       = quad.AlbedoFactor;
                    // One vector serves both models: metallic in x and roughness in y, or specular
                    // colour in xyz with glossiness in w. The flags above decide how it is read.
                    pMaterial->PBRFactors = quad.SpecularGlossiness ? quad.SpecularGloss : Vec4{ quad.Metallic, quad.Roughness, 1.0f, 1.0f };
                    if (quad.Textured)
                    {
                        TextureInfo* pInfo                  = pMaterial->CreateTextureInfo(TextureClass::Albedo);
                        pInfo->pTexture                     = m_albedoTexture.get();
                        // Point sampling without anisotropy makes each pixel read a single texel,
                        // so the reference can pick that texel by index. Blended neighbours would
                        // not match it.
                        pInfo->TexSamplerDesc.Filter        = FilterFunc::MinMagMipPoint;
                        pInfo->TexSamplerDesc.MaxAnisotropy = 1;
                    }

                    auto  pMesh   = std::make_unique<Mesh>(L"Quad", 1);
                    Surface& surface = *pMesh->Surfaces[0];
                    // The surface refers to the material without owning it. Moving the unique_ptr
                    // into the block at the end of the loop leaves the object at the same address,
                    // so the pointer stays valid.
                    surface.pMaterial = pMaterial.get();
                    const float x0 = quad.X0, y0 = quad.Y0, x1 = quad.X0 + 1.0f, y1 = quad.Y0 + 1.0f;
                    // Corners run counter-clockwise from the lower left as the camera sees them.
                    // They are already in world space, so the entity needs no transform for the
                    // current frame.
                    const std::vector<std::array<float, 3>> positions = { { x0, y0, 0.0f }, { x1, y0, 0.0f }, { x1, y1, 0.0f }, { x0, y1, 0.0f } };
                    // A back-facing quad's own front (and normal) faces away from the camera.
                    const float normalZ = quad.FrontFacing ? 1.0f : -1.0f;
                    const std::vector<std::array<float, 3>> normals(4, { 0.0f, 0.0f, normalZ });
                    std::vector<std::array<float, 2>> uvs;
                    for (const auto& p : positions)
                    {
                        float u = 0.0f, v = 0.0f;
                        QuadUV(quad, p[0], p[1], u, v);
                        uvs.push_back({ u, v });
                    }
                    // Swapping the last two indices of each triangle reverses its winding while
                    // the covered area stays the same: 0, 1, 2 is counter-clockwise to the camera
                    // and 0, 2, 1 clockwise.
                    const std::vector<uint16_t> indices = quad.FrontFacing ? std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3 }
                                                                           : std::vector<uint16_t>{ 0, 2, 1, 0, 3, 2 };
                    SetStream(surface, VertexAttributeType::Position, positions, ResourceFormat::RGB32_FLOAT);
                    SetStream(surface, VertexAttributeType::Normal, normals, ResourceFormat::RGB32_FLOAT);
                    SetStream(surface, VertexAttributeType::Texcoord0, uvs, ResourceFormat::RG32_FLOAT);
                    surface.IndexBuffer.Format  = ResourceFormat::R16_UINT;
                    surface.IndexBuffer.Count   = static_cast<uint32_t>(indices.size());
                    surface.IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), static_cast<uint32_t>(indices.size() * sizeof(uint16_t)),
                                                             0, BufferType::Index, ResourceFormat::R16_UINT);

                    auto pData    = std::make_unique<EntityDataBlock>();
                    pData->pEntity = std::make_unique<Entity>(L"Quad", nullptr);
                    // This is the whole of last frame's world transform, not a change to it.
                    // Identity therefore means the quad has not moved.
                    pData->pEntity->SetPrevTransform(previousWorldOffset);
                    auto pMeshData   = std::make_unique<MeshComponentData>();
                    pMeshData->pMesh = pMesh.get();
                    // The component takes the raw pointer to the mesh data, so it must be created
                    // before the next line moves pMeshData and leaves it null.
                    pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &m_content->Manager));
                    pData->ComponentsData.push_back(std::move(pMeshData));
                    m_content->Block->EntityDataBlocks.push_back(std::move(pData));
                    m_content->Block->Materials.push_back(std::move(pMaterial));
                    m_content->Block->Meshes.push_back(std::move(pMesh));
                }
            }

            GBufferRenderModule& InitModule()
            {
                // A second call replaces the earlier module, so a test can initialise again after
                // changing the environment. Targets and MotionVectorGeneration must be set before
                // the call, since Init acts on them.
                m_module = std::make_unique<GBufferRenderModule>();
                m_module->Init(json::object());
                return *m_module;
            }

            void RunFrame()
            {
                // Works on m_module, so a module must have been created and initialised first.
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            Texture* Target(const wchar_t* name) { return m_env->Textures[name]; }

            Mat4                                  m_projection;
            // Owns the targets; the environment's map holds plain pointers to them.
            std::vector<std::unique_ptr<Texture>> m_targets;
            // Must outlive m_content, whose materials point to it.
            std::unique_ptr<Texture>              m_albedoTexture;
            std::unique_ptr<QuadContent>          m_content;
            std::unique_ptr<GBufferRenderModule>  m_module;
        };

        // [SECTION] CPU reference: what each pixel of the G-buffer holds

        struct ExpectedTexel
        {
            // A default texel, all zero and not covered, stands for a pixel that only the clear
            // has touched.
            std::array<float, 4> Albedo = {};
            std::array<float, 3> Normal = {};   // stored form
            std::array<float, 3> AoRoughnessMetallic = {};
            bool                 Covered = false;
        };

        ExpectedTexel Expect(uint32_t column, uint32_t row, float jitterX)
        {
            // Pixel centre to world: the orthographic camera maps world xy to NDC xy, shifted by
            // the jitter.
            const float x = (column + 0.5f) / kSize * 2.0f - 1.0f - jitterX;
            // Rows count downwards while world y points up: row 0 is y = 0.9375. In x, a jitter of
            // 0.125 moves the picture one pixel to the right, so column 0 maps to -1.0625, outside
            // all the quads, and stays background.
            const float y = 1.0f - (row + 0.5f) / kSize * 2.0f;
            ExpectedTexel texel;
            for (const QuadCase& quad : kQuads)
            {
                // Pixel centres lie at odd multiples of 0.0625, also after a whole-pixel jitter,
                // so none falls on a shared edge and the inclusive bounds never match two quads.
                if (x < quad.X0 || x > quad.X0 + 1.0f || y < quad.Y0 || y > quad.Y0 + 1.0f)
                    continue;
                // Returning at once is enough because no other quad lies behind this one.
                if (!quad.FrontFacing && !quad.DoubleSided)
                    return texel; // culled
                texel.Covered = true;
                std::array<float, 4> albedo = { quad.AlbedoFactor.x, quad.AlbedoFactor.y, quad.AlbedoFactor.z, quad.AlbedoFactor.w };
                if (quad.Textured)
                {
                    float u = 0.0f, v = 0.0f;
                    QuadUV(quad, x, y, u, v);
                    const auto texels = AlbedoTexels();
                    // Scales each coordinate to the four texels of its axis and truncates; the
                    // limit of 3 catches a coordinate of exactly 1. With u = v = 0.0625 both
                    // indices are 0, and texel 0 times the factor gives the albedo (8/255, 0.5, 0,
                    // 1).
                    const auto& t = texels[std::min(3u, static_cast<uint32_t>(v * 4.0f)) * 4 + std::min(3u, static_cast<uint32_t>(u * 4.0f))];
                    for (int k = 0; k < 4; ++k)
                        albedo[k] *= t[k] / 255.0f;
                }
                texel.Albedo              = albedo;
                // A normal is stored as n * 0.5 + 0.5, so (0, 0, 1) becomes (0.5, 0.5, 1). The
                // double-sided quad's vertex normal is -z, so the shader has to turn it round for
                // its visible back.
                texel.Normal              = { 0.5f, 0.5f, 1.0f }; // towards the camera, either side
                texel.AoRoughnessMetallic = { 1.0f, quad.Roughness, quad.Metallic };
                // Replaces the plain factors written above with the converted ones. Occlusion
                // stays 1, as no quad has an occlusion texture.
                if (quad.SpecularGlossiness)
                {
                    float metallic = 0.0f, roughness = 0.0f;
                    ConvertSpecularGlossiness(quad.AlbedoFactor, quad.SpecularGloss, texel.Albedo, metallic, roughness);
                    texel.AoRoughnessMetallic = { 1.0f, roughness, metallic };
                }
            }
            return texel;
        }

        std::array<float, 2> ReadHalf2(const std::vector<uint8_t>& bytes, size_t texel)
        {
            uint16_t halves[2];
            // A texel is two 16-bit halves, four bytes in all. Copying them out avoids reading a
            // byte buffer through a uint16_t pointer.
            std::memcpy(halves, bytes.data() + texel * 4, 4);
            return { HalfToFloat(halves[0]), HalfToFloat(halves[1]) };
        }
    } // namespace

    // Quads of each facing: catches the cull mode and winding under the viewport's y flip (the
    // top-left quad must land in the top rows), the material factors and texture, the normal
    // encoding, and motion vectors without jitter.
    TEST_F(GBufferGpuTest, QuadsWriteTheirMaterialAndMotion)
    {
        // The two jitters point opposite ways, so they differ by two pixels. If they were not
        // removed from the motion vectors, the expected x of -0.125 would come out as -0.25.
        constexpr float kJitterX         = 2.0f / kSize;   // one pixel to the right this frame
        constexpr float kPreviousJitterX = -2.0f / kSize;  // one pixel to the left last frame
        constexpr float kMotionX         = 0.25f;          // world units moved since last frame
        m_env->MotionVectorGeneration = "GBufferRenderModule";
        // The translation stands to the left of the projection, so it shifts the finished NDC
        // position; with an orthographic camera w is 1 and the shift is the same at every depth.
        m_env->Scene.ViewProjection         = TranslationMatrix(kJitterX, 0.0f, 0.0f) * m_projection;
        m_env->Scene.PreviousViewProjection = TranslationMatrix(kPreviousJitterX, 0.0f, 0.0f) * m_projection;
        // The scene passes the jitter negated (a jittered perspective projection's third column).
        m_env->Scene.CameraJitter[0]         = -kJitterX;
        m_env->Scene.PreviousCameraJitter[0] = -kPreviousJitterX;

        GBufferRenderModule& module = InitModule();
        // Stops the test here if motion vectors are off, as the checks on that target would then
        // mean nothing.
        ASSERT_TRUE(module.WritesMotionVectors());
        // Last frame the quads stood kMotionX to the left of where they are now.
        BuildContent(TranslationMatrix(-kMotionX, 0.0f, 0.0f));
        module.OnNewContentLoaded(m_content->Block.get());
        // Four define sets: textured, untextured, untextured double-sided, specular-glossiness.
        EXPECT_EQ(module.GetCache().GetGroups().size(), 4u);
        RunFrame();

        // Later passes sample these targets, so the pass has to hand them over in a readable
        // state, depth included.
        for (const wchar_t* name : { L"GBufferAlbedoRT", L"GBufferNormalRT", L"GBufferAoRoughnessMetallicRT", L"GBufferMotionVectorRT", L"GBufferDepth" })
            EXPECT_EQ(Target(name)->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource) << name;

        const std::vector<uint8_t> albedo = ReadBackTexture(Target(L"GBufferAlbedoRT"), 0, 0, kSize * kSize * 4);
        const std::vector<float>   normal = ReadBackHalfTexels(Target(L"GBufferNormalRT"));
        const std::vector<uint8_t> aorm   = ReadBackTexture(Target(L"GBufferAoRoughnessMetallicRT"), 0, 0, kSize * kSize * 4);
        const std::vector<uint8_t> motion = ReadBackTexture(Target(L"GBufferMotionVectorRT"), 0, 0, kSize * kSize * 4);

        // 8-bit targets: half a step; half-float normals and motion: 1e-3.
        constexpr float kUnormTolerance = 0.5f / 255.0f + 1e-4f;
        constexpr float kHalfTolerance  = 1e-3f;
        int failures = 0;
        const auto check = [&](float actual, float expected, float tolerance, const char* what, uint32_t column, uint32_t row) {
            // Reports no more than eight mismatches; otherwise one wrong matrix would print a
            // message for nearly every pixel and channel.
            if (std::abs(actual - expected) <= tolerance || failures >= 8)
                return;
            ++failures;
            ADD_FAILURE() << "pixel (" << column << ", " << row << ") " << what << ": " << actual << ", expected " << expected;
        };
        for (uint32_t row = 0; row < kSize; ++row)
        {
            for (uint32_t column = 0; column < kSize; ++column)
            {
                const size_t        i        = row * kSize + column;
                const ExpectedTexel expected = Expect(column, row, kJitterX);
                // Multiplying by 0 turns the expectation for background and culled pixels into the
                // clear value, which is zero in every channel, alpha included.
                const float         covered  = expected.Covered ? 1.0f : 0.0f;
                for (int k = 0; k < 4; ++k)
                    check(albedo[i * 4 + k] / 255.0f, covered * expected.Albedo[k], kUnormTolerance, "albedo", column, row);
                for (int k = 0; k < 3; ++k)
                {
                    check(normal[i * 4 + k], covered * expected.Normal[k], kHalfTolerance, "normal", column, row);
                    check(aorm[i * 4 + k] / 255.0f, covered * expected.AoRoughnessMetallic[k], kUnormTolerance, "ao/roughness/metallic",
                          column, row);
                }
                // Motion: last frame's texture coordinate minus this frame's, jitter removed.
                const std::array<float, 2> mv = ReadHalf2(motion, i);
                // The quads moved 0.25 to the right. Last position minus current is -0.25 in NDC,
                // and texture coordinates span half the range of NDC, which gives -0.125.
                check(mv[0], covered * -kMotionX * 0.5f, kHalfTolerance, "motion x", column, row);
                check(mv[1], 0.0f, kHalfTolerance, "motion y", column, row);
            }
        }
    }

    // A perspective camera whose jitter changes between frames, over a scene that holds still,
    // with the jitter passed as the scene fills it (the jittered projection's third column): the
    // motion vectors are zero, or every temporal pass would chase the jitter.
    TEST_F(GBufferGpuTest, StaticSceneUnderPerspectiveJitterHasNoMotion)
    {
        const Mat4 perspective = Perspective(1.2f, 1.0f, 0.5f, 4.0f, false);
        const Mat4 view = LookAtMatrix(Vec4{ 0.0f, 0.0f, 2.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, Vec4{ 0.0f, 1.0f, 0.0f, 0.0f });
        // Under perspective the translation is multiplied by w, which is -z in view space, so it
        // ends up negated in the third column: 1.4 / 16 becomes -0.0875 in x. Different amounts
        // and signs on both axes keep a swapped axis or sign from cancelling out.
        const Mat4 jittered         = TranslationMatrix(1.4f / kSize, -0.8f / kSize, 0.0f) * perspective;
        const Mat4 previousJittered = TranslationMatrix(-1.2f / kSize, 0.6f / kSize, 0.0f) * perspective;
        m_env->MotionVectorGeneration       = "GBufferRenderModule";
        m_env->Scene.ViewProjection         = jittered * view;
        m_env->Scene.PreviousViewProjection = previousJittered * view;
        // Read from the matrices themselves, so the values passed can't drift from the jitter
        // really applied.
        m_env->Scene.CameraJitter[0]         = jittered[2].x;
        m_env->Scene.CameraJitter[1]         = jittered[2].y;
        m_env->Scene.PreviousCameraJitter[0] = previousJittered[2].x;
        m_env->Scene.PreviousCameraJitter[1] = previousJittered[2].y;

        GBufferRenderModule& module = InitModule();
        // Last frame's transform equals the current one, which leaves the jitter as the only
        // difference between the two frames.
        BuildContent(Mat4::Identity());
        module.OnNewContentLoaded(m_content->Block.get());
        RunFrame();

        const std::vector<uint8_t> albedo = ReadBackTexture(Target(L"GBufferAlbedoRT"), 0, 0, kSize * kSize * 4);
        const std::vector<uint8_t> motion = ReadBackTexture(Target(L"GBufferMotionVectorRT"), 0, 0, kSize * kSize * 4);
        uint32_t covered = 0, failures = 0;
        for (size_t i = 0; i < static_cast<size_t>(kSize) * kSize; ++i)
        {
            // Drawn materials have an alpha of 1 and the clear writes 0, so alpha tells covered
            // pixels from background.
            if (albedo[i * 4 + 3] == 0)
                continue;
            ++covered;
            const std::array<float, 2> mv = ReadHalf2(motion, i);
            // The counter only advances for a pixel that is off, and the output stops after eight
            // of them.
            if ((std::abs(mv[0]) > 1e-3f || std::abs(mv[1]) > 1e-3f) && failures++ < 8)
                ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") motion " << mv[0] << ", " << mv[1];
        }
        // Guards against an empty picture passing the loop: more than 64 of the 256 pixels must
        // have been drawn.
        EXPECT_GT(covered, kSize * kSize / 4);
    }

    // The scene's mip bias moves the mip a material texture is read from (an upscaler lowers it
    // to keep textures as sharp as at the display size). A 32 x 32 albedo with one colour per
    // mip spans the textured quad's 8 x 8 pixels: four texels a pixel, mip 2 without bias; the
    // point mip filter takes the nearest mip to log2(4) + bias, clamped to the chain.
    TEST_F(GBufferGpuTest, MipBiasSelectsTheSampledMip)
    {
        // Six mips take the side from 32 down to 1: 32, 16, 8, 4, 2, 1.
        constexpr uint32_t kTextureSide = 32, kMipCount = 6, kQuadPixels = kSize / 2;
        const auto mipColour = [](uint32_t mip) {
            // Red rises and green falls by 40 per mip, from (20, 235) at mip 0 to (220, 35) at mip
            // 5. Even after the quad halves green, neighbouring mips stay 20 steps apart, far
            // beyond the tolerance of 1.
            return std::array<uint8_t, 4>{ static_cast<uint8_t>(20 + 40 * mip), static_cast<uint8_t>(235 - 40 * mip), 128, 255 };
        };
        std::vector<uint8_t> texels;
        // The mips follow one another in a single array, largest first: 1024 + 256 + 64 + 16 + 4 +
        // 1 = 1365 texels.
        for (uint32_t mip = 0, side = kTextureSide; mip < kMipCount; ++mip, side /= 2)
        {
            for (uint32_t i = 0; i < side * side; ++i)
            {
                const std::array<uint8_t, 4> colour = mipColour(mip);
                texels.insert(texels.end(), colour.begin(), colour.end());
            }
        }
        m_env->Scene.ViewProjection = m_projection;
        GBufferRenderModule& module = InitModule();
        BuildContent(Mat4::Identity(), MakeTextureWithData(TextureDesc::Tex2D(L"MipColours", ResourceFormat::RGBA8_UNORM, kTextureSide,
                                                                              kTextureSide, 1, kMipCount, ResourceFlags::None),
                                                           texels));
        module.OnNewContentLoaded(m_content->Block.get());

        const double unbiasedLod = std::log2(static_cast<double>(kTextureSide) / kQuadPixels);
        // With an unbiased level of 2 these select mips 2, 1, 1, 0, 0 and 3. The bias -0.6 checks
        // rounding (1.4 to 1), -3 the clamp at the sharpest mip and 1.4 a move to a coarser one.
        for (const float bias : { 0.0f, -1.0f, -0.6f, -2.0f, -3.0f, 1.4f })
        {
            SCOPED_TRACE(testing::Message() << "bias " << bias);
            // Changed after Init and after the content was loaded, so the module has to pick up
            // the bias anew for each frame.
            m_env->Scene.MipLODBias = bias;
            RunFrame();
            const uint32_t mip = static_cast<uint32_t>(std::clamp(std::round(unbiasedLod + bias), 0.0, double(kMipCount - 1)));
            const std::array<uint8_t, 4> colour = mipColour(mip);
            const QuadCase&              quad   = kQuads[0];
            const float factor[4] = { quad.AlbedoFactor.x, quad.AlbedoFactor.y, quad.AlbedoFactor.z, quad.AlbedoFactor.w };
            const std::vector<uint8_t> albedo = ReadBackTexture(Target(L"GBufferAlbedoRT"), 0, 0, kSize * kSize * 4);
            // The textured quad is the top-left quarter.
            for (uint32_t row = 0; row < kQuadPixels; ++row)
            {
                for (uint32_t column = 0; column < kQuadPixels; ++column)
                {
                    // Compared in 8-bit steps. The tolerance of 1 allows for rounding: green of
                    // mip 2 is 155 * 0.5 = 77.5, which may be stored as 77 or 78.
                    for (int k = 0; k < 4; ++k)
                        ASSERT_NEAR(albedo[(row * kSize + column) * 4 + k], colour[k] * factor[k], 1.0)
                            << "pixel (" << column << ", " << row << ") channel " << k << ", expected mip " << mip;
                }
            }
        }
    }

    // Every branch of the shaders' define handling compiles, links and draws validation-clean.
    TEST_F(GBufferGpuTest, EveryMaterialPermutationBuildsAndDraws)
    {
        // One bit per vertex attribute, so a permutation can name its optional streams in a single
        // value.
        constexpr uint32_t kTangent = 1u << static_cast<uint32_t>(VertexAttributeType::Tangent);
        constexpr uint32_t kNormal  = 1u << static_cast<uint32_t>(VertexAttributeType::Normal);
        constexpr uint32_t kUV1     = 1u << static_cast<uint32_t>(VertexAttributeType::Texcoord1);
        constexpr uint32_t kColor0  = 1u << static_cast<uint32_t>(VertexAttributeType::Color0);
        struct Permutation
        {
            const char* Name;
            uint32_t    ExtraStreams; // besides positions and UV0
            bool        MetallicRoughness, SpecularGlossiness, DoubleSided, Mask;
            std::vector<std::pair<TextureClass, uint32_t>> Textures; // class, UV set
        };
        // Each row has to lead to its own set of shader defines, because the test expects as many
        // pipeline groups as rows. A row that only repeats another's defines would share its group
        // and fail that check.
        const std::vector<Permutation> permutations = {
            { "metallic-roughness, every texture, tangents, vertex colour", kNormal | kTangent | kColor0, true, false, false, false,
              { { TextureClass::Albedo, 0 }, { TextureClass::MetalRough, 0 }, { TextureClass::Normal, 0 }, { TextureClass::Emissive, 0 },
                { TextureClass::Occlusion, 0 } } },
            { "specular-glossiness, occlusion on UV1", kNormal | kUV1, false, true, false, false,
              { { TextureClass::Albedo, 0 }, { TextureClass::SpecGloss, 0 }, { TextureClass::Occlusion, 1 } } },
            { "normal map without tangents", kNormal, true, false, true, false, { { TextureClass::Normal, 0 } } },
            { "no normals, masked, double-sided", 0, true, false, true, true, { { TextureClass::Albedo, 0 } } },
            { "neither model, normal map on UV1", kNormal | kTangent | kUV1, false, false, false, false, { { TextureClass::Normal, 1 } } },
        };

        m_env->MotionVectorGeneration = "GBufferRenderModule";
        m_env->Scene.ViewProjection   = m_projection;
        GBufferRenderModule& module   = InitModule();
        // One texel serves every texture class. As a normal map (128, 128, 255) decodes to nearly
        // (0, 0, 1), a flat surface, and the full alpha lets the masked material keep its pixels.
        m_albedoTexture = MakeTextureWithData(TextureDesc::Tex2D(L"Texel", ResourceFormat::RGBA8_UNORM, 1, 1, 1, 1, ResourceFlags::None),
                                              { 128, 128, 255, 255 });
        m_content = std::make_unique<QuadContent>();
        for (const Permutation& permutation : permutations)
        {
            auto pMaterial                = std::make_unique<Material>();
            pMaterial->MetallicRoughness  = permutation.MetallicRoughness;
            pMaterial->SpecularGlossiness = permutation.SpecularGlossiness;
            pMaterial->DoubleSided        = permutation.DoubleSided;
            // The masked material takes a different route through the shaders than the opaque
            // ones.
            pMaterial->BlendMode = static_cast<uint32_t>(permutation.Mask ? MaterialBlendMode::Mask : MaterialBlendMode::Opaque);
            for (const auto& [textureClass, uvSet] : permutation.Textures)
            {
                TextureInfo* pInfo = pMaterial->CreateTextureInfo(textureClass);
                pInfo->pTexture    = m_albedoTexture.get();
                // Set 1 needs a second coordinate stream, so the rows that use it also list kUV1.
                pInfo->UVSet       = uvSet;
            }

            auto     pMesh   = std::make_unique<Mesh>(L"Triangle", 1);
            Surface& surface = *pMesh->Surfaces[0];
            surface.pMaterial = pMaterial.get();
            SetStream(surface, VertexAttributeType::Position, std::vector<std::array<float, 3>>{ { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 } },
                      ResourceFormat::RGB32_FLOAT);
            SetStream(surface, VertexAttributeType::Texcoord0, std::vector<std::array<float, 2>>{ { 0, 1 }, { 1, 1 }, { 0.5f, 0 } },
                      ResourceFormat::RG32_FLOAT);
            // Streams whose bit is missing are not created at all, so the shaders must cope
            // without the attribute.
            if (permutation.ExtraStreams & kNormal)
                SetStream(surface, VertexAttributeType::Normal, std::vector<std::array<float, 3>>(3, { 0, 0, 1 }), ResourceFormat::RGB32_FLOAT);
            if (permutation.ExtraStreams & kTangent)
                SetStream(surface, VertexAttributeType::Tangent, std::vector<std::array<float, 4>>(3, { 1, 0, 0, 1 }), ResourceFormat::RGBA32_FLOAT);
            if (permutation.ExtraStreams & kUV1)
                SetStream(surface, VertexAttributeType::Texcoord1, std::vector<std::array<float, 2>>(3, { 0.5f, 0.5f }), ResourceFormat::RG32_FLOAT);
            if (permutation.ExtraStreams & kColor0)
                SetStream(surface, VertexAttributeType::Color0, std::vector<std::array<uint8_t, 4>>(3, { 255, 200, 100, 255 }),
                          ResourceFormat::RGBA8_UNORM);
            const std::vector<uint16_t> indices = { 0, 1, 2 };
            surface.IndexBuffer.Format  = ResourceFormat::R16_UINT;
            surface.IndexBuffer.Count   = 3;
            surface.IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), sizeof(uint16_t) * 3, 0, BufferType::Index, ResourceFormat::R16_UINT);

            auto pData     = std::make_unique<EntityDataBlock>();
            pData->pEntity = std::make_unique<Entity>(L"Triangle", nullptr);
            // Ownership works as in BuildContent: mesh, material and mesh data are referred to by
            // raw pointers first and then moved into the block, which keeps them alive.
            auto pMeshData   = std::make_unique<MeshComponentData>();
            pMeshData->pMesh = pMesh.get();
            pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &m_content->Manager));
            pData->ComponentsData.push_back(std::move(pMeshData));
            m_content->Block->EntityDataBlocks.push_back(std::move(pData));
            m_content->Block->Materials.push_back(std::move(pMaterial));
            m_content->Block->Meshes.push_back(std::move(pMesh));
        }
        module.OnNewContentLoaded(m_content->Block.get());
        // Fewer groups would mean that two permutations shared a pipeline, or that a surface was
        // turned away. Stopping here avoids drawing an incomplete set.
        ASSERT_EQ(module.GetCache().GetGroups().size(), permutations.size());
        for (const PipelineSurfaceGroup& group : module.GetCache().GetGroups())
            EXPECT_NE(group.Pipeline, nullptr);
        RunFrame();
        // Every permutation drew the triangle's centre pixel: the last one drawn wrote albedo there.
        const std::vector<uint8_t> albedo = ReadBackTexture(Target(L"GBufferAlbedoRT"), 0, 0, kSize * kSize * 4);
        // Pixel (8, 8) is texel 136, and its alpha sits at byte 547. A cleared target holds 0
        // there.
        EXPECT_EQ(albedo[((kSize / 2) * kSize + kSize / 2) * 4 + 3], 255);
    }

    // A sloped quad stretched along x: its normal must follow the inverse transpose of the world
    // matrix, not the matrix itself.
    TEST_F(GBufferGpuTest, NormalsFollowNonUniformScale)
    {
        m_env->Scene.ViewProjection = m_projection;
        GBufferRenderModule& module = InitModule();
        m_content = std::make_unique<QuadContent>();

        auto pMaterial               = std::make_unique<Material>();
        pMaterial->MetallicRoughness = true;
        pMaterial->DoubleSided       = true;
        auto     pMesh   = std::make_unique<Mesh>(L"Slope", 1);
        Surface& surface = *pMesh->Surfaces[0];
        surface.pMaterial = pMaterial.get();
        // The plane z = x / 2 over x in [-0.5, 0.5]; normal along (-1/2, 0, 1).
        SetStream(surface, VertexAttributeType::Position,
                  std::vector<std::array<float, 3>>{ { -0.5f, -1, -0.25f }, { 0.5f, -1, 0.25f }, { 0.5f, 1, 0.25f }, { -0.5f, 1, -0.25f } },
                  ResourceFormat::RGB32_FLOAT);
        // Length of (-1/2, 0, 1), used to store unit normals in the stream.
        const float length = std::sqrt(1.25f);
        SetStream(surface, VertexAttributeType::Normal, std::vector<std::array<float, 3>>(4, { -0.5f / length, 0.0f, 1.0f / length }),
                  ResourceFormat::RGB32_FLOAT);
        const std::vector<uint16_t> indices = { 0, 1, 2, 0, 2, 3 };
        surface.IndexBuffer.Format  = ResourceFormat::R16_UINT;
        surface.IndexBuffer.Count   = 6;
        surface.IndexBuffer.pBuffer = MakeBuffer(L"Indices", indices.data(), sizeof(uint16_t) * 6, 0, BufferType::Index, ResourceFormat::R16_UINT);

        auto pData     = std::make_unique<EntityDataBlock>();
        pData->pEntity = std::make_unique<Entity>(L"Slope", nullptr);
        // Doubling x stretches the slope from one unit to the full two units of the view, so every
        // pixel is covered.
        pData->pEntity->SetTransform(ScaleMatrix(2.0f, 1.0f, 1.0f)); // now z = x / 4 over the whole view
        auto pMeshData   = std::make_unique<MeshComponentData>();
        pMeshData->pMesh = pMesh.get();
        pData->Components.push_back(std::make_unique<MeshComponent>(pData->pEntity.get(), pMeshData.get(), &m_content->Manager));
        pData->ComponentsData.push_back(std::move(pMeshData));
        m_content->Block->EntityDataBlocks.push_back(std::move(pData));
        m_content->Block->Materials.push_back(std::move(pMaterial));
        m_content->Block->Meshes.push_back(std::move(pMesh));

        module.OnNewContentLoaded(m_content->Block.get());
        RunFrame();
        const std::vector<float> normal  = ReadBackHalfTexels(Target(L"GBufferNormalRT"));
        // The inverse transpose halves the normal's x: (-0.25, 0, 1) with a length of about 1.031,
        // stored as roughly (0.379, 0.5, 0.985). Using the world matrix itself would double x
        // instead and store about 0.146 in red, far outside the tolerance.
        const float              slope   = std::sqrt(1.0f + 1.0f / 16.0f);
        const float              expected[3] = { -0.25f / slope * 0.5f + 0.5f, 0.5f, 1.0f / slope * 0.5f + 0.5f };
        // The first pixel, one in row 8 and the last one. The surface is flat, so all three must
        // hold the same normal.
        for (const uint32_t pixel : { 0u, kSize * kSize / 2 + 3, kSize * kSize - 1 })
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(normal[pixel * 4 + k], expected[k], 2e-3f) << "pixel " << pixel << " channel " << k;
    }

    TEST_F(GBufferGpuTest, OnlyTheExactModuleNameTurnsMotionVectorsOn)
    {
        // A different case, an empty name and another module's name: none of them may count as a
        // match.
        for (const char* name : { "gbufferrendermodule", "", "TAARenderModule" })
        {
            SCOPED_TRACE(name);
            m_env->MotionVectorGeneration = name;
            GBufferRenderModule& module = InitModule();
            EXPECT_FALSE(module.WritesMotionVectors());
        }
        // No content: the frame still clears and leaves every target readable.
        m_env->Textures.erase(L"GBufferMotionVectorRT");
        // The motion target's entry is gone by now and the name set last is not this module's, so
        // Init has to succeed without a target it does not need.
        GBufferRenderModule& module = InitModule();
        RunFrame();
        EXPECT_EQ(module.GetCache().GetGroups().size(), 0u);
        const std::vector<uint8_t> albedo = ReadBackTexture(Target(L"GBufferAlbedoRT"), 0, 0, kSize * kSize * 4);
        // The clear value is zero for all four channels, which is what the other tests rely on for
        // background pixels.
        EXPECT_EQ(albedo, std::vector<uint8_t>(kSize * kSize * 4, 0));
    }

    TEST_F(GBufferGpuTest, VariableShadingOption)
    {
        struct Case
        {
            const char* Options;
            bool        Valid;
            bool        VariableShading;
        };
        // The option may be absent, which means off, but a value of the wrong type must be refused
        // and not read as true or false.
        const Case cases[] = {
            { "{}", true, false },
            { R"({"VariableShading": true})", true, true },
            { R"({"VariableShading": false})", true, false },
            { R"({"VariableShading": "yes"})", false, false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Options);
            m_module = std::make_unique<GBufferRenderModule>();
            if (!c.Valid)
            {
                // Init reports a bad configuration by throwing an int.
                EXPECT_THROW(m_module->Init(json::parse(c.Options)), int);
                // The module that failed to initialise must not draw; the next case replaces it.
                continue;
            }
            m_module->Init(json::parse(c.Options));
            EXPECT_EQ(m_module->UsesVariableShading(), c.VariableShading);
            // The device has no variable-rate shading: the pass still runs, at full rate.
            RunFrame();

            // The pass hands the device's variable-shading state to the raster pass only when it
            // opts in; a per-draw rate on this device is reported and ignored.
            VariableShadingRateInfo& state = GetDevice()->GetVariableShadingRateInfo();
            // This is the device's own state, taken by reference, so the change reaches the pass
            // directly and lasts until it is reset.
            state.Mode                     = VariableShadingMode::Draw;
            state.BaseShadingRate          = ShadingRate::ShadingRate_2X2;
            {
                // The capture covers this one frame only, so messages from the earlier frame can't
                // satisfy or spoil the check.
                const LogCapture log;
                RunFrame();
                // Both directions are tested: the error must appear when the module opted in and
                // must be absent when it did not.
                EXPECT_EQ(log.Contains(LogLevel::Error, L"the shading rate is ignored"), c.VariableShading);
            }
            // Back to the defaults, or the next case's first frame and later tests would run with
            // the 2 x 2 rate.
            state = VariableShadingRateInfo{};
        }
    }

    TEST_F(GBufferGpuTest, MissingTargetIsCriticalAndNamed)
    {
        // One depth target and one colour target, as the two may be looked up in different ways.
        for (const wchar_t* name : { L"GBufferDepth", L"GBufferNormalRT" })
        {
            const LogCapture log;
            // Kept so that the entry can be restored below; the texture itself is still owned by
            // m_targets.
            Texture*         pTarget = m_env->Textures[name];
            m_env->Textures.erase(name);
            // A local module keeps the failed one out of m_module, so each round starts afresh and
            // TearDown has nothing to unload.
            GBufferRenderModule module;
            EXPECT_THROW(module.Init(json::object()), int);
            EXPECT_FALSE(module.ModuleReady());
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, name));
            m_env->Textures[name] = pTarget;
        }
    }

    TEST_F(GBufferGpuTest, SurfacesWithoutIndicesAreNotDrawn)
    {
        GBufferRenderModule& module = InitModule();
        BuildContent(Mat4::Identity());
        // The first quad loses its indices, the second its positions.
        Surface& noIndices = *m_content->Block->Meshes[0]->Surfaces[0];
        // Buffers are removed before the content is handed over, because the module decides on
        // loading which surfaces it can draw.
        noIndices.IndexBuffer.pBuffer.reset();
        noIndices.IndexBuffer.Count = 0;
        m_content->Block->Meshes[1]->Surfaces[0]->VertexBuffers[0].pBuffer.reset();

        const LogCapture log;
        module.OnNewContentLoaded(m_content->Block.get());
        EXPECT_TRUE(log.Contains(LogLevel::Warning, L"not drawn"));
        // The surviving surfaces may sit in different groups, so they are summed over all of them.
        size_t filed = 0;
        for (const PipelineSurfaceGroup& group : module.GetCache().GetGroups())
            filed += group.RenderSurfaces.size();
        // Two of the four quads remain, which also shows that one bad surface does not stop the
        // rest from being filed.
        EXPECT_EQ(filed, std::size(kQuads) - 2);
        // Drawing must also work with the skipped surfaces still present in the block.
        RunFrame();
    }

} // namespace vessra
