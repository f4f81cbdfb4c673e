/*
 * Connects the framework's SDL window to Vulkan: one function lists the instance extensions a
 * surface on that window needs, the other creates the surface. Both look the window up on each
 * call. The list has to be fetched first, because it goes into creating the instance that the
 * surface is then made on.
 */
#include "vulkan_surface.h"

#include "../assert.h"
#include "../string_utils.h"
#include "framework_internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

namespace vessra
{
    namespace
    {
        SDL_Window* FrameworkWindow()
        {
            FrameworkInternal* platform = FrameworkInternal::Get();
            return platform ? platform->GetWindow() : nullptr;
        }
    } // namespace

    std::vector<const char*> GetSurfaceInstanceExtensions()
    {
        SDL_Window* window = FrameworkWindow();
        if (!window)
            return {};

        // SDL is asked twice: a null array returns only the count, and the second call fills an
        // array of that size.
        unsigned int count = 0;
        if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr))
        {
            LogError(L"Could not query the window surface's instance extensions: %ls", StringToWString(SDL_GetError()).c_str());
            return {};
        }
        // SDL hands out pointers to its own static names.
        std::vector<const char*> names(count);
        if (!SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()))
        {
            LogError(L"Could not query the window surface's instance extensions: %ls", StringToWString(SDL_GetError()).c_str());
            return {};
        }
        // The second call writes back its own count, so the list is fitted to that.
        names.resize(count);
        return names;
    }

    VkResult CreateWindowSurface(VkInstance instance, VkSurfaceKHR* surface)
    {
        SDL_Window* window = FrameworkWindow();
        if (!window || !surface)
        {
            LogError(L"Could not create the window surface: no window");
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        if (!SDL_Vulkan_CreateSurface(window, instance, surface))
        {
            LogError(L"Could not create the window surface: %ls", StringToWString(SDL_GetError()).c_str());
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        return VK_SUCCESS;
    }

} // namespace vessra
