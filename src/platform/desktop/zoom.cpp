#include "platform/desktop/zoom.h"

namespace platform::desktop {

// Levels that differ by less than this are the same level: the engine may hand a level back slightly rounded.
constexpr double SAME_LEVEL = 0.005;

double zoomed(double current, ZoomChange change)
{
    switch (change) {
    case ZoomChange::Reset:
        return 1.0;
    case ZoomChange::In:
        for (double level : ZOOM_LEVELS) {
            if (level > current + SAME_LEVEL)
                return level;
        }
        return current > ZOOM_LEVELS.back() ? current : ZOOM_LEVELS.back();
    case ZoomChange::Out:
        for (auto it = ZOOM_LEVELS.rbegin(); it != ZOOM_LEVELS.rend(); ++it) {
            if (*it < current - SAME_LEVEL)
                return *it;
        }
        return current < ZOOM_LEVELS.front() ? current : ZOOM_LEVELS.front();
    }
    return current;
}

int WheelZoom::scroll(double delta)
{
    if ((delta > 0 && m_pending < 0) || (delta < 0 && m_pending > 0))
        m_pending = 0;
    m_pending += delta;
    int steps = static_cast<int>(m_pending); // towards zero: only whole steps
    m_pending -= steps;
    return steps;
}

}
