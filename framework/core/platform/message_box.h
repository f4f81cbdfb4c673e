#pragma once

#include <string>

namespace vessra
{
    // Shows a modal message box with one OK button when a person can answer it; otherwise
    // (tests, CI, runs under Xvfb) writes caption and text to stderr and returns at once.
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text);

} // namespace vessra
