/*
 * Blurs the frame's colour target with a selectable algorithm, or runs two algorithms on the same
 * image and shows their difference. Init takes the colour target first, then makes the textures,
 * effect contexts, pipelines and parameter sets, in that order, since later steps use what earlier
 * ones stored. UI callbacks change the settings and rebuild the effect contexts where needed; the
 * baseline pipelines are built once for all combinations and picked by index per frame. Execute
 * copies the colour target into an input texture, which the chosen passes read while they write to
 * the colour target or a comparison texture. Between frames the textures rest in the shader
 * resource state, which the first barriers of the next frame rely on.
 */
#include "blur_render_module.h"

#include "lum_bridge.h"
#include "lum_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/profiler.h"
#include "core/task_manager.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "rendermodules/render_module_environment.h"

#include <deque>
#include <exception>
#include <latch>
#include <mutex>
#include <string>

namespace vessra
{
    namespace
    {
        // One context for the main side and one for the compare side. The same number sizes the
        // scratch memory and is given to the backend interface, so both calls in Init must agree
        // on it.
        constexpr uint32_t kMaxContexts     = 2;
        constexpr uint32_t kSigmaCount      = LUM_BLUR_KERNEL_PERMUTATION_COUNT;
        constexpr uint32_t kKernelSizeCount = LUM_BLUR_KERNEL_SIZE_COUNT;
        constexpr uint32_t kGroupSize       = 8; // numthreads of every pass of the sample's shaders
        // Every weight set and kernel size, so that any UI choice has its pipeline.
        constexpr uint32_t kAllPermutations = (1u << kSigmaCount) - 1;
        constexpr uint32_t kAllKernelSizes  = (1u << kKernelSizeCount) - 1;

        constexpr wchar_t kBaselineShader[] = L"blur_baseline_filters_cs.hlsl";
        constexpr wchar_t kCompareShader[]  = L"blur_compare_filters_cs.hlsl";

        // The position in this list is the algorithm value that the combo boxes store and the code
        // compares with kNone, kLumoraBlur and the rest. It also selects the column of kLabels, so
        // an entry added or moved here must be added or moved there and in the enumeration.
        const std::vector<std::string> kAlgorithms  = { "None", "Lumora Blur", "Single Pass Box Filter", "Multi-pass Separable Filter",
                                                        "Multi-pass Separable Filter Transpose" };
        // The position is passed to the shaders as GAUSSIAN_SIGMA_PERMUTATION and to the effect as
        // a shift of its first permutation flag, so the order carries meaning beyond the text
        // shown.
        const std::vector<std::string> kSigmas      = { "1.6", "2.8", "4.0" };
        // Position k stands for a kernel of 2k + 3 texels: "15x15" is at position 6, and 2 x 6 + 3
        // = 15. Leaving out a size in the middle would make the later names disagree with the
        // pipelines they select.
        const std::vector<std::string> kKernelSizes = { "3x3", "5x5", "7x7", "9x9", "11x11", "13x13", "15x15", "17x17", "19x19", "21x21" };
        const std::vector<std::string> kPrecisions  = { "Use FP16", "Use FP32" };

        // GPU profile labels by algorithm: outside compare mode, main side of compare mode,
        // compare side. The first transpose label is spelled as the report has always named it.
        constexpr const wchar_t* kLabels[3][5] = {
            { L"None", L"LUM Blur", L"BoxFilter", L"MultiPassFilter", L"MultiPassTranposeFilter" },
            { L"None Compare1", L"LUM Blur Compare1", L"BoxFilter Compare1", L"MultiPassFilter Compare1",
              L"MultiPassTransposeFilter Compare1" },
            { L"None Compare2", L"LUM Blur Compare2", L"BoxFilter Compare2", L"MultiPassFilter Compare2",
              L"MultiPassTransposeFilter Compare2" },
        };

        // Size of the texture a pass reads, which for the second transpose pass has width and
        // height swapped.
        struct BaselineConstants
        {
            uint32_t Width;
            uint32_t Height;
        };
        // DifferenceFactor comes from the UI slider and is uploaded anew for each comparison, so
        // moving the slider needs no rebuild.
        struct CompareConstants
        {
            uint32_t Width;
            uint32_t Height;
            float    DifferenceFactor;
        };
        // The structs are uploaded byte for byte and their sizes are declared to the parameter
        // sets, so padding or a new member has to be a deliberate change made together with the
        // shaders' constant buffers.
        static_assert(sizeof(BaselineConstants) == 8 && sizeof(CompareConstants) == 12);

