// Name cleaning and path confinement on any text: clean names are usable as they
// are, and a confined path never leads out of the root, links included.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Strings.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path root, outside;
};

// root/{a/b, file, in -> a, out -> outside, loop -> loop}; outside/secret.
const Tree& tree() {
    // Built once per process; the links give confinement three cases: one staying inside (in), one
    // leading out (out) and one that never resolves (loop).
    static const Tree t = [] {
        Tree t{fuzz::workDir() / "root", fuzz::workDir() / "outside"};
        fs::create_directories(t.root / "a" / "b");
        fs::create_directories(t.outside);
        const std::uint8_t x[] = {'x'};
        fuzz::writeFile(t.root / "file", x, 1);
        fuzz::writeFile(t.outside / "secret", x, 1);
        fs::create_directory_symlink("a", t.root / "in");
        // The target is absolute, so out leads to outside wherever it is read from.
        fs::create_directory_symlink(t.outside, t.root / "out");
        fs::create_symlink("loop", t.root / "loop");
        return t;
    }();
    return t;
}

// A failed result has nothing to check; a success must lie inside root both as written and, where
// the file system can resolve it, after following links against the canonical root.
void checkConfined(const sb::Result<fs::path>& p, const fs::path& root) {
    if (!p) return;
    FUZZ_CHECK(sb::files::pathIsInside(*p, root));
    // Being equal to lexically_normal means no "." or ".." parts or doubled separators remain.
    FUZZ_CHECK(*p == p->lexically_normal());
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(*p, ec);
    if (!ec) FUZZ_CHECK(sb::files::pathIsInside(resolved, fs::canonical(root)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto name = sb::files::cleanName(text)) {
        FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
        FUZZ_CHECK(name->find('/') == std::string::npos && name->find('\0') == std::string::npos);
        FUZZ_CHECK(sb::isValidUtf8(*name));
        // Cleaning a clean name gives back the same name.
        FUZZ_CHECK(sb::files::cleanName(*name) == name);
    }

    const Tree& t = tree();
    checkConfined(sb::files::confineToRoot(t.root, fs::path(std::string(text))), t.root);
    auto inside = sb::files::resolveInsideRoot(t.root, text);
    checkConfined(inside, t.root);
    // Text starting with '/' must be refused by resolveInsideRoot rather than taken relative to
    // root.
    if (!text.empty() && text[0] == '/') FUZZ_CHECK(!inside);
    return 0;
}
