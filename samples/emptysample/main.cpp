/*
 * Builds the init parameters from the command line and returns RunFramework's result as exit code.
 */
#include "empty_sample.h"

#include "core/command_line.h"

int main(int argc, char** argv)
{
    vessra::FrameworkInitParams initParams;
    initParams.Name    = L"Vessra Empty Sample";
    initParams.CmdLine = vessra::BuildCommandLine(argc, argv);

    vessra::EmptySample sample(&initParams);
    return vessra::RunFramework(&sample);
}
