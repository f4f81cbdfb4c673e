// The shadow passes of the Hybrid Shadows module on the GPU (lavapipe, validation on), checked
// against a CPU ray tracer of a small scene: a ground plane with a box on it under a sun.
#include "hybrid_shadows_frame_math.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "lum_tile_lists.h"

#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "render/acceleration_structure.h"
#include "render/buffer.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "render/vk/acceleration_structure_vk.h"
#include "render/resource_view.h"
#include "render/vk/resource_view_vk.h"
#include "render/vk/vk_check.h"
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace vessra
{
    namespace
    {
        // Builds a small scene twice, as triangles for a CPU ray tracer and as a mesh for the
        // GPU's acceleration structure, and compares what the two say about shadow. RenderFrame
        // traces the scene on the CPU into depth, normals and a verdict per pixel; RunTrace
        // uploads that depth and those normals, records the prepare, trace and resolve passes in
        // one command list and reads back the hit words and the mask. The tests then compare bits
        // with verdicts, pixel by pixel or tile by tile. BuildScene, the camera matrices and the
        // frame size are shared by both sides, so a change to them moves both together. The last
        // test runs the prepare pass alone against a table of group counts.
        constexpr uint32_t kWidth  = 96;
        // The frame has 96 x 64 = 6,144 pixels. The minimum counts of shadowed, lit and sky pixels
        // in RayHitsMatchTheCpuTracer are parts of that total, so a smaller frame needs them
        // chosen again.
        constexpr uint32_t kHeight = 64;

        // Three packed floats: sizeof(Float3) is the vertex stride and has to match RGB32_FLOAT in
        // RunTrace, so a further member would shift the positions the GPU reads.
        struct Float3
        {
            float x, y, z;
        };

        // [SECTION] The scene, for the GPU's acceleration structure and the CPU tracer.

        struct Triangle
        {
            Vec4 V[3];
        };

        // Appends four corners and two triangles that share the diagonal a-c. The corners must go
        // round the edge of the quad in order, or the triangles overlap and leave a gap. The
        // second quad added to an empty scene starts at base 4 and gives the indices 4, 5, 6 and
        // 4, 6, 7.
        void AddQuad(std::vector<Float3>& positions, std::vector<uint32_t>& indices, Float3 a, Float3 b, Float3 c, Float3 d)
        {
            // Taken before the insert, since afterwards size() would already count the four new
            // corners.
            const uint32_t base = static_cast<uint32_t>(positions.size());
            positions.insert(positions.end(), { a, b, c, d });
            indices.insert(indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
        }

        // A 20 x 20 ground at y = 0 and a 2 x 1.5 x 2 box standing on it at the origin.
        void BuildScene(std::vector<Float3>& positions, std::vector<uint32_t>& indices)
        {
            // The corners of the ground and of the box faces are wound so that the cross product
            // of the first two edges points outwards; here it is (0, 400, 0), straight up. The box
            // has no underside, as that would lie in the ground plane where the camera cannot see
            // it. The scene comes to six quads: 24 positions, 36 indices and 12 triangles.
            AddQuad(positions, indices, { -10, 0, -10 }, { -10, 0, 10 }, { 10, 0, 10 }, { 10, 0, -10 });
            const float x0 = -1, x1 = 1, y0 = 0, y1 = 1.5f, z0 = -1, z1 = 1;
            AddQuad(positions, indices, { x0, y1, z0 }, { x0, y1, z1 }, { x1, y1, z1 }, { x1, y1, z0 }); // top
            AddQuad(positions, indices, { x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 }); // +z
            AddQuad(positions, indices, { x1, y0, z0 }, { x0, y0, z0 }, { x0, y1, z0 }, { x1, y1, z0 }); // -z
            AddQuad(positions, indices, { x1, y0, z1 }, { x1, y0, z0 }, { x1, y1, z0 }, { x1, y1, z1 }); // +x
            AddQuad(positions, indices, { x0, y0, z0 }, { x0, y0, z1 }, { x0, y1, z1 }, { x0, y1, z0 }); // -x
        }

        // Resolves the index list into standalone triangles for Intersect, so that the CPU tests
        // the same geometry as the GPU. The index count must be a multiple of three, because the
        // inner loop reads three entries at a time without a check. The corners get w = 1 as
        // points.
        std::vector<Triangle> Triangles(const std::vector<Float3>& positions, const std::vector<uint32_t>& indices)
        {
            std::vector<Triangle> triangles;
            for (size_t i = 0; i < indices.size(); i += 3)
            {
                Triangle t;
                for (int k = 0; k < 3; ++k)
                {
                    const Float3& p = positions[indices[i + k]];
                    t.V[k]          = Vec4{ p.x, p.y, p.z, 1.0f };
                }
                triangles.push_back(t);
            }
            return triangles;
        }

        // Möller–Trumbore; the nearest t above tMin, with the hit triangle's geometric normal.
        std::optional<float> Intersect(const std::vector<Triangle>& triangles, const Vec4& origin, const Vec4& direction, float tMin,
                                       Vec4* pNormal = nullptr)
        {
            // Stays empty when nothing is hit, which SampleScreen reads as sky for a camera ray
            // and as lit for a shadow ray.
            std::optional<float> best;
            for (const Triangle& t : triangles)
            {
                const Vec4  e1  = Subtract(t.V[1], t.V[0]);
                const Vec4  e2  = Subtract(t.V[2], t.V[0]);
                const Vec4  p   = Cross3(direction, e2);
                const float det = Dot3(e1, p);
                // A determinant near zero means the ray runs parallel to the triangle's plane, and
                // the divisions below would blow up. Taking the absolute value keeps hits from
                // both sides, so no face is culled.
                if (std::fabs(det) < 1e-9f)
                    continue;
                const Vec4  s = Subtract(origin, t.V[0]);
                const float u = Dot3(s, p) / det;
                const Vec4  q = Cross3(s, e1);
                const float v = Dot3(direction, q) / det;
                const float d = Dot3(e2, q) / det;
                // Points on an edge count as inside, so a ray that meets the shared diagonal of a
                // quad cannot slip between its two triangles. The second triangle then reports the
                // same distance, and the >= keeps the first hit.
                if (u < 0.0f || v < 0.0f || u + v > 1.0f || d <= tMin || (best && d >= *best))
                    continue;
                best = d;
                if (pNormal)
                {
                    // The normal is turned to face the ray's origin whatever the winding, so that
                    // SampleScreen can lift the hit point to the side the camera sees. It is
                    // worked out only when asked for; the shadow ray passes no pointer.
                    Vec4 n = Normalize3(Cross3(e1, e2));
                    if (Dot3(n, direction) > 0.0f)
                        n = Scale(n, -1.0f);
                    *pNormal = n;
                }
            }
            return best;
        }

        struct Camera
        {
            Mat4 ViewProjection;
            Mat4 InverseViewProjection;
            // The depth of an empty pixel: 0 with inverted depth, 1 otherwise. SampleScreen also
            // compares it with 0 to tell which depth mode the camera was built for, so it must be
            // exactly one of these values.
            float FarDepth;
        };

        // The eye stands above the ground on the +z side and looks down at the origin, so the box,
        // the shadow in front of it and some sky beyond the ground are all in view. Both depth
        // modes share the view and differ in the projection and FarDepth only.
        Camera MakeCamera(bool invertedDepth)
        {
            const Mat4 view = LookAtMatrix(Vec4{ 0.5f, 5.0f, 8.0f, 1.0f }, Vec4{ 0.0f, 0.0f, 0.0f, 1.0f }, Vec4{ 0.0f, 1.0f, 0.0f, 0.0f });
            const Mat4 projection = Perspective(1.0f, float(kWidth) / float(kHeight), 0.5f, 100.0f, invertedDepth);
            const Mat4 viewProjection = projection * view;
            return Camera{ viewProjection, InverseMatrix(viewProjection), invertedDepth ? 0.0f : 1.0f };
        }

        // Takes u and v from 0 to 1 with v running down the screen, as pixel rows do, and flips v
        // for clip space: (0, 0) becomes (-1, 1) and (0.5, 0.5) becomes (0, 0). The division by w
        // undoes the perspective and leaves a world-space point with w = 1.
        Vec4 Unproject(const Camera& camera, float u, float v, float depth)
        {
            const Vec4 p = camera.InverseViewProjection * Vec4{ u * 2.0f - 1.0f, 1.0f - v * 2.0f, depth, 1.0f };
            return Vec4{ p.x / p.w, p.y / p.w, p.z / p.w, 1.0f };
        }

        // What the G-buffer would hold at one point of the screen, and whether the sun sees it.
        struct ScreenSample
        {
            // The defaults describe a miss: SampleScreen returns them with only Depth set when the
            // camera ray hits nothing, so a sky sample is never marked as shadowed.
            bool  Sky = true;
            float Depth = 0.0f;
            Vec4  Normal;
            bool  Shadowed = false;
        };

        // Sends one ray from the camera through (u, v) and, if it hits, a second one from the hit
        // point towards the sun. A surface turned away from the sun, or edge-on to it, is shadowed
        // without a second ray. Any hit further than 1e-4 along that ray counts, however far away
        // the blocker is.
        ScreenSample SampleScreen(const std::vector<Triangle>& scene, const Camera& camera, float u, float v, const Vec4& toSun)
        {
            ScreenSample sample;
            sample.Depth            = camera.FarDepth;
            // The two unprojected points lie on the same line through the pixel, and only its
            // direction is needed. They must be taken in this order, near then far, for the ray to
            // point away from the camera, and the depth values therefore swap ends with the depth
            // mode.
            const Vec4 nearPoint    = Unproject(camera, u, v, camera.FarDepth == 0.0f ? 1.0f : -1.0f);
            const Vec4 farPoint     = Unproject(camera, u, v, camera.FarDepth == 0.0f ? 0.01f : 0.999f);
            const Vec4 direction    = Normalize3(Subtract(farPoint, nearPoint));
            Vec4       normal;
            const std::optional<float> t = Intersect(scene, nearPoint, direction, 0.0f, &normal);
            if (!t)
                return sample;
            const Vec4 hit = Add(nearPoint, Scale(direction, *t));
            // The hit is projected with the same matrix whose inverse goes into the trace
            // constants, so the stored depth and that inverse lead back to this surface point.
            const Vec4 clip = camera.ViewProjection * hit;
            sample.Sky      = false;
            sample.Depth    = clip.z / clip.w;
            sample.Normal   = normal;
            // Lifted off its own surface, as any shadow ray must start.
            sample.Shadowed = Dot3(normal, toSun) <= 0.0f || Intersect(scene, Add(hit, Scale(normal, 0.01f)), toSun, 1e-4f).has_value();
            return sample;
        }

        // [SECTION] GPU resources.

        std::unique_ptr<Buffer> MakeBuffer(const wchar_t* name, BufferType type, const void* pData, uint32_t size, uint32_t stride,
                                           ResourceFormat format = ResourceFormat::Unknown)
        {
            BufferDesc desc;
            desc.Type   = type;
            desc.Size   = size;
            // The stride and the index format share one field.
            if (type == BufferType::Index)
                desc.Format = format;
            else
                desc.Stride = stride;
            // One set of flags serves vertices, indices, the queue, its count and the dispatch
            // arguments alike. The count and the arguments are bound as UAVs, and the arguments
            // are also read by ExecuteIndirect.
            desc.Flags  = ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowIndirect;
            desc.Name   = name;
            // The barriers recorded in the tests name Common as the old state of these buffers, so
            // a different initial state here must be changed there as well.
            auto pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::Common);
            pBuffer->CopyDataImmediate(pData, size);
            return pBuffer;
        }

        // Creates a texture with one mip, fills it and moves it to the state its first use
        // expects. The data must hold width x height tightly packed texels: 96 x 64 x 4 = 24,576
        // bytes for the R32 depth and four times that for the RGBA32 normals.
        std::unique_ptr<Texture> MakeTexture(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height,
                                             const std::vector<uint8_t>& data, ResourceState state, ResourceFlags flags = ResourceFlags::None)
        {
            const TextureDesc        desc     = TextureDesc::Tex2D(name, format, width, height, 1, 1, flags);
            std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&desc);
            MemoryTextureData        source(data);
            pTexture->CopyData(&source);
            // The upload leaves the texture in CopyDest, so that is the old state here. RunTrace
            // later moves the hit texture on from UnorderedAccess, which holds only because it
            // asked for that state.
            const Barrier barrier = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, state);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &barrier);
            return pTexture;
        }

        // Copies the raw memory of the values, so T must be trivially copyable. The normals go
        // through here: 24,576 floats become 98,304 bytes.
        template <typename T>
        std::vector<uint8_t> Bytes(const std::vector<T>& values)
        {
            std::vector<uint8_t> bytes(values.size() * sizeof(T));
            std::memcpy(bytes.data(), values.data(), bytes.size());
            return bytes;
        }

        // The trace constants in a host-written uniform buffer, standing in for the frame's ring.
        class MappedConstants
        {
        public:
            explicit MappedConstants(const TraceShadowConstants& constants)
            {
                GPUResourceInitParams params;
                params.Type                   = GPUResourceType::Buffer;
                // The copy below takes sizeof(constants) bytes without comparing it with this
                // size, so TraceShadowConstants has to fit into 256 bytes.
                params.BufferInfo.size        = 256;
                params.BufferInfo.usage       = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
                params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
                // Host-visible memory lets the constructor write the constants through a mapping,
                // with no staging copy or command list. The object owns the buffer and so has to
                // outlive the GPU work that reads it; RunTrace keeps it as a local until the
                // results are read back.
                params.MemoryUsage            = QMB_USAGE_HOST_TO_DEVICE;
                m_pResource = GPUResource::CreateGPUResource(L"TraceConstants", nullptr, ResourceState::ConstantBufferResource, &params, false);
                void* pData = nullptr;
                VK_CHECK(qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation(), &pData));
                std::memcpy(pData, &constants, sizeof(constants));
                qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation());
            }
            const GPUResource* Resource() const { return m_pResource.get(); }

        private:
            std::unique_ptr<GPUResource> m_pResource;
        };

        // Pipeline and Parameters are both created from Signature through a plain pointer. Members
        // are destroyed in reverse order, so Signature must stay first to be released last.
        struct ComputePass
        {
            std::unique_ptr<RootSignature>  Signature;
            std::unique_ptr<PipelineObject> Pipeline;
            std::unique_ptr<ParameterSet>   Parameters;
        };

        // The pass as the module builds it: the same file, entry and root-signature layout.
        template <typename Layout>
        ComputePass MakePass(const wchar_t* file, const wchar_t* entry, Layout layout, bool invertedDepth = false)
        {
            ComputePass       pass;
            RootSignatureDesc signatureDesc;
            // The caller's layout fills the description before the signature is created from it.
            // The numbers it gives to the sets are the ones the later Set calls on Parameters use,
            // counted separately for constants, SRVs and UAVs.
            layout(signatureDesc);
            pass.Signature = RootSignature::CreateRootSignature(file, signatureDesc);
            ShaderBuildDesc shader;
            shader.shader              = file;
            shader.entryPoint          = entry;
            shader.stage               = ShaderStage::Compute;
            shader.model               = ShaderModel::SM6_5;
            shader.additionalArguments = L"-enable-16bit-types";
            // The program takes the depth direction from its configuration, once per process.
            shader.defines[L"FAR_DEPTH"] = invertedDepth ? L"0.0" : L"1.0";
            PipelineDesc pipelineDesc;
            pipelineDesc.AddShaderDesc(shader);
            pipelineDesc.SetRootSignature(pass.Signature.get());
            pass.Pipeline   = PipelineObject::CreatePipelineObject(file, pipelineDesc);
            pass.Parameters = ParameterSet::CreateParameterSet(pass.Signature.get());
            return pass;
        }

        class ShadowTraceTest : public GpuTest
        {
        protected:
            // The base class goes first because the feature query needs a device. The link to the
            // shader folder comes before the shader compiler is started, and MakePass relies on
            // both.
            void SetUp() override
            {
                GpuTest::SetUp();
                if (!GetDevice()->HasFeature(DeviceFeature::RT_1_1))
                    VESSRA_SKIP_OFF_CI_DEVICE("the device has no ray queries");
                const std::filesystem::path source = VESSRA_SOURCE_DIR "/Shaders";
                const std::filesystem::path link   = std::filesystem::current_path() / "Shaders";
                std::error_code             error;
                // A link left by an earlier test or run is used again. The overload that creates
                // it throws on failure, while the lookups report through the error code.
                if (!std::filesystem::exists(link, error))
                    std::filesystem::create_directory_symlink(source, link);
                // A Shaders folder that already stood in the working directory may be a different
                // one; without this check the tests could compile other shaders than those in the
                // source tree and still pass.
                ASSERT_TRUE(std::filesystem::equivalent(link, source, error)) << link << " is not " << source;
                ASSERT_EQ(InitShaderCompiler(), 0);
            }
        };

        constexpr ShaderBindStage kCompute = ShaderBindStage::Compute;

        // Everything one trace needs, built for a camera and a set of queued tiles.
        struct TraceRun
        {
            std::vector<uint32_t> RayHits; // one word per tile
            std::vector<uint8_t>  Mask;    // RGBA8, after the resolve
        };

        // Builds all resources anew on each call, so runs share no hits or counts and a test can
        // compare several. The normals are four floats per pixel already encoded to 0..1, and the
        // records are four words each. The queued count may be lower than the number of records,
        // which is how a test leaves tiles out.
        TraceRun RunTrace(const std::vector<uint8_t>& depth, const std::vector<float>& normals, const std::vector<uint32_t>& records,
                          uint32_t queued, const TraceShadowConstants& constants, bool invertedDepth)
        {
            const ShadowTileGrid grid = ShadowTileGrid::ForRenderSize(kWidth, kHeight);

            std::vector<Float3>   positions;
            std::vector<uint32_t> indices;
            BuildScene(positions, indices);
            Mesh mesh(L"ShadowScene", 1);
            VertexBufferInformation& vertices = mesh.Surfaces[0]->VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
            vertices.ComponentCount           = 3;
            vertices.Format                   = ResourceFormat::RGB32_FLOAT;
            vertices.Count                    = static_cast<uint32_t>(positions.size());
            vertices.Stride                   = sizeof(Float3);
            vertices.pBuffer = MakeBuffer(L"Positions", BufferType::Vertex, positions.data(), vertices.Count * sizeof(Float3), sizeof(Float3));
            mesh.Surfaces[0]->IndexBuffer.Format  = ResourceFormat::R32_UINT;
            mesh.Surfaces[0]->IndexBuffer.Count   = static_cast<uint32_t>(indices.size());
            mesh.Surfaces[0]->IndexBuffer.pBuffer = MakeBuffer(L"Indices", BufferType::Index, indices.data(),
                                                               static_cast<uint32_t>(indices.size() * 4), 4, ResourceFormat::R32_UINT);
            // The vertex and index buffers have to be filled in before the geometry is added, and
            // the geometry before the buffers of the acceleration structure are set up, as their
            // size depends on it.
            mesh.pBLAS->AddGeometry(&mesh);
            mesh.pBLAS->InitBufferResources();
            EXPECT_NE(mesh.pBLAS->GetBackingBuffer(), nullptr) << "the scene has no acceleration structure";
            std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();

            std::unique_ptr<Texture> pDepth  = MakeTexture(L"Depth", ResourceFormat::R32_FLOAT, kWidth, kHeight, depth, ResourceState::ShaderResource);
            std::unique_ptr<Texture> pNormal = MakeTexture(L"Normals", ResourceFormat::RGBA32_FLOAT, kWidth, kHeight, Bytes(normals),
                                                           ResourceState::ShaderResource);
            // Every byte of the noise is the same, so whichever texel a pixel looks up, noise
            // cannot make neighbouring pixels differ.
            std::vector<uint8_t>     noise(kBlueNoiseTextureSize * kBlueNoiseTextureSize * 4, 77);
            std::unique_ptr<Texture> pNoise  = MakeTexture(L"Noise", ResourceFormat::RGBA8_UNORM, kBlueNoiseTextureSize, kBlueNoiseTextureSize,
                                                           noise, ResourceState::ShaderResource);
            // One 32-bit texel for each tile, holding one bit per pixel of the tile; PixelBit
            // reads the same layout on the CPU.
            std::unique_ptr<Texture> pRayHit = MakeTexture(L"RayHits", ResourceFormat::R32_UINT, grid.TilesX, grid.TilesY,
                                                           std::vector<uint8_t>(grid.TileCount() * 4, 0), ResourceState::UnorderedAccess,
                                                           ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Texture> pMask   = MakeTexture(L"Mask", ResourceFormat::RGBA8_UNORM, kWidth, kHeight,
                                                           std::vector<uint8_t>(kWidth * kHeight * 4, 0), ResourceState::UnorderedAccess,
                                                           ResourceFlags::AllowUnorderedAccess);
            std::vector<uint32_t>   paddedRecords = records;
            // Fills up with zero words so that the buffer is never empty and stays a multiple of
            // the 16-byte stride: no words become 4, a single record, and the 4 words of one
            // record become 16.
            paddedRecords.resize(std::max<size_t>(records.size(), 1) * 4);
            std::unique_ptr<Buffer> pQueue = MakeBuffer(L"WorkQueue", BufferType::Data, paddedRecords.data(),
                                                        static_cast<uint32_t>(paddedRecords.size() * 4), 16);
            // Only the first word carries the number of queued tiles. The prepare pass turns it
            // into the three words of an indirect dispatch in the arguments buffer, which starts
            // at zero groups, so without that pass nothing would be traced.
            const uint32_t          count[3] = { queued, 1, 1 };
            std::unique_ptr<Buffer> pCount   = MakeBuffer(L"WorkQueueCount", BufferType::Data, count, 12, 4);
            const uint32_t          zero[3]  = {};
            std::unique_ptr<Buffer> pArgs    = MakeBuffer(L"DispatchArgs", BufferType::Data, zero, 12, 4);

            ComputePass prepare = MakePass(L"prepareshadowrays.hlsl", L"main", [](RootSignatureDesc& d) {
                d.AddBufferUAVSet(0, kCompute, 1);
                d.AddBufferUAVSet(1, kCompute, 1);
            });
            prepare.Parameters->SetBufferUAV(pCount.get(), 0);
            prepare.Parameters->SetBufferUAV(pArgs.get(), 1);

            // The trace is the one pass here that reads depth, so it alone is compiled for the
            // depth mode of the frame.
            ComputePass trace = MakePass(L"traceshadows.glsl", L"TraceOpaqueOnly", [](RootSignatureDesc& d) {
                d.AddConstantBufferView(0, kCompute, 1);
                d.AddBufferSRVSet(0, kCompute, 1);
                d.AddTextureSRVSet(1, kCompute, 1);
                d.AddTextureSRVSet(2, kCompute, 1);
                d.AddTextureSRVSet(3, kCompute, 1);
                d.AddRTAccelerationStructureSet(4, kCompute, 1);
                d.AddBufferSRVSet(5, kCompute, 1);
                d.AddTextureUAVSet(0, kCompute, 1);
            }, invertedDepth);
            MappedConstants constantBuffer(constants);
            trace.Parameters->SetRootConstantBufferResource(constantBuffer.Resource(), sizeof(TraceShadowConstants), 0);
            trace.Parameters->SetBufferSRV(pQueue.get(), 0);
            trace.Parameters->SetTextureSRV(pDepth.get(), TextureDimension::Texture2D, 1);
            trace.Parameters->SetTextureSRV(pNormal.get(), TextureDimension::Texture2D, 2);
            trace.Parameters->SetTextureSRV(pNoise.get(), TextureDimension::Texture2D, 3);
            // The top-level structure is bound while it still has no instances. That works because
            // Update fills it in the command list below, ahead of the trace's Bind and dispatch.
            trace.Parameters->SetAccelerationStructure(pManager->GetTLAS(), 4);
            // The trace needs the count as well as the arguments: the groups are a full rectangle
            // and may outnumber the queued tiles, so a group has to be able to tell that its
            // record lies past the end.
            trace.Parameters->SetBufferSRV(pCount.get(), 5);
            trace.Parameters->SetTextureUAV(pRayHit.get(), TextureDimension::Texture2D, 0);

            ComputePass resolve = MakePass(L"resolveraytracing.hlsl", L"main", [](RootSignatureDesc& d) {
                d.AddTextureSRVSet(0, kCompute, 1);
                d.AddTextureUAVSet(0, kCompute, 1);
            });
            resolve.Parameters->SetTextureSRV(pRayHit.get(), TextureDimension::Texture2D, 0);
            resolve.Parameters->SetTextureUAV(pMask.get(), TextureDimension::Texture2D, 0);

            std::unique_ptr<IndirectWorkload> pWorkload = IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch);
            // The mesh is placed without a transform, since the CPU tracer uses its positions
            // directly as world space.
            const Mat4                        identity  = Mat4::Identity();
            // Cleared on the GPU before the trace: the classifier's seeds would be there.
            std::unique_ptr<ResourceView> pRayHitView = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
            pRayHitView->BindTextureResource(pRayHit->GetResource(), pRayHit->GetDesc(), ResourceViewType::TextureUAV, TextureDimension::Texture2D,
                                             0, 1, 0, 0);
            const ResourceViewInfo rayHitView = pRayHitView->GetViewInfo(0);
            RunOnGraphicsQueue([&](CommandList* pList) {
                // The texture holds integers, yet a float clear is fine for zero, whose bits are
                // the same in both formats. Any other value would arrive as a float's bit pattern.
                const float noHits[4] = {};
                ClearUAVFloat(pList, pRayHit->GetResource(), &rayHitView, nullptr, noHits);
                // The mesh's own structure is built first, because the top-level one that Update
                // builds refers to it, and the instance must be pushed before Update to be part of
                // it.
                mesh.pBLAS->Build(pList);
                pManager->PushInstance(&mesh, &identity);
                pManager->Update(pList);

                const Barrier toWrite[] = { Barrier::Transition(pCount->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                                            Barrier::Transition(pArgs->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                                            Barrier::Transition(pQueue->GetResource(), ResourceState::Common, ResourceState::NonPixelShaderResource) };
                ResourceBarrier(pList, 3, toWrite);
                prepare.Parameters->Bind(pList, prepare.Pipeline.get());
                SetPipelineState(pList, prepare.Pipeline.get());
                Dispatch(pList, 1, 1, 1);
                // The prepare pass has to finish writing before its results are used: the
                // arguments as the source of the indirect dispatch and the count as a shader input
                // of the trace.
                const Barrier toTrace[] = {
                    Barrier::Transition(pCount->GetResource(), ResourceState::UnorderedAccess, ResourceState::NonPixelShaderResource),
                    Barrier::Transition(pArgs->GetResource(), ResourceState::UnorderedAccess, ResourceState::IndirectArgument)
                };
                ResourceBarrier(pList, 2, toTrace);
                trace.Parameters->Bind(pList, trace.Pipeline.get());
                SetPipelineState(pList, trace.Pipeline.get());
                ExecuteIndirect(pList, pWorkload.get(), pArgs.get(), 1, 0);

                // Makes the trace's hit words visible to the resolve, which reads through an SRV
                // the texture the trace wrote through a UAV.
                const Barrier toResolve = Barrier::Transition(pRayHit->GetResource(), ResourceState::UnorderedAccess, ResourceState::ShaderResource);
                ResourceBarrier(pList, 1, &toResolve);
                resolve.Parameters->Bind(pList, resolve.Pipeline.get());
                SetPipelineState(pList, resolve.Pipeline.get());
                // The group ids run over the same grid as the texels of the hit texture, one group
                // per tile.
                Dispatch(pList, grid.TilesX, grid.TilesY, 1);
            });

            TraceRun                   run;
            const std::vector<uint8_t> hitBytes = ReadBackTexture(pRayHit.get(), 0, 0, grid.TileCount() * 4);
            run.RayHits.resize(grid.TileCount());
            std::memcpy(run.RayHits.data(), hitBytes.data(), hitBytes.size());
            run.Mask = ReadBackTexture(pMask.get(), 0, 0, kWidth * kHeight * 4);
            return run;
        }

        // The G-buffer of the scene seen by the camera, and the CPU's verdict per pixel; a pixel
        // whose verdict (sky, shadow) changes within a third of a pixel is left out of the
        // comparison: the GPU's rasterised depth and the CPU's ray may fall either side there.
        struct Frame
        {
            // The bytes of one float per pixel, in the form MakeTexture uploads. All four lists
            // run row by row, so pixel (x, y) is entry y * kWidth + x, times four where a pixel
            // takes four elements.
            std::vector<uint8_t>  Depth;
            std::vector<float>    Normals;
            std::vector<ScreenSample> Samples;
            std::vector<bool>     Ambiguous;
            Camera                View;
        };

        // Traces five samples per pixel, the centre and four around it, which makes 30,720 for the
        // frame. The centre alone supplies the depth, normal and verdict; the others only decide
        // whether the pixel is ambiguous.
        Frame RenderFrame(const Vec4& toSun, bool invertedDepth)
        {
            std::vector<Float3>   positions;
            std::vector<uint32_t> indices;
            BuildScene(positions, indices);
            const std::vector<Triangle> scene = Triangles(positions, indices);

            Frame frame;
            frame.View = MakeCamera(invertedDepth);
            frame.Depth.resize(kWidth * kHeight * 4);
            frame.Normals.resize(kWidth * kHeight * 4);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    // Offsets are in pixels from the centre, where a rasteriser samples too: pixel
                    // 0 with no offset lies at u = 0.5 / 96, and with dx = -0.33 at 0.17 / 96.
                    const auto at = [&](float dx, float dy) {
                        return SampleScreen(scene, frame.View, (x + 0.5f + dx) / kWidth, (y + 0.5f + dy) / kHeight, toSun);
                    };
                    const ScreenSample centre = at(0.0f, 0.0f);
                    bool ambiguous = false;
                    for (const auto& [dx, dy] : { std::pair{ -0.33f, 0.0f }, { 0.33f, 0.0f }, { 0.0f, -0.33f }, { 0.0f, 0.33f } })
                    {
                        const ScreenSample near = at(dx, dy);
                        // Only a change of sky or shadow counts. A pixel on the border between two
                        // lit surfaces stays in the comparison, as its verdict is the same on
                        // either side.
                        ambiguous |= near.Sky != centre.Sky || near.Shadowed != centre.Shadowed;
                    }
                    const uint32_t i = y * kWidth + x;
                    std::memcpy(&frame.Depth[i * 4], &centre.Depth, 4);
                    const Vec4 n = centre.Normal;
                    // Packs each component from -1..1 into 0..1, so the ground's normal (0, 1, 0)
                    // is stored as (0.5, 1, 0.5).
                    const float encoded[4] = { n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f };
                    std::memcpy(&frame.Normals[i * 4], encoded, sizeof(encoded));
                    frame.Samples.push_back(centre);
                    frame.Ambiguous.push_back(ambiguous);
                }
            return frame;
        }

        // Every tile queued for every pixel, rays unbounded.
        std::vector<uint32_t> QueueEveryTile()
        {
            const ShadowTileGrid  grid = ShadowTileGrid::ForRenderSize(kWidth, kHeight);
            std::vector<uint32_t> records;
            const float           unbounded = FLT_MAX;
            uint32_t              maxT      = 0;
            // Copies the bits of the float, as the record holds them in an integer word; a cast
            // would try to convert the value, which is far beyond the range of uint32_t.
            std::memcpy(&maxT, &unbounded, 4);
            // Row by row, so record t belongs to entry t of the hit words.
            // NoLightAndUnqueuedTilesStayLit depends on this order when it queues only the first
            // half.
            for (uint32_t y = 0; y < grid.TilesY; ++y)
                for (uint32_t x = 0; x < grid.TilesX; ++x)
                    records.insert(records.end(), { LUM_PACK_TILE(x, y), 0xFFFFFFFFu, 0u, maxT });
            return records;
        }

        // The integer divisions find the tile and so its word, and the remainders find the pixel's
        // bit inside the tile. A set bit means that the shadow ray hit something.
        bool PixelBit(const std::vector<uint32_t>& rayHits, uint32_t x, uint32_t y)
        {
            const uint32_t tilesX = ShadowTileGrid::ForRenderSize(kWidth, kHeight).TilesX;
            const uint32_t word   = rayHits[(y / LUM_SHADOW_TILE_HEIGHT) * tilesX + x / LUM_SHADOW_TILE_WIDTH];
            return (word & LUM_SHADOW_PIXEL_BIT(x % LUM_SHADOW_TILE_WIDTH, y % LUM_SHADOW_TILE_HEIGHT)) != 0;
        }

        // The sun stands on the -x, -z side, so the shadow falls towards the camera. The top of
        // the box, at 1.5, casts its edge 1.5 x 0.6 / 0.8 = 1.125 further along +x and 1.5 x 0.7 /
        // 0.8 = 1.3125 along +z. The box's +z side, which faces the camera, is turned away from
        // the sun and counts as shadowed.
        const Vec4 kToSun = Normalize3(Vec4{ -0.6f, 0.8f, -0.7f, 0.0f });

        TraceShadowConstants Constants(const Frame& frame, const Vec4& toSun)
        {
            // The constants take the direction in which the light travels, the opposite of toSun.
            // A zero vector turns into negative zeros, which still compare equal to zero.
            const float lightDirection[3] = { -toSun.x, -toSun.y, -toSun.z };
            float       inverse[16];
            // Copies the matrix in the memory order of Mat4, without transposing it.
            std::memcpy(inverse, &frame.View.InverseViewProjection, sizeof(inverse));
            return MakeTraceShadowConstants(kWidth, kHeight, lightDirection, 0.0f, false, 0, 0.0f, inverse);
        }
    } // namespace

    // Sun at angle 0, every tile queued: a pixel's bit is set exactly where the CPU's shadow ray
    // from the same surface point hits the scene; sky is never shadowed, in either depth mode.
    // The resolve writes each bit's visibility to its pixel.
    TEST_F(ShadowTraceTest, RayHitsMatchTheCpuTracer)
    {
        for (const bool inverted : { false, true })
        {
            SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
            const Frame                 frame   = RenderFrame(kToSun, inverted);
            const std::vector<uint32_t> records = QueueEveryTile();
            const TraceRun run = RunTrace(frame.Depth, frame.Normals, records, static_cast<uint32_t>(records.size() / 4), Constants(frame, kToSun),
                                          inverted);

            uint32_t shadowed = 0, lit = 0, sky = 0, wrong = 0, wrongSky = 0, wrongMask = 0;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const uint32_t     i      = y * kWidth + x;
                    const bool         bit    = PixelBit(run.RayHits, x, y);
                    const ScreenSample sample = frame.Samples[i];
                    // Compares the resolve with the GPU's own hit bit and not with the CPU, so sky
                    // and ambiguous pixels are checked too. Only the first channel is looked at: 0
                    // for a hit, 255 for lit.
                    wrongMask += run.Mask[i * 4] != (bit ? 0u : 255u);
                    // Comes before the ambiguity check on purpose: a pixel whose centre is sky was
                    // uploaded with the far depth, so it must stay unshadowed even right beside an
                    // edge.
                    if (sample.Sky)
                    {
                        ++sky;
                        wrongSky += bit;
                        continue;
                    }
                    if (frame.Ambiguous[i])
                        continue;
                    wrong += bit != sample.Shadowed;
                    (sample.Shadowed ? shadowed : lit) += 1;
                }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(wrongSky, 0u);
            EXPECT_EQ(wrongMask, 0u);
            // These minimums keep the test from passing on an empty comparison: if the view held
            // only sky, or most pixels were ambiguous, the error counts above would be zero as
            // well.
            EXPECT_GT(shadowed, 150u) << "the box should cast a shadow on the ground";
            EXPECT_GT(lit, 1000u);
            EXPECT_GT(sky, 100u) << "the view should hold sky beyond the ground";
        }
    }

    // No light: a zero direction leaves every pixel lit. Records past the queued count are not
    // traced, though their groups may run.
    TEST_F(ShadowTraceTest, NoLightAndUnqueuedTilesStayLit)
    {
        const Frame                 frame   = RenderFrame(kToSun, false);
        const std::vector<uint32_t> records = QueueEveryTile();
        const uint32_t              tiles   = static_cast<uint32_t>(records.size() / 4);

        // Only the constants lose their light; depth and normals still come from the sunlit frame,
        // so the surfaces are there to be traced.
        const TraceRun dark = RunTrace(frame.Depth, frame.Normals, records, tiles, Constants(frame, Vec4{}), false);
        EXPECT_EQ(std::count(dark.RayHits.begin(), dark.RayHits.end(), 0u), static_cast<std::ptrdiff_t>(tiles));

        const uint32_t half = tiles / 2;
        // Both runs upload the same records and differ only in the count, so a difference in the
        // first half, or any hit in the second, comes from how the count is handled.
        const TraceRun some = RunTrace(frame.Depth, frame.Normals, records, half, Constants(frame, kToSun), false);
        const TraceRun all  = RunTrace(frame.Depth, frame.Normals, records, tiles, Constants(frame, kToSun), false);
        for (uint32_t t = 0; t < tiles; ++t)
        {
            SCOPED_TRACE(testing::Message() << "tile " << t);
            EXPECT_EQ(some.RayHits[t], t < half ? all.RayHits[t] : 0u);
        }
        // Without shadow in the second half, the zeros expected there would appear even if the
        // count were ignored.
        EXPECT_GT(std::count_if(all.RayHits.begin() + half, all.RayHits.end(), [](uint32_t w) { return w != 0; }), 0)
            << "the later tiles should hold shadow for this to show anything";
    }

    // The prepared arguments spread the queued tiles over two dimensions of at most 65,535 groups.
    TEST_F(ShadowTraceTest, PreparedArgumentsStayWithinTheGroupLimit)
    {
        // The pass is compiled once and used for all cases; each case binds new buffers to its
        // parameters.
        ComputePass prepare = MakePass(L"prepareshadowrays.hlsl", L"main", [](RootSignatureDesc& d) {
            d.AddBufferUAVSet(0, kCompute, 1);
            d.AddBufferUAVSet(1, kCompute, 1);
        });
        struct Case
        {
            uint32_t                Queued;
            std::array<uint32_t, 3> Groups;
        };
        // The cases sit on the edges of the split. 65,535 tiles still fit one row and 65,536 need
        // a second; 259,200 / 65,535 is just under 4, so four rows are used. No tiles give no
        // groups at all.
        const Case cases[] = { { 0, { 0, 0, 1 } },           { 1, { 1, 1, 1 } },           { 65535, { 65535, 1, 1 } },
                               { 65536, { 65535, 2, 1 } },   { 259200, { 65535, 4, 1 } } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Queued << " tiles");
            // The CPU function and, further down, the shader's output are held to the same table,
            // so the two cannot drift apart unnoticed.
            EXPECT_EQ(ShadowRayDispatchArguments(c.Queued), c.Groups);
            // Whatever the groups, they cover every tile once.
            const std::array<uint32_t, 3> groups = ShadowRayDispatchArguments(c.Queued);
            EXPECT_GE(uint64_t(groups[0]) * groups[1], c.Queued);
            // The rectangle may overshoot by less than one row: 65,535 x 4 = 262,140 groups stay
            // below 259,200 + 65,535. For no tiles the row length is zero, and the maximum with 1
            // keeps the strict comparison true.
            EXPECT_LT(uint64_t(groups[0]) * groups[1], uint64_t(c.Queued) + std::max(groups[0], 1u));

            const uint32_t          count[3] = { c.Queued, 1, 1 };
            // None of the expected results contains a 7, so a word the shader fails to write shows
            // up. Zeros would hide that in the case without tiles.
            const uint32_t          stale[3] = { 7, 7, 7 };
            std::unique_ptr<Buffer> pCount   = MakeBuffer(L"WorkQueueCount", BufferType::Data, count, 12, 4);
            std::unique_ptr<Buffer> pArgs    = MakeBuffer(L"DispatchArgs", BufferType::Data, stale, 12, 4);
            prepare.Parameters->SetBufferUAV(pCount.get(), 0);
            prepare.Parameters->SetBufferUAV(pArgs.get(), 1);
            HostReadbackBuffer readback(12);
            RunOnGraphicsQueue([&](CommandList* pList) {
                const Barrier toWrite[] = { Barrier::Transition(pCount->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess),
                                            Barrier::Transition(pArgs->GetResource(), ResourceState::Common, ResourceState::UnorderedAccess) };
                ResourceBarrier(pList, 2, toWrite);
                prepare.Parameters->Bind(pList, prepare.Pipeline.get());
                SetPipelineState(pList, prepare.Pipeline.get());
                Dispatch(pList, 1, 1, 1);
                // The copy must wait for the shader's write, and the buffer has to be in the copy
                // state before the raw Vulkan call below, which records no barrier itself.
                const Barrier toCopy = Barrier::Transition(pArgs->GetResource(), ResourceState::UnorderedAccess, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                const VkBufferCopy region = { 0, 0, 12 };
                vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pArgs->GetResource()->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
            });
            std::array<uint32_t, 3> written = {};
            std::memcpy(written.data(), readback.Data(), 12);
            EXPECT_EQ(written, c.Groups);
        }
    }

} // namespace vessra
