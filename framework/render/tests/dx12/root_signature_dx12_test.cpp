/*
 * Checks how a list of shader binding sets turns into a D3D12 root signature. A RootSignatureDesc
 * records the sets, ComputeRootSignatureLayout orders them into root parameters, and the
 * serialiser takes that record and layout together, so the layout has to be computed after the
 * last set is added. The layout tests read the serialised blob back with the D3D12 deserialiser
 * and compare it with a hand-written list, which needs no device. Further tests cover shader
 * visibility and clashing registers, and the last one builds whole signatures on a device.
 */
#include "dx12_test_fixture.h"

#include "../log_capture.h"

#include "render/dx12/root_signature_dx12.h"
#include "render/sampler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vessra;

namespace
{
    // One root parameter as it should read back; its place in the expected list is its root index.
    // Type decides which fields are compared: a root constant buffer checks only Register,
    // constants check Register and Count, and a table checks all of them. The kSRV given for
    // entries that are not tables is therefore only filler.
    struct ExpectedRoot
    {
        D3D12_ROOT_PARAMETER_TYPE   Type;
        uint32_t                    Register;
        uint32_t                    Count;     // descriptors of a table, values of constants
        D3D12_DESCRIPTOR_RANGE_TYPE RangeType; // tables only
    };

    // The serialised form read back through the runtime's own deserialiser.
    void ExpectSerialised(const RootSignatureDescInternal& record, const RootSignatureLayout& layout,
                          const std::vector<ExpectedRoot>& expected, uint32_t staticSamplers)
    {
        // The layout must have been computed from this same record, because the two describe the
        // same parameters and are serialised as a pair.
        const ComRef<ID3DBlob> blob = SerializeRootSignature(L"Readback", record, layout);
        ComRef<ID3D12RootSignatureDeserializer> deserializer;
        // ASSERT returns from this helper only, so the calling test carries on with its next
        // statement after a failure here.
        ASSERT_TRUE(SUCCEEDED(D3D12CreateRootSignatureDeserializer(blob->GetBufferPointer(), blob->GetBufferSize(),
                                                                    IID_ID3D12RootSignatureDeserializer, deserializer.PutVoid())));
        // The description belongs to the deserialiser, so the pointer is good only while that
        // object lives, which here is to the end of the function.
        const D3D12_ROOT_SIGNATURE_DESC* pDesc = deserializer->GetRootSignatureDesc();
        EXPECT_EQ(pDesc->Flags, static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(0x1D));
        EXPECT_EQ(pDesc->NumStaticSamplers, staticSamplers);
        // Must be fatal: the loop below runs to expected.size() and would read past pParameters if
        // the signature had fewer parameters.
        ASSERT_EQ(pDesc->NumParameters, expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(i);
            const D3D12_ROOT_PARAMETER& parameter = pDesc->pParameters[i];
            // Also fatal, because the parameter is a union and its type says which member may be
            // read. Going on with the wrong type would compare unrelated data.
            ASSERT_EQ(parameter.ParameterType, expected[i].Type);
            switch (parameter.ParameterType)
            {
            case D3D12_ROOT_PARAMETER_TYPE_CBV:
                EXPECT_EQ(parameter.Descriptor.ShaderRegister, expected[i].Register);
                break;
            case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
                EXPECT_EQ(parameter.Constants.ShaderRegister, expected[i].Register);
                EXPECT_EQ(parameter.Constants.Num32BitValues, expected[i].Count);
                break;
            // Reached by descriptor tables, the one remaining type that the expected lists use.
            default:
                // Each set becomes a table with a single range, so range 0 describes the whole
                // table. The check is fatal because the lines below index that range.
                ASSERT_EQ(parameter.DescriptorTable.NumDescriptorRanges, 1u);
                EXPECT_EQ(parameter.DescriptorTable.pDescriptorRanges[0].RangeType, expected[i].RangeType);
                EXPECT_EQ(parameter.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, expected[i].Register);
                EXPECT_EQ(parameter.DescriptorTable.pDescriptorRanges[0].NumDescriptors, expected[i].Count);
                break;
            }
        }
    }

