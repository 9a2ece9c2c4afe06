/*
 * Wraps Cairo image surfaces in reference-counted handles that carry a point scale, and makes them
 * three ways: blank surfaces, canvases handed to a Context, and PNG files read into memory,
 * checked, then decoded from that buffer. Pixel sizes are points times scale, rounded up by
 * pixelsFor. Tinted and resized images are new surfaces drawn from the source, while asTemplate
 * only copies the handle with another flag. Raw pixel reads and PNG writes flush the surface
 * first, so pending Cairo drawing is in memory.
 */
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/NamedImages.h"

namespace sb {

namespace {

// The deleter drops the surface reference when the last Image copy goes away.
std::shared_ptr<cairo_surface_t> adopt(cairo_surface_t* s) {
    return std::shared_ptr<cairo_surface_t>(s, [](cairo_surface_t* p) { cairo_surface_destroy(p); });
}

int pixelsFor(double points, double scale) { return std::max(0, static_cast<int>(std::ceil(points * scale - 1e-9))); }

}  // namespace

// A scale of zero or below would divide by zero in size(), so it becomes 1.
Image::Image(cairo_surface_t* surface, double scale) : surface_(adopt(surface)), scale_(scale > 0 ? scale : 1.0) {}

Image Image::blank(Size points, double scale, Color fill) {
    if (scale <= 0) scale = 1.0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelsFor(points.width, scale),
                                                    pixelsFor(points.height, scale));
    Image img(s, scale);
    // A new Cairo image surface starts out transparent, so only a fill that is not clear needs a
    // paint.
    if (!fill.isClear()) {
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return img;
}

Image Image::draw(Size points, double scale, const std::function<void(Context&)>& fn) {
    if (scale <= 0) scale = 1.0;
    const int w = pixelsFor(points.width, scale), h = pixelsFor(points.height, scale);
    // A canvas of zero width or height takes the plain blank path, and fn is still called on a
    // context over it.
    if (w == 0 || h == 0) {
        Image img = blank(points, scale);
        Context ctx(img);
        fn(ctx);
        return img;
    }
    // Pixels from malloc, not cleared: the context clears them unless the drawing starts
    // by painting over all of them (a window's background), which saves a pass over a
    // large canvas.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(stride) * h));
    if (!data) return blank(points, scale);
    cairo_surface_t* s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, stride);
    // The static key's address tags the buffer attached to the surface. Cairo calls free on it
    // when the surface is destroyed, so the pixels live exactly as long as the surface.
    static cairo_user_data_key_t ownedPixels;
    // If attaching fails, nothing else would free the buffer, so the surface and buffer are both
    // released here and a blank image is returned instead.
    if (cairo_surface_set_user_data(s, &ownedPixels, data, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        std::free(data);
        return blank(points, scale);
    }
    Image img(s, scale);
    {
        // The inner block ends the context before the flush below, so the flush follows all of
        // fn's drawing.
        Context ctx(img, Context::UnclearedTarget{});
        fn(ctx);
    }
    cairo_surface_flush(img.surface());
    return img;
}

Result<Image> Image::loadPng(const std::filesystem::path& path, double scale) {
    // Files above kMaxPngFileBytes are refused by this read, before any header is examined.
    auto bytes = files::readRegularFile(path, kMaxPngFileBytes);
    if (!bytes) return bytes.error();
    // The signature, then the IHDR chunk: length, "IHDR", width and height (big-endian).
    const std::string& b = *bytes;
    // The 24 bytes cover the 8-byte signature, the 4-byte chunk length, the 4-byte chunk type, and
    // 4 bytes each for width and height.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return makeError("Could not read the picture " + path.string() + ": it is not a PNG picture");
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return std::uint64_t{v};
    };
    // Width (offset 16) and height (offset 20) are multiplied in 64 bits, which two 32-bit values
    // cannot overflow. Example: 5000 × 4000 = 20,000,000 exceeds 4096 × 4096 = 16,777,216 and is
    // refused.
    if (be32(16) * be32(20) > kMaxPngPixels)
        return makeError("Could not read the picture " + path.string() + ": it is too large");
    // Cairo decodes from the bytes already in memory through this cursor, so the file is not
    // opened a second time.
    struct Source {
        const std::string& bytes;
        std::size_t at = 0;
    } source{b};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* src = static_cast<Source*>(closure);
            // A request longer than what remains ends decoding with a read error. Since at never
            // passes the end, the unsigned subtraction cannot wrap.
            if (src->bytes.size() - src->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, src->bytes.data() + src->at, length);
            src->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &source);
    // A failed decode still returns an error surface, which is destroyed once its status has been
    // turned into the message.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return makeError("Could not read the picture " + path.string() + ": " + why);
    }
    // Normalise to ARGB32 so pixel access and drawing need one format only.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        // Painting the decoded surface onto a new ARGB32 surface converts whatever other format
        // Cairo produced, and the decoded surface is then released.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                           cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        s = argb;
    }
    return Image(s, scale);
}

