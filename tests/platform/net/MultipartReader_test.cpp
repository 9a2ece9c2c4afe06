/*
 * Tests MultipartReader, a push parser that takes a body in arbitrary pieces. It calls one
 * callback with each part's head and another with that part's content bytes, and a false from
 * either stops the reading. The read helper feeds a body piece by piece and gathers the parts. It
 * notes whether every feed succeeded and whether the closing boundary was reached. The tests cover
 * independence from piece size, malformed or cut bodies, a refusing callback and taking the
 * boundary from a Content-Type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/MultipartReader.h"

using namespace sb;

namespace {

// One part as seen by the callbacks: head fields from the part callback, content from the data
// callback.
struct ReadPart {
    std::string name, filename, contentType, content;
};

// ok turns false at the first failed feed. complete is reader.complete() after the last piece.
struct Reading {
    std::vector<ReadPart> parts;
    bool ok = true;
    bool complete = false;
};

// Reads `body` in pieces of `piece` bytes.
Reading read(const std::string& boundary, const std::string& body, std::size_t piece) {
    Reading r;
    MultipartReader reader(
        boundary,
        [&](const MultipartReader::Part& p) {
            r.parts.push_back({p.name, p.filename, p.contentType, ""});
            return true;
        },
        [&](const char* d, std::size_t n) {
            // Appends to the last part, so the reader must call the part callback before any data
            // of that part.
            r.parts.back().content.append(d, n);
            return true;
        });
    // Stops after a failed feed. The last piece is shorter when the size is not a multiple of
    // piece, e.g. 10 bytes in pieces of 7 gives 7 then 3.
    for (std::size_t at = 0; at < body.size() && r.ok; at += piece)
        r.ok = reader.feed(body.data() + at, std::min(piece, body.size() - at));
    r.complete = reader.complete();
    return r;
}

// The second part has a lowercase header name, escaped quotes in filename and a filename*
// parameter that the expected result ignores. Its content holds a near-miss "--B0undar" and
// "x--B0undary", which is not preceded by CRLF. An epilogue follows the closing boundary.
const std::string kForm =
    "--B0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
    "--B0undary\r\ncontent-disposition: form-data; name=\"file\"; filename=\"take \"1\".wav\"; filename*=UTF-8''x\r\n"
    "Content-Type: audio/wav\r\n\r\nRIFF\r\n--B0undar\r\nx--B0undary\r\n\r\n--B0undary--\r\nepilogue";

}  // namespace

// The parts, their heads and their content are the same whatever the pieces the body
// arrives in, also when a piece ends inside a boundary or a boundary's near miss.
TEST(MultipartReader, PartsArriveWholeInAnyPieces) {
    // Tries the whole body in one piece, 7-byte pieces and 1-byte pieces, which split every
    // boundary.
    for (std::size_t piece : {kForm.size(), std::size_t{7}, std::size_t{1}}) {
        Reading r = read("B0undary", kForm, piece);
        EXPECT_TRUE(r.ok) << piece;
        EXPECT_TRUE(r.complete) << piece;
        ASSERT_EQ(r.parts.size(), 2u) << piece;
        EXPECT_EQ(r.parts[0].name, "note");
        EXPECT_EQ(r.parts[0].filename, "");
        EXPECT_EQ(r.parts[0].content, "hello");
        EXPECT_EQ(r.parts[1].name, "file");
        EXPECT_EQ(r.parts[1].filename, "take \"1\".wav");
        EXPECT_EQ(r.parts[1].contentType, "audio/wav");
        // "x--B0undary" stays content because a boundary counts only after CRLF. The CRLF just
        // before the next real boundary is not content, so the content ends with a single "\r\n".
        EXPECT_EQ(r.parts[1].content, "RIFF\r\n--B0undar\r\nx--B0undary\r\n");
    }
}

TEST(MultipartReader, MalformedOrCutBodiesAreSaid) {
    struct Case {
        const char* name;
        std::string body;
        bool ok, complete;
    };
    // The cases are text before the opening boundary, a head of over 9000 bytes with no blank
    // line, junk right after a boundary, and a body cut off in content. Only the last is fed
    // without error, and it is still not complete.
    const std::vector<Case> cases = {
        {"no opening boundary", "preamble\r\n--B\r\n\r\nx\r\n--B--", false, false},
        {"a part head without end", "--B\r\nX-Long: " + std::string(9000, 'a'), false, false},
        {"junk after a boundary", "--B\r\n\r\nx\r\n--Bjunk", false, false},
        {"no closing boundary", "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nxyz", true, false},
    };
    for (const Case& c : cases) {
        // Pieces of 5 bytes, so the boundary "--B" and its line ends fall across piece edges.
        Reading r = read("B", c.body, 5);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.complete, c.complete) << c.name;
    }
}

TEST(MultipartReader, ARefusalStopsTheReading) {
    int parts = 0;
    // The part callback returns true for part 1 (parts becomes 1) and false for part 2 (parts
    // becomes 2), so the feed fails at the second head.
    MultipartReader reader(
        "B0undary", [&](const MultipartReader::Part&) { return ++parts < 2; }, [](const char*, std::size_t) { return true; });
    EXPECT_FALSE(reader.feed(kForm.data(), kForm.size()));
    EXPECT_EQ(parts, 2);
    // Once refused, the reader turns down every further feed.
    EXPECT_FALSE(reader.feed("more", 4));
}

TEST(MultipartReader, BoundaryOfAContentType) {
    struct Case {
        const char* contentType;
        std::optional<std::string> boundary;
    };
    // The parameter name is matched regardless of case and quotes are removed. Later parameters
    // are ignored, and a missing or empty boundary gives nullopt.
    for (const Case& c : {Case{"multipart/form-data; boundary=XyZ", "XyZ"},
                          Case{"multipart/form-data; BOUNDARY=\"a b\"; charset=utf-8", "a b"},
                          Case{"multipart/form-data", std::nullopt}, Case{"multipart/form-data; boundary=", std::nullopt},
                          Case{"multipart/form-data; boundary=\"\"", std::nullopt}}) {
        EXPECT_EQ(MultipartReader::boundaryOf(c.contentType), c.boundary) << c.contentType;
    }
}
