/*
 * Pins the binary layout of the Lum records and the values of their enumerators, mostly at compile
 * time. The assertions build on each other: the 140-byte binding fixes the tables of the pipeline
 * state, whose 9424 bytes open the compute job, which in turn sets the size of the job union. A
 * drift in an inner record therefore shows up in several assertions, and the innermost one is the
 * place to start. The two runtime tests cover what offsets can't show: the signed and unsigned
 * readings of the error codes, and the copying of a job through its union.
 */
#include "lum_interface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The records are the ABI between effects and backends built apart, and the backend's scratch
// formula counts job slots of sizeof(LumGpuJobDescription): layout drift must fail the build.
namespace
{
    // Trivial copying lets a record be duplicated or zeroed as raw bytes, and standard layout is
    // what makes offsetof well defined in the assertions below.
    template <typename T> constexpr bool kIsPlainData = std::is_trivially_copyable_v<T>&& std::is_standard_layout_v<T>;

    static_assert(kIsPlainData<LumInterface> && kIsPlainData<LumGpuJobDescription> && kIsPlainData<LumResource> &&
                  kIsPlainData<LumPipelineState>);

    // sizeof / offsetof, field by field where an error would move a later field.
    static_assert(sizeof(LumResourceDescription) == 32);
    static_assert(offsetof(LumResourceDescription, mipCount) == 20 && offsetof(LumResourceDescription, usage) == 28);

    // The first 8 bytes and the 32-byte description put the state at 40. The inline name runs from
    // 44 to 44 + 128 = 172, and 8-byte alignment rounds the size up to 176.
    static_assert(offsetof(LumResource, description) == 8 && offsetof(LumResource, state) == 40 &&
                  offsetof(LumResource, name) == 44 && sizeof(LumResource) == 176);

    static_assert(offsetof(LumCreateResourceDescription, resourceDescription) == 4 &&
                  offsetof(LumCreateResourceDescription, initialState) == 36 &&
                  offsetof(LumCreateResourceDescription, initDataSize) == 40 &&
                  offsetof(LumCreateResourceDescription, initData) == 48 &&
                  offsetof(LumCreateResourceDescription, name) == 56 &&
                  offsetof(LumCreateResourceDescription, id) == 64 && sizeof(LumCreateResourceDescription) == 72);

    static_assert(sizeof(LumSamplerDescription) == 20 && sizeof(LumRootConstantDescription) == 8);
    static_assert(offsetof(LumPipelineDescription, samplers) == 8 &&
                  offsetof(LumPipelineDescription, samplerCount) == 16 &&
                  offsetof(LumPipelineDescription, rootConstants) == 24 &&
                  offsetof(LumPipelineDescription, rootConstantCount) == 32 &&
                  offsetof(LumPipelineDescription, name) == 36 && offsetof(LumPipelineDescription, stage) == 164 &&
                  offsetof(LumPipelineDescription, indirectWorkload) == 168 && sizeof(LumPipelineDescription) == 176);

    // 12 + 128 = 140 leaves no padding, so binding tables have a stride of exactly 140 bytes,
    // which the pipeline state offsets below rely on.
    static_assert(offsetof(LumResourceBinding, bindCount) == 8 && offsetof(LumResourceBinding, name) == 12 &&
                  sizeof(LumResourceBinding) == 140);

    // Five 4-byte counts fill 24 to 44. Four tables of 16 bindings follow, 16 * 140 = 2240 bytes
    // each, and the constant buffer table starts at 44 + 64 * 140 = 9004. The remaining 420 bytes
    // hold three bindings and end at 9424, already a multiple of 8.
    static_assert(offsetof(LumPipelineState, cmdSignature) == 8 && offsetof(LumPipelineState, pipeline) == 16 &&
                  offsetof(LumPipelineState, uavTextureCount) == 24 && offsetof(LumPipelineState, constCount) == 40 &&
                  offsetof(LumPipelineState, uavTextureBindings) == 44 &&
                  offsetof(LumPipelineState, srvTextureBindings) == 44 + 16 * 140 &&
                  offsetof(LumPipelineState, srvBufferBindings) == 44 + 32 * 140 &&
                  offsetof(LumPipelineState, uavBufferBindings) == 44 + 48 * 140 &&
                  offsetof(LumPipelineState, constantBufferBindings) == 44 + 64 * 140 &&
                  sizeof(LumPipelineState) == 9424);

