#include "render/acceleration_structure.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "core/math/vector_math.h"
#include "render/vk/acceleration_structure_vk.h"
#include "render/vk/vk_check.h"
#include "scene/material.h"
#include "scene/mesh.h"

#include <shaderc/shaderc.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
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
        static_assert(sizeof(Float3) == 12, "positions are packed RGB32_FLOAT");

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
            bool                  Translucent = false;
        };

        template <typename Index>
        void FillSurface(Surface& surface, const SurfaceData& data, const Material* pMaterial)
        {
            VertexBufferInformation& positions = surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)];
            positions.ComponentCount = 3;
            positions.Format         = ResourceFormat::RGB32_FLOAT;
            positions.Count          = static_cast<uint32_t>(data.Positions.size());
            positions.Stride         = sizeof(Float3);
            positions.pBuffer        = MakeVertexBuffer(data.Positions);

            std::vector<Index> indices(data.Indices.begin(), data.Indices.end());
            surface.IndexBuffer.Format  = sizeof(Index) == 2 ? ResourceFormat::R16_UINT : ResourceFormat::R32_UINT;
            surface.IndexBuffer.Count   = static_cast<uint32_t>(indices.size());
            surface.IndexBuffer.pBuffer = MakeIndexBuffer(indices);
            surface.pMaterial           = pMaterial;
        }

        const SurfaceData kTriangle    = { { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 } }, { 0, 1, 2 }, false };
        // In front of the triangle and larger: rays must pass through it, since it is left out.
        const SurfaceData kTranslucent = { { { -3, -3, -1 }, { 3, -3, -1 }, { 0, 3, -1 } }, { 0, 1, 2 }, true };
        const SurfaceData kQuad = { { { 1.5f, -1, 0.5f }, { 3, -1, 0.5f }, { 3, 1, 0.5f }, { 1.5f, 1, 0.5f } }, { 0, 1, 2, 0, 2, 3 }, false };

        // A ray hit as the shader reports it; Instance ~0u for a miss.
        struct Hit
        {
            uint32_t Instance = ~0u;
            uint32_t Geometry = 0;
            uint32_t Primitive = 0;
            float    T         = 0.0f;
        };

        struct Instance
        {
            const std::vector<SurfaceData>* pSurfaces;
            Mat4                            Transform;
            uint32_t                        CustomIndex;
        };

        // Nearest opaque hit of a +z ray; ambiguous is set when the ray passes within a hair of
        // a triangle edge, where the GPU may decide either way.
        Hit TraceReference(const std::vector<Instance>& instances, float ox, float oy, bool& ambiguous)
        {
            constexpr float kEdgeTolerance = 1e-3f;
            Hit             best;
            float           bestT = INFINITY;
            ambiguous             = false;
            for (const Instance& instance : instances)
            {
                const Vec4& offset   = instance.Transform.Columns[3];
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
                        const float a   = ((v[1].y - v[2].y) * (ox - v[2].x) + (v[2].x - v[1].x) * (oy - v[2].y)) / det;
                        const float b   = ((v[2].y - v[0].y) * (ox - v[2].x) + (v[0].x - v[2].x) * (oy - v[2].y)) / det;
                        const float c   = 1.0f - a - b;
                        const float lo  = std::min({ a, b, c });
                        if (std::fabs(lo) < kEdgeTolerance)
                            ambiguous = true;
                        const float t = v[0].z; // the origin is at z = 0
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

        // [SECTION] The ray-query pass, in plain Vulkan: one thread per ray, results as uvec4.

        constexpr uint32_t kRaysX = 40;
        constexpr uint32_t kRaysY = 24;
        constexpr uint32_t kGroup = 8;
        // Ray origins on a grid that avoids round coordinates (the triangles' edges).
        constexpr float kOriginX = -4.013f;
        constexpr float kOriginY = -2.031f;
        constexpr float kStep    = 0.1973f;

        const char* const kRayQueryShader = R"(#version 460
#extension GL_EXT_ray_query : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform accelerationStructureEXT scene;
layout(set = 0, binding = 1, std430) buffer Results { uvec4 results[]; };
layout(push_constant) uniform Params { uint base; uint width; uint height; float step; vec2 origin; } params;
void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= params.width || id.y >= params.height)
        return;
    vec3 origin = vec3(params.origin + vec2(id) * params.step, 0.0);
    rayQueryEXT query;
    rayQueryInitializeEXT(query, scene, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, vec3(0.0, 0.0, 1.0), 100.0);
    while (rayQueryProceedEXT(query)) {}
    uvec4 result = uvec4(0xFFFFFFFFu, 0u, 0u, 0u);
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT)
        result = uvec4(uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)),
                       floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)));
    results[params.base + id.y * params.width + id.x] = result;
}
)";

        struct PushParams
        {
            uint32_t Base;
            uint32_t Width;
            uint32_t Height;
            float    Step;
            float    Origin[2];
        };

        std::vector<uint32_t> CompileRayQueryShader()
        {
            shaderc_compiler_t        compiler = shaderc_compiler_initialize();
            shaderc_compile_options_t options  = shaderc_compile_options_initialize();
            shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
            shaderc_compilation_result_t result = shaderc_compile_into_spv(compiler, kRayQueryShader, std::strlen(kRayQueryShader),
                                                                           shaderc_glsl_compute_shader, "ray_query.comp", "main", options);
            std::vector<uint32_t> code;
            if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success)
            {
                const auto* pWords = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result));
                code.assign(pWords, pWords + shaderc_result_get_length(result) / sizeof(uint32_t));
            }
            else
            {
                ADD_FAILURE() << shaderc_result_get_error_message(result);
            }
            shaderc_result_release(result);
            shaderc_compile_options_release(options);
            shaderc_compiler_release(compiler);
            return code;
        }

        class RayQueryPass
        {
        public:
            RayQueryPass(VkAccelerationStructureKHR tlas, uint32_t resultCount)
                : m_device(GetDevice()->GetImpl()->VKDevice())
            {
                GPUResourceInitParams params;
                params.Type                   = GPUResourceType::Buffer;
                params.BufferInfo.size        = resultCount * sizeof(uint32_t) * 4;
                params.BufferInfo.usage       = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
                params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
                params.MemoryUsage            = QMB_USAGE_DEVICE_TO_HOST;
                m_pResults = GPUResource::CreateGPUResource(L"RayQueryResults", nullptr, ResourceState::UnorderedAccess, &params, false);
                void* pData = nullptr;
                VK_CHECK(qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResults->GetImpl()->GetAllocation(), &pData));
                m_pData = static_cast<const uint32_t*>(pData);

                const VkDescriptorSetLayoutBinding bindings[] = {
                    { 0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
                    { 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
                };
                VkDescriptorSetLayoutCreateInfo layoutInfo =
                    MakeVkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
                layoutInfo.bindingCount = 2;
                layoutInfo.pBindings    = bindings;
                VK_CHECK(vkCreateDescriptorSetLayout(m_device, &layoutInfo, nullptr, &m_setLayout));

                const VkPushConstantRange  pushRange = { VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(PushParams) };
                VkPipelineLayoutCreateInfo pipelineLayoutInfo =
                    MakeVkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
                pipelineLayoutInfo.setLayoutCount         = 1;
                pipelineLayoutInfo.pSetLayouts            = &m_setLayout;
                pipelineLayoutInfo.pushConstantRangeCount = 1;
                pipelineLayoutInfo.pPushConstantRanges    = &pushRange;
                VK_CHECK(vkCreatePipelineLayout(m_device, &pipelineLayoutInfo, nullptr, &m_pipelineLayout));

                const std::vector<uint32_t> code = CompileRayQueryShader();
                VkShaderModuleCreateInfo moduleInfo = MakeVkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
                moduleInfo.codeSize = code.size() * sizeof(uint32_t);
                moduleInfo.pCode    = code.data();
                VkShaderModule module = VK_NULL_HANDLE;
                VK_CHECK(vkCreateShaderModule(m_device, &moduleInfo, nullptr, &module));
                VkComputePipelineCreateInfo pipelineInfo =
                    MakeVkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
                pipelineInfo.stage        = MakeVkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
                pipelineInfo.stage.stage  = VK_SHADER_STAGE_COMPUTE_BIT;
                pipelineInfo.stage.module = module;
                pipelineInfo.stage.pName  = "main";
                pipelineInfo.layout       = m_pipelineLayout;
                VK_CHECK(vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &m_pipeline));
                vkDestroyShaderModule(m_device, module, nullptr);

                const VkDescriptorPoolSize poolSizes[] = { { VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1 },
                                                           { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1 } };
                VkDescriptorPoolCreateInfo poolInfo = MakeVkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
                poolInfo.maxSets       = 1;
                poolInfo.poolSizeCount = 2;
                poolInfo.pPoolSizes    = poolSizes;
                VK_CHECK(vkCreateDescriptorPool(m_device, &poolInfo, nullptr, &m_pool));
                VkDescriptorSetAllocateInfo allocInfo = MakeVkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
                allocInfo.descriptorPool     = m_pool;
                allocInfo.descriptorSetCount = 1;
                allocInfo.pSetLayouts        = &m_setLayout;
                VK_CHECK(vkAllocateDescriptorSets(m_device, &allocInfo, &m_set));

                VkWriteDescriptorSetAccelerationStructureKHR asWrite = MakeVkStruct<VkWriteDescriptorSetAccelerationStructureKHR>(
                    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
                asWrite.accelerationStructureCount = 1;
                asWrite.pAccelerationStructures    = &tlas;
                const VkDescriptorBufferInfo bufferInfo = { m_pResults->GetImpl()->VKBuffer(), 0, VK_WHOLE_SIZE };
                VkWriteDescriptorSet writes[2];
                writes[0]                 = MakeVkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                writes[0].pNext           = &asWrite;
                writes[0].dstSet          = m_set;
                writes[0].dstBinding      = 0;
                writes[0].descriptorCount = 1;
                writes[0].descriptorType  = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
                writes[1]                 = MakeVkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                writes[1].dstSet          = m_set;
                writes[1].dstBinding      = 1;
                writes[1].descriptorCount = 1;
                writes[1].descriptorType  = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                writes[1].pBufferInfo     = &bufferInfo;
                vkUpdateDescriptorSets(m_device, 2, writes, 0, nullptr);
            }

            ~RayQueryPass()
            {
                qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResults->GetImpl()->GetAllocation());
                vkDestroyDescriptorPool(m_device, m_pool, nullptr);
                vkDestroyPipeline(m_device, m_pipeline, nullptr);
                vkDestroyPipelineLayout(m_device, m_pipelineLayout, nullptr);
                vkDestroyDescriptorSetLayout(m_device, m_setLayout, nullptr);
            }

            // One ray per grid point, written from result index base on.
            void Record(CommandList* pList, uint32_t base) const
            {
                VkCommandBuffer  commandBuffer = pList->GetImpl()->VKCmdBuffer();
                const PushParams params        = { base, kRaysX, kRaysY, kStep, { kOriginX, kOriginY } };
                vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline);
                vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout, 0, 1, &m_set, 0, nullptr);
                vkCmdPushConstants(commandBuffer, m_pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params), &params);
                vkCmdDispatch(commandBuffer, (kRaysX + kGroup - 1) / kGroup, (kRaysY + kGroup - 1) / kGroup, 1);
            }

            // After the last Record: the results become visible to the host.
            static void RecordHostBarrier(CommandList* pList)
            {
                VkMemoryBarrier barrier = MakeVkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
                barrier.srcAccessMask   = VK_ACCESS_SHADER_WRITE_BIT;
                barrier.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
                vkCmdPipelineBarrier(pList->GetImpl()->VKCmdBuffer(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                     1, &barrier, 0, nullptr, 0, nullptr);
            }

            Hit Result(uint32_t index) const
            {
                const uint32_t* p = m_pData + index * 4;
                Hit             hit;
                hit.Instance  = p[0];
                hit.Geometry  = p[1];
                hit.Primitive = p[2];
                std::memcpy(&hit.T, &p[3], sizeof(float));
                return hit;
            }

        private:
            VkDevice                     m_device = VK_NULL_HANDLE;
            std::unique_ptr<GPUResource> m_pResults;
            const uint32_t*              m_pData          = nullptr;
            VkDescriptorSetLayout        m_setLayout      = VK_NULL_HANDLE;
            VkPipelineLayout             m_pipelineLayout = VK_NULL_HANDLE;
            VkPipeline                   m_pipeline       = VK_NULL_HANDLE;
            VkDescriptorPool             m_pool           = VK_NULL_HANDLE;
            VkDescriptorSet              m_set            = VK_NULL_HANDLE;
        };

        // Compares one frame's rays with the reference; returns how many rays hit something.
        uint32_t ExpectFrameMatches(const RayQueryPass& pass, uint32_t base, const std::vector<Instance>& instances, const char* label)
        {
            uint32_t hits = 0;
            for (uint32_t y = 0; y < kRaysY; ++y)
                for (uint32_t x = 0; x < kRaysX; ++x)
                {
                    bool      ambiguous = false;
                    const Hit expected  = TraceReference(instances, kOriginX + x * kStep, kOriginY + y * kStep, ambiguous);
                    if (ambiguous)
                        continue;
                    const Hit actual = pass.Result(base + y * kRaysX + x);
                    SCOPED_TRACE(testing::Message() << label << " ray (" << x << ", " << y << ")");
                    EXPECT_EQ(actual.Instance, expected.Instance);
                    if (expected.Instance == ~0u || actual.Instance != expected.Instance)
                        continue;
                    ++hits;
                    EXPECT_EQ(actual.Geometry, expected.Geometry);
                    EXPECT_EQ(actual.Primitive, expected.Primitive);
                    EXPECT_NEAR(actual.T, expected.T, 1e-4f);
                }
            return hits;
        }

        class AccelerationStructureTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                if (!GetAccelerationStructureDevice())
                    GTEST_SKIP() << "the device has no acceleration structures";
            }
        };
    } // namespace

    TEST(ASInstanceTest, PacksTheVulkanInstanceRecord)
    {
        Mat4 transform;
        for (int c = 0; c < 4; ++c)
            transform.Columns[c] = Vec4{ 10.0f * c + 0, 10.0f * c + 1, 10.0f * c + 2, 10.0f * c + 3 };
        const VkAccelerationStructureInstanceKHR instance = MakeASInstance(transform, 7, 0x0123456789ABCDEFull);
        static_assert(sizeof(instance) == kASInstanceSize);

        uint32_t words[16];
        std::memcpy(words, &instance, sizeof(words));
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
            {
                float value = 0.0f;
                std::memcpy(&value, &words[row * 4 + column], sizeof(float));
                EXPECT_EQ(value, 10.0f * column + row) << "row " << row << " column " << column;
            }
        EXPECT_EQ(words[12], 7u | (0xFFu << 24)) << "custom index low, mask 0xFF high";
        EXPECT_EQ(words[13], 1u << 24) << "SBT offset 0, triangle-facing-cull-disable in the high byte";
        EXPECT_EQ(words[14], 0x89ABCDEFu);
        EXPECT_EQ(words[15], 0x01234567u);

        const VkAccelerationStructureInstanceKHR wide = MakeASInstance(Mat4::Identity(), 0x1234567, 0);
        std::memcpy(words, &wide, sizeof(words));
        EXPECT_EQ(words[12], 0x234567u | (0xFFu << 24)) << "the index keeps its low 24 bits only";
    }

    TEST_F(AccelerationStructureTest, OpaqueSurfacesBecomeGeometriesWithTheirPrimitiveCounts)
    {
        Material translucent;
        translucent.BlendMode = static_cast<uint32_t>(MaterialBlendMode::Blend);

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

        Mesh allTranslucent(L"Glass", 1);
        FillSurface<uint16_t>(*allTranslucent.Surfaces[0], kTranslucent, &translucent);
        allTranslucent.pBLAS->AddGeometry(&allTranslucent);
        allTranslucent.pBLAS->InitBufferResources();
        EXPECT_EQ(allTranslucent.pBLAS->GetGeometryCount(), 0u);
        EXPECT_EQ(allTranslucent.pBLAS->GetBackingBuffer(), nullptr) << "nothing to build, nothing created";
    }

    TEST_F(AccelerationStructureTest, SurfacesTheDeviceCannotReadAreLeftOutWithTheirMessage)
    {
        Mesh mesh(L"Odd", 2);
        FillSurface<uint16_t>(*mesh.Surfaces[0], kTriangle, nullptr);
        FillSurface<uint16_t>(*mesh.Surfaces[1], kTriangle, nullptr);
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
        const std::vector<SurfaceData> surfacesA = { kTriangle, kTranslucent, kQuad };
        const std::vector<SurfaceData> surfacesB = { kTriangle };

        Mesh meshA(L"A", 3);
        meshA.MeshIndex = 7;
        FillSurface<uint16_t>(*meshA.Surfaces[0], kTriangle, nullptr);
        FillSurface<uint16_t>(*meshA.Surfaces[1], kTranslucent, &translucent);
        FillSurface<uint32_t>(*meshA.Surfaces[2], kQuad, nullptr);
        Mesh meshB(L"B", 1);
        meshB.MeshIndex = 9;
        FillSurface<uint32_t>(*meshB.Surfaces[0], kTriangle, nullptr);
        for (Mesh* pMesh : { &meshA, &meshB })
        {
            pMesh->pBLAS->AddGeometry(pMesh);
            pMesh->pBLAS->InitBufferResources();
            ASSERT_NE(pMesh->pBLAS->GetBackingBuffer(), nullptr);
        }

        std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
        const auto*                pTLAS    = static_cast<const TLASInternal*>(pManager->GetTLAS());
        ASSERT_NE(pTLAS->GetHandle(), VK_NULL_HANDLE);
        RayQueryPass pass(pTLAS->GetHandle(), 2 * kRaysX * kRaysY);

        const Mat4 firstA  = Translation(0.0f, 0.0f, 5.0f);
        const Mat4 firstB  = Translation(-2.5f, 0.5f, 6.0f);
        const Mat4 secondA = Translation(-1.0f, 0.25f, 3.0f);
        RunOnGraphicsQueue([&](CommandList* pList) {
            meshA.pBLAS->Build(pList);
            meshB.pBLAS->Build(pList);
            pManager->PushInstance(&meshA, &firstA);
            pManager->PushInstance(&meshB, &firstB);
            pManager->Update(pList);
            EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 2u);
            pass.Record(pList, 0);

            pManager->PushInstance(&meshA, &secondA);
            pManager->Update(pList);
            EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 1u);
            pass.Record(pList, kRaysX * kRaysY);
            RayQueryPass::RecordHostBarrier(pList);
        });

        const uint32_t firstHits  = ExpectFrameMatches(pass, 0, { { &surfacesA, firstA, 7 }, { &surfacesB, firstB, 9 } }, "first build");
        const uint32_t secondHits = ExpectFrameMatches(pass, kRaysX * kRaysY, { { &surfacesA, secondA, 7 } }, "second build");
        EXPECT_GT(firstHits, 100u) << "the rays should cross the triangles";
        EXPECT_GT(secondHits, 100u);

        // Nothing queued: nothing is built and the previous structure stays.
        RunOnGraphicsQueue([&](CommandList* pList) { pManager->Update(pList); });
        EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 0u);
    }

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
        pTLAS->ClearInstances();
    }

    // A device without acceleration structures (here: their entry points withheld) keeps every
    // mesh's structure inert: nothing is created, recorded or destroyed through the device.
    TEST_F(GpuTest, WithoutAccelerationStructuresMeshStructuresStayInert)
    {
        DeviceInternal* pDevice = GetDevice()->GetImpl();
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
            auto pMesh = std::make_unique<Mesh>(L"NoRT", 1);
            FillSurface<uint16_t>(*pMesh->Surfaces[0], kTriangle, nullptr);
            pMesh->pBLAS->AddGeometry(pMesh.get());
            pMesh->pBLAS->InitBufferResources();
            EXPECT_EQ(pMesh->pBLAS->GetBackingBuffer(), nullptr);
            EXPECT_EQ(pMesh->pBLAS->GetScratchBuffer(), nullptr);

            std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
            EXPECT_EQ(pManager->GetTLAS()->GetBackingBuffer(), nullptr);
            const Mat4 identity = Mat4::Identity();
            RunOnGraphicsQueue([&](CommandList* pList) {
                pMesh->pBLAS->Build(pList);
                pManager->PushInstance(pMesh.get(), &identity);
                pManager->Update(pList);
            });
            pManager.reset();
            pMesh.reset();
        }
        std::tie(pDevice->m_vkGetAccelerationStructureBuildSizesKHR, pDevice->m_vkCreateAccelerationStructureKHR,
                 pDevice->m_vkDestroyAccelerationStructureKHR, pDevice->m_vkGetAccelerationStructureDeviceAddressKHR,
                 pDevice->m_vkCmdBuildAccelerationStructuresKHR) = saved;
    }

} // namespace vessra
