# Run-time HLSL compiler: shaderc with glslang's HLSL front end, and SPIR-V Tools to validate
# its output. Linked statically: Debian's shared libshaderc crashes with this glslang.
function(vessra_link_shader_compiler target)
    target_link_libraries(${target} PRIVATE
        -Wl,-Bstatic -lshaderc_combined -Wl,-Bdynamic
        -lglslang -lMachineIndependent -lGenericCodeGen -lOSDependent -lOGLCompiler -lHLSL -lSPIRV
        -lSPIRV-Tools-opt -lSPIRV-Tools -lglslang-default-resource-limits -lpthread)
endfunction()
