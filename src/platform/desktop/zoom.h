#pragma once

#include <array>

namespace platform::desktop {

enum class ZoomChange {
    In,
    Out,
    Reset,
};

// The zoom levels a page steps through, as browsers offer them: 50 % to 300 %.
inline constexpr std::array ZOOM_LEVELS { 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };

// The level after `change` from `current`: the next level up or down (a level between two steps goes to the next step
// that way; the ends stay where they are), or 1 for Reset.
double zoomed(double current, ZoomChange);

// Turns scroll-wheel movement into zoom steps. A notch of a wheel is one step; the small movements of a touchpad
// add up until they make a whole one, and a turn the other way starts the sum again.
class WheelZoom {
public:
    // `delta` as the toolkit measures it, positive downwards (towards the user): zooming out. Returns the steps to
    // take now, negative ones zooming in.
    int scroll(double delta);

private:
    double m_pending { 0 };
};

}
