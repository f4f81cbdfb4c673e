/*
 * Compiles HLSL for Direct3D 12 in two stages: the shared compiler produces SPIR-V, then
 * spirv2dxbc turns that into a DXBC container. CompileShader drives both and returns the container
 * as 32-bit words in a ShaderBlob. A failed first stage comes back as null, while a failed
 * translation is a critical error that carries the shader's message name.
 */
#include "shader_compiler_dx12.h"

#include "core/assert.h"
#include "core/log.h"
#include "core/string_utils.h"

#include "spirv2dxbc/translator.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // "%ls : %ls" is cut at the failure-message length; the whole report goes to the log first.
        [[noreturn]] void TranslationFailure(const std::wstring& sourceName, const std::wstring& text)
        {
            const std::wstring full = sourceName + L" : " + text;
            // A text of exactly kAssertMessageLength characters already counts as too long.
            if (full.size() >= kAssertMessageLength)
                Log::WriteText(LogLevel::Error, full.c_str());
            CriticalError(L"%ls : %ls", sourceName.c_str(), text.c_str());
        }
    } // namespace

    std::vector<std::wstring> GetDX12ShaderArguments(const std::vector<std::wstring>* extraArguments)
    {
        // Each shift moves one register class of space 0 to its own binding range, so that b0, s0,
        // t0 and u0 do not collide in SPIR-V. CompileShader hands the same four constants to the
        // translator; a value changed on one side only would give wrong registers.
        std::vector<std::wstring> arguments = {
            L"-spirv", L"-fspv-target-env=vulkan1.1",
            L"-fvk-b-shift", std::to_wstring(kCBVBindingShift), L"0",
            L"-fvk-s-shift", std::to_wstring(kSamplerBindingShift), L"0",
            L"-fvk-t-shift", std::to_wstring(kTextureBindingShift), L"0",
            L"-fvk-u-shift", std::to_wstring(kUAVBindingShift), L"0",
        };
        // Extra arguments are optional and go after the fixed ones.
        if (extraArguments)
            arguments.insert(arguments.end(), extraArguments->begin(), extraArguments->end());
        return arguments;
    }

    std::wstring GetShaderMessageName(const ShaderBuildDesc& desc)
    {
        return IsShaderFileName(desc.shader) ? GetShaderSourcePath(desc.shader) : std::wstring(kShaderCodeStringName);
    }

    int32_t InitShaderCompiler()
    {
        return InitSpirvCompiler() ? 0 : -1;
    }

    std::unique_ptr<ShaderBlob> CompileShader(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments)
    {
        const std::vector<std::wstring> arguments = GetDX12ShaderArguments(extraArguments);
        const std::unique_ptr<ShaderBlob> pSpirv  = CompileShaderToSpirv(desc, &arguments, true);
        if (!pSpirv)
            return nullptr;

        // The SPIR-V is optimised first (calls inlined, locals promoted), even for -O0 builds:
        // the translator works on values, not on memory.
        spirv2dxbc::TranslateOptions options;
        options.TextureShift = kTextureBindingShift;
        options.SamplerShift = kSamplerBindingShift;
        options.UavShift     = kUAVBindingShift;
        options.CbvShift     = kCBVBindingShift;
        options.Optimize     = true;

        const std::wstring sourceName = GetShaderMessageName(desc);
        const spirv2dxbc::TranslateResult result =
            spirv2dxbc::TranslateSpirvToDxbc(WStringToString(sourceName), pSpirv->Words(), options);
        if (!result.Succeeded())
            TranslationFailure(sourceName, StringToWString(result.Error));
        // The word count below is a division that rounds down, and memcpy copies the full byte
        // size. With 10 bytes there would be room for 2 words, or 8 bytes, and the copy would
        // overrun them.
        if (result.Dxbc.empty() || result.Dxbc.size() % sizeof(uint32_t) != 0)
            TranslationFailure(sourceName, L"the translator produced no whole DXBC container");

        std::vector<uint32_t> words(result.Dxbc.size() / sizeof(uint32_t));
        std::memcpy(words.data(), result.Dxbc.data(), result.Dxbc.size());
        return std::make_unique<ShaderBlob>(std::move(words));
    }

} // namespace vessra
