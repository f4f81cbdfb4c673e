#include "render_module_gpu_helpers.h"

#include "render/tests/log_capture.h"

#include "core/math/matrix_ops.h"
#include "rendermodules/lighting/lighting_render_module.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth    = 8;
        constexpr uint32_t kHeight   = 4;
        constexpr uint32_t kFarColumn = kWidth - 1; // nothing drawn there: the sky stays
        // Distances from the camera. They shape both the projection matrix in SetUp and its
        // hand-written inverse in WorldPosition, so the two stay in step when these change.
        constexpr float    kNear = 0.5f, kFar = 4.0f;
        constexpr uint32_t kAtlasSize = 16;

        using Color = std::array<double, 3>;

        // Minimal double-precision vector for the reference, which keeps its rounding error far
        // below the tolerances of the comparison.
        struct Vec3d
        {
            double x = 0.0, y = 0.0, z = 0.0;
        };
        Vec3d  operator+(Vec3d a, Vec3d b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
        Vec3d  operator-(Vec3d a, Vec3d b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
        Vec3d  operator*(Vec3d a, double s) { return { a.x * s, a.y * s, a.z * s }; }
        double Dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
        // The input must not be the zero vector, as the length is not checked before dividing.
        Vec3d  Normalize(Vec3d a) { return a * (1.0 / std::sqrt(Dot(a, a))); }

        // [SECTION] G-buffer contents: one material per pixel

        struct PixelMaterial
        {
            std::array<uint8_t, 3> Albedo;
            uint8_t                Ao, Roughness, Metallic;
        };
        // Indexed by (x + y) % 4 in SetUp, so neighbouring pixels differ in material and a read
        // from the wrong texel shows up as a wrong colour.
        const PixelMaterial kMaterials[] = {
            { { 200, 60, 40 }, 255, 128, 0 },    // rough dielectric
            { { 230, 200, 140 }, 200, 40, 255 }, // smooth metal, some occlusion
            { { 90, 160, 220 }, 255, 220, 64 },  // very rough, slightly metallic
            { { 250, 250, 250 }, 128, 10, 0 },   // near mirror dielectric, half occluded
        };

        // What the reference knows about one G-buffer texel. It has to describe what the GPU
        // reads, not the ideal value before it was stored.
        struct Pixel
        {
            PixelMaterial Material;
            Vec3d         Normal; // as stored (decoded from the half-float texel)
            float         Depth = 0.0f;
        };

        // Tilts the normal away from the grid's centre: x contributes -0.525 to 0.525 and y -0.3
        // to 0.3 before normalising. The z part stays positive, so each normal leans towards the
        // camera's side.
        Vec3d PixelNormal(uint32_t x, uint32_t y)
        {
            return Normalize({ (static_cast<double>(x) - 3.5) * 0.15, (static_cast<double>(y) - 1.5) * 0.2, 1.0 });
        }

        // Drawn pixels stay clear of the far plane: the deepest one, x = 6 and y = 3, gets 0.2 +
        // 0.48 + 0.09 = 0.77. Exactly 1.0 marks the sky, and the pass must leave such pixels
        // untouched.
        float PixelDepth(uint32_t x, uint32_t y)
        {
            return x == kFarColumn ? 1.0f : 0.2f + 0.08f * static_cast<float>(x) + 0.03f * static_cast<float>(y);
        }

        // One light with its shadow and ambient settings. The same record feeds Shade and the
        // LightInformation sent to the GPU, so a new case needs no second set of numbers.
        struct LightCase
        {
            const char* Name;
            uint32_t    Type; // 0 directional, 1 spot, 2 point
            Vec3d       Direction; // towards the light
            Vec3d       Position;
            Color       LightColor;
            float       Intensity;
            // Zero or less means no range limit: Attenuation then applies the inverse square
            // alone.
            float       Range;
            // Angles from the cone's axis in radians, read for spot lights by the reference. Inner
            // must be smaller than Outer, because the difference of their cosines is a divisor in
            // Attenuation.
            float       Inner, Outer;
            float       AtlasDepth; // < 0: no shadow map
            float       IBLFactor, SpecularIBLFactor;
            // Subtracted from the light-space depth before the shadow comparison, which moves the
            // point towards the light.
            float       DepthBias = 0.0f;
        };

        // Values follow the field order of LightCase. Directional lights leave Position empty and
        // the point light leaves Direction empty, since Attenuation does not read them for those
        // types. The last case has a black light of zero intensity, so the ambient term is all
        // that remains.
        const LightCase kCases[] = {
            { "directional", 0, { 0.3, 0.5, 0.8 }, {}, { 1.0, 0.9, 0.8 }, 3.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f },
            { "spot", 1, { 0.0, 0.0, 1.0 }, { 0.1, -0.1, 1.5 }, { 1.0, 1.0, 1.0 }, 4.0f, -1.0f, 0.3f, 0.7f, -1.0f, 0.0f, 0.0f },
            { "point with range", 2, {}, { 0.5, 0.3, 1.2 }, { 1.0, 0.6, 0.3 }, 2.0f, 3.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f },
            { "directional behind a caster", 0, { 0.0, 0.2, 1.0 }, {}, { 1.0, 1.0, 1.0 }, 3.0f, -1.0f, 0.0f, 1.0f, 0.3f, 0.5f, 0.0f },
            { "directional before the caster", 0, { 0.0, 0.2, 1.0 }, {}, { 1.0, 1.0, 1.0 }, 3.0f, -1.0f, 0.0f, 1.0f, 0.9f, 0.0f, 0.0f },
            // The point is its own caster: only the bias, towards the light, keeps it lit.
            { "directional on its own caster", 0, { 0.0, 0.2, 1.0 }, {}, { 1.0, 1.0, 1.0 }, 3.0f, -1.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.01f },
            { "image-based lighting only", 0, { 0.0, 0.0, 1.0 }, {}, { 0.0, 0.0, 0.0 }, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.5f, 0.8f },
        };

        // Constant lighting textures: every direction and mip the same.
        const Color                kIrradiance  = { 0.4, 0.5, 0.6 };
        const Color                kPrefiltered = { 1.5, 1.2, 0.9 };
        // Scale and bias applied to f0 in the split-sum specular term. Both values are exact in
        // half floats, so the lookup texture adds no rounding of its own.
        const std::array<double, 2> kBRDFScaleBias = { 0.75, 0.0625 };
        // Light-space depth of every point under the shadow caster test's light.
        constexpr float kLightSpaceDepth = 0.5f;

        // [SECTION] CPU reference: Cook-Torrance GGX, height-correlated Smith, Schlick, Lambert

        Color Brdf(Vec3d n, Vec3d v, Vec3d l, const Color& albedo, double roughness, double metallic)
        {
            // A surface facing away from the light returns black at once, the same result the
            // final multiplication by nl would give.
            const double nl = std::max(Dot(n, l), 0.0);
            if (nl <= 0.0)
                return { 0.0, 0.0, 0.0 };
            const Vec3d  h  = Normalize(v + l);
            const double nv = std::max(Dot(n, v), 1e-4);
            const double nh = std::max(Dot(n, h), 0.0);
            const double vh = std::max(Dot(v, h), 0.0);
            // The floor keeps the highlight finite: with roughness 0 and nh = 1 the distribution
            // below would be 0 / 0. The near mirror material reaches it, as (10 / 255) squared is
            // about 0.0015 and becomes 0.002.
            const double a  = std::max(roughness * roughness, 0.002);
            const double a2 = a * a;
            const double pi = 3.14159265358979323846;
            const double dDenominator = nh * nh * (a2 - 1.0) + 1.0;
            const double d  = a2 / (pi * dDenominator * dDenominator);
            // This visibility term already contains the division by 4 * nl * nv of the
            // Cook-Torrance formula, so the specular product below must not divide by it again.
            const double vis = 0.5 / (nl * std::sqrt(nv * nv * (1.0 - a2) + a2) + nv * std::sqrt(nl * nl * (1.0 - a2) + a2));
            Color out;
            for (int k = 0; k < 3; ++k)
            {
                // Reflectance at normal incidence goes from 0.04 for a dielectric to the albedo
                // for a metal. For the slightly metallic material's red channel, albedo 0.353 and
                // metallic 0.251 give 0.04 + 0.313 * 0.251, about 0.119.
                const double f0 = 0.04 + (albedo[k] - 0.04) * metallic;
                const double f  = f0 + (1.0 - f0) * std::pow(1.0 - vh, 5.0);
                // Diffuse gets what Fresnel does not reflect and vanishes for a full metal. The
                // cosine nl is included here, so callers multiply by the light's colour, intensity
                // and attenuation without applying it again.
                out[k] = ((1.0 - f) * (1.0 - metallic) * albedo[k] / pi + f * d * vis) * nl;
            }
            return out;
        }

        // Returns the light's falloff at p and writes the unit direction from p towards the light
        // into l, which Shade then hands to Brdf. A directional light has no falloff; a spot light
        // multiplies the distance falloff by its cone. The point must not coincide with the
        // light's position, since the distance is a divisor.
        double Attenuation(const LightCase& light, Vec3d p, Vec3d& l)
        {
            if (light.Type == 0)
            {
                l = Normalize(light.Direction);
                return 1.0;
            }
            const Vec3d  toLight  = light.Position - p;
            const double distance = std::sqrt(Dot(toLight, toLight));
            l = toLight * (1.0 / distance);
            double attenuation = 1.0 / (distance * distance);
            if (light.Range > 0.0f)
            {
                // The window fades the inverse square to zero at the range. With range 3 and
                // distance 1.5 it is 1 - 0.0625 = 0.9375, squared 0.879, times 1 / 2.25 gives
                // about 0.39. Without the clamp a point beyond the range would be lit again,
                // because squaring turns the negative value positive.
                const double window = std::clamp(1.0 - std::pow(distance / light.Range, 4.0), 0.0, 1.0);
                attenuation *= window * window;
            }
            if (light.Type == 1)
            {
                // Smooth from the outer cone (0) to the inner cone (1), squared.
                const double cosAngle = Dot(l, Normalize(light.Direction));
                // With inner 0.3 and outer 0.7 the cosines are about 0.955 and 0.765. A cosine of
                // 0.86 lies halfway between them, so t is about 0.5 and the light is scaled by
                // 0.25.
                const double t = std::clamp((cosAngle - std::cos(light.Outer)) / (std::cos(light.Inner) - std::cos(light.Outer)), 0.0, 1.0);
                attenuation *= t * t;
            }
            return attenuation;
        }

        // Expected colour of one pixel: direct light through Attenuation and Brdf, plus constant
        // ambient. The result replaces the old content of the target; nothing of the pre-filled
        // colour is blended in.
        Color Shade(const Pixel& pixel, Vec3d p, Vec3d camera, const LightCase& light)
        {
            const Vec3d n = pixel.Normal;
            const Vec3d v = Normalize(camera - p);
            Color       albedo;
            for (int k = 0; k < 3; ++k)
                albedo[k] = pixel.Material.Albedo[k] / 255.0;
            const double roughness = pixel.Material.Roughness / 255.0;
            const double metallic  = pixel.Material.Metallic / 255.0;

            Vec3d        l;
            const double attenuation = Attenuation(light, p, l);
            // The point sits at depth 0.5 for the light. An atlas depth of 0.3 shadows it, 0.9
            // leaves it lit, and the biased case compares 0.49 with 0.5 and is lit. A negative
            // atlas depth means no shadow test.
            const double shadow      = light.AtlasDepth < 0.0f || kLightSpaceDepth - light.DepthBias <= light.AtlasDepth ? 1.0 : 0.0;
            const Color  reflected   = Brdf(n, v, l, albedo, roughness, metallic);

            // Split-sum ambient with the constant textures, times the G-buffer's occlusion.
            const double ao = pixel.Material.Ao / 255.0;
            Color        out;
            for (int k = 0; k < 3; ++k)
            {
                const double f0       = 0.04 + (albedo[k] - 0.04) * metallic;
                const double diffuse  = kIrradiance[k] * albedo[k] * (1.0 - metallic) * light.IBLFactor;
                // For a dielectric's red channel this is 1.5 * (0.04 * 0.75 + 0.0625) * 0.8 =
                // 0.111 in the image-based case.
                const double specular = kPrefiltered[k] * (f0 * kBRDFScaleBias[0] + kBRDFScaleBias[1]) * light.SpecularIBLFactor;
                // Shadow scales the direct light and occlusion the ambient light, never the other
                // way round. The case behind a caster keeps an ambient factor of 0.5, so its
                // pixels must show ambient light although the direct part is zero.
                out[k] = reflected[k] * light.LightColor[k] * light.Intensity * attenuation * shadow + (diffuse + specular) * ao;
            }
            return out;
        }

        // Packs the floats tightly as 16-bit halves, two bytes each, the layout of the RGBA16 and
        // RG16 float textures.
        std::vector<uint8_t> HalfBytes(const std::vector<float>& values)
        {
            std::vector<uint8_t> bytes(values.size() * 2);
            for (size_t i = 0; i < values.size(); ++i)
            {
                const uint16_t half = FloatToHalf(values[i]);
                std::memcpy(bytes.data() + i * 2, &half, 2);
            }
            return bytes;
        }

        // Copies the raw memory of the elements, so T must be trivially copyable; it is used for
        // 32-bit depths.
        template <typename T>
        std::vector<uint8_t> Bytes(const std::vector<T>& values)
        {
            std::vector<uint8_t> bytes(values.size() * sizeof(T));
            std::memcpy(bytes.data(), values.data(), bytes.size());
            return bytes;
        }

        // Owns the module and the textures a frame reads or writes. The environment, m_env, comes
        // from the base class and receives raw pointers to those textures.
        class LightingGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                // The base class goes first because the lines after it already write through
                // m_env.
                RenderModuleGpuTest::SetUp();
                m_env->Resolution       = { kWidth, kHeight, kWidth, kHeight };
                // The last two components are the ratio of render size to display size: 1 here,
                // and 0.5 when the main test renders 8 x 4 pixels into a 16 x 8 target.
                m_env->Scene.RenderSize = Vec4{ static_cast<float>(kWidth), static_cast<float>(kHeight), 1.0f, 1.0f };

                std::vector<uint8_t> albedo, aorm;
                std::vector<float>   normals, depths;
                for (uint32_t y = 0; y < kHeight; ++y)
                {
                    for (uint32_t x = 0; x < kWidth; ++x)
                    {
                        Pixel pixel;
                        pixel.Material = kMaterials[(x + y) % 4];
                        const Vec3d n  = PixelNormal(x, y);
                        // Normals are stored as n * 0.5 + 0.5. Sending the value through a half
                        // float and back gives the number the shader will read, so storage
                        // rounding does not count as a shading error.
                        const float stored[3] = { HalfToFloat(FloatToHalf(static_cast<float>(n.x * 0.5 + 0.5))),
                                                  HalfToFloat(FloatToHalf(static_cast<float>(n.y * 0.5 + 0.5))),
                                                  HalfToFloat(FloatToHalf(static_cast<float>(n.z * 0.5 + 0.5))) };
                        // Normalised again because rounding each component changes the length
                        // slightly.
                        pixel.Normal = Normalize({ stored[0] * 2.0 - 1.0, stored[1] * 2.0 - 1.0, stored[2] * 2.0 - 1.0 });
                        pixel.Depth  = PixelDepth(x, y);
                        m_pixels.push_back(pixel);

                        albedo.insert(albedo.end(), { pixel.Material.Albedo[0], pixel.Material.Albedo[1], pixel.Material.Albedo[2], 255 });
                        // Occlusion, roughness and metallic go into red, green and blue in that
                        // order; fourth channel is zero.
                        aorm.insert(aorm.end(), { pixel.Material.Ao, pixel.Material.Roughness, pixel.Material.Metallic, 0 });
                        normals.insert(normals.end(), { stored[0], stored[1], stored[2], 0.0f });
                        depths.push_back(pixel.Depth);
                    }
                }
                Add(L"GBufferAlbedoRT", ResourceFormat::RGBA8_UNORM, albedo, ResourceFlags::AllowRenderTarget);
                Add(L"GBufferNormalRT", ResourceFormat::RGBA16_FLOAT, HalfBytes(normals), ResourceFlags::AllowRenderTarget);
                Add(L"GBufferAoRoughnessMetallicRT", ResourceFormat::RGBA8_UNORM, aorm, ResourceFlags::AllowRenderTarget);
                Add(L"GBufferDepth", ResourceFormat::D32_FLOAT, Bytes(depths), ResourceFlags::AllowDepthStencil);
                // A quarter is exact in half floats, so a pixel the pass leaves alone can be
                // recognised by its value.
                m_colorBytes = HalfBytes(std::vector<float>(kWidth * kHeight * 4, 0.25f));
                Add(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, m_colorBytes, ResourceFlags::AllowUnorderedAccess);

                // Camera at z = 2 looking down -z, orthographic (see the G-buffer test).
                Mat4 projection = Mat4::Identity();
                // Maps view z to depth (-z - 0.5) / 3.5: the near plane at z = -0.5 gives 0 and
                // the far plane at z = -4 gives 1. With w constant at 1, depth is linear in
                // distance, which is what lets WorldPosition invert it by hand.
                projection[2]   = Vec4{ 0.0f, 0.0f, -1.0f / (kFar - kNear), 0.0f };
                projection[3]   = Vec4{ 0.0f, 0.0f, -kNear / (kFar - kNear), 1.0f };
                const Mat4 view = LookAtMatrix(Vec4{ 0.0f, 0.0f, 2.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, Vec4{ 0.0f, 1.0f, 0.0f, 0.0f });
                m_env->Scene.ViewProjection        = projection * view;
                m_env->Scene.InverseViewProjection = InverseMatrix(m_env->Scene.ViewProjection);
                // Shade is called with this same camera position as a literal; change both
                // together.
                m_env->Scene.CameraPosition        = Vec4{ 0.0f, 0.0f, 2.0f, 0.0f };

                m_irradiance  = MakeConstantCube(L"Irradiance", kIrradiance);
                m_prefiltered = MakeConstantCube(L"Prefiltered", kPrefiltered);
                const std::vector<float> lut(4 * 4 * 2, 0.0f);
                std::vector<float>       scaleBias;
                for (int i = 0; i < 16; ++i)
                    scaleBias.insert(scaleBias.end(), { static_cast<float>(kBRDFScaleBias[0]), static_cast<float>(kBRDFScaleBias[1]) });
                m_brdfLut = MakeTextureWithData(TextureDesc::Tex2D(L"BRDF", ResourceFormat::RG16_FLOAT, 4, 4, 1, 1, ResourceFlags::None),
                                                HalfBytes(scaleBias));
            }

            // The module is released before the textures it was set up with, and both before the
            // base class tears down. From the clear onwards the pointers in m_env's texture map
            // dangle, so no frame may run after it.
            void TearDown() override
            {
                m_module.reset();
                m_textures.clear();
                m_irradiance.reset();
                m_prefiltered.reset();
                m_brdfLut.reset();
                m_atlas.reset();
                RenderModuleGpuTest::TearDown();
            }

            // Creates a render-size texture and registers it under its name, replacing an earlier
            // entry. Growing m_textures moves the owning pointers but not the textures, so
            // pointers already in the map stay valid.
            void Add(const wchar_t* name, ResourceFormat format, const std::vector<uint8_t>& bytes, ResourceFlags flags)
            {
                m_textures.push_back(MakeTextureWithData(TextureDesc::Tex2D(name, format, kWidth, kHeight, 1, 1, flags), bytes));
                m_env->Textures[name] = m_textures.back().get();
            }

            // Six faces of one texel and a single mip level, all the same colour, so the result
            // does not depend on the sampled direction or on how the shader picks a mip.
            static std::unique_ptr<Texture> MakeConstantCube(const wchar_t* name, const Color& color)
            {
                TextureDesc desc = TextureDesc::Tex2D(name, ResourceFormat::RGBA16_FLOAT, 1, 1, 6, 1, ResourceFlags::None);
                desc.Dimension   = TextureResourceDimension::CubeMap;
                std::vector<float> texels;
                for (int face = 0; face < 6; ++face)
                    texels.insert(texels.end(), { static_cast<float>(color[0]), static_cast<float>(color[1]), static_cast<float>(color[2]), 1.0f });
                return MakeTextureWithData(desc, HalfBytes(texels));
            }

            // Replaces a module left from an earlier call. Init fails when a required texture is
            // not registered, so fill the environment's texture map first.
            LightingRenderModule& InitModule()
            {
                m_module = std::make_unique<LightingRenderModule>();
                m_module->Init(json::object());
                return *m_module;
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            // Inverse of the camera set up above, at the pixel's centre. Pixel (0, 0) with depth
            // 0.2 lies at x = -0.875, y = 0.75 and z = 2 - (0.5 + 0.7) = 0.8. It divides by the
            // render size, not by that of a larger target.
            Vec3d WorldPosition(uint32_t x, uint32_t y, float depth) const
            {
                // Orthographic: NDC xy are world xy; depth runs from the near to the far plane.
                const double ndcX = (x + 0.5) / kWidth * 2.0 - 1.0;
                const double ndcY = 1.0 - (y + 0.5) / kHeight * 2.0;
                return { ndcX, ndcY, 2.0 - (kNear + depth * (kFar - kNear)) };
            }

            // Row by row, index y * kWidth + x, at render size.
            std::vector<Pixel>                    m_pixels;
            std::vector<uint8_t>                  m_colorBytes;
            std::vector<std::unique_ptr<Texture>> m_textures;
            // SetUp fills the first three; m_atlas is created by the tests that need it.
            std::unique_ptr<Texture>              m_irradiance, m_prefiltered, m_brdfLut, m_atlas;
            std::unique_ptr<LightingRenderModule> m_module;
        };
    } // namespace

    TEST_F(LightingGpuTest, LitTexelsMatchTheCpuReference)
    {
        // The atlas's light sees every point at the same depth: fully shadowed when the atlas holds
        // something nearer, fully lit otherwise.
        TextureDesc atlasDesc = TextureDesc::Tex2D(L"Atlas", ResourceFormat::D32_FLOAT, kAtlasSize, kAtlasSize, 1, 1, ResourceFlags::AllowDepthStencil);
        // The zeros are placeholders: a case with a shadow map overwrites them before its frame,
        // and the others set the shadow index to -1.
        m_atlas = MakeTextureWithData(atlasDesc, Bytes(std::vector<float>(kAtlasSize * kAtlasSize, 0.0f)));
        m_env->ShadowMaps = { m_atlas.get() };
        m_env->BRDFLut     = m_brdfLut.get();
        m_env->DiffuseIBL  = m_irradiance.get();
        m_env->SpecularIBL = m_prefiltered.get();
        InitModule();

        // Half-float output and GPU transcendental precision.
        constexpr double kAbsoluteTolerance = 2e-3;
        // The two add up: an expected value of 1.0 may be off by 0.006, and an expected black by
        // 0.002.
        constexpr double kRelativeTolerance = 4e-3;
        // At render size (an upscaler runs later) the pass fills the top-left of the larger
        // display-size target: positions follow the render size and the rest keeps its colour.
        for (const uint32_t scale : { 1u, 2u })
        {
            SCOPED_TRACE(scale == 1 ? "display size" : "render size, half the display");
            const uint32_t targetWidth = kWidth * scale, targetHeight = kHeight * scale;
            if (scale > 1)
            {
                // The smaller target stays alive in m_textures; just the map entry moves to the
                // new one.
                m_textures.push_back(MakeTextureWithData(
                    TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, targetWidth, targetHeight, 1, 1, ResourceFlags::AllowUnorderedAccess),
                    HalfBytes(std::vector<float>(targetWidth * targetHeight * 4, 0.25f))));
                m_env->Textures[L"HDR11Color"] = m_textures.back().get();
                m_env->Resolution              = { kWidth, kHeight, targetWidth, targetHeight };
                m_env->UpscalerOn              = true;
                m_env->Upscale                 = UpscaleState::PreUpscale;
                m_env->Scene.RenderSize        = Vec4{ static_cast<float>(kWidth), static_cast<float>(kHeight), 0.5f, 0.5f };
                // A new module is initialised after the target and resolution were swapped, so
                // that it does not carry over anything set up for the old size.
                InitModule();
            }
            for (const LightCase& light : kCases)
            {
                SCOPED_TRACE(light.Name);
                if (light.AtlasDepth >= 0.0f)
                {
                    // The upload needs the atlas as a copy destination. The second barrier returns
                    // it to the shader-readable state, which the frame needs and which the next
                    // case's first barrier names as its starting state.
                    const Barrier toCopy = Barrier::Transition(m_atlas->GetResource(), ResourceState::ShaderResource, ResourceState::CopyDest);
                    GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
                    // Must stay a named variable that outlives the upload, because
                    // MemoryTextureData does not copy it.
                    const std::vector<uint8_t> depthBytes = Bytes(std::vector<float>(kAtlasSize * kAtlasSize, light.AtlasDepth));
                    MemoryTextureData          depths(depthBytes); // keeps a reference
                    m_atlas->CopyData(&depths);
                    const Barrier back = Barrier::Transition(m_atlas->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
                    GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
                }

                LightInformation& info = m_env->Lighting->Lights[0];
                // Clears what the previous case left, such as its shadow matrix.
                info = LightInformation{};
                info.Type      = light.Type;
                info.Direction[0] = static_cast<float>(light.Direction.x);
                info.Direction[1] = static_cast<float>(light.Direction.y);
                info.Direction[2] = static_cast<float>(light.Direction.z);
                info.Position[0] = static_cast<float>(light.Position.x);
                info.Position[1] = static_cast<float>(light.Position.y);
                info.Position[2] = static_cast<float>(light.Position.z);
                for (int k = 0; k < 3; ++k)
                    info.Color[k] = static_cast<float>(light.LightColor[k]);
                info.Intensity      = light.Intensity;
                info.Range          = light.Range;
                info.InnerConeAngle = light.Inner;
                info.OuterConeAngle = light.Outer;
                info.NumCascades    = 1;
                info.DepthBias      = light.DepthBias;
                for (int32_t& index : info.ShadowMapIndex)
                    index = -1;
                if (light.AtlasDepth >= 0.0f)
                {
                    info.ShadowMapIndex[0] = 0;
                    // Light clip xy = world xy / 2, depth kLightSpaceDepth everywhere; the cell is the
                    // whole atlas.
                    info.ViewProjections[0]    = Mat4{ { { 0.5f, 0.0f, 0.0f, 0.0f }, { 0.0f, 0.5f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f },
                                                         { 0.0f, 0.0f, kLightSpaceDepth, 1.0f } } };
                    // Scale in xy and offset in zw take clip space to atlas coordinates, with y
                    // flipped. World (-0.875, 0.75) is clip (-0.4375, 0.375) and lands at (0.28,
                    // 0.31). The drawn points stay well inside the atlas, so border sampling plays
                    // no part.
                    info.ShadowMapTransformation[0] = Vec4{ 0.5f, -0.5f, 0.5f, 0.5f };
                }
                m_env->Lighting->LightCount = 1;
                m_env->IBLFactor            = light.IBLFactor;
                m_env->SpecularIBLFactor    = light.SpecularIBLFactor;

                RunFrame();
                // The pass must leave its output ready to be read by later shaders.
                EXPECT_EQ(m_env->Textures[L"HDR11Color"]->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                const std::vector<float> output = ReadBackHalfTexels(m_env->Textures[L"HDR11Color"]);

                int failures = 0;
                for (uint32_t y = 0; y < targetHeight; ++y)
                {
                    for (uint32_t x = 0; x < targetWidth; ++x)
                    {
                        // Uses the render width, since m_pixels has that layout. In the larger
                        // target the index is meaningless outside the render area, and the
                        // condition below keeps it from being used there.
                        const size_t i = y * kWidth + x;
                        Color        expected;
                        if (x == kFarColumn || x >= kWidth || y >= kHeight)
                            expected = { 0.25, 0.25, 0.25 }; // the pre-filled colour survives
                        else
                            expected = Shade(m_pixels[i], WorldPosition(x, y, m_pixels[i].Depth), { 0.0, 0.0, 2.0 }, light);
                        // Stops after six reported channels per light, so one broken case does not
                        // flood the log.
                        for (int k = 0; k < 3 && failures < 6; ++k)
                        {
                            const double actual = output[(static_cast<size_t>(y) * targetWidth + x) * 4 + k];
                            if (std::abs(actual - expected[k]) > kAbsoluteTolerance + kRelativeTolerance * std::abs(expected[k]))
                            {
                                ++failures;
                                ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": " << actual << ", expected " << expected[k];
                            }
                        }
                    }
                }
            }
        }
    }

    TEST_F(LightingGpuTest, DefaultsStandInUntilTheSceneTexturesLoad)
    {
        // No lighting textures, no shadow maps: the stand-ins are bound and read (a light with a
        // shadow index too), the frame is valid and ambient is black.
        InitModule();
        LightInformation& info = m_env->Lighting->Lights[0];
        info.Type         = 0;
        info.Direction[2] = 1.0f;
        info.Color[0] = info.Color[1] = info.Color[2] = 1.0f;
        info.Intensity         = 1.0f;
        info.NumCascades       = 1;
        info.ShadowMapIndex[0] = 3;
        info.ViewProjections[0] = Mat4::Identity();
        m_env->Lighting->LightCount = 1;
        m_env->IBLFactor = m_env->SpecularIBLFactor = 1.0f;
        RunFrame();
        const std::vector<float> output = ReadBackHalfTexels(m_env->Textures[L"HDR11Color"]);
        // Checks the first row's drawn pixels. The light shines from +z and each normal has a
        // positive z, so they must receive direct light even though shadow index 3 has no atlas
        // behind it.
        for (uint32_t x = 0; x < kFarColumn; ++x)
            EXPECT_GT(output[x * 4 + 2], 0.0f) << "pixel " << x;

        // The scene's textures, once loaded, replace the stand-ins.
        m_env->BRDFLut     = m_brdfLut.get();
        m_env->DiffuseIBL  = m_irradiance.get();
        m_env->SpecularIBL = m_prefiltered.get();
        // With no lights, whatever the next frame shows is ambient light. By the reference formula
        // the first pixel's red would be about 0.45.
        m_env->Lighting->LightCount = 0;
        RunFrame();
        const std::vector<float> ambient = ReadBackHalfTexels(m_env->Textures[L"HDR11Color"]);
        EXPECT_GT(ambient[0], 0.0f);
    }

    TEST_F(LightingGpuTest, UIAndLimits)
    {
        m_env->IBLFactor = 0.3f;
        InitModule();
        ASSERT_EQ(m_env->Sections.size(), 1u);
        const UISection& section = m_env->Sections[0];
        EXPECT_EQ(section.SectionName, "Lighting");
        ASSERT_EQ(section.SectionElements.size(), 1u);
        const UIElement& slider = section.SectionElements[0];
        EXPECT_EQ(slider.Label, "IBLFactor");
        EXPECT_FLOAT_EQ(*static_cast<float*>(slider.Data), 0.3f);
        EXPECT_FLOAT_EQ(slider.Min.Float, 0.0f);
        EXPECT_FLOAT_EQ(slider.Max.Float, 1.0f);
        // The slider protocol: the new value is written through Data first, then the callback
        // receives a pointer to the old one. Afterwards the environment must hold the new value.
        float previous = 0.3f;
        *static_cast<float*>(slider.Data) = 0.9f;
        slider.Callback(&previous);
        EXPECT_FLOAT_EQ(m_env->IBLFactor, 0.9f);

        // Fifteen atlases are bound; a sixteenth is critical on the next frame, unless a
        // screen-space shadow texture takes their place.
        TextureDesc atlasDesc = TextureDesc::Tex2D(L"Atlas", ResourceFormat::D32_FLOAT, 4, 4, 1, 1, ResourceFlags::AllowDepthStencil);
        m_atlas = MakeTextureWithData(atlasDesc, Bytes(std::vector<float>(16, 1.0f)));
        // The same texture fills each slot, as the number of entries is what this test is about.
        m_env->ShadowMaps.assign(kMaxLightingShadowMaps, m_atlas.get());
        RunFrame();
        m_env->ShadowMaps.push_back(m_atlas.get());
        // A critical error surfaces as a thrown int here, the same as for the failed Init in the
        // last test.
        EXPECT_THROW(RunFrame(), int);
        // The sixteen atlases stay in the list, so the frame passes only if the screen-space
        // texture lifts the limit.
        m_env->ScreenSpaceShadow = m_atlas.get();
        RunFrame();

        struct Case
        {
            uint32_t Width, Height;
            uint32_t GroupsX, GroupsY;
        };
        // Sizes are divided by 8 and rounded up, so partly covered groups still run: 21 x 9 needs
        // 3 x 2 groups, while 1080 divides evenly into 135.
        for (const Case& c : { Case{ 1920, 1080, 240, 135 }, Case{ 3840, 2160, 480, 270 }, Case{ 21, 9, 3, 2 } })
            EXPECT_EQ(GetLightingDispatchSize(c.Width, c.Height), (std::array<uint32_t, 2>{ c.GroupsX, c.GroupsY }));
    }

    TEST_F(LightingGpuTest, MissingInputIsCritical)
    {
        // Has to exist before Init runs to catch the message it logs.
        const LogCapture log;
        // Removes just the map entry; the texture itself stays owned by the fixture.
        m_env->Textures.erase(L"GBufferNormalRT");
        LightingRenderModule module;
        EXPECT_THROW(module.Init(json::object()), int);
        // A failed Init must not leave the module marked as ready, and the log has to name the
        // input that was absent.
        EXPECT_FALSE(module.ModuleReady());
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"GBufferNormalRT"));
    }

} // namespace vessra
