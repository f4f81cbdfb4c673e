/*
 * Checks the ray tracing acceleration structures against a small CPU ray caster and against
 * hand-computed record layouts and counts. Test surfaces exist twice: as SurfaceData for the
 * caster and as GPU buffers filled from the same data. The GPU path adds geometry to a mesh,
 * creates its buffers, builds it in a command list, pushes instances, updates the top level and
 * then traces a grid of +z rays. ExpectFrameMatches compares the hits read back with
 * TraceReference ray by ray, so surface order, transforms and mesh indices must agree on both
 * sides. Further tests cover rejected formats, the instance limit and a device whose entry points
 * are missing.
 */
#include "render/acceleration_structure.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "pipeline_gpu_helpers.h"
#include "ray_query_probe.h"

#include "core/math/vector_math.h"
#include "render/buffer.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/vk/acceleration_structure_vk.h"
#include "render/vk/vk_check.h"
#include "scene/material.h"
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace vessra
{
    namespace
    {
        struct Float3
        {
            float x, y, z;
        };
        // The position vector is copied byte for byte into the vertex buffer with this size as its
        // stride, so padding would shift the vertices after the first. Three vertices take 36
        // bytes.
        static_assert(sizeof(Float3) == 12, "positions are packed RGB32_FLOAT");

        // Matrices are stored by column, so the offset goes into column 3. TraceReference reads
        // just that column of an instance's transform, so a rotation or scale would move the GPU's
        // triangles but not the reference's.
        Mat4 Translation(float x, float y, float z)
        {
            Mat4 m       = Mat4::Identity();
            m.Columns[3] = Vec4{ x, y, z, 1.0f };
            return m;
        }

        // [SECTION] Test meshes: GPU buffers filled through the upload heap.

        std::unique_ptr<Buffer> MakeVertexBuffer(const std::vector<Float3>& positions)
        {
            BufferDesc desc;
            desc.Type   = BufferType::Vertex;
            desc.Size   = static_cast<uint32_t>(positions.size() * sizeof(Float3));
            desc.Stride = sizeof(Float3);
            desc.Name   = L"TestPositions";
            auto pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::Common);
            pBuffer->CopyDataImmediate(positions.data(), desc.Size);
            return pBuffer;
        }

        // The format follows from the index type's size: two bytes give R16_UINT, any other size
        // R32_UINT. Instantiate it with 16-bit or 32-bit indices so that the format matches the
        // bytes copied.
        template <typename Index>
        std::unique_ptr<Buffer> MakeIndexBuffer(const std::vector<Index>& indices)
        {
            BufferDesc desc;
            desc.Type   = BufferType::Index;
            desc.Size   = static_cast<uint32_t>(indices.size() * sizeof(Index));
            desc.Format = sizeof(Index) == 2 ? ResourceFormat::R16_UINT : ResourceFormat::R32_UINT;
            desc.Name   = L"TestIndices";
            auto pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::Common);
            pBuffer->CopyDataImmediate(indices.data(), desc.Size);
            return pBuffer;
        }

        // CPU copy of one surface for the reference tracer.
        struct SurfaceData
        {
            std::vector<Float3>   Positions;
            std::vector<uint32_t> Indices;
            // Read by the reference tracer alone. The GPU side learns about translucency from the
            // material given to FillSurface, so the two must be set to agree.
            bool                  Translucent = false;
        };

        // Describes and uploads one surface; Index picks the width of the GPU indices while the
        // CPU copy stays 32-bit. The material is kept as a plain pointer, so it has to outlive the
        // surface's use, and null stands for an opaque surface in these tests.
        template <typename Index>
        void FillSurface(Surface& surface, const SurfaceData& data, const Material* pMaterial)
        {
            VertexBufferInformation& positions = surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
            positions.ComponentCount = 3;
            positions.Format         = ResourceFormat::RGB32_FLOAT;
            positions.Count          = static_cast<uint32_t>(data.Positions.size());
            positions.Stride         = sizeof(Float3);
            positions.pBuffer        = MakeVertexBuffer(data.Positions);

            // Converts each index to the GPU width. With uint16_t a value above 65535 would wrap,
            // which the handful of vertices used here cannot reach.
            std::vector<Index> indices(data.Indices.begin(), data.Indices.end());
            surface.IndexBuffer.Format  = sizeof(Index) == 2 ? ResourceFormat::R16_UINT : ResourceFormat::R32_UINT;
            surface.IndexBuffer.Count   = static_cast<uint32_t>(indices.size());
            surface.IndexBuffer.pBuffer = MakeIndexBuffer(indices);
            surface.pMaterial           = pMaterial;
        }

        // Lies in the plane z = 0, so the z of an instance's translation is directly the hit
        // distance of a ray starting at z = 0.
        const SurfaceData kTriangle    = { { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 } }, { 0, 1, 2 }, false };
        // In front of the triangle and larger: rays must pass through it, since it is left out.
        const SurfaceData kTranslucent = { { { -3, -3, -1 }, { 3, -3, -1 }, { 0, 3, -1 } }, { 0, 1, 2 }, true };
        // Two triangles sharing the diagonal from corner 0 to corner 2, so primitive indices 0 and
        // 1 both occur. It sits beside the triangle in x (1.5 to 3 against -1 to 1) and half a
        // unit further away, which gives its hits a distinct distance.
        const SurfaceData kQuad = { { { 1.5f, -1, 0.5f }, { 3, -1, 0.5f }, { 3, 1, 0.5f }, { 1.5f, 1, 0.5f } }, { 0, 1, 2, 0, 2, 3 }, false };

        // What the reference tracer needs to know about one pushed mesh. The surface list is
        // borrowed and must stay alive during the comparison; CustomIndex is the value expected
        // back as the hit's instance.
        struct Instance
        {
            const std::vector<SurfaceData>* pSurfaces;
            Mat4                            Transform;
            uint32_t                        CustomIndex;
        };

        // Nearest opaque hit of a +z ray; ambiguous is set when the ray passes within a hair of
        // a triangle edge, where the GPU may decide either way.
        test::RayHit TraceReference(const std::vector<Instance>& instances, float ox, float oy, bool& ambiguous)
        {
            // Measured in barycentric units, not in world distance, so the width of the skipped
            // band scales with the triangle.
            constexpr float kEdgeTolerance = 1e-3f;
            test::RayHit    best;
            float           bestT = INFINITY;
            ambiguous             = false;
            for (const Instance& instance : instances)
            {
                const Vec4& offset   = instance.Transform.Columns[3];
                // Counts opaque surfaces only, because translucent ones get no geometry in the
                // mesh's structure. For triangle, translucent, quad the quad is therefore geometry
                // 1, not 2.
                uint32_t    geometry = 0;
                for (const SurfaceData& surface : *instance.pSurfaces)
                {
                    if (surface.Translucent)
                        continue;
                    for (uint32_t p = 0; p * 3 < surface.Indices.size(); ++p)
                    {
                        Float3 v[3];
                        for (int k = 0; k < 3; ++k)
                        {
                            const Float3& local = surface.Positions[surface.Indices[p * 3 + k]];
                            v[k]                = { local.x + offset.x, local.y + offset.y, local.z + offset.z };
                        }
                        // Barycentrics of (ox, oy) in the triangle's xy projection (all faces are z-planes).
                        const float det = (v[1].y - v[2].y) * (v[0].x - v[2].x) + (v[2].x - v[1].x) * (v[0].y - v[2].y);
                        // Dividing by det cancels the winding's sign, so both facings count as
                        // hits. For kTriangle without offset det is 4, and the point (0, 0) gives
                        // a = 0.25, b = 0.25 and c = 0.5, which is inside.
                        const float a   = ((v[1].y - v[2].y) * (ox - v[2].x) + (v[2].x - v[1].x) * (oy - v[2].y)) / det;
                        const float b   = ((v[2].y - v[0].y) * (ox - v[2].x) + (v[0].x - v[2].x) * (oy - v[2].y)) / det;
                        const float c   = 1.0f - a - b;
                        // The smallest coordinate decides everything: negative is outside, and
                        // close to zero is near an edge on either side. The quad's inner diagonal
                        // counts as an edge too, since there the GPU may report either primitive.
                        // The depth is not considered, so an edge hidden behind a nearer face also
                        // marks the ray.
                        const float lo  = std::min({ a, b, c });
                        if (std::fabs(lo) < kEdgeTolerance)
                            ambiguous = true;
                        const float t = v[0].z; // the origin is at z = 0
                        // The strict comparison with bestT keeps the earlier surface when two lie
                        // at the same distance, and t > 0 drops faces at or behind the origin.
                        if (lo >= 0.0f && t > 0.0f && t < bestT)
                        {
                            bestT = t;
                            best  = { instance.CustomIndex, geometry, p, t };
                        }
                    }
                    ++geometry;
                }
            }
            return best;
        }

        // +z rays from z = 0 on a grid that avoids round coordinates (the triangles' edges).
        constexpr test::RayGrid kGrid = { 40, 24, -4.013f, -2.031f, 0.0f, 0.1973f, 100.0f };

        // Compares one frame's rays with the reference; returns how many rays hit something.
        using RayResult = std::function<test::RayHit(uint32_t x, uint32_t y)>;
        // The returned count lets callers demand a minimum number of hits; without it a frame in
        // which both sides miss everywhere would pass.
        uint32_t ExpectFrameMatches(const RayResult& result, const std::vector<Instance>& instances, const char* label)
        {
            uint32_t hits = 0;
            for (uint32_t y = 0; y < kGrid.Height; ++y)
                for (uint32_t x = 0; x < kGrid.Width; ++x)
                {
                    bool               ambiguous = false;
                    // The origin must be computed from the grid as the shaders do it. The 40 by 24
                    // rays start from x = -4.013 to about 3.68 and from y = -2.031 to about 2.51.
                    const test::RayHit expected =
                        TraceReference(instances, kGrid.OriginX + x * kGrid.Step, kGrid.OriginY + y * kGrid.Step, ambiguous);
                    if (ambiguous)
                        continue;
                    const test::RayHit actual = result(x, y);
                    SCOPED_TRACE(testing::Message() << label << " ray (" << x << ", " << y << ")");
                    EXPECT_EQ(actual.Instance, expected.Instance);
                    // An instance of ~0u marks a miss, which has no geometry, primitive or
                    // distance to compare. After a wrong instance the other fields would only add
                    // follow-up failures, so the ray is neither checked further nor counted.
                    if (expected.Instance == ~0u || actual.Instance != expected.Instance)
                        continue;
                    ++hits;
                    EXPECT_EQ(actual.Geometry, expected.Geometry);
                    EXPECT_EQ(actual.Primitive, expected.Primitive);
                    // The GPU derives the distance through the instance transform while the
                    // reference adds offsets directly, so small rounding differences are allowed.
                    EXPECT_NEAR(actual.T, expected.T, 1e-4f);
                }
            return hits;
        }

        // Gates its tests on GetAccelerationStructureDevice() returning non-null. The last test
        // uses GpuTest instead, since it takes the entry points away itself.
        class AccelerationStructureTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                if (!GetAccelerationStructureDevice())
                    VESSRA_SKIP_OFF_CI_DEVICE("the device has no acceleration structures");
            }
        };
    } // namespace

    // Every matrix element is 10 * column + row, so a transposed or shifted copy shows up at once:
    // row 1, column 2 must hold 21 in word 6. The fourth row (3, 13, 23, 33) has no place in the
    // 3x4 row-major record.
    TEST(ASInstanceTest, PacksTheVulkanInstanceRecord)
    {
        Mat4 transform;
        for (int c = 0; c < 4; ++c)
            transform.Columns[c] = Vec4{ 10.0f * c + 0, 10.0f * c + 1, 10.0f * c + 2, 10.0f * c + 3 };
        const VkAccelerationStructureInstanceKHR instance = MakeASInstance(transform, 7, 0x0123456789ABCDEFull);
        static_assert(sizeof(instance) == kASInstanceSize);

        // Copying the 64 bytes into plain words checks the memory the GPU will read, including how
        // the bit-fields share a word, rather than the struct's members.
        uint32_t words[16];
        std::memcpy(words, &instance, sizeof(words));
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
            {
                float value = 0.0f;
                std::memcpy(&value, &words[row * 4 + column], sizeof(float));
                EXPECT_EQ(value, 10.0f * column + row) << "row " << row << " column " << column;
            }
        // The 24-bit custom index and the 8-bit visibility mask share this word: 7 with mask 0xFF
        // gives 0xFF000007.
        EXPECT_EQ(words[12], 7u | (0xFFu << 24)) << "custom index low, mask 0xFF high";
        EXPECT_EQ(words[13], 1u << 24) << "SBT offset 0, triangle-facing-cull-disable in the high byte";
        // The 64-bit structure address is stored low word first.
        EXPECT_EQ(words[14], 0x89ABCDEFu);
        EXPECT_EQ(words[15], 0x01234567u);

        // The index needs 25 bits. Its top bit must be dropped and not spill into the mask,
        // leaving 0x234567.
        const VkAccelerationStructureInstanceKHR wide = MakeASInstance(Mat4::Identity(), 0x1234567, 0);
        std::memcpy(words, &wide, sizeof(words));
        EXPECT_EQ(words[12], 0x234567u | (0xFFu << 24)) << "the index keeps its low 24 bits only";
    }

    // Primitive counts are the index counts divided by three: 36 gives 12 and the quad's 6 gives
    // 2. The translucent surface in the middle must leave no gap, so the quad moves up to entry 1.
    // Both index widths are mixed in one mesh.
    TEST_F(AccelerationStructureTest, OpaqueSurfacesBecomeGeometriesWithTheirPrimitiveCounts)
    {
        Material translucent;
        translucent.BlendMode = static_cast<uint32_t>(MaterialBlendMode::Blend);

        // Eight identical corners and zero indices suffice, because this test looks at counts and
        // ranges and builds nothing on the GPU.
        const SurfaceData cube = { std::vector<Float3>(8, Float3{ 0, 0, 0 }), std::vector<uint32_t>(36, 0), false };
        Mesh              mesh(L"Mixed", 3);
        FillSurface<uint16_t>(*mesh.Surfaces[0], cube, nullptr);
        FillSurface<uint16_t>(*mesh.Surfaces[1], kTranslucent, &translucent);
        FillSurface<uint32_t>(*mesh.Surfaces[2], kQuad, nullptr);
        mesh.pBLAS->AddGeometry(&mesh);

        const auto* pBlas = static_cast<const BLASInternal*>(mesh.pBLAS.get());
        ASSERT_EQ(pBlas->GetGeometryCount(), 2u);
        EXPECT_EQ(pBlas->GetMaxPrimitiveCounts(), (std::vector<uint32_t>{ 12, 2 }));
        EXPECT_EQ(pBlas->GetBuildRanges()[0].primitiveCount, 12u);
        EXPECT_EQ(pBlas->GetBuildRanges()[1].primitiveCount, 2u);

        // With its single surface filtered out the mesh ends up without geometry, and
        // InitBufferResources must accept that and create no backing buffer.
        Mesh allTranslucent(L"Glass", 1);
        FillSurface<uint16_t>(*allTranslucent.Surfaces[0], kTranslucent, &translucent);
        allTranslucent.pBLAS->AddGeometry(&allTranslucent);
        allTranslucent.pBLAS->InitBufferResources();
        EXPECT_EQ(allTranslucent.pBLAS->GetGeometryCount(), 0u);
        EXPECT_EQ(allTranslucent.pBLAS->GetBackingBuffer(), nullptr) << "nothing to build, nothing created";
    }

    // Each surface gets one unsupported format, one for vertices and one for indices, so both
    // messages can appear only if the second surface is still examined after the first is
    // rejected.
    TEST_F(AccelerationStructureTest, SurfacesTheDeviceCannotReadAreLeftOutWithTheirMessage)
    {
        Mesh mesh(L"Odd", 2);
        FillSurface<uint16_t>(*mesh.Surfaces[0], kTriangle, nullptr);
        FillSurface<uint16_t>(*mesh.Surfaces[1], kTriangle, nullptr);
        // The formats are overwritten after the buffers were filled, so the declared format is all
        // that differs from a usable surface.
        mesh.Surfaces[0]->VertexBuffers[0].Format = ResourceFormat::RGBA32_FLOAT;
        mesh.Surfaces[1]->IndexBuffer.Format      = ResourceFormat::R8_UNORM;
        LogCapture log;
        mesh.pBLAS->AddGeometry(&mesh);
        EXPECT_EQ(mesh.pBLAS->GetGeometryCount(), 0u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Unsupported resource format for ray tracing vertices"));
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Unsupported resource format for ray tracing indices"));
    }

    // Two meshes, BLASes built on the GPU, and two top-level rebuilds in one list (the second
    // moves one mesh and drops the other): a ray-query pass after each build must see exactly
    // that build's instances, geometries and primitives, as a CPU tracer does.
    TEST_F(AccelerationStructureTest, RayQueryHitsTheTrianglesOfEachBuild)
    {
        Material translucent;
        translucent.BlendMode = static_cast<uint32_t>(MaterialBlendMode::Blend);
        // The CPU copies must list the surfaces in the same order as the meshes below, since
        // geometry indices are compared.
        const std::vector<SurfaceData> surfacesA = { kTriangle, kTranslucent, kQuad };
        const std::vector<SurfaceData> surfacesB = { kTriangle };

        Mesh meshA(L"A", 3);
        // The indices 7 and 9 differ from the push order 0 and 1, so a hit reporting the position
        // in the instance list instead of the mesh index would fail.
        meshA.MeshIndex = 7;
        FillSurface<uint16_t>(*meshA.Surfaces[0], kTriangle, nullptr);
        FillSurface<uint16_t>(*meshA.Surfaces[1], kTranslucent, &translucent);
        FillSurface<uint32_t>(*meshA.Surfaces[2], kQuad, nullptr);
        Mesh meshB(L"B", 1);
        meshB.MeshIndex = 9;
        FillSurface<uint32_t>(*meshB.Surfaces[0], kTriangle, nullptr);
        for (Mesh* pMesh : { &meshA, &meshB })
        {
            // The geometry comes first because the buffers are created for what was added; Build
            // in the command list then relies on both steps.
            pMesh->pBLAS->AddGeometry(pMesh);
            pMesh->pBLAS->InitBufferResources();
            ASSERT_NE(pMesh->pBLAS->GetBackingBuffer(), nullptr);
        }

        std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
        const auto*                pTLAS    = static_cast<const TLASInternal*>(pManager->GetTLAS());
        // The handle exists before any build, and the probe is tied to it once. Both builds must
        // therefore reuse this structure for the second pass to see the new scene.
        ASSERT_NE(pTLAS->GetHandle(), VK_NULL_HANDLE);
        test::RayQueryProbe probe(pTLAS->GetHandle(), kGrid, 2);

        // A's triangle lies at z = 5 and its quad at 5.5, with the left-out translucent face in
        // front at 4. B's triangle is at z = 6, to the left of A's.
        const Mat4 firstA  = Translation(0.0f, 0.0f, 5.0f);
        const Mat4 firstB  = Translation(-2.5f, 0.5f, 6.0f);
        const Mat4 secondA = Translation(-1.0f, 0.25f, 3.0f);
        RunOnGraphicsQueue([&](CommandList* pList) {
            // The bottom-level builds are recorded ahead of Update, because the top-level build
            // refers to them.
            meshA.pBLAS->Build(pList);
            meshB.pBLAS->Build(pList);
            pManager->PushInstance(&meshA, &firstA);
            pManager->PushInstance(&meshB, &firstB);
            pManager->Update(pList);
            EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 2u);
            // Slot 0 has to be traced before the next Update replaces the contents of the same
            // structure; slot 1 keeps the second result apart.
            probe.Record(pList, 0);

            // Pushing A alone must give a count of 1, which shows that Update consumed the earlier
            // queue instead of adding to it.
            pManager->PushInstance(&meshA, &secondA);
            pManager->Update(pList);
            EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 1u);
            probe.Record(pList, 1);
            // Makes the shader's writes visible to the CPU reads below.
            test::RayQueryProbe::RecordHostBarrier(pList);
        });

        const uint32_t firstHits  = ExpectFrameMatches([&](uint32_t x, uint32_t y) { return probe.Result(x, y, 0); },
                                                       { { &surfacesA, firstA, 7 }, { &surfacesB, firstB, 9 } }, "first build");
        const uint32_t secondHits = ExpectFrameMatches([&](uint32_t x, uint32_t y) { return probe.Result(x, y, 1); },
                                                       { { &surfacesA, secondA, 7 } }, "second build");
        // The opaque faces cover 2 + 3 + 2 = 7 square units in the first build and 5 in the
        // second. At one ray per 0.1973 x 0.1973 that is about 180 and 128 hits, so 100 leaves
        // room for skipped edge rays.
        EXPECT_GT(firstHits, 100u) << "the rays should cross the triangles";
        EXPECT_GT(secondHits, 100u);

        // Nothing queued: nothing is built and the previous structure stays.
        RunOnGraphicsQueue([&](CommandList* pList) { pManager->Update(pList); });
        // The count describes what the latest Update consumed, so it falls to 0 here.
        EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 0u);
    }

    // A GLSL ray-query pass built the way render modules build theirs (root signature, parameter
    // set with the acceleration structure, pipeline from a .glsl file with a non-main entry and
    // defines) sees the same hits as the raw probe and the CPU tracer.
    TEST_F(AccelerationStructureTest, GlslPipelineTracesTheSceneThroughTheFramework)
    {
        // Has to come before the pipeline is created, since the shader is named by file name
        // alone.
        UseTestShaderFolder();
        constexpr uint32_t kMissInstance = ~0u;
        static_assert(sizeof(test::RayHit) == 4 * sizeof(uint32_t), "one uvec4 per ray");

        const std::vector<SurfaceData> surfaces = { kTriangle, kQuad };
        Mesh                           mesh(L"Traced", 2);
        mesh.MeshIndex = 4;
        FillSurface<uint16_t>(*mesh.Surfaces[0], kTriangle, nullptr);
        FillSurface<uint32_t>(*mesh.Surfaces[1], kQuad, nullptr);
        mesh.pBLAS->AddGeometry(&mesh);
        mesh.pBLAS->InitBufferResources();
        std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
        // Built on the same handle and grid as the framework pass, so its results can serve as the
        // expected values ray for ray.
        test::RayQueryProbe        probe(static_cast<const TLASInternal*>(pManager->GetTLAS())->GetHandle(), kGrid);

        RootSignatureDesc signatureDesc;
        // The acceleration structure, the result buffer and the constants all use index 0 in their
        // own register class, matching the zeros passed to the parameter set below.
        signatureDesc.AddRTAccelerationStructureSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"GlslTraceSignature", signatureDesc);

        ShaderBuildDesc shader;
        shader.shader                  = L"ray_query_grid.glsl";
        shader.entryPoint              = L"TraceGrid";
        shader.stage                   = ShaderStage::Compute;
        shader.model                   = ShaderModel::SM6_5;
        shader.additionalArguments     = L"-enable-16bit-types";
        // Expands to 4294967295u. The suffix is needed because the value does not fit a signed
        // 32-bit literal.
        shader.defines[L"MISS_INSTANCE"] = std::to_wstring(kMissInstance) + L"u";
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"GlslTracePipeline", pipelineDesc);

        // 960 rays of 16 bytes make 15360 bytes. The stride equals the size of RayHit, so the
        // mapped memory can be read as an array of it.
        BufferDesc resultsDesc = BufferDesc::Data(L"GlslTraceResults", kGrid.Count() * sizeof(test::RayHit), sizeof(test::RayHit), 0,
                                                  ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pResults = Buffer::CreateBufferResource(&resultsDesc, ResourceState::UnorderedAccess);
        // Must stay alive until the submitted list has run, because the parameter set refers to
        // its resource.
        MappedConstantBuffer    constants(MappedConstantBuffer::kBlockAlignment);
        constants.Write(0, kGrid);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        pSet->SetAccelerationStructure(pManager->GetTLAS(), 0);
        pSet->SetBufferUAV(pResults.get(), 0);
        pSet->SetRootConstantBufferResource(constants.Resource(), sizeof(kGrid), 0);

        const Mat4 transform = Translation(0.5f, -0.25f, 4.0f);
        RunOnGraphicsQueue([&](CommandList* pList) {
            mesh.pBLAS->Build(pList);
            pManager->PushInstance(&mesh, &transform);
            pManager->Update(pList);
            probe.Record(pList);
            // Set after probe.Record, which records its own pass into this list, so the dispatch
            // below runs with the framework's pipeline and parameters.
            SetPipelineState(pList, pPipeline.get());
            pSet->Bind(pList, pPipeline.get());
            // Rounds up so that a partly filled group still covers the last rays. With groups of 8
            // this gives (40 + 7) / 8 = 5 by (24 + 7) / 8 = 3.
            Dispatch(pList, (kGrid.Width + test::RayQueryProbe::kGroupSize - 1) / test::RayQueryProbe::kGroupSize,
                     (kGrid.Height + test::RayQueryProbe::kGroupSize - 1) / test::RayQueryProbe::kGroupSize, 1);
            test::RayQueryProbe::RecordHostBarrier(pList);
        });

        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = pResults->GetResource()->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        ASSERT_EQ(qmbMapMemory(allocator, allocation, &pMapped), VK_SUCCESS);
        const auto* pHits  = static_cast<const test::RayHit*>(pMapped);
        // Rows are stored one after another, as the shader must write them: ray (3, 2) is element
        // 2 * 40 + 3 = 83.
        const auto  traced = [&](uint32_t x, uint32_t y) { return pHits[y * kGrid.Width + x]; };

        // Compares all rays, edge rays included, because both passes query the same structure with
        // the same origins and should decide alike. The CPU comparison afterwards still skips the
        // ambiguous ones.
        for (uint32_t y = 0; y < kGrid.Height; ++y)
            for (uint32_t x = 0; x < kGrid.Width; ++x)
            {
                SCOPED_TRACE(testing::Message() << "ray (" << x << ", " << y << ")");
                const test::RayHit expected = probe.Result(x, y);
                const test::RayHit actual   = traced(x, y);
                EXPECT_EQ(actual.Instance, expected.Instance);
                EXPECT_EQ(actual.Geometry, expected.Geometry);
                EXPECT_EQ(actual.Primitive, expected.Primitive);
                EXPECT_FLOAT_EQ(actual.T, expected.T);
            }
        EXPECT_GT(ExpectFrameMatches(traced, { { &surfaces, transform, 4 } }, "framework pass"), 100u);
        // Comes last because traced reads through the mapped pointer during both comparisons.
        qmbUnmapMemory(allocator, allocation);
    }

    // Two instances more than the limit are offered and the count must stop at the limit. A null
    // structure is enough, as the entries are only queued and no build is recorded.
    TEST_F(AccelerationStructureTest, InstancesBeyondTheBufferAreLeftOutWithOneMessage)
    {
        std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
        TLAS*                      pTLAS    = pManager->GetTLAS();
        const Mat4                 identity = Mat4::Identity();
        LogCapture                 log;
        for (uint32_t i = 0; i < kMaxTLASInstances + 2; ++i)
            pTLAS->AddInstance(nullptr, &identity, i);
        EXPECT_EQ(pTLAS->GetInstanceCount(), kMaxTLASInstances);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"holds at most 1048576 instances"));
        // Leaves no queued entries with null structures behind when the manager is destroyed.
        pTLAS->ClearInstances();
    }

    // A device without acceleration structures (here: their entry points withheld) keeps every
    // mesh's structure inert: nothing is created, recorded or destroyed through the device.
    TEST_F(GpuTest, WithoutAccelerationStructuresMeshStructuresStayInert)
    {
        DeviceInternal* pDevice = GetDevice()->GetImpl();
        // Copies the pointer values so that the device can be put back as it was for other tests.
        const auto      saved   = std::make_tuple(pDevice->m_vkGetAccelerationStructureBuildSizesKHR, pDevice->m_vkCreateAccelerationStructureKHR,
                                                  pDevice->m_vkDestroyAccelerationStructureKHR,
                                                  pDevice->m_vkGetAccelerationStructureDeviceAddressKHR,
                                                  pDevice->m_vkCmdBuildAccelerationStructuresKHR);
        pDevice->m_vkGetAccelerationStructureBuildSizesKHR    = nullptr;
        pDevice->m_vkCreateAccelerationStructureKHR           = nullptr;
        pDevice->m_vkDestroyAccelerationStructureKHR          = nullptr;
        pDevice->m_vkGetAccelerationStructureDeviceAddressKHR = nullptr;
        pDevice->m_vkCmdBuildAccelerationStructuresKHR        = nullptr;
        {
            // The mesh and the manager are created, used and destroyed within this block while the
            // entry points are null, so a call through one of them at any stage would crash the
            // test.
            auto pMesh = std::make_unique<Mesh>(L"NoRT", 1);
            FillSurface<uint16_t>(*pMesh->Surfaces[0], kTriangle, nullptr);
            pMesh->pBLAS->AddGeometry(pMesh.get());
            pMesh->pBLAS->InitBufferResources();
            EXPECT_EQ(pMesh->pBLAS->GetBackingBuffer(), nullptr);
            EXPECT_EQ(pMesh->pBLAS->GetScratchBuffer(), nullptr);

            std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
            EXPECT_EQ(pManager->GetTLAS()->GetBackingBuffer(), nullptr);
            const Mat4 identity = Mat4::Identity();
            // Build and Update are called as for a normal frame and must return without recording
            // a build.
            RunOnGraphicsQueue([&](CommandList* pList) {
                pMesh->pBLAS->Build(pList);
                pManager->PushInstance(pMesh.get(), &identity);
                pManager->Update(pList);
            });
            // Both are released before the pointers return, which puts their destructors under
            // test too.
            pManager.reset();
            pMesh.reset();
        }
        // The order must match the tuple saved above. The checks inside the block are EXPECTs,
        // which do not leave the function on failure, so this restore is still reached; an ASSERT
        // there could skip it.
        std::tie(pDevice->m_vkGetAccelerationStructureBuildSizesKHR, pDevice->m_vkCreateAccelerationStructureKHR,
                 pDevice->m_vkDestroyAccelerationStructureKHR, pDevice->m_vkGetAccelerationStructureDeviceAddressKHR,
                 pDevice->m_vkCmdBuildAccelerationStructuresKHR) = saved;
    }

} // namespace vessra
