/*
 * Tests the sb::files layer on POSIX file systems inside throwaway sbtest::TempDir sandboxes. It
 * covers moves that refuse or replace an existing name, including the copy-then-remove path across
 * devices, and recursive copy with progress and cancellation. It also covers removal that leaves
 * link targets alone, attribute queries that follow links on request, hidden flags, canonical
 * paths, confinement of user paths under a root, and cleaning and length-bounding of names. The
 * rest covers bounded reads of regular files and temporary files that are private, held open, or
 * unnamed until placed. Failures come back as Status or Result values whose error carries an errno
 * code and a message, and many checks assert both the code and that nothing on disk changed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Strings.h"
#include "support/Fifo.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace sb::files;
using sb::Status;

// Writes raw bytes without checking for errors; a failed write shows up later as wrong content.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file as bytes; an unreadable file yields an empty string, which the content
// comparisons then catch.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// symlink_status looks at the link itself, so a dangling link still counts as a link.
bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

TEST(FileSystem, MoveNoReplaceRefusesEveryExistingDestination) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    struct Case {
        const char* what;
        void (*makeDestination)(const fs::path&);
    };
    // Each case builds another kind of existing destination. The dangling link matters because a
    // check on the target's existence would find nothing there.
    const Case cases[] = {
        {"file", [](const fs::path& p) { writeFile(p, "old"); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"empty folder with content", [](const fs::path& p) { fs::create_directory(p); writeFile(p / "x", "x"); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path src = d / "src.txt", dst = d / "dst";
        writeFile(src, "new");
        c.makeDestination(dst);
        // The refusal must carry EEXIST and the system's message text, and leave both the source
        // content and the destination in place.
        Status s = moveItemNoReplace(src, dst);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, EEXIST);
        EXPECT_NE(s.error().message.find("File exists"), std::string::npos) << s.error().message;
        EXPECT_EQ(readFile(src), "new");
        EXPECT_TRUE(fs::exists(fs::symlink_status(dst)));
        // Both paths are cleared so the next case starts from the same state with a freshly
        // written source.
        fs::remove_all(dst);
        fs::remove(src);
    }
}

TEST(FileSystem, MoveNoReplaceMovesFilesFoldersAndLinks) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    writeFile(d / "a.wav", "audio");
    fs::create_directories(d / "folder" / "inner");
    writeFile(d / "folder" / "inner" / "f", "f");
    fs::create_symlink("a.wav", d / "link");

    ASSERT_TRUE(moveItemNoReplace(d / "a.wav", d / "b.wav"));
    EXPECT_EQ(readFile(d / "b.wav"), "audio");
    EXPECT_FALSE(fs::exists(d / "a.wav"));

    // A trailing slash on the source must still move the folder itself with its whole tree.
    ASSERT_TRUE(moveItemNoReplace(d / "folder/", d / "moved"));
    EXPECT_EQ(readFile(d / "moved" / "inner" / "f"), "f");

    // The link's target a.wav was renamed above, so the link now dangles. It must still move as a
    // link and keep its relative target text.
    ASSERT_TRUE(moveItemNoReplace(d / "link", d / "link2"));
    EXPECT_TRUE(isLink(d / "link2"));
    EXPECT_EQ(fs::read_symlink(d / "link2"), "a.wav");

    Status missing = moveItemNoReplace(d / "nothing", d / "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    // Moving a folder into its own subtree fails and leaves the tree where it was.
    Status intoItself = moveItemNoReplace(d / "moved", d / "moved" / "inner" / "again");
    EXPECT_FALSE(intoItself);
    EXPECT_TRUE(fs::exists(d / "moved" / "inner" / "f"));
}

// The copy fallback runs only when /dev/shm is another file system than the temp folder.
TEST(FileSystem, MoveNoReplaceAcrossFileSystemsCopiesThenRemoves) {
    sbtest::TempDir tmp;
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(tmp.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp replaces the X characters in place, which is why the template is a writable
    // std::string rather than a literal.
    std::string tmpl = "/dev/shm/sb-fs-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    const fs::path shm = tmpl;

    const fs::path src = shm / "take";
    fs::create_directories(src / "sub");
    writeFile(src / "sub" / "data.wav", "RIFF....");
    chmod((src / "sub" / "data.wav").c_str(), 0640);
    fs::create_symlink("sub/data.wav", src / "alias");
    // Sets the times of the file and of the sub folder to a fixed past value, so the checks after
    // the move can tell preserved times from the time of copying.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (src / "sub" / "data.wav").c_str(), old, 0);
    utimensat(AT_FDCWD, (src / "sub").c_str(), old, 0);

    // Refused without touching anything when the name is taken.
    fs::create_directory(tmp.path() / "taken");
    // The source tree is checked intact afterwards, so the refusal must come before any copying
    // starts.
    Status refused = moveItemNoReplace(src, tmp.path() / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_TRUE(fs::exists(src / "sub" / "data.wav"));

    const fs::path dst = tmp.path() / "take";
    // The move across devices must carry the file content, the relative link as a link, mode 0640
    // and the old modification time of both file and folder, and then delete the source.
    ASSERT_TRUE(moveItemNoReplace(src, dst));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(readFile(dst / "sub" / "data.wav"), "RIFF....");
    EXPECT_TRUE(isLink(dst / "alias"));
    EXPECT_EQ(fs::read_symlink(dst / "alias"), "sub/data.wav");
    struct stat st;
    ASSERT_EQ(stat((dst / "sub" / "data.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    ASSERT_EQ(stat((dst / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // No temporary copy is left beside the destination.
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".sb-move-", 0), std::string::npos);

    // And back, a single file, replacing on request.
    writeFile(shm / "target", "old");
    // This direction goes from the sandbox into /dev/shm, and moveItemReplacing must overwrite the
    // existing target there.
    writeFile(tmp.path() / "one", "one");
    ASSERT_TRUE(moveItemReplacing(tmp.path() / "one", shm / "target"));
    EXPECT_EQ(readFile(shm / "target"), "one");
    // The /dev/shm folder lies outside the sandbox and is removed by hand.
    fs::remove_all(shm);
}

TEST(FileSystem, MoveReplacingReplacesAFile) {
    sbtest::TempDir tmp;
    writeFile(tmp.path() / "a", "new");
    writeFile(tmp.path() / "b", "old");
    // The existing b is overwritten and a no longer exists.
    ASSERT_TRUE(moveItemReplacing(tmp.path() / "a", tmp.path() / "b"));
    EXPECT_EQ(readFile(tmp.path() / "b"), "new");
    EXPECT_FALSE(fs::exists(tmp.path() / "a"));
}

TEST(FileSystem, CopyItemCopiesTreesAndNeverReplaces) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "src" / "sub");
    writeFile(d / "src" / "sub" / "f", "content");
    chmod((d / "src" / "sub" / "f").c_str(), 0600);
    fs::create_symlink("/nonexistent-target", d / "src" / "dangling");

    // The copy keeps mode 0600 and reproduces the dangling link as a link with the same absolute
    // target instead of failing on the absent target; the source stays as it was.
    ASSERT_TRUE(copyItem(d / "src", d / "copy"));
    EXPECT_EQ(readFile(d / "copy" / "sub" / "f"), "content");
    EXPECT_EQ(fs::status(d / "copy" / "sub" / "f").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::read_symlink(d / "copy" / "dangling"), "/nonexistent-target");
    EXPECT_EQ(readFile(d / "src" / "sub" / "f"), "content");

    writeFile(d / "existing", "keep");
    // copyItem never overwrites: an existing file stops it with EEXIST and keeps its content.
    Status s = copyItem(d / "src" / "sub" / "f", d / "existing");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, EEXIST);
    EXPECT_EQ(readFile(d / "existing"), "keep");

    // Copying a folder into its own subtree fails and leaves no partial copy behind.
    Status inside = copyItem(d / "src", d / "src" / "sub" / "again");
    EXPECT_FALSE(inside);
    EXPECT_FALSE(fs::exists(d / "src" / "sub" / "again"));
}

// The listener hears every byte of file data, a large file in several runs; its "stop"
// ends the copy with ECANCELED and leaves nothing of it.
TEST(FileSystem, CopyItemTellsTheBytesAndStopsWhenAsked) {
    // The files hold 5 << 20 = 5,242,880 bytes plus 5, so the reported runs must sum to 5,242,885.
    // At least five reports show the big file is reported in pieces, not once.
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "src" / "sub");
    writeFile(d / "src" / "big", std::string(5 << 20, 'b'));
    writeFile(d / "src" / "sub" / "small", "small");
    std::vector<std::uint64_t> runs;
    ASSERT_TRUE(copyItem(d / "src", d / "copy", [&](std::uint64_t n) {
        runs.push_back(n);
        return true;
    }));
    std::uint64_t sum = 0;
    for (auto n : runs) sum += n;
    EXPECT_EQ(sum, (5u << 20) + 5);
    EXPECT_GE(runs.size(), 5u);
    EXPECT_EQ(readFile(d / "copy" / "sub" / "small"), "small");

    int calls = 0;
    // The listener returns true on its first call (calls becomes 1) and false on its second (calls
    // becomes 2). So the copy stops after exactly two reports and must remove what it had made.
    Status stopped = copyItem(d / "src", d / "stopped", [&](std::uint64_t) { return ++calls < 2; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ECANCELED);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(fs::exists(d / "stopped"));
}

TEST(FileSystem, RemoveItemRemovesLinksNotTheirTargets) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "outside");
    writeFile(d / "outside" / "precious", "keep");
    writeFile(d / "file", "keep too");
    fs::create_symlink(d / "outside", d / "dirlink");
    fs::create_symlink(d / "file", d / "filelink");
    fs::create_directories(d / "tree" / "deep");
    fs::create_symlink(d / "outside", d / "tree" / "deep" / "escape");

    // Removing a link to a file deletes only the link.
    ASSERT_TRUE(removeItem(d / "filelink"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "filelink")));
    EXPECT_EQ(readFile(d / "file"), "keep too");

    // A trailing slash must not turn the link into its target.
    ASSERT_TRUE(removeItem(d.string() + "/dirlink/"));
    // symlink_status confirms the link itself is gone, while the folder it pointed to keeps its
    // file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "dirlink")));
    EXPECT_EQ(readFile(d / "outside" / "precious"), "keep");

    // A tree holding a link to outside is removed without going through that link.
    ASSERT_TRUE(removeItem(d / "tree"));
    EXPECT_FALSE(fs::exists(d / "tree"));
    EXPECT_EQ(readFile(d / "outside" / "precious"), "keep");

    // A second removal reports ENOENT rather than succeeding quietly.
    Status missing = removeItem(d / "tree");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FileSystem, CreateDirectoryWithAndWithoutIntermediates) {
    sbtest::TempDir tmp;
    const fs::path deep = tmp.path() / "a" / "b" / "c";
    // Without intermediates a missing parent fails. With them the whole chain is made, and an
    // existing folder then counts as success, while without them it gives EEXIST.
    EXPECT_FALSE(createDirectory(deep, false));
    ASSERT_TRUE(createDirectory(deep, true));
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_TRUE(createDirectory(deep, true));
    Status again = createDirectory(deep, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    writeFile(tmp.path() / "file", "");
    // An existing file is not a folder, and a file cannot serve as a parent, so both calls fail
    // even with intermediates.
    EXPECT_FALSE(createDirectory(tmp.path() / "file", true));
    EXPECT_FALSE(createDirectory(tmp.path() / "file" / "sub", true));
}

TEST(FileSystem, AttributesFollowLinksOnRequest) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    writeFile(d / "f", "12345");
    fs::create_directory(d / "dir");
    fs::create_symlink("dir", d / "dirlink");
    fs::create_symlink("missing", d / "dangling");

    // By default links are not followed.
    auto file = itemAttributes(d / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, ItemType::file);
    EXPECT_EQ(file->size, 5u);
    EXPECT_FALSE(file->isSymlink);
    EXPECT_LT(std::chrono::abs(file->modified - sb::now()), std::chrono::minutes(5));

    auto link = itemAttributes(d / "dirlink");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, ItemType::symlink);
    // Following reports the target's type while isSymlink still records that the path was a link.
    // An empty directory has two hard links, its entry and its own dot entry.
    auto followed = itemAttributes(d / "dirlink", Links::follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->type, ItemType::directory);
    EXPECT_TRUE(followed->isSymlink);
    EXPECT_EQ(followed->linkCount, 2u);

    // A dangling link under follow yields the link's own attributes instead of an error.
    auto dangling = itemAttributes(d / "dangling", Links::follow);
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->type, ItemType::symlink);

    // isDirectory and fileExists follow links by default, so the dangling link exists only when
    // noFollow is given.
    EXPECT_TRUE(isDirectory(d / "dirlink"));
    EXPECT_FALSE(isDirectory(d / "dirlink", Links::noFollow));
    EXPECT_FALSE(fileExists(d / "dangling"));
    EXPECT_TRUE(fileExists(d / "dangling", Links::noFollow));

    auto none = itemAttributes(d / "none");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, ENOENT);
}

TEST(FileSystem, ListDirectoryNamesAndErrors) {
    sbtest::TempDir tmp;
    writeFile(tmp.path() / "b", "");
    writeFile(tmp.path() / ".hidden", "");
    fs::create_directory(tmp.path() / "a");
    // Names come back without the dot entries, include dot files, and in no set order, hence the
    // sort.
    auto names = listDirectory(tmp.path());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));

    auto missing = listDirectory(tmp.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    auto notFolder = listDirectory(tmp.path() / "b");
    ASSERT_FALSE(notFolder);
    EXPECT_EQ(notFolder.error().code, ENOTDIR);
    // Root ignores directory permissions, so the EACCES case runs only for other users. The mode
    // is restored before the asserts, so a failing ASSERT cannot leave an unreadable folder
    // behind.
    if (geteuid() != 0) {
        chmod((tmp.path() / "a").c_str(), 0);
        auto unreadable = listDirectory(tmp.path() / "a");
        chmod((tmp.path() / "a").c_str(), 0755);
        ASSERT_FALSE(unreadable);
        EXPECT_EQ(unreadable.error().code, EACCES);
    }
}

TEST(FileSystem, HiddenFlagOnFilesFoldersAndLinks) {
    sbtest::TempDir tmp;
    const fs::path d = tmp.path();
    writeFile(d / "f", "");
    fs::create_directory(d / "target");
    fs::create_symlink(d / "target", d / "link");
    // A probe attribute shows whether this file system takes user extended attributes; without
    // them the test is skipped.
    if (setxattr((d / "f").c_str(), "user.sonabinder.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";

    // A leading dot makes a name hidden even for a path that does not exist.
    EXPECT_TRUE(isHidden(d / ".dotfile"));
    EXPECT_FALSE(isHidden(d / "f"));
    ASSERT_TRUE(setHidden(d / "f", true));
    EXPECT_TRUE(isHidden(d / "f"));
    ASSERT_TRUE(setHidden(d / "f", false));
    EXPECT_FALSE(isHidden(d / "f"));

    // Hiding a link marks the link, not the folder it points to.
    ASSERT_TRUE(setHidden(d / "link", true));
    EXPECT_TRUE(isHidden(d / "link"));
    EXPECT_FALSE(isHidden(d / "target"));
    // Rebuilding the link keeps the flag in the folder; unsetting clears it.
    fs::remove(d / "link");
    fs::create_symlink(d / "target", d / "link");
    EXPECT_TRUE(isHidden(d / "link"));
    ASSERT_TRUE(setHidden(d / "link", false));
    EXPECT_FALSE(isHidden(d / "link"));

    // An item that does not exist cannot be marked.
    EXPECT_FALSE(setHidden(d / "missing", true));
}

TEST(FileSystem, CanonicalPathResolvesLinksAndNormalisesTheRest) {
    sbtest::TempDir tmp;
    // The sandbox path may itself pass through links, so it is resolved first and every
    // expectation is built from the resolved form.
    auto real = canonicalPath(tmp.path());
    ASSERT_TRUE(real);
    const fs::path d = *real;
    fs::create_directories(d / "real" / "sub");
    fs::create_symlink(d / "real", d / "link");
    fs::create_symlink("loop2", d / "loop1");
    fs::create_symlink("loop1", d / "loop2");
    fs::create_symlink(d / "real" / "later", d / "dangling");

    EXPECT_EQ(canonicalPath(d / "link" / "sub")->string(), (d / "real" / "sub").string());
    // Parts that do not exist are normalised as text: new/.. cancels and the dot drops, giving
    // real/x/y.
    EXPECT_EQ(canonicalPath(d / "link" / "new" / ".." / "x" / "." / "y")->string(), (d / "real" / "x" / "y").string());
    // Traced: link becomes real, sub gives real/sub, the two .. climb to d, and the final link
    // resolves again to real.
    EXPECT_EQ(canonicalPath(d / "link" / "sub" / ".." / ".." / "link")->string(), (d / "real").string());
    // A dangling link is still followed to its absent target, and the remaining part is appended.
    EXPECT_EQ(canonicalPath(d / "dangling" / "z")->string(), (d / "real" / "later" / "z").string());
    auto loop = canonicalPath(d / "loop1");
    ASSERT_FALSE(loop);
    // Two links pointing at each other end in ELOOP instead of endless resolution.
    EXPECT_EQ(loop.error().code, ELOOP);
}

TEST(FileSystem, ConfinementRefusesEveryEscape) {
    sbtest::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    writeFile(outside / "secret", "s");
    fs::create_symlink(root / "sub", root / "in");
    fs::create_symlink("../sub", root / "sub" / "relative-in");
    fs::create_symlink(outside, root / "out");
    fs::create_symlink(outside / "not-yet", root / "dangling-out");

    struct Case {
        std::string path;
        bool allowed;
        std::string answer;  // relative to root when allowed
    };
    // The embedded NUL makes a three-byte path whose C-string form would read as just a, so it
    // must be refused.
    const std::string nul("a\0b", 3);
    // Links inside root are allowed and kept in the answer (in/file, not sub/file). Any link
    // leading out is refused, even one whose target does not exist yet, and so are .. climbs above
    // root and absolute paths outside it.
    const Case cases[] = {
        {"a/b.wav", true, "a/b.wav"},
        {"", true, ""},
        {".", true, ""},
        {"sub/../x", true, "x"},
        {"./sub//f", true, "sub/f"},
        {"in/file", true, "in/file"},
        {"sub/relative-in/file", true, "sub/relative-in/file"},
        {"..", false, ""},
        {"../outside/secret", false, ""},
        {"sub/../../outside", false, ""},
        {nul, false, ""},
        {"out", false, ""},
        {"out/secret", false, ""},
        {"in/../out/secret", false, ""},
        {"dangling-out", false, ""},
        {"dangling-out/file", false, ""},
        {(root / "sub" / "f").string(), true, "sub/f"},
        {(outside / "secret").string(), false, ""},
        {root.string() + "/../outside", false, ""},
    };
    // One confinement for many paths, its root resolved once, answers as single calls do.
    const Confinement shared(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The single-call form and the shared Confinement must give the same answer for every
        // case.
        for (const auto& r : {confineToRoot(root, c.path), shared.confine(c.path)}) {
            ASSERT_EQ(r.ok(), c.allowed) << (r.ok() ? r->string() : r.error().message);
            // An empty answer means root itself, compared without appending, since root / "" would
            // add a trailing slash.
            if (c.allowed) EXPECT_EQ(r->string(), c.answer.empty() ? root.string() : (root / c.answer).string());
            else EXPECT_TRUE(r.error().code == EACCES || r.error().code == EINVAL);
        }
    }
    // What lies below the root is walked again for each path: a link made after the
    // first look cannot lead out either.
    fs::create_symlink(outside, root / "later");
    // The link made after construction is refused without building a new Confinement.
    EXPECT_FALSE(shared.confine("later/secret"));

    // resolveInsideRoot takes only relative paths: it refuses even an absolute one inside root
    // with EINVAL, and joins a relative one onto root.
    auto absolute = resolveInsideRoot(root, (root / "sub").string());
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error().code, EINVAL);
    auto relative = resolveInsideRoot(root, "sub/f");
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, root / "sub" / "f");

    // A link to a folder the caller allows (the shared folder) may be entered; the answer
    // keeps the link in the path.
    auto viaAllowed = confineToRoot(root, "out/secret", {outside});
    // outside is in the allowed list, so the link into it passes.
    ASSERT_TRUE(viaAllowed);
    EXPECT_EQ(*viaAllowed, root / "out" / "secret");
}

TEST(FileSystem, CleanNameTable) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Slashes and NUL bytes are dropped. Control characters such as newline, tab, escape and
    // delete are removed while the printable rest stays. Each byte of invalid UTF-8, including a
    // sequence cut off at the end, becomes one U+FFFD, encoded EF BF BD. A result that is empty or
    // only dots is refused: /../. loses its slashes and leaves three dots. Names that merely start
    // with dots, such as ..etc or .hidden, are kept.
    const Case cases[] = {
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"/", std::nullopt},
        {"/./", std::nullopt},
        {std::string("\0", 1), std::nullopt},
        {"a/b", "ab"},
        {"../etc", "..etc"},
        {std::string("x\0y.wav", 7), "xy.wav"},
        {"take 1.wav", "take 1.wav"},
        {".hidden", ".hidden"},
        {"café ♫.m4a", "café ♫.m4a"},
        {"bad\xff\xfename.wav", "bad\xEF\xBF\xBD\xEF\xBF\xBDname.wav"},
        {"cut\xC3", "cut\xEF\xBF\xBD"},
        {"line\nbreak\ttab\x1b[2J\x7f.wav", "linebreaktab[2J.wav"},
        {"\r\n", std::nullopt},
        {"...", std::nullopt},
        {"/../.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanName(c.in), c.out);
    }
}

TEST(FileSystem, CleanNamesFitTheFileSystemWithTheirExtension) {
    // Results are at most 255 bytes: a 4-byte extension leaves 251 for the stem, and without one
    // the cut is at 255. With .m4a, 251 bytes remain, and 125 whole é fill 250 of them.
    const std::string longStem(100'000, 'a');
    // "é" is two bytes: 127 of them end at byte 254, so the cut may not split the 128th.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    const struct {
        std::string in, out;
    } cases[] = {
        {longStem + ".wav", std::string(251, 'a') + ".wav"},
        {longStem, std::string(255, 'a')},
        {accents, accents.substr(0, 254)},
        {accents + ".m4a", accents.substr(0, 250) + ".m4a"},
        // An extension that would leave no room for a name is cut like the rest.
        {"a." + std::string(300, 'x'), "a." + std::string(253, 'x')},
        {std::string(255, 'b'), std::string(255, 'b')},
    };
    for (const auto& c : cases) {
        // Only the first 20 bytes and the length label the trace, keeping 100,000-byte names out
        // of the output.
        SCOPED_TRACE(c.in.substr(0, 20) + "... of " + std::to_string(c.in.size()));
        auto name = cleanName(c.in);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, c.out);
        EXPECT_LE(name->size(), kMaxNameBytes);
    }
}

TEST(FileSystem, ReadRegularFileTakesOnlyRegularFilesOfBoundedSize) {
    sbtest::TempDir tmp;
    const fs::path dir = tmp.path();
    { std::ofstream(dir / "small") << "12345"; }
    // A 5-byte file passes a limit of 5 but not of 4, so the limit is inclusive. Folders, fifos,
    // and a link read without following are refused.
    fs::create_directory(dir / "folder");
    fs::create_symlink("small", dir / "link");
    ASSERT_TRUE(sbtest::makeFifo(dir / "fifo"));
    const struct {
        const char* name;
        std::uint64_t max;
        Links links;
        int error;  // 0: read
    } cases[] = {
        {"small", 5, Links::follow, 0},       {"small", 4, Links::follow, EFBIG},
        {"folder", 100, Links::follow, EISDIR}, {"fifo", 100, Links::follow, EINVAL},
        {"link", 100, Links::follow, 0},      {"link", 100, Links::noFollow, EINVAL},
        {"missing", 100, Links::follow, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // got is given a starting value so it can be declared before the lambda assigns the real
        // result.
        sb::Result<std::string> got = std::string();
        // Opening a fifo for reading can block until a writer appears, so each call runs inside
        // the helper that checks it returns. The fifo case must be refused without waiting.
        ASSERT_TRUE(sbtest::returnsWithoutWaitingOn(dir / "fifo", [&] { got = readRegularFile(dir / c.name, c.max, c.links); }));
        if (c.error == 0) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, "12345");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code, c.error);
        }
    }
}

TEST(FileSystem, TempFilesAreUniqueAndPrivate) {
    sbtest::TempDir tmp;
    // Two calls with the same prefix and suffix must choose different names, both created in the
    // given folder with mode 0600.
    auto a = makeTempFile(tmp.path(), "tempfile-", ".wav");
    auto b = makeTempFile(tmp.path(), "tempfile-", ".wav");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->extension(), ".wav");
    EXPECT_EQ(a->filename().string().rfind("tempfile-", 0), 0u);
    EXPECT_EQ(a->parent_path(), tmp.path());
    struct stat st;
    ASSERT_EQ(stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A folder that does not exist is not created, so the call fails.
    EXPECT_FALSE(makeTempFile(tmp.path() / "missing", "x"));
}

// A temporary named after a file fits one name however long the file's name is, and its
// cut never splits a character.
TEST(FileSystem, TempNamedAfterAFileFitsOneName) {
    // The loop stops at the first size of 250 or more, so accented is 125 é and the last name is
    // 255 bytes. For each name, the prefix keeps a leading dot and the name's first three bytes,
    // stays valid UTF-8, and the finished temp name fits kMaxNameBytes.
    sbtest::TempDir tmp;
    std::string accented;
    while (accented.size() < 250) accented += "\xC3\xA9";  // é
    const std::string names[] = {"a.txt", std::string(241, 'n'), std::string(251, 'n') + ".txt", accented + "a.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        for (const std::string suffix : {"", ".saving"}) {
            const std::string prefix = tempPrefixFor(name, suffix);
            EXPECT_TRUE(prefix.starts_with("." + name.substr(0, 3)));
            EXPECT_TRUE(sb::isValidUtf8(prefix));
            auto made = makeTempFile(tmp.path(), prefix, suffix);
            ASSERT_TRUE(made) << made.error().message;
            EXPECT_LE(made->filename().string().size(), kMaxNameBytes);
        }
    }
    // A short name is kept in full between a leading dot and a trailing dot.
    EXPECT_EQ(tempPrefixFor("a.txt", ".saving"), ".a.txt.") << "a short name is kept whole";
}

// What a running job writes is held, so the sweep of a killed run's leftovers passes it
// by; it goes when its object goes, unless it was moved away, and a move never replaces.
TEST(FileSystem, AHeldTempFileOutlivesTheSweepAndGoesWithItsObject) {
    sbtest::TempDir tmp;
    const fs::path dir = tmp.path() / "tmp";  // made when missing
    // create makes the file and keeps it open, and fd() returns that descriptor.
    auto held = HeldTempFile::create(dir, "zipping-", ".zip");
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->path().extension(), ".zip");
    EXPECT_GE(held->fd(), 0);
    writeFile(dir / "zipping-left", "what a killed run left");
    // The sweep removes exactly one file, the leftover, and passes by the held file with the same
    // prefix.
    EXPECT_EQ(removeUnheldFiles(dir, "zipping-"), 1);
    EXPECT_TRUE(fs::exists(held->path()));
    EXPECT_FALSE(fs::exists(dir / "zipping-left"));

    writeFile(tmp.path() / "taken.zip", "keep");
    // moveTo refuses an existing name with EEXIST and leaves that file untouched. A successful
    // move empties path() and sets fd to -1.
    auto refused = held->moveTo(tmp.path() / "taken.zip");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readFile(tmp.path() / "taken.zip"), "keep");
    ASSERT_TRUE(held->moveTo(tmp.path() / "done.zip"));
    EXPECT_TRUE(held->path().empty());
    EXPECT_EQ(held->fd(), -1);
    EXPECT_TRUE(fs::exists(tmp.path() / "done.zip"));

    fs::path dropped;
    {
        // Destroying a HeldTempFile that was never moved removes its file, while the one moved
        // away earlier is left alone.
        auto other = HeldTempFile::create(dir, "zipping-");
        ASSERT_TRUE(other);
        dropped = other->path();
        EXPECT_TRUE(fs::exists(dropped));
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_TRUE(fs::exists(tmp.path() / "done.zip")) << "a file moved away stays";
}

// An unnamed file is seen by no one until it is named, never takes a name in use, and
// leaves nothing when dropped.
TEST(FileSystem, AnUnnamedFileAppearsOnlyWhenNamed) {
    sbtest::TempDir tmp;
    const fs::path dir = tmp.path();
    // EOPNOTSUPP means this file system cannot make files without a name, and the test is skipped.
    auto file = HeldTempFile::createUnnamed(dir);
    if (!file && file.error().code == EOPNOTSUPP) GTEST_SKIP() << "this file system makes no unnamed files";
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->path().empty());
    // writeAll returns 0 on success. The written bytes stay out of the folder listing until moveTo
    // gives them a name.
    ASSERT_EQ(writeAll(file->fd(), "take", 4), 0);
    EXPECT_TRUE(listDirectory(dir)->empty()) << "nothing to see before it is named";

    writeFile(dir / "taken.txt", "keep");
    auto refused = file->moveTo(dir / "taken.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "taken.txt"), "keep");
    // Passing true does not change that an existing name is refused.
    EXPECT_FALSE(file->moveTo(dir / "taken.txt", true)) << "it never replaces";
    ASSERT_TRUE(file->moveTo(dir / "take.txt"));
    EXPECT_EQ(file->fd(), -1);
    EXPECT_EQ(readFile(dir / "take.txt"), "take");

    {
        // Dropping an unnamed file leaves no entry, so only the two named files remain.
        auto dropped = HeldTempFile::createUnnamed(dir);
        ASSERT_TRUE(dropped);
        ASSERT_EQ(writeAll(dropped->fd(), "gone", 4), 0);
    }
    auto names = listDirectory(dir);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"take.txt", "taken.txt"}));
}

TEST(FileSystem, TheCauseOfAFailureLeavesOutItsPaths) {
    sbtest::TempDir tmp;
    // The full message names the path involved, while causeOf keeps only the system's description
    // of the errno.
    auto made = createDirectory(tmp.path() / "missing" / "x", false);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find(tmp.path().string()), std::string::npos);
    EXPECT_EQ(causeOf(made.error()), "No such file or directory");
    // An error built from a plain message has no path to strip, so causeOf returns it whole.
    EXPECT_EQ(causeOf(sb::makeError("The archive holds too much.")), "The archive holds too much.");
}

TEST(FileSystem, SpaceOfTheTempFileSystem) {
    sbtest::TempDir tmp;
    // free can be at most size, and a path that does not exist fails.
    auto space = fileSystemSpace(tmp.path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->size, 0u);
    EXPECT_LE(space->free, space->size);
    EXPECT_FALSE(fileSystemSpace(tmp.path() / "missing"));
}

}  // namespace
