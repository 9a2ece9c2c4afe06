#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileSink.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

using namespace sb;
using sbtest::Audio;

namespace {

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

float maxDiff(const Audio& a, std::int64_t aFrom, const Audio& b, std::int64_t bFrom, std::int64_t frames) {
    float m = 0;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < a.channels; ++c) m = std::max(m, std::fabs(a.at(aFrom + i, c) - b.at(bFrom + i, c)));
    return m;
}

}  // namespace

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
    sbtest::writeMp3(dir.path() / "a.mp3", src);
    auto mp3 = AudioFile::openForReading(dir.path() / "a.mp3");
    ASSERT_TRUE(mp3.ok());
    EXPECT_EQ(fourCCToString((*mp3)->fileDataFormat().formatID), ".mp3");
    EXPECT_EQ(fourCCToString((*mp3)->fileType()), "MPG3");
    EXPECT_EQ((*mp3)->fileDataFormat().bitsPerChannel, 0u);
    EXPECT_EQ((*mp3)->bitRate(), 128000);
}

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
        EXPECT_EQ(all->frames(), (*f)->lengthFrames());
        if (std::string(name) == "a.mp3") {  // the encoder adds its own padding
            const auto ff = ffmpegFrameCount(dir.path() / name, 2);
            if (ff >= 0) {
                EXPECT_EQ((*f)->lengthFrames(), ff);
            }
        } else {
            EXPECT_EQ((*f)->lengthFrames(), src.frames());
            const auto probe = ffprobeDurationTs(dir.path() / name);
            if (probe >= 0) {
                EXPECT_EQ(probe, src.frames());
            }
        }
    }
}

// A seek lands on the very frame a read from the start reaches.
TEST(AudioFile, SeeksAreSampleAccurate) {
    sbtest::TempDir dir;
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
        for (std::int64_t at : {std::int64_t(0), std::int64_t(1), std::int64_t(44100 + 333), std::int64_t(100000),
                                std::int64_t(17), std::int64_t(whole->frames() - 500)}) {
            ASSERT_TRUE((*f)->seek(at));
            auto n = (*f)->read(1000, buf.data());
            ASSERT_TRUE(n.ok());
            const std::int64_t want = std::min<std::int64_t>(1000, whole->frames() - at);
            ASSERT_EQ(std::int64_t(*n), want) << "at " << at;
            Audio got{44100, 2, std::vector<float>(buf.begin(), buf.begin() + 2 * std::ptrdiff_t(*n))};
            EXPECT_LT(maxDiff(got, 0, *whole, at, want), 1e-4f) << "at " << at;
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
    ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(0, 2, false)));
    EXPECT_EQ((*f)->clientFormat().sampleRate, 44100);
    std::vector<float> l(4096), r(4096);
    float* bufs[] = {l.data(), r.data()};
    ASSERT_EQ(*(*f)->read(4096, bufs), 4096u);
    for (int i = 0; i < 4096; ++i) {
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
    EXPECT_NEAR(double(half->frames()), 22050, 2);
    // Read back at 48000 Hz: the sine keeps its frequency, so its period in frames grows.
    auto f = AudioFile::openForReading(dir.path() / "half.wav");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->setClientFormat(AudioStreamDescription::float32(48000, 2)));
    std::vector<float> buf(2 * 60000);
    auto n = (*f)->read(60000, buf.data());
    ASSERT_TRUE(n.ok());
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
    cut("a.wav", "header.wav", 30);
    cut("a.m4a", "cut.m4a", std::filesystem::file_size(dir.path() / "a.m4a") / 2);  // its index sits at the end
    {
        std::ofstream junk(dir.path() / "junk.wav", std::ios::binary);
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
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.aif"));
    EXPECT_FALSE(AudioFile::create(dir.path() / "x.m4a", kAudioFileM4AType, m4aFormat(kAudioFormatMPEG4AAC, 192000, 2)).ok());
    EXPECT_FALSE(AudioFile::create(dir.path() / "x.wav", kAudioFileWAVEType, m4aFormat(kAudioFormatMPEG4AAC, 44100, 2)).ok());

    // Apple Lossless keeps 24 bits when 32 are asked.
    auto alac = AudioFile::create(dir.path() / "a.m4a", kAudioFileM4AType,
                                  m4aFormat(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFlag32Bit));
    ASSERT_TRUE(alac.ok());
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
        for (std::int64_t budget : {std::int64_t(5000), std::int64_t(100)}) {
            SCOPED_TRACE(std::string(c.name) + " budget " + std::to_string(budget));
            auto f = AudioFile::create(dir.path() / c.name, c.type, c.fmt);
            ASSERT_TRUE(f.ok());
            AudioFileSink::setWriteLimitForTesting(budget);
            bool failed = false;
            for (std::int64_t at = 0; at < src.frames() && !failed; at += 4096)
                failed = !(*f)->write(std::uint32_t(std::min<std::int64_t>(4096, src.frames() - at)),
                                      src.samples.data() + 2 * at);
            Status closed = (*f)->close();
            AudioFileSink::setWriteLimitForTesting(-1);
            ASSERT_FALSE(closed);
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
        ASSERT_TRUE((*f)->write(2000, src.samples.data() + 2000));
        auto peek = AudioFile::openForReading(path);
        ASSERT_TRUE(peek.ok());
        EXPECT_EQ((*peek)->lengthFrames(), 3000);
    }
}
