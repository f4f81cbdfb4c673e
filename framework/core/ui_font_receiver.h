#pragma once

namespace vessra
{
    class Texture;

    // The render module that draws the UI takes the font atlas texture through this, so the UI
    // backend reaches it by name without depending on the render-module library.
    class UIFontReceiver
    {
    public:
        virtual ~UIFontReceiver() = default;

        // Binds the font texture (not null, ready for shaders) and makes the receiver ready;
        // false when the receiver refused it and stays off.
        virtual bool SetFontResourceTexture(const Texture* fontTexture) = 0;

    protected:
        UIFontReceiver() = default;
    };

} // namespace vessra
