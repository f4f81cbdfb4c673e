/*
 * Builds a Shader Model 5 token stream from opcodes and operands. The static Sm5Operand factories
 * describe registers, immediates and null destinations; Declare and Emit hand them to Encode,
 * which flattens each instruction into 32-bit words. Declarations and instructions collect in
 * separate vectors, so declarations can be added after the code, and Finish joins them behind a
 * two-word header. Between BeginCapture and EndCapture, emitted instructions are kept as unencoded
 * records and returned to the caller instead of entering the program.
 */
#include "sm5_program.h"

#include "translation_error.h"

namespace vessra::spirv2dxbc
{
    namespace
    {
        constexpr uint32_t kOperandTypeShift    = 12;
        constexpr uint32_t kIndexDimShift       = 20;
        constexpr uint32_t kIndexRepShift       = 22;
        // Each index gets its own 3-bit field, so indices 0, 1 and 2 start at bits 22, 25 and 28.
        // Three is the limit: the count at bit 20 has two bits, and a fourth field would reach bit
        // 31.
        constexpr uint32_t kIndexRepBits        = 3;
        constexpr uint32_t kSelectionShift      = 2;
        constexpr uint32_t kComponentShift      = 4;
        constexpr uint32_t kRepImmediate32      = 0;
        constexpr uint32_t kRepRelative         = 2;
        constexpr uint32_t kRepImmediatePlusRel = 3;
        constexpr uint32_t kExtendedModifier    = 1;
        constexpr uint32_t kModifierShift       = 6;

        // Maps a component count to its two-bit code: 4 gives 2, 1 gives 1, and other counts are
        // encoded as having no components.
        uint32_t ComponentField(uint8_t numComponents)
        {
            return numComponents == 4 ? 2u : numComponents == 1 ? 1u : 0u;
        }

        // Appends one operand in the order a reader expects: operand token, optional modifier
        // token, indices, then immediate values. The operand token must be complete before it is
        // pushed, because it announces what follows.
        void EncodeOperand(std::vector<uint32_t>& out, const Sm5Operand& operand)
        {
            uint32_t token = ComponentField(operand.NumComponents);
            if (operand.NumComponents == 4)
            {
                // The enumerator's numeric value goes straight into the token, so renumbering
                // Selection would change the bytecode.
                token |= static_cast<uint32_t>(operand.Select) << kSelectionShift;
                switch (operand.Select)
                {
                case Sm5Operand::Selection::Mask:
                    token |= uint32_t(operand.Mask & 0xF) << kComponentShift;
                    break;
                case Sm5Operand::Selection::Swizzle:
                    // Two bits per component, lowest first: the identity swizzle {0, 1, 2, 3}
                    // becomes 0xE40.
                    for (uint32_t i = 0; i < 4; ++i)
                        token |= uint32_t(operand.Swizzle[i] & 3) << (kComponentShift + 2 * i);
                    break;
                case Sm5Operand::Selection::Select1:
                    token |= uint32_t(operand.Swizzle[0] & 3) << kComponentShift;
                    break;
                }
            }
            token |= static_cast<uint32_t>(operand.Type) << kOperandTypeShift;
            token |= uint32_t(operand.Indices.size()) << kIndexDimShift;
            for (size_t i = 0; i < operand.Indices.size(); ++i)
            {
                const Sm5Index& index = operand.Indices[i];
                // A relative index with a zero immediate uses the shorter form without an
                // immediate word. The index loop below must apply the same test, or a reader would
                // lose its place in the stream.
                const uint32_t  rep   = !index.HasRelative ? kRepImmediate32
                                        : index.Immediate == 0 ? kRepRelative
                                                               : kRepImmediatePlusRel;
                token |= rep << (kIndexRepShift + kIndexRepBits * uint32_t(i));
            }
            const bool modified = operand.Modifier != Sm5Modifier::None;
            if (modified)
                token |= kSm5ExtendedBit;
            out.push_back(token);
            if (modified)
                out.push_back(kExtendedModifier | (static_cast<uint32_t>(operand.Modifier) << kModifierShift));

            // For register 1, component 1, plus 4, this writes 4, then the operand token for the
            // temp, then 1. The recursion stops after one level, since Scalar builds an operand
            // with a plain immediate index.
            for (const Sm5Index& index : operand.Indices)
            {
                if (!index.HasRelative || index.Immediate != 0)
                    out.push_back(index.Immediate);
                if (index.HasRelative)
                    EncodeOperand(out, Sm5Operand::Scalar(Sm5OperandType::Temp, index.RelativeReg, index.RelativeComponent));
            }
            if (operand.Type == Sm5OperandType::Immediate32)
            {
                // The count must agree with the component code in the token: one value for a
                // scalar, four for a vector.
                const size_t count = operand.NumComponents == 4 ? 4 : 1;
                for (size_t i = 0; i < count; ++i)
                    out.push_back(operand.Immediates[i]);
            }
        }
    } // namespace

    // Mask bit 0 is the first component, so a mask of 0x3 writes the first two.
    Sm5Operand Sm5Operand::Dest(Sm5OperandType type, uint32_t index, uint8_t mask)
    {
        Sm5Operand operand;
        operand.Type          = type;
        operand.NumComponents = 4;
        operand.Select        = Selection::Mask;
        operand.Mask          = mask;
        operand.Indices.push_back(Sm5Index{ index });
        return operand;
    }

    Sm5Operand Sm5Operand::Source(Sm5OperandType type, uint32_t index, std::array<uint8_t, 4> swizzle)
    {
        Sm5Operand operand;
        operand.Type          = type;
        operand.NumComponents = 4;
        operand.Select        = Selection::Swizzle;
        operand.Swizzle       = swizzle;
        operand.Indices.push_back(Sm5Index{ index });
        return operand;
    }

