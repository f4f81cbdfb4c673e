/*
 * Checks how pipeline descriptions turn into Vulkan state, and how the pipelines built from them
 * behave on a real device. The first group of tests needs no device: it fills a PipelineDesc and
 * reads the translated state back through GetImpl, or checks that a wrong request throws an int
 * and, in several cases, logs a fatal message. The second group uses the PipelineGpuTest fixture
 * to compile shaders, create signatures, pipelines and parameter sets, record work through
 * RunOnGraphicsQueue and compare the resulting memory with values computed on the CPU. In those
 * recordings the pipeline is set first, then the parameter set is bound with that same pipeline,
 * then the draw or dispatch follows. The last test makes chosen Vulkan creations fail and expects
 * the matching message.
 */
#include "gpu_readback.h"
#include "log_capture.h"
#include "pipeline_gpu_helpers.h"
#include "recording_device_calls.h"

#include "render/buffer.h"
#include "render/indirect_workload.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "core/string_utils.h"
#include "render/vk/pipeline_desc_vk.h"
#include "render/vk/pipeline_object_vk.h"
#include "render/vk/resource_view_vk.h"
#include "render/vk/shader_compiler_vk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vessra
{
    // [SECTION] Descriptions (no device)

    namespace
    {
        // The scene's attribute kinds; only their values travel through the description.
        constexpr VertexAttributeType kPosition  = static_cast<VertexAttributeType>(0);
        constexpr VertexAttributeType kNormal    = static_cast<VertexAttributeType>(1);
        constexpr VertexAttributeType kTexcoord0 = static_cast<VertexAttributeType>(3);
    } // namespace

    // The three attributes are spread over two slots and listed out of slot order, so the test can
    // tell locations, which follow the list, from bindings, which follow the slots.
    TEST(PipelineDescTest, InputLayoutGivesOneBindingPerSlotAndLocationsInListOrder)
    {
        PipelineDesc desc;
        // Each entry gives the kind, format, slot and byte offset. Slot 0 holds a 12-byte position
        // at offset 0 and an 8-byte texture coordinate at offset 12, while slot 1 holds only a
        // 12-byte normal.
        desc.AddInputLayout({
            { kPosition, ResourceFormat::RGB32_FLOAT, 0, 0 },
            { kNormal, ResourceFormat::RGB32_FLOAT, 1, 0 },
            { kTexcoord0, ResourceFormat::RG32_FLOAT, 0, 12 },
        });
        const PipelineDescInternal& state = *desc.GetImpl();
        // Checked with ASSERT because the lines below index the bindings; a wrong count would make
        // their failures meaningless.
        ASSERT_EQ(state.VertexBindingCount, 2u);
        EXPECT_EQ(state.VertexBindings[0].binding, 0u);
        // The stride is not passed in but derived from the attributes of the slot: 12 bytes for
        // RGB32 plus 8 for RG32 gives 20.
        EXPECT_EQ(state.VertexBindings[0].stride, 20u);
        EXPECT_EQ(state.VertexBindings[1].binding, 1u);
        EXPECT_EQ(state.VertexBindings[1].stride, 12u);
        ASSERT_EQ(state.VertexAttributeCount, 3u);
        // Location 2 belongs to the texture coordinate although its kind has the value 3, so a
        // shader must declare its inputs in list order and not by attribute kind.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(state.VertexAttributes[i].location, i);
        EXPECT_EQ(state.VertexAttributes[2].binding, 0u);
        EXPECT_EQ(state.VertexAttributes[2].offset, 12u);
        EXPECT_EQ(state.VertexAttributes[2].format, VK_FORMAT_R32G32_SFLOAT);

        // Slots beyond the state record are refused rather than written past it.
        EXPECT_THROW(desc.AddInputLayout({ { kPosition, ResourceFormat::RGB32_FLOAT, kMaxVertexBindings, 0 } }), int);
    }

    // Inverted depth swaps the near and far ends of the range, so the ordering comparisons turn
    // round while Never, Equal, NotEqual and Always stay as they are.
    TEST(PipelineDescTest, InvertedDepthMirrorsDepthAndStencilComparisons)
    {
        // One row of the conversion table: the engine's comparison with the Vulkan operation
        // expected for normal and for inverted depth.
        struct Case
        {
            ComparisonFunc Func;
            VkCompareOp    Normal;
            VkCompareOp    Inverted;
        };
        // The rows cover the named comparisons used here and one value past them. That last value,
        // 9, must fall back to NEVER in both modes rather than be cast to some Vulkan operation.
        const Case cases[] = {
            { ComparisonFunc::Never, VK_COMPARE_OP_NEVER, VK_COMPARE_OP_NEVER },
            { ComparisonFunc::Less, VK_COMPARE_OP_LESS, VK_COMPARE_OP_GREATER },
            { ComparisonFunc::Equal, VK_COMPARE_OP_EQUAL, VK_COMPARE_OP_EQUAL },
            { ComparisonFunc::LessEqual, VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL },
            { ComparisonFunc::Greater, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_LESS },
            { ComparisonFunc::NotEqual, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_NOT_EQUAL },
            { ComparisonFunc::GreaterEqual, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL },
            { ComparisonFunc::Always, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_ALWAYS },
            { static_cast<ComparisonFunc>(9), VK_COMPARE_OP_NEVER, VK_COMPARE_OP_NEVER },
        };
        for (const Case& c : cases)
        {
            // Adds the numeric comparison to a failure message, since both expectations sit on the
            // same lines for every row.
            SCOPED_TRACE(static_cast<uint32_t>(c.Func));
            EXPECT_EQ(GetVKCompareOp(c.Func, false), c.Normal);
            EXPECT_EQ(GetVKCompareOp(c.Func, true), c.Inverted);
        }

        // Without a framework inverted depth is off: the stencil faces use the same conversion.
        DepthDesc depth;
        // Only the front face gets a stencil function. The back face is left alone so that its
        // default, ALWAYS, can be checked next to the converted one.
        depth.DepthEnable           = true;
        depth.DepthFunc             = ComparisonFunc::LessEqual;
        depth.StencilEnable         = true;
        depth.FrontFace.StencilFunc = ComparisonFunc::Greater;
        PipelineDesc desc;
        desc.AddDepthState(&depth);
        // LessEqual and Greater come through unmirrored here; with inverted depth the table above
        // would give GREATER_OR_EQUAL and LESS instead.
        EXPECT_EQ(desc.GetImpl()->DepthStencilState.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
        EXPECT_EQ(desc.GetImpl()->DepthStencilState.front.compareOp, VK_COMPARE_OP_GREATER);
        EXPECT_EQ(desc.GetImpl()->DepthStencilState.back.compareOp, VK_COMPARE_OP_ALWAYS);
    }

    // Covers the fixed-function parts of the description: how many colour attachments it counts,
    // what happens to attachments without a blend entry, and how the depth-clip switch maps to
    // Vulkan.
    TEST(PipelineDescTest, FormatsAndBlendStatesKeepUnusedAttachmentsAtDefaults)
    {
        PipelineDesc desc;
        // Defaults: point class, cull back, clockwise.
        EXPECT_EQ(desc.GetImpl()->InputAssemblyState.topology, VK_PRIMITIVE_TOPOLOGY_POINT_LIST);

        const ResourceFormat formats[4] = { ResourceFormat::RGBA8_UNORM, ResourceFormat::RGBA16_FLOAT, ResourceFormat::R32_FLOAT,
                                            ResourceFormat::RG16_FLOAT };
        // Four colour formats are given but only two blend entries follow, so attachments 2 and 3
        // are in use without an entry of their own and must still write all channels.
        desc.AddRenderTargetFormats(4, formats, ResourceFormat::D32_FLOAT);
        BlendDesc blend;
        blend.BlendEnabled          = true;
        blend.SourceBlendColor      = Blend::SrcAlpha;
        blend.DestBlendColor        = Blend::InvSrcAlpha;
        blend.RenderTargetWriteMask = 0xF7; // only the low four bits count
        desc.AddBlendStates({ blend, blend }, false, false);

        // This is a reference into the description and not a copy, so the raster changes made
        // further down are visible through it without fetching the state again.
        const PipelineDescInternal& state = *desc.GetImpl();
        EXPECT_EQ(state.ColorAttachmentCount, 4u);
        EXPECT_EQ(state.DepthFormat, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(state.BlendAttachments[1].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
        // 0xF7 masked with 0xF leaves 0x7, which enables red, green and blue and keeps alpha from
        // being written.
        EXPECT_EQ(state.BlendAttachments[1].colorWriteMask, 0x7u);
        // Runs to the limit of the state record and not just to the four formats in use, so the
        // entries past the used ones are checked for defaults as well.
        for (uint32_t i = 2; i < kMaxRenderTargets; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(state.BlendAttachments[i].blendEnable, VK_FALSE);
            EXPECT_EQ(state.BlendAttachments[i].colorWriteMask, 0xFu);
        }

        // A depth-only pass has no colour attachment, as BeginRaster opens none for it.
        PipelineDesc depthOnly;
        // An Unknown colour format next to a real depth format must count as no attachment, not as
        // one attachment of undefined format. The empty list below has to give the same result.
        depthOnly.AddRasterFormat(ResourceFormat::Unknown, ResourceFormat::D32_FLOAT);
        EXPECT_EQ(depthOnly.GetImpl()->ColorAttachmentCount, 0u);
        depthOnly.AddRasterFormats({}, ResourceFormat::D32_FLOAT);
        EXPECT_EQ(depthOnly.GetImpl()->ColorAttachmentCount, 0u);

        // Created before the failing call so that the fatal message is caught. With neither a
        // colour nor a depth format there is nothing to render to, and the call is refused.
        LogCapture log;
        EXPECT_THROW(depthOnly.AddRasterFormat(ResourceFormat::Unknown, ResourceFormat::Unknown), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"There are no formats to pass to the pipeline description."));

        // A depth-clip switch keeps its usual meaning: clip on, no clamping.
        RasterDesc raster;
        // Vulkan expresses this the other way round: turning clipping off means turning depth
        // clamping on, so the flag is inverted on its way into the state.
        raster.DepthClip = false;
        desc.AddRasterStateDescription(&raster);
        EXPECT_EQ(state.RasterizationState.depthClampEnable, VK_TRUE);
        raster.DepthClip = true;
        desc.AddRasterStateDescription(&raster);
        EXPECT_EQ(state.RasterizationState.depthClampEnable, VK_FALSE);
    }

    // Adding a shader has two effects to keep apart: depth defines are filled into the caller's
    // own object, and the text is copied into the description.
    TEST(PipelineDescTest, ShadersGetDepthDefinesAndOwnTheirText)
    {
        PipelineDesc desc;
        {
            // The caller's strings die before the pipeline is built.
            std::wstring    name  = L"probe.hlsl";
            std::wstring    entry = L"CSMain";
            ShaderBuildDesc shader;
            shader.shader              = name.c_str();
            shader.entryPoint          = entry.c_str();
            shader.stage               = ShaderStage::Compute;
            // Set beforehand to a value the engine would hardly choose, to show that a define
            // given by the caller is kept and only the absent NEAR_DEPTH is filled in.
            shader.defines[L"FAR_DEPTH"] = L"7.0";
            desc.AddShaderDesc(shader);
            EXPECT_EQ(shader.defines[L"FAR_DEPTH"], L"7.0");
            EXPECT_EQ(shader.defines[L"NEAR_DEPTH"], L"0.0");
            // Overwrites both strings before they go out of scope. A description that had kept the
            // raw pointers would now read x and y characters, or freed memory, instead of the
            // original names.
            name.assign(64, L'x');
            entry.assign(64, L'y');
        }
        ASSERT_EQ(desc.GetShaderDescs().size(), 1u);
        // The build description carries plain pointers, and the strings of the inner scope are
        // gone by now, so the comparisons below hold only if the description stores its own text.
        const ShaderBuildDesc build = desc.GetShaderDescs()[0].GetBuildDesc();
        EXPECT_STREQ(build.shader, L"probe.hlsl");
        EXPECT_STREQ(build.entryPoint, L"CSMain");
        EXPECT_EQ(build.additionalArguments, nullptr);
        // The type was never set directly; it follows from the stage of the first shader added.
        EXPECT_EQ(desc.GetPipelineType(), PipelineType::Compute);

        LogCapture      log;
        // The description is already a compute one at this point, so a vertex shader must be
        // refused. The entry point can stay unset because the call fails before anything is
        // compiled.
        ShaderBuildDesc vertex;
        vertex.shader = L"x";
        vertex.stage  = ShaderStage::Vertex;
        EXPECT_THROW(desc.AddShaderDesc(vertex), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Graphics shader has been added a pipeline description that isn't a graphics one."));
    }

    // Precompiled code follows the same rule as shaders to be compiled: the first one fixes the
    // pipeline type, and a later one of the other kind is refused.
    TEST(PipelineDescTest, ShaderBlobsSetTheTypeAndRefuseAMixedDescription)
    {
        // A single word is enough here, because no pipeline is created from the blobs and their
        // contents are never handed to Vulkan.
        const uint32_t words[1] = { 0x07230203 };
        const ShaderBlobDesc computeBlob{ words, sizeof(words), ShaderStage::Compute };
        const ShaderBlobDesc pixelBlob{ words, sizeof(words), ShaderStage::Pixel };

        PipelineDesc compute;
        compute.AddShaderBlobDesc(computeBlob);
        compute.SetWave64(true);
        EXPECT_EQ(compute.GetPipelineType(), PipelineType::Compute);
        EXPECT_TRUE(compute.IsWave64());
        ASSERT_EQ(compute.GetShaderBlobDescs().size(), 1u);
        // Compares addresses and not contents: the description refers to the caller's code without
        // copying it, so that memory must stay alive until the pipeline has been created.
        EXPECT_EQ(compute.GetShaderBlobDescs()[0].pData, words);
        EXPECT_TRUE(compute.GetShaderDescs().empty()) << "blobs are kept apart from shaders to compile";

        // One mixed description: the stage of the shader that fixes the type, the blob that
        // contradicts it, and the message that the refusal must log.
        struct Case
        {
            const char*           Name;
            ShaderStage           First;
            const ShaderBlobDesc* pBlob;
            const wchar_t*        Message;
        };
        const Case cases[] = {
            { "compute blob after a vertex shader", ShaderStage::Vertex, &computeBlob,
              L"Compute shader has been added a pipeline description that isn't a compute one. Terminating due to invalid behavior" },
            { "pixel blob after a compute shader", ShaderStage::Compute, &pixelBlob,
              L"Graphics shader has been added a pipeline description that isn't a graphics one. Terminating due to invalid behavior" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // A fresh description for each case, since the type fixed by the first shader would
            // otherwise carry over to the next one.
            PipelineDesc    desc;
            ShaderBuildDesc first;
            first.shader = L"x";
            first.stage  = c.First;
            desc.AddShaderDesc(first);
            LogCapture log;
            EXPECT_THROW(desc.AddShaderBlobDesc(*c.pBlob), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Message));
            // A refused blob must not be stored either; the check has to come before the add, not
            // after it.
            EXPECT_TRUE(desc.GetShaderBlobDescs().empty());
        }
    }

    // The GPU reads these records straight from a buffer, so each stride must equal the matching
    // Vulkan struct of 32-bit fields: four for a draw (16 bytes), five for an indexed draw (20)
    // and three for a dispatch (12).
    TEST(PipelineDescTest, IndirectWorkloadStridesAreTheVulkanRecordSizes)
    {
        EXPECT_EQ(IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Draw)->GetArgumentStride(), 16u);
        EXPECT_EQ(IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::DrawIndexed)->GetArgumentStride(), 20u);
        EXPECT_EQ(IndirectWorkload::CreateIndirectWorkload(IndirectCommandType::Dispatch)->GetArgumentStride(), 12u);
    }

    // [SECTION] A full-screen triangle into colour and depth

    namespace
    {
        // Width and height differ on purpose of the checks: mixing up the two in an index or a row
        // size gives wrong pixels instead of passing unnoticed.
        constexpr uint32_t kTargetWidth  = 32;
        constexpr uint32_t kTargetHeight = 16;
        constexpr uint32_t kRGBA8Bytes   = 4;

        // The constants of one draw as the shaders read them. Colour fills the first 16 bytes,
        // depth starts the second 16, and the padding completes that group, so the layout matches
        // HLSL's 16-byte packing.
        struct DrawConstants
        {
            float Color[4];
            float Depth;
            float Padding[3];
        };
        // The struct is copied to the GPU byte for byte and its size is passed as the bound range,
        // so a change in layout has to stop the build.
        static_assert(sizeof(DrawConstants) == 32);

        // Converts a colour channel to the byte an 8-bit UNORM target should hold. The value is
        // clamped first and rounded to nearest, so 0.25 becomes 63.75 and then 64, and anything
        // above 1 becomes 255.
        uint8_t Unorm8(float value)
        {
            return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
    } // namespace

    // Fixture for the tests that need a device. It adds the test shader folder, so that shaders
    // can be named by file name alone.
    class PipelineGpuTest : public GpuTest
    {
    protected:
        void SetUp() override
        {
            GpuTest::SetUp();
            UseTestShaderFolder();
        }
    };

    // The shader refuses to compile unless both defines are present, so a valid module already
    // proves that they reached the compiler.
    TEST_F(PipelineGpuTest, ShaderModulesAreCompiledWithTheVulkanDefines)
    {
        ShaderBuildDesc desc;
        // The shader field takes source text here, whereas the drawing tests below put a file name
        // in the same field.
        desc.shader     = L"#if !defined(_VK) || !defined(_HLSL)\n#error the Vulkan defines are missing\n#endif\n"
                          L"RWStructuredBuffer<uint> Output : register(u0);\n"
                          L"[numthreads(1, 1, 1)] void CSMain() { Output[0] = 1u; }\n";
        desc.entryPoint = L"CSMain";
        // A value set by the caller is not respected for this define, unlike FAR_DEPTH in the
        // description test: compiling overwrites it.
        desc.defines[L"_VK"] = L"replaced";
        const VkShaderModule module = CompileShaderModule(desc, nullptr);
        EXPECT_NE(module, VK_NULL_HANDLE);
        // The caller owns the returned module. No pipeline object takes it over here, so it has to
        // be destroyed by hand.
        vkDestroyShaderModule(GetDevice()->GetImpl()->VKDevice(), module, nullptr);
        EXPECT_EQ(desc.defines[L"_VK"], L"");
        EXPECT_EQ(desc.defines[L"_HLSL"], L"");
    }

    // Runs the whole path for precompiled code: compile to words, wrap them as a blob, create the
    // pipeline, dispatch, and read the buffer back. The entry point is called main, since a blob
    // description has no field for a name.
    TEST_F(PipelineGpuTest, PrecompiledComputeBlobRunsFromMain)
    {
        // Code compiled ahead of the pipeline, as an effect's build-time tables hold it.
        ShaderBuildDesc build;
        build.shader     = L"RWStructuredBuffer<uint> Output : register(u0);\n"
                           L"[numthreads(8, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { Output[id.x] = id.x * id.x + 5u; }\n";
        build.entryPoint = L"main";
        build.stage      = ShaderStage::Compute;
        const std::vector<std::wstring>   arguments = GetVulkanShaderArguments(nullptr); // the binding shifts
        const std::unique_ptr<ShaderBlob> pCode     = CompileShader(build, &arguments);
        // The code is dereferenced a few lines below, so a failed compilation must end the test
        // here.
        ASSERT_NE(pCode, nullptr);

        RootSignatureDesc signatureDesc;
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"BlobSignature", signatureDesc);
        PipelineDesc                   pipelineDesc;
        // The size is in bytes, hence the word count times four. The blob points into pCode, which
        // therefore has to outlive the creation of the pipeline.
        pipelineDesc.AddShaderBlobDesc({ pCode->Words().data(), pCode->Words().size() * sizeof(uint32_t), ShaderStage::Compute });
        // Devices without a 64-lane subgroup size ignore the request.
        pipelineDesc.SetWave64(true);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"BlobPipeline", pipelineDesc);

        constexpr uint32_t      kCount = 64;
        // 64 elements of 4 bytes each. The buffer starts in the unordered-access state, so the
        // recording needs no barrier before the dispatch.
        BufferDesc              desc   = BufferDesc::Data(L"BlobOutput", kCount * 4, 4, 0, ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pOut   = Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess);
        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        pSet->SetBufferUAV(pOut.get(), 0);
        RunOnGraphicsQueue([&](CommandList* pList) {
            SetPipelineState(pList, pPipeline.get());
            pSet->Bind(pList, pPipeline.get());
            // The shader handles 8 elements per group, so 64 / 8 = 8 groups write every element
            // once. If kCount were not a multiple of 8, the division would leave the tail
            // unwritten.
            Dispatch(pList, kCount / 8, 1, 1);
        });

        // Reads the buffer by mapping its own allocation instead of copying it, which relies on
        // the memory being host visible and on the dispatch having finished when
        // RunOnGraphicsQueue returns.
        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = pOut->GetResource()->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        ASSERT_EQ(qmbMapMemory(allocator, allocation, &pMapped), VK_SUCCESS);
        const uint32_t* pWords = static_cast<const uint32_t*>(pMapped);
        // The expected value depends on the index, so a shifted or repeated group shows up.
        // Element 3 holds 14 and the last one, 63, holds 3974.
        for (uint32_t i = 0; i < kCount; ++i)
            EXPECT_EQ(pWords[i], i * i + 5u) << i;
        qmbUnmapMemory(allocator, allocation);
    }

    // Draws two full-screen triangles at different depths in one pass. Checking colour and depth
    // afterwards shows that the constants, the depth test and the depth write all worked.
    TEST_F(PipelineGpuTest, FullScreenTriangleWritesColourAndDepthWithTheDepthTest)
    {
        TextureDesc colorDesc = TextureDesc::Tex2D(L"TriangleColor", ResourceFormat::RGBA8_UNORM, kTargetWidth, kTargetHeight, 1, 1,
                                                   ResourceFlags::AllowRenderTarget);
        TextureDesc depthDesc = TextureDesc::Tex2D(L"TriangleDepth", ResourceFormat::D32_FLOAT, kTargetWidth, kTargetHeight, 1, 1,
                                                   ResourceFlags::AllowDepthStencil);
        // Render textures start readable, as the resource pool makes them.
        std::unique_ptr<Texture> pColor = Texture::CreateTexture(&colorDesc, ResourceState::ShaderResource);
        std::unique_ptr<Texture> pDepth = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);

        RasterViewAllocator rasterViews;
        const RasterView*   pColorView = rasterViews.RequestRasterView(pColor.get(), TextureDimension::Texture2D);
        const RasterView*   pDepthView = rasterViews.RequestRasterView(pDepth.get(), TextureDimension::Texture2D);

        RootSignatureDesc signatureDesc;
        // A single constant buffer at register 0, visible to both stages, since the vertex and the
        // pixel shader share one block of constants per draw.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"TriangleSignature", signatureDesc);

        ShaderBuildDesc vertex;
        vertex.shader     = L"fullscreen_probe.hlsl";
        vertex.entryPoint = L"VSMain";
        vertex.stage      = ShaderStage::Vertex;
        // Copied from the vertex description, so both stages come from the same file and differ
        // only in entry point and stage.
        ShaderBuildDesc pixel = vertex;
        pixel.entryPoint      = L"PSMain";
        pixel.stage           = ShaderStage::Pixel;

        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(vertex);
        pipelineDesc.AddShaderDesc(pixel);
        pipelineDesc.SetRootSignature(pSignature.get());
        // These formats must match the textures passed to BeginRaster: Vulkan requires a pipeline
        // to agree with the attachments it renders to.
        pipelineDesc.AddRasterFormats({ ResourceFormat::RGBA8_UNORM }, ResourceFormat::D32_FLOAT);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        RasterDesc raster;
        // The default is to cull back faces. Turning it off keeps the result independent of the
        // winding of the generated triangle.
        raster.CullingMode = CullMode::None;
        pipelineDesc.AddRasterStateDescription(&raster);
        pipelineDesc.AddBlendStates({ BlendDesc{} }, false, false);
        DepthDesc depth;
        depth.DepthEnable      = true;
        depth.DepthWriteEnable = true;
        // With the nearer triangle drawn first, 0.5 passes against the cleared far depth and is
        // stored, and then 0.75 <= 0.5 fails for the second.
        depth.DepthFunc        = ComparisonFunc::LessEqual;
        pipelineDesc.AddDepthState(&depth);
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"TrianglePipeline", pipelineDesc);

        // A draw needs only 32 bytes, but the two blocks are placed a full alignment step apart
        // because a constant buffer may only be bound at aligned offsets.
        constexpr uint32_t   kBlock = MappedConstantBuffer::kBlockAlignment;
        MappedConstantBuffer constants(kBlock * 2);
        // The first triangle passes the cleared depth; the second lies behind it and is rejected.
        const DrawConstants near = { { 1.0f, 0.5f, 0.25f, 1.0f }, 0.5f, {} };
        // The colours contrast with the first draw: were this triangle accepted, red would drop to
        // zero and alpha from 255 to 0.
        const DrawConstants far  = { { 0.0f, 1.0f, 1.0f, 0.0f }, 0.75f, {} };
        constants.Write(0, near);
        constants.Write(kBlock, far);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        // Binds the range of one block, not the whole buffer; the offset set before each draw then
        // moves that 32-byte window.
        pSet->SetRootConstantBufferResource(constants.Resource(), sizeof(DrawConstants), 0);

        RunOnGraphicsQueue([&](CommandList* pList) {
            // Both textures were created readable, so they have to change state before they can be
            // cleared and rendered to.
            const Barrier toTargets[2] = {
                Barrier::Transition(pColor->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
                Barrier::Transition(pDepth->GetResource(), ResourceState::ShaderResource, ResourceState::DepthWrite),
            };
            ResourceBarrier(pList, 2, toTargets);
            const float clearColor[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            const ResourceViewInfo colorInfo = pColorView->GetResourceView();
            const ResourceViewInfo depthInfo = pDepthView->GetResourceView();
            // The clears are recorded before BeginRaster, so the pass starts from black and the
            // far depth.
            ClearRenderTarget(pList, &colorInfo, clearColor);
            ClearDepthStencil(pList, &depthInfo, 0);

            BeginRaster(pList, 1, &pColorView, pDepthView, nullptr);
            SetPipelineState(pList, pPipeline.get());
            SetViewportScissorRect(pList, 0, 0, kTargetWidth, kTargetHeight, 0.0f, 1.0f);
            // Only the topology class is part of the pipeline description; the exact list type is
            // set while recording.
            SetPrimitiveTopology(pList, PrimitiveTopology::TriangleList);
            // Draw 0 reads the block at offset 0 and draw 1 the one at kBlock. The set is bound
            // again after each update, so that the new offset applies to the draw that follows.
            for (uint32_t draw = 0; draw < 2; ++draw)
            {
                BufferAddressInfo info;
                info.Offset = draw * kBlock;
                pSet->UpdateRootConstantBuffer(&info, 0);
                pSet->Bind(pList, pPipeline.get());
                DrawInstanced(pList, 3, 1, 0, 0);
            }
            EndRaster(pList, nullptr);
        });

        // 32 * 16 pixels of 4 bytes make 2048 bytes for each texture, tightly packed without row
        // padding, which the pixel index below depends on.
        const std::vector<uint8_t> colors = ReadBackTexture(pColor.get(), 0, 0, kTargetWidth * kTargetHeight * kRGBA8Bytes);
        const std::vector<uint8_t> depths = ReadBackTexture(pDepth.get(), 0, 0, kTargetWidth * kTargetHeight * sizeof(float));
        for (uint32_t y = 0; y < kTargetHeight; ++y)
        {
            for (uint32_t x = 0; x < kTargetWidth; ++x)
            {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                // The triangle's uv.x runs 0 .. 2 over the target: 0 .. 1 across the screen.
                const float   u     = (x + 0.5f) / kTargetWidth;
                // Rows follow each other without gaps, so pixel (1, 1) has index 33 and its colour
                // starts at byte 132.
                const size_t  pixel = (static_cast<size_t>(y) * kTargetWidth + x);
                const uint8_t* rgba = &colors[pixel * kRGBA8Bytes];
                // The colour grows with u, taken at the pixel centre. At x = 0, u is 0.015625 and
                // red is 4; at x = 31, u is 0.984375 and red is 251. One step of tolerance allows
                // for differences in interpolation and rounding.
                EXPECT_NEAR(rgba[0], Unorm8(near.Color[0] * u), 1);
                EXPECT_NEAR(rgba[1], Unorm8(near.Color[1] * u), 1);
                EXPECT_NEAR(rgba[2], Unorm8(near.Color[2] * u), 1);
                // Alpha is not scaled by u, so it can be compared exactly.
                EXPECT_EQ(rgba[3], Unorm8(near.Color[3]));
                float value = 0.0f;
                // Copied out because the data is a byte array, and reading a float through a cast
                // pointer would break the aliasing rules.
                std::memcpy(&value, &depths[pixel * sizeof(float)], sizeof(float));
                // Finding 0.5 everywhere shows that the first triangle wrote its depth and that
                // the rejected second one did not replace it.
                EXPECT_FLOAT_EQ(value, near.Depth);
            }
        }
    }

    // Uses one depth texture as attachment and shader input at the same time, which works only
    // while nothing writes to it. The first pass prepares two depth regions, and the second is
    // accepted in just one of them.
    TEST_F(PipelineGpuTest, ReadOnlyDepthIsTestedAndSampledInTheSamePass)
    {
        TextureDesc colorDesc = TextureDesc::Tex2D(L"ReadOnlyColor", ResourceFormat::RGBA8_UNORM, kTargetWidth, kTargetHeight, 1, 1,
                                                   ResourceFlags::AllowRenderTarget);
        TextureDesc depthDesc = TextureDesc::Tex2D(L"ReadOnlyDepth", ResourceFormat::D32_FLOAT, kTargetWidth, kTargetHeight, 1, 1,
                                                   ResourceFlags::AllowDepthStencil);
        std::unique_ptr<Texture> pColor = Texture::CreateTexture(&colorDesc, ResourceState::ShaderResource);
        std::unique_ptr<Texture> pDepth = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);

        RasterViewAllocator rasterViews;
        const RasterView*   pColorView = rasterViews.RequestRasterView(pColor.get(), TextureDimension::Texture2D);
        const RasterView*   pDepthView = rasterViews.RequestRasterView(pDepth.get(), TextureDimension::Texture2D);

        // One signature for both passes: constants, and the depth target as a texture.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        // The depth texture is visible to the pixel stage alone, at texture register 0. The pass
        // that writes depth shares this signature.
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"ReadOnlyDepthSignature", signatureDesc);

        // Builds the two pipelines with the same signature and formats, so that one parameter set
        // can be bound with either. They differ only in shader file, depth write and comparison.
        const auto makePipeline = [&](const wchar_t* shader, bool depthWrite, ComparisonFunc func) {
            ShaderBuildDesc vertex;
            vertex.shader     = shader;
            vertex.entryPoint = L"VSMain";
            vertex.stage      = ShaderStage::Vertex;
            ShaderBuildDesc pixel = vertex;
            pixel.entryPoint      = L"PSMain";
            pixel.stage           = ShaderStage::Pixel;
            PipelineDesc desc;
            desc.AddShaderDesc(vertex);
            desc.AddShaderDesc(pixel);
            desc.SetRootSignature(pSignature.get());
            desc.AddRasterFormats({ ResourceFormat::RGBA8_UNORM }, ResourceFormat::D32_FLOAT);
            desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
            RasterDesc raster;
            raster.CullingMode = CullMode::None;
            desc.AddRasterStateDescription(&raster);
            desc.AddBlendStates({ BlendDesc{} }, false, false);
            DepthDesc depth;
            depth.DepthEnable      = true;
            // Must be false for the pass that samples the depth, since its attachment is then in a
            // read-only state.
            depth.DepthWriteEnable = depthWrite;
            depth.DepthFunc        = func;
            desc.AddDepthState(&depth);
            return PipelineObject::CreatePipelineObject(L"ReadOnlyDepthPipeline", desc);
        };
        std::unique_ptr<PipelineObject> pWrite = makePipeline(L"fullscreen_probe.hlsl", true, ComparisonFunc::LessEqual);
        // GreaterEqual accepts the draw where the stored depth is at most its own, the reverse of
        // the usual test. Drawn at 0.75, it passes over 0.5 and fails over the cleared 1.0.
        std::unique_ptr<PipelineObject> pRead  = makePipeline(L"readonly_depth_probe.hlsl", false, ComparisonFunc::GreaterEqual);

        constexpr uint32_t   kBlock = MappedConstantBuffer::kBlockAlignment;
        MappedConstantBuffer constants(kBlock * 2);
        const DrawConstants  written = { { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f, {} };
        // Green 0.2 gives 51 in the target. Alpha is 0 here, yet accepted pixels are expected to
        // read 255, so the alpha seen there does not come from these constants.
        const DrawConstants  tested  = { { 0.0f, 0.2f, 0.0f, 0.0f }, 0.75f, {} };
        constants.Write(0, written);
        constants.Write(kBlock, tested);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        pSet->SetRootConstantBufferResource(constants.Resource(), sizeof(DrawConstants), 0);
        // Names the same texture that is bound as depth attachment, which is what makes the second
        // pass read what it tests against.
        pSet->SetTextureSRV(pDepth.get(), TextureDimension::Texture2D, 0);

        constexpr uint32_t kHalfWidth = kTargetWidth / 2;
        RunOnGraphicsQueue([&](CommandList* pList) {
            // Pass 1 writes depth 0.5 over the left half; the right half keeps the far clear.
            const Barrier toTargets[2] = {
                Barrier::Transition(pColor->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
                Barrier::Transition(pDepth->GetResource(), ResourceState::ShaderResource, ResourceState::DepthWrite),
            };
            ResourceBarrier(pList, 2, toTargets);
            const float clearColor[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            ClearRenderTarget(pList, pColorView, clearColor);
            ClearDepthStencil(pList, pDepthView, 0);
            BeginRaster(pList, 1, &pColorView, pDepthView, nullptr);
            SetPipelineState(pList, pWrite.get());
            // Viewport and scissor are both limited to the 16 left columns, so the full-screen
            // triangle touches only that half.
            SetViewportScissorRect(pList, 0, 0, kHalfWidth, kTargetHeight, 0.0f, 1.0f);
            SetPrimitiveTopology(pList, PrimitiveTopology::TriangleList);
            BufferAddressInfo info;
            // The info still has its default offset here, which selects the first block with the
            // values named written.
            pSet->UpdateRootConstantBuffer(&info, 0);
            pSet->Bind(pList, pWrite.get());
            DrawInstanced(pList, 3, 1, 0, 0);
            EndRaster(pList, nullptr);

            // Pass 2 tests against that depth while its shader reads it.
            const Barrier toReadOnly =
                Barrier::Transition(pDepth->GetResource(), ResourceState::DepthWrite, ResourceState::DepthShaderResource);
            // Must come between the passes: it makes the depth written by pass 1 visible to both
            // the depth test and the shader reads, in a state that permits the two together.
            ResourceBarrier(pList, 1, &toReadOnly);
            // Nothing is cleared before this pass, because it depends on the colour and depth left
            // by the first one.
            BeginRaster(pList, 1, &pColorView, pDepthView, nullptr);
            SetPipelineState(pList, pRead.get());
            SetViewportScissorRect(pList, 0, 0, kTargetWidth, kTargetHeight, 0.0f, 1.0f);
            // Moves on to the second block, so this draw uses depth 0.75 and the green colour.
            info.Offset = kBlock;
            pSet->UpdateRootConstantBuffer(&info, 0);
            pSet->Bind(pList, pRead.get());
            DrawInstanced(pList, 3, 1, 0, 0);
            EndRaster(pList, nullptr);

            // Each barrier has to name the state the texture is really in. Depth therefore leaves
            // from the read-only state and not from DepthWrite.
            const Barrier toRead[2] = {
                Barrier::Transition(pColor->GetResource(), ResourceState::RenderTargetResource, ResourceState::ShaderResource),
                Barrier::Transition(pDepth->GetResource(), ResourceState::DepthShaderResource, ResourceState::ShaderResource),
            };
            ResourceBarrier(pList, 2, toRead);
        });

        const std::vector<uint8_t> colors = ReadBackTexture(pColor.get(), 0, 0, kTargetWidth * kTargetHeight * kRGBA8Bytes);
        const std::vector<uint8_t> depths = ReadBackTexture(pDepth.get(), 0, 0, kTargetWidth * kTargetHeight * sizeof(float));
        for (uint32_t y = 0; y < kTargetHeight; ++y)
        {
            for (uint32_t x = 0; x < kTargetWidth; ++x)
            {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                const bool     left   = x < kHalfWidth;
                // The depth expected from pass 1: 0.5 in columns 0 to 15 and the far clear value
                // of 1.0 in the rest.
                const float    stored = left ? written.Depth : 1.0f;
                const size_t   pixel  = static_cast<size_t>(y) * kTargetWidth + x;
                const uint8_t* rgba   = &colors[pixel * kRGBA8Bytes];
                // 0.75 >= stored only on the left, where the draw shows the depth it sampled.
                const bool     passes = tested.Depth >= stored;
                // Guards the test's own numbers: 0.75 >= 0.5 holds on the left and 0.75 >= 1.0
                // fails on the right, so a changed constant cannot quietly empty one of the
                // branches.
                EXPECT_EQ(passes, left);
                if (passes)
                {
                    // Red carries the depth that the shader sampled: 0.5 becomes 128, within one
                    // step.
                    EXPECT_NEAR(rgba[0], Unorm8(stored), 1);
                    EXPECT_NEAR(rgba[1], Unorm8(tested.Color[1]), 1);
                    // Pass 1 drew in blue, so a zero here shows that the second draw replaced its
                    // colour.
                    EXPECT_EQ(rgba[2], 0);
                    EXPECT_EQ(rgba[3], 255);
                }
                else
                {
                    // On the right neither pass drew anything that was kept, so the black,
                    // transparent clear colour remains.
                    EXPECT_EQ(rgba[0], 0);
                    EXPECT_EQ(rgba[3], 0);
                }
                // The read-only pass leaves the depth as pass 1 stored it.
                float value = 0.0f;
                std::memcpy(&value, &depths[pixel * sizeof(float)], sizeof(float));
                EXPECT_FLOAT_EQ(value, stored);
            }
        }
    }

    // Makes one kind of Vulkan call fail at a time and checks that the engine stops with a message
    // naming the step, and in most cases the object, that failed.
    TEST_F(PipelineGpuTest, RefusedCreationsAreFatalWithAMessage)
    {
        ShaderBuildDesc compute;
        compute.shader     = L"parameter_set_probe.hlsl";
        compute.entryPoint = L"CSMain";
        compute.stage      = ShaderStage::Compute;
        compute.model      = ShaderModel::SM6_0;
        ShaderBuildDesc vertex;
        vertex.shader     = L"fullscreen_probe.hlsl";
        vertex.entryPoint = L"VSMain";
        vertex.stage      = ShaderStage::Vertex;
        ShaderBuildDesc pixel = vertex;
        pixel.entryPoint      = L"PSMain";
        pixel.stage           = ShaderStage::Pixel;

        // Declares the resources for the compute probe: a texture, two kinds of buffer, a sampler
        // and two constant buffers. A register number may repeat between kinds, as with the
        // texture and the sampler at 0.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        RootSignatureDesc graphicsSignatureDesc;
        graphicsSignatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);

        const auto makeSignature = [&] { return RootSignature::CreateRootSignature(L"RefusedSignature", signatureDesc); };
        // Creates a new signature on each call, so a refusal meets fresh creations and not objects
        // left from an earlier case. The signature dies on return, which is fine here because the
        // cases discard the pipeline without using it.
        const auto makeCompute   = [&] {
            std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"RefusedSignature", signatureDesc);
            PipelineDesc                   desc;
            desc.AddShaderDesc(compute);
            desc.SetRootSignature(pSignature.get());
            return PipelineObject::CreatePipelineObject(L"RefusedCompute", desc);
        };
        // The graphics counterpart has one colour target and no depth. Raster, blend and depth
        // states keep their defaults, as the pipeline only has to be created and never draws.
        const auto makeGraphics = [&] {
            std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"RefusedSignature", graphicsSignatureDesc);
            PipelineDesc                   desc;
            desc.AddShaderDesc(vertex);
            desc.AddShaderDesc(pixel);
            desc.SetRootSignature(pSignature.get());
            desc.AddRasterFormats({ ResourceFormat::RGBA8_UNORM }, ResourceFormat::Unknown);
            desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
            return PipelineObject::CreatePipelineObject(L"RefusedGraphics", desc);
        };

        // One failure: the Vulkan object type whose call is refused, the action that leads to it,
        // and the fatal message expected.
        struct Case
        {
            const char*                 Name;
            VkObjectType                Refused;
            // The actions hold references to this test's local variables, so they must not be kept
            // or called beyond it.
            std::function<void()>       Create;
            const wchar_t*              Message;
        };
        // Compute and graphics pipelines share one Vulkan object type, so only the action and the
        // message tell them apart. A mapping has no type of its own and is listed under the device
        // memory it maps.
        const Case cases[] = {
            { "descriptor set layout", VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, [&] { makeSignature(); },
              L"Failed to create the descriptor set layout of root signature RefusedSignature" },
            { "pipeline layout", VK_OBJECT_TYPE_PIPELINE_LAYOUT, [&] { makeCompute(); },
              L"Failed to create pipeline layout! (root signature RefusedSignature)" },
            { "shader module", VK_OBJECT_TYPE_SHADER_MODULE, [&] { makeCompute(); }, L"failed to create shader module!" },
            { "compute pipeline", VK_OBJECT_TYPE_PIPELINE, [&] { makeCompute(); }, L"Failed to create compute pipeline! (RefusedCompute)" },
            { "graphics pipeline", VK_OBJECT_TYPE_PIPELINE, [&] { makeGraphics(); },
              L"Failed to create graphics pipeline! (RefusedGraphics)" },
            { "upload heap mapping", VK_OBJECT_TYPE_DEVICE_MEMORY, [] { UploadHeap::CreateUploadHeap(); },
              L"Failed to map the upload heap" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Made once without a refusal: the shaders compile and the objects work here.
            if (c.Refused != VK_OBJECT_TYPE_DEVICE_MEMORY && c.Refused != VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT)
                c.Create();
            // Both helpers are created after the unrefused run and live for one iteration, so the
            // refusal neither disturbs that run nor reaches the next case.
            LogCapture           log;
            RecordingDeviceCalls calls(GetDevice()->GetImpl());
            // Only this type is refused. The creations that come before it in the same action
            // still succeed, so the failure occurs at the intended step.
            calls.Refused = { c.Refused };
            EXPECT_THROW(c.Create(), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Message)) << WStringToString(c.Message);
        }
    }

} // namespace vessra
