#pragma once

// Shared records of the Lumora effects library: the backend interface that every effect context
// description embeds, and the resource, pipeline and GPU-job records passed between an effect and
// its backend. Plain data laid out in declaration order with natural alignment; every pointer is
// borrowed for the duration of a call and every record is copied by value where it is stored.
//
// Names are fixed arrays of 64 UTF-16 code units (LumChar), the terminator included. wchar_t is
// four bytes on this platform and would not fit the public context sizes of the effects.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t LUM_SDK_VERSION_MAJOR = 1;
inline constexpr uint32_t LUM_SDK_VERSION_MINOR = 0;
inline constexpr uint32_t LUM_SDK_VERSION_PATCH = 0;
// major << 22 | minor << 12 | patch
inline constexpr uint32_t LUM_SDK_VERSION =
    (LUM_SDK_VERSION_MAJOR << 22) | (LUM_SDK_VERSION_MINOR << 12) | LUM_SDK_VERSION_PATCH;

// Fixed capacities of the records below.
inline constexpr uint32_t LUM_NAME_LENGTH               = 64;  // 63 code units and the terminator
inline constexpr uint32_t LUM_MAX_BINDINGS              = 16;  // per binding class of a pipeline
inline constexpr uint32_t LUM_MAX_CONSTANT_BUFFERS      = 3;   // constant blocks of one pipeline
inline constexpr uint32_t LUM_MAX_CONSTANT_BUFFER_WORDS = 256; // 32-bit words of one constant block
inline constexpr uint32_t LUM_MAX_SAMPLERS              = 16;  // static samplers of one pipeline

typedef char16_t LumChar;

// ---------------------------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------------------------

typedef int32_t LumErrorCode;

inline constexpr LumErrorCode LUM_OK                         = 0;
inline constexpr LumErrorCode LUM_ERROR_INVALID_POINTER      = static_cast<LumErrorCode>(0x80000000u);
inline constexpr LumErrorCode LUM_ERROR_OUT_OF_MEMORY        = static_cast<LumErrorCode>(0x80000007u);
inline constexpr LumErrorCode LUM_ERROR_INCOMPLETE_INTERFACE = static_cast<LumErrorCode>(0x80000008u);
inline constexpr LumErrorCode LUM_ERROR_INVALID_ENUM         = static_cast<LumErrorCode>(0x80000009u);
inline constexpr LumErrorCode LUM_ERROR_INVALID_ARGUMENT     = static_cast<LumErrorCode>(0x8000000au);
inline constexpr LumErrorCode LUM_ERROR_OUT_OF_RANGE         = static_cast<LumErrorCode>(0x8000000bu);
inline constexpr LumErrorCode LUM_ERROR_NULL_DEVICE          = static_cast<LumErrorCode>(0x8000000cu);
inline constexpr LumErrorCode LUM_ERROR_BACKEND_API_ERROR    = static_cast<LumErrorCode>(0x8000000du);
inline constexpr LumErrorCode LUM_ERROR_INSUFFICIENT_MEMORY  = static_cast<LumErrorCode>(0x8000000eu);

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

// Effect identifiers; they key the shader permutation tables.
typedef enum LumEffect : uint32_t
{
    LUM_EFFECT_ZUP2          = 0,
    LUM_EFFECT_ZUP1          = 1,
    LUM_EFFECT_DWN           = 2,
    LUM_EFFECT_BLUR          = 3,
    LUM_EFFECT_TRUFO         = 4,
    LUM_EFFECT_SHP           = 5,
    LUM_EFFECT_DENOISER      = 6,
    LUM_EFFECT_LENS          = 7,
    LUM_EFFECT_PARALLEL_SORT = 8,
    LUM_EFFECT_GLNT          = 9,
    LUM_EFFECT_VRS           = 10,
    LUM_EFFECT_TMQ           = 11,
    LUM_EFFECT_DOF           = 12,
    LUM_EFFECT_CLASSIFIER    = 13,
    LUM_EFFECT_COUNT         = 14,
} LumEffect;

typedef enum LumResourceType : uint32_t
{
    LUM_RESOURCE_TYPE_BUFFER       = 0,
    LUM_RESOURCE_TYPE_TEXTURE1D    = 1,
    LUM_RESOURCE_TYPE_TEXTURE2D    = 2,
    LUM_RESOURCE_TYPE_TEXTURE_CUBE = 3,
    LUM_RESOURCE_TYPE_TEXTURE3D    = 4,
} LumResourceType;

