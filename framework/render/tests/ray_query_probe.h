/*
 * Builds one compute pipeline whose shader fires a ray per grid cell and writes four words per ray
 * into a storage buffer that stays mapped for the host. The constructor creates everything up
 * front, Record dispatches into the slice of the buffer picked by its trace index, and Result
 * decodes one hit from the mapping. The order is construct, Record per trace, one
 * RecordHostBarrier, submit, wait for the GPU, then Result. The probe must outlive that GPU work,
 * because the command buffer refers to its pipeline, descriptor set and buffer.
 */
#pragma once

// Traces a grid of +z rays through a top-level acceleration structure with an inline ray query
// and reads the nearest hits back, so tests can compare what the GPU built with a CPU reference.
// One probe holds the results of several traces, so one command list can trace after each of
// several builds.

#include "render/command_list.h"
#include "render/gpu_resource.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/gpu_resource_vk.h"
#include "render/vk/vk_check.h"

#include "core/framework.h"

#include <shaderc/shaderc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vessra::test
{
    // One ray's nearest opaque hit; Instance ~0u for a miss.
    struct RayHit
    {
        // The shader writes 0xFFFFFFFF here for a miss and zeroes the other three words, so check
        // this field before using the rest. Vulkan custom indices have 24 bits, so a real hit
        // cannot equal the miss value.
        uint32_t Instance  = ~0u;
        uint32_t Geometry  = 0;
        uint32_t Primitive = 0;
        // Distance along a unit +z direction, so the hit lies at z = OriginZ + T: a ray from z =
        // -5 with T = 7 hit a surface at z = 2.
        float    T         = 0.0f;
    };

    // Rays start on the plane z = OriginZ at (OriginX + x * Step, OriginY + y * Step).
    struct RayGrid
    {
        // The struct is copied unchanged into the push constants after Base, so the order and the
        // 4-byte types here must match the shader's block. Change both together.
        uint32_t Width   = 0;
        uint32_t Height  = 0;
        float    OriginX = 0.0f;
        float    OriginY = 0.0f;
        float    OriginZ = 0.0f;
        float    Step    = 0.0f;
        // Upper end of the ray interval, which starts at 0. A surface farther away than this comes
        // back as a miss.
        float    MaxT    = 0.0f;

        // Rays in one trace, and so also the distance between the results of neighbouring traces
        // in the buffer.
        uint32_t Count() const { return Width * Height; }
    };

    class RayQueryProbe
    {
    public:
        // Must equal local_size_x and local_size_y in kShader, where the 8 is written out again.
        // If they differ, Record's group counts no longer fit the grid.
        static constexpr uint32_t kGroupSize = 8;

        // The handle goes into the descriptor set once, so all traces query the same structure. A
        // rebuild in place between two traces is picked up; a structure with another handle needs
        // its own probe. traceCount fixes the buffer size for good.
        RayQueryProbe(VkAccelerationStructureKHR tlas, const RayGrid& grid, uint32_t traceCount = 1)
            : m_device(GetDevice()->GetImpl()->VKDevice())
            , m_grid(grid)
            , m_traceCount(traceCount)
        {
            GPUResourceInitParams params;
            params.Type                   = GPUResourceType::Buffer;
            // A 64 x 64 grid with 3 traces needs 4096 * 3 * 4 * 4 = 196608 bytes. The cast comes
            // first so that the multiplications by trace count and hit size run in 64 bits.
            params.BufferInfo.size        = VkDeviceSize(grid.Count()) * traceCount * sizeof(uint32_t) * kWordsPerHit;
            params.BufferInfo.usage       = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
            params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            // The shader writes this memory and the CPU reads it, so it has to be host-mappable;
            // the map call below depends on that.
            params.MemoryUsage            = QMB_USAGE_DEVICE_TO_HOST;
            m_results = GPUResource::CreateGPUResource(L"RayQueryProbeResults", nullptr, ResourceState::UnorderedAccess, &params, false);
            void* data = nullptr;
            // Mapped once and left mapped until the destructor, which lets Result be a plain
            // memory read.
            VK_CHECK(qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_results->GetImpl()->GetAllocation(), &data));
            m_data = static_cast<const uint32_t*>(data);

            // The binding numbers and types must agree with the set 0 declarations in kShader, and
            // with the two descriptor writes at the end of this constructor.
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

            const std::vector<uint32_t> code       = Compile();
            VkShaderModuleCreateInfo    moduleInfo = MakeVkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
            // Vulkan wants the size in bytes, while Compile returns 32-bit words.
            moduleInfo.codeSize                    = code.size() * sizeof(uint32_t);
            moduleInfo.pCode                       = code.data();
            VkShaderModule module                  = VK_NULL_HANDLE;
            VK_CHECK(vkCreateShaderModule(m_device, &moduleInfo, nullptr, &module));
            VkComputePipelineCreateInfo pipelineInfo = MakeVkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
            pipelineInfo.stage        = MakeVkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            pipelineInfo.stage.stage  = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module = module;
            pipelineInfo.stage.pName  = "main";
            pipelineInfo.layout       = m_pipelineLayout;
            VK_CHECK(vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &m_pipeline));
            // The module is needed only while the pipeline is being created, so it can go now and
            // needs no member.
            vkDestroyShaderModule(m_device, module, nullptr);

            // Room for exactly one set with one descriptor of each type. Another set or binding
            // means raising these counts and maxSets.
            const VkDescriptorPoolSize poolSizes[] = { { VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1 },
                                                       { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1 } };
            VkDescriptorPoolCreateInfo poolInfo    = MakeVkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
            poolInfo.maxSets                       = 1;
            poolInfo.poolSizeCount                 = 2;
            poolInfo.pPoolSizes                    = poolSizes;
            VK_CHECK(vkCreateDescriptorPool(m_device, &poolInfo, nullptr, &m_pool));
            VkDescriptorSetAllocateInfo allocInfo = MakeVkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
            allocInfo.descriptorPool              = m_pool;
            allocInfo.descriptorSetCount          = 1;
            allocInfo.pSetLayouts                 = &m_setLayout;
            VK_CHECK(vkAllocateDescriptorSets(m_device, &allocInfo, &m_set));

            // Acceleration structures have no pointer field of their own in VkWriteDescriptorSet,
            // so the handle travels in this struct through pNext. Its count must match the
            // descriptorCount of the write it is chained to, and it must stay alive until
            // vkUpdateDescriptorSets returns.
            VkWriteDescriptorSetAccelerationStructureKHR asWrite =
                MakeVkStruct<VkWriteDescriptorSetAccelerationStructureKHR>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
            asWrite.accelerationStructureCount      = 1;
            asWrite.pAccelerationStructures         = &tlas;
            // The whole buffer is bound, so one descriptor set serves all traces; the push
            // constant Base selects the slice.
            const VkDescriptorBufferInfo bufferInfo = { m_results->GetImpl()->VKBuffer(), 0, VK_WHOLE_SIZE };
            VkWriteDescriptorSet         writes[2];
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

        // The GPU must be done with the recorded traces before this runs.
        ~RayQueryProbe()
        {
            // Unmapping comes first, while m_results still holds the allocation; the buffer itself
            // is released with the member after this body. Destroying the pool also frees m_set,
            // which is why there is no separate free.
            qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_results->GetImpl()->GetAllocation());
            vkDestroyDescriptorPool(m_device, m_pool, nullptr);
            vkDestroyPipeline(m_device, m_pipeline, nullptr);
            vkDestroyPipelineLayout(m_device, m_pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(m_device, m_setLayout, nullptr);
        }

        // A copy would destroy the same raw Vulkan handles a second time.
        RayQueryProbe(const RayQueryProbe&)            = delete;
        RayQueryProbe& operator=(const RayQueryProbe&) = delete;

        // Traces every ray of the grid into the results of trace `trace`; several traces may go
        // into one list, followed by one RecordHostBarrier.
        void Record(CommandList* pList, uint32_t trace = 0) const
        {
            // A trace index at or above the constructor's traceCount would address results past
            // the end of the buffer, so it is reported as a test failure.
            EXPECT_LT(trace, m_traceCount);
            // Works directly on the native command buffer and adds no barriers. The caller has to
            // make the build visible to compute shader reads before this call, and keep a later
            // build from overwriting the structure while this trace still reads it. The compute
            // pipeline, set 0 and the push constants are left changed.
            VkCommandBuffer  commandBuffer = pList->GetImpl()->VKCmdBuffer();
            // Base counts hits, not bytes: with a 16 x 8 grid, trace 2 starts at element 2 * 128 =
            // 256.
            const PushParams params        = { trace * m_grid.Count(), m_grid };
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline);
            vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout, 0, 1, &m_set, 0, nullptr);
            vkCmdPushConstants(commandBuffer, m_pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params), &params);
            // Rounds up so that a partly filled group is still dispatched: a width of 20 gives (20
            // + 7) / 8 = 3 groups, or 24 columns, and the shader returns early for the 4 columns
            // outside the grid.
            vkCmdDispatch(commandBuffer, (m_grid.Width + kGroupSize - 1) / kGroupSize, (m_grid.Height + kGroupSize - 1) / kGroupSize, 1);
        }

        // After the last Record: the results become visible to the host.
        static void RecordHostBarrier(CommandList* pList)
        {
            // A global memory barrier covers the slices of all traces recorded before it. The
            // traces write disjoint slices, so they need no barrier for the results between them.
            // The host must still wait for the submission to finish before reading.
            VkMemoryBarrier barrier = MakeVkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            barrier.srcAccessMask   = VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask   = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(pList->GetImpl()->VKCmdBuffer(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                 &barrier, 0, nullptr, 0, nullptr);
        }

        // Call it only after the GPU has finished the list. x must be below Width and y below
        // Height, since a larger x would land in the next row.
        RayHit Result(uint32_t x, uint32_t y, uint32_t trace = 0) const
        {
            // Same layout as the shader's index, scaled to words: in a 16 x 8 grid, trace 1 at x =
            // 3, y = 2 is hit 128 + 32 + 3 = 163, which starts at word 652.
            const uint32_t* p = m_data + (size_t(trace) * m_grid.Count() + size_t(y) * m_grid.Width + x) * kWordsPerHit;
            RayHit          hit;
            hit.Instance  = p[0];
            hit.Geometry  = p[1];
            hit.Primitive = p[2];
            // The shader stored the float's bit pattern with floatBitsToUint, so the bits are
            // copied back; a numeric conversion would give a wrong distance.
            std::memcpy(&hit.T, &p[3], sizeof(float));
            return hit;
        }

    private:
        // Instance custom index, geometry index, primitive index and distance, as a uvec4.
        static constexpr uint32_t kWordsPerHit = 4;

        // The shader's push constants: where this trace's results start, then the grid.
        struct PushParams
        {
            // Index of the trace's first uvec4 in the results array.
            uint32_t Base;
            RayGrid  Grid;
        };
        // One word for Base and seven for the grid, without padding, make 32 bytes. This catches
        // an added or removed field, but not two fields that swap places.
        static_assert(sizeof(PushParams) == 8 * sizeof(uint32_t), "matches the shader's push constant block");

        // The text starts right after the parenthesis because #version must come first. The opaque
        // flag lets triangle hits commit by themselves, so the proceed loop has an empty body and
        // ends with the nearest one. Procedural boxes are never committed and count as misses. The
        // mask 0xFF accepts any instance whose own mask is not zero. The early return keeps the
        // extra invocations of rounded-up groups from writing into other rays' results.
        static constexpr const char* kShader = R"(#version 460
#extension GL_EXT_ray_query : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform accelerationStructureEXT scene;
layout(set = 0, binding = 1, std430) buffer Results { uvec4 results[]; };
layout(push_constant) uniform Grid { uint base; uint width; uint height; float ox; float oy; float oz; float step; float maxT; } grid;
void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= grid.width || id.y >= grid.height)
        return;
    vec3 origin = vec3(grid.ox + float(id.x) * grid.step, grid.oy + float(id.y) * grid.step, grid.oz);
    rayQueryEXT query;
    rayQueryInitializeEXT(query, scene, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, vec3(0.0, 0.0, 1.0), grid.maxT);
    while (rayQueryProceedEXT(query)) {}
    uvec4 result = uvec4(0xFFFFFFFFu, 0u, 0u, 0u);
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT)
        result = uvec4(uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)),
                       floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)));
    results[grid.base + id.y * grid.width + id.x] = result;
}
)";

        // Turns kShader into SPIR-V words at run time, once per probe constructed. A compile error
        // becomes a test failure that carries the compiler's message, and the returned vector is
        // then empty.
        static std::vector<uint32_t> Compile()
        {
            shaderc_compiler_t        compiler = shaderc_compiler_initialize();
            shaderc_compile_options_t options  = shaderc_compile_options_initialize();
            // The target environment decides which SPIR-V version is emitted, so the device has to
            // accept Vulkan 1.2 modules.
            shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
            shaderc_compilation_result_t result =
                shaderc_compile_into_spv(compiler, kShader, std::strlen(kShader), shaderc_glsl_compute_shader, "ray_query_probe.comp", "main", options);
            std::vector<uint32_t> code;
            if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success)
            {
                const auto* words = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result));
                // The length is in bytes, hence the division. The words are copied out because
                // their storage belongs to the result object, which is released below.
                code.assign(words, words + shaderc_result_get_length(result) / sizeof(uint32_t));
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

        VkDevice                     m_device = VK_NULL_HANDLE;
        RayGrid                      m_grid;
        uint32_t                     m_traceCount = 1;
        // Owns the buffer that m_data points into.
        std::unique_ptr<GPUResource> m_results;
        // Points into the mapping, so it is valid only until the destructor unmaps it.
        const uint32_t*              m_data           = nullptr;
        VkDescriptorSetLayout        m_setLayout      = VK_NULL_HANDLE;
        VkPipelineLayout             m_pipelineLayout = VK_NULL_HANDLE;
        VkPipeline                   m_pipeline       = VK_NULL_HANDLE;
        VkDescriptorPool             m_pool           = VK_NULL_HANDLE;
        // Owned by m_pool and freed along with it.
        VkDescriptorSet              m_set            = VK_NULL_HANDLE;
    };

} // namespace vessra::test