    constexpr D3D12_ROOT_PARAMETER_TYPE   kTable   = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    constexpr D3D12_ROOT_PARAMETER_TYPE   kRootCBV = D3D12_ROOT_PARAMETER_TYPE_CBV;
    constexpr D3D12_DESCRIPTOR_RANGE_TYPE kSRV     = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    constexpr D3D12_DESCRIPTOR_RANGE_TYPE kUAV     = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    constexpr D3D12_DESCRIPTOR_RANGE_TYPE kSampler = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    constexpr D3D12_DESCRIPTOR_RANGE_TYPE kCBV     = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;

    TEST(RootSignatureDX12Test, RootConstantBuffersComeFirstThenTablesByType)
    {
        // Root 0 = b0, 1 = t0..t1, 2 = u0, 3 = s0.
        RootSignatureDesc desc;
        // The texture set is added before the constant buffer on purpose. The constant buffer must
        // still become root 0, so the order cannot simply be the order of the calls.
        desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 2);
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        desc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        desc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);

        const RootSignatureLayout layout = ComputeRootSignatureLayout(*desc.m_pSignatureBindings);
        // FirstBinding is indexed by binding type and holds the root index of the first parameter
        // of that type, or -1 when the description has none, as for the buffer SRVs below.
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::RootConstant)], 0);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::TextureSRV)], 1);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::TextureUAV)], 2);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::Sampler)], 3);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::BufferSRV)], -1);
        for (uint32_t i = 0; i < layout.Bindings.size(); ++i)
            EXPECT_EQ(layout.Bindings[i].BindingIndex, i) << "bindings carry their root parameter index";
        // The final 0 is the number of static samplers. A dynamic sampler set is a descriptor
        // table and does not count as one.
        ExpectSerialised(*desc.m_pSignatureBindings, layout,
                         { { kRootCBV, 0, 1, kSRV }, { kTable, 0, 2, kSRV }, { kTable, 0, 1, kUAV }, { kTable, 0, 1, kSampler } }, 0);

        // Two constant buffers added last still come ahead of every table; an acceleration
        // structure set is a buffer SRV table, grouped with the buffer SRVs.
        RootSignatureDesc second;
        // The six sets should come out as b0 and b1 at roots 0 and 1, t0 at 2, t3 at 3, t1 to t2
        // at 4 and u0 at 5, although the UAV is added first and the constant buffers last.
        second.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        second.AddRTAccelerationStructureSet(3, ShaderBindStage::Compute, 1);
        second.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        second.AddBufferSRVSet(1, ShaderBindStage::Compute, 2);
        second.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        second.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        const RootSignatureLayout secondLayout = ComputeRootSignatureLayout(*second.m_pSignatureBindings);
        // Fatal because the checks below index Bindings directly.
        ASSERT_EQ(secondLayout.Bindings.size(), 6u);
        EXPECT_EQ(secondLayout.Bindings[2].Type, BindingType::TextureSRV);
        // Within one type the order of adding is kept and registers are not sorted: t3 was added
        // before t1, so it takes root 3 and t1 follows at root 4.
        EXPECT_EQ(secondLayout.Bindings[3].Type, BindingType::BufferSRV);
        EXPECT_EQ(secondLayout.Bindings[3].BaseShaderRegister, 3u) << "acceleration structures join the buffer SRVs in order added";
        EXPECT_EQ(secondLayout.Bindings[4].Type, BindingType::BufferSRV);
        // The acceleration structure was filed under BufferSRV, so its own type has no first
        // binding.
        EXPECT_EQ(secondLayout.FirstBinding[static_cast<uint32_t>(BindingType::AccelStruct)], -1);
        ExpectSerialised(*second.m_pSignatureBindings, secondLayout,
                         { { kRootCBV, 0, 1, kSRV }, { kRootCBV, 1, 1, kSRV }, { kTable, 0, 1, kSRV }, { kTable, 3, 1, kSRV },
                           { kTable, 1, 2, kSRV }, { kTable, 0, 1, kUAV } },
                         0);
    }

    TEST(RootSignatureDX12Test, HandMadeConstantTablesAndRootConstantsKeepEachKindTogether)
    {
        // Nothing adds CBV tables or 32-bit constants; a description that carries them still
        // lays out, with root constant buffers, then 32-bit constants, then the tables.
        RootSignatureDesc desc;
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        // A reference to the description's own record, so entries pushed by hand and sets added
        // through desc end up in the same lists, in the order of these statements.
        RootSignatureDescInternal& record = *desc.m_pSignatureBindings;
        // Six 32-bit values at register b4, placed between the two constant buffers so that b0 and
        // b1 come out side by side only if the layout groups them.
        record.Parameters.push_back({ BindingType::Root32BitConstant, D3D12_SHADER_VISIBILITY_ALL, 0, 4, 6 });
        desc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        // Two constant buffer descriptors starting at b5. The range must be pushed before its
        // parameter, which refers to it by index.
        record.Ranges.push_back({ D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 5, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND });
        // A table parameter names its range by position in Ranges. size() - 1 is the range just
        // pushed, and it stays right if more ranges are added earlier in the test.
        record.Parameters.push_back({ BindingType::CBV, D3D12_SHADER_VISIBILITY_ALL, static_cast<uint32_t>(record.Ranges.size() - 1), 5, 0 });
        desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);

        // Expected roots: b0 and b1 at 0 and 1, the six constants at 2, the texture table at 3 and
        // the CBV table at 4. The CBV table was added before the texture set, so tables too are
        // ordered by type.
        const RootSignatureLayout layout = ComputeRootSignatureLayout(record);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::RootConstant)], 0);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::Root32BitConstant)], 2);
        EXPECT_EQ(layout.FirstBinding[static_cast<uint32_t>(BindingType::CBV)], 4);
        EXPECT_EQ(layout.Bindings[2].Count, 6u) << "the count of a constant block is its number of values";
        ExpectSerialised(record, layout,
                         { { kRootCBV, 0, 1, kSRV }, { kRootCBV, 1, 1, kSRV }, { D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, 4, 6, kSRV },
                           { kTable, 0, 1, kSRV }, { kTable, 5, 2, kCBV } },
                         0);

        // A type value the layout does not know. It is added last because the record can no longer
        // be laid out once it holds this entry.
        record.Parameters.push_back({ static_cast<BindingType>(9), D3D12_SHADER_VISIBILITY_ALL, 0, 0, 0 });
        LogCapture log;
        // An unknown type must stop the layout with a fatal log entry and a throw. The capture is
        // created just before the call so that it is listening when the message is logged.
        EXPECT_THROW(ComputeRootSignatureLayout(record), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Unknown or unsuported root parameter type"));
    }

    TEST(RootSignatureDX12Test, VisibilityFollowsTheStages)
    {
        // A root parameter carries one visibility value and not a mask. Vertex or pixel alone can
        // be narrowed to that stage, while a mix of stages, or no stage at all, has to fall back
        // to ALL. Compute uses ALL as well.
        const struct
        {
            ShaderBindStage         Stages;
            D3D12_SHADER_VISIBILITY Expected;
        } cases[] = {
            { ShaderBindStage::Compute, D3D12_SHADER_VISIBILITY_ALL },
            { ShaderBindStage::Vertex, D3D12_SHADER_VISIBILITY_VERTEX },
            { ShaderBindStage::Pixel, D3D12_SHADER_VISIBILITY_PIXEL },
            { ShaderBindStage::Vertex | ShaderBindStage::Pixel, D3D12_SHADER_VISIBILITY_ALL },
            { static_cast<ShaderBindStage>(0), D3D12_SHADER_VISIBILITY_ALL },
            { ShaderBindStage::Vertex | ShaderBindStage::Compute, D3D12_SHADER_VISIBILITY_ALL },
        };
        for (const auto& c : cases)
            EXPECT_EQ(GetDX12ShaderVisibility(c.Stages), c.Expected) << static_cast<uint32_t>(c.Stages);
    }

    TEST(RootSignatureDX12Test, OverlappingRegistersOfOneClassAreRefused)
    {
        RootSignatureDesc desc;
        // Two descriptors from register 1 occupy u1 and u2.
        desc.AddTextureUAVSet(1, ShaderBindStage::Compute, 2);
        desc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1); // t and u registers are apart
        {
            LogCapture log;
            // u2 is already the second register of the texture set. Texture and buffer UAVs share
            // the u registers, so the clash is found across the two kinds, and at the end of a set
            // as well as at its start.
            EXPECT_THROW(desc.AddBufferUAVSet(2, ShaderBindStage::Compute, 1), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"There is already a binding at index 2002."));
        }
        const SamplerDesc samplers[2] = {};
        // Static samplers at s0 and s1. They share the s registers with dynamic samplers, so the
        // dynamic set at s1 below must be refused.
        desc.AddSamplerSet(0, ShaderBindStage::Compute, 2, samplers);
        LogCapture log;
        EXPECT_THROW(desc.AddDynamicSamplerSet(1, ShaderBindStage::Compute, 1), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"There is already a binding at index 1001."));
    }
} // namespace