typedef enum LumSurfaceFormat : uint32_t
{
    LUM_SURFACE_FORMAT_UNKNOWN               = 0,
    LUM_SURFACE_FORMAT_R32G32B32A32_TYPELESS = 1,
    LUM_SURFACE_FORMAT_R32G32B32A32_UINT     = 2,
    LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT    = 3,
    LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT    = 4,
    LUM_SURFACE_FORMAT_R32G32_FLOAT          = 5,
    LUM_SURFACE_FORMAT_R8_UINT               = 6,
    LUM_SURFACE_FORMAT_R32_UINT              = 7,
    LUM_SURFACE_FORMAT_R8G8B8A8_TYPELESS     = 8,
    LUM_SURFACE_FORMAT_R8G8B8A8_UNORM        = 9,
    LUM_SURFACE_FORMAT_R8G8B8A8_SNORM        = 10,
    LUM_SURFACE_FORMAT_R8G8B8A8_SRGB         = 11,
    LUM_SURFACE_FORMAT_R11G11B10_FLOAT       = 12,
    LUM_SURFACE_FORMAT_R16G16_FLOAT          = 13,
    LUM_SURFACE_FORMAT_R16G16_UINT           = 14,
    LUM_SURFACE_FORMAT_R16_FLOAT             = 15,
    LUM_SURFACE_FORMAT_R16_UINT              = 16,
    LUM_SURFACE_FORMAT_R16_UNORM             = 17,
    LUM_SURFACE_FORMAT_R16_SNORM             = 18,
    LUM_SURFACE_FORMAT_R8_UNORM              = 19,
    LUM_SURFACE_FORMAT_R8G8_UNORM            = 20,
    LUM_SURFACE_FORMAT_R32_FLOAT             = 21,
    LUM_SURFACE_FORMAT_COUNT                 = 22,
} LumSurfaceFormat;

// Bit set. UAV: read-write shader access, one storage view per mip. DEPTHTARGET: 32-bit float
// depth, depth aspect. INDIRECT: a buffer of indirect dispatch arguments. ARRAYVIEW: 1D and 2D
// textures are viewed as arrays even with one layer.
typedef uint32_t LumResourceUsage;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_READ_ONLY    = 0u;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_RENDERTARGET = 1u;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_UAV          = 2u;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_DEPTHTARGET  = 4u;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_INDIRECT     = 8u;
inline constexpr LumResourceUsage LUM_RESOURCE_USAGE_ARRAYVIEW    = 0x10u;

// Bit set. UNDEFINED: the contents are undefined, so the first barrier may discard them.
typedef uint32_t LumResourceFlags;
inline constexpr LumResourceFlags LUM_RESOURCE_FLAGS_NONE      = 0u;
inline constexpr LumResourceFlags LUM_RESOURCE_FLAGS_UNDEFINED = 2u;

// Translated by exact value: the combined values are states of their own, not sums of bits.
typedef enum LumResourceStates : uint32_t
{
    LUM_RESOURCE_STATE_UNORDERED_ACCESS   = 1,
    LUM_RESOURCE_STATE_COMPUTE_READ       = 2,
    LUM_RESOURCE_STATE_PIXEL_READ         = 4,
    LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ = 6,
    LUM_RESOURCE_STATE_COPY_SRC           = 8,
    LUM_RESOURCE_STATE_GENERIC_READ       = 10,
    LUM_RESOURCE_STATE_COPY_DEST          = 16,
    LUM_RESOURCE_STATE_INDIRECT_ARGUMENT  = 32,
} LumResourceStates;

typedef enum LumHeapType : uint32_t
{
    LUM_HEAP_TYPE_DEFAULT = 0, // device-local memory
    LUM_HEAP_TYPE_UPLOAD  = 1, // host-visible memory written by the CPU
} LumHeapType;

typedef enum LumFilterType : uint32_t
{
    LUM_FILTER_TYPE_MINMAGMIP_POINT       = 0,
    LUM_FILTER_TYPE_MINMAGMIP_LINEAR      = 1,
    LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT = 2,
} LumFilterType;

