/*
 * Describes hosted-node components and compares them by type, subtype and manufacturer, so two
 * separate records of one component count as equal. Installed components get a record from
 * withComponent; the file player entry is one shared record with no component and a preset image.
 * image() draws the class icon at 114 points the first time it is asked, shrinks it to 40 x 40 and
 * keeps the result in image_.
 */
#include "audio/RemoteAU.h"

#include <cmath>
#include <numbers>

#include "audio/ResizedImage.h"
#include "platform/graphics/Context.h"

using namespace sb;

RemoteAU::RemoteAU(const AudioComponentDescription& d, std::optional<NodeComponent> c, std::string n)
    : desc(d), comp(std::move(c)), name(std::move(n)) {}

std::shared_ptr<RemoteAU> RemoteAU::withComponent(const NodeComponent& c) {
    return std::make_shared<RemoteAU>(c.desc, c, c.name);
}

const std::shared_ptr<RemoteAU>& RemoteAU::filePlayerEntry() {
    // The static local is built once, on the first call, so every caller gets the same pointer and
    // isEqual's identity check matches it.
    static const std::shared_ptr<RemoteAU> entry = [] {
        AudioComponentDescription d;
        d.componentType = kNodeTypeGenerator;
        auto player = std::make_shared<RemoteAU>(d, std::nullopt, "File Player");
        // The image is set up front, so image() only draws a class icon for this entry if the
        // named image is null.
        player->setImage(Image::named("iaa_file"));
        return player;
    }();
    return entry;
}

bool RemoteAU::isEqual(const RemoteAU* other) const {
    if (other == this) return true;
    // Comparing descriptions rather than pointers is what lets a fresh withComponent record equal
    // one already held.
    return other && matchesDesc(other->desc);
}

bool RemoteAU::matchesDesc(const AudioComponentDescription& d) const {
    return desc.componentType == d.componentType && matchesDescIgnoringType(d);
}

bool RemoteAU::matchesDescIgnoringType(const AudioComponentDescription& d) const {
    return desc.componentSubType == d.componentSubType && desc.componentManufacturer == d.componentManufacturer;
}

bool RemoteAU::isFilter() const {
    // Effects and music effects are filters; every other type, generators and instruments
    // included, counts as a source through isSource.
    return desc.componentType == kNodeTypeEffect || desc.componentType == kNodeTypeMusicEffect;
}

Image RemoteAU::image() {
    if (image_.isNull()) {
        // A record without a component, such as the file player entry, is drawn with the generator
        // icon.
        const NodeClass cls = comp ? comp->nodeClass : NodeClass::Generator;
        image_ = ResizedImage(NodeClassIcon(cls), 40, 40);
    }
    return image_;
}

Image NodeClassIcon(NodeClass cls) {
    constexpr double kSize = 114;
    Color fill;
    switch (cls) {
        case NodeClass::Generator: fill = Color::rgba(0.15, 0.55, 0.35); break;
        case NodeClass::Instrument: fill = Color::rgba(0.55, 0.3, 0.7); break;
        case NodeClass::Effect: fill = Color::rgba(0.1, 0.45, 0.8); break;
        case NodeClass::MusicEffect: fill = Color::rgba(0.8, 0.45, 0.1); break;
    }
    return Image::draw({kSize, kSize}, 1.0, [&](Context& c) {
        c.setFillColor(fill);
        c.fillRoundedRect({0, 0, kSize, kSize}, 24);
        c.setStrokeColor(Color::white());
        c.setFillColor(Color::white());
        c.setLineWidth(7);
        if (cls == NodeClass::Instrument) {
            // Keys.
            for (int i = 0; i < 4; ++i) c.strokeRect({20.0 + i * 19, 28, 19, 58});
            for (int i : {0, 1, 2}) c.fillRect({33.0 + i * 19, 28, 11, 34});
            return;
        }
        // A wave; effects get an arrow head after it, music effects a note head too.
        const double right = cls == NodeClass::Generator ? 94 : 76;
        c.beginPath();
        for (int i = 0; i <= 40; ++i) {
            const double x = 20 + (right - 20) * i / 40.0;
            // The 41 points cover one full sine period around y = 57 with amplitude 22: i = 10
            // gives y = 35 and i = 30 gives y = 79.
            const double y = 57 - 22 * std::sin(2 * std::numbers::pi * i / 40.0);
            if (i == 0) c.moveTo(x, y);
            else c.lineTo(x, y);
        }
        c.strokePath();
        if (cls == NodeClass::Generator) return;
        c.beginPath();
        c.moveTo(80, 45);
        c.lineTo(96, 57);
        c.lineTo(80, 69);
        c.closePath();
        c.fillPath();
        if (cls == NodeClass::MusicEffect) c.fillEllipse({24, 78, 16, 12});
    });
}