namespace vessra
{
    using RootSignatureDX12DeviceTest = Dx12Test;

    // Builds through RootSignatureInternal on a real device, so the runtime has to accept the
    // result, which reading back the blob alone does not show.
    TEST_F(RootSignatureDX12DeviceTest, SignaturesBuildOnTheDevice)
    {
        // Every kind of set, static samplers for a graphics pipeline, and one of only static
        // samplers and root constant buffers (no tables at all).
        RootSignatureDesc graphics;
        // The registers are chosen not to overlap: t0 to t1 and t2, u0 and u1, s0 for the dynamic
        // sampler, s1 to s3 for the static ones, and b0 to b1.
        graphics.AddTextureSRVSet(0, ShaderBindStage::Pixel, 2);
        graphics.AddBufferSRVSet(2, ShaderBindStage::Vertex, 1);
        graphics.AddTextureUAVSet(0, ShaderBindStage::Pixel, 1);
        graphics.AddBufferUAVSet(1, ShaderBindStage::Pixel, 1);
        graphics.AddDynamicSamplerSet(0, ShaderBindStage::Pixel, 1);
        const SamplerDesc samplers[3] = {};
        graphics.AddSamplerSet(1, ShaderBindStage::Pixel, 3, samplers);
        // A count of 2 makes two root parameters, b0 and b1, where the other sets make one table
        // however many descriptors they hold.
        graphics.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 2);

