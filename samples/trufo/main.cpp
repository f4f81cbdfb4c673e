/*
 * Names the program, rebuilds its command line and returns the framework's result as exit code.
 */
#include "sample.h"

#include "core/command_line.h"

int main(int argc, char** argv)
{
    vessra::FrameworkInitParams initParams;
    initParams.Name    = L"Lumora TRUFO";
    initParams.CmdLine = vessra::BuildCommandLine(argc, argv);

    vessra::TrufoSample sample(&initParams);
    return vessra::RunFramework(&sample);
}
