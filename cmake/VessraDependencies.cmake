# Third-party libraries, all from Debian packages (see scripts/setup.sh).

find_package(Threads REQUIRED)
find_package(Vulkan REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# Dear ImGui 1.86 (libimgui-dev): the core library plus its SDL2 platform backend.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET GLOBAL imgui)
# Direct3D 12 over Vulkan (Debian's native vkd3d): only the Direct3D 12 targets see its headers.
pkg_check_modules(VKD3D REQUIRED IMPORTED_TARGET GLOBAL libvkd3d libvkd3d-utils)

find_package(SDL2 REQUIRED)
if(NOT TARGET SDL2::SDL2)
    message(FATAL_ERROR "SDL2 was found but provides no SDL2::SDL2 target")
endif()

if(VESSRA_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(VESSRA_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
