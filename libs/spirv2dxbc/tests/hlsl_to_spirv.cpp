/*
 * Compiles HLSL source text to SPIR-V words through shaderc. One call sets up a compiler and its
 * options, runs the compile, then copies either the words or the error text out of shaderc's
 * result. While compiling, shaderc calls back for every #include, and the two callbacks pass
 * ownership of a heap record back and forth.
 */
#include "hlsl_to_spirv.h"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        // Keeps the strings that Result points into alive until shaderc hands the result back.
        struct IncludeAnswer
        {
            std::string            Name;
            std::string            Content;
            shaderc_include_result Result{};
        };

        // Looks only in the one folder, so the requesting file and the include type are ignored. A
        // file that can't be opened leaves Name empty, which is how shaderc recognises a failed
        // include; Content is then its error message.
        shaderc_include_result* Resolve(void* folder, const char* requested, int, const char*, size_t)
        {
            auto answer  = std::make_unique<IncludeAnswer>();
            const std::string path = *static_cast<std::string*>(folder) + "/" + requested;
            std::ifstream     file(path);
            if (file)
            {
                std::stringstream text;
                text << file.rdbuf();
                answer->Name    = path;
                answer->Content = text.str();
            }
            else
                answer->Content = "cannot open " + path;
            // The pointers are taken only once both strings have their final text, since a later
            // change could move their buffers. The last field lets Release find the whole record
            // again.
            answer->Result = { answer->Name.c_str(), answer->Name.size(), answer->Content.c_str(),
                               answer->Content.size(), answer.get() };
            return &answer.release()->Result;
        }

        // Takes back the ownership that Resolve gave up and frees the record with its strings.
        void Release(void*, shaderc_include_result* result)
        {
            std::unique_ptr<IncludeAnswer> answer(static_cast<IncludeAnswer*>(result->user_data));
        }
    } // namespace

    HlslCompileResult CompileHlsl(const std::string& source, const std::string& entry, HlslStage stage,
                                  const std::string& includeFolder, bool enable16BitTypes, uint32_t vulkanMinor)
    {
        std::unique_ptr<std::remove_pointer_t<shaderc_compiler_t>, decltype(&shaderc_compiler_release)> compiler(
            shaderc_compiler_initialize(), shaderc_compiler_release);
        std::unique_ptr<std::remove_pointer_t<shaderc_compile_options_t>, decltype(&shaderc_compile_options_release)>
            options(shaderc_compile_options_initialize(), shaderc_compile_options_release);
        shaderc_compile_options_t o = options.get();
        shaderc_compile_options_set_source_language(o, shaderc_source_language_hlsl);
        const uint32_t versions[] = { shaderc_env_version_vulkan_1_0, shaderc_env_version_vulkan_1_1,
                                      shaderc_env_version_vulkan_1_2, shaderc_env_version_vulkan_1_3 };
        // Minor versions above 3 are clamped, so 7 selects Vulkan 1.3.
        shaderc_compile_options_set_target_env(o, shaderc_target_env_vulkan, versions[std::min(vulkanMinor, 3u)]);
        shaderc_compile_options_set_optimization_level(o, shaderc_optimization_level_zero);
        shaderc_compile_options_set_hlsl_16bit_types(o, enable16BitTypes);
        shaderc_compile_options_set_hlsl_io_mapping(o, true);
        // Lays out constant buffers by HLSL packing rules instead of GLSL's, so member offsets
        // match Direct3D.
        shaderc_compile_options_set_hlsl_offsets(o, true);
        shaderc_compile_options_set_auto_bind_uniforms(o, true);
        // HLSL numbers each register class from zero, so separate bases keep them from colliding
        // in one set: t1 becomes binding 1, s1 1001, u1 2001 and b0 3000.
        shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_texture, 0);
        shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_sampler, 1000);
        shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_unordered_access_view, 2000);
        shaderc_compile_options_set_binding_base(o, shaderc_uniform_kind_buffer, 3000);
        // Graphics stages also record their HLSL semantic names in the SPIR-V.
        if (stage != HlslStage::Compute)
            shaderc_compile_options_set_hlsl_functionality1(o, true);
        // The callback receives a non-const pointer, hence the copy, which must outlive the
        // compile call below.
        std::string folder = includeFolder;
        shaderc_compile_options_set_include_callbacks(o, Resolve, Release, &folder);

        const shaderc_shader_kind kind = stage == HlslStage::Compute  ? shaderc_compute_shader
                                         : stage == HlslStage::Vertex ? shaderc_vertex_shader
                                                                      : shaderc_fragment_shader;
        std::unique_ptr<std::remove_pointer_t<shaderc_compilation_result_t>, decltype(&shaderc_result_release)> result(
            shaderc_compile_into_spv(compiler.get(), source.data(), source.size(), kind, "test.hlsl", entry.c_str(), o),
            shaderc_result_release);
        HlslCompileResult out;
        if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success)
        {
            out.Error = shaderc_result_get_error_message(result.get());
            return out;
        }
        // The length is in bytes, so 400 bytes give 100 words. They belong to the result and are
        // copied before it is released.
        const auto* words = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result.get()));
        out.Spirv.assign(words, words + shaderc_result_get_length(result.get()) / 4);
        return out;
    }
} // namespace vessra::spirv2dxbc::test
