/*
 * Exercises AudioFile and AudioFileReader across WAV, AIFF, CAF, M4A (AAC and Apple Lossless),
 * MP3, FLAC and Ogg files made by the sbtest fixtures or by ffmpeg. Files are written with
 * sbtest::writeFile or AudioFile::create, read back through AudioFile or sbtest::readFile, and
 * compared frame by frame with maxDiff, with hashes, or with ffmpeg's and ffprobe's own view of
 * the file. Checks that need ffmpeg are skipped or left out when it is not installed. Some tests
 * fork a writer, limit writes, change the umask, or feed a GrowingFile from another thread to
 * reach states a plain write never reaches.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileSink.h"
#include "platform/foundation/GrowingFile.h"
#include "platform/foundation/RunLoop.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

using namespace sb;
using sbtest::Audio;

namespace {

// Only rate, format, flags and channel count are set; the other fields keep their defaults, which
// is what a compressed format description leaves for the writer to fill.
AudioStreamDescription m4aFormat(FourCC formatID, double rate, int channels, std::uint32_t flags = 0) {
    AudioStreamDescription d;
    d.sampleRate = rate;
    d.formatID = formatID;
    d.formatFlags = flags;
    d.channelsPerFrame = std::uint32_t(channels);
    return d;
}

// Frames that FFmpeg's own decoder gives for the file, or -1 when ffmpeg is missing.
// (It drops the encoder delay but keeps the end padding of an M4A.)
std::int64_t ffmpegFrameCount(const std::filesystem::path& p, int channels) {
    if (!sbtest::toolAvailable("ffmpeg")) return -1;
    // Decodes the whole file to raw 32-bit float samples on stdout, so a frame takes 4 bytes per
    // channel: 8 bytes for stereo.
    auto run = sbtest::runTool({"ffmpeg", "-v", "error", "-i", p.string(), "-f", "f32le", "-"});
    if (!run || run->status != 0) return -1;
    return std::int64_t(run->out.size() / (4 * std::size_t(channels)));
}

// The stream duration in frames that ffprobe reads from the container, or -1.
std::int64_t ffprobeDurationTs(const std::filesystem::path& p) {
    if (!sbtest::toolAvailable("ffprobe")) return -1;
    auto run = sbtest::runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=duration_ts", "-of", "default=nw=1:nk=1", p.string()});
    if (!run || run->status != 0) return -1;
    return std::atoll(run->out.c_str());
}

// The largest absolute difference between frames [aFrom, aFrom + frames) of `a` and [bFrom, bFrom
// + frames) of `b`, over `a`'s channels; both must hold that many frames and `b` at least as many
// channels.
float maxDiff(const Audio& a, std::int64_t aFrom, const Audio& b, std::int64_t bFrom, std::int64_t frames) {
    float m = 0;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < a.channels; ++c) m = std::max(m, std::fabs(a.at(aFrom + i, c) - b.at(bFrom + i, c)));
    return m;
}

}  // namespace

// Each written format must report its data format, file type, exactly 10000 frames and a positive
// bit rate; the compressed ones report 0 bits per channel.
TEST(AudioFile, DescribesWhatItReads) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(10000, 2);
    struct Case {
        const char* name;
        FourCC type;
        AudioStreamDescription fmt;
        FourCC wantID;
        std::uint32_t wantFlags;
        std::uint32_t wantBits;
    } cases[] = {
        {"a.wav", kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 44100, 2, 16), kAudioFormatLinearPCM, 12, 16},
        {"a.aif", kAudioFileAIFFType, sbtest::pcmFormat(kAudioFileAIFFType, 44100, 2, 24), kAudioFormatLinearPCM, 14, 24},
        {"a.caf", kAudioFileCAFType, sbtest::pcmFormat(kAudioFileCAFType, 44100, 2, 32, true), kAudioFormatLinearPCM, 9, 32},
        {"a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), kAudioFormatMPEG4AAC, 2, 0},
        {"b.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag24Bit),
         kAudioFormatAppleLossless, kAppleLosslessFlag24Bit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sbtest::writeFile(dir.path() / c.name, c.type, c.fmt, src);
        auto f = AudioFile::openForReading(dir.path() / c.name);
        ASSERT_TRUE(f.ok()) << f.error().message;
        const auto& d = (*f)->fileDataFormat();
        EXPECT_EQ(fourCCToString(d.formatID), fourCCToString(c.wantID));
        EXPECT_EQ(d.formatFlags, c.wantFlags);
        EXPECT_EQ(d.bitsPerChannel, c.wantBits);
        EXPECT_EQ(d.sampleRate, 44100);
        EXPECT_EQ(d.channelsPerFrame, 2u);
        EXPECT_EQ(fourCCToString((*f)->fileType()), fourCCToString(c.type));
        EXPECT_EQ((*f)->lengthFrames(), 10000);
        EXPECT_GT((*f)->bitRate(), 0);
    }
    // MP3 is checked apart because sbtest::writeMp3 chooses its format itself; its reported bit
    // rate must be 128000.
    sbtest::writeMp3(dir.path() / "a.mp3", src);
    auto mp3 = AudioFile::openForReading(dir.path() / "a.mp3");
    ASSERT_TRUE(mp3.ok());
    EXPECT_EQ(fourCCToString((*mp3)->fileDataFormat().formatID), ".mp3");
    EXPECT_EQ(fourCCToString((*mp3)->fileType()), "MPG3");
    EXPECT_EQ((*mp3)->fileDataFormat().bitsPerChannel, 0u);
    EXPECT_EQ((*mp3)->bitRate(), 128000);
}

// 44177 frames is not a whole number of codec frames, so the reported length shows whether encoder
// delay and padding are counted.
TEST(AudioFile, CompressedLengthsAreExactAndMatchFFmpeg) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(44100 + 77, 2);
    sbtest::writeFile(dir.path() / "a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), src);
    sbtest::writeFile(dir.path() / "l.m4a", kAudioFileM4AType,
                      m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag16Bit), src);
    sbtest::writeMp3(dir.path() / "a.mp3", src);
    for (const char* name : {"a.m4a", "l.m4a", "a.mp3"}) {
        SCOPED_TRACE(name);
        auto f = AudioFile::openForReading(dir.path() / name);
        ASSERT_TRUE(f.ok());
        auto all = sbtest::readFile(dir.path() / name);
        ASSERT_TRUE(all);
        // The length reported at open must match the frames a full read delivers.
        EXPECT_EQ(all->frames(), (*f)->lengthFrames());
        if (std::string(name) == "a.mp3") {  // the encoder adds its own padding
            const auto ff = ffmpegFrameCount(dir.path() / name, 2);
            // Without ffmpeg the MP3 count is not checked; ffmpegFrameCount returns -1 then.
            if (ff >= 0) {
                EXPECT_EQ((*f)->lengthFrames(), ff);
            }
        } else {
            // M4A lengths are exact: the 44177 frames written, not a whole number of codec
            // packets.
            EXPECT_EQ((*f)->lengthFrames(), src.frames());
            const auto probe = ffprobeDurationTs(dir.path() / name);
            if (probe >= 0) {
                EXPECT_EQ(probe, src.frames());
            }
        }
    }
}

// An M4A take keeps what was written before the program died; closed, it is exact
// like any other M4A file.
TEST(AudioFile, M4ATakesSurviveAKillAndCloseExact) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(3 * 44100 + 77, 2);
    const struct {
        const char* name;
        AudioStreamDescription fmt;
        bool lossless;
    } cases[] = {
        {"aac", m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), false},
        {"alac", m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag16Bit), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto killed = dir.path() / (std::string(c.name) + "-killed.m4a");
        // The take is written in a child process so it can die without closing the file while the
        // test keeps running.
        const pid_t child = ::fork();
        if (child == 0) {
            auto f = AudioFile::create(killed, kAudioFileM4AType, c.fmt, /*take=*/true);
            // _exit skips destructors and atexit handlers, so the open file is never closed, as
            // when the program is killed; exit status 1 marks a failed create or write.
            if (!f.ok() || !(*f)->write(std::uint32_t(src.frames()), src.samples.data())) ::_exit(1);
            ::_exit(0);  // never closed, as when killed
        }
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        auto cut = sbtest::readFile(killed);
        ASSERT_TRUE(cut) << "readable without being closed";
        // At least 1.5 s, 66150 frames, of the 3 s written must be readable from the unclosed
        // file.
        EXPECT_GE(cut->frames(), 44100 * 3 / 2);

        const auto closed = dir.path() / (std::string(c.name) + ".m4a");
        auto f = AudioFile::create(closed, kAudioFileM4AType, c.fmt, /*take=*/true);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE((*f)->write(std::uint32_t(src.frames()), src.samples.data()));
        ASSERT_TRUE((*f)->close());
        auto all = sbtest::readFile(closed);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->frames(), src.frames()) << "the encoder's delay and padding are left out";
        // Frame for frame what the same encoder gives in a file written in one piece.
        const auto plainPath = dir.path() / (std::string(c.name) + "-plain.m4a");
        sbtest::writeFile(plainPath, kAudioFileM4AType, c.fmt, src);
        auto plain = sbtest::readFile(plainPath);
        ASSERT_TRUE(plain);
        // Within 1e-6 of the same encoder's one-piece file: writing as a take changes nothing that
        // is decoded.
        EXPECT_LT(maxDiff(*all, 0, *plain, 0, src.frames()), 1e-6f);
        if (c.lossless) {
            // Apple Lossless at 16 bits must also stay within 1e-4 of the source itself.
            EXPECT_LT(maxDiff(*all, 0, src, 0, src.frames()), 1e-4f);
        }
        const auto probe = ffprobeDurationTs(closed);
        if (probe >= 0) {
            EXPECT_EQ(probe, src.frames());
        }
    }
}

