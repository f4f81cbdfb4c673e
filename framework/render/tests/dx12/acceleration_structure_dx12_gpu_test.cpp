// Acceleration structures on Direct3D 12: this runtime has none, so every structure stays inert;
// the instance record keeps the platform's layout for devices that have them.

#include "../gpu_test_fixture.h"

#include "core/math/vector_math.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/dx12/acceleration_structure_dx12.h"
#include "render/dx12/device_dx12.h"
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace vessra
{
    TEST(ASInstanceDx12, RecordsHoldTheFirstThreeRowsAndPackIdWithMask)
    {
        // Columns (X, Y, Z, T): the record's row r is (X[r], Y[r], Z[r], T[r]).
        Mat4 transform;
        transform.Columns[0] = { 1.0f, 2.0f, 3.0f, 0.0f };
        transform.Columns[1] = { 4.0f, 5.0f, 6.0f, 0.0f };
        transform.Columns[2] = { 7.0f, 8.0f, 9.0f, 0.0f };
        transform.Columns[3] = { 10.0f, 11.0f, 12.0f, 1.0f };
        const DX12ASInstance instance = MakeASInstance(transform, 5, 0x1234500);
        const float expected[3][4] = { { 1, 4, 7, 10 }, { 2, 5, 8, 11 }, { 3, 6, 9, 12 } };
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(instance.Transform[row][column], expected[row][column]) << row << "," << column;
        EXPECT_EQ(instance.InstanceIDAndMask, 5u | (0xFFu << 24));
        EXPECT_EQ(instance.HitGroupIndexAndFlags >> 24, 1u); // facing culling off
        EXPECT_EQ(instance.AccelerationStructure, 0x1234500u);
        // Ids keep 24 bits: the mask is never overwritten.
        EXPECT_EQ(MakeASInstance(transform, 0x1FFFFFF, 0).InstanceIDAndMask, 0xFFFFFFFFu);
        EXPECT_EQ(offsetof(DX12ASInstance, AccelerationStructure), 56u);

        struct Case
        {
            uint64_t Size, Aligned;
        };
        for (const Case& c : { Case{ 0, 0 }, Case{ 1, 256 }, Case{ 256, 256 }, Case{ 1000, 1024 } })
            EXPECT_EQ(AlignASSize(c.Size), c.Aligned) << c.Size;
    }

    TEST_F(GpuTest, WithoutAccelerationStructuresMeshStructuresStayInert)
    {
        ASSERT_EQ(GetAccelerationStructureDevice(), nullptr);
        auto pMesh = std::make_unique<Mesh>(L"NoRT", 1);
        pMesh->pBLAS->AddGeometry(pMesh.get()); // a surface without buffers is left out, with its errors
        pMesh->pBLAS->InitBufferResources();
        EXPECT_EQ(pMesh->pBLAS->GetBackingBuffer(), nullptr);
        EXPECT_EQ(pMesh->pBLAS->GetScratchBuffer(), nullptr);

        std::unique_ptr<ASManager> pManager = ASManager::CreateASManager();
        EXPECT_EQ(pManager->GetTLAS()->GetBackingBuffer(), nullptr);
        const Mat4                   identity = Mat4::Identity();
        std::unique_ptr<CommandList> pList    = GetDevice()->CreateCommandList(L"Inert", QueueType::Graphics);
        pMesh->pBLAS->Build(pList.get());
        pManager->PushInstance(pMesh.get(), &identity);
        pManager->Update(pList.get());
        EXPECT_EQ(pManager->GetTLAS()->GetInstanceCount(), 1u);
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
    }

} // namespace vessra
