# Run-time HLSL compiler: shaderc with glslang's HLSL front end, and SPIR-V Tools to validate
# its output. Linked statically: Debian's shared libshaderc crashes with this glslang.
target_link_libraries(vessra_render PRIVATE
    -Wl,-Bstatic -lshaderc_combined -Wl,-Bdynamic
    -lglslang -lMachineIndependent -lGenericCodeGen -lOSDependent -lOGLCompiler -lHLSL -lSPIRV
    -lSPIRV-Tools-opt -lSPIRV-Tools -lglslang-default-resource-limits -lpthread)
