// libFuzzer target: the glTF document reader must refuse any input cleanly (no crash, no
// exception, no read outside the bytes).
#include "content/gltf_document.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vessra::GLTFDocument document;
    std::wstring         error;
    const bool ok = vessra::ReadGLTFDocument(reinterpret_cast<const char*>(data), size, L"fuzz.gltf", document, error);
    // A refused document keeps nothing; an accepted one has no message.
    if (ok == error.empty())
        return 0;
    __builtin_trap();
}