// A written file gets the user's normal mode, 0666 less the umask, whether it is new
// or a private temporary file the writer fills (as a take's is), M4A takes included,
// whose file is rewritten when they close.
TEST(AudioFile, WrittenFilesFollowTheUmask) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(4410, 2);
    const struct {
        const char* name;
        FourCC type;
        AudioStreamDescription fmt;
        bool take;
    } formats[] = {
        {"take.wav", kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 44100, 2, 16), true},
        {"plain.aif", kAudioFileAIFFType, sbtest::pcmFormat(kAudioFileAIFFType, 44100, 2, 16), false},
        {"take.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), true},
        {"plain.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag16Bit),
         false},
    };
    // Four octal digits, so a failing comparison shows modes as 0664 rather than as decimal
    // numbers.
    auto octal = [](mode_t m) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", unsigned(m));
        return std::string(text);
    };
    // Restores the old umask when the block ends, even when an ASSERT returns early, so a failing
    // case leaves the process umask as it was.
    struct UmaskScope {
        mode_t old;
        explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
        ~UmaskScope() { ::umask(old); }
    };
    for (const mode_t mask : {mode_t(0002), mode_t(0077)}) {
        for (const auto& c : formats) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (existing ? " into a private file" : " as a new file") + ", umask " +
                             octal(mask));
                // The mask is printed in decimal (2 or 63) and the prefix tells new from existing,
                // so every combination has its own path.
                const auto path = dir.path() / ((existing ? "private-" : "new-") + std::to_string(mask) + c.name);
                if (existing) {
                    std::ofstream(path).put('x');
                    // An existing file with mode 0600, so the 0664 expected under umask 0002
                    // cannot have come from the old file.
                    std::filesystem::permissions(path, std::filesystem::perms(0600));
                }
                {
                    UmaskScope scope(mask);
                    auto f = AudioFile::create(path, c.type, c.fmt, c.take);
                    ASSERT_TRUE(f.ok());
                    ASSERT_TRUE((*f)->write(std::uint32_t(src.frames()), src.samples.data()));
                    ASSERT_TRUE((*f)->close());
                }
                EXPECT_EQ(octal(sbtest::permissionsOf(path)), octal(0666 & ~mask));
                EXPECT_TRUE(sbtest::readFile(path));
            }
        }
    }
}

// A seek lands on the very frame a read from the start reaches.
TEST(AudioFile, SeeksAreSampleAccurate) {
    sbtest::TempDir dir;
    // A 441.7 Hz tone repeats no whole number of frames, so a read landing even one frame off
    // differs from the whole-file read by far more than 1e-4.
    const Audio src = sbtest::sine(3 * 44100, 2, 44100, 441.7);
    sbtest::writeWav(dir.path() / "a.wav", src);
    sbtest::writeFile(dir.path() / "a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), src);
    sbtest::writeFile(dir.path() / "l.m4a", kAudioFileM4AType,
                      m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag16Bit), src);
    sbtest::writeMp3(dir.path() / "a.mp3", src);
    for (const char* name : {"a.wav", "a.m4a", "l.m4a", "a.mp3"}) {
        SCOPED_TRACE(name);
        auto whole = sbtest::readFile(dir.path() / name);
        ASSERT_TRUE(whole);
        auto f = AudioFile::openForReading(dir.path() / name);
        ASSERT_TRUE(f.ok());
        std::vector<float> buf(2 * 1000);
        // Forward, backward (100000 then 17) and near-end seeks; 500 frames before the end the
        // read is short, 500 of the 1000 asked.
        for (std::int64_t at : {std::int64_t(0), std::int64_t(1), std::int64_t(44100 + 333), std::int64_t(100000),
                                std::int64_t(17), std::int64_t(whole->frames() - 500)}) {
            ASSERT_TRUE((*f)->seek(at));
            auto n = (*f)->read(1000, buf.data());
            ASSERT_TRUE(n.ok());
            const std::int64_t want = std::min<std::int64_t>(1000, whole->frames() - at);
            ASSERT_EQ(std::int64_t(*n), want) << "at " << at;
            Audio got{44100, 2, std::vector<float>(buf.begin(), buf.begin() + 2 * std::ptrdiff_t(*n))};
            EXPECT_LT(maxDiff(got, 0, *whole, at, want), 1e-4f) << "at " << at;
            // tell must report the frame after the last one read: `at` plus the frames actually
            // returned.
            EXPECT_EQ((*f)->tell(), at + want);
        }
    }
}