typedef enum LumAddressMode : uint32_t
{
    LUM_ADDRESS_MODE_WRAP        = 0,
    LUM_ADDRESS_MODE_MIRROR      = 1,
    LUM_ADDRESS_MODE_CLAMP       = 2,
    LUM_ADDRESS_MODE_BORDER      = 3,
    LUM_ADDRESS_MODE_MIRROR_ONCE = 4,
} LumAddressMode;

// Bit set; every pipeline of the library is a compute pipeline.
typedef uint32_t LumBindStage;
inline constexpr LumBindStage LUM_BIND_STAGE_COMPUTE = 4u;

typedef enum LumGpuJobType : uint32_t
{
    LUM_GPU_JOB_CLEAR_FLOAT = 0,
    LUM_GPU_JOB_COPY        = 1,
    LUM_GPU_JOB_COMPUTE     = 2,
} LumGpuJobType;

typedef enum LumShaderModel : uint32_t
{
    LUM_SHADER_MODEL_5_1 = 0,
    LUM_SHADER_MODEL_6_0 = 1,
    LUM_SHADER_MODEL_6_1 = 2,
    LUM_SHADER_MODEL_6_2 = 3,
    LUM_SHADER_MODEL_6_3 = 4,
    LUM_SHADER_MODEL_6_4 = 5,
    LUM_SHADER_MODEL_6_5 = 6,
    LUM_SHADER_MODEL_6_6 = 7, // 6.6 and later
} LumShaderModel;

// ---------------------------------------------------------------------------------------------
// Opaque handles
// ---------------------------------------------------------------------------------------------

// Names the device to a backend; the Vulkan backend's is the address of its device record.
typedef void* LumDevice;
// Names the command list jobs are recorded into; the Vulkan backend's is the VkCommandBuffer.
typedef void* LumCommandList;

// Index of a resource in a backend's resource table; -1 is no resource, 0 a null registration.
typedef int32_t LumResourceInternal;
inline constexpr LumResourceInternal LUM_RESOURCE_NONE = -1;

// ---------------------------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------------------------

typedef struct LumResourceDescription
{
    LumResourceType type;
    LumSurfaceFormat format;
    uint32_t width;    // texels; bytes for a buffer
    uint32_t height;   // texels; element stride in bytes for a buffer
    uint32_t depth;    // depth of a 3D texture, array size of other textures
    uint32_t mipCount; // 0 in a create description asks for the full chain
    LumResourceFlags flags;
    LumResourceUsage usage;
} LumResourceDescription;

// A caller's GPU resource handed to an effect for one dispatch.
typedef struct LumResource
{
    void* resource; // VkImage or VkBuffer for the Vulkan backend
    LumResourceDescription description;
    LumResourceStates state; // state at dispatch, and the state it is returned to afterwards
    LumChar name[LUM_NAME_LENGTH];
} LumResource;

typedef struct LumCreateResourceDescription
{
    LumHeapType heapType;
    LumResourceDescription resourceDescription;
    LumResourceStates initialState;
    uint32_t initDataSize; // bytes
    const void* initData;  // may be null
    const LumChar* name;   // debug name
    uint32_t id;           // the effect's own id of the resource
} LumCreateResourceDescription;

// ---------------------------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------------------------

typedef struct LumSamplerDescription
{
    LumFilterType filter;
    LumAddressMode addressModeU;
    LumAddressMode addressModeV;
    LumAddressMode addressModeW;
    LumBindStage stage;
} LumSamplerDescription;

typedef struct LumRootConstantDescription
{
    uint32_t size; // 32-bit words, at most LUM_MAX_CONSTANT_BUFFER_WORDS
    LumBindStage stage;
} LumRootConstantDescription;

typedef struct LumPipelineDescription
{
    uint32_t contextFlags;
    const LumSamplerDescription* samplers;
    uint64_t samplerCount; // at most LUM_MAX_SAMPLERS
    const LumRootConstantDescription* rootConstants;
    uint32_t rootConstantCount; // at most LUM_MAX_CONSTANT_BUFFERS
    LumChar name[LUM_NAME_LENGTH];
    LumBindStage stage;
    uint32_t indirectWorkload; // non-zero: dispatched with indirect arguments
} LumPipelineDescription;

