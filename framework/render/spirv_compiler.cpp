/*
 * Turns HLSL or GLSL source into validated SPIR-V through one process-wide shaderc compiler.
 * InitSpirvCompiler has to succeed first, as CompileShaderToSpirv only logs and returns null
 * without the compiler. A compile translates the argument list into ShaderCompilerOptions, loads
 * the source, builds shaderc options from both with callbacks for includes, and passes the
 * resulting words through ValidateSpirv before wrapping them in a blob. Arguments without a
 * translation, compiler diagnostics and rejected modules go to CriticalError instead of back to
 * the caller.
 */
#include "spirv_compiler.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/string_utils.h"

#include <shaderc/shaderc.h>
#include <spirv-tools/libspirv.hpp>

#include <array>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace vessra
{
    namespace
    {
        // Process-wide compiler; shaderc documents compilations on one compiler object as safe
        // from several threads at once, each with its own options.
        std::once_flag      g_compilerOnce;
        // Null until InitSpirvCompiler has run, and still null if creation failed.
        // CompileShaderToSpirv reads it without going through the once flag, so initialisation has
        // to finish before other threads start compiling.
        shaderc_compiler_t  g_compiler = nullptr;

        // The debug-shader switch is read once, at the first compilation.
        std::once_flag g_debugShadersOnce;
        // Keeps the answer of the first compilation for the rest of the process; it stays false if
        // no framework existed at that moment.
        bool           g_debugShaders = false;

        // shaderc handles are freed by a C function, not by delete, so the unique_ptr needs its
        // own deleter type.
        struct CompileOptionsDeleter
        {
            void operator()(shaderc_compile_options_t options) const { shaderc_compile_options_release(options); }
        };
        // The error text and the SPIR-V bytes belong to the result, so pointers read from it are
        // good only while the owning CompilationResultPtr lives.
        struct CompilationResultDeleter
        {
            void operator()(shaderc_compilation_result_t result) const { shaderc_result_release(result); }
        };
        using CompileOptionsPtr    = std::unique_ptr<std::remove_pointer_t<shaderc_compile_options_t>, CompileOptionsDeleter>;
        using CompilationResultPtr = std::unique_ptr<std::remove_pointer_t<shaderc_compilation_result_t>, CompilationResultDeleter>;

        // One row of the table that StageOfProfile searches from top to bottom.
        struct ProfileStage
        {
            std::wstring_view Prefix;
            ShaderStage       Stage;
        };
        // The underscore belongs to the prefix, and what follows it is not examined. A library
        // profile such as lib_6_3 matches no row and is refused.
        constexpr std::array kProfileStages = {
            ProfileStage{ L"vs_", ShaderStage::Vertex },   ProfileStage{ L"ps_", ShaderStage::Pixel },
            ProfileStage{ L"hs_", ShaderStage::Hull },     ProfileStage{ L"ds_", ShaderStage::Domain },
            ProfileStage{ L"gs_", ShaderStage::Geometry }, ProfileStage{ L"cs_", ShaderStage::Compute },
        };

        // Pairs the text after "-fspv-target-env=" with its enumerator.
        struct TargetEnvName
        {
            std::wstring_view Name;
            ShaderTargetEnv   Env;
        };
        // Names are compared whole, so "vulkan1.1spirv1.4" is refused although it begins like a
        // known one. A new environment also needs a case in ShadercEnvVersion and in
        // SpirvToolsEnv.
        constexpr std::array kTargetEnvNames = {
            TargetEnvName{ L"vulkan1.0", ShaderTargetEnv::Vulkan1_0 },
            TargetEnvName{ L"vulkan1.1", ShaderTargetEnv::Vulkan1_1 },
            TargetEnvName{ L"vulkan1.2", ShaderTargetEnv::Vulkan1_2 },
            TargetEnvName{ L"vulkan1.3", ShaderTargetEnv::Vulkan1_3 },
        };

        constexpr std::wstring_view kTargetEnvPrefix   = L"-fspv-target-env=";
        // Serves as a whole argument with the define in the next one ("-D", "A=1") and as a prefix
        // ("-DA=1"). The whole match has to be tested first: a bare "-D" also starts with the
        // prefix and would be refused there for its empty name.
        constexpr std::wstring_view kDefinePrefix      = L"-D";
        constexpr std::wstring_view kWarningOffPrefix  = L"-Wno-";
        // Compared as text, so "00" does not count as space 0.
        constexpr std::wstring_view kBindingSpaceZero  = L"0";
        // Bounds of the digit in "-O0" to "-O3". "-O4" falls outside them, matches no other branch
        // and is refused.
        constexpr wchar_t           kLowestOptLevel    = L'0';
        constexpr wchar_t           kHighestOptLevel   = L'3';

        // Being noreturn lets StageOfProfile end on this call without a return value, and lets
        // callers go on as if their check had passed.
        [[noreturn]] void RefuseArgument(const std::wstring& argument, const wchar_t* reason)
        {
            CriticalError(L"Shader compiler argument \"%ls\" %ls", argument.c_str(), reason);
        }

        // "%ls : %ls" is cut at the failure-message length; a long compiler report goes to the
        // log whole first so no diagnostic is lost.
        [[noreturn]] void ShaderFailure(const std::wstring& sourceName, const std::wstring& text)
        {
            // Built with the same separator as the message below, so its length is the length that
            // would be cut.
            const std::wstring full = sourceName + L" : " + text;
            if (full.size() >= kAssertMessageLength)
                Log::WriteText(LogLevel::Error, full.c_str());
            CriticalError(L"%ls : %ls", sourceName.c_str(), text.c_str());
        }

        // "ps_6_0" starts with "ps_" and gives Pixel. The size test asks for at least one
        // character after the prefix, so a bare "ps_" is refused.
        ShaderStage StageOfProfile(const std::wstring& profile)
        {
            for (const ProfileStage& entry : kProfileStages)
            {
                if (profile.size() > entry.Prefix.size() && profile.compare(0, entry.Prefix.size(), entry.Prefix) == 0)
                    return entry.Stage;
            }
            RefuseArgument(profile, L"is not a shader profile this compiler can build");
        }

        // The error names argument, the switch, because a bad value such as "abc" alone would not
        // tell which shift it belonged to.
        uint32_t ParseShift(const std::wstring& value, const std::wstring& argument)
        {
            // std::stoul would skip leading blanks, accept a sign and stop at the first non-digit,
            // reading "12x" as 12. Allowing digits only refuses such values.
            if (value.empty() || value.find_first_not_of(L"0123456789") != std::wstring::npos)
                RefuseArgument(argument, L"needs a binding shift number");
            return static_cast<uint32_t>(std::stoul(value));
        }

        // Splits at the first equals sign: "A=1" gives A the value 1, "A=B=C" gives A the value
        // "B=C", "A" gives an empty value, and "=1" is refused. A repeated name overwrites the
        // earlier value.
        void AddDefine(DefineList& defines, std::wstring_view text, const std::wstring& argument)
        {
            const size_t       equals = text.find(L'=');
            // Without an equals sign the count is npos, and substr then takes the whole text as
            // the name.
            const std::wstring name(text.substr(0, equals));
            if (name.empty())
                RefuseArgument(argument, L"defines no name");
            defines[name] = equals == std::wstring_view::npos ? std::wstring() : std::wstring(text.substr(equals + 1));
        }

        // Vulkan has other names for some stages: pixel is fragment, hull is tessellation control,
        // domain is tessellation evaluation.
        shaderc_shader_kind ShadercKind(ShaderStage stage)
        {
            switch (stage)
            {
            case ShaderStage::Vertex:   return shaderc_vertex_shader;
            case ShaderStage::Pixel:    return shaderc_fragment_shader;
            case ShaderStage::Hull:     return shaderc_tess_control_shader;
            case ShaderStage::Domain:   return shaderc_tess_evaluation_shader;
            case ShaderStage::Geometry: return shaderc_geometry_shader;
            case ShaderStage::Compute:  return shaderc_compute_shader;
            }
            // Reached only by a value without a case above. The switch has no default, so
            // compilers that check enum switches can point out a new stage.
            return shaderc_compute_shader;
        }

        // Has to name the same environment as SpirvToolsEnv for each enumerator, since the module
        // is compiled for one and validated against the other.
        uint32_t ShadercEnvVersion(ShaderTargetEnv env)
        {
            switch (env)
            {
            case ShaderTargetEnv::Vulkan1_0: return shaderc_env_version_vulkan_1_0;
            case ShaderTargetEnv::Vulkan1_1: return shaderc_env_version_vulkan_1_1;
            case ShaderTargetEnv::Vulkan1_2: return shaderc_env_version_vulkan_1_2;
            case ShaderTargetEnv::Vulkan1_3: return shaderc_env_version_vulkan_1_3;
            }
            return shaderc_env_version_vulkan_1_0;
        }

        // The validator's counterpart of ShadercEnvVersion; a mismatch between the two could
        // reject good modules or let through ones the target does not accept.
        spv_target_env SpirvToolsEnv(ShaderTargetEnv env)
        {
            switch (env)
            {
            case ShaderTargetEnv::Vulkan1_0: return SPV_ENV_VULKAN_1_0;
            case ShaderTargetEnv::Vulkan1_1: return SPV_ENV_VULKAN_1_1;
            case ShaderTargetEnv::Vulkan1_2: return SPV_ENV_VULKAN_1_2;
            case ShaderTargetEnv::Vulkan1_3: return SPV_ENV_VULKAN_1_3;
            }
            return SPV_ENV_VULKAN_1_0;
        }

        // [SECTION] Include requests

        // One include answer; shaderc holds on to it until it calls the release function.
        struct IncludeAnswer
        {
            // Result points into Name and Content, so neither string may change, nor the object
            // move, once Result is filled in.
            std::string            Name;
            std::string            Content;
            shaderc_include_result Result{};
        };

        // Called by shaderc for each include it meets while compiling. Quoted and angled includes
        // are treated alike and the requesting file is ignored, so only the requested name decides
        // what is loaded. It does not return null: a failure is an answer too. Ownership of the
        // answer passes to shaderc until ReleaseInclude.
        shaderc_include_result* ResolveInclude(void* userData, const char* requestedSource, int /*type*/,
                                               const char* /*requestingSource*/, size_t /*includeDepth*/)
        {
            const auto*        handler  = static_cast<const IncludeHandler*>(userData);
            const std::wstring fileName = StringToWString(requestedSource ? requestedSource : "");
            // On the heap because the answer has to outlive this call at a fixed address; short
            // strings may keep their characters inside the object itself.
            auto               answer   = std::make_unique<IncludeAnswer>();

            std::wstring text;
            if (handler->LoadSource(fileName.c_str(), text))
            {
                // A non-empty name marks the include as found.
                answer->Name    = WStringToString(IncludeHandler::IncludePath(fileName.c_str()));
                answer->Content = WStringToString(text);
            }
            else
            {
                // An empty name tells the compiler the include failed; the content is its message.
                answer->Content = "Could not find include file " + WStringToString(fileName);
            }
            // The pointers are taken only now, after both strings have their final content, as a
            // later assignment could reallocate them.
            answer->Result.source_name        = answer->Name.c_str();
            answer->Result.source_name_length = answer->Name.size();
            answer->Result.content            = answer->Content.c_str();
            answer->Result.content_length     = answer->Content.size();
            // shaderc hands back only the inner Result. This pointer lets ReleaseInclude find the
            // whole answer and free its strings with it.
            answer->Result.user_data          = answer.get();
            return &answer.release()->Result;
        }

        // Called by shaderc once it is done with an answer; the local unique_ptr deletes it on
        // return.
        void ReleaseInclude(void* /*userData*/, shaderc_include_result* result)
        {
            // Takes back the answer handed out by ResolveInclude.
            std::unique_ptr<IncludeAnswer> answer(static_cast<IncludeAnswer*>(result->user_data));
        }

        bool DebugShadersEnabled()
        {
            // The framework is tested first so that the configuration is not read without one.
            // Threads that arrive during the first call wait for it, and later changes of the
            // setting have no effect.
            std::call_once(g_debugShadersOnce, [] { g_debugShaders = GetFramework() != nullptr && GetConfig()->DebugShaders; });
            return g_debugShaders;
        }

        // The result keeps a plain pointer to includes, so the handler has to outlive every
        // compile made with it. Defines come from macros alone: options.Defines is not read here,
        // the caller merges it beforehand.
        CompileOptionsPtr MakeShadercOptions(const ShaderCompilerOptions& options, ShaderLanguage language,
                                             const DefineList& macros, const IncludeHandler& includes, bool semanticNames)
        {
            CompileOptionsPtr shadercOptions(shaderc_compile_options_initialize());
            if (!shadercOptions)
                CriticalError(L"Unable to create the shader compiler's options");

            shaderc_compile_options_t o = shadercOptions.get();
            // Also settles the SPIR-V version of the output, for example 1.0 for Vulkan 1.0 and
            // 1.5 for Vulkan 1.2.
            shaderc_compile_options_set_target_env(o, shaderc_target_env_vulkan, ShadercEnvVersion(options.TargetEnv));
            if (options.WarningsAsErrors)
                shaderc_compile_options_set_warnings_as_errors(o);
            if (options.DebugInfo)
                shaderc_compile_options_set_generate_debug_info(o);
            // shaderc gets two levels only, so -O1, -O2 and -O3 all give the same performance
            // setting.
            shaderc_compile_options_set_optimization_level(
                o, options.Optimization == ShaderOptimization::None ? shaderc_optimization_level_zero
                                                                    : shaderc_optimization_level_performance);

            if (language == ShaderLanguage::GLSL)
            {
                // GLSL names its bindings in layout qualifiers, already as the binding model's
                // numbers (register + class shift); the HLSL register rules and 16-bit switch
                // have no meaning here.
                shaderc_compile_options_set_source_language(o, shaderc_source_language_glsl);
            }
            else
            {
                shaderc_compile_options_set_source_language(o, shaderc_source_language_hlsl);
                // Passed on either way, so a false value is set explicitly too.
                shaderc_compile_options_set_hlsl_16bit_types(o, options.Enable16BitTypes);

                // Register numbers become bindings (plus the class shift) and cbuffers keep the
                // D3D packing rules; resources without a register get the next free binding.
                shaderc_compile_options_set_hlsl_io_mapping(o, true);
                shaderc_compile_options_set_hlsl_offsets(o, true);
                shaderc_compile_options_set_auto_bind_uniforms(o, true);
                // Each register class has its own base because t0, s0, u0 and b0 would otherwise
                // all claim binding 0 of the one descriptor set. With the shifts of the binding
                // model, t3 stays 3, s3 becomes 1003, u3 becomes 2003 and b3 becomes 3003.
                shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_texture, options.TextureShift);
                shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_sampler, options.SamplerShift);
                shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_unordered_access_view, options.UAVShift);
                shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_buffer, options.CBVShift);
                // Vertex inputs and stage interfaces keep their HLSL semantics as decorations.
                if (semanticNames && (options.Stage == ShaderStage::Vertex || options.Stage == ShaderStage::Pixel))
                    shaderc_compile_options_set_hlsl_functionality1(o, true);
            }

            for (const auto& [name, value] : macros)
            {
                // shaderc needs the strings only during the call below, so these locals may end
                // with each iteration. An empty value defines a macro that expands to nothing.
                const std::string n = WStringToString(name);
                const std::string v = WStringToString(value);
                shaderc_compile_options_add_macro_definition(o, n.data(), n.size(), v.data(), v.size());
            }

            // shaderc only reads the handler during the compile call, while it is still alive.
            shaderc_compile_options_set_include_callbacks(o, ResolveInclude, ReleaseInclude,
                                                          const_cast<IncludeHandler*>(&includes));
            return shadercOptions;
        }
    } // namespace

    // Walks the list once from front to back. A repeated switch replaces the earlier value, and a
    // switch that is absent leaves the default: compute stage, performance optimization, Vulkan
    // 1.0 and zero shifts.
    ShaderCompilerOptions TranslateShaderCompilerArguments(const std::vector<std::wstring>& arguments)
    {
        ShaderCompilerOptions options;

        // Arguments that take the next one(s) as values.
        auto takeValue = [&](size_t& i) -> const std::wstring& {
            // Moves the loop's own index onto the value, so the loop goes on after it. For "-T",
            // "ps_6_0" the index ends on "ps_6_0" and the next pass starts behind it. A switch at
            // the end of the list is refused here.
            if (i + 1 >= arguments.size())
                RefuseArgument(arguments[i], L"is missing its value");
            return arguments[++i];
        };

        for (size_t i = 0; i < arguments.size(); ++i)
        {
            // Stays bound to the switch while takeValue advances i, so later errors still name the
            // switch and not its value.
            const std::wstring& argument = arguments[i];
            const std::wstring_view view(argument);

            if (argument == L"-E")
                options.EntryPoint = takeValue(i);
            else if (argument == L"-T")
                options.Stage = StageOfProfile(takeValue(i)); // the model suffix changes nothing for SPIR-V
            else if (argument == L"-WX")
                options.WarningsAsErrors = true;
            else if (argument == L"-Zi")
                options.DebugInfo = true;
            else if (argument == L"-Zss")
                continue; // only names the debug file by source hash; no debug file is written here
            else if (argument == L"-Od")
                options.Optimization = ShaderOptimization::None;
            else if (argument.size() == 3 && argument[0] == L'-' && argument[1] == L'O' &&
                     argument[2] >= kLowestOptLevel && argument[2] <= kHighestOptLevel)
                options.Optimization = argument[2] == kLowestOptLevel ? ShaderOptimization::None : ShaderOptimization::Performance;
            else if (argument == L"-enable-16bit-types")
                options.Enable16BitTypes = true;
            else if (argument == L"-spirv")
                continue; // this compiler only produces SPIR-V
            else if (view.starts_with(kTargetEnvPrefix))
            {
                // The rest after the prefix; an empty rest matches no entry and is refused.
                const std::wstring_view name = view.substr(kTargetEnvPrefix.size());
                bool                    known = false;
                for (const TargetEnvName& entry : kTargetEnvNames)
                {
                    if (entry.Name == name)
                    {
                        options.TargetEnv = entry.Env;
                        known             = true;
                    }
                }
                if (!known)
                    RefuseArgument(argument, L"names a target environment this compiler does not build for");
            }
            else if (argument == L"-fvk-t-shift" || argument == L"-fvk-s-shift" || argument == L"-fvk-u-shift" ||
                     argument == L"-fvk-b-shift")
            {
                // Two values follow the switch, first the shift and then the register space, as in
                // "-fvk-s-shift", "1000", "0". Each takeValue call moves one further, so the order
                // of these two statements matters.
                const uint32_t shift = ParseShift(takeValue(i), argument);
                // The compiler shifts every register space alike; the binding model only uses
                // space 0, and a shift for another space would change the bindings of space 0.
                if (takeValue(i) != kBindingSpaceZero)
                    RefuseArgument(argument, L"can only shift register space 0");
                // Character 5 of "-fvk-t-shift" is the class letter. The condition above lets only
                // t, s, u and b through, so the default is b.
                switch (argument[5])
                {
                case L't': options.TextureShift = shift; break;
                case L's': options.SamplerShift = shift; break;
                case L'u': options.UAVShift = shift; break;
                default:   options.CBVShift = shift; break;
                }
            }
            else if (argument == kDefinePrefix)
                AddDefine(options.Defines, takeValue(i), argument);
            else if (view.starts_with(kDefinePrefix))
                AddDefine(options.Defines, view.substr(kDefinePrefix.size()), argument);
            else if (view.starts_with(kWarningOffPrefix) && argument.size() > kWarningOffPrefix.size())
                continue; // names another compiler's warning; this one never raises it
            else
                RefuseArgument(argument, L"has no equivalent in this shader compiler");
        }
        return options;
    }

    // The env has to be the one the words were compiled for. The message is replaced on success
    // too, with whatever the validator said, or with empty text if it said nothing.
    bool ValidateSpirv(const std::vector<uint32_t>& words, ShaderTargetEnv env, std::wstring& message)
    {
        spvtools::SpirvTools tools(SpirvToolsEnv(env));
        std::string          text;
        // Runs inside Validate, possibly several times, and appends one line per message. It holds
        // text by reference, so text has to outlive the call.
        tools.SetMessageConsumer([&text](spv_message_level_t, const char*, const spv_position_t& position, const char* m) {
            text += "SPIR-V validation (word " + std::to_string(position.index) + "): " + (m ? m : "") + "\n";
        });
        // Validate fills text, so it has to run before the text is converted.
        const bool valid = tools.Validate(words);
        message          = StringToWString(text);
        return valid;
    }

    // Later calls repeat the outcome of the first; a failed creation is not tried again.
    // Concurrent callers wait until the first one is done.
    bool InitSpirvCompiler()
    {
        std::call_once(g_compilerOnce, [] { g_compiler = shaderc_compiler_initialize(); });
        return g_compiler != nullptr;
    }

    // Returns null in two cases, a missing compiler and an empty result; other failures end in
    // CriticalError.
    std::unique_ptr<ShaderBlob> CompileShaderToSpirv(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments,
                                                     bool semanticNames)
    {
        if (g_compiler == nullptr)
        {
            LogError(L"DXC Shader Compiler has not been initialized");
            return nullptr;
        }

        const ShaderLanguage language = GetShaderLanguage(desc.shader);
        // Not const, because the GLSL branch raises the target to at least Vulkan 1.2. That
        // comparison relies on the enumerators standing in ascending version order.
        ShaderCompilerOptions options =
            TranslateShaderCompilerArguments(GetShaderCompilerArguments(desc, DebugShadersEnabled(), extraArguments));

        // Source text, the name diagnostics carry, and the defines handed to the compiler.
        std::wstring source;
        // Stays in use only for source passed as a string; both file branches replace it with the
        // path.
        std::wstring sourceName = kShaderCodeStringName;
        // For HLSL the description's defines go to the source loader instead, so this list then
        // holds only those from -D arguments.
        DefineList   macros;
        if (language == ShaderLanguage::GLSL)
        {
            // "#version" must open a GLSL source, so no define line may precede it: the defines
            // go in as compiler macros, which also keeps the file's line numbers in diagnostics.
            sourceName = GetShaderSourcePath(desc.shader);
            // Null in place of the defines, since they travel as macros in this branch.
            ShaderSourceFromFile(sourceName.c_str(), nullptr, source);
            // A copy, so that the entry-point and -D defines added later leave the description
            // unchanged. Those later ones win over an equal name here.
            macros = desc.defines;
            for (const auto& [name, value] : GetGlslEntryPointDefines(desc.entryPoint))
                macros[name] = value;
            // The GLSL passes are built for the device's own Vulkan 1.2 (SPIR-V 1.5).
            if (options.TargetEnv < ShaderTargetEnv::Vulkan1_2)
                options.TargetEnv = ShaderTargetEnv::Vulkan1_2;
        }
        else if (IsShaderFileName(desc.shader))
        {
            sourceName = GetShaderSourcePath(desc.shader);
            ShaderSourceFromFile(sourceName.c_str(), &desc.defines, source);
        }
        else
            ShaderSourceFromString(desc.shader, &desc.defines, source);
        // Arguments' -D defines come after the description's own.
        for (const auto& [name, value] : options.Defines)
            macros[name] = value;

        // Declared before the options that point to it, so it is destroyed after them.
        const IncludeHandler    includes;
        const CompileOptionsPtr shadercOptions = MakeShadercOptions(options, language, macros, includes, semanticNames);

        // Named locals, because shaderc receives bare pointers into these strings.
        const std::string sourceText = WStringToString(source);
        const std::string fileName   = WStringToString(sourceName);
        // HLSL compiles the entry point given by -E.
        const std::string entryPoint = WStringToString(language == ShaderLanguage::GLSL ? GetCompiledEntryPoint(desc) : options.EntryPoint);
        const CompilationResultPtr result(shaderc_compile_into_spv(g_compiler, sourceText.data(), sourceText.size(),
                                                                   ShadercKind(options.Stage), fileName.c_str(),
                                                                   entryPoint.c_str(), shadercOptions.get()));
        if (!result)
            ShaderFailure(sourceName, L"the shader compiler could not run");

        // Any diagnostic ends the program (warnings are errors under -WX).
        const char* errors = shaderc_result_get_error_message(result.get());
        if (errors && errors[0] != '\0')
            ShaderFailure(sourceName, StringToWString(errors));
        // Checked after the message so that a failure with text is reported by that text; this
        // catches one that came without.
        if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success)
            ShaderFailure(sourceName, L"compilation failed without a message");

        // A count of bytes, not of words.
        const size_t length = shaderc_result_get_length(result.get());
        if (length == 0)
            return nullptr;
        // SPIR-V is a stream of 32-bit words, so 1024 bytes make 256 words. The copy size comes
        // from the vector, which keeps it within both buffers even if the length were not a
        // multiple of four.
        std::vector<uint32_t> words(length / sizeof(uint32_t));
        std::memcpy(words.data(), shaderc_result_get_bytes(result.get()), words.size() * sizeof(uint32_t));

        // Never hand the driver a module the validator rejects.
        std::wstring validation;
        // Uses the target after the GLSL branch may have raised it, the same one
        // MakeShadercOptions compiled for.
        if (!ValidateSpirv(words, options.TargetEnv, validation))
            ShaderFailure(sourceName, validation);

        return std::make_unique<ShaderBlob>(std::move(words));
    }

} // namespace vessra