// Channels are mapped, never mixed: mono is copied at full level, and a wider
// file gives its first channels.
TEST(AudioFile, ClientChannelsAreMappedNotMixed) {
    sbtest::TempDir dir;
    const Audio mono = sbtest::sine(4096, 1, 44100, 300, 0.8f);
    sbtest::writeWav(dir.path() / "m.wav", mono, 32);
    auto f = AudioFile::openForReading(dir.path() / "m.wav");
    ASSERT_TRUE(f.ok());
    // A client rate of 0 takes the file's rate, as the next check of 44100 shows.
    ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(0, 2, false)));
    EXPECT_EQ((*f)->clientFormat().sampleRate, 44100);
    std::vector<float> l(4096), r(4096);
    float* bufs[] = {l.data(), r.data()};
    ASSERT_EQ(*(*f)->read(4096, bufs), 4096u);
    for (int i = 0; i < 4096; ++i) {
        // Exact equality: the mono sample goes to each side unscaled, not halved as in a mix.
        ASSERT_EQ(l[i], mono.samples[i]);
        ASSERT_EQ(r[i], mono.samples[i]);
    }

    const Audio stereo = sbtest::sine(4096, 2);
    sbtest::writeWav(dir.path() / "s.wav", stereo, 32);
    auto s = AudioFile::openForReading(dir.path() / "s.wav");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->setClientFormat(AudioStreamDescription::float32(0, 1)));
    std::vector<float> one(4096);
    ASSERT_EQ(*(*s)->read(4096, one.data()), 4096u);
    // Reading one channel from a stereo file gives its left channel, unmixed.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(one[i], stereo.at(i, 0));
}

TEST(AudioFile, ClientRateIsConvertedBothWays) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(44100, 2, 44100, 440);
    // Written at 22050 Hz from a 44100 Hz client.
    sbtest::writeFile(dir.path() / "half.wav", kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 22050, 2, 16), src);
    auto half = sbtest::readFile(dir.path() / "half.wav");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->rate, 22050);
    // One second at 44100 written as 22050 frames, within 2 frames for conversion edges.
    EXPECT_NEAR(double(half->frames()), 22050, 2);
    // Read back at 48000 Hz: the sine keeps its frequency, so its period in frames grows.
    auto f = AudioFile::openForReading(dir.path() / "half.wav");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(48000, 2)));
    std::vector<float> buf(2 * 60000);
    auto n = (*f)->read(60000, buf.data());
    ASSERT_TRUE(n.ok());
    // The 22050-frame file read at 48000 gives about 48000 frames, one second, within 4.
    EXPECT_NEAR(double(*n), 48000, 4);
    int crossings = 0;
    for (std::uint32_t i = 1000; i < 1000 + 4800; ++i)
        if (buf[2 * (i - 1)] < 0 && buf[2 * i] >= 0) ++crossings;
    EXPECT_NEAR(crossings, 44, 1);  // 440 Hz over 0.1 s
}

TEST(AudioFile, CorruptOrTruncatedFilesFailCleanly) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(20000, 2);
    sbtest::writeWav(dir.path() / "a.wav", src);
    sbtest::writeFile(dir.path() / "a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2), src);
    auto cut = [&](const char* from, const char* to, std::uintmax_t size) {
        std::filesystem::copy_file(dir.path() / from, dir.path() / to);
        std::filesystem::resize_file(dir.path() / to, size);
    };
    // 30 bytes is shorter than the 44-byte WAV header that the later cut of short.wav counts on.
    cut("a.wav", "header.wav", 30);
    cut("a.m4a", "cut.m4a", std::filesystem::file_size(dir.path() / "a.m4a") / 2);  // its index sits at the end
    {
        std::ofstream junk(dir.path() / "junk.wav", std::ios::binary);
        // 5000 bytes from (i * 7919) & 0xFF, with no valid header.
        for (int i = 0; i < 5000; ++i) junk.put(char((i * 7919) & 0xFF));
    }
    std::ofstream(dir.path() / "empty.mp3");
    for (const char* name : {"header.wav", "cut.m4a", "junk.wav", "empty.mp3", "missing.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(AudioFile::openForReading(dir.path() / name).ok());
    }
    // A WAV cut inside its data reads what is there and reports that length.
    cut("a.wav", "short.wav", 44 + 4 * 1000 + 2);
    auto f = sbtest::readFile(dir.path() / "short.wav");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frames(), 1000);
}

TEST(AudioFile, WriterRefusesWhatTheFormatsCannotHold) {
    sbtest::TempDir dir;
    EXPECT_FALSE(AudioFile::create(dir.path() / "f.aif", kAudioFileAIFFType,
                                   sbtest::pcmFormat(kAudioFileAIFFType, 44100, 2, 32, true)).ok());
    // A refused create must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.aif"));
    // AAC at 192000 Hz is refused, as is AAC asked of a WAV file.
    EXPECT_FALSE(AudioFile::create(dir.path() / "x.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 192000, 2)).ok());
    EXPECT_FALSE(AudioFile::create(dir.path() / "x.wav", kAudioFileWAVEType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2)).ok());

    // Apple Lossless keeps 24 bits when 32 are asked.
    auto alac = AudioFile::create(dir.path() / "a.m4a", kAudioFileM4AType,
                                  m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag32Bit));
    ASSERT_TRUE(alac.ok());
    // The 24-bit flag is what the open writer reports, and the file read back reports it too.
    EXPECT_EQ((*alac)->fileDataFormat().formatFlags, kAppleLosslessFlag24Bit);
    const Audio src = sbtest::sine(5000, 2);
    ASSERT_TRUE((*alac)->write(5000, src.samples.data()));
    ASSERT_TRUE((*alac)->close());
    auto back = AudioFile::openForReading(dir.path() / "a.m4a");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->fileDataFormat().formatFlags, kAppleLosslessFlag24Bit);
}

