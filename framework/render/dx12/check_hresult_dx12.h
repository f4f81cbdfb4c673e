#pragma once

#include <vkd3d_windows.h>

#include <string>

namespace vessra
{
    // The name and meaning of a result code; codes outside the table read as their value in hex.
    // Linux has no system message table: these are the codes the Direct3D 12 layer meets.
    std::wstring GetHResultMessage(HRESULT hr);

    // A failed result is fatal, with its message as the text.
    void CheckHResult(HRESULT hr);

} // namespace vessra
