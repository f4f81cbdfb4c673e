#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    enum class UIElementType : int32_t
    {
        Text      = 0,
        // 1 is declared but not drawn.
        CheckBox  = 2,
        // 3 is declared but not drawn.
        Combo     = 4,
        Slider    = 5, // integer or float, see UIElement::IntSlider
        Separator = 6,
    };

    // Called after the user changed the bound value, with a pointer to a copy of the old value.
    using UIElementCallback = std::function<void(void*)>;

    // A slider limit: read as Int for an integer slider and as Float otherwise.
    union UISliderLimit
    {
        int32_t Int;
        float   Float;
    };

    // One control of a UI section, bound to its owner's variable.
    struct UIElement
    {
        UIElement() = default;
        explicit UIElement(UIElementType type, std::string label = {})
            : Type(type)
            , Label(std::move(label))
        {
        }

        UIElementType Type = UIElementType::Text;
        // The widget's label; for Text the shown text, drawn as it stands (never a format).
        std::string   Label;
        void*         Data = nullptr;           // bool, int32 or float; not owned
        std::string   Format;                   // slider value format, e.g. "%.3f"
        bool*         EnableCondition = nullptr; // drawn disabled while it points to false
        UIElementCallback        Callback;
        std::vector<std::string> Options;        // combo entries
        UISliderLimit Min{ .Int = 0 };
        UISliderLimit Max{ .Float = FLT_MAX };
        bool          IntSlider = false;
        bool          SameLine  = false;

        // Which registration added this element to the UI manager (0: none).
        uint64_t RegistrationID = 0;
    };

} // namespace vessra