        // Pairs a format with the text that the shaders receive as BLUR_TARGET_FORMAT.
        struct StorageFormat
        {
            ResourceFormat Format;
            const wchar_t* Qualifier;
        };
        // Colour-target formats the passes can write, with the storage qualifier of each.
        constexpr StorageFormat kStorageFormats[] = {
            { ResourceFormat::RGBA16_FLOAT, L"format_rgba16f" },   { ResourceFormat::RGBA32_FLOAT, L"format_rgba32f" },
            { ResourceFormat::RG11B10_FLOAT, L"format_r11f_g11f_b10f" }, { ResourceFormat::RGBA8_UNORM, L"format_rgba8" },
            { ResourceFormat::RGB10A2_UNORM, L"format_rgb10_a2" },
        };

        // Returns null for a format missing from the table; BuildPipelines turns that into a
        // critical error. The pointer refers to a string literal, so it stays valid for the whole
        // run.
        const wchar_t* StorageQualifier(ResourceFormat format)
        {
            for (const StorageFormat& entry : kStorageFormats)
                if (entry.Format == format)
                    return entry.Qualifier;
            return nullptr;
        }

        // Rounds up so that a partly covered group at the right or bottom edge is still
        // dispatched: 1080 gives 135 groups, 1081 gives 136. A size of zero gives zero groups.
        uint32_t Groups(uint32_t size) { return (size + kGroupSize - 1) / kGroupSize; }

        // Brings a UI index into 0 to count - 1: with a count of 10, -1 becomes 0 and 12 becomes
        // 9. The count must not be zero, because count - 1 would wrap around to the largest value.
        uint32_t ClampIndex(int32_t index, uint32_t count)
        {
            // The sign is tested before the cast, since -1 cast to unsigned is huge and would
            // select the last entry instead of the first.
            return index < 0 ? 0u : static_cast<uint32_t>(index) < count ? static_cast<uint32_t>(index) : count - 1;
        }

        // The caller must name the state the texture is really in; nothing here tracks or checks
        // it.
        void Transition(CommandList* pCmdList, Texture* pTexture, ResourceState from, ResourceState to)
        {
            const Barrier barrier = Barrier::Transition(pTexture->GetResource(), from, to);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // One compute pipeline of the sample's shaders, built on a worker.
        struct PipelineJob
        {
            std::wstring                     Name;
            // The two text pointers are not copied, so they must outlive the build; the callers
            // pass literals and constants.
            const wchar_t*                   Shader;
            const wchar_t*                   EntryPoint;
            DefineList                       Defines;
            RootSignature*                   pSignature;
            // Points at the module's own slot for the result. The container holding the slot must
            // not be resized until the job has run.
            std::unique_ptr<PipelineObject>* pResult;
        };

        // Runs on several threads at once without a lock here, which works because each job reads
        // its own description and writes its own result slot.
        void BuildPipeline(PipelineJob& job)
        {
            ShaderBuildDesc shader;
            shader.shader     = job.Shader;
            shader.entryPoint = job.EntryPoint;
            shader.stage      = ShaderStage::Compute;
            shader.model      = ShaderModel::SM6_0;
            shader.defines    = job.Defines;
            PipelineDesc desc;
            desc.SetRootSignature(job.pSignature);
            desc.AddShaderDesc(shader);
            *job.pResult = PipelineObject::CreatePipelineObject(job.Name.c_str(), desc);
        }

        // Each compile and driver build takes tens of milliseconds on a software device, and there
        // are about 240: they run on the task manager's workers. A critical error on a worker is
        // raised again here, on the calling thread.
        void BuildPipelines(std::vector<PipelineJob>& jobs)
        {
            // The framework is tested first because the task manager is reached through it.
            // Without a manager or workers the jobs run on this thread, so the wait below does not
            // depend on a worker that does not exist.
            TaskManager* pTasks = GetFramework() != nullptr ? GetTaskManager() : nullptr;
            if (pTasks == nullptr || pTasks->GetWorkerCount() == 0)
            {
                // An exception leaves this loop at once and the remaining jobs are skipped, unlike
                // the worker path, which finishes all jobs before it throws.
                for (PipelineJob& job : jobs)
                    BuildPipeline(job);
                return;
            }

            // Counts one step per job. With no jobs it starts at zero and the wait returns
            // immediately.
            std::latch         done(static_cast<std::ptrdiff_t>(jobs.size()));
            std::mutex         failureMutex;
            std::exception_ptr failure;
            std::deque<Task>   tasks;
            for (PipelineJob& job : jobs)
            {
                // The task captures the latch, the mutex and the failure by reference, and its
                // parameter points into the caller's vector. All of these stay alive because this
                // function does not return before the latch has reached zero.
                tasks.emplace_back(
                    [&](void* param) {
                        try
                        {
                            BuildPipeline(*static_cast<PipelineJob*>(param));
                        }
                        catch (...)
                        {
                            // Several workers can fail together, so the slot is locked, and the
                            // first stored exception is kept while later ones are dropped.
                            std::lock_guard lock(failureMutex);
                            if (!failure)
                                failure = std::current_exception();
                        }
                        // Reached after success and after a caught exception alike. A path that
                        // skipped it would leave the calling thread waiting for good. It also
                        // comes after the failure is stored, so the waiting thread sees it.
                        done.count_down();
                    },
                    &job);
            }
            pTasks->AddTaskList(tasks);
            done.wait();
            // Read without the lock: all tasks have counted down by now, so none can still write
            // it.
            if (failure)
                std::rethrow_exception(failure);
        }
    } // namespace