Image Image::named(const std::string& name) { return NamedImages::image(name); }

Status Image::savePng(const std::filesystem::path& path) const {
    if (isNull()) return makeError("There is no picture to save.");
    // Flushing first puts drawing still pending on the surface into the written pixels.
    cairo_surface_flush(surface());
    cairo_status_t st = cairo_surface_write_to_png(surface(), path.c_str());
    if (st != CAIRO_STATUS_SUCCESS)
        return makeError("Could not write the picture " + path.string() + ": " + cairo_status_to_string(st));
    return {};
}

Size Image::size() const {
    if (isNull()) return {};
    // Example: a 48 × 32 pixel image at scale 2 is 24 × 16 points.
    return {pixelWidth() / scale_, pixelHeight() / scale_};
}

int Image::pixelWidth() const { return isNull() ? 0 : cairo_image_surface_get_width(surface()); }
int Image::pixelHeight() const { return isNull() ? 0 : cairo_image_surface_get_height(surface()); }

Image Image::asTemplate(bool isTemplate) const {
    // The copy shares the surface, and only the template flag differs.
    Image copy = *this;
    copy.template_ = isTemplate;
    return copy;
}

Image Image::tinted(const Color& color) const {
    if (isNull()) return {};
    Image out = blank(size(), scale_);
    cairo_t* cr = cairo_create(out.surface());
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    // The source's alpha serves as the mask, so each pixel gets the colour at the colour's alpha
    // times the image's alpha. Both surfaces are addressed in pixels because this context is
    // unscaled.
    cairo_mask_surface(cr, surface(), 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(out.surface());
    return out;
}

Image Image::resized(Size points) const {
    if (isNull()) return {};
    // Drawing through a Context at the same scale stretches the picture into the new point
    // rectangle, and the template flag is carried over.
    Image out = draw(points, scale_, [&](Context& ctx) { ctx.drawImage(*this, Rect{{0, 0}, points}); });
    out.template_ = template_;
    return out;
}

Color Image::pixel(int px, int py) const {
    // The null image and out-of-range coordinates yield clear instead of reading outside the
    // buffer.
    if (isNull() || px < 0 || py < 0 || px >= pixelWidth() || py >= pixelHeight()) return Color::clear();
    cairo_surface_flush(surface());
    const unsigned char* data = cairo_image_surface_get_data(surface());
    int stride = cairo_image_surface_get_stride(surface());
    std::uint32_t v;
    // Each ARGB32 pixel is one native-endian 32-bit word with alpha in the top byte, and memcpy
    // reads it without alignment assumptions.
    std::memcpy(&v, data + py * stride + px * 4, 4);
    double a = ((v >> 24) & 0xff) / 255.0;
    if (a == 0) return Color::clear();
    // Cairo stores premultiplied channels, so each channel is divided by alpha and capped at 1.
    // Example: alpha 128 (about 0.502) with red 64 gives about 0.5.
    auto ch = [&](int shift) { return std::min(1.0, ((v >> shift) & 0xff) / 255.0 / a); };
    return {ch(16), ch(8), ch(0), a};
}

Color Image::pixelAt(Point p) const {
    // Points are scaled to pixels and floored, so (1.75, 0.2) at scale 2 is pixel (3, 0).
    return pixel(static_cast<int>(std::floor(p.x * scale_)), static_cast<int>(std::floor(p.y * scale_)));
}

}  // namespace sb
