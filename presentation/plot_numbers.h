// Number helpers shared by the plots and panels: rounding a computed value to a screen
// coordinate or a shown integer without relying on what an out-of-range conversion gives.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kalvar::presentation {

// Nearest integer, a half to the even neighbour (default rounding mode). A value outside the
// int32 range is clamped to it; a value that is not a number (0 / 0 from a zero scale or
// duration) gives 0.
inline std::int32_t roundToInt(long double v) {
    if (std::isnan(v)) return 0;
    const long double r = std::nearbyint(v);
    if (r >= static_cast<long double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<long double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// The drawing coordinate of a rounded value; the graphics layer clips what lies off the screen,
// so a coordinate only needs to stay well inside the int range.
inline int clampCoordinate(std::int64_t v) {
    constexpr std::int64_t kLimit = 1 << 20;
    if (v > kLimit) return static_cast<int>(kLimit);
    if (v < -kLimit) return static_cast<int>(-kLimit);
    return static_cast<int>(v);
}

} // namespace kalvar::presentation
