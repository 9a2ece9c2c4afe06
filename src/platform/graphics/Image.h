#pragma once
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace sb {

class Context;

// A bitmap (Cairo ARGB32 image surface) with a scale: its size in points is its
// pixel size divided by the scale. Copies share the pixels; operations that change
// the picture return a new image. A template image is drawn in the tint colour of
// the view that shows it, keeping only its alpha.
class Image {
public:
    Image() = default;  // the null image
    // Takes one reference of the surface.
    Image(cairo_surface_t* surface, double scale);

    // A transparent (or filled) image of the size in points.
    static Image blank(Size points, double scale = 1.0, Color fill = Color::clear());
    // An image canvas of the size in points: draw fills it, in points.
    static Image draw(Size points, double scale, const std::function<void(Context&)>& draw);
    // Pictures come from outside (node-list icons): files larger than kMaxPngFileBytes, and
    // pictures whose header gives more than kMaxPngPixels, are refused before decoding.
    static constexpr std::uint64_t kMaxPngFileBytes = 32u << 20;
    static constexpr std::uint64_t kMaxPngPixels = 4096u * 4096u;
    static Result<Image> loadPng(const std::filesystem::path& path, double scale = 1.0);
    // An image of the application's resources (resources/images/images.json), null when unknown.
    static Image named(const std::string& name);

    Status savePng(const std::filesystem::path& path) const;

    bool isNull() const { return !surface_; }
    explicit operator bool() const { return !isNull(); }
    Size size() const;
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    cairo_surface_t* surface() const { return surface_.get(); }
    bool isTemplate() const { return template_; }
    Image asTemplate(bool isTemplate = true) const;

    // Every painted pixel takes the colour, keeping the image's own alpha.
    Image tinted(const Color& color) const;
    // Drawn anew at another size in points, same scale.
    Image resized(Size points) const;

    // Colour of one pixel (not premultiplied); clear outside the image.
    Color pixel(int px, int py) const;
    // Colour of the pixel under a point.
    Color pixelAt(Point points) const;
    // Same pixels (shared), not same content.
    bool sharesPixelsWith(const Image& o) const { return surface_ == o.surface_; }

private:
    std::shared_ptr<cairo_surface_t> surface_;
    double scale_ = 1.0;
    bool template_ = false;
};

}  // namespace sb