    static_assert(sizeof(LumClearFloatJobDescription) == 20 && offsetof(LumClearFloatJobDescription, target) == 16);
    static_assert(sizeof(LumCopyJobDescription) == 8);
    static_assert(sizeof(LumConstantBuffer) == 1028);

    // Each resource index array takes 16 * 4 = 64 bytes and each of its name arrays 16 * 128 =
    // 2048, hence 9444 + 64 = 9508 and 9508 + 2048 = 11556. Three constant buffers of 1028 bytes
    // run from 17956 to 21040, and their three names add 384 bytes to reach 21424.
    static_assert(offsetof(LumComputeJobDescription, dimensions) == 9424 &&
                  offsetof(LumComputeJobDescription, cmdArgument) == 9436 &&
                  offsetof(LumComputeJobDescription, cmdArgumentOffset) == 9440 &&
                  offsetof(LumComputeJobDescription, srvTextures) == 9444 &&
                  offsetof(LumComputeJobDescription, srvTextureNames) == 9508 &&
                  offsetof(LumComputeJobDescription, uavTextures) == 11556 &&
                  offsetof(LumComputeJobDescription, uavTextureMips) == 11620 &&
                  offsetof(LumComputeJobDescription, uavTextureNames) == 11684 &&
                  offsetof(LumComputeJobDescription, srvBuffers) == 13732 &&
                  offsetof(LumComputeJobDescription, srvBufferNames) == 13796 &&
                  offsetof(LumComputeJobDescription, uavBuffers) == 15844 &&
                  offsetof(LumComputeJobDescription, uavBufferNames) == 15908 &&
                  offsetof(LumComputeJobDescription, cbs) == 17956 &&
                  offsetof(LumComputeJobDescription, cbNames) == 21040 && sizeof(LumComputeJobDescription) == 21424);

    // The job union starts at the next 8-byte boundary after the type.
    static_assert(offsetof(LumGpuJobDescription, clearJobDescriptor) == 8 &&
                  offsetof(LumGpuJobDescription, copyJobDescriptor) == 8 &&
                  offsetof(LumGpuJobDescription, computeJobDescriptor) == 8 && sizeof(LumGpuJobDescription) == 21432 &&
                  alignof(LumGpuJobDescription) == 8);

    // Three 4-byte fields come before the two one-byte flags, and the tail is padded from 14 to
    // 16.
    static_assert(offsetof(LumDeviceCapabilities, fp16Supported) == 12 &&
                  offsetof(LumDeviceCapabilities, raytracingSupported) == 13 && sizeof(LumDeviceCapabilities) == 16);

    // Fourteen callbacks, then the scratch memory, its size and the device.
    static_assert(offsetof(LumInterface, fpExecuteGpuJobs) == 13 * 8 && offsetof(LumInterface, scratchBuffer) == 112 &&
                  offsetof(LumInterface, scratchBufferSize) == 120 && offsetof(LumInterface, device) == 128 &&
                  sizeof(LumInterface) == 136);

    // Names are UTF-16 code units: a 63-unit name plus terminator fills a field exactly.
    static_assert(sizeof(LumChar) == 2 && sizeof(LumResource::name) == 64 * 2 &&
                  sizeof(LumResourceBinding::name) == 64 * 2 && sizeof(LumPipelineDescription::name) == 64 * 2 &&
                  sizeof(LumComputeJobDescription::cbNames[0]) == 64 * 2);

