#pragma once
// Small value types of the room renderer: points and directions in metres, and linear-light
// colours.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumerand::stagegen
{
struct Vec3
{
    double x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 operator+ (Vec3 a, Vec3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline Vec3 operator- (Vec3 a, Vec3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline Vec3 operator- (Vec3 a) { return { -a.x, -a.y, -a.z }; }
inline Vec3 operator* (Vec3 a, double k) { return { a.x * k, a.y * k, a.z * k }; }
inline Vec3 operator* (double k, Vec3 a) { return a * k; }
inline double dot (Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross (Vec3 a, Vec3 b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
inline double length (Vec3 a) { return std::sqrt (dot (a, a)); }
inline Vec3 unit (Vec3 a)
{
    const double n = length (a);
    return n > 0.0 ? a * (1.0 / n) : Vec3 {};
}

/** Linear light, not limited to 1 before tone mapping. */
struct Rgb
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

inline Rgb operator+ (Rgb a, Rgb b) { return { a.r + b.r, a.g + b.g, a.b + b.b }; }
inline Rgb operator* (Rgb a, Rgb b) { return { a.r * b.r, a.g * b.g, a.b * b.b }; }
inline Rgb operator* (Rgb a, float k) { return { a.r * k, a.g * k, a.b * k }; }
inline Rgb& operator+= (Rgb& a, Rgb b) { return a = a + b; }
inline Rgb mix (Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }
inline float maxOf (Rgb c) { return std::max ({ c.r, c.g, c.b }); }

/** A colour written as 8-bit sRGB codes, in linear light. */
inline Rgb srgb (int r, int g, int b)
{
    const auto lin = [] (int code) {
        const float c = (float) code / 255.0f;
        return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
    };
    return { lin (r), lin (g), lin (b) };
}

/** Linear light 0..1 to an 8-bit sRGB code (by table: plates call it for every pixel). */
int toSrgbCode (float linear);

inline double smoothstep (double e0, double e1, double x)
{
    const double t = std::clamp ((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
} // namespace lumerand::stagegen