TEST(AudioFile, AacBitRateIsSetBeforeTheFirstWrite) {
    sbtest::TempDir dir;
    auto f = AudioFile::create(dir.path() / "a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2));
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->setEncodeBitRate(256000));
    EXPECT_EQ((*f)->encodeBitRate(), 256000u);
    const Audio src = sbtest::sine(44100 * 2, 2, 44100, 1000);
    ASSERT_TRUE((*f)->write(std::uint32_t(src.frames()), src.samples.data()));
    // Once audio has been written, a new bit rate is refused.
    EXPECT_FALSE((*f)->setEncodeBitRate(64000));
    ASSERT_TRUE((*f)->close());
    // A constant 256 kb/s for 2 s makes a file of about 64 kB.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "a.m4a"), 40000u);
}

// A full disk during a write, or while the file is closed, fails the file.
TEST(AudioFile, WriteErrorsReachTheCaller) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(44100, 2);
    struct Case {
        const char* name;
        FourCC type;
        AudioStreamDescription fmt;
    } cases[] = {
        {"a.wav", kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 44100, 2, 16)},
        {"a.caf", kAudioFileCAFType, sbtest::pcmFormat(kAudioFileCAFType, 44100, 2, 24)},
        {"a.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag16Bit)},
        {"b.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2)},
    };
    for (const auto& c : cases) {
        // A large and a small write limit, so the failure falls at a different point for each
        // format.
        for (std::int64_t budget : {std::int64_t(5000), std::int64_t(100)}) {
            SCOPED_TRACE(std::string(c.name) + " budget " + std::to_string(budget));
            auto f = AudioFile::create(dir.path() / c.name, c.type, c.fmt);
            ASSERT_TRUE(f.ok());
            AudioFileSink::setWriteLimitForTesting(budget);
            bool failed = false;
            // Writes in 4096-frame pieces and stops at the first failure; the close that follows
            // must still report the failure.
            for (std::int64_t at = 0; at < src.frames() && !failed; at += 4096)
                failed = !(*f)->write(std::uint32_t(std::min<std::int64_t>(4096, src.frames() - at)),
                                      src.samples.data() + 2 * at);
            Status closed = (*f)->close();
            // The limit is cleared before asserting, so a failed ASSERT cannot leave it in force
            // for later cases and tests.
            AudioFileSink::setWriteLimitForTesting(-1);
            ASSERT_FALSE(closed);
            // Whether the failure came during a write or at close, the close reports ENOSPC, the
            // code of a full disk.
            EXPECT_EQ(closed.error().code, ENOSPC);
        }
    }
}

// A take that is never closed (a crash) still reads up to its last write.
TEST(AudioFile, PcmHeaderIsCurrentAfterEveryWrite) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(3000, 2);
    for (FourCC type : {kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileCAFType}) {
        SCOPED_TRACE(fourCCToString(type));
        const auto path = dir.path() / ("open." + fourCCToString(type));
        auto f = AudioFile::create(path, type, sbtest::pcmFormat(type, 44100, 2, 16));
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE((*f)->write(1000, src.samples.data()));
        // Interleaved stereo, so sample offset 2000 is frame 1000: the second write continues
        // where the first ended.
        ASSERT_TRUE((*f)->write(2000, src.samples.data() + 2000));
        auto peek = AudioFile::openForReading(path);
        ASSERT_TRUE(peek.ok());
        // Another reader opening the still-open file sees all 3000 frames of both writes.
        EXPECT_EQ((*peek)->lengthFrames(), 3000);
    }
}

// A take that may outgrow WAVE's 4 GiB is written as RF64 that stays WAVE while it is
// small: other programs still read a plain WAVE file, with room for the larger header.
TEST(AudioFile, WaveThatMayPassTheLimitStaysWaveWhileSmall) {
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(3000, 2);
    for (std::uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        const auto path = dir.path() / ("take" + std::to_string(bits) + ".wav");
        auto f = AudioFile::create(path, kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 44100, 2, bits),
                                   /*take=*/true);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE((*f)->write(1000, src.samples.data()));
        // Not closed yet: the header already tells the frames written.
        auto peek = AudioFile::openForReading(path);
        ASSERT_TRUE(peek.ok());
        EXPECT_EQ((*peek)->lengthFrames(), 1000);
        ASSERT_TRUE((*f)->write(2000, src.samples.data() + 2000));
        // Drops the writer without calling close, so the file is finished only through the
        // object's destruction.
        f->reset();

        std::ifstream in(path, std::ios::binary);
        const std::string head(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(head.substr(0, 4), "RIFF");
        // Bytes 8 to 15 hold the WAVE form type followed by a JUNK chunk, the room kept for a
        // larger header.
        EXPECT_EQ(head.substr(8, 8), "WAVEJUNK");
        auto back = AudioFile::openForReading(path);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ((*back)->fileType(), kAudioFileWAVEType);
        // Read back as plain WAVE with all 3000 frames, at 16 and at 24 bits.
        EXPECT_EQ((*back)->lengthFrames(), 3000);
        EXPECT_EQ((*back)->fileDataFormat().bitsPerChannel, bits);
    }
}

namespace {

// Concatenates files byte for byte: streams of self-describing frames (MP3, ADTS)
// whose layout changes where the second file starts.
void concatenate(const std::filesystem::path& out, const std::vector<std::filesystem::path>& parts) {
    std::ofstream o(out, std::ios::binary);
    for (const auto& p : parts) {
        std::ifstream in(p, std::ios::binary);
        // Copies each file's whole stream onto the end of the output.
        o << in.rdbuf();
    }
}

bool ffmpegEncode(const std::filesystem::path& out, const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading the terminal, -y overwrites the output, and the output
    // path must come last.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    auto r = sbtest::runTool(argv);
    return r && r->status == 0;
}

}  // namespace

