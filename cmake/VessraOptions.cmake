# Compiler settings shared by every target of the project.

# Warnings for our own code; third-party headers come in as SYSTEM includes.
add_library(vessra_warnings INTERFACE)
add_library(vessra::warnings ALIAS vessra_warnings)
target_compile_options(vessra_warnings INTERFACE -Wall -Wextra)

if(VESSRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Every project library and program links this to get the warning set.
function(vessra_target_defaults target)
    target_link_libraries(${target} PRIVATE vessra::warnings)
endfunction()
