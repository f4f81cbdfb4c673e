#pragma once

#include "ui_element.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    enum class UISectionType : int32_t
    {
        Framework = 0, // shown after the existing sections
        Sample    = 1, // shown before them
    };

    // A named group of controls an owner hands to the UI manager. Copies bind the same variables.
    struct UISection
    {
        UISection() = default;
        UISection(std::string name, UISectionType type)
            : SectionName(std::move(name))
            , SectionType(type)
        {
        }

        void RegisterCheckBoxElement(const char* label, bool* data, UIElementCallback callback = {},
                                     bool* enableCondition = nullptr, bool sameLine = false);
        void RegisterFloatSliderElement(const char* label, float* data, float min, float max,
                                        UIElementCallback callback = {}, bool* enableCondition = nullptr,
                                        bool sameLine = false, const char* format = "%.3f");
        void RegisterIntSliderElement(const char* label, int32_t* data, int32_t min, int32_t max,
                                      UIElementCallback callback = {}, bool* enableCondition = nullptr,
                                      bool sameLine = false, const char* format = "%d");
        // options may be null (no entries).
        void RegisterComboElement(const char* label, int32_t* data, const std::vector<std::string>* options,
                                  UIElementCallback callback = {}, bool* enableCondition = nullptr,
                                  bool sameLine = false);

        std::string            SectionName;
        UISectionType          SectionType = UISectionType::Framework;
        std::vector<UIElement> SectionElements;

        // Set by UIManager::RegisterUIElements, one entry per registration still in place;
        // unregistering removes the latest one's elements.
        std::vector<uint64_t> Registrations;
    };

} // namespace vessra
