/*
 * Passes the program's name and command line to the framework and returns the framework's result.
 */
#include "sample.h"

#include "core/command_line.h"

int main(int argc, char** argv)
{
    vessra::FrameworkInitParams initParams;
    initParams.Name    = L"Lumora Hybrid Reflections";
    initParams.CmdLine = vessra::BuildCommandLine(argc, argv);

    vessra::Sample sample(&initParams);
    return vessra::RunFramework(&sample);
}
