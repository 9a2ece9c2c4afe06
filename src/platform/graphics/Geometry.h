#pragma once
#include <cmath>
#include <functional>

namespace sb {

// Geometry in points, y axis pointing down.

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    friend bool operator==(const Rect&, const Rect&) = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // The min/max helpers work on the standardised rectangle (negative sizes flipped).
    double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    double maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
    double midX() const { return origin.x + size.width / 2; }
    double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    double maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    Rect standardized() const { return {minX(), minY(), std::abs(size.width), std::abs(size.height)}; }
    // Grows (negative d) or shrinks (positive d) the rectangle on both sides.
    Rect inset(double dx, double dy) const {
        Rect r = standardized();
        return {r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy};
    }
    Rect inset(const EdgeInsets& e) const {
        return {origin.x + e.left, origin.y + e.top, size.width - e.left - e.right, size.height - e.top - e.bottom};
    }
    Rect offset(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    // Half-open on the max edges, like the platform's rectangle test.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool contains(const Rect& r) const {
        return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
    }
    bool intersects(const Rect& r) const {
        return r.minX() < maxX() && minX() < r.maxX() && r.minY() < maxY() && minY() < r.maxY();
    }
    // Empty rectangle at the origin when they do not meet.
    Rect intersection(const Rect& r) const {
        if (!intersects(r)) return {};
        double x0 = std::fmax(minX(), r.minX()), y0 = std::fmax(minY(), r.minY());
        double x1 = std::fmin(maxX(), r.maxX()), y1 = std::fmin(maxY(), r.maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }
    Rect unionWith(const Rect& r) const {
        double x0 = std::fmin(minX(), r.minX()), y0 = std::fmin(minY(), r.minY());
        double x1 = std::fmax(maxX(), r.maxX()), y1 = std::fmax(maxY(), r.maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Smallest rectangle with whole-number edges that holds this one.
    Rect integral() const {
        double x0 = std::floor(minX()), y0 = std::floor(minY());
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }
};

// a b 0 / c d 0 / tx ty 1, applied to row vectors: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeRotation(double radians) {
        double c0 = std::cos(radians), s0 = std::sin(radians);
        return {c0, s0, -s0, c0, 0, 0};
    }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
    bool isIdentity() const { return *this == AffineTransform{}; }

    // this followed by t.
    AffineTransform concat(const AffineTransform& t) const {
        return {a * t.a + b * t.c,       a * t.b + b * t.d,       c * t.a + d * t.c,
                c * t.b + d * t.d,       tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    // The scale or translation applied before this transform.
    AffineTransform scaled(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
    AffineTransform translated(double x, double y) const { return makeTranslation(x, y).concat(*this); }
    AffineTransform rotated(double radians) const { return makeRotation(radians).concat(*this); }
    double determinant() const { return a * d - b * c; }
    bool isInvertible() const { return determinant() != 0; }
    // Identity when the transform cannot be inverted.
    AffineTransform inverted() const {
        double det = determinant();
        if (det == 0) return {};
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;
};

// The upright rectangle around the four corners of r, each mapped by map.
Rect boundingRectOfMappedCorners(const Rect& r, const std::function<Point(Point)>& map);

// Nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double roundHalfAway(double v) { return std::round(v); }
// The same computed in single precision, for values the original code kept in floats.
inline float roundHalfAwayF(float v) { return std::roundf(v); }
inline float floorF(float v) { return std::floor(v); }
inline float ceilF(float v) { return std::ceil(v); }

}  // namespace sb
