#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace sb {

// The application's named images. One table, resources/images/images.json, maps
// each name to a symbolic icon of the Adwaita theme (rendered with librsvg at the
// table's size, as a template image) or to a PNG in resources/images:
//   { "iconRoot": "/usr/share/icons/Adwaita/scalable", "defaultSize": 24, "scale": 2,
//     "images": { "rec": "actions/media-record-symbolic.svg",
//                 "folder": { "icon": "places/folder-symbolic.svg", "size": 30 },
//                 "tile": { "file": "tile.png" } } }
// Images are made once and cached.
class NamedImages {
public:
    // Null when the name is unknown or its file cannot be read.
    static Image image(const std::string& name);
    static bool has(const std::string& name);
    static std::vector<std::string> names();
    // The file an entry is made from.
    static std::optional<std::filesystem::path> sourceFile(const std::string& name);
    // Renders an SVG file to an image of the size in points.
    static Image renderSvg(const std::filesystem::path& file, Size points, double scale);
    // Forgets the table and the cache (after the resources folder changed).
    static void reload();
};

}  // namespace sb
