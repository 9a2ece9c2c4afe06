/*
 * Saved set-ups live as keyed archives, one per name, in a folder under the Library directory.
 * currentSetup copies the engine's four slots into an array of raw description bytes or nulls.
 * itemForSetup checks such an array and resolves each description through a lookup function into a
 * SetupItem with a subtitle and an icon strip. loadAll reads the folder in sorted name order, and
 * restore and clear write the slots back and rebuild the chain through updateIaaUnits. Every name
 * is checked to be one path entry before any file is touched.
 */
#include "audio/IAASetups.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "audio/AudioEngine.h"
#include "audio/RemoteAU.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Screen.h"

using namespace sb;

namespace IAASetups {

namespace {

constexpr const char* kPointer = " \u25BA ";

// Rejects names that could leave the folder or fail as a path entry: empty, "." and "..", and any
// name with a slash or NUL, so "a/b" fails.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path folder() { return sandbox::libraryDir() / "IAA Setups"; }

// Only type, subtype and manufacturer are compared, and the first matching component in registry
// order wins.
std::shared_ptr<RemoteAU> findInstalledRau(const AudioComponentDescription& desc) {
    for (const auto& c : NodeRegistry::shared()->components()) {
        if (c.desc.componentType == desc.componentType && c.desc.componentSubType == desc.componentSubType &&
            c.desc.componentManufacturer == desc.componentManufacturer)
            return RemoteAU::withComponent(c);
    }
    return nullptr;
}

Value currentSetup(const AudioEngine& engine) {
    Value::Array slots;
    for (int i = 0; i < 4; ++i) {
        const auto rau = engine.rauAtSlot(i);
        if (!rau) {
            slots.emplace_back(nullptr);
            continue;
        }
        // The description is copied byte for byte, so the archive holds exactly
        // sizeof(AudioComponentDescription) bytes per filled slot.
        Value::Data bytes(sizeof(AudioComponentDescription));
        std::memcpy(bytes.data(), &rau->desc, bytes.size());
        slots.emplace_back(std::move(bytes));
    }
    return Value(std::move(slots));
}

Result<SetupItem> itemForSetup(const Value& archived, const std::string& name, const FindRau& find,
                               bool allowNoneInstalled) {
    const Value::Array* entries = archived.arrayPtr();
    if (!entries || entries->size() != 4) return makeError("not a list of four slots");
    SetupItem item;
    item.name = name;
    for (const Value& entry : *entries) {
        if (entry.isNull()) {
            item.raus.push_back(nullptr);
            continue;
        }
        const Value::Data* bytes = entry.dataPtr();
        // One slot of the wrong kind or size fails the whole set-up.
        if (!bytes || bytes->size() != sizeof(AudioComponentDescription)) return makeError("a slot is not a component");
        AudioComponentDescription desc;
        std::memcpy(&desc, bytes->data(), sizeof desc);
        // A component that is not installed, or any slot when find is empty, keeps a null entry so
        // positions still match the slots.
        auto rau = find ? find(desc) : nullptr;
        if (rau) {
            // The first name is used as it is and each later one gets the arrow separator, so
            // installed "A" then "B" give "A ► B".
            item.subtitle += item.subtitle.empty() ? rau->name : kPointer + rau->name;
        }
        item.raus.push_back(std::move(rau));
    }
    if (item.subtitle.empty() && !allowNoneInstalled) return makeError("none of its components is installed");
    item.image = stripImage(item.raus);
    return item;
}

std::vector<SetupItem> loadAll(const FindRau& find) {
    std::vector<SetupItem> items;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder(), ec);
    // A missing or unreadable folder gives an empty list.
    if (ec) return items;
    std::vector<std::string> names;
    for (const auto& e : it) names.push_back(e.path().filename().string());
    // std::sort orders the names by byte value.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto path = folder() / name;
        // If the check itself fails it reports false, so the entry is still tried as a file.
        if (std::filesystem::is_directory(path, ec)) continue;
        auto archived = KeyedArchive::unarchiveFile(path);
        if (!archived) {
            logf("Could not load %s: %s", name.c_str(), archived.error().message.c_str());
            continue;
        }
        auto item = itemForSetup(*archived, name, find);
        if (!item) {
            logf("Could not load %s: %s", name.c_str(), item.error().message.c_str());
            continue;
        }
        items.push_back(std::move(*item));
    }
    return items;
}

Status save(const std::string& name, const Value& setup) {
    if (!plainFileName(name)) return makeError("not a file name");
    // The folder is created first, and a failure to create it is returned before any archive is
    // written.
    if (auto s = files::createDirectory(folder()); !s) return s;
    return KeyedArchive::archiveToFile(setup, folder() / name);
}

Status remove(const std::string& name) {
    if (!plainFileName(name)) return makeError("not a file name");
    return files::removeItem(folder() / name);
}

// At most four slots are written, and a shorter item leaves the later slots untouched. A source
// component is kept only in slot 0, while later slots receive null in its place.
int restore(const SetupItem& item, AudioEngine& engine) {
    const std::size_t n = std::min<std::size_t>(item.raus.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        auto rau = item.raus[i];
        if (rau && i > 0 && rau->isSource()) rau = nullptr;
        engine.setRauAtSlot(rau, int(i));
    }
    return engine.updateIaaUnits();
}

void clear(AudioEngine& engine) {
    for (int i = 0; i < 4; ++i) engine.setRauAtSlot(nullptr, i);
    (void)engine.updateIaaUnits();  // emptying cannot fail a node
}

// For four slots the strip is 48*4+8 = 200 points wide. The boxes sit at x 0, 48, 96 and 144, each
// 40 wide, and the arrow head spans x 194 to 200 around y 21.5. Filled slots get a darker box, and
// save/restore keeps each icon's clip from reaching the next box.
Image stripImage(const std::vector<std::shared_ptr<RemoteAU>>& raus) {
    const double width = 48.0 * double(raus.size()) + 8;
    return Image::draw({width, 40}, Screen::main().scale(), [&](Context& c) {
        c.setFillColor(Color::whiteLevel(0.15));
        c.fillRect({0, 21, width, 1});  // the 1-point line centred on y 21.5
        c.beginPath();
        c.moveTo(width, 21.5);
        c.lineTo(width - 6, 17.5);
        c.lineTo(width - 6, 25.5);
        c.closePath();
        c.fillPath();
        for (std::size_t i = 0; i < raus.size(); ++i) {
            const Rect box{48.0 * double(i), 0, 40, 40};
            c.setFillColor(Color::whiteLevel(raus[i] ? 0.15 : 0.2));
            c.fillRoundedRect(box, 9);
            if (raus[i]) {
                c.save();
                c.clipToRoundedRect(box, 9);
                c.drawImage(raus[i]->image(), box);
                c.restore();
            }
        }
    });
}

std::string dateDescription() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Broken-down time is taken in UTC, matching the fixed "+0000" suffix.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace IAASetups