    // Enumerator values are part of the ABI too (effects key tables and states by value).
    static_assert(LUM_SDK_VERSION == 0x400000u);
    // LUM_EFFECT_COUNT is one past the last effect, so adding an effect changes it and needs an
    // edit here.
    static_assert(LUM_EFFECT_DWN == 2 && LUM_EFFECT_DENOISER == 6 && LUM_EFFECT_CLASSIFIER == 13 &&
                  LUM_EFFECT_COUNT == 14);
    static_assert(LUM_SURFACE_FORMAT_R8G8B8A8_SRGB == 11 && LUM_SURFACE_FORMAT_R11G11B10_FLOAT == 12 &&
                  LUM_SURFACE_FORMAT_R32_FLOAT == 21);
    static_assert(LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ == 6 && LUM_RESOURCE_STATE_GENERIC_READ == 10 &&
                  LUM_RESOURCE_STATE_COPY_DEST == 16 && LUM_RESOURCE_STATE_INDIRECT_ARGUMENT == 32);
    // The usage values checked here are single bits, so usages can be combined and tested with a
    // mask, as the lens effect does for LUM_RESOURCE_USAGE_ARRAYVIEW.
    static_assert(LUM_RESOURCE_USAGE_UAV == 2 && LUM_RESOURCE_USAGE_DEPTHTARGET == 4 &&
                  LUM_RESOURCE_USAGE_INDIRECT == 8 && LUM_RESOURCE_USAGE_ARRAYVIEW == 0x10 &&
                  LUM_RESOURCE_FLAGS_UNDEFINED == 2);
    static_assert(LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT == 2 && LUM_ADDRESS_MODE_MIRROR_ONCE == 4 &&
                  LUM_BIND_STAGE_COMPUTE == 4 && LUM_GPU_JOB_COMPUTE == 2 && LUM_SHADER_MODEL_6_6 == 7);
} // namespace

// Error codes are compared by value across the C boundary; they are negative as signed 32-bit.
TEST(LumInterfaceRecords, ErrorCodesHaveTheirFixedValues)
{
    struct Case
    {
        LumErrorCode code;
        uint32_t bits;
    };
    const Case cases[] = {
        { LUM_OK, 0u },
        { LUM_ERROR_INVALID_POINTER, 0x80000000u },
        { LUM_ERROR_OUT_OF_MEMORY, 0x80000007u },
        { LUM_ERROR_INCOMPLETE_INTERFACE, 0x80000008u },
        { LUM_ERROR_INVALID_ENUM, 0x80000009u },
        { LUM_ERROR_INVALID_ARGUMENT, 0x8000000au },
        { LUM_ERROR_OUT_OF_RANGE, 0x8000000bu },
        { LUM_ERROR_NULL_DEVICE, 0x8000000cu },
        { LUM_ERROR_BACKEND_API_ERROR, 0x8000000du },
        { LUM_ERROR_INSUFFICIENT_MEMORY, 0x8000000eu },
    };
    for (const Case& c : cases)
    {
        // Converting a negative code to uint32_t wraps modulo 2^32, so -2147483641 becomes
        // 0x80000007.
        EXPECT_EQ(static_cast<uint32_t>(c.code), c.bits);
        if (c.code != LUM_OK)
        {
            // The bit comparison alone would also pass for an unsigned code type; this check fails
            // for one, which keeps a test such as code < 0 usable for errors.
            EXPECT_LT(c.code, 0);
        }
    }
}

// A job written through one member of the union reads back through the same storage after a
// whole-record copy, which is how backends queue jobs.
TEST(LumInterfaceRecords, JobRecordCopiesWholeUnion)
{
    static LumGpuJobDescription job{};
    job.jobType                               = LUM_GPU_JOB_COMPUTE;
    // The values sit far apart, and the last code unit of the last name occupies the final two
    // bytes of the compute job. A copy sized by one of the smaller union members would lose them.
    job.computeJobDescriptor.dimensions[2]    = 7;
    job.computeJobDescriptor.cbs[2].data[255] = 0xabcdu;
    job.computeJobDescriptor.cbNames[2][63]   = u'z';
    static LumGpuJobDescription copy{};
    copy = job;
    EXPECT_EQ(copy.computeJobDescriptor.dimensions[2], 7u);
    EXPECT_EQ(copy.computeJobDescriptor.cbs[2].data[255], 0xabcdu);
    EXPECT_EQ(copy.computeJobDescriptor.cbNames[2][63], u'z');
}
