/*
 * Tests the incremental HTTP body framer by feeding chunked or fixed-length bodies to `take()` in
 * pieces of various sizes. `take()` hands body bytes to a sink and returns how many input bytes it
 * consumed. The `feed` helper plays the socket. It stops once the framer is done or failed, or
 * once a piece is only partly used, so the tests can check that bytes after the body are left for
 * the next request. The tests also cover malformed chunk syntax, and a sink that refuses a piece
 * and halts the framer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/BodyFraming.h"

using namespace sb;

namespace {

// Collects everything the sink received and the total count of input bytes `take()` reported as
// consumed.
struct Taken {
    std::string data;
    std::size_t used = 0;
};

// Feeds `raw` in pieces of `piece` bytes, as a socket might deliver it.
Taken feed(BodyFraming& f, const std::string& raw, std::size_t piece) {
    Taken t;
    // The loop stops once the framer reports done or failed, so no bytes are offered past the end
    // of the body or after an error.
    for (std::size_t at = 0; at < raw.size() && !f.done() && !f.failed(); at += piece) {
        const std::size_t n = std::min(piece, raw.size() - at);
        const std::size_t used = f.take(raw.data() + at, n, [&](const char* d, std::size_t k) {
            t.data.append(d, k);
            return true;
        });
        t.used += used;
        // A short count means the framer stopped inside this piece, at the end of the body or on
        // an error. The unused tail belongs to the caller and must not be offered again.
        if (used < n) break;
    }
    return t;
}

}  // namespace

// A chunked body gives the same data and ends at the same byte whatever the pieces it
// arrives in; what follows it is left for the next request.
TEST(BodyFraming, ChunkedBodiesEndAtTheirLastChunkInAnyPieces) {
    struct Case {
        const char* name;
        std::string body;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"several, hex sizes", "3\r\nabc\r\nA\r\n0123456789\r\nb\r\nHello World\r\n0\r\n\r\n", "abc0123456789Hello World"},
        {"extensions", "5;name=value\r\nhello\r\n0;last\r\n\r\n", "hello"},
        {"trailer lines", "2\r\nhi\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n", "hi"},
        {"empty", "0\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        // A piece of size+5 delivers everything in one call. Pieces of 3 and 1 split size lines,
        // CRLFs and data across calls.
        for (std::size_t piece : {c.body.size() + 5, std::size_t{3}, std::size_t{1}}) {
            BodyFraming f = BodyFraming::chunked();
            // A request line is appended so that `used == body.size()` proves consumption stops
            // exactly at the final CRLF, even with input left over.
            Taken t = feed(f, c.body + "GET / HTTP/1.1\r\n", piece);
            EXPECT_TRUE(f.done()) << c.name << " in pieces of " << piece;
            EXPECT_EQ(t.data, c.data) << c.name << " in pieces of " << piece;
            EXPECT_EQ(t.used, c.body.size()) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(BodyFraming, UnreadableChunksFail) {
    // The inputs are: a non-hex size, an empty size line, a bare LF after the size, data not
    // followed by CRLF, a 17-hex-digit size that overflows 64 bits, and a trailer line with a bare
    // LF.
    for (const std::string raw : {"x\r\nabc", "\r\n", "5\nhello\r\n0\r\n\r\n", "5\r\nhelloXY0\r\n\r\n",
                                  "10000000000000000\r\n", "3\r\nabc\r\n0\r\nbroken\nline\r\n\r\n"}) {
        BodyFraming f = BodyFraming::chunked();
        feed(f, raw, 1);
        EXPECT_TRUE(f.failed()) << raw;
        EXPECT_FALSE(f.done()) << raw;
        // Once failed, the framer consumes nothing, even when no sink is given.
        EXPECT_EQ(f.take("5\r\n", 3), 0u) << "nothing more is taken after " << raw;
    }
}

TEST(BodyFraming, ALengthEndsTheBodyThere) {
    BodyFraming f = BodyFraming::ofLength(5);
    EXPECT_EQ(f.remaining(), 5u);
    Taken t = feed(f, "hel", 3);
    EXPECT_EQ(t.data, "hel");
    EXPECT_EQ(f.remaining(), 2u);
    // Only the 2 bytes still owed are taken from "loGET"; the remaining "GET" is left unconsumed.
    t = feed(f, "loGET", 5);
    EXPECT_EQ(t.used, 2u);
    EXPECT_EQ(t.data, "lo");
    EXPECT_TRUE(f.done());
    EXPECT_EQ(f.remaining(), 0u);
    // A zero length is done before any input. A chunked body has no known remaining count, so
    // `remaining()` is empty.
    EXPECT_TRUE(BodyFraming::ofLength(0).done());
    EXPECT_EQ(BodyFraming::chunked().remaining(), std::nullopt);
}

TEST(BodyFraming, ARefusedPieceStopsIt) {
    BodyFraming f = BodyFraming::chunked();
    const std::string raw = "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
    int pieces = 0;
    // The sink accepts the first piece (1 < 2) and refuses the second (2 < 2 is false).
    std::size_t used = f.take(raw.data(), raw.size(), [&](const char*, std::size_t) { return ++pieces < 2; });
    EXPECT_TRUE(f.refused());
    EXPECT_FALSE(f.done());
    EXPECT_EQ(pieces, 2);
    // The refused piece still counts as consumed, so `used` runs to the end of "def".
    EXPECT_EQ(used, raw.find("def") + 3);
    EXPECT_EQ(f.take(raw.data() + used, raw.size() - used), 0u);
}
