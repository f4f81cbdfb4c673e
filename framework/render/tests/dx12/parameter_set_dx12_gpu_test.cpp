#include "../gpu_test_fixture.h"

#include "../log_capture.h"

#include "render/buffer.h"
#include "render/dx12/parameter_set_dx12.h"
#include "render/dx12/root_signature_dx12.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vessra
{
    // Root arguments of parameter sets on the running device.
    using ParameterSetDX12Test = GpuTest;

    TEST_F(ParameterSetDX12Test, ConstantUpdatesKeepOneEntryPerRegister)
    {
        // Nothing adds 32-bit constants, so the description is made by hand: 16 words at b2.
        RootSignatureDesc desc;
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        desc.m_pSignatureBindings->Parameters.push_back({ BindingType::Root32BitConstant, D3D12_SHADER_VISIBILITY_ALL, 0, 2, 16 });
        RootSignatureInternal signature(L"Constants");
        signature.Build(desc);
        ParameterSetInternal set(&signature, nullptr);

        // A caller updating every frame: each update replaces the last, so the set never runs out.
        std::array<uint32_t, 16> words = {};
        for (uint32_t frame = 0; frame < 1000; ++frame)
        {
            words.fill(frame);
            set.UpdateRoot32BitConstant(16, words.data(), 2);
        }
        const std::vector<uint32_t>& latest = set.GetRoot32BitConstants(2);
        ASSERT_EQ(latest.size(), 16u);
        EXPECT_EQ(latest.front(), 999u);
        EXPECT_EQ(latest.back(), 999u);

        const std::array<uint32_t, 4> fewer = { 7, 8, 9, 10 };
        set.UpdateRoot32BitConstant(4, fewer.data(), 2);
        EXPECT_EQ(set.GetRoot32BitConstants(2), std::vector<uint32_t>(fewer.begin(), fewer.end()));

        LogCapture log;
        const std::array<uint32_t, 17> tooMany = {};
        EXPECT_THROW(set.UpdateRoot32BitConstant(17, tooMany.data(), 2), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Cannot set more data that the size of the push constant."));
        EXPECT_THROW(set.UpdateRoot32BitConstant(1, tooMany.data(), 3), int);
    }

    TEST_F(ParameterSetDX12Test, ConstantBufferOffsetsNeedTheirBufferFirst)
    {
        RootSignatureDesc desc;
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 2);
        RootSignatureInternal signature(L"ConstantBuffers");
        signature.Build(desc);
        ParameterSetInternal set(&signature, nullptr);

        // An offset for a register no buffer was given for would have nothing to add to.
        BufferAddressInfo info;
        info.Offset = 256;
        {
            LogCapture log;
            EXPECT_THROW(set.UpdateRootConstantBuffer(&info, 1), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"constant buffer register b1 has no buffer"));
        }
        LogCapture log;
        EXPECT_THROW(set.UpdateRootConstantBuffer(&info, 2), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Could not find RootConstant table containing requested slotIndex"));
    }

} // namespace vessra
