// Basic numeric and geometric value types of the host SDK.
#pragma once
#include <cstdint>

using Int32 = int32_t;
using UInt32 = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using UInt8 = uint8_t;
using UInt16 = uint16_t;
using Float = double;
using Float32 = float;

struct Vector {
    double x = 0.0, y = 0.0, z = 0.0;
    constexpr Vector() = default;
    constexpr Vector(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
    friend constexpr bool operator==(const Vector&, const Vector&) = default;
};

struct Vector4 {
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
    friend constexpr bool operator==(const Vector4&, const Vector4&) = default;
};

// The host's matrix: an offset and three axes.
struct Matrix {
    Vector off{0, 0, 0};
    Vector v1{1, 0, 0};
    Vector v2{0, 1, 0};
    Vector v3{0, 0, 1};
    friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};