// One binding of a pipeline, as the shader's reflection gives it.
typedef struct LumResourceBinding
{
    uint32_t slotIndex;          // binding number
    uint32_t resourceIdentifier; // the effect's resource or constant block feeding it
    uint32_t bindCount;          // array elements; 1 for a plain binding
    LumChar name[LUM_NAME_LENGTH];
} LumResourceBinding;

typedef struct LumPipelineState
{
    void* rootSignature;    // the backend's binding-layout object
    uintptr_t cmdSignature; // indirect-dispatch information; 0 for a direct pipeline
    void* pipeline;
    uint32_t uavTextureCount;
    uint32_t srvTextureCount;
    uint32_t srvBufferCount;
    uint32_t uavBufferCount;
    uint32_t constCount;
    LumResourceBinding uavTextureBindings[LUM_MAX_BINDINGS];
    LumResourceBinding srvTextureBindings[LUM_MAX_BINDINGS];
    LumResourceBinding srvBufferBindings[LUM_MAX_BINDINGS];
    LumResourceBinding uavBufferBindings[LUM_MAX_BINDINGS];
    LumResourceBinding constantBufferBindings[LUM_MAX_CONSTANT_BUFFERS];
} LumPipelineState;

// ---------------------------------------------------------------------------------------------
// GPU jobs
// ---------------------------------------------------------------------------------------------

typedef struct LumClearFloatJobDescription
{
    float color[4];
    LumResourceInternal target;
} LumClearFloatJobDescription;

// The whole of src is copied into dst.
typedef struct LumCopyJobDescription
{
    LumResourceInternal src;
    LumResourceInternal dst;
} LumCopyJobDescription;

typedef struct LumConstantBuffer
{
    uint32_t num32BitEntries; // at most LUM_MAX_CONSTANT_BUFFER_WORDS
    uint32_t data[LUM_MAX_CONSTANT_BUFFER_WORDS];
} LumConstantBuffer;

// srvTextures, srvBuffers and uavBuffers hold one entry per binding at the binding's position (a
// sampled-texture array takes consecutive entries from its position on); uavTextures and
// uavTextureMips hold one entry per element of the storage-texture bindings, in binding order.
typedef struct LumComputeJobDescription
{
    LumPipelineState pipeline;
    uint32_t dimensions[3]; // thread groups of a direct dispatch; 0 for an indirect one
    LumResourceInternal cmdArgument;
    uint32_t cmdArgumentOffset; // bytes
    LumResourceInternal srvTextures[LUM_MAX_BINDINGS];
    LumChar srvTextureNames[LUM_MAX_BINDINGS][LUM_NAME_LENGTH];
    LumResourceInternal uavTextures[LUM_MAX_BINDINGS];
    uint32_t uavTextureMips[LUM_MAX_BINDINGS];
    LumChar uavTextureNames[LUM_MAX_BINDINGS][LUM_NAME_LENGTH];
    LumResourceInternal srvBuffers[LUM_MAX_BINDINGS];
    LumChar srvBufferNames[LUM_MAX_BINDINGS][LUM_NAME_LENGTH];
    LumResourceInternal uavBuffers[LUM_MAX_BINDINGS];
    LumChar uavBufferNames[LUM_MAX_BINDINGS][LUM_NAME_LENGTH];
    LumConstantBuffer cbs[LUM_MAX_CONSTANT_BUFFERS];
    LumChar cbNames[LUM_MAX_CONSTANT_BUFFERS][LUM_NAME_LENGTH];
} LumComputeJobDescription;

typedef struct LumGpuJobDescription
{
    LumGpuJobType jobType;
    union {
        LumClearFloatJobDescription clearJobDescriptor;
        LumCopyJobDescription copyJobDescriptor;
        LumComputeJobDescription computeJobDescriptor;
    };
} LumGpuJobDescription;

typedef struct LumDeviceCapabilities
{
    LumShaderModel minimumSupportedShaderModel;
    uint32_t waveLaneCountMin;
    uint32_t waveLaneCountMax;
    bool fp16Supported;
    bool raytracingSupported;
} LumDeviceCapabilities;

// ---------------------------------------------------------------------------------------------
// Backend interface
// ---------------------------------------------------------------------------------------------

typedef struct LumInterface LumInterface;

