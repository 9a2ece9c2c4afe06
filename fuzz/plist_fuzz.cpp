// Property lists, keyed archives and the defaults file on any bytes. What reads
// is written back unchanged, and a defaults file that does not read is set aside.
#include <vector>

#include "FuzzSupport.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// A value that reads is written back, and reads back as the same bytes.
void checkRoundTrip(const sb::Value& v) {
    auto once = sb::PropertyList::toBinary(v);
    if (!once) return;  // e.g. strings that are not UTF-8: refused cleanly
    auto back = sb::PropertyList::parse(*once);
    FUZZ_CHECK(back.ok());
    auto twice = sb::PropertyList::toBinary(*back);
    FUZZ_CHECK(twice.ok() && *twice == *once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = sb::PropertyList::parse(data, size);
    if (value) checkRoundTrip(*value);

    auto archived = sb::KeyedArchive::unarchive(data, size);
    if (archived && sb::PropertyList::isRepresentable(*archived)) {
        auto again = sb::KeyedArchive::archive(*archived);
        if (again) {
            auto back = sb::KeyedArchive::unarchive(*again);
            FUZZ_CHECK(back.ok());
        }
    }

    const fs::path dir = fuzz::workDir() / "prefs";
    fuzz::resetDir(dir);
    const fs::path file = dir / "defaults.plist";
    fuzz::writeFile(file, data, size);
    {
        sb::UserDefaults defaults(file);
        const bool readable = value && value->isDictionary();
        auto stored = defaults.dictionaryRepresentation();
        if (readable) {
            FUZZ_CHECK(stored.size() == value->dictionaryPtr()->size());
        } else {
            FUZZ_CHECK(stored.empty());
            FUZZ_CHECK(fs::exists(dir / "defaults.plist.corrupt"));
        }
    }
    return 0;
}
