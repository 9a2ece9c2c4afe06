/*
 * Holds the size classes, idiom and display scale a controller adapts to, defaulting to regular in
 * both directions, pad idiom and scale 1; the defaulted == compares all four fields.
 */
#pragma once

namespace sb {

enum class UserInterfaceSizeClass { Unspecified, Compact, Regular };
enum class UserInterfaceIdiom { Phone, Pad };

// The environment a controller lays itself out for.
struct TraitCollection {
    UserInterfaceSizeClass horizontalSizeClass = UserInterfaceSizeClass::Regular;
    UserInterfaceSizeClass verticalSizeClass = UserInterfaceSizeClass::Regular;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Pad;
    double displayScale = 1.0;
    friend bool operator==(const TraitCollection&, const TraitCollection&) = default;
};

}  // namespace sb
