// The temporal upscaler end to end on the device: host code, shader tables and all passes through
// the Vulkan effects backend (validation on; the test program also runs with synchronization
// validation), fed by an analytic scene (zup2_gpu_scene.h). Passes with an exact definition are
// checked against CPU references by copying their internal targets out through the backend;
// the whole effect is checked by behaviour: convergence toward the box-filtered truth, reset,
// disocclusion, poisoned history, NaN input, sharpening and HDR stability. Half precision is what
// lavapipe selects; 32-bit math is forced by hiding the device's FP16.

#include "lum_zup1.h"
#include "lum_zup2.h"
#include "lum_vk.h"

#include "render/tests/gpu_readback.h"

#include "lum_vk_gpu_test_helpers.h"
#include "zup1_reference.h"
#include "zup2_gpu_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using lumora::zup2test::Image;
        using lumora::zup2test::Inputs;
        using lumora::zup2test::Rgb;
        using lumora::zup2test::Scene;
        using lumtest::Objects;

        // Depth is inverted and infinite throughout these tests, which fixes what
        // Zup2Run::Dispatch passes as camera planes. The HDR set adds auto exposure, so no
        // exposure texture has to be supplied.
        constexpr uint32_t kModuleFlags = LUM_ZUP2_ENABLE_DEPTH_INVERTED | LUM_ZUP2_ENABLE_DEPTH_INFINITE;
        constexpr uint32_t kHdrFlags    = kModuleFlags | LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE;

        // The shader variant a run selects: half precision (what lavapipe gets), 32-bit math (FP16
        // hidden), or half precision with the Lanczos weights read from the table (a 32-64 lane
        // wave range shown).
        enum class Math
        {
            Half,
            Float,
            LanczosTable
        };

        // Drops the upper bits of each character, which is right for the ASCII names compared
        // here. A null name gives an empty string.
        std::string Narrow(const LumChar* text)
        {
            std::string out;
            for (; text != nullptr && *text != 0; ++text)
                out += char(*text);
            return out;
        }

        // What the hooks around the backend see and change.
        struct Created
        {
            // One resource as the backend created it. The index is the backend's own handle: Peek
            // uses it as a copy source and Poison as a clear target.
            std::string            name;
            LumResourceInternal    index;
            LumResourceDescription description;
        };
        // Global, because the backend table holds plain function pointers and a hook has nowhere
        // else to keep its state. Zup2Run's constructor fills it, and copies out what it needs
        // before another run can overwrite it.
        struct Hooks
        {
            LumInterface         real       = {};
            std::vector<Created> created;
            uint32_t             contextId  = 0;
            bool                 hideHalf   = false;
            bool                 wideWaves  = false;
            bool                 skipLock   = false;
        };
        Hooks g_hooks;

        // Remembers the id the backend gave to this context. Peek needs it to register its copy
        // target under the same context and to unregister it again.
        LumErrorCode HookCreateBackendContext(LumInterface* backend, uint32_t* id)
        {
            const LumErrorCode result = g_hooks.real.fpCreateBackendContext(backend, id);
            g_hooks.contextId         = *id;
            return result;
        }

        // Asks the real backend first and then edits the answer, so the device itself is unchanged
        // and just the upscaler's choice of shader variant is steered. With both switches off the
        // answer passes through as it is.
        LumErrorCode HookCapabilities(LumInterface* backend, LumDeviceCapabilities* capabilities)
        {
            const LumErrorCode result = g_hooks.real.fpGetDeviceCapabilities(backend, capabilities);
            if (g_hooks.hideHalf)
                capabilities->fp16Supported = false;
            if (g_hooks.wideWaves)
            {
                capabilities->waveLaneCountMin = 32;
                capabilities->waveLaneCountMax = 64;
            }
            return result;
        }

        LumErrorCode HookCreateResource(LumInterface* backend, const LumCreateResourceDescription* description, uint32_t id,
                                        LumResourceInternal* out)
        {
            // The real call comes first because it writes the handle to *out, which is recorded
            // together with the name and description on the next line.
            const LumErrorCode result = g_hooks.real.fpCreateResource(backend, description, id, out);
            g_hooks.created.push_back({ Narrow(description->name), *out, description->resourceDescription });
            return result;
        }

        // Drops the lock pass, whose clear would hide the reconstructed previous depth.
        LumErrorCode HookSchedule(LumInterface* backend, const LumGpuJobDescription* job)
        {
            // The job type is tested before the compute descriptor is read, as the other job types
            // fill a different descriptor.
            if (g_hooks.skipLock && job->jobType == LUM_GPU_JOB_COMPUTE)
            {
                bool newLocks = false, accumulation = false;
                for (uint32_t i = 0; i < job->computeJobDescriptor.pipeline.uavTextureCount; ++i)
                {
                    // Passes are told apart by the names of the textures they write. Writing
                    // rw_new_locks alone is not enough to single out the lock pass: one that also
                    // writes rw_internal_upscaled_color is the accumulation, and it must still
                    // run.
                    const std::string name = Narrow(job->computeJobDescriptor.uavTextureNames[i]);
                    newLocks |= name == "rw_new_locks";
                    accumulation |= name == "rw_internal_upscaled_color";
                }
                // Returning LUM_OK without forwarding makes the host code carry on as if the pass
                // were scheduled, so the rest of the frame runs normally.
                if (newLocks && !accumulation)
                    return LUM_OK;
            }
            return g_hooks.real.fpScheduleGpuJob(backend, job);
        }

        LumResourceDescription Texture(LumSurfaceFormat format, uint32_t width, uint32_t height, LumResourceUsage usage)
        {
            return { LUM_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, LUM_RESOURCE_FLAGS_NONE, usage };
        }

        // Translates a recorded description for the image Peek copies into. A format without a
        // case here gives VK_FORMAT_UNDEFINED, so peeking a target of another format needs a new
        // case here and in BytesPerTexel.
        VkFormat VulkanFormat(LumSurfaceFormat format)
        {
            switch (format)
            {
            case LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
            case LUM_SURFACE_FORMAT_R32G32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
            case LUM_SURFACE_FORMAT_R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
            case LUM_SURFACE_FORMAT_R32_UINT: return VK_FORMAT_R32_UINT;
            case LUM_SURFACE_FORMAT_R16G16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
            case LUM_SURFACE_FORMAT_R8G8_UNORM: return VK_FORMAT_R8G8_UNORM;
            case LUM_SURFACE_FORMAT_R8_UNORM: return VK_FORMAT_R8_UNORM;
            default: return VK_FORMAT_UNDEFINED;
            }
        }

        // Sizes the host buffers and the bytes Peek returns. The default of 1 stands for R8_UNORM;
        // a wider format left to it would get a buffer too small for its copy.
        uint32_t BytesPerTexel(VkFormat format)
        {
            switch (format)
            {
            case VK_FORMAT_R16G16B16A16_SFLOAT:
            case VK_FORMAT_R32G32_SFLOAT: return 8;
            case VK_FORMAT_R32_SFLOAT:
            case VK_FORMAT_R32_UINT:
            case VK_FORMAT_R16G16_SFLOAT: return 4;
            case VK_FORMAT_R8G8_UNORM: return 2;
            default: return 1;
            }
        }

        // Inputs are filled by a transfer and then sampled. The output is written as a storage
        // image and then copied out, which needs the transfer source usage.
        constexpr VkImageUsageFlags kInputUsage  = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        constexpr VkImageUsageFlags kOutputUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

        // A device image with a mapped buffer for uploads or readbacks of its one subresource.
        struct HostImage
        {
            // The handles are released through the Objects given to the constructor, not by this
            // struct, which has no destructor. Assigning a HostImage copies handles, so Zup2Run
            // can fill its members from temporaries, but the Objects must outlive every copy in
            // use.
            VkImage  image  = VK_NULL_HANDLE;
            VkBuffer buffer = VK_NULL_HANDLE;
            void*    data   = nullptr;
            uint32_t width = 0, height = 0;
            bool     used   = false; // past its first layout transition

            // Leaves null handles. Zup2Run's two mask images stay like this when the run has no
            // masks, and are then not touched.
            HostImage() = default;
            HostImage(Objects& objects, VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage)
                : width(w)
                , height(h)
            {
                // The buffer holds exactly one tightly packed image: 128 x 72 texels of RGBA16F
                // are 73728 bytes. It has both transfer usages, so the same buffer serves an
                // upload or a readback.
                image                 = lumtest::CreateImage(objects, format, w, h, usage);
                std::tie(buffer, data) = lumtest::CreateHostBuffer(objects, VkDeviceSize(w) * h * BytesPerTexel(format),
                                                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            }

            // Valid between commands because the three Record methods end in the shader-readable
            // layout. Before the first one the contents are undefined.
            VkImageLayout Layout() const { return used ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED; }

            // Buffer to image, left shader-readable.
            void RecordUpload(VkCommandBuffer cmd)
            {
                // Waits for compute shaders that may still read the previous frame's contents
                // before the copy overwrites them.
                lumtest::Barrier(cmd, image, Layout(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                // Row length and image height stay 0, which in Vulkan means tightly packed rows,
                // the way the test data is written into the buffer.
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.imageExtent       = { width, height, 1 };
                vkCmdCopyBufferToImage(cmd, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                // Makes the copied texels visible to the upscaler's compute passes, which are
                // recorded after it in the same command buffer.
                lumtest::Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                used = true;
            }

            // Makes a fresh image shader-readable, the state it is registered in.
            void RecordFirstUse(VkCommandBuffer cmd)
            {
                // From the second call on this does nothing. A second transition from the
                // undefined layout would allow the driver to drop the image's contents.
                if (used)
                    return;
                lumtest::Barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                used = true;
            }

            // Image (shader-readable, written by compute or transfer) to buffer, left shader-readable.
            void RecordReadback(VkCommandBuffer cmd)
            {
                // The source side names compute and transfer writes, because the upscalers write
                // their output in a shader while Peek's target is written by a copy job. The image
                // must already be shader-readable, so RecordUpload or RecordFirstUse has to come
                // earlier.
                lumtest::Barrier(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                VkBufferImageCopy region = {};
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
                region.imageExtent       = { width, height, 1 };
                vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
                // Back to the layout that Layout() reports and that the next dispatch registers
                // the image in.
                lumtest::Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                // Makes the copy visible to the CPU, which reads the mapped buffer after the
                // submission. The image barriers above do not cover host reads.
                VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
            }
        };

        // Converts to half precision with rounding, so a shader sees slightly different numbers
        // from those in values; the exact tests round their references in the same way. A NaN
        // stays a NaN. The destination must have room for two bytes per value.
        void WriteHalves(void* dst, const std::vector<float>& values)
        {
            auto* out = static_cast<_Float16*>(dst);
            for (size_t i = 0; i < values.size(); ++i)
                out[i] = static_cast<_Float16>(values[i]);
        }

        struct RunConfig
        {
            // The default sizes have a ratio of 1.5, which lumZup2GetJitterPhaseCount turns into
            // 18 phases. The render size also serves as the context's maximum.
            uint32_t renderWidth = 128, renderHeight = 72, displayWidth = 192, displayHeight = 108;
            uint32_t flags = kModuleFlags;
            Math     math  = Math::Half;
            bool     masks = false; // a reactive mask is given, and the colour before translucency
        };

        struct FrameSettings
        {
            // In render pixels. It has to be the offset the frame's inputs were rendered with, or
            // the upscaler puts the samples in the wrong place.
            float jitter[2] = { 0.0f, 0.0f };
            bool  reset     = false;
            bool  sharpen   = false;
            float sharpness = 0.0f;
            bool  autoReactive = false;
        };

        struct Output
        {
            // The same texels twice: as RGB doubles for measuring differences, and as raw halves
            // with alpha for bit-exact comparison, where even the sign of a zero counts.
            Image                 image;
            std::vector<uint16_t> bits; // the RGBA16F texels as stored
        };

        // One temporal upscaler context with its inputs and output on the device.
        class Zup2Run
        {
        public:
            Zup2Run(const LumInterface& backend, const RunConfig& config)
                : m_config(config)
                , m_interface(backend)
            {
                // The real table must be stored before the context is created, as the hooks
                // forward to it from the first call on. The replacements go into this run's own
                // copy, so the fixture's interface stays unhooked for SpatialUpscale.
                g_hooks.real                       = backend;
                m_interface.fpCreateBackendContext = &HookCreateBackendContext;
                m_interface.fpGetDeviceCapabilities = &HookCapabilities;
                m_interface.fpCreateResource       = &HookCreateResource;
                m_interface.fpScheduleGpuJob       = &HookSchedule;

                const uint32_t rw = config.renderWidth, rh = config.renderHeight;
                m_color  = HostImage(m_objects, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, kInputUsage);
                m_depth  = HostImage(m_objects, VK_FORMAT_R32_SFLOAT, rw, rh, kInputUsage);
                // Motion vectors at display resolution need a texture of that size. Dispatch reads
                // the size back from m_motion for the description and the scale, so the choice is
                // made here alone.
                const bool displayMotion = (config.flags & LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS) != 0;
                m_motion = HostImage(m_objects, VK_FORMAT_R16G16_SFLOAT, displayMotion ? config.displayWidth : rw,
                                     displayMotion ? config.displayHeight : rh, kInputUsage);
                // Without masks these two stay default-constructed and Dispatch passes null
                // resources in their place.
                if (config.masks)
                {
                    m_reactive = HostImage(m_objects, VK_FORMAT_R8_UNORM, rw, rh, kInputUsage);
                    m_opaque   = HostImage(m_objects, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, kInputUsage);
                }
                m_output = HostImage(m_objects, VK_FORMAT_R16G16B16A16_SFLOAT, config.displayWidth, config.displayHeight, kOutputUsage);

                LumZup2ContextDescription description = {};
                description.flags                     = config.flags;
                description.maxRenderSize[0]          = rw;
                description.maxRenderSize[1]          = rh;
                description.displaySize[0]            = config.displayWidth;
                description.displaySize[1]            = config.displayHeight;
                description.backendInterface          = m_interface;
                // Emptied right before the create, so that the list afterwards holds the resources
                // of this context and none of an earlier one.
                g_hooks.created.clear();
                // The capability switches are on during the create alone, so that is where the
                // context has to pick its shader variant. They are cleared after it.
                g_hooks.hideHalf  = config.math == Math::Float;
                g_hooks.wideWaves = config.math == Math::LanczosTable;
                m_context        = std::make_unique<LumZup2Context>();
                EXPECT_EQ(lumZup2ContextCreate(m_context.get(), &description), LUM_OK);
                g_hooks.hideHalf  = false;
                g_hooks.wideWaves = false;
                // Copied out because several tests keep two runs alive, and the second constructor
                // clears and refills the shared list.
                m_created        = g_hooks.created;
                m_contextId      = g_hooks.contextId;
            }

            ~Zup2Run()
            {
                // The queues are flushed first, so no submitted work still uses the resources the
                // context is about to release. The destroy runs in the body, ahead of the members'
                // destructors, so the images in m_objects outlive the context.
                GetDevice()->FlushAllCommandQueues();
                EXPECT_EQ(lumZup2ContextDestroy(m_context.get()), LUM_OK);
            }

            // A copy would hold the same upscaler context and destroy it a second time.
            Zup2Run(const Zup2Run&)            = delete;
            Zup2Run& operator=(const Zup2Run&) = delete;

            // Runs one whole frame: the inputs go into the mapped buffers, then one command buffer
            // uploads them, dispatches and copies the output back. The result is read right after
            // RunOnGraphicsQueue, so that call must have finished the GPU work when it returns.
            Output Dispatch(const Inputs& in, const FrameSettings& settings)
            {
                WriteHalves(m_color.data, in.color);
                // Depth is stored as 32-bit float, so unlike colour and motion it reaches the
                // shaders without rounding. ExactPassesMatchTheirReferences depends on that.
                std::memcpy(m_depth.data, in.depth.data(), in.depth.size() * sizeof(float));
                WriteHalves(m_motion.data, in.motion);
                if (m_config.masks)
                {
                    auto* reactive = static_cast<uint8_t*>(m_reactive.data);
                    // Converts to 8-bit unorm by rounding: 0.5 becomes 128 and 1.0 becomes 255.
                    // The clamp keeps the cast in range.
                    for (size_t i = 0; i < in.reactive.size(); ++i)
                        reactive[i] = uint8_t(std::lround(std::clamp(in.reactive[i], 0.0f, 1.0f) * 255.0f));
                    WriteHalves(m_opaque.data, in.opaque);
                }

                const uint32_t             rw = m_config.renderWidth, rh = m_config.renderHeight;
                LumZup2DispatchDescription d = {};
                d.color  = lumGetResourceVK(m_color.image, Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, rw, rh, LUM_RESOURCE_USAGE_READ_ONLY),
                                            u"ZUP2_Color", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.depth  = lumGetResourceVK(m_depth.image, Texture(LUM_SURFACE_FORMAT_R32_FLOAT, rw, rh, LUM_RESOURCE_USAGE_READ_ONLY),
                                            u"ZUP2_Depth", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.motionVectors = lumGetResourceVK(m_motion.image,
                                                   Texture(LUM_SURFACE_FORMAT_R16G16_FLOAT, m_motion.width, m_motion.height, LUM_RESOURCE_USAGE_READ_ONLY),
                                                   u"ZUP2_Motion", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                // One null resource stands for each optional input that is absent. Exposure and
                // the composition mask stay null in every run; the other two are replaced below
                // when the run has masks.
                d.exposure                   = lumGetResourceVK(nullptr, {}, u"", LUM_RESOURCE_STATE_COMPUTE_READ);
                d.reactive                   = d.exposure;
                d.transparencyAndComposition = d.exposure;
                d.colorOpaqueOnly            = d.exposure;
                if (m_config.masks)
                {
                    d.reactive = lumGetResourceVK(m_reactive.image, Texture(LUM_SURFACE_FORMAT_R8_UNORM, rw, rh, LUM_RESOURCE_USAGE_READ_ONLY),
                                                  u"ZUP2_Reactive", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    // Given whenever the run has masks, even with autogeneration off, so
                    // FullReactivityIgnoresHistory passes it too.
                    d.colorOpaqueOnly = lumGetResourceVK(m_opaque.image,
                                                         Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, rw, rh, LUM_RESOURCE_USAGE_READ_ONLY),
                                                         u"ZUP2_Opaque", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                }
                d.enableAutoReactive = settings.autoReactive;
                d.autoTcThreshold    = 0.05f;
                d.autoTcScale        = 1.0f;
                d.autoReactiveScale  = 5.0f;
                d.autoReactiveMax    = 0.9f;
                d.output = lumGetResourceVK(m_output.image,
                                            Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, m_config.displayWidth, m_config.displayHeight,
                                                    LUM_RESOURCE_USAGE_UAV),
                                            u"ZUP2_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.jitterOffset[0]         = settings.jitter[0];
                d.jitterOffset[1]         = settings.jitter[1];
                // The vectors are stored as fractions of the image, so the scale is the texture's
                // own size: -0.05 in a texture 128 wide is -6.4 pixels. With display-resolution
                // vectors the same formula uses the display size.
                d.motionVectorScale[0]    = float(m_motion.width);
                d.motionVectorScale[1]    = float(m_motion.height);
                d.renderSize[0]           = rw;
                d.renderSize[1]           = rh;
                d.enableSharpening        = settings.sharpen;
                d.sharpness               = settings.sharpness;
                d.frameTimeDelta          = 16.6f;
                d.preExposure             = 1.0f;
                d.reset                   = settings.reset;
                // With inverted, infinite depth the far plane goes into cameraNear as FLT_MAX, and
                // the scene's near plane into cameraFar.
                d.cameraNear              = FLT_MAX;
                d.cameraFar               = float(lumora::zup2test::kNear);
                d.cameraFovAngleVertical  = 1.0f;
                d.viewSpaceToMetersFactor = 1.0f;

                // The order matters: the inputs must be uploaded and the output must have a
                // defined layout before the dispatch, and the readback comes after it in the same
                // command buffer.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    m_color.RecordUpload(cmd);
                    m_depth.RecordUpload(cmd);
                    m_motion.RecordUpload(cmd);
                    if (m_config.masks)
                    {
                        m_reactive.RecordUpload(cmd);
                        m_opaque.RecordUpload(cmd);
                    }
                    // Has an effect in the first frame alone. Later frames find the image
                    // shader-readable, as RecordReadback left it.
                    m_output.RecordFirstUse(cmd);
                    d.commandList = cmd;
                    EXPECT_EQ(lumZup2ContextDispatch(m_context.get(), &d), LUM_OK);
                    m_output.RecordReadback(cmd);
                });

                Output out;
                out.image = { m_config.displayWidth, m_config.displayHeight, {} };
                const auto* texels = static_cast<const _Float16*>(m_output.data);
                const size_t count = size_t(m_config.displayWidth) * m_config.displayHeight;
                out.bits.resize(count * 4);
                // Eight bytes per texel, four halves. This keeps alpha, which the loop below
                // leaves out.
                std::memcpy(out.bits.data(), m_output.data, count * 8);
                for (size_t i = 0; i < count; ++i)
                    out.image.texels.push_back({ double(texels[i * 4]), double(texels[i * 4 + 1]), double(texels[i * 4 + 2]) });
                return out;
            }

            // Returns the first resource with that name. An unknown name fails the test but still
            // returns the first entry, so the caller goes on with a valid reference; the list must
            // therefore not be empty.
            const Created& Find(const std::string& name) const
            {
                for (const Created& c : m_created)
                    if (c.name == name)
                        return c;
                ADD_FAILURE() << "no internal resource " << name;
                return m_created.front();
            }

            // The bytes of an internal texture, copied out through the backend.
            std::vector<uint8_t> Peek(const std::string& name)
            {
                // The context gives no access to its internal textures, but the recorded handle
                // does. A fresh image is registered with the same backend, a copy job fills it,
                // and its bytes come back through a host buffer.
                const Created& created = Find(name);
                const VkFormat format  = VulkanFormat(created.description.format);
                // Local, so the image and its buffer go away when Peek returns. The bytes are
                // copied into the returned vector before that.
                Objects        objects;
                HostImage      copy(objects, format, created.description.width, created.description.height,
                                    kInputUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    copy.RecordFirstUse(cmd);
                    LumResourceDescription description = created.description;
                    // The target is described as it was created: one mip, and read as an ordinary
                    // texture. Size and format are taken over from the internal resource, since an
                    // image copy needs them to match.
                    description.usage                  = LUM_RESOURCE_USAGE_READ_ONLY;
                    description.mipCount               = 1;
                    const LumResource   target         = lumGetResourceVK(copy.image, description, u"ZUP2_Peek", LUM_RESOURCE_STATE_COMPUTE_READ);
                    LumResourceInternal index          = -1;
                    // An ASSERT inside the lambda leaves the lambda and not Peek, which then still
                    // returns the buffer's bytes. The test is marked as failed in either case.
                    ASSERT_EQ(m_interface.fpRegisterResource(&m_interface, &target, m_contextId, &index), LUM_OK);
                    LumGpuJobDescription job = {};
                    job.jobType              = LUM_GPU_JOB_COPY;
                    // Source first, then destination: the internal texture goes into the newly
                    // registered one.
                    job.copyJobDescriptor    = { created.index, index };
                    ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                    // Scheduling just queues the job. This call records it into the command
                    // buffer, after which the target may be unregistered.
                    ASSERT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, cmd), LUM_OK);
                    // Removes the target from the backend before its image is destroyed. The
                    // readback that follows expects the image in its registered, shader-readable
                    // state again.
                    ASSERT_EQ(m_interface.fpUnregisterResources(&m_interface, cmd, m_contextId), LUM_OK);
                    copy.RecordReadback(cmd);
                });
                const auto* bytes = static_cast<const uint8_t*>(copy.data);
                return std::vector<uint8_t>(bytes, bytes + size_t(copy.width) * copy.height * BytesPerTexel(format));
            }

            // Fills every internal target with NaN (integer ones with its bits), as memory left
            // over from elsewhere might be. The luminance pyramid's counter holds no float and
            // its creation gives it 0, so it is left alone.
            void Poison()
            {
                // Meant to run between the create and the first dispatch. It needs the handles
                // recorded by HookCreateResource and goes through the same job queue as the
                // upscaler's own passes.
                for (const Created& c : m_created)
                {
                    if ((c.description.usage & LUM_RESOURCE_USAGE_UAV) == 0 || c.name == "ZUP2_DwnAtomicCounter")
                        continue;
                    LumGpuJobDescription job = {};
                    job.jobType              = LUM_GPU_JOB_CLEAR_FLOAT;
                    job.clearJobDescriptor   = { { NAN, NAN, NAN, NAN }, c.index };
                    // The clears pile up in the backend's queue and are recorded together by the
                    // single execute below.
                    ASSERT_EQ(m_interface.fpScheduleGpuJob(&m_interface, &job), LUM_OK);
                }
                RunOnGraphicsQueue([&](CommandList* pList) {
                    EXPECT_EQ(m_interface.fpExecuteGpuJobs(&m_interface, pList->GetImpl()->VKCmdBuffer()), LUM_OK);
                });
            }

            LumZup2Context* Context() { return m_context.get(); }
            LumInterface&   Interface() { return m_interface; }

        private:
            RunConfig                       m_config;
            LumInterface                    m_interface;
            Objects                         m_objects;
            HostImage                       m_color, m_depth, m_motion, m_output, m_reactive, m_opaque;
            std::unique_ptr<LumZup2Context> m_context;
            std::vector<Created>            m_created;
            uint32_t                        m_contextId = 0;
        };

        // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing
        // trouble. Bytes that do not fill a last element are dropped.
        template <typename T>
        std::vector<T> As(const std::vector<uint8_t>& bytes)
        {
            std::vector<T> out(bytes.size() / sizeof(T));
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
            return out;
        }

        // Gives the same offset for the same frame and count, so a test can call it once for
        // rendering and again for the dispatch. Frames beyond the count wrap around, as
        // StaticHdrImageDoesNotFlicker uses.
        FrameSettings Jittered(int frame, int phases)
        {
            FrameSettings settings;
            EXPECT_EQ(lumZup2GetJitterOffset(&settings.jitter[0], &settings.jitter[1], frame, phases), LUM_OK);
            return settings;
        }

        // Looks at the three colour channels, as Image holds no alpha.
        bool AllFinite(const Output& output)
        {
            for (const Rgb& texel : output.image.texels)
                for (double v : texel)
                    if (!std::isfinite(v))
                        return false;
            return true;
        }

        // Squeezes [0, inf) into [0, 1): 1 becomes 0.5 and 40 becomes 0.976. Without it the
        // changes in HDR highlights would drown those of the mid-tones in the flicker measure.
        double ToneMapped(double v) { return v / (1.0 + v); }

        class LumZup2GpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The scratch memory is sized for the same number of contexts that the interface
                // is created with. It has to live as long as the interface, hence a member.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), kContexts));
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), kContexts), LUM_OK);
            }

            // The spatial upscaler's output for an unjittered render, through the same backend.
            Image SpatialUpscale(const Inputs& in, uint32_t displayWidth, uint32_t displayHeight)
            {
                // Goes through the fixture's unhooked interface, so it may run while a Zup2Run is
                // alive without disturbing what that run recorded. Its own context lives just for
                // this one call.
                Objects   objects;
                HostImage color(objects, VK_FORMAT_R16G16B16A16_SFLOAT, in.width, in.height, kInputUsage);
                HostImage output(objects, VK_FORMAT_R16G16B16A16_SFLOAT, displayWidth, displayHeight, kOutputUsage);
                WriteHalves(color.data, in.color);

                LumZup1ContextDescription description = {};
                description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
                description.maxRenderSize[0]          = in.width;
                description.maxRenderSize[1]          = in.height;
                description.displaySize[0]            = displayWidth;
                description.displaySize[1]            = displayHeight;
                description.backendInterface          = m_interface;
                auto context                          = std::make_unique<LumZup1Context>();
                EXPECT_EQ(lumZup1ContextCreate(context.get(), &description), LUM_OK);
                LumZup1DispatchDescription dispatch = {};
                dispatch.color  = lumGetResourceVK(color.image, Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, in.width, in.height, LUM_RESOURCE_USAGE_READ_ONLY),
                                                   u"ZUP1_Color", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.output = lumGetResourceVK(output.image,
                                                   Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, displayWidth, displayHeight, LUM_RESOURCE_USAGE_UAV),
                                                   u"ZUP1_Output", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                dispatch.renderSize[0] = in.width;
                dispatch.renderSize[1] = in.height;
                // Same order as in Zup2Run::Dispatch: upload, first use of the output, dispatch,
                // readback.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    color.RecordUpload(cmd);
                    output.RecordFirstUse(cmd);
                    dispatch.commandList = cmd;
                    EXPECT_EQ(lumZup1ContextDispatch(context.get(), &dispatch), LUM_OK);
                    output.RecordReadback(cmd);
                });
                EXPECT_EQ(lumZup1ContextDestroy(context.get()), LUM_OK);
                Image out{ displayWidth, displayHeight, {} };
                const auto* texels = static_cast<const _Float16*>(output.data);
                for (size_t i = 0; i < size_t(displayWidth) * displayHeight; ++i)
                    out.texels.push_back({ double(texels[i * 4]), double(texels[i * 4 + 1]), double(texels[i * 4 + 2]) });
                return out;
            }

            // The tests here keep at most two upscaler contexts alive at a time, for example a
            // used and a fresh one, or the temporal and the spatial one.
            static constexpr uint32_t kContexts = 3;
            LumDevice                 m_device = nullptr;
            std::vector<uint8_t>      m_scratch;
            LumInterface              m_interface = {};
        };

        class LumZup2MathTest : public LumZup2GpuTest, public ::testing::WithParamInterface<Math>
        {
        };

        // A static zone plate with thin lines, 128x72 to 192x108: the jittered samples of one
        // phase cycle (18 frames) fill in what no single render holds. The result must improve
        // over the cycle, end within a few dB of native rendering at display size (which aliases
        // the finest rings) and beat both the spatial upscaler and bilinear filtering of the same
        // render.
        TEST_P(LumZup2MathTest, StaticPatternConvergesTowardTheTruth)
        {
            RunConfig config;
            config.math = GetParam();
            Scene         scene;
            const Image   truth  = lumora::zup2test::Truth(scene, 0);
            // 18 for 128 to 192, so the loop shows each jitter offset of the cycle once.
            const int     phases = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            Zup2Run       run(m_interface, config);
            std::vector<double> psnr;
            for (int frame = 0; frame < phases; ++frame)
            {
                const FrameSettings settings = Jittered(frame, phases);
                // The scene is rendered at time 0 in each frame, so the jitter is the one thing
                // that changes between the inputs.
                const Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, settings.jitter[0], settings.jitter[1]);
                psnr.push_back(lumora::zup2test::Psnr(run.Dispatch(in, settings).image, truth));
            }
            // The baselines get an unjittered render: they work on a single frame and could not
            // undo an offset.
            const Inputs still    = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, 0.0, 0.0);
            const double native   = lumora::zup2test::Psnr(lumora::zup2test::Native(scene, 0), truth);
            const double bilinear = lumora::zup2test::Psnr(lumora::zup2test::Bilinear(still, config.displayWidth, config.displayHeight), truth);
            const double spatial  = lumora::zup2test::Psnr(SpatialUpscale(still, config.displayWidth, config.displayHeight), truth);
            const double last     = psnr.back();
            // Prints the measured values with a failure, which tells a narrow miss from a broken
            // result.
            SCOPED_TRACE("PSNR first " + std::to_string(psnr.front()) + ", middle " + std::to_string(psnr[phases / 2]) + ", last " +
                         std::to_string(last) + "; native " + std::to_string(native) + ", bilinear " + std::to_string(bilinear) +
                         ", spatial " + std::to_string(spatial));
            // Measured in decibels. Half a cycle, at index 9, must gain more than 1 dB over the
            // first frame, and the end of the cycle must be better still.
            EXPECT_GT(psnr[phases / 2], psnr.front() + 1.0);
            EXPECT_GT(last, psnr[phases / 2]);
            // An upper reference, not a baseline to beat: native rendering has a sample for each
            // display pixel, so falling up to 3 dB short is accepted.
            EXPECT_GT(last, native - 3.0);
            EXPECT_GT(last, bilinear + 1.0);
            EXPECT_GT(last, spatial + 1.0);
        }

        INSTANTIATE_TEST_SUITE_P(Precision, LumZup2MathTest, ::testing::Values(Math::Half, Math::Float, Math::LanczosTable),
                                 [](const auto& info) {
                                     // Readable suffixes for the test names. GoogleTest wants them
                                     // unique and made of letters, digits and underscores.
                                     return info.param == Math::Half ? "Half" : info.param == Math::Float ? "Float" : "LanczosTable";
                                 });

        // A reset frame ignores everything the context held: the output equals a fresh
        // context's, bit for bit, HDR and auto exposure included.
        TEST_F(LumZup2GpuTest, ResetEqualsAFreshContext)
        {
            RunConfig config;
            config.flags = kHdrFlags;
            Scene scene;
            // Bright enough for tone mapping and exposure to matter, and with a moving square, so
            // colour, depth and motion histories all differ from a fresh context's.
            scene.brightness = 6.0;
            scene.square     = true;
            scene.squareSpeed = 0.02;
            const int phases  = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            // Renders with the jitter of the settings passed in, so the inputs and the dispatch
            // cannot disagree about the offset.
            auto      input   = [&](int frame, const FrameSettings& s) {
                return lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, frame, s.jitter[0], s.jitter[1]);
            };
            Zup2Run used(m_interface, config);
            // Five frames leave colour history and an adapted exposure behind, which the reset
            // then has to discard.
            for (int frame = 0; frame < 5; ++frame)
                used.Dispatch(input(frame, Jittered(frame, phases)), Jittered(frame, phases));
            FrameSettings resetFrame = Jittered(5, phases);
            resetFrame.reset         = true;
            const Output afterReset  = used.Dispatch(input(5, resetFrame), resetFrame);

            Zup2Run      fresh(m_interface, config);
            // The fresh context gets the same inputs and the same settings, the reset flag
            // included, so whatever the context held before is the one difference between the two
            // dispatches.
            const Output first = fresh.Dispatch(input(5, resetFrame), resetFrame);
            // Bit equality leaves no room for a faint trace of old history. Comparing inside
            // EXPECT_TRUE keeps a mismatch from printing two vectors of 82944 values.
            EXPECT_TRUE(afterReset.bits == first.bits);
            EXPECT_TRUE(AllFinite(first));
        }

        // A square moves right over the background; the strip it uncovers in the last frame has
        // history of the square behind it. The depth clip must flag that strip (and nothing on the
        // still background far from the square), and the output there must show the background
        // at once.
        // How the renderer hands over its motion vectors.
        enum class MotionKind
        {
            RenderResolution,
            DisplayResolution,
            WithJitter // render resolution, computed from jittered positions
        };

        class LumZup2MotionTest : public LumZup2GpuTest, public ::testing::WithParamInterface<MotionKind>
        {
        };

        TEST_P(LumZup2MotionTest, DisocclusionShowsTheBackgroundAtOnce)
        {
            const MotionKind kind = GetParam();
            RunConfig        config;
            // The flags must be set before the run is constructed, because they decide the size of
            // the motion texture and the shader variants.
            if (kind == MotionKind::DisplayResolution)
                config.flags |= LUM_ZUP2_ENABLE_DISPLAY_RESOLUTION_MOTION_VECTORS;
            if (kind == MotionKind::WithJitter)
                config.flags |= LUM_ZUP2_ENABLE_MOTION_VECTORS_JITTER_CANCELLATION;
            Scene     scene;
            // Without the zone plate's fine rings the background can be compared with its analytic
            // colour right after one frame.
            scene.zonePlate   = false;
            scene.square      = true;
            scene.squareSpeed = 0.05; // 6.4 render pixels a frame
            const int phases  = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            Zup2Run   run(m_interface, config);
            Output    output;
            constexpr int kFrames = 6;
            for (int frame = 0; frame < kFrames; ++frame)
            {
                const FrameSettings settings = Jittered(frame, phases);
                Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, frame, settings.jitter[0], settings.jitter[1]);
                // Replaces the render-sized vectors with display-sized ones, as Dispatch copies
                // the vector straight into the display-sized texture.
                if (kind == MotionKind::DisplayResolution)
                    in.motion = lumora::zup2test::DisplayMotion(scene, frame);
                if (kind == MotionKind::WithJitter)
                {
                    // A still point is seen at p - jitter: its vector holds the jitter's change
                    // (the context starts from no jitter).
                    const FrameSettings before = frame > 0 ? Jittered(frame - 1, phases) : FrameSettings{};
                    for (size_t i = 0; i < in.motion.size(); i += 2)
                    {
                        // Vectors are previous minus current: (p - before) - (p - now) = now -
                        // before. That is in render pixels, so dividing by the size gives
                        // fractions of the image. x and y alternate, hence the step of 2.
                        in.motion[i] += (settings.jitter[0] - before.jitter[0]) / float(config.renderWidth);
                        in.motion[i + 1] += (settings.jitter[1] - before.jitter[1]) / float(config.renderHeight);
                    }
                }
                output = run.Dispatch(in, settings);
            }
            const int    last   = kFrames - 1;
            // The square's left edge in the frame before the last. In the last frame the edge
            // stands at left + moved, so the columns between the two were covered one frame ago
            // and show background now.
            const double left   = scene.squareX0 + scene.squareSpeed * (last - 1);
            const double moved  = scene.squareSpeed;
            // The margin takes the strip in on all four sides, away from pixels that mix in the
            // square's edge. At 2 render pixels it leaves 6.4 - 4 = 2.4 of the strip's width.
            auto         inStrip = [&](double u, double v, double margin) {
                return u >= left + margin && u < left + moved - margin && v >= scene.squareTop + margin && v < scene.squareBottom - margin;
            };

            // The depth clip's masks (render resolution; G is the disocclusion-or-composition mask).
            // The still background counts from 3 render pixels off the square's outlines of both
            // frames on: next to them the dilated motion of the square's edge differs from last
            // frame's, which may count as disocclusion.
            const double kFar = 3.0 / config.renderWidth;
            const std::vector<uint8_t> masks = run.Peek("ZUP2_DilatedReactiveMasks");
            int flagged = 0, strip = 0, falseAlarms = 0;
            for (uint32_t y = 0; y < config.renderHeight; ++y)
                for (uint32_t x = 0; x < config.renderWidth; ++x)
                {
                    // Pixel centres as fractions of the image, the units the scene is described
                    // in.
                    const double u = (x + 0.5) / config.renderWidth, v = (y + 0.5) / config.renderHeight;
                    // Two bytes per texel, and the + 1 picks G.
                    const uint8_t g = masks[(size_t(y) * config.renderWidth + x) * 2 + 1];
                    if (inStrip(u, v, 2.0 / config.renderWidth))
                    {
                        ++strip;
                        // More than 200 of 255 counts as flagged, which leaves some room below a
                        // full mask.
                        flagged += g > 200;
                    }
                    else if (u < left - kFar || u > left + moved + scene.squareWidth + kFar || v < scene.squareTop - kFar ||
                             v > scene.squareBottom + kFar)
                        falseAlarms += g != 0;
                }
            // Guards the next line: with an empty strip, 0 flagged of 0 would pass.
            EXPECT_GT(strip, 0);
            EXPECT_EQ(flagged, strip);
            // Outside the outlines even a mask value of 1 of 255 counts as a false alarm. Pixels
            // between the strip and the outlines are in neither count.
            EXPECT_EQ(falseAlarms, 0);

            // The still background's dilated motion is zero, jitter cancelled (the last frame,
            // odd, wrote the second copy).
            const std::vector<_Float16> motion = As<_Float16>(run.Peek("ZUP2_InternalDilatedVelocity2"));
            double                      worstMotion = 0.0;
            for (uint32_t y = 0; y < config.renderHeight; ++y)
                for (uint32_t x = 0; x < config.renderWidth; ++x)
                {
                    // Covers the same background region as the false alarms above. In the
                    // WithJitter case this shows that the jitter added to the input vectors was
                    // taken out again.
                    const double u = (x + 0.5) / config.renderWidth, v = (y + 0.5) / config.renderHeight;
                    if (u < left - kFar || u > left + moved + scene.squareWidth + kFar || v < scene.squareTop - kFar || v > scene.squareBottom + kFar)
                        for (int k = 0; k < 2; ++k)
                            worstMotion = std::max(worstMotion, std::abs(double(motion[(size_t(y) * config.renderWidth + x) * 2 + k])));
                }
            // In fractions of the image: 1e-4 of 128 pixels is about 0.013 pixel.
            EXPECT_LT(worstMotion, 1e-4);

            double worst = 0.0;
            for (uint32_t y = 0; y < config.displayHeight; ++y)
                for (uint32_t x = 0; x < config.displayWidth; ++x)
                {
                    // The output is at display resolution, but the margin stays in render pixels,
                    // because that is the scale on which the upscaler's inputs mix the edge.
                    const double u = (x + 0.5) / config.displayWidth, v = (y + 0.5) / config.displayHeight;
                    if (!inStrip(u, v, 1.5 / config.renderWidth))
                        continue;
                    const Rgb want = scene.Background(u, v);
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(output.image.At(x, y)[k] - want[k]));
                }
            // The worst channel of the worst pixel decides. History of the square blended into the
            // strip would show here as a larger difference.
            EXPECT_LT(worst, 0.05);
        }

        INSTANTIATE_TEST_SUITE_P(MotionVectors, LumZup2MotionTest,
                                 ::testing::Values(MotionKind::RenderResolution, MotionKind::DisplayResolution, MotionKind::WithJitter),
                                 [](const auto& info) {
                                     return info.param == MotionKind::RenderResolution    ? "RenderResolution"
                                            : info.param == MotionKind::DisplayResolution ? "DisplayResolution"
                                                                                          : "WithJitter";
                                 });

        // A reactive mask of 1 tells the upscaler to trust this frame alone: under it (away from
        // its edges, which the mask's dilation blurs) the output equals a fresh context's first
        // frame, bit for bit, while elsewhere the history still counts.
        TEST_F(LumZup2GpuTest, FullReactivityIgnoresHistory)
        {
            RunConfig config;
            config.masks = true;
            Scene     scene;
            const int phases = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            // The scene stands still and the mask starts at zero. The opaque colour equals the
            // final one, so there is no translucency in these inputs.
            auto      input  = [&](const FrameSettings& s) {
                Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, s.jitter[0], s.jitter[1]);
                in.opaque = in.color;
                in.reactive.assign(size_t(config.renderWidth) * config.renderHeight, 0.0f);
                return in;
            };
            Zup2Run used(m_interface, config);
            // Six frames with an empty mask build up the history that the masked region must then
            // ignore.
            for (int frame = 0; frame < 6; ++frame)
                used.Dispatch(input(Jittered(frame, phases)), Jittered(frame, phases));
            const FrameSettings settings = Jittered(6, phases);
            Inputs              in       = input(settings);
            // A rectangle of fully reactive render pixels, x from 30 to 89 and y from 20 to 49.
            for (uint32_t y = 20; y < 50; ++y)
                for (uint32_t x = 30; x < 90; ++x)
                    in.reactive[size_t(y) * config.renderWidth + x] = 1.0f;
            const Output withHistory = used.Dispatch(in, settings);
            Zup2Run      fresh(m_interface, config);
            // A new context has no history, so its output shows what this frame alone gives. Both
            // contexts get identical inputs and settings.
            const Output alone = fresh.Dispatch(in, settings);

            int inside = 0, insideEqual = 0, outside = 0, outsideEqual = 0;
            for (uint32_t y = 0; y < config.displayHeight; ++y)
                for (uint32_t x = 0; x < config.displayWidth; ++x)
                {
                    // The render pixel under the display pixel, and whether the mask covers its
                    // neighbours too.
                    const double rx = (x + 0.5) * config.renderWidth / config.displayWidth;
                    // Maps the display pixel's centre into render pixels, as with x: display pixel
                    // 60 lies at 60.5 * 128 / 192 = 40.3.
                    const double ry = (y + 0.5) * config.renderHeight / config.displayHeight;
                    const size_t i = (size_t(y) * config.displayWidth + x) * 4;
                    // Compares the four stored halves, alpha included, so even a difference in the
                    // last bit counts.
                    const bool   same = std::equal(withHistory.bits.begin() + i, withHistory.bits.begin() + i + 4, alone.bits.begin() + i);
                    // Inside means at least 3 render pixels within the mask and outside at least 4
                    // beyond it. The ring between belongs to neither, as the mask's dilation
                    // reaches into it.
                    if (rx > 33 && rx < 87 && ry > 23 && ry < 47)
                    {
                        ++inside;
                        insideEqual += same;
                    }
                    else if (rx < 26 || rx > 94 || ry < 16 || ry > 54)
                    {
                        ++outside;
                        outsideEqual += same;
                    }
                }
            EXPECT_EQ(insideEqual, inside);
            // Shows that the equality inside means something: if the history had no effect at all,
            // the outputs would agree outside as well.
            EXPECT_LT(outsideEqual, outside / 2);
        }

        // The transparency autogeneration: a translucent band over the background raises the
        // composition mask there and nowhere else; when the band's colour changes, the reactive
        // mask rises there too, and not while it holds still.
        TEST_F(LumZup2GpuTest, AutogeneratedMasksFindTranslucency)
        {
            RunConfig config;
            config.masks = true;
            Scene     scene;
            // Half-open ranges: columns 40 to 79 and rows 10 to 59.
            auto      inBand = [](uint32_t x, uint32_t y) { return x >= 40 && x < 80 && y >= 10 && y < 60; };
            auto      input  = [&](int frame) {
                // No jitter and no motion, so the band's tint is the one thing that can change
                // from frame to frame.
                Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, 0.0, 0.0);
                in.opaque = in.color;
                in.reactive.assign(size_t(config.renderWidth) * config.renderHeight, 0.0f);
                // Red and blue swap between frames 2 and 3 while green stays, a clear change of
                // colour at a similar overall level.
                const float tint[3] = { frame < 3 ? 0.1f : 0.9f, 0.3f, frame < 3 ? 0.9f : 0.1f };
                for (uint32_t y = 0; y < config.renderHeight; ++y)
                    for (uint32_t x = 0; x < config.renderWidth; ++x)
                        if (inBand(x, y))
                            for (int k = 0; k < 3; ++k)
                            {
                                float& c = in.color[(size_t(y) * config.renderWidth + x) * 4 + k];
                                // Half background, half tint, applied to the final colour alone.
                                // The opaque copy was taken before, so the two differ inside the
                                // band and nowhere else.
                                c        = 0.5f * c + 0.5f * tint[k];
                            }
                return in;
            };
            Zup2Run       run(m_interface, config);
            FrameSettings settings;
            settings.autoReactive = true;
            for (int frame = 0; frame < 4; ++frame)
            {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const Output out = run.Dispatch(input(frame), settings);
                EXPECT_TRUE(AllFinite(out));
                // The first two frames just give the generator earlier frames to compare with.
                // Frame 2 is then the still case and frame 3 the changed one.
                if (frame < 2)
                    continue;
                const std::vector<uint8_t> composition = run.Peek("ZUP2_AutoComposition");
                const std::vector<uint8_t> reactive    = run.Peek("ZUP2_AutoReactive");
                int compositionWrong = 0, reactiveWrong = 0;
                for (uint32_t y = 0; y < config.renderHeight; ++y)
                    for (uint32_t x = 0; x < config.renderWidth; ++x)
                    {
                        const size_t i = size_t(y) * config.renderWidth + x;
                        // Wrong is a zero inside the band or a non-zero outside. Both masks have
                        // one byte per texel, so the pixel index is the byte index.
                        compositionWrong += inBand(x, y) ? composition[i] == 0 : composition[i] != 0;
                        // A high value is required in the band at frame 3 alone. Dispatch sets
                        // autoReactiveMax to 0.9, about 229 of 255, so a threshold of 200 stays
                        // below that limit. Elsewhere, and in frame 2, the mask must be 0.
                        reactiveWrong += (inBand(x, y) && frame == 3) ? reactive[i] < 200 : reactive[i] != 0;
                    }
                EXPECT_EQ(compositionWrong, 0);
                EXPECT_EQ(reactiveWrong, 0);
            }
        }

        // Internal targets full of NaN after creation (memory left over from elsewhere) leave the
        // first output finite and every later one equal to a clean run's; a NaN in every input at
        // one pixel leaves no NaN in any output.
        TEST_F(LumZup2GpuTest, NaNNeverReachesTheOutput)
        {
            RunConfig config;
            config.flags = kHdrFlags;
            Scene scene;
            scene.brightness  = 4.0;
            scene.square      = true;
            scene.squareSpeed = 0.02;
            const int phases  = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            // Two contexts on identical inputs up to frame 2, so a difference can come just from
            // the NaN put into the internal targets.
            Zup2Run   clean(m_interface, config);
            Zup2Run   poisoned(m_interface, config);
            // Before the first dispatch, so the first frame already meets the NaN in its targets.
            poisoned.Poison();
            for (int frame = 0; frame < 6; ++frame)
            {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const FrameSettings settings = Jittered(frame, phases);
                Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, frame, settings.jitter[0], settings.jitter[1]);
                // The clean context runs first, because the inputs are changed in place below for
                // the other one.
                const Output a = clean.Dispatch(in, settings);
                if (frame == 3)
                {
                    // Pixel (40, 30). Colour has four values per pixel, depth one and motion two,
                    // hence the different factors on p.
                    const size_t p = size_t(30) * config.renderWidth + 40;
                    std::fill_n(in.color.begin() + p * 4, 4, NAN);
                    in.depth[p]      = NAN;
                    in.motion[p * 2] = in.motion[p * 2 + 1] = NAN;
                }
                const Output b = poisoned.Dispatch(in, settings);
                EXPECT_TRUE(AllFinite(a));
                EXPECT_TRUE(AllFinite(b));
                // Frame 0 has to be finite but may differ. Frames 1 and 2 must match bit for bit;
                // from frame 3 on the inputs differ, so finiteness is what remains to check.
                if (frame >= 1 && frame < 3)
                {
                    EXPECT_TRUE(a.bits == b.bits);
                }
            }
        }

        // Sharpening is its own pass over the accumulated colour: with it on, the output is the
        // sharpening of what the same frames give with it off (the double-precision model of the
        // spatial upscaler's sharpening, which is the same filter, its result kept non-negative).
        TEST_F(LumZup2GpuTest, SharpeningFollowsItsModel)
        {
            RunConfig config;
            Scene     scene;
            const int phases = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            Zup2Run   plain(m_interface, config);
            Zup2Run   sharp(m_interface, config);
            Output    a, b;
            constexpr float kSharpness = 0.6f;
            for (int frame = 0; frame < 4; ++frame)
            {
                FrameSettings settings = Jittered(frame, phases);
                const Inputs  in       = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, settings.jitter[0], settings.jitter[1]);
                // Dispatched before the sharpening settings are filled in, so both runs share the
                // inputs and the jitter and differ in the sharpening pass alone.
                a                      = plain.Dispatch(in, settings);
                settings.sharpen       = true;
                // A sharpness of 0.6 becomes 2 - 1.2 = 0.8 stops for the model below; 1 would be 0
                // stops, the strongest.
                settings.sharpness     = kSharpness;
                b                      = sharp.Dispatch(in, settings);
            }
            // The model works on four channels, so an alpha of 1 is filled in. The input is the
            // last plain frame, as the accumulated colour holds the earlier ones.
            lumora::zup1test::Image unsharpened{ config.displayWidth, config.displayHeight, {} };
            for (const Rgb& t : a.image.texels)
                unsharpened.texels.push_back({ t[0], t[1], t[2], 1.0 });
            // Strength 2^-(2 - 2 sharpness) is 2^-stops in the model's terms.
            const lumora::zup1test::Image want = lumora::zup1test::Sharpen(unsharpened, 2.0 - 2.0 * kSharpness, {});
            double worst = 0.0, change = 0.0;
            for (size_t i = 0; i < want.texels.size(); ++i)
                for (int k = 0; k < 3; ++k)
                {
                    // Negative results of the model count as 0, as the pass keeps its output
                    // non-negative.
                    worst  = std::max(worst, std::abs(b.image.texels[i][k] - std::max(want.texels[i][k], 0.0)));
                    change = std::max(change, std::abs(b.image.texels[i][k] - a.image.texels[i][k]));
                }
            // Two steps of half precision for values between 1 and 2, which covers the rounding
            // between the shader and the double-precision model.
            EXPECT_LT(worst, 2.0 / 1024.0);
            // Makes sure that the sharpening did something visible; on a flat image the model
            // would match without any sharpening.
            EXPECT_GT(change, 0.02);
        }

        // A static HDR image (highlights 40 times the mid-tones) is held still: after the
        // history fills, consecutive outputs differ far less than the jittered inputs do.
        TEST_F(LumZup2GpuTest, StaticHdrImageDoesNotFlicker)
        {
            RunConfig config;
            config.flags = kHdrFlags;
            Scene scene;
            scene.brightness = 40.0;
            const int phases = lumZup2GetJitterPhaseCount(int(config.renderWidth), int(config.displayWidth));
            Zup2Run   run(m_interface, config);
            Image     previous;
            double    outputChange = 0.0;
            // Two cycles: the first fills the history, the second is measured.
            for (int frame = 0; frame < 2 * phases; ++frame)
            {
                const FrameSettings settings = Jittered(frame, phases);
                const Output out = run.Dispatch(lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, settings.jitter[0],
                                                                         settings.jitter[1]),
                                                settings);
                // Stops at once, because a NaN in one frame would turn the whole sum into NaN.
                ASSERT_TRUE(AllFinite(out));
                // Counts frames 19 to 35, each against the one before. Frame 18 just becomes the
                // first previous image.
                if (frame > phases)
                    for (size_t i = 0; i < out.image.texels.size(); ++i)
                        for (int k = 0; k < 3; ++k)
                            outputChange += std::abs(ToneMapped(out.image.texels[i][k]) - ToneMapped(previous.texels[i][k]));
                previous = out.image;
            }
            // The 17 pairs of frames, which is phases - 1, times texels times channels: the mean
            // over what the loop added up.
            const size_t samples = size_t(phases - 1) * previous.texels.size() * 3;
            outputChange /= double(samples);

            // The same measure on the inputs of consecutive phases.
            double inputChange = 0.0;
            // The same number of consecutive pairs, with the same offsets in the same order, so
            // the two means can be compared.
            for (int frame = 1; frame < phases; ++frame)
            {
                const FrameSettings s0 = Jittered(frame - 1, phases), s1 = Jittered(frame, phases);
                const Inputs a = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, s0.jitter[0], s0.jitter[1]);
                const Inputs b = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 0, s1.jitter[0], s1.jitter[1]);
                for (size_t i = 0; i < a.color.size(); ++i)
                    if (i % 4 != 3)
                        inputChange += std::abs(ToneMapped(a.color[i]) - ToneMapped(b.color[i]));
            }
            inputChange /= double(size_t(phases - 1) * config.renderWidth * config.renderHeight * 3);
            SCOPED_TRACE("mean change per frame: output " + std::to_string(outputChange) + ", input " + std::to_string(inputChange));
            // The jitter alone makes the inputs change from frame to frame; less than a tenth of
            // that may show in the output.
            EXPECT_LT(outputChange, 0.1 * inputChange);
        }

        // The passes with an exact definition, checked on their internal targets after one
        // frame: the log-average luminance and exposure of the pyramid (a render size that is no
        // multiple of its 64-pixel tiles), and the dilated depth, dilated motion and reconstructed
        // previous depth of the reprojection pass (with the lock pass, which clears the latter,
        // left out).
        TEST_F(LumZup2GpuTest, ExactPassesMatchTheirReferences)
        {
            RunConfig config;
            // 136 = 2 * 64 + 8 and 72 = 64 + 8, so both axes end in a partly filled tile. The
            // display size keeps the ratio of 1.5, which gives the 18 phases used below.
            config.renderWidth = 136;
            config.renderHeight = 72;
            config.displayWidth = 204;
            config.displayHeight = 108;
            config.flags = kHdrFlags;
            Scene scene;
            // The scene has a display width of its own, which must follow the changed
            // configuration.
            scene.displayWidth = config.displayWidth;
            scene.brightness   = 3.0;
            scene.square       = true;
            scene.squareSpeed  = 0.023;
            const FrameSettings settings = Jittered(3, 18);
            // Scene time 1, so the square has moved since the time before and its motion vectors
            // are not zero, although this is the context's first dispatch.
            const Inputs in = lumora::zup2test::Render(scene, config.renderWidth, config.renderHeight, 1, settings.jitter[0], settings.jitter[1]);
            Zup2Run run(m_interface, config);
            // Set for this one dispatch and cleared after it, since the switch is global and would
            // drop the lock pass in other tests as well.
            g_hooks.skipLock = true;
            run.Dispatch(in, settings);
            g_hooks.skipLock = false;

            // Auto exposure: (key / L, L) with L the geometric mean of the (half-precision) luma.
            Inputs stored = in;
            // Colour went through WriteHalves, so the reference has to start from the same rounded
            // values.
            for (float& v : stored.color)
                v = float(static_cast<_Float16>(v));
            const double logAverage = lumora::zup2test::MeanLogLuma(stored);
            const auto   exposure   = As<float>(run.Peek("ZUP2_AutoExposure"));
            // Compared as base-2 logarithms, so the tolerance of 0.01 is relative and the same for
            // dark and bright scenes.
            EXPECT_NEAR(std::log2(exposure[1]), logAverage, 0.01);
            // Exposure is 0.18 / L, so its product with L is the key itself whatever the scene's
            // brightness.
            EXPECT_NEAR(exposure[0] * exposure[1], 0.18, 1e-4);

            // Dilation: the nearest (greatest inverted) depth of the clamped 3 x 3 neighbourhood,
            // the first one found in row order on ties, and the motion vector there.
            const auto depth  = As<float>(run.Peek("ZUP2_DilatedDepth"));
            // The first of the two copies, as this is the first frame. The disocclusion test reads
            // the second one after an odd frame.
            const auto motion = As<_Float16>(run.Peek("ZUP2_InternalDilatedVelocity1"));
            const auto scatter = As<uint32_t>(run.Peek("ZUP2_ReconstructedPrevNearestDepth"));
            const int  w = int(config.renderWidth), h = int(config.renderHeight);
            // 0 means that nothing landed on the pixel, which is how the shaders mark it too.
            std::vector<uint32_t> wantScatter(size_t(w) * h, 0u);
            int depthErrors = 0, motionErrors = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    int   nearest = -1;
                    // Below any depth in [0, 1], so the first texel visited is taken. The strict
                    // comparison below then keeps the earlier one on a tie.
                    float best    = -1.0f;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                        {
                            // Clamping repeats the border texels: at x = 0 the offsets -1 and 0
                            // read the same texel.
                            const int p = std::clamp(y + j, 0, h - 1) * w + std::clamp(x + i, 0, w - 1);
                            if (in.depth[p] > best)
                            {
                                best    = in.depth[p];
                                nearest = p;
                            }
                        }
                    const size_t p  = size_t(y) * w + x;
                    // Rounded to half as in the texture, so the comparison with the dilated motion
                    // can be exact.
                    const float  mx = float(static_cast<_Float16>(in.motion[nearest * 2]));
                    const float  my = float(static_cast<_Float16>(in.motion[nearest * 2 + 1]));
                    // Exact as well, since depth is copied between 32-bit float textures and not
                    // computed.
                    depthErrors += depth[p] != best;
                    motionErrors += float(motion[p * 2]) != mx || float(motion[p * 2 + 1]) != my;
                    // Where the pixel's centre was in the previous frame, in pixels. For the
                    // square, moving right by 0.023 * 136 = 3.13 pixels, column 50 lands at 50.5 -
                    // 3.13 = 47.37, which is pixel 47.
                    const float px = float(x) + 0.5f + float(static_cast<_Float16>(mx)) * float(w);
                    const float py = float(y) + 0.5f + float(static_cast<_Float16>(my)) * float(h);
                    // Points that leave the image are dropped. The test comes before the cast,
                    // which would otherwise cut -0.5 to column 0.
                    if (px >= 0.0f && py >= 0.0f && px < float(w) && py < float(h))
                    {
                        uint32_t& target = wantScatter[size_t(py) * w + size_t(px)];
                        uint32_t  bits   = 0;
                        // For non-negative floats the bit patterns sort like the values, so an
                        // integer maximum keeps the greatest depth, which is the nearest surface
                        // when depth is inverted.
                        std::memcpy(&bits, &best, 4);
                        target = std::max(target, bits);
                    }
                }
            EXPECT_EQ(depthErrors, 0);
            EXPECT_EQ(motionErrors, 0);
            EXPECT_TRUE(scatter == wantScatter);
        }

        // The reactive-mask generator on its own: |opaque - final| as luma or largest channel,
        // scaled, optionally of tone-mapped colour and thresholded to a binary value.
        TEST_F(LumZup2GpuTest, ReactiveMaskGeneratorFollowsItsDefinition)
        {
            RunConfig config;
            // Supplies the context that the generator runs in. No frame is dispatched, and the
            // images below belong to the test.
            Zup2Run   run(m_interface, config);
            const uint32_t w = config.renderWidth, h = config.renderHeight;
            Objects   objects;
            HostImage opaque(objects, VK_FORMAT_R16G16B16A16_SFLOAT, w, h, kInputUsage);
            HostImage color(objects, VK_FORMAT_R16G16B16A16_SFLOAT, w, h, kInputUsage);
            HostImage mask(objects, VK_FORMAT_R8_UNORM, w, h, kOutputUsage);
            std::vector<float> before, after;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    // a runs from 0.3 to about 0.8 across the image and b from 0.2 to about 2.2
                    // down it, so blue passes 1 and tone mapping makes a difference.
                    const float a = 0.3f + 0.5f * float(x) / w, b = 0.2f + 2.0f * float(y) / h;
                    before.insert(before.end(), { a, 0.5f * a, 0.25f, 1.0f });
                    // Red stays equal. Green gains 0, 0.15 or 0.3 in columns 8 pixels wide and
                    // blue differs by b - 0.25, so luma and largest channel give different
                    // answers.
                    after.insert(after.end(), { a, 0.5f * a + 0.3f * float((x / 8) % 3) / 2.0f, b, 1.0f });
                }
            WriteHalves(opaque.data, before);
            WriteHalves(color.data, after);

            struct Case
            {
                uint32_t flags;
                float    scale, threshold, binaryValue;
            };
            // As the reference below reads them, 0x1 tone-maps first, 0x4 thresholds and 0x8 takes
            // the largest channel instead of luma. The cases are plain luma, plain largest
            // channel, tone-mapped, and tone-mapped with a threshold.
            const Case cases[] = { { 0x0, 1.5f, 0.0f, 0.0f }, { 0x8, 0.8f, 0.0f, 0.0f }, { 0x1 | 0x8, 2.0f, 0.0f, 0.0f }, { 0x1 | 0x4 | 0x8, 1.0f, 0.2f, 0.9f } };
            for (const Case& c : cases)
            {
                SCOPED_TRACE("flags " + std::to_string(c.flags));
                LumZup2GenerateReactiveDescription d = {};
                d.colorOpaqueOnly = lumGetResourceVK(opaque.image, Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, w, h, LUM_RESOURCE_USAGE_READ_ONLY),
                                                     u"Opaque", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.colorPreUpscale = lumGetResourceVK(color.image, Texture(LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, w, h, LUM_RESOURCE_USAGE_READ_ONLY),
                                                     u"Color", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.outReactive = lumGetResourceVK(mask.image, Texture(LUM_SURFACE_FORMAT_R8_UNORM, w, h, LUM_RESOURCE_USAGE_UAV), u"Reactive",
                                                 LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                d.renderSize[0] = w;
                d.renderSize[1] = h;
                d.scale         = c.scale;
                d.threshold     = c.threshold;
                d.binaryValue   = c.binaryValue;
                d.flags         = c.flags;
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    opaque.RecordUpload(cmd);
                    color.RecordUpload(cmd);
                    // Acts in the first case alone; later cases reuse the mask image as the
                    // readback left it.
                    mask.RecordFirstUse(cmd);
                    d.commandList = cmd;
                    EXPECT_EQ(lumZup2ContextGenerateReactiveMask(run.Context(), &d), LUM_OK);
                    mask.RecordReadback(cmd);
                });
                const auto* got = static_cast<const uint8_t*>(mask.data);
                int         worst = 0;
                for (size_t i = 0; i < size_t(w) * h; ++i)
                {
                    Rgb o, f;
                    for (int k = 0; k < 3; ++k)
                    {
                        // The reference starts from the halves that the textures hold and not from
                        // the floats they were made from.
                        o[k] = double(static_cast<_Float16>(before[i * 4 + k]));
                        f[k] = double(static_cast<_Float16>(after[i * 4 + k]));
                    }
                    if ((c.flags & 0x1) != 0)
                    {
                        // The factor of the reversible tone map, 1 / (1 + largest channel). A
                        // colour whose largest channel is 3 is scaled by 0.25, which keeps the
                        // ratios between its channels.
                        const double so = 1.0 / (1.0 + std::max({ o[0], o[1], o[2] })), sf = 1.0 / (1.0 + std::max({ f[0], f[1], f[2] }));
                        for (int k = 0; k < 3; ++k)
                        {
                            o[k] *= so;
                            f[k] *= sf;
                        }
                    }
                    double difference = 0.0;
                    if ((c.flags & 0x8) != 0)
                        difference = std::max({ std::abs(f[0] - o[0]), std::abs(f[1] - o[1]), std::abs(f[2] - o[2]) });
                    else
                        difference = std::abs((0.2126 * f[0] + 0.7152 * f[1] + 0.0722 * f[2]) - (0.2126 * o[0] + 0.7152 * o[1] + 0.0722 * o[2]));
                    double want = difference * c.scale;
                    // The threshold applies to the scaled difference, and reaching it exactly
                    // counts. The result is then one of two values, whatever the size of the
                    // difference.
                    if ((c.flags & 0x4) != 0)
                        want = want >= c.threshold ? c.binaryValue : 0.0;
                    // The mask is an 8-bit unorm target, which holds 0 to 1, so a larger scaled
                    // difference ends at 1.
                    want = std::clamp(want, 0.0, 1.0);
                    worst = std::max(worst, std::abs(int(got[i]) - int(std::lround(want * 255.0))));
                }
                // One step of 255 is allowed, for half-precision arithmetic in the shader and for
                // rounding at the border between two steps.
                EXPECT_LE(worst, 1);
            }
        }
    } // namespace
} // namespace vessra
