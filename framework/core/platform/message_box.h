#pragma once

#include <string>

namespace vessra
{
    // True when a person can answer a message box: stdin and stderr are terminals, a display is
    // set, and the run is neither CI (environment variable CI) nor a benchmark.
    bool IsInteractiveRun();

    // Shows a modal message box with one OK button and no owner when the run is interactive;
    // otherwise (tests, CI, benchmark runs under Xvfb) writes caption and text to stderr and
    // returns at once.
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text);

} // namespace vessra
