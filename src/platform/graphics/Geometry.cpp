/*
 * Maps a rectangle through any point function and returns the upright box around its four mapped
 * corners. AffineTransform uses this for rectangles.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>

namespace sb {

Rect boundingRectOfMappedCorners(const Rect& r, const std::function<Point(Point)>& map) {
    Rect s = r.standardized();
    Point p[4] = {map({s.minX(), s.minY()}), map({s.maxX(), s.minY()}), map({s.minX(), s.maxY()}),
                  map({s.maxX(), s.maxY()})};
    // Starting from the first corner avoids sentinel values. Example: a 90° rotation of (0,0,2,1)
    // maps the corners into x −1..0 and y 0..2, giving (−1,0,1,2).
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect AffineTransform::apply(const Rect& r) const {
    return boundingRectOfMappedCorners(r, [this](Point p) { return apply(p); });
}

}  // namespace sb