// Frames that change from stereo to mono (or the other way) mid-stream are read in the
// file's first layout: a mono frame fills both channels, nothing is read past a buffer.
TEST(AudioFile, StreamsThatChangeLayoutMidFileAreReadInTheFirstLayout) {
    if (!sbtest::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the streams";
    sbtest::TempDir dir;
    const auto d = dir.path();
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } kinds[] = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"}},
        {"aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        auto part = [&](const std::string& name, int channels, int frames) {
            // A 440 Hz source with the channel count and a count of codec frames, encoded with
            // this kind's codec; 2 stereo frames for s, 1 mono frame for m.
            std::vector<std::string> a = {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=0.1", "-ac", std::to_string(channels),
                                          "-frames:a", std::to_string(frames)};
            a.insert(a.end(), k.codec.begin(), k.codec.end());
            return ffmpegEncode(d / name, a);
        };
        ASSERT_TRUE(part(std::string("s.") + k.name, 2, 2));
        ASSERT_TRUE(part(std::string("m.") + k.name, 1, 1));
        // Stereo first, and mono first (long enough to be taken for what it is).
        for (const auto& [order, first] : {std::pair{"smms", 's'}, std::pair{"mmmss", 'm'}}) {
            const auto file = d / (std::string(order) + "." + k.name);
            std::vector<std::filesystem::path> parts;
            for (const char* c = order; *c; ++c) parts.push_back(d / (std::string(1, *c) + "." + k.name));
            concatenate(file, parts);
            auto f = AudioFile::openForReading(file);
            ASSERT_TRUE(f.ok()) << f.error().message;
            const std::uint32_t channels = first == 's' ? 2 : 1;
            // The file reports the channel count of its first part.
            EXPECT_EQ((*f)->fileDataFormat().channelsPerFrame, channels);
            ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(0, 2, false)));
            std::vector<float> l(1 << 16), r(1 << 16);
            float* bufs[] = {l.data(), r.data()};
            auto n = (*f)->read(1 << 16, bufs);
            ASSERT_TRUE(n.ok());
            // A read through every change of layout gives exactly the length reported at open.
            EXPECT_EQ(std::int64_t(*n), (*f)->lengthFrames());
            float peak = 0;
            for (std::uint32_t i = 0; i < *n; ++i) peak = std::max(peak, std::fabs(l[i]));
            // The peak must lie between 0.05 and 2.0: the tone is heard, and nothing decoded in
            // the wrong layout gives wild values.
            EXPECT_GT(peak, 0.05f);
            EXPECT_LT(peak, 2.0f);
            // And again after a seek into the middle.
            ASSERT_TRUE((*f)->seek(*n / 2));
            EXPECT_TRUE((*f)->read(1 << 16, bufs).ok());
        }
    }
}

// A stream whose rate changes mid-file is read up to the change.
TEST(AudioFile, AStreamThatChangesRateEndsAtTheChange) {
    if (!sbtest::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the streams";
    sbtest::TempDir dir;
    const auto d = dir.path();
    ASSERT_TRUE(ffmpegEncode(d / "a.mp3", {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-ac", "2", "-c:a",
                                           "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"}));
    ASSERT_TRUE(ffmpegEncode(d / "b.mp3", {"-f", "lavfi", "-i", "sine=f=440:r=22050:d=0.2", "-ac", "2", "-c:a",
                                           "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"}));
    concatenate(d / "ab.mp3", {d / "a.mp3", d / "b.mp3"});
    auto f = AudioFile::openForReading(d / "ab.mp3");
    ASSERT_TRUE(f.ok()) << f.error().message;
    // The file reports the first part's rate; the 22050 Hz part is not read.
    EXPECT_EQ((*f)->fileDataFormat().sampleRate, 44100);
    std::vector<float> buf(2 * 100000);
    auto n = (*f)->read(100000, buf.data());
    ASSERT_TRUE(n.ok());
    // 2 s at 44.1 kHz in whole MP3 frames, then nothing of the 22.05 kHz part.
    EXPECT_GE(*n, 88200u);
    // 88200 frames, plus up to two MP3 frames of 1152 samples for the encoder's framing.
    EXPECT_LE(*n, 88200u + 2 * 1152u);
}

// A FLAC frame whose header tells another rate than the stream's (a damaged one,
// its checksum whole) is passed over, as FFmpeg does; the frames after it are read.
TEST(AudioFile, AFlacFrameTellingAnotherRateIsSkipped) {
    if (!sbtest::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the stream";
    sbtest::TempDir dir;
    const auto d = dir.path();
    ASSERT_TRUE(ffmpegEncode(d / "a.flac", {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2.4", "-ac", "2"}));
    std::string b = sbtest::readBytes(d / "a.flac");
    // CRC-8 with polynomial 0x07 and a zero start, as a FLAC frame header carries, over `n` bytes
    // of `b` from `from`.
    const auto crc8 = [&](std::size_t from, std::size_t n) {
        std::uint8_t c = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            c ^= std::uint8_t(b[i]);
            for (int k = 0; k < 8; ++k) c = std::uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        }
        return c;
    };
    // The second frame: its rate code becomes 48 kHz, its header checksum follows.
    const std::size_t first = b.find("\xFF\xF8");
    // The sync pattern is searched again after the first, giving the second frame's start.
    const std::size_t second = b.find("\xFF\xF8", first + 1);
    ASSERT_NE(second, std::string::npos);
    std::size_t len = 4;
    while (len < 16 && crc8(second, len) != std::uint8_t(b[second + len])) ++len;
    ASSERT_LT(len, 16u);
    b[second + 2] = char((b[second + 2] & 0xF0) | 0x0A);
    // The checksum is recomputed so the changed header still checks out and only the rate gives
    // the frame away.
    b[second + len] = char(crc8(second, len));
    std::ofstream(d / "b.flac", std::ios::binary) << b;

    auto f = AudioFile::openForReading(d / "b.flac");
    ASSERT_TRUE(f.ok()) << f.error().message;
    std::vector<float> buf(2 * 200000);
    auto n = (*f)->read(200000, buf.data());
    ASSERT_TRUE(n.ok());
    // One frame of 4608 is missing, no more.
    EXPECT_GE(*n, 105840u - 4608u);
    EXPECT_EQ(std::int64_t(*n), (*f)->lengthFrames());
    // declaredFrames still reports the stream's full 105840, even though the frames actually read
    // are fewer.
    EXPECT_EQ((*f)->declaredFrames(), 105840);
}

// A header's rate beyond any real one (here 1,000,000,000 Hz) is refused at open.
TEST(AudioFile, ImplausibleRatesAreRefusedAtOpen) {
    sbtest::TempDir dir;
    // A 52-byte mono 16-bit WAV: 44 bytes of header and 8 bytes of data, 4 frames, with the given
    // rate and a byte rate of twice it.
    auto wav = [&](const char* name, std::uint32_t rate) {
        std::vector<std::uint8_t> b;
        auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
        };
        auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
        tag("RIFF"), put(44, 4), tag("WAVE");
        tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
        tag("data"), put(8, 4), put(0x01000100, 4), put(0xFF00FF00, 4);
        std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return dir.path() / name;
    };
    EXPECT_EQ(std::filesystem::file_size(wav("huge.wav", 1000000000)), 52u);
    EXPECT_FALSE(AudioFile::openForReading(dir.path() / "huge.wav").ok());
    // 768001 is refused and 768000 accepted, so the limit lies between them.
    EXPECT_FALSE(AudioFile::openForReading(wav("over.wav", 768001)).ok());
    auto top = AudioFile::openForReading(wav("top.wav", 768000));
    ASSERT_TRUE(top.ok());
    // 8 data bytes of 16-bit mono are the 4 frames read.
    EXPECT_EQ((*top)->lengthFrames(), 4);
}

namespace {

// The level in dBFS of the component at `freq` in frames [from, from + n) of channel 0
// (Hann window, so neighbouring components leak nothing measurable).
double toneLevel(const Audio& a, double freq, std::int64_t from, std::int64_t n) {
    // One DFT bin at `freq`, windowed; dividing by the window's sum and doubling gives the tone's
    // amplitude, so a 0.5 sine reads 20 log10 0.5 = -6.02 dB. The 1e-12 floor keeps log10 from a
    // zero.
    double re = 0, im = 0, wsum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        const double ph = 2 * M_PI * freq * double(i) / a.rate;
        const double x = a.at(from + i, 0) * w;
        re += x * std::cos(ph);
        im -= x * std::sin(ph);
        wsum += w;
    }
    return 20 * std::log10(std::max(1e-12, 2 * std::hypot(re, im) / wsum));
}

}  // namespace

// 44.1 kHz material at 22.05 kHz, through the writer (as a conversion does) and
// through the reader (as playback on another device rate does): what lies above
// the new band does not fold back, and the band keeps its level up to 0.9 of it.
TEST(AudioFile, RateConversionNeitherAliasesNorDullsTheBand) {
    sbtest::TempDir dir;
    const double edge = 0.9 * 11025;  // 9922.5 Hz
    struct Case {
        double freq;
        double measureAt;
        double low, high;  // the accepted level in dBFS, the tone being at -6.02
    } cases[] = {
        {11500, 22050 - 11500, -300, -90},  // would alias to 10.55 kHz
        {15000, 22050 - 15000, -300, -90},
        {edge, edge, -6.02 - 0.1, -6.02 + 0.1},
        {1000, 1000, -6.02 - 0.1, -6.02 + 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freq);
        const Audio src = sbtest::sine(44100, 1, 44100, c.freq, 0.5f);
        const auto written = dir.path() / "w.wav", source = dir.path() / "s.wav";
        sbtest::writeFile(written, kAudioFileWAVEType, sbtest::pcmFormat(kAudioFileWAVEType, 22050, 1, 32, true), src);
        sbtest::writeWav(source, src, 32);
        auto w = sbtest::readFile(written);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->rate, 22050);
        auto f = AudioFile::openForReading(source);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(22050, 1)));
        Audio r{22050, 1, std::vector<float>(22050)};
        ASSERT_EQ(*(*f)->read(22050, r.samples.data()), 22050u);
        for (const Audio* a : {&*w, &r}) {
            // 16384 frames from frame 4000, past the start of the converted audio.
            const double level = toneLevel(*a, c.measureAt, 4000, 16384);
            EXPECT_GT(level, c.low);
            EXPECT_LT(level, c.high);
        }
    }
}

