/*
 * Builds the controls of a section before it is handed to the UI manager. Each method fills the
 * fields shared by all controls through one helper, adds what its own kind needs and appends the
 * element, so call order is the order in the section. Registration copies the elements present at
 * that moment; one appended afterwards stays in this section alone until it is registered again.
 */
#include "ui_section.h"

namespace vessra
{
    namespace
    {
        // Holds the variable and the enable condition by address, so both must stay alive as long
        // as an element that refers to them is in use.
        UIElement MakeElement(UIElementType type, const char* label, void* data, UIElementCallback callback,
                              bool* enableCondition, bool sameLine)
        {
            // A std::string must not be built from a null pointer, so a null label becomes an
            // empty one.
            UIElement element(type, label ? label : "");
            element.Data            = data;
            element.Callback        = std::move(callback);
            element.EnableCondition = enableCondition;
            element.SameLine        = sameLine;
            return element;
        }
    } // namespace

    void UISection::RegisterCheckBoxElement(const char* label, bool* data, UIElementCallback callback, bool* enableCondition,
                                            bool sameLine)
    {
        SectionElements.push_back(MakeElement(UIElementType::CheckBox, label, data, std::move(callback), enableCondition, sameLine));
    }

    void UISection::RegisterFloatSliderElement(const char* label, float* data, float min, float max, UIElementCallback callback,
                                               bool* enableCondition, bool sameLine, const char* format)
    {
        UIElement element = MakeElement(UIElementType::Slider, label, data, std::move(callback), enableCondition, sameLine);
        element.Format    = format ? format : "";
        element.Min.Float = min;
        // Limits go into the Float members and IntSlider is cleared to match; whoever reads or
        // replaces the limits has to pick the member by that flag.
        element.Max.Float = max;
        element.IntSlider = false;
        SectionElements.push_back(std::move(element));
    }

    void UISection::RegisterIntSliderElement(const char* label, int32_t* data, int32_t min, int32_t max,
                                             UIElementCallback callback, bool* enableCondition, bool sameLine,
                                             const char* format)
    {
        UIElement element = MakeElement(UIElementType::Slider, label, data, std::move(callback), enableCondition, sameLine);
        element.Format    = format ? format : "";
        element.Min.Int   = min;
        element.Max.Int   = max;
        // Tells readers that Data points to an int32_t and that the limits are in the Int members;
        // the element type is Slider for both kinds.
        element.IntSlider = true;
        SectionElements.push_back(std::move(element));
    }

    void UISection::RegisterComboElement(const char* label, int32_t* data, const std::vector<std::string>* options,
                                         UIElementCallback callback, bool* enableCondition, bool sameLine)
    {
        UIElement element = MakeElement(UIElementType::Combo, label, data, std::move(callback), enableCondition, sameLine);
        // A null list leaves Options as the new element had it, and the combo is still added.
        if (options)
            element.Options = *options;
        SectionElements.push_back(std::move(element));
    }

} // namespace vessra