    BlurRenderModule::BlurRenderModule()
        : RenderModule(L"BlurRenderModule")
    {
    }

    BlurRenderModule::~BlurRenderModule()
    {
        // The order matters: the UI lets go first, then the GPU goes idle, then contexts,
        // parameter sets and finally textures are released.
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // The UI holds pointers to this module's values.
        env.UnregisterUIElements(m_uiSection);
        // Frames in flight may still read the contexts' pipelines, the sets and the textures,
        // whether or not a context exists.
        if (GetFramework() != nullptr)
            if (Device* pDevice = GetDevice())
                pDevice->FlushAllCommandQueues();
        // Flushes again by itself when a context exists, because it is also called while the
        // module keeps running.
        DestroyContexts();

        // The sets reference the textures: they go first.
        m_compareSet.reset();
        for (uint32_t output = 0; output < kOutputCount; ++output)
        {
            m_directSets[output].reset();
            for (uint32_t pass = 0; pass < 2; ++pass)
            {
                m_separableSets[output][pass].reset();
                m_transposeSets[output][pass].reset();
            }
        }
        // The colour target is not in this list: the module only looked it up from the framework,
        // whereas these five textures were made by CreateTextures.
        for (Texture* pTexture : { m_pInput, m_pCompareOutput1, m_pCompareOutput2, m_pPass1Output, m_pTransposePass1Output })
            if (pTexture != nullptr)
                env.DestroyResource(pTexture->GetResource());
    }

    void BlurRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        m_uiSection = UISection("Blur", UISectionType::Sample);
        // The callback receives the value from before the change, while m_main already holds the
        // new one. The handler compares the two to ignore a repeated choice.
        m_uiSection.RegisterComboElement("Algorithm", &m_main.Algorithm, &kAlgorithms,
                                         [this](void* previous) { OnAlgorithmChanged(*static_cast<int32_t*>(previous)); });
        // Needs no callback: sigma and kernel size are read at each dispatch, and pipelines for
        // all combinations exist already. The last argument ties the control to
        // m_mainSettingsEnabled, which is false while the algorithm is "None".
        m_uiSection.RegisterComboElement("Gaussian Kernel Sigma", &m_main.Sigma, &kSigmas, {}, &m_mainSettingsEnabled);
        m_uiSection.RegisterComboElement("Kernel Size", &m_main.KernelSize, &kKernelSizes, {}, &m_mainSettingsEnabled);
        m_uiSection.RegisterComboElement(
            "Floating Point Math", &m_main.Precision, &kPrecisions,
            [this](void* previous) {
                // Precision is fixed when an effect context is created, so a change needs new
                // contexts. With a baseline algorithm active nothing is rebuilt here, as those
                // pick their FP16 or FP32 pipeline per frame; switching to the effect later
                // recreates the contexts with the precision chosen by then.
                if (*static_cast<int32_t*>(previous) != m_main.Precision && m_main.Algorithm == kLumoraBlur)
                    RecreateContexts();
            },
            &m_mainSettingsEnabled);
        // The settings of the compare side are usable only when compare mode is on and that side
        // has an algorithm other than "None", so both conditions are worked out again on each
        // toggle.
        m_uiSection.RegisterCheckBoxElement("Display the difference between two algorithms.", &m_compareMode,
                                            [this](void*) { m_compareSettingsEnabled = m_compareMode && m_compare.Algorithm != kNone; });
        m_uiSection.RegisterComboElement("Compare Algorithm", &m_compare.Algorithm, &kAlgorithms,
                                         [this](void* previous) { OnCompareAlgorithmChanged(*static_cast<int32_t*>(previous)); },
                                         &m_compareMode);
        m_uiSection.RegisterComboElement("Compare Gaussian Sigma", &m_compare.Sigma, &kSigmas, {}, &m_compareSettingsEnabled);
        m_uiSection.RegisterComboElement("Compare Kernel Size", &m_compare.KernelSize, &kKernelSizes, {}, &m_compareSettingsEnabled);
        m_uiSection.RegisterComboElement(
            "Compare FP Math", &m_compare.Precision, &kPrecisions,
            [this](void* previous) {
                // The same rule as on the main side, tested against the compare side's own
                // algorithm.
                if (*static_cast<int32_t*>(previous) != m_compare.Precision && m_compare.Algorithm == kLumoraBlur)
                    RecreateContexts();
            },
            &m_compareSettingsEnabled);
        m_uiSection.RegisterFloatSliderElement("Diff Factor", &m_differenceFactor, 1.0f, 10.0f, {}, &m_compareMode, false, "%.3f");
        env.RegisterUIElements(m_uiSection);