    // Only Swizzle[0] is encoded for Select1; filling all four entries keeps the operand
    // meaningful if it is read as a swizzle.
    Sm5Operand Sm5Operand::Scalar(Sm5OperandType type, uint32_t index, uint8_t component)
    {
        Sm5Operand operand;
        operand.Type          = type;
        operand.NumComponents = 4;
        operand.Select        = Selection::Select1;
        operand.Swizzle       = { component, component, component, component };
        operand.Indices.push_back(Sm5Index{ index });
        return operand;
    }

    Sm5Operand Sm5Operand::Immediate(uint32_t value)
    {
        Sm5Operand operand;
        operand.Type          = Sm5OperandType::Immediate32;
        operand.NumComponents = 1;
        operand.Immediates    = { value, value, value, value };
        return operand;
    }

    Sm5Operand Sm5Operand::Immediate4(std::array<uint32_t, 4> values)
    {
        Sm5Operand operand;
        operand.Type          = Sm5OperandType::Immediate32;
        operand.NumComponents = 4;
        operand.Immediates    = values;
        return operand;
    }

    // Has neither components nor indices, so it encodes to a single token.
    Sm5Operand Sm5Operand::NullDest()
    {
        Sm5Operand operand;
        operand.Type          = Sm5OperandType::Null;
        operand.NumComponents = 0;
        return operand;
    }

    // With zero components, the selection, mask and swizzle are not encoded; just the type and the
    // given indices are.
    Sm5Operand Sm5Operand::Bare(Sm5OperandType type, std::vector<Sm5Index> indices)
    {
        Sm5Operand operand;
        operand.Type          = type;
        operand.NumComponents = 0;
        operand.Indices       = std::move(indices);
        return operand;
    }

    Sm5Program::Sm5Program(Sm5ProgramType type, uint32_t major, uint32_t minor)
        : m_type(type), m_major(major), m_minor(minor)
    {
    }

    // The length is unknown until the operands are written, so the opcode token goes out first and
    // is patched at the end. The length counts that token too: a one-index destination and a
    // scalar immediate take two words each, giving 1 + 2 + 2 = 5.
    void Sm5Program::Encode(std::vector<uint32_t>& out, Sm5Op op, const std::vector<Sm5Operand>& operands,
                            uint32_t controls, const std::vector<uint32_t>& extended,
                            const std::vector<uint32_t>& trailing)
    {
        const size_t start = out.size();
        out.push_back(static_cast<uint32_t>(op) | controls | (extended.empty() ? 0 : kSm5ExtendedBit));
        // Extended tokens form a chain: each one except the last carries the bit saying another
        // follows, and the opcode token carries it for the first.
        for (size_t i = 0; i < extended.size(); ++i)
            out.push_back(extended[i] | (i + 1 < extended.size() ? kSm5ExtendedBit : 0));
        for (const Sm5Operand& operand : operands)
            EncodeOperand(out, operand);
        out.insert(out.end(), trailing.begin(), trailing.end());
        const size_t length = out.size() - start;
        if (length > kSm5MaxLength)
            throw TranslationError("an instruction longer than the bytecode allows");
        out[start] |= uint32_t(length) << kSm5LengthShift;
    }

    // Capture does not affect declarations; they are encoded at once. The trailing words are
    // copied unchanged after the operands.
    void Sm5Program::Declare(Sm5Op op, const std::vector<Sm5Operand>& operands, uint32_t controls,
                             const std::vector<uint32_t>& trailing)
    {
        Encode(m_declarations, op, operands, controls, {}, trailing);
    }

    void Sm5Program::Emit(Sm5Op op, const std::vector<Sm5Operand>& operands, uint32_t controls,
                          const std::vector<uint32_t>& extended)
    {
        if (m_capturing)
        {
            // All four arguments are kept, so the caller can inspect or change the instruction and
            // pass it to Emit later. The length check happens only when it is encoded.
            m_captured.push_back(Sm5Instruction{ op, operands, controls, extended });
            return;
        }
        Encode(m_instructions, op, operands, controls, extended, {});
    }

    void Sm5Program::BeginCapture()
    {
        // There is one capture buffer, so a second capture would clear what the first had
        // collected.
        if (m_capturing)
            throw TranslationError("nested instruction capture");
        m_capturing = true;
        m_captured.clear();
    }

    std::vector<Sm5Instruction> Sm5Program::EndCapture()
    {
        m_capturing = false;
        return std::move(m_captured);
    }

    // Leaves the program unchanged, so it can be called again after more code is added.
    // Instructions still held by an open capture are not included.
    std::vector<uint32_t> Sm5Program::Finish() const
    {
        constexpr uint32_t kProgramTypeShift = 16;
        constexpr uint32_t kMajorShift       = 4;
        std::vector<uint32_t> tokens;
        tokens.reserve(2 + m_declarations.size() + m_instructions.size());
        tokens.push_back((static_cast<uint32_t>(m_type) << kProgramTypeShift) | (m_major << kMajorShift) | m_minor);
        // Placeholder for the total word count, which includes both header words: 10 declaration
        // words and 30 instruction words give 42.
        tokens.push_back(0);
        tokens.insert(tokens.end(), m_declarations.begin(), m_declarations.end());
        tokens.insert(tokens.end(), m_instructions.begin(), m_instructions.end());
        tokens[1] = uint32_t(tokens.size());
        return tokens;
    }
} // namespace vessra::spirv2dxbc