// Integer samples are the nearest integer, not the one below: +/-0.4 LSB give 0,
// -100.3 LSB gives -100, and full scale is clamped.
TEST(AudioFile, IntegerSamplesAreRoundedToTheNearest) {
    sbtest::TempDir dir;
    // 0.4 and -0.4 round to 0, -100.3 to -100, 100.6 to 101, and the huge values clamp to scale -
    // 1 and -scale.
    const double lsbs[] = {0.4, -0.4, -100.3, 100.6, 2.5e9, -2.5e9};
    for (FourCC type : {kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileCAFType}) {
        for (int bits : {8, 16, 24, 32}) {
            SCOPED_TRACE(fourCCToString(type) + " " + std::to_string(bits));
            // One LSB is 1/scale: at 16 bits, scale is 32768, full scale is +32767 and -32768.
            const double scale = std::ldexp(1.0, bits - 1);
            Audio a{44100, 1, {}};
            for (double v : lsbs) a.samples.push_back(float(v / scale));
            const auto p = dir.path() / "r.x";
            // The one path is reused for every type and depth, so the last case's file is removed
            // before writing.
            std::filesystem::remove(p);
            sbtest::writeFile(p, type, sbtest::pcmFormat(type, 44100, 1, bits), a);
            auto got = sbtest::readFile(p);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->frames(), 6);
            const double want[] = {0, 0, -100, 101, scale - 1, -scale};
            for (int i = 0; i < 6; ++i) {
                // Read back as float, a 32-bit full scale is only known to 8 bits.
                const double tolerance = bits == 32 && i >= 4 ? 256 : 0;
                EXPECT_NEAR(double(got->samples[std::size_t(i)]) * scale, want[i], tolerance) << i;
            }
        }
    }
}

// Ogg Vorbis and Opus: length, samples and seeks agree with FFmpeg's own decode
// (which sox agrees with), frame for frame.
TEST(AudioFile, OggPositionsAreExact) {
    if (!sbtest::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make and check the files";
    sbtest::TempDir dir;
    const struct {
        const char* name;
        const char* codec;
        int rate;
    } kinds[] = {{"v.ogg", "libvorbis", 44100}, {"o.opus", "libopus", 48000}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const auto p = dir.path() / k.name;
        const std::string src = "sine=f=441:r=" + std::to_string(k.rate) + ":d=3.25";
        ASSERT_TRUE(ffmpegEncode(p, {"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", k.codec}));
        auto ref = sbtest::runTool({"ffmpeg", "-v", "error", "-i", p.string(), "-f", "f32le", "-"});
        ASSERT_TRUE(ref && ref->status == 0);
        // ffmpeg's raw stereo floats, 4 bytes each, become the reference.
        Audio theirs{double(k.rate), 2, std::vector<float>(ref->out.size() / 4)};
        std::memcpy(theirs.samples.data(), ref->out.data(), theirs.samples.size() * 4);
        // 3.25 s is 143325 frames at 44100 and 156000 at 48000; the reference must hold exactly
        // that.
        EXPECT_EQ(theirs.frames(), std::int64_t(3.25 * k.rate));

        auto f = AudioFile::openForReading(p);
        ASSERT_TRUE(f.ok()) << f.error().message;
        EXPECT_EQ((*f)->lengthFrames(), theirs.frames());
        auto whole = sbtest::readFile(p);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->frames(), theirs.frames());
        EXPECT_LT(maxDiff(*whole, 0, theirs, 0, theirs.frames()), 1e-4f);
        std::vector<float> buf(2 * 1000);
        // The start, two inner points and 300 frames before the end, where the read comes back
        // short.
        for (std::int64_t at : {std::int64_t(0), std::int64_t(5000), std::int64_t(77777), theirs.frames() - 300}) {
            ASSERT_TRUE((*f)->seek(at));
            auto n = (*f)->read(1000, buf.data());
            ASSERT_TRUE(n.ok());
            const std::int64_t want = std::min<std::int64_t>(1000, theirs.frames() - at);
            ASSERT_EQ(std::int64_t(*n), want) << "at " << at;
            Audio got{double(k.rate), 2, std::vector<float>(buf.begin(), buf.begin() + 2 * std::ptrdiff_t(*n))};
            EXPECT_LT(maxDiff(got, 0, theirs, at, want), 1e-4f) << "at " << at;
        }
    }
}

