#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/graphics/Image.h"

// One hosted-node component: what the registry lists, or the file player entry.
// Shared by reference (std::shared_ptr); two records of the same component are equal.
class RemoteAU {
public:
    RemoteAU(const sb::AudioComponentDescription& desc, std::optional<sb::NodeComponent> comp, std::string name);
    // The record of an installed component.
    static std::shared_ptr<RemoteAU> withComponent(const sb::NodeComponent& comp);
    // The file player entry of slot 0: type 'aurg', all else 0, no component.
    static const std::shared_ptr<RemoteAU>& filePlayerEntry();

    sb::AudioComponentDescription desc;
    std::optional<sb::NodeComponent> comp;  // none for the file player entry
    std::string name;

    // Same object, or same type, subtype and manufacturer; null is never equal.
    bool isEqual(const RemoteAU* other) const;
    std::size_t hash() const { return desc.componentType ^ desc.componentSubType ^ desc.componentManufacturer; }
    bool matchesDesc(const sb::AudioComponentDescription& d) const;
    bool matchesDescIgnoringType(const sb::AudioComponentDescription& d) const;
    bool isFilter() const;
    bool isSource() const { return !isFilter(); }
    // The file player entry, or any record of its description without a component.
    bool isFilePlayerEntry() const {
        return !comp && desc.componentType == sb::kNodeTypeGenerator && desc.componentSubType == 0 &&
               desc.componentManufacturer == 0;
    }

    // 40 x 40 icon, drawn for the component's class on first use.
    sb::Image image();
    void setImage(sb::Image image) { image_ = std::move(image); }

    // Consecutive components of one application (used together, or never used
    // and shipped together) as one row; a row of one component is a single unit.
    using Row = std::vector<std::shared_ptr<RemoteAU>>;
    static std::vector<Row> groupedRaus(const std::vector<std::shared_ptr<RemoteAU>>& raus);

private:
    sb::Image image_;
};

// The class icon of a component, 114 points square.
sb::Image NodeClassIcon(sb::NodeClass cls);