        RootSignatureInternal graphicsSignature(L"GraphicsLayout");
        graphicsSignature.BuildOnDevice(Device(), graphics);
        EXPECT_NE(graphicsSignature.GetDX12RootSignature(), nullptr);
        // No pipeline type is passed in; it follows from the description. Vertex and pixel stages
        // give Graphics here, and the compute stages below give Compute.
        EXPECT_EQ(graphicsSignature.GetPipelineType(), PipelineType::Graphics);
        // Two root constant buffers plus five tables: texture SRV, buffer SRV, texture UAV, buffer
        // UAV and dynamic sampler. The static samplers take no root parameter.
        EXPECT_EQ(graphicsSignature.GetBindingDescriptions().size(), 7u);
        EXPECT_EQ(graphicsSignature.GetBindingDescOffset(BindingType::RootConstant), 0);
        EXPECT_EQ(graphicsSignature.GetBindingDescOffset(BindingType::TextureSRV), 2);
        // The sampler table is the last of the seven, after all the resource tables.
        EXPECT_EQ(graphicsSignature.GetBindingDescOffset(BindingType::Sampler), 6);

        RootSignatureDesc noTables;
        noTables.AddSamplerSet(0, ShaderBindStage::Compute, 2, samplers);
        noTables.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        RootSignatureInternal noTablesSignature(L"NoTables");
        noTablesSignature.BuildOnDevice(Device(), noTables);
        EXPECT_NE(noTablesSignature.GetDX12RootSignature(), nullptr);
        EXPECT_EQ(noTablesSignature.GetPipelineType(), PipelineType::Compute);
        // Only b0 is a root parameter, since the two static samplers add none. The check is fatal
        // because element 0 is read next.
        ASSERT_EQ(noTablesSignature.GetBindingDescriptions().size(), 1u);
        EXPECT_EQ(noTablesSignature.GetBindingDescriptions()[0].Type, BindingType::RootConstant);
    }

} // namespace vessra