// Float WAV files carry the extensible fmt chunk (float sub-format) and a fact chunk.
TEST(AudioFile, FloatWavHasTheExtensibleHeader) {
    sbtest::TempDir dir;
    const auto p = dir.path() / "f.wav";
    sbtest::writeWav(p, sbtest::sine(100, 2), 32);
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    std::uint32_t fmtSize = 0, tag = 0, subFormat = 0;
    bool fact = false;
    // Chunks start after the 12-byte RIFF header; each step skips the 8-byte chunk header and a
    // body rounded up to an even length.
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt ") {
            fmtSize = u32(at + 4);
            tag = u32(at + 8) & 0xFFFF;
            // A 40-byte fmt chunk carries the sub-format GUID, whose first two bytes sit 24 bytes
            // into the body.
            if (fmtSize >= 40) subFormat = u32(at + 8 + 24) & 0xFFFF;
        }
        fact = fact || id == "fact";
    }
    EXPECT_EQ(fmtSize, 40u);
    EXPECT_EQ(tag, 0xFFFEu);
    EXPECT_EQ(subFormat, 3u);  // IEEE float
    EXPECT_TRUE(fact);
    auto back = sbtest::readFile(p);
    ASSERT_TRUE(back);
    // Exact equality: 32-bit float samples are stored and read bit for bit.
    EXPECT_EQ(back->samples, sbtest::sine(100, 2).samples);
}

// A damaged Ogg file whose demuxer never lands on the first packet again: reading
// and seeking end instead of starting over for ever.
TEST(AudioFile, ADamagedFileThatNeverFindsItsStartEndsTheRead) {
    std::filesystem::path file;
    // The fixture is found by stem, whatever its extension.
    for (const auto& e : std::filesystem::directory_iterator(sbtest::fixturesDir()))
        if (e.path().stem() == "damaged-restarts") file = e.path();
    ASSERT_FALSE(file.empty());
    auto reader = sb::AudioFileReader::open(file);
    // A refusal at open is accepted: the test only checks that reading ends.
    if (!reader) return;  // refused at open: nothing to read
    auto& r = **reader;
    ASSERT_TRUE(r.setClientFormat(sb::AudioStreamDescription::float32(0, 2, false)));
    std::vector<float> left(1024), right(1024);
    float* buffers[] = {left.data(), right.data()};
    bool ended = false;
    // At most 64 reads of 1024 frames; ending means a failed or short read before that, rather
    // than the file restarting for ever.
    for (int i = 0; i < 64 && !ended; ++i) {
        auto n = r.read(1024, buffers);
        ended = !n || *n < 1024;
    }
    EXPECT_TRUE(ended);
    (void)r.seek(0);
}

