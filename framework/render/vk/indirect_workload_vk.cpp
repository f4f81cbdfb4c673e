/*
 * Creates indirect workloads whose argument stride matches the Vulkan command record of the
 * requested type. The factory looks up the stride and hands it with the type to the base class;
 * the derived class adds no state of its own.
 */
#include "render/indirect_workload.h"

#include "core/assert.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    namespace
    {
        class IndirectWorkloadInternal final : public IndirectWorkload
        {
        public:
            IndirectWorkloadInternal(IndirectCommandType commandType, uint32_t argumentStride)
                : IndirectWorkload(commandType, argumentStride)
            {
            }
        };

        // Bytes per argument record: the Vulkan indirect command records.
        uint32_t ArgumentStrideOf(IndirectCommandType commandType)
        {
            switch (commandType)
            {
            case IndirectCommandType::Draw:        return sizeof(VkDrawIndirectCommand);
            case IndirectCommandType::DrawIndexed: return sizeof(VkDrawIndexedIndirectCommand);
            case IndirectCommandType::Dispatch:    return sizeof(VkDispatchIndirectCommand);
            }
            // Reached only by values outside the three cases. The workload is still created, with
            // a stride of 0. On the usual 4-byte fields the strides are 16, 20 and 12 bytes.
            LogWarning(L"Unsupported command type for indirect workload.");
            return 0;
        }
    } // namespace

    std::unique_ptr<IndirectWorkload> IndirectWorkload::CreateIndirectWorkload(const IndirectCommandType& commandType)
    {
        return std::make_unique<IndirectWorkloadInternal>(commandType, ArgumentStrideOf(commandType));
    }

} // namespace vessra
