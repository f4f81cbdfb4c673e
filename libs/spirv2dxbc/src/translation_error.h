#pragma once

#include <stdexcept>
#include <string>

namespace vessra::spirv2dxbc
{
    // Thrown inside the translator for anything it cannot express; the public entry point adds
    // the shader's name and turns it into an error result.
    class TranslationError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };
} // namespace vessra::spirv2dxbc