typedef uint32_t (*LumGetSdkVersionFunc)(LumInterface* backendInterface);
typedef LumErrorCode (*LumCreateBackendContextFunc)(LumInterface* backendInterface, uint32_t* effectContextId);
typedef LumErrorCode (*LumGetDeviceCapabilitiesFunc)(LumInterface* backendInterface,
                                                     LumDeviceCapabilities* deviceCapabilities);
typedef LumErrorCode (*LumDestroyBackendContextFunc)(LumInterface* backendInterface, uint32_t effectContextId);
typedef LumErrorCode (*LumCreateResourceFunc)(LumInterface* backendInterface,
                                              const LumCreateResourceDescription* createDescription,
                                              uint32_t effectContextId, LumResourceInternal* outResource);
typedef LumErrorCode (*LumRegisterResourceFunc)(LumInterface* backendInterface, const LumResource* inResource,
                                                uint32_t effectContextId, LumResourceInternal* outResource);
typedef LumResource (*LumGetResourceFunc)(LumInterface* backendInterface, LumResourceInternal resource);
typedef LumErrorCode (*LumUnregisterResourcesFunc)(LumInterface* backendInterface, LumCommandList commandList,
                                                   uint32_t effectContextId);
typedef LumResourceDescription (*LumGetResourceDescriptionFunc)(LumInterface* backendInterface,
                                                                LumResourceInternal resource);
typedef LumErrorCode (*LumDestroyResourceFunc)(LumInterface* backendInterface, LumResourceInternal resource);
typedef LumErrorCode (*LumCreatePipelineFunc)(LumInterface* backendInterface, LumEffect effect, uint32_t pass,
                                              uint32_t permutationOptions,
                                              const LumPipelineDescription* pipelineDescription,
                                              uint32_t effectContextId, LumPipelineState* outPipeline);
typedef LumErrorCode (*LumDestroyPipelineFunc)(LumInterface* backendInterface, LumPipelineState* pipeline,
                                               uint32_t effectContextId);
typedef LumErrorCode (*LumScheduleGpuJobFunc)(LumInterface* backendInterface, const LumGpuJobDescription* job);
typedef LumErrorCode (*LumExecuteGpuJobsFunc)(LumInterface* backendInterface, LumCommandList commandList);

// Filled by a backend's interface export; owned by the caller and copied into each effect's
// context description.
struct LumInterface
{
    LumGetSdkVersionFunc fpGetSdkVersion;
    LumCreateBackendContextFunc fpCreateBackendContext;
    LumGetDeviceCapabilitiesFunc fpGetDeviceCapabilities;
    LumDestroyBackendContextFunc fpDestroyBackendContext;
    LumCreateResourceFunc fpCreateResource;
    LumRegisterResourceFunc fpRegisterResource;
    LumGetResourceFunc fpGetResource;
    LumUnregisterResourcesFunc fpUnregisterResources;
    LumGetResourceDescriptionFunc fpGetResourceDescription;
    LumDestroyResourceFunc fpDestroyResource;
    LumCreatePipelineFunc fpCreatePipeline;
    LumDestroyPipelineFunc fpDestroyPipeline;
    LumScheduleGpuJobFunc fpScheduleGpuJob;
    LumExecuteGpuJobsFunc fpExecuteGpuJobs;
    void* scratchBuffer; // caller-owned memory holding all backend state
    uint64_t scratchBufferSize;
    LumDevice device;
};

// The layout is the effect/backend ABI: an effect and a backend built apart must agree on it.
static_assert(sizeof(LumResourceDescription) == 32);
static_assert(sizeof(LumResource) == 176 && offsetof(LumResource, name) == 44);
static_assert(sizeof(LumCreateResourceDescription) == 72 && offsetof(LumCreateResourceDescription, initData) == 48);
static_assert(sizeof(LumResourceBinding) == 140);
static_assert(sizeof(LumPipelineState) == 9424 && offsetof(LumPipelineState, uavTextureBindings) == 44);
static_assert(sizeof(LumConstantBuffer) == 1028);
static_assert(sizeof(LumComputeJobDescription) == 21424);
static_assert(sizeof(LumGpuJobDescription) == 21432 && offsetof(LumGpuJobDescription, computeJobDescriptor) == 8);
static_assert(sizeof(LumInterface) == 136);