namespace {

// Copies `from` into `to` a piece at a time, announcing each piece to the growing file.
void feed(const std::filesystem::path& from, const std::filesystem::path& to, GrowingFile& growing, std::size_t begin,
          std::size_t end, std::size_t piece) {
    const std::string bytes = sbtest::readBytes(from);
    std::ofstream out(to, std::ios::binary | std::ios::app);
    for (std::size_t at = begin; at < end; at += piece) {
        const std::size_t n = std::min(piece, end - at);
        out.write(bytes.data() + at, std::streamsize(n));
        // Flushed before grew() announces the new size, so a reader told of the bytes finds them
        // in the file.
        out.flush();
        // The total bytes written so far, not this piece's size.
        growing.grew(at + n);
        // Spaces the pieces out so the reader on the other thread works while the file is still
        // growing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

// Opened and read on a thread of its own while the bytes still arrive, a file reads as it
// would whole; the open waits only for its start.
TEST(AudioFile, AFileStillArrivingIsReadAsItComes) {
    (void)RunLoop::main();  // this thread is the main thread, whose reads never wait
    sbtest::TempDir dir;
    const Audio src = sbtest::sine(44100 * 10, 2);
    sbtest::writeWav(dir.path() / "a.wav", src);
    sbtest::writeMp3(dir.path() / "a.mp3", src);
    for (const char* name : {"a.wav", "a.mp3"}) {
        SCOPED_TRACE(name);
        const auto whole = sbtest::readFile(dir.path() / name);
        ASSERT_TRUE(whole);
        const auto size = std::size_t(std::filesystem::file_size(dir.path() / name));
        const auto path = dir.path() / (std::string("growing-") + name);
        // An empty file first; from then on feed only appends to it.
        std::ofstream(path, std::ios::binary);
        auto growing = GrowingFile::create(path);
        // The full size is announced up front, so the reader knows more bytes are coming.
        growing->setExpectedSize(std::int64_t(size));
        feed(dir.path() / name, path, *growing, 0, size / 10, 4096);

        // Written by the reading thread and read by this one after get().
        std::atomic<std::uint64_t> arrivedAtOpen{0};
        auto reading = std::async(std::launch::async, [&]() -> std::optional<Audio> {
            auto f = AudioFile::openForReading(path);
            // Records how much had arrived when open returned; below half proves the open did not
            // wait for the whole file.
            arrivedAtOpen = growing->extent().size;
            if (!f || !(*f)->setClientFormat(AudioStreamDescription::float32(0, 2, true))) return std::nullopt;
            Audio got;
            std::vector<float> buf(4096 * 2);
            for (;;) {
                auto n = (*f)->read(4096, buf.data());
                if (!n) return std::nullopt;
                got.samples.insert(got.samples.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n * 2));
                // A short read marks the end of the file.
                if (*n < 4096) return got;
            }
        });
        // Small pieces: eighty of them, at least a sixth of a second, come before half the
        // file is there, so a busy machine still lets the open return in time.
        feed(dir.path() / name, path, *growing, size / 10, size, size / 200);
        growing->finish(true);
        const auto got = reading.get();
        ASSERT_TRUE(got);
        EXPECT_LT(arrivedAtOpen.load(), size / 2);
        if (std::string(name) == "a.wav") {
            // The WAV read as it arrived matches the whole-file read sample for sample.
            EXPECT_EQ(got->samples, whole->samples);
        } else {
            // The decoder cuts the encoder's delay itself: the sound lines up, the end within a packet.
            EXPECT_NEAR(double(got->frames()), double(whole->frames()), 1152);
            EXPECT_LT(maxDiff(*got, 0, *whole, 0, 44100), 1e-4f);
        }
    }
}

TEST(AudioFile, AReadWaitingForBytesEndsWhenTheFileIsClosedOrTheReadInterrupted) {
    (void)RunLoop::main();
    sbtest::TempDir dir;
    sbtest::writeWav(dir.path() / "a.wav", sbtest::sine(44100 * 4, 2));
    for (const bool closeIt : {true, false}) {
        SCOPED_TRACE(closeIt ? "closed" : "interrupted");
        const auto path = dir.path() / "growing.wav";
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary);
        auto growing = GrowingFile::create(path);
        growing->setExpectedSize(std::int64_t(std::filesystem::file_size(dir.path() / "a.wav")));
        // One piece of 400000 bytes, less than the whole file, so a 3 s read must wait for bytes
        // that never come.
        feed(dir.path() / "a.wav", path, *growing, 0, 400000, 400000);  // 2.3 s
        std::atomic<bool> interrupt{false};
        auto reading = std::async(std::launch::async, [&] {
            auto f = AudioFile::openForReading(path);
            if (!f) return false;
            (*f)->setInterruptFlag(&interrupt);
            std::vector<float> buf(44100 * 3 * 2);
            auto n = (*f)->read(44100 * 3, buf.data());
            return n.ok();
        });
        // Still running after 300 ms: the read is waiting, not failing at once on the missing
        // bytes.
        EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        if (closeIt)
            growing->close();
        else
            interrupt = true;
        // Closing the growing file or raising the interrupt flag ends the waiting read within 2 s,
        // and the read reports failure.
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_FALSE(reading.get());
    }
}

// Linear PCM reads give the very samples the decoder has always given, whatever
// the client's layout and however the reads and seeks fall. The hashes are of
// reads made before linear PCM was read without the decoder.
TEST(AudioFile, PcmSamplesAreReadBitExact) {
    sbtest::TempDir dir;
    const struct {
        const char* name;
        FourCC type;
        int bits;
        bool isFloat;
        bool bigEndian;
        int channels;
        std::int64_t frames;
        std::uint64_t hash;
    } cases[] = {
        {"u8.wav", kAudioFileWAVEType, 8, false, false, 1, 30011, 0xba6fbe13403427edull},
        {"s16.wav", kAudioFileWAVEType, 16, false, false, 2, 70001, 0x121ac16cb0e32093ull},
        {"s24.wav", kAudioFileWAVEType, 24, false, false, 3, 20003, 0xb0da54ce3ad56bbcull},
        {"s32.wav", kAudioFileWAVEType, 32, false, false, 2, 9999, 0xb6e8b342f98ae18eull},
        {"f32.wav", kAudioFileWAVEType, 32, true, false, 2, 12345, 0xc335bf4d17daede7ull},
        {"f64.wav", kAudioFileWAVEType, 64, true, false, 1, 5001, 0xd91c737633c296d1ull},
        {"s8.aif", kAudioFileAIFFType, 8, false, true, 2, 4097, 0x4d03fd619b7d3d05ull},
        {"s16.aif", kAudioFileAIFFType, 16, false, true, 1, 33333, 0xde2b0f5a3fbb8af1ull},
        {"s24.aif", kAudioFileAIFFType, 24, false, true, 2, 8191, 0xc79c3878f94934eull},
        {"s32.aif", kAudioFileAIFFType, 32, false, true, 2, 1001, 0x1641ac223359c185ull},
        {"s16.caf", kAudioFileCAFType, 16, false, false, 2, 16385, 0xbafec7b429d40918ull},
        {"f32be.caf", kAudioFileCAFType, 32, true, true, 2, 2049, 0xe4844b8d806a607dull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio src = sbtest::noise(c.frames, c.channels);
        if (c.isFloat)
            for (const auto& [at, v] : {std::pair{0, NAN}, {7, -0.0f}, {9, 1.5f}, {20, -2.0f}, {31, INFINITY}})
                src.samples[std::size_t(at)] = v;
        AudioStreamDescription format = sbtest::pcmFormat(c.type, 44100, c.channels, c.bits, c.isFloat);
        if (c.bigEndian) format.formatFlags |= kFormatFlagIsBigEndian;
        const auto path = dir.path() / c.name;
        sbtest::writeFile(path, c.type, format, src);
        auto f = AudioFile::openForReading(path);
        ASSERT_TRUE(f.ok());
        ASSERT_EQ((*f)->lengthFrames(), c.frames);

        // The hash is of the samples' bits, so a NaN or a negative zero that changed would change
        // it.
        std::uint64_t hash = sbtest::bitsHash(nullptr, 0);
        std::vector<float> buf(4 * 4096);
        ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(0, 2)));
        std::int64_t total = 0;
        for (;;) {
            auto n = (*f)->read(1000, buf.data());
            ASSERT_TRUE(n.ok());
            if (*n == 0) break;
            hash = sbtest::bitsHash(buf.data(), 2 * std::size_t(*n), hash);
            total += *n;
        }
        // Reading until a read returns 0 frames must deliver exactly the file's length.
        EXPECT_EQ(total, c.frames);
        // Seeks to a third of the way in, back to the start, and 5 frames from the end, where only
        // 5 of the 777 frames come back.
        for (std::int64_t at : {c.frames / 3 + 1, std::int64_t(0), c.frames - 5}) {
            ASSERT_TRUE((*f)->seek(at));
            auto n = (*f)->read(777, buf.data());
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(std::int64_t(*n), std::min<std::int64_t>(777, c.frames - at));
            hash = sbtest::bitsHash(buf.data(), 2 * std::size_t(*n), hash);
        }

        // One buffer per channel, one more channel than the file has.
        const int planes = c.channels + 1;
        ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(0, std::uint32_t(planes), false)));
        ASSERT_TRUE((*f)->seek(3));
        std::vector<std::vector<float>> planar(std::size_t(planes), std::vector<float>(4096));
        std::vector<float*> ptrs;
        for (auto& p : planar) ptrs.push_back(p.data());
        for (;;) {
            auto n = (*f)->read(4096, ptrs.data());
            ASSERT_TRUE(n.ok());
            if (*n == 0) break;
            // Every plane goes into the hash, the extra one included, so what the read leaves in
            // it is fixed as well.
            for (const auto& p : planar) hash = sbtest::bitsHash(p.data(), *n, hash);
        }
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
}
