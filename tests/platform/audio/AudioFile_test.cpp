#include <gtest/gtest.h>

#include <cmath>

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
        if (std::string(name) == "a.mp3") {
            const auto ff = ffmpegFrameCount(dir.path() / name, 2);
            if (ff >= 0) EXPECT_EQ((*f)->lengthFrames(), ff);
        } else {
            EXPECT_EQ((*f)->lengthFrames(), src.frames());
            const auto probe = ffprobeDurationTs(dir.path() / name);
            if (probe >= 0) EXPECT_EQ(probe, src.frames());
        }
    }
}
