#pragma once

// Encodes shader-model-5 declarations and instructions into tokens. Operands are plain values
// so the emitter can build them freely; encoding happens once, in Sm5Program::Emit.

#include "sm5_tokens.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vessra::spirv2dxbc
{
    // One index of an operand: an immediate, optionally plus a temp register component.
    struct Sm5Index
    {
        uint32_t Immediate   = 0;
        bool     HasRelative = false;
        uint32_t RelativeReg = 0;
        uint8_t  RelativeComponent = 0;
    };

    struct Sm5Operand
    {
        enum class Selection : uint8_t { Mask, Swizzle, Select1 };

        Sm5OperandType          Type          = Sm5OperandType::Null;
        uint8_t                 NumComponents = 0; // 0, 1 or 4
        Selection               Select        = Selection::Mask;
        uint8_t                 Mask          = 0xF;
        std::array<uint8_t, 4>  Swizzle       = { 0, 1, 2, 3 };
        std::vector<Sm5Index>   Indices;
        Sm5Modifier             Modifier      = Sm5Modifier::None;
        std::array<uint32_t, 4> Immediates{};

        // Register of the given type with a write mask (destinations).
        static Sm5Operand Dest(Sm5OperandType type, uint32_t index, uint8_t mask);
        // Register of the given type read through a swizzle (sources).
        static Sm5Operand Source(Sm5OperandType type, uint32_t index, std::array<uint8_t, 4> swizzle);
        static Sm5Operand Scalar(Sm5OperandType type, uint32_t index, uint8_t component);
        static Sm5Operand Immediate(uint32_t value);
        static Sm5Operand Immediate4(std::array<uint32_t, 4> values);
        static Sm5Operand NullDest();
        // A register with no component selection (samplers, g#, register-less inputs in declarations).
        static Sm5Operand Bare(Sm5OperandType type, std::vector<Sm5Index> indices);
    };

    // An instruction kept as values (see Sm5Program::BeginCapture).
    struct Sm5Instruction
    {
        Sm5Op                   Op = Sm5Op::Mov;
        std::vector<Sm5Operand> Operands;
        uint32_t                Controls = 0;
        std::vector<uint32_t>   Extended;
    };

    class Sm5Program
    {
    public:
        Sm5Program(Sm5ProgramType type, uint32_t major, uint32_t minor);

        // Declarations go ahead of every instruction whatever the order of the calls.
        void Declare(Sm5Op op, const std::vector<Sm5Operand>& operands, uint32_t controls = 0,
                     const std::vector<uint32_t>& trailing = {});
        void Emit(Sm5Op op, const std::vector<Sm5Operand>& operands, uint32_t controls = 0,
                  const std::vector<uint32_t>& extended = {});

        // Between these, instructions are kept instead of encoded, so a caller can emit them
        // again with other operands (one copy per element of a resource array).
        void                        BeginCapture();
        std::vector<Sm5Instruction> EndCapture();

        // Whole token stream: version, length, declarations, then instructions.
        std::vector<uint32_t> Finish() const;

    private:
        void Encode(std::vector<uint32_t>& out, Sm5Op op, const std::vector<Sm5Operand>& operands,
                    uint32_t controls, const std::vector<uint32_t>& extended, const std::vector<uint32_t>& trailing);

        Sm5ProgramType        m_type;
        uint32_t              m_major;
        uint32_t              m_minor;
        std::vector<uint32_t> m_declarations;
        std::vector<uint32_t> m_instructions;
        bool                        m_capturing = false;
        std::vector<Sm5Instruction> m_captured;
    };
} // namespace vessra::spirv2dxbc
