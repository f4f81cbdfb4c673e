#pragma once

#include "command_list.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    // What an indirect argument buffer holds: one record type and its stride.
    class IndirectWorkload
    {
    public:
        static std::unique_ptr<IndirectWorkload> CreateIndirectWorkload(const IndirectCommandType& commandType);

        virtual ~IndirectWorkload() = default;

        IndirectCommandType GetCommandType() const { return m_commandType; }
        uint32_t            GetArgumentStride() const { return m_argumentStride; } // bytes per record

    protected:
        IndirectWorkload(IndirectCommandType commandType, uint32_t argumentStride)
            : m_commandType(commandType)
            , m_argumentStride(argumentStride)
        {
        }

        IndirectCommandType m_commandType;
        uint32_t            m_argumentStride;
    };

} // namespace vessra
