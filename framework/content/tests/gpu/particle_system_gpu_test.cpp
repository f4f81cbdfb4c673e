// A particle spawner's GPU objects made for real through the resource pool: the simulation
// buffers, the uploaded quad index list and the random texture, separate for each spawner.
#include "content/particle_system.h"
#include "core/tests/test_working_folder.h"
#include "render/tests/gpu_readback.h"

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "render/buffer.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"
#include "render/upload_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vessra
{
    // Declared by hand instead of through a header, so it must be kept in step with its
    // definition.
    uint32_t GetValidationMessageCount(); // vk/device_vk.cpp

    namespace
    {
        // The services a spawner's objects need, with the configured upload heap: the random
        // texture alone is 16 MiB, more than the shared GPU test fixture's heap holds.
        class ParticleFramework final : public Framework
        {
        public:
            ParticleFramework()
                : Framework(&kParams)
            {
                // Set before the device is created, because Vulkan fixes its layers when the
                // instance is made. GetConfig() can be used here since the Framework base is
                // already built.
                GetConfig()->CpuValidationLayerEnabled = true;
                // The device comes first; the upload heap and the resource pool are built on it.
                m_device              = Device::CreateDevice();
                m_uploadHeap          = UploadHeap::CreateUploadHeap();
                m_dynamicResourcePool = std::make_unique<DynamicResourcePool>();
            }

            ~ParticleFramework() override
            {
                // Waits until the GPU has finished, then releases in reverse order of creation, so
                // that nothing in use is freed and the device goes last.
                m_device->FlushAllCommandQueues();
                m_dynamicResourcePool.reset();
                m_uploadHeap.reset();
                m_device.reset();
            }

        private:
            // Static, because the base constructor receives a pointer to the parameters before any
            // non-static member of this class exists.
            static inline FrameworkInitParamsInternal kHeadless{ true };
            static inline const FrameworkInitParams   kParams{ L"Particle GPU Test", L"", &kHeadless };
        };

        struct ExpectedBuffer
        {
            // Follows the spawner's name in the resource name: spawner Fire has
            // Fire_DeadListBuffer.
            const wchar_t* Suffix;
            uint32_t       BytesPerParticle; // the size is this times the particle count, plus Extra
            uint32_t       Extra;
            uint32_t       Stride;
            // Checked both ways: the indirect flag must be set where this is true and absent
            // elsewhere.
            bool           Indirect;
        };

        // Must keep the order of SimulationBuffers, as CheckSpawners pairs the two lists by index.
        // A row with 0 bytes per particle has a fixed size: the indirect arguments take 20 bytes,
        // five 32-bit words, whatever the particle count. The dead list takes 4 bytes per particle
        // and 4 more.
        const ExpectedBuffer kExpectedBuffers[] = {
            { L"_ParticleBufferA", 32, 0, 32, false },
            { L"_ParticleBufferB", 48, 0, 48, false },
            { L"_PackedViewSpaceParticlePositions", 8, 0, 8, false },
            { L"_MaxRadiusBuffer", 4, 0, 4, false },
            { L"_DeadListBuffer", 4, 4, 4, false },
            { L"_AliveIndexBuffer", 4, 0, 4, false },
            { L"_AliveDistanceBuffer", 4, 0, 4, false },
            { L"_AliveCountBuffer", 0, 4, 4, false },
            { L"_IndirectArgsBuffer", 0, 20, 20, true },
        };

        std::vector<Buffer*> SimulationBuffers(const ParticleSystem& system)
        {
            return { system.ParticleBufferA,     system.ParticleBufferB,  system.PackedViewSpaceParticlePositions,
                     system.MaxRadiusBuffer,     system.DeadListBuffer,   system.AliveIndexBuffer,
                     system.AliveDistanceBuffer, system.AliveCountBuffer, system.IndirectArgsBuffer };
        }

        // One default emitter; fields not set here keep their defaults.
        ParticleSpawnerDesc Spawner(const wchar_t* name)
        {
            ParticleSpawnerDesc desc;
            desc.Name = name;
            desc.Emitters.resize(1);
            return desc;
        }

        // The mapped bytes of a buffer; empty when its memory is not host-visible.
        std::vector<uint8_t> MappedBytes(const Buffer* pBuffer, size_t count)
        {
            QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
            QmbAllocation allocation = pBuffer->GetResource()->GetImpl()->GetAllocation();
            void*         pData      = nullptr;
            if (qmbMapMemory(allocator, allocation, &pData) != VK_SUCCESS || pData == nullptr)
                return {};
            // Adds the buffer's offset within the allocation. The caller must keep count within
            // the size of the buffer, as it is not checked here.
            const uint8_t* pBytes = static_cast<const uint8_t*>(pData) + pBuffer->GetAddressInfo().Offset;
            std::vector<uint8_t> bytes(pBytes, pBytes + count);
            qmbUnmapMemory(allocator, allocation);
            return bytes;
        }

        // Each spawner's own objects, named after it, as the simulation and drawing expect them.
        void CheckSpawners(const ParticleSystem& fire, const ParticleSystem& smoke)
        {
            // Collects the address of each object checked. A set drops duplicates, so an object
            // shared by the two spawners would lower the final count.
            std::set<const void*> objects;
            for (const ParticleSystem* system : { &fire, &smoke })
            {
                SCOPED_TRACE(std::string(system->Name.begin(), system->Name.end()));
                const std::vector<Buffer*> buffers = SimulationBuffers(*system);
                for (size_t i = 0; i < buffers.size(); ++i)
                {
                    const ExpectedBuffer& expected = kExpectedBuffers[i];
                    SCOPED_TRACE(std::string(expected.Suffix, expected.Suffix + std::wcslen(expected.Suffix)));
                    // A failed ASSERT returns from this function alone; the test then still
                    // destroys the spawners and compares the validation messages.
                    ASSERT_NE(buffers[i], nullptr);
                    ASSERT_NE(buffers[i]->GetResource(), nullptr);
                    const BufferDesc& desc = buffers[i]->GetDesc();
                    EXPECT_EQ(desc.Name, system->Name + expected.Suffix);
                    EXPECT_EQ(desc.Size, expected.BytesPerParticle * kMaxParticles + expected.Extra);
                    EXPECT_EQ(desc.Stride, expected.Stride);
                    EXPECT_TRUE(HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess));
                    EXPECT_EQ(HasFlag(desc.Flags, ResourceFlags::AllowIndirect), expected.Indirect);
                    // Still in the initial state: these buffers are filled by the simulation
                    // later, unlike the index buffer and the texture below, which are uploaded.
                    EXPECT_EQ(buffers[i]->GetResource()->GetCurrentResourceState(), ResourceState::Common);
                    objects.insert(buffers[i]);
                }

                // One quad per particle: quad q uses vertices 4q + 0, 1, 2, 2, 1, 3.
                ASSERT_NE(system->IndexBuffer, nullptr);
                EXPECT_EQ(system->IndexBuffer->GetDesc().Name, system->Name + L"_IndexBuffer");
                EXPECT_EQ(system->IndexBuffer->GetDesc().Format, ResourceFormat::R32_UINT);
                // Six indices of 4 bytes for each particle.
                EXPECT_EQ(system->IndexBuffer->GetDesc().Size, kMaxParticles * 6u * 4u);
                EXPECT_EQ(system->IndexBuffer->GetResource()->GetCurrentResourceState(), ResourceState::IndexBufferResource);
                objects.insert(system->IndexBuffer);
                const size_t               indexBytes = static_cast<size_t>(kMaxParticles) * 6 * 4;
                const std::vector<uint8_t> bytes      = MappedBytes(system->IndexBuffer, indexBytes);
                // Elsewhere an unmappable index buffer is accepted without a skip, so the texture
                // checks still run.
                if (bytes.empty())
                {
                    // lavapipe's one memory type is host-visible: there this must not be skipped.
                    ASSERT_EQ(GetDevice()->GetDeviceName().find(L"llvmpipe"), std::wstring::npos) << "could not map the index buffer";
                }
                else
                {
                    std::vector<uint32_t> indices(bytes.size() / 4);
                    std::memcpy(indices.data(), bytes.data(), bytes.size());
                    // Samples the start, the middle and the end; the last quad would reveal an
                    // upload cut short. Quad 1000 must read 4000, 4001, 4002, 4002, 4001, 4003.
                    for (uint32_t quad : { 0u, 1u, 1000u, kMaxParticles - 1 })
                    {
                        const uint32_t* q = indices.data() + static_cast<size_t>(quad) * 6;
                        const uint32_t  v = quad * 4;
                        EXPECT_EQ(std::vector<uint32_t>(q, q + 6), (std::vector<uint32_t>{ v, v + 1, v + 2, v + 2, v + 1, v + 3 }))
                            << "quad " << quad;
                    }
                }

                // Random values in [-1, 1] in every channel, not one repeated value.
                ASSERT_NE(system->RandomTexture, nullptr);
                const TextureDesc& texture = system->RandomTexture->GetDesc();
                EXPECT_EQ(texture.Name, system->Name + L"_RadomTexture");
                EXPECT_EQ(texture.Format, ResourceFormat::RGBA32_FLOAT);
                EXPECT_EQ(texture.Width, kParticleRandomTextureSize);
                EXPECT_EQ(texture.Height, kParticleRandomTextureSize);
                EXPECT_EQ(system->RandomTexture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
                objects.insert(system->RandomTexture);
                const size_t               texels = static_cast<size_t>(kParticleRandomTextureSize) * kParticleRandomTextureSize;
                // Four 32-bit floats make 16 bytes per texel.
                const std::vector<uint8_t> pixels = ReadBackTexture(system->RandomTexture, 0, 0, texels * 16);
                std::vector<float>         values(texels * 4);
                std::memcpy(values.data(), pixels.data(), values.size() * sizeof(float));
                const auto [low, high] = std::minmax_element(values.begin(), values.end());
                EXPECT_GE(*low, -1.0f);
                EXPECT_LE(*high, 1.0f);
                // Guards against a constant or narrow fill, which would pass the two range checks
                // above. Among millions of uniform values some fall within 0.01 of each end with
                // near certainty.
                EXPECT_LT(*low, -0.99f) << "values spread over the whole range";
                EXPECT_GT(*high, 0.99f);
                // Summed in double, since a float total over millions of values would lose the
                // small contributions.
                double sum = 0.0;
                for (float value : values)
                    sum += value;
                // For about four million uniform values in [-1, 1] the mean strays from zero by
                // roughly 0.0003, so 0.01 leaves ample room and still detects a biased fill.
                EXPECT_NEAR(sum / static_cast<double>(values.size()), 0.0, 0.01);
            }
            // Nine buffers, the index buffer and the texture make 11 objects per spawner, 22 in
            // all.
            EXPECT_EQ(objects.size(), 2 * (std::size(kExpectedBuffers) + 2)) << "no object shared between the spawners";
        }
    } // namespace

    TEST(ParticleSystemGpuTest, TwoSpawnersGetTheirOwnBuffersIndexListAndRandomTexture)
    {
        // Created before the framework and so destroyed after it.
        test::TestWorkingFolder folder("vessra_particles_gpu");
        ParticleFramework       framework;
        // Taken once the framework stands, so messages from creating the device do not count
        // against the spawners.
        const uint32_t          validationAtStart = GetValidationMessageCount();
        {
            // The inner scope destroys both spawners before the flush and the final count, so
            // messages caused by their release are counted too, and the resource pool they were
            // given is still alive.
            ParticleSystem fire(Spawner(L"Fire"), GetDynamicResourcePool());
            ParticleSystem smoke(Spawner(L"Smoke"), GetDynamicResourcePool());
            CheckSpawners(fire, smoke);
        }
        // Lets outstanding GPU work finish, so that its validation messages have arrived before
        // the comparison.
        GetDevice()->FlushAllCommandQueues();
        EXPECT_EQ(GetValidationMessageCount(), validationAtStart) << "see Vessra.log";
    }

} // namespace vessra
