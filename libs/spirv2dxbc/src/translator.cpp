/*
 * Turns SPIR-V words into a DXBC container of three chunks, or into an error text. The module is
 * optionally optimised, then parsed into one constant SpvModule that the interface, the
 * instruction emitter and the control-flow structurer share. The structurer runs the emitter over
 * the program, and declarations follow because they need the number of temporaries the body used.
 * TranslationError and out_of_range thrown along the way become result.Error here, prefixed with
 * the shader's name.
 */
#include <spirv2dxbc/translator.h>

#include "control_flow.h"
#include "dxbc_container.h"
#include "instruction_emitter.h"
#include "shader_interface.h"
#include "sm5_program.h"
#include "spirv_module.h"
#include "translation_error.h"

#include <spirv-tools/optimizer.hpp>

namespace vessra::spirv2dxbc
{
    namespace
    {
        constexpr uint32_t kShaderModelMajor = 5;
        constexpr uint32_t kShaderModelMinor = 0;

        std::vector<uint32_t> Optimize(const std::vector<uint32_t>& spirv)
        {
            // Inlining, local promotion and dead-code removal leave one function of SSA values.
            // The newest environment takes modules of every older SPIR-V version the front end writes.
            spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_3);
            // The consumer below captures this by reference, so it has to stay alive across Run;
            // its text ends up in the exception.
            std::string         messages;
            optimizer.SetMessageConsumer([&](spv_message_level_t level, const char*, const spv_position_t&,
                                             const char* message) {
                // Lower values are more severe, so this keeps fatal, internal and plain errors and
                // drops warnings and notes.
                if (level <= SPV_MSG_ERROR)
                    messages += std::string(message) + "\n";
            });
            optimizer.RegisterPerformancePasses();
            std::vector<uint32_t> optimized;
            if (!optimizer.Run(spirv.data(), spirv.size(), &optimized))
                throw TranslationError("the SPIR-V optimiser refused the module: " + messages);
            return optimized;
        }

        // ExecutionModelMax, the default in SpvModule, also lands in the throwing case.
        Sm5ProgramType ProgramType(spv::ExecutionModel model)
        {
            switch (model)
            {
            case spv::ExecutionModelGLCompute: return Sm5ProgramType::Compute;
            case spv::ExecutionModelVertex:    return Sm5ProgramType::Vertex;
            case spv::ExecutionModelFragment:  return Sm5ProgramType::Pixel;
            default: throw TranslationError("only compute, vertex and pixel shaders are supported");
            }
        }

        // Writes each token least significant byte first, whatever the host's byte order:
        // 0x11223344 becomes 44 33 22 11.
        std::vector<uint8_t> Bytes(const std::vector<uint32_t>& tokens)
        {
            std::vector<uint8_t> bytes;
            bytes.reserve(tokens.size() * 4);
            for (uint32_t token : tokens)
                for (int i = 0; i < 4; ++i)
                    bytes.push_back(uint8_t(token >> (8 * i)));
            return bytes;
        }
    } // namespace

    TranslateResult TranslateSpirvToDxbc(const std::string& shaderName, const std::vector<uint32_t>& spirv,
                                         const TranslateOptions& options)
    {
        TranslateResult result;
        try
        {
            // A SPIR-V header is five words long; testing the size first guarantees that spirv[0]
            // exists.
            if (spirv.size() < 5 || spirv[0] != spv::MagicNumber)
                throw TranslationError("the input is not a SPIR-V module");
            // Refuse 16-bit types before the optimiser rewrites them.
            ReadSpirvModule(spirv);
            // With Optimize off, the input must arrive with its calls already inlined, as
            // ReadSpirvModule expects.
            const SpvModule module = ReadSpirvModule(options.Optimize ? Optimize(spirv) : spirv);

            Sm5Program         program(ProgramType(module.Model), kShaderModelMajor, kShaderModelMinor);
            ShaderInterface    shaderInterface(module, options);
            InstructionEmitter emitter(module, shaderInterface, program);
            ControlFlowStructurer(module, emitter).Run();
            shaderInterface.Declare(program, emitter.TempCount());
            emitter.DeclareLocals(program);

            // Finish is called only after the body and both declaration steps have reached the
            // program.
            result.Dxbc = BuildDxbcContainer({
                DxbcChunk{ { 'I', 'S', 'G', 'N' }, shaderInterface.InputSignature() },
                DxbcChunk{ { 'O', 'S', 'G', 'N' }, shaderInterface.OutputSignature() },
                DxbcChunk{ { 'S', 'H', 'E', 'X' }, Bytes(program.Finish()) },
            });
        }
        catch (const TranslationError& error)
        {
            result.Error = shaderName + ": " + error.what();
        }
        catch (const std::out_of_range& error)
        {
            // Malformed modules (a missing operand or id) end up here rather than in a crash.
            result.Error = shaderName + ": malformed SPIR-V (" + error.what() + ")";
        }
        // A result carries either bytes or an error, not both.
        if (!result.Error.empty())
            result.Dxbc.clear();
        return result;
    }
} // namespace vessra::spirv2dxbc