        // Must precede CreateTextures, BuildPipelines and BuildParameterSets, which take the size,
        // the format and the view from it.
        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"BlurRenderModule: the framework has no colour target.");
        CreateTextures();

        DeviceInternal*              pDevice     = GetDevice()->GetImpl();
        const LumVkDeviceDescription description = { pDevice->VKDevice(), pDevice->VKPhysicalDevice(), nullptr };
        // The memory is a member because the backend is given a pointer into it. Resizing the
        // vector later could move the storage away from under the interface.
        m_scratch.resize(lumGetScratchMemorySizeVK(pDevice->VKPhysicalDevice(), kMaxContexts));
        const LumErrorCode result =
            lumGetInterfaceVK(&m_interface, lumGetDeviceVK(&description), m_scratch.data(), m_scratch.size(), kMaxContexts);
        // A failure is logged and Init goes on: the baseline algorithms do not use this interface,
        // and a context that cannot be created falls back to passing the image through.
        if (result != LUM_OK)
            Log::Write(LogLevel::Error, L"BlurRenderModule: the effects backend could not be set up (error 0x%x).",
                       static_cast<uint32_t>(result));
        CreateContexts();

        // Comes before BuildParameterSets, because the sets are created from the root signatures
        // made here.
        BuildPipelines();
        BuildParameterSets();
        // Set last, once the pipelines and sets that Execute uses exist.
        SetModuleReady(true);
    }

    // Makes the working textures from the colour target's description, so they share its format
    // and the one storage qualifier compiled into the shaders fits them all.
    void BlurRenderModule::CreateTextures()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        const TextureDesc&             color = m_pColorTarget->GetDesc();
        const auto make = [&](const wchar_t* name, bool transposed) {
            TextureDesc desc = color;
            desc.MipCount    = 1;
            desc.Name        = name;
            // The transposed texture holds the image turned on its side: for a 1920 x 1080 target
            // it is 1080 x 1920.
            if (transposed)
                std::swap(desc.Width, desc.Height);
            // The callback repeats the size rule for a change of resolution. It captures the flag
            // by value since it is kept after this function and its locals are gone.
            Texture* pTexture = env.CreateRenderTexture(&desc, [transposed](TextureDesc& d, uint32_t displayWidth, uint32_t displayHeight,
                                                                            uint32_t, uint32_t) {
                d.Width  = transposed ? displayHeight : displayWidth;
                d.Height = transposed ? displayWidth : displayHeight;
            });
            Assert(AssertLevel::Critical, pTexture != nullptr, L"BlurRenderModule: %ls could not be created.", name);
            return pTexture;
        };
        m_pInput                = make(L"BLUR_Input", false);
        m_pCompareOutput1       = make(L"BLUR_ComparisonOutput1", false);
        m_pCompareOutput2       = make(L"BLUR_ComparisonOutput2", false);
        // Both sides of compare mode share the two intermediate textures. That works because the
        // sides are recorded one after the other and each is done reading before the next one
        // writes.
        m_pPass1Output          = make(L"BLUR_Pass1Output", false);
        m_pTransposePass1Output = make(L"BLUR_TransposePass1Output", true);
    }

    void BlurRenderModule::BuildPipelines()
    {
        // Checked before any job is queued, since the pointer is turned into a string for each set
        // of defines below.
        const wchar_t* qualifier = StorageQualifier(m_pColorTarget->GetDesc().Format);
        if (qualifier == nullptr)
            CriticalError(L"BlurRenderModule: the colour target %ls has a format the blur passes cannot write.",
                          m_pColorTarget->GetDesc().Name.c_str());

        // One constant buffer, one source texture and one destination, each at slot 0.
        // BuildParameterSets fills the same slots, so the two must change together.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_rootSignature = RootSignature::CreateRootSignature(L"BlurEffect_RootSignature", signatureDesc);

        // Differs by a second source texture at slot 1, which carries the compare side's image.
        RootSignatureDesc compareDesc;
        compareDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        compareDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        compareDesc.AddTextureSRVSet(1, ShaderBindStage::Compute, 1);
        compareDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_compareRootSignature = RootSignature::CreateRootSignature(L"BlurEffect_CompareRootSignature", compareDesc);

        m_kernelSizeCount = kKernelSizeCount;
        // Number of sigma and kernel size pairs; with three sigmas and ten sizes it is 30.
        const size_t filters = static_cast<size_t>(kSigmaCount) * m_kernelSizeCount;
        // All the vectors get their final size before the jobs take addresses of their elements. A
        // resize after that point would leave the jobs writing through dangling pointers.
        m_boxFilterFP16.resize(filters);
        m_boxFilterFP32.resize(filters);
        // Two entries per pair: the horizontal pass at 2 x index and the vertical pass right after
        // it.
        m_separableFP16.resize(2 * filters);
        m_separableFP32.resize(2 * filters);
        // One entry per pair is enough, as the same pipeline runs for both passes.
        m_transposeFP16.resize(filters);
        m_transposeFP32.resize(filters);

        std::vector<PipelineJob> jobs;
        // The defines come in by value, so adding the target format changes only this job's copy.
        const auto add = [&](const wchar_t* name, const wchar_t* entryPoint, DefineList defines, RootSignature* pSignature,
                             const wchar_t* shader, std::unique_ptr<PipelineObject>* pResult) {
            defines[L"BLUR_TARGET_FORMAT"] = qualifier;
            jobs.push_back({ name, shader, entryPoint, std::move(defines), pSignature, pResult });
        };
        for (uint32_t sigma = 0; sigma < kSigmaCount; ++sigma)
        {
            for (uint32_t kernel = 0; kernel < m_kernelSizeCount; ++kernel)
            {
                // Rows are sigmas and columns are kernel sizes: with ten sizes, sigma 1 and kernel
                // 2 give 1 x 10 + 2 = 12. ExecuteAlgorithm computes the index the same way, and a
                // change to one alone would select the wrong filter.
                const size_t index = sigma * m_kernelSizeCount + kernel;
                for (const bool half : { true, false })
                {
                    // The kernel index becomes an odd width, so there is a centre texel: index 0
                    // gives 3 and index 9 gives 21.
                    DefineList defines = { { L"GAUSSIAN_SIGMA_PERMUTATION", std::to_wstring(sigma) },
                                           { L"KERNEL_DIMENSION", std::to_wstring(2 * kernel + 3) },
                                           { L"HALF_PRECISION", half ? L"1" : L"0" } };

                    // Each family starts from its own copy, so the box filter's define does not
                    // reach the separable shaders.
                    DefineList box                 = defines;
                    box[L"SINGLE_PASS_BOX_FILTER"] = L"1";
                    add(half ? L"SinglePassBoxFilterFP16" : L"SinglePassBoxFilterFP32", L"CSMain_SinglePass_BoxFilter", box,
                        m_rootSignature.get(), kBaselineShader, half ? &m_boxFilterFP16[index] : &m_boxFilterFP32[index]);

                    DefineList separable                      = defines;
                    separable[L"MULTI_PASS_SEPARABLE_FILTER"] = L"1";
                    auto& separablePipelines                  = half ? m_separableFP16 : m_separableFP32;
                    add(half ? L"MultiPassSeparableFilterFP16Pass1" : L"MultiPassSeparableFilterFP32Pass1", L"CSMain_SeparableFilter_X",
                        separable, m_rootSignature.get(), kBaselineShader, &separablePipelines[2 * index]);
                    add(half ? L"MultiPassSeparableFilterFP16Pass2" : L"MultiPassSeparableFilterFP32Pass2", L"CSMain_SeparableFilter_Y",
                        separable, m_rootSignature.get(), kBaselineShader, &separablePipelines[2 * index + 1]);

                    // Built on the separable defines, with the output written transposed. Only the
                    // X entry point is needed: the first pass blurs the rows and turns the image,
                    // and the second blurs what were the columns and turns it back.
                    DefineList transpose        = separable;
                    transpose[L"TRANSPOSE_OUT"] = L"1";
                    add(half ? L"MultiPassSeparableTransposeFilterFP16Pass1" : L"MultiPassSeparableTransposeFilterFP32Pass1",
                        L"CSMain_SeparableFilter_X", transpose, m_rootSignature.get(), kBaselineShader,
                        half ? &m_transposeFP16[index] : &m_transposeFP32[index]);
                }
            }
        }
        // These two lie outside the grid of sigmas and sizes. For three sigmas and ten sizes the
        // loops queue 3 x 10 x 2 x 4 = 240 jobs, and these bring the total to 242.
        add(L"PassThrough", L"CSMain_PassThrough", { { L"PASSTHROUGH", L"1" }, { L"KERNEL_DIMENSION", L"3" } }, m_rootSignature.get(),
            kBaselineShader, &m_passThrough);
        add(L"BlurEffect_ComparisonPipeline", L"MainCS", {}, m_compareRootSignature.get(), kCompareShader, &m_comparePipeline);
        // The qualified name is needed because the member function of the same name hides the free
        // one. The call returns after the jobs have finished, so the vector and the result
        // pointers stay valid throughout.
        vessra::BuildPipelines(jobs);
    }

    // Prepares one set for each pairing of source and destination, so that a frame only has to
    // supply new constants and bind.
    void BlurRenderModule::BuildParameterSets()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        const auto makeSet = [&](const Texture* pSource, const Texture* pDestination) {
            std::unique_ptr<ParameterSet> set = ParameterSet::CreateParameterSet(m_rootSignature.get());
            // Declares the buffer and the size of the range; the place of the actual constants is
            // supplied before each dispatch by UpdateRootConstantBuffer.
            set->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(BaselineConstants), 0);
            set->SetTextureSRV(pSource, TextureDimension::Texture2D, 0, -1, -1, -1);
            set->SetTextureUAV(pDestination, TextureDimension::Texture2D, 0, -1, -1, -1);
            return set;
        };
        for (uint32_t output = 0; output < kOutputCount; ++output)
        {
            const Texture* pDestination     = OutputTexture(static_cast<Output>(output));
            m_directSets[output]            = makeSet(m_pInput, pDestination);
            // The first pass writes the shared intermediate whatever the final output is; only the
            // second pass differs by destination.
            m_separableSets[output][0]      = makeSet(m_pInput, m_pPass1Output);
            m_separableSets[output][1]      = makeSet(m_pPass1Output, pDestination);
            m_transposeSets[output][0]      = makeSet(m_pInput, m_pTransposePass1Output);
            m_transposeSets[output][1]      = makeSet(m_pTransposePass1Output, pDestination);
        }

        // Slot 0 holds the main side's image and slot 1 the compare side's, and the result goes
        // straight to the colour target.
        m_compareSet = ParameterSet::CreateParameterSet(m_compareRootSignature.get());
        m_compareSet->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(CompareConstants), 0);
        m_compareSet->SetTextureSRV(m_pCompareOutput1, TextureDimension::Texture2D, 0, -1, -1, -1);
        m_compareSet->SetTextureSRV(m_pCompareOutput2, TextureDimension::Texture2D, 1, -1, -1, -1);
        m_compareSet->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0, -1, -1, -1);
    }

    // Outputs other than the two comparison textures mean the colour target. Parameter sets and
    // effect dispatches both go through this mapping, so an output means the same texture to each
    // algorithm.
    Texture* BlurRenderModule::OutputTexture(Output output) const
    {
        switch (output)
        {
        case kToCompare1: return m_pCompareOutput1;
        case kToCompare2: return m_pCompareOutput2;
        default:          return m_pColorTarget;
        }
    }

    // Creates only the contexts that do not exist, so it can be called again to retry one that
    // failed earlier.
    void BlurRenderModule::CreateContexts()
    {
        for (uint32_t which = 0; which < kContextCount; ++which)
        {
            BlurContext& context = m_contexts[which];
            if (context.Created)
                continue;
            // Each side has its own precision, which is why two contexts are needed to compare
            // FP16 with FP32 of the same effect.
            const int32_t             precision   = which == kMainContext ? m_main.Precision : m_compare.Precision;
            LumBlurContextDescription description = {};
            description.kernelPermutations        = kAllPermutations;
            description.kernelSizes               = kAllKernelSizes;
            description.floatPrecision   = precision == kFP16 ? LUM_BLUR_FLOAT_PRECISION_16BIT : LUM_BLUR_FLOAT_PRECISION_32BIT;
            description.backendInterface = m_interface;
            const LumErrorCode result    = m_effectCalls.Create(context.Block.get(), &description);
            // A context that failed is neither dispatched nor destroyed: its algorithm passes the
            // image through until a later creation succeeds.
            context.Created = result == LUM_OK;
            if (!context.Created)
                Log::Write(LogLevel::Error, L"BlurRenderModule: lumBlurContextCreate failed for the %ls context (error 0x%x); "
                                            L"\"Lumora Blur\" passes the image through.",
                           which == kMainContext ? L"main" : L"compare", static_cast<uint32_t>(result));
        }
    }

    // Does nothing when no context exists, which spares the costly flush. Otherwise the GPU has to
    // be idle first, as frames in flight may still use the contexts' pipelines.
    void BlurRenderModule::DestroyContexts()
    {
        if (!m_contexts[kMainContext].Created && !m_contexts[kCompareContext].Created)
            return;
        if (GetFramework() != nullptr)
            if (Device* pDevice = GetDevice())
                pDevice->FlushAllCommandQueues();
        for (BlurContext& context : m_contexts)
        {
            if (!context.Created)
                continue;
            m_effectCalls.Destroy(context.Block.get());
            // Clearing the flag lets CreateContexts fill the slot again and makes a second destroy
            // harmless.
            context.Created = false;
        }
    }

    // Replaces both contexts even if one side's setting changed, and waits for the GPU on the way,
    // so it belongs to rare events such as a UI change or a resize, not to each frame.
    void BlurRenderModule::RecreateContexts()
    {
        DestroyContexts();
        CreateContexts();
    }

    void BlurRenderModule::OnAlgorithmChanged(int32_t previous)
    {
        if (previous == m_main.Algorithm)
            return;
        m_mainSettingsEnabled = m_main.Algorithm != kNone;
        // Picks up a precision changed while another algorithm was active, and gives a context
        // that failed earlier another try.
        if (m_main.Algorithm == kLumoraBlur)
            RecreateContexts();
    }

    void BlurRenderModule::OnCompareAlgorithmChanged(int32_t previous)
    {
        if (previous == m_compare.Algorithm)
            return;
        // Compare mode is not tested here, because the combo box that leads to this handler is
        // itself enabled by m_compareMode.
        m_compareSettingsEnabled = m_compare.Algorithm != kNone;
        if (m_compare.Algorithm == kLumoraBlur)
            RecreateContexts();
    }

    void BlurRenderModule::OnResize(const ResolutionInfo& /*resInfo*/)
    {
        // The pool resizes the textures and the sets follow them; the contexts are made anew.
        if (ModuleEnabled())
            RecreateContexts();
    }

    // Expects the colour target, the input and the comparison textures in the shader resource
    // state and leaves them in it again.
    void BlurRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        GPUResource* pColor = m_pColorTarget->GetResource();
        GPUResource* pInput = m_pInput->GetResource();
        {
            // The passes write to the colour target in the usual mode, so they need a separate
            // copy of the image to read from.
            const Barrier toCopy[] = { Barrier::Transition(pInput, ResourceState::ShaderResource, ResourceState::CopyDest),
                                       Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopySource) };
            ResourceBarrier(pCmdList, 2, toCopy);
            const TextureCopyDesc copy(pColor, pInput);
            CopyTextureRegion(pCmdList, &copy);
            const Barrier toWork[] = {
                Barrier::Transition(pInput, ResourceState::CopyDest, ResourceState::ShaderResource),
                Barrier::Transition(pColor, ResourceState::CopySource, ResourceState::UnorderedAccess),
                Barrier::Transition(m_pCompareOutput1->GetResource(), ResourceState::ShaderResource, ResourceState::UnorderedAccess),
                Barrier::Transition(m_pCompareOutput2->GetResource(), ResourceState::ShaderResource, ResourceState::UnorderedAccess),
            };
            // The order of the array matters: the first two barriers are needed in both modes and
            // the last two only for comparison, where the count selects them. Outside compare mode
            // those textures stay in the shader resource state.
            ResourceBarrier(pCmdList, m_compareMode ? 4 : 2, toWork);
        }

        if (!m_compareMode)
            ExecuteAlgorithm(pCmdList, m_main, kToColorTarget);
        else
        {
            // Both sides read the same untouched input, so the second does not blur the first
            // one's result. Each output then becomes readable, as the comparison samples both.
            ExecuteAlgorithm(pCmdList, m_main, kToCompare1);
            Transition(pCmdList, m_pCompareOutput1, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
            ExecuteAlgorithm(pCmdList, m_compare, kToCompare2);
            Transition(pCmdList, m_pCompareOutput2, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
            ExecuteComparison(pCmdList);
        }

        // In both modes the last pass leaves the colour target in the unordered access state, so
        // one barrier serves both.
        Transition(pCmdList, m_pColorTarget, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
    }

    void BlurRenderModule::ExecuteAlgorithm(CommandList* pCmdList, const AlgorithmSettings& settings, Output output)
    {
        // Clamped because the value indexes kLabels, and an index past the row would read beyond
        // the table.
        const uint32_t          algorithm = ClampIndex(settings.Algorithm, static_cast<uint32_t>(kAlgorithms.size()));
        // Lives until the function returns, so the barriers of the intermediate textures fall
        // under the same label as the passes.
        GPUScopedProfileCapture capture(pCmdList, kLabels[output][algorithm]);

        const size_t index = ClampIndex(settings.Sigma, kSigmaCount) * m_kernelSizeCount + ClampIndex(settings.KernelSize, m_kernelSizeCount);
        const bool   half  = settings.Precision == kFP16;
        switch (algorithm)
        {
        case kLumoraBlur:
            ExecuteLumoraBlur(pCmdList, settings, output);
            break;
        case kSinglePassBoxFilter:
            ExecuteBaselinePass(pCmdList, (half ? m_boxFilterFP16 : m_boxFilterFP32)[index].get(), m_directSets[output].get(), m_pInput);
            break;
        case kMultiPassSeparable:
        {
            auto& pipelines = half ? m_separableFP16 : m_separableFP32;
            // The intermediate goes from readable to writable and back around the first pass. The
            // second barrier also makes the second pass wait for the writes it reads, and returns
            // the texture to its resting state for the next use.
            Transition(pCmdList, m_pPass1Output, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
            ExecuteBaselinePass(pCmdList, pipelines[2 * index].get(), m_separableSets[output][0].get(), m_pInput);
            Transition(pCmdList, m_pPass1Output, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
            ExecuteBaselinePass(pCmdList, pipelines[2 * index + 1].get(), m_separableSets[output][1].get(), m_pPass1Output);
            break;
        }
        case kMultiPassSeparableTranspose:
        {
            PipelineObject* pPipeline = (half ? m_transposeFP16 : m_transposeFP32)[index].get();
            Transition(pCmdList, m_pTransposePass1Output, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
            ExecuteBaselinePass(pCmdList, pPipeline, m_transposeSets[output][0].get(), m_pInput);
            Transition(pCmdList, m_pTransposePass1Output, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
            // The source is the transposed texture, so the constants and the group counts follow
            // its swapped size: for a 1920 x 1080 image that is 135 x 240 groups instead of 240 x
            // 135.
            ExecuteBaselinePass(pCmdList, pPipeline, m_transposeSets[output][1].get(), m_pTransposePass1Output);
            break;
        }
        // Covers "None": the image still has to be copied to the output, because the comparison or
        // the next reader expects it there.
        default:
            ExecuteBaselinePass(pCmdList, m_passThrough.get(), m_directSets[output].get(), m_pInput);
            break;
        }
    }

    void BlurRenderModule::ExecuteLumoraBlur(CommandList* pCmdList, const AlgorithmSettings& settings, Output output)
    {
        // The main context serves both the colour target and the first comparison texture; only
        // the second comparison texture uses the compare side's.
        BlurContext& context = m_contexts[output == kToCompare2 ? kCompareContext : kMainContext];
        // The output is written even without a context, so a failed creation shows the unblurred
        // image rather than stale contents.
        if (!context.Created)
        {
            ExecuteBaselinePass(pCmdList, m_passThrough.get(), m_directSets[output].get(), m_pInput);
            return;
        }

        const TextureDesc&         input    = m_pInput->GetDesc();
        LumBlurDispatchDescription dispatch = {};
        dispatch.commandList                = lumGetCommandListVK(pCmdList->GetImpl()->VKCmdBuffer());
        // The effect takes one flag per dispatch, not an index: sigma index 2 shifts the first
        // flag by two. Creation asked for the full masks, so the flags chosen here were requested
        // there.
        dispatch.kernelPermutation          = LUM_BLUR_KERNEL_PERMUTATION_0 << ClampIndex(settings.Sigma, kSigmaCount);
        dispatch.kernelSize                 = LUM_BLUR_KERNEL_SIZE_3x3 << ClampIndex(settings.KernelSize, m_kernelSizeCount);
        dispatch.inputSize[0]               = input.Width;
        dispatch.inputSize[1]               = input.Height;
        // The states given here must match the barriers recorded in Execute: the input is readable
        // and the output is in unordered access.
        dispatch.input  = GetLumResourceFromVessra(m_pInput->GetResource(), L"BLUR_InputSrc", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
        dispatch.output = GetLumResourceFromVessra(OutputTexture(output)->GetResource(), L"BLUR_Output", LUM_RESOURCE_STATE_UNORDERED_ACCESS);
        m_effectCalls.Dispatch(context.Block.get(), &dispatch);
        // The effect records its own commands into this command list, so the framework's view
        // heaps are set again for the passes that follow.
        SetAllResourceViewHeaps(pCmdList);
    }

    // Runs one filter pass over the whole source. The caller must have put the source and the
    // set's destination into the right states, and pSource must be the texture the set reads,
    // since the size comes from it.
    void BlurRenderModule::ExecuteBaselinePass(CommandList* pCmdList, PipelineObject* pPipeline, ParameterSet* pSet, const Texture* pSource)
    {
        const TextureDesc&      source     = pSource->GetDesc();
        const BaselineConstants constants  = { source.Width, source.Height };
        const BufferAddressInfo allocation = GetRenderModuleEnvironment().AllocConstantBuffer(sizeof(constants), &constants);
        // Must come before Bind, so that this pass is bound with the constants just allocated and
        // not with those of an earlier use of the set.
        pSet->UpdateRootConstantBuffer(&allocation, 0);
        pSet->Bind(pCmdList, pPipeline);
        SetPipelineState(pCmdList, pPipeline);
        Dispatch(pCmdList, Groups(source.Width), Groups(source.Height), 1);
    }

    void BlurRenderModule::ExecuteComparison(CommandList* pCmdList)
    {
        GPUScopedProfileCapture capture(pCmdList, L"ComparisonPass");
        const TextureDesc&      color      = m_pColorTarget->GetDesc();
        const TextureDesc&      input      = m_pInput->GetDesc();
        const CompareConstants  constants  = { color.Width, color.Height, m_differenceFactor };
        const BufferAddressInfo allocation = GetRenderModuleEnvironment().AllocConstantBuffer(sizeof(constants), &constants);
        m_compareSet->UpdateRootConstantBuffer(&allocation, 0);
        m_compareSet->Bind(pCmdList, m_comparePipeline.get());
        SetPipelineState(pCmdList, m_comparePipeline.get());
        // The input texture was made with the colour target's size, so these groups cover the same
        // area as the size given in the constants.
        Dispatch(pCmdList, Groups(input.Width), Groups(input.Height), 1);
    }

} // namespace vessra
