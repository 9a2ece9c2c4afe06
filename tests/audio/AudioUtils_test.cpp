/*
 * Tests the Utils audio file operations — the recording format table, stream description setup,
 * convert, normalize and trim — on files written into a temporary sandbox. Where sox, ffprobe or
 * ffmpeg can be run, their readings of the outputs are checked as well. Most tests aim at the
 * edges: an existing destination, a file that takes the wanted name meanwhile, sources shortened
 * or damaged, a disk limit reached, non-finite samples, runs on several threads, and file modes.
 * The Fixture's temporary-file check runs after most of them to show that every run, good or
 * failed, leaves nothing in the sandbox's temporary folder.
 */
#include "audio/AudioUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileSink.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;
using sb::AudioStreamDescription;
using sbtest::Audio;

namespace {

// A sandbox for the temporary files and a folder for the documents.
struct Fixture {
    // Declared before dir, so the sandbox exists when dir is built from its path.
    sbtest::TempSandbox sandbox;
    fs::path dir = sandbox.path() / "docs";
    Fixture() { fs::create_directories(dir); }
    fs::path operator/(const char* name) const { return dir / name; }
    // True when the temporary folder is absent or empty; the error_code overloads make a folder
    // that cannot be read count as absent instead of throwing.
    bool noTemporaryFilesLeft() const {
        std::error_code ec;
        return !fs::exists(sb::sandbox::tmpDir(), ec) || fs::is_empty(sb::sandbox::tmpDir(), ec);
    }
};

// Largest absolute sample over all channels, or 0 for no samples.
float peakOf(const Audio& a) {
    float p = 0;
    for (float s : a.samples) p = std::max(p, std::fabs(s));
    return p;
}

// sox's summary of a file ("Channels       : 2" ...), or "" when sox cannot read it.
std::string soxInfo(const fs::path& p) {
    // runTool gives no result or a status and output; anything but a clean exit answers "", so the
    // finds below fail and print the empty info.
    auto run = sbtest::runTool({"sox", "--i", p.string()});
    return run && run->status == 0 ? run->out : "";
}

std::string ffprobeStream(const fs::path& p, const char* entries) {
    // The entries are joined after "stream=", and "default=nw=1" prints plain key=value lines
    // without section wrappers, which the finds rely on.
    auto run = sbtest::runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                std::string("stream=") + entries, "-of", "default=nw=1", p.string()});
    return run && run->status == 0 ? run->out : "";
}

}  // namespace

TEST(AudioUtils, RecordingFormatTable) {
    // Format indexes 0 to 4 name the formats; both M4A formats share the extension and the file
    // type.
    EXPECT_EQ(Utils::recFormatNames(), (std::vector<std::string>{"WAVE", "AIFF", "CAF", "M4A AAC", "M4A ALAC"}));
    const char* exts[] = {"wav", "aif", "caf", "m4a", "m4a"};
    const char* types[] = {"WAVE", "AIFF", "caff", "m4af", "m4af"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Utils::fileExtensionForRecFormat(i), exts[i]);
        EXPECT_EQ(sb::fourCCToString(Utils::fileTypeForRecFormat(i)), types[i]);
    }
}

TEST(AudioUtils, SetupASBDCompletesEachFormat) {
    struct Case {
        int format;
        std::uint32_t bits, channels;
        const char* id;
        std::uint32_t flags, bytesPerFrame, framesPerPacket, bitsPerChannel;
    } cases[] = {
        {0, 16, 2, "lpcm", 12, 4, 1, 16},      {0, 24, 1, "lpcm", 12, 3, 1, 24},
        {0, 32, 2, "lpcm", 9, 8, 1, 32},       {1, 16, 2, "lpcm", 14, 4, 1, 16},
        {1, 32, 2, "lpcm", 11, 8, 1, 32},      {2, 24, 2, "lpcm", 12, 6, 1, 24},
        {3, 16, 2, "aac ", 2, 0, 1024, 0},     {4, 16, 2, "alac", 1, 0, 4096, 0},
        {4, 20, 2, "alac", 2, 0, 4096, 0},     {4, 24, 1, "alac", 3, 0, 4096, 0},
        {4, 32, 2, "alac", 4, 0, 4096, 0},     {4, 18, 2, "alac", 0, 0, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.bits));
        AudioStreamDescription d;
        d.sampleRate = 44100;
        d.channelsPerFrame = c.channels;
        ASSERT_TRUE(Utils::setupASBD(d, c.format, c.bits));
        EXPECT_EQ(sb::fourCCToString(d.formatID), c.id);
        EXPECT_EQ(d.formatFlags, c.flags);
        EXPECT_EQ(d.bytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(d.framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(d.bitsPerChannel, c.bitsPerChannel);
    }
    sb::LogCapture log;
    AudioStreamDescription d;
    d.sampleRate = 192000;
    d.channelsPerFrame = 2;
    // AAC at 192000 Hz is refused, with the reason logged.
    EXPECT_FALSE(Utils::setupASBD(d, 3, 16));
    EXPECT_TRUE(log.contains("Could not fill out format: "));
}

TEST(AudioUtils, PrintASBDWritesEightLines) {
    AudioStreamDescription d;
    d.sampleRate = 44100;
    d.channelsPerFrame = 2;
    Utils::setupASBD(d, 1, 16);
    sb::LogCapture log;
    Utils::printASBD(d);
    // Each of the eight lines pads its label and right-aligns the value in a fixed width.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "  Sample Rate:              44100", "  Format ID:                 lpcm",
                               "  Format Flags:                 E", "  Bytes per Packet:             4",
                               "  Frames per Packet:            1", "  Bytes per Frame:              4",
                               "  Channels per Frame:           2", "  Bits per Channel:            16"}));
}

// Every format, depth and channel count the settings offer, from one WAV source.
TEST(AudioUtils, ConvertRoundTripsEveryOfferedFormat) {
    Fixture fx;
    // 44421 frames, an odd count, so halving the rate must round up: (44421 + 1) / 2 = 22211
    // frames at 22050 Hz.
    const Audio src = sbtest::sine(44100 + 321, 2, 44100, 440, 0.5f);
    sbtest::writeWav(fx / "src.wav", src);
    const bool haveSox = sbtest::toolAvailable("sox");
    const bool haveProbe = sbtest::toolAvailable("ffprobe");
    for (int format = 0; format < 5; ++format) {
        for (std::uint32_t bits : {16u, 24u, 32u}) {
            if (format == 1 && bits == 32) continue;  // never stored: AIFF has no float
            if (format == 3 && bits != 16) continue;  // AAC has no depth
            for (int channels : {1, 2}) {
                for (std::int64_t rate : {std::int64_t(44100), std::int64_t(22050)}) {
                    const std::string name = "out-" + std::to_string(format) + "-" + std::to_string(bits) + "-" +
                                             std::to_string(channels) + "-" + std::to_string(rate) + "." +
                                             Utils::fileExtensionForRecFormat(format);
                    SCOPED_TRACE(name);
                    ConversionFormat cf;
                    cf.format = format;
                    cf.bits = bits;
                    cf.channels = channels;
                    cf.samplerate = rate;
                    const fs::path out = fx.dir / name;
                    ASSERT_TRUE(Utils::convert(fx / "src.wav", out, cf));
                    auto f = sb::AudioFile::openForReading(out);
                    ASSERT_TRUE(f.ok());
                    const auto& d = (*f)->fileDataFormat();
                    // The expected length at 22050 Hz is the source length halved and rounded up,
                    // as worked out where src is made.
                    const std::int64_t frames = rate == 44100 ? src.frames() : (src.frames() + 1) / 2;
                    EXPECT_EQ(d.sampleRate, double(rate));
                    EXPECT_EQ(d.channelsPerFrame, std::uint32_t(channels));
                    EXPECT_EQ((*f)->lengthFrames(), frames);
                    std::uint32_t wantBits = bits;
                    // Only the PCM formats keep bitsPerChannel as asked; ALAC shows its depth in
                    // formatFlags, and AAC reports 0.
                    if (format <= 2) {
                        EXPECT_EQ(d.bitsPerChannel, bits);
                    } else if (format == 4) {
                        // ALAC keeps 16 bits as 16 and stores both 24 and 32 as 24.
                        wantBits = bits == 16 ? 16 : 24;
                        EXPECT_EQ(d.formatFlags, wantBits == 16 ? sb::kAppleLosslessFlag16Bit : sb::kAppleLosslessFlag24Bit);
                    } else {
                        EXPECT_EQ(d.bitsPerChannel, 0u);
                    }
                    if (haveSox && format <= 2) {
                        const std::string info = soxInfo(out);
                        EXPECT_NE(info.find("Channels       : " + std::to_string(channels) + "\n"), std::string::npos) << info;
                        EXPECT_NE(info.find("Sample Rate    : " + std::to_string(rate) + "\n"), std::string::npos) << info;
                        EXPECT_NE(info.find("Precision      : " + std::to_string(bits == 32 ? 25 : bits) + "-bit"),
                                  std::string::npos) << info;  // sox counts a float's mantissa
                        EXPECT_NE(info.find("= " + std::to_string(frames) + " samples"), std::string::npos) << info;
                    }
                    if (haveProbe && format >= 3) {  // sox reads no M4A
                        const std::string info = ffprobeStream(out, "sample_rate,channels,duration_ts,bits_per_raw_sample");
                        EXPECT_NE(info.find("sample_rate=" + std::to_string(rate)), std::string::npos) << info;
                        EXPECT_NE(info.find("channels=" + std::to_string(channels)), std::string::npos) << info;
                        EXPECT_NE(info.find("duration_ts=" + std::to_string(frames)), std::string::npos) << info;
                        if (format == 4) {
                            EXPECT_NE(info.find("bits_per_raw_sample=" + std::to_string(wantBits)), std::string::npos)
                                << info;
                        }
                    }
                }
            }
        }
    }
}

TEST(AudioUtils, MonoConversionKeepsTheChosenSide) {
    Fixture fx;
    // Written as 32-bit float, so the mono output can be compared sample for sample; every 37th
    // frame is checked.
    Audio src = sbtest::sine(10000, 2, 44100, 300, 0.4f);
    sbtest::writeWav(fx / "src.wav", src, 32);
    struct Case {
        int stereomono;
        const char* name;
    } cases[] = {{0, "mix.caf"}, {1, "left.caf"}, {2, "right.caf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionFormat cf;
        cf.format = 2;
        cf.bits = 32;
        cf.channels = 1;
        cf.stereomono = c.stereomono;
        ASSERT_TRUE(Utils::convert(fx / "src.wav", fx / c.name, cf));
        auto got = sbtest::readFile(fx / c.name);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->channels, 1);
        ASSERT_EQ(got->frames(), src.frames());
        for (std::int64_t i = 0; i < src.frames(); i += 37) {
            const float l = src.at(i, 0), r = src.at(i, 1);
            // stereomono 0 averages both sides, 1 keeps the left, 2 keeps the right.
            const float want = c.stereomono == 0 ? (l + r) * 0.5f : c.stereomono == 1 ? l : r;
            ASSERT_FLOAT_EQ(got->at(i, 0), want) << "frame " << i;
        }
    }
}

TEST(AudioUtils, ConvertReportsProgressAndNeverReplaces) {
    Fixture fx;
    sbtest::writeWav(fx / "src.wav", sbtest::sine(30000, 2));
    std::vector<double> progress;
    ConversionFormat cf;
    ASSERT_TRUE(Utils::convert(fx / "src.wav", fx / "out.wav", cf, [&](double p) { progress.push_back(p); }));
    // 30000 frames are four chunks of at most 8192 frames, plus the opening 0.
    ASSERT_EQ(progress.size(), 5u);  // 0, then one per 8192-frame chunk
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // A 4-byte file already holds the name; convert refuses it, and the size check shows it was
    // left untouched.
    std::ofstream(fx / "taken.wav") << "keep";
    EXPECT_FALSE(Utils::convert(fx / "src.wav", fx / "taken.wav", cf));
    EXPECT_EQ(fs::file_size(fx / "taken.wav"), 4u);
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// A file that takes the wanted name while an operation runs (an upload, a copy) is kept:
// placed under the free name, the new file goes under the next one.
TEST(AudioUtils, FreeNamePlacingKeepsAFileThatArrivedMeanwhile) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(20000, 2));
    using Run = std::function<std::optional<fs::path>(const fs::path&, const Utils::ProgressBlock&)>;
    const struct {
        const char* wanted;
        const char* written;
        std::int64_t frames;
        Run run;
    } cases[] = {
        {"a-converted.caf", "a-converted(1).caf", 20000,
         [&](auto& d, auto& p) {
             return Utils::convert(fx / "a.wav", d, ConversionFormat{2, 2, 0, 16, 44100, 0}, p, Utils::Placing::FreeName);
         }},
        {"a-trimmed.wav", "a-trimmed(1).wav", 8820,
         [&](auto& d, auto& p) { return Utils::trim(fx / "a.wav", d, 0, 0.2, 0, 0, p, Utils::Placing::FreeName); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        bool arrived = false;
        // The progress callback serves as a hook: on its first call it writes a file under the
        // wanted name, as an upload arriving mid-run would, and std::exchange makes sure it writes
        // only once.
        const Utils::ProgressBlock arrive = [&](double) {
            if (!std::exchange(arrived, true)) std::ofstream(fx / c.wanted) << "upload";
        };
        const auto out = c.run(fx / c.wanted, arrive);
        ASSERT_TRUE(out);
        // With the wanted name taken, the result goes under the "(1)" name and the newcomer keeps
        // its bytes.
        EXPECT_EQ(*out, fx / c.written);
        EXPECT_EQ(sbtest::readBytes(fx / c.wanted), "upload");
        // 0 to 0.2 s at 44100 Hz is 8820 frames.
        EXPECT_EQ(sbtest::readFile(*out)->frames(), c.frames);
    }
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

TEST(AudioUtils, AacBitRateFollowsRateAndChannels) {
    Fixture fx;
    sbtest::writeWav(fx / "src.wav", sbtest::sine(8000, 2));
    struct Case {
        std::int64_t rate;
        int channels;
        std::uint32_t bitrate;
        const char* want;
    } cases[] = {{22050, 2, 256000, "Encoding with bit rate 88200"},
                 {22050, 1, 256000, "Encoding with bit rate 44100"},
                 {44100, 2, 256000, "Encoding with bit rate 256000"},
                 {44100, 1, 0, "Encoding with bit rate 64000"}};
    // Each case writes under its own name, since convert never replaces a file.
    int i = 0;
    for (const auto& c : cases) {
        ConversionFormat cf;
        cf.format = 3;
        cf.samplerate = c.rate;
        cf.channels = c.channels;
        cf.bitrate = c.bitrate;
        sb::LogCapture log;
        ASSERT_TRUE(Utils::convert(fx / "src.wav", fx.dir / ("a" + std::to_string(i++) + ".m4a"), cf));
        EXPECT_TRUE(log.contains(c.want)) << c.want;
    }
}

TEST(AudioUtils, NormalizeReachesFullScale) {
    Fixture fx;
    sbtest::writeWav(fx / "quiet.wav", sbtest::sine(20000, 2, 44100, 441, 0.25f));
    std::vector<double> progress;
    auto out = Utils::normalize(fx / "quiet.wav", fx / "quiet-normalized.wav", [&](double p) { progress.push_back(p); });
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, fx / "quiet-normalized.wav");
    auto got = sbtest::readFile(*out);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frames(), 20000);
    // A sine at 0.25 scaled to full scale peaks at 1 within the tolerance.
    EXPECT_NEAR(peakOf(*got), 1.0f, 1e-4f);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    // The middle report lies near halfway, so progress moves across the run instead of jumping
    // from 0 to 1.
    EXPECT_NEAR(progress[progress.size() / 2], 0.5, 0.2);

    // A second run replaces the first result; silence is copied unchanged.
    sbtest::writeWav(fx / "silent.wav", sbtest::sine(5000, 1, 44100, 441, 0.0f));
    sb::LogCapture log;
    // The same destination as before, now replaced with the silent result.
    out = Utils::normalize(fx / "silent.wav", fx / "quiet-normalized.wav");
    ASSERT_TRUE(out);
    EXPECT_TRUE(log.contains("Found peak: 0"));
    got = sbtest::readFile(*out);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frames(), 5000);
    // A peak of 0 leaves the samples as they were, with no gain applied.
    EXPECT_EQ(peakOf(*got), 0.0f);
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// The written file, byte for byte, across formats, channel counts and lengths
// that are no multiple of a read. The hashes are of files written before
// normalise read in larger blocks.
TEST(AudioUtils, NormalizeOutputIsBitExact) {
    Fixture fx;
    const struct {
        const char* name;
        sb::FourCC type;
        int bits;
        bool isFloat;
        int channels;
        std::int64_t frames;
        std::uint64_t hash;
    } cases[] = {
        {"s16.wav", sb::kAudioFileWAVEType, 16, false, 2, 200001, 0x7a2ad2c8f55b68b2ull},
        {"s24.aif", sb::kAudioFileAIFFType, 24, false, 1, 70001, 0x7625823544c1f052ull},
        // Its NaN is written as 0.
        {"f32.caf", sb::kAudioFileCAFType, 32, true, 2, 30001, 0x8c2fa4edb7fbb046ull},
        {"u8.wav", sb::kAudioFileWAVEType, 8, false, 1, 10007, 0x33eb9286351451f0ull},
        {"three.wav", sb::kAudioFileWAVEType, 16, false, 3, 20000, 0x1c4ef08f04fa33feull},
        {"tone.flac", 0, 0, false, 0, 0, 0x4ad9351b1b50f460ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = fx / c.name;
        // A type of 0 marks a fixture file that is copied as it is rather than generated.
        if (c.type == 0) {
            fs::copy_file(sbtest::fixturesDir() / c.name, src);
        } else {
            Audio a = sbtest::noise(c.frames, c.channels, 44100, 9);
            // Halved so the noise stays below full scale and normalize has something to scale.
            for (float& s : a.samples) s *= 0.5f;
            if (c.isFloat)
                for (const auto& [at, v] : {std::pair{0, NAN}, {3, -0.0f}, {20001, 1.5f}}) a.samples[std::size_t(at)] = v;
            sbtest::writeFile(src, c.type, sbtest::pcmFormat(c.type, 44100, c.channels, c.bits, c.isFloat), a);
        }
        const auto out = Utils::normalize(src, fx.dir / ("n-" + std::string(c.name)));
        ASSERT_TRUE(out);
        std::ifstream in(*out, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Padded with zero bytes to a whole number of 4-byte words, so the bytes can be hashed as
        // floats; the padding is part of the hash.
        bytes.resize((bytes.size() + 3) / 4 * 4);
        std::vector<float> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        const std::uint64_t hash = sbtest::bitsHash(words.data(), words.size());
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
}

// A known peak spares the first pass and gives the same file, as long as the source
// keeps its stamp; otherwise the peak is found by reading.
TEST(AudioUtils, NormalizeTrustsAKnownPeakOnlyForTheSameFile) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::noise(30000, 2, 44100, 4));
    const auto bytes = [](const fs::path& p) { return sbtest::readBytes(p); };
    ASSERT_TRUE(Utils::normalize(fx / "a.wav", fx / "read.wav"));
    // The stamp is taken after the first run, which only reads the source, so it matches the file
    // as it stands.
    const auto stamp = sb::files::fileStamp(fx / "a.wav");
    ASSERT_TRUE(stamp);
    const float peak = peakOf(*sbtest::readFile(fx / "a.wav"));

    sb::LogCapture log;
    std::vector<double> progress;
    ASSERT_TRUE(Utils::normalize(fx / "a.wav", fx / "known.wav", [&](double p) { progress.push_back(p); },
                                 Utils::KnownPeak{peak, *stamp}));
    EXPECT_TRUE(log.contains("Using the known peak"));
    EXPECT_TRUE(bytes(fx / "known.wav") == bytes(fx / "read.wav"));
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);

    // The peak is taken on trust: a wrong one with the right stamp shows in the result.
    ASSERT_TRUE(Utils::normalize(fx / "a.wav", fx / "trusted.wav", nullptr, Utils::KnownPeak{2 * peak, *stamp}));
    EXPECT_NEAR(peakOf(*sbtest::readFile(fx / "trusted.wav")), 0.5f, 1e-3f);

    // Copies the good stamp, changes one field, and pairs it with the doubled peak; if such a
    // stamp were trusted, the output would peak at 0.5 and differ from read.wav.
    const auto with = [&](auto change) {
        sb::files::FileStamp s = *stamp;
        change(s);
        return Utils::KnownPeak{2 * peak, s};
    };
    // Each of size, modification time, inode and device alone is enough to stop the known peak
    // from being used.
    for (const auto& stale : {with([](auto& s) { ++s.size; }), with([](auto& s) { ++s.mtimeNs; }),
                              with([](auto& s) { ++s.inode; }), with([](auto& s) { ++s.device; })}) {
        sb::LogCapture again;
        ASSERT_TRUE(Utils::normalize(fx / "a.wav", fx / "stale.wav", nullptr, stale));
        EXPECT_FALSE(again.contains("Using the known peak"));
        EXPECT_TRUE(bytes(fx / "stale.wav") == bytes(fx / "read.wav"));
    }
}

// Another file put in place of the first, with the same size and modification time,
// is read for its own peak: the old file's peak would scale it wrongly.
TEST(AudioUtils, NormalizeReadsThePeakOfAFileReplacedWithTheSameSizeAndTime) {
    Fixture fx;
    sbtest::writeWav(fx / "take.wav", sbtest::sine(20000, 2, 44100, 441, 0.5f));
    const auto old = sb::files::fileStamp(fx / "take.wav");
    ASSERT_TRUE(old);
    const Utils::KnownPeak known{peakOf(*sbtest::readFile(fx / "take.wav")), *old};

    sbtest::writeWav(fx / "new.wav", sbtest::sine(20000, 2, 44100, 441, 0.25f));
    struct stat st {};
    ASSERT_EQ(::stat((fx / "take.wav").c_str(), &st), 0);
    // The old file's access and modification times go onto the new one before the rename, so size
    // and time match; new.wav was made while take.wav still existed, so it has another inode.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (fx / "new.wav").c_str(), times, 0), 0);
    fs::rename(fx / "new.wav", fx / "take.wav");
    const auto now = sb::files::fileStamp(fx / "take.wav");
    ASSERT_TRUE(now);
    ASSERT_EQ(now->size, old->size);
    ASSERT_EQ(now->mtimeNs, old->mtimeNs);

    sb::LogCapture log;
    ASSERT_TRUE(Utils::normalize(fx / "take.wav", fx / "loud.wav", nullptr, known));
    EXPECT_FALSE(log.contains("Using the known peak"));
    // Scaled with the old file's peak of 0.5, the new file at 0.25 would end up near 0.5 instead
    // of 1.
    EXPECT_NEAR(peakOf(*sbtest::readFile(fx / "loud.wav")), 1.0f, 1e-3f) << "scaled by the new file's own peak";
}

// A long file's peak is sought in parts on several threads: the loudest sample
// counts wherever it lies, the last frame included, and the file comes out as
// with the peak given.
TEST(AudioUtils, NormalizeFindsThePeakOfALongFileInParts) {
    Fixture fx;
    // The loudest sample is put on the first frame, a middle frame and the last frame of 2300000,
    // so a part boundary or the final part cannot hide it.
    for (const std::int64_t loudest : {std::int64_t(0), std::int64_t(1234567), std::int64_t(2300000 - 1)}) {
        SCOPED_TRACE(loudest);
        Audio a = sbtest::noise(2300000, 2, 44100, 6);
        // Index 2 × loudest + 1 is the right channel of that frame; -1.25 is beyond full scale, so
        // the peak is found by magnitude.
        a.samples[std::size_t(2 * loudest + 1)] = -1.25f;
        sbtest::writeFile(fx / "long.wav", sb::kAudioFileWAVEType,
                          sbtest::pcmFormat(sb::kAudioFileWAVEType, 44100, 2, 32, true), a);
        sb::LogCapture log;
        ASSERT_TRUE(Utils::normalize(fx / "long.wav", fx / "found.wav"));
        EXPECT_TRUE(log.contains("Found peak: 1.25"));
        const auto stamp = sb::files::fileStamp(fx / "long.wav");
        ASSERT_TRUE(stamp);
        const Utils::KnownPeak known{1.25f, *stamp};
        ASSERT_TRUE(Utils::normalize(fx / "long.wav", fx / "given.wav", nullptr, known));
        // The samples of the run that found the peak equal those of the run that was given it.
        EXPECT_TRUE(sbtest::readFile(fx / "found.wav")->samples == sbtest::readFile(fx / "given.wav")->samples);
    }
}

// Replacing an earlier result goes through a temporary file and one rename: a run
// that fails leaves the earlier file whole, and a run that succeeds never writes into
// it (a second link to it keeps the old bytes).
TEST(AudioUtils, NormalizeReplacesTheEarlierResultInOneStep) {
    Fixture fx;
    sbtest::writeWav(fx / "take.wav", sbtest::sine(20000, 2, 44100, 441, 0.25f));
    ASSERT_TRUE(Utils::normalize(fx / "take.wav", fx / "take-normalized.wav"));
    // held.wav is a second name for the same file, so anything written into the earlier result in
    // place would show in held.wav.
    fs::create_hard_link(fx / "take-normalized.wav", fx / "held.wav");
    auto bytes = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    };
    const std::string earlier = bytes(fx / "held.wav");

    // A write limit of 30000 bytes makes this run fail, and it is lifted at once so later runs
    // write freely.
    sb::AudioFileSink::setWriteLimitForTesting(30000);
    const auto failed = Utils::normalize(fx / "take.wav", fx / "take-normalized.wav");
    sb::AudioFileSink::setWriteLimitForTesting(-1);
    EXPECT_FALSE(failed);
    // The failed run left the earlier result byte for byte as it was.
    EXPECT_EQ(bytes(fx / "take-normalized.wav"), earlier);

    sbtest::writeWav(fx / "take.wav", sbtest::sine(5000, 2, 44100, 441, 0.25f));
    auto out = Utils::normalize(fx / "take.wav", fx / "take-normalized.wav");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, fx / "take-normalized.wav");
    EXPECT_EQ(sbtest::readFile(*out)->frames(), 5000);
    EXPECT_EQ(bytes(fx / "held.wav"), earlier);
    // The new result is a different file from held.wav, so it was put in place by a rename and not
    // written over the old one.
    EXPECT_FALSE(fs::equivalent(fx / "held.wav", *out));
    // take.wav, take-normalized.wav and held.wav are all that the folder holds: no temporary file
    // was left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir), fs::directory_iterator()), 3);
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

TEST(AudioUtils, NormalizeKeepsTheSourceFormat) {
    Fixture fx;
    const Audio src = sbtest::sine(9000, 2, 48000, 441, 0.5f);
    sbtest::writeFile(fx / "take.aif", sb::kAudioFileAIFFType, sbtest::pcmFormat(sb::kAudioFileAIFFType, 48000, 2, 24), src);
    auto out = Utils::normalize(fx / "take.aif", fx / "take-normalized.aif");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->filename(), "take-normalized.aif");
    auto f = sb::AudioFile::openForReading(*out);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(sb::fourCCToString((*f)->fileType()), "AIFF");
    EXPECT_EQ((*f)->fileDataFormat().bitsPerChannel, 24u);
    EXPECT_EQ((*f)->fileDataFormat().sampleRate, 48000);
}

// An MP3 cannot be written back, so the result is a 16-bit WAVE file, and an
// existing file of that name stays.
TEST(AudioUtils, Mp3SourceFallsBackToWaveUnderAFreeName) {
    Fixture fx;
    sbtest::writeMp3(fx / "song.mp3", sbtest::sine(44100, 2, 44100, 441, 0.3f));
    // A 4-byte file of the user's takes the plain name.
    std::ofstream(fx / "song-normalized.wav") << "mine";
    // A link to nothing holds its name against a move that never replaces.
    fs::create_symlink(fx / "nowhere", fx / "song-normalized(1).wav");
    sb::LogCapture log;
    auto out = Utils::normalize(fx / "song.mp3", fx / "song-normalized.mp3");
    ASSERT_TRUE(out);
    // The plain name holds the user's file and "(1)" the dangling link, so the result goes under
    // "(2)".
    EXPECT_EQ(*out, fx / "song-normalized(2).wav");
    EXPECT_TRUE(log.contains("Creating standard WAVE instead"));
    EXPECT_EQ(fs::file_size(fx / "song-normalized.wav"), 4u);
    auto f = sb::AudioFile::openForReading(*out);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(sb::fourCCToString((*f)->fileType()), "WAVE");
    EXPECT_EQ((*f)->fileDataFormat().bitsPerChannel, 16u);
    auto mp3 = sb::AudioFile::openForReading(fx / "song.mp3");
    EXPECT_EQ((*f)->lengthFrames(), (*mp3)->lengthFrames());

    // Trim takes the same fallback: 0.25 to 0.5 s of the MP3 comes out as 11025 frames in a WAVE
    // file.
    auto trimmed = Utils::trim(fx / "song.mp3", fx / "song-trimmed.mp3", 0.25, 0.5, 0, 0);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(*trimmed, fx / "song-trimmed.wav");
    EXPECT_EQ(sbtest::readFile(*trimmed)->frames(), 11025);
}

TEST(AudioUtils, TrimWithFades) {
    Fixture fx;
    Audio src;
    src.channels = 2;
    src.samples.assign(3 * 44100 * 2, 0.5f);  // a constant level shows the fade gains directly
    sbtest::writeWav(fx / "loop.wav", src, 32);
    // 1 to 2 s of the source, with fades of 0.1 s, 4410 frames each.
    auto out = Utils::trim(fx / "loop.wav", fx / "loop-trimmed.wav", 1.0, 2.0, 0.1, 0.1);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, fx / "loop-trimmed.wav");
    auto got = sbtest::readFile(*out);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->frames(), 44100);
    // The fade-in starts from a gain of 0 on both channels.
    EXPECT_EQ(got->at(0, 0), 0.0f);
    EXPECT_EQ(got->at(0, 1), 0.0f);
    EXPECT_NEAR(got->at(2205, 0), 0.25f, 1e-6f);  // halfway through the 4410-frame fade-in
    EXPECT_EQ(got->at(4410, 0), 0.5f);
    EXPECT_EQ(got->at(44100 - 4410, 1), 0.5f);
    // The fade-out ends one step above zero: the last frame keeps 1/4410 of the level.
    EXPECT_NEAR(got->at(44099, 0), 0.5f / 4410, 1e-7f);
}

// The range is checked against the file actually read: one that reaches past its end
// (times taken from a longer file that stood there before) gives no file at all.
TEST(AudioUtils, TrimRangeMustLieInTheFile) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(44100, 2));  // 1 s
    struct Case {
        double start, end;
        std::optional<std::int64_t> frames;  // none: the trim fails
    } cases[] = {{0.5, 0.25, 0},           {0.5, 0.5, 0},           {0.5, 1.0, 22050},
                 {-1.0, 0.25, 11025},      {0.5, 9.0, std::nullopt}, {2.0, 3.0, std::nullopt},
                 {1.0, 1.0, 0},            {0.0, 1.00002, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
        // The destination is cleared first, so each case shows whether it wrote a file.
        fs::remove(fx / "t.wav");
        sb::LogCapture log;
        auto out = Utils::trim(fx / "a.wav", fx / "t.wav", c.start, c.end, 0.1, 0.1);
        if (!c.frames) {
            EXPECT_FALSE(out);
            EXPECT_FALSE(fs::exists(fx / "t.wav"));
            EXPECT_TRUE(log.contains("lies outside"));
            continue;
        }
        ASSERT_TRUE(out);
        auto got = sbtest::readFile(*out);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->frames(), *c.frames);
    }
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// A source cut short while an operation reads it (written over by another program)
// gives no result rather than a shorter one passed off as whole.
TEST(AudioUtils, SourceShortenedWhileReadGivesNoResult) {
    Fixture fx;
    const struct {
        const char* dest;
        std::function<bool(const fs::path&, const fs::path&, const Utils::ProgressBlock&)> run;
    } ops[] = {
        {"c.wav", [](auto& s, auto& d, auto& p) { return Utils::convert(s, d, ConversionFormat{}, p).has_value(); }},
        {"n.wav", [](auto& s, auto& d, auto& p) { return Utils::normalize(s, d, p).has_value(); }},
        {"t.wav", [](auto& s, auto& d, auto& p) { return Utils::trim(s, d, 0.5, 1.5, 0, 0, p).has_value(); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.dest);
        sbtest::writeWav(fx / "a.wav", sbtest::sine(2 * 44100, 2));
        bool cut = false;
        const Utils::ProgressBlock shorten = [&](double) {
            // 44 bytes of header plus 4410 frames of 4 bytes, cut on the first progress report
            // while the run is reading.
            if (!std::exchange(cut, true)) fs::resize_file(fx / "a.wav", 44 + 4 * 4410);  // 0.1 s is left
        };
        EXPECT_FALSE(op.run(fx / "a.wav", fx / op.dest, shorten));
        EXPECT_TRUE(cut);
        // Neither a short result nor a partial file is left under the destination name.
        EXPECT_FALSE(fs::exists(fx / op.dest));
    }
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

TEST(AudioUtils, DamagedSourcesFailCleanly) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(20000, 2));
    fs::copy_file(fx / "a.wav", fx / "cut.wav");
    // 20 bytes leave the WAV cut off inside its header.
    fs::resize_file(fx / "cut.wav", 20);
    // 3000 bytes of text under an audio extension.
    std::ofstream(fx / "junk.m4a") << std::string(3000, 'x');
    for (const char* name : {"cut.wav", "junk.m4a", "missing.wav"}) {
        SCOPED_TRACE(name);
        sb::LogCapture log;
        EXPECT_FALSE(Utils::convert(fx / name, fx / "c.wav", ConversionFormat{}));
        EXPECT_FALSE(Utils::normalize(fx / name, fx / "n.wav"));
        EXPECT_FALSE(Utils::trim(fx / name, fx / "t.wav", 0, 1, 0, 0));
        // The log names the path that could not be opened.
        EXPECT_TRUE(log.contains("Could not open audio URL " + (fx / name).string()));
    }
    for (const char* name : {"c.wav", "n.wav", "t.wav"}) EXPECT_FALSE(fs::exists(fx / name));
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// NaN and the infinities are silence to normalise and trim: not the peak, written as 0.
TEST(AudioUtils, NonFiniteSamplesCountAsSilence) {
    Fixture fx;
    Audio a = sbtest::sine(8000, 2, 44100, 441, 0.25f);
    const float peak = peakOf(a);
    const std::size_t odd[] = {100, 2001, 4000, 6003};
    a.samples[odd[0]] = INFINITY;
    a.samples[odd[1]] = -INFINITY;
    a.samples[odd[2]] = NAN;
    a.samples[odd[3]] = INFINITY;
    sbtest::writeWav(fx / "odd.wav", a, 32);
    const auto stamp = sb::files::fileStamp(fx / "odd.wav");
    ASSERT_TRUE(stamp);
    const auto normalized = [&](const fs::path& out, std::optional<Utils::KnownPeak> known) {
        return Utils::normalize(fx / "odd.wav", out, nullptr, known);
    };
    const struct {
        const char* name;
        std::function<std::optional<fs::path>(const fs::path&)> run;
        float gain;
    } ops[] = {
        {"n.wav", [&](auto& out) { return normalized(out, std::nullopt); }, 1 / peak},
        // A known peak that is not finite is not taken either.
        {"k.wav", [&](auto& out) { return normalized(out, Utils::KnownPeak{INFINITY, *stamp}); }, 1 / peak},
        {"t.wav", [&](auto& out) { return Utils::trim(fx / "odd.wav", out, 0, 8000 / 44100.0, 0, 0); }, 1.0f},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(op.run(fx / op.name));
        auto got = sbtest::readFile(fx / op.name);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->samples.size(), a.samples.size());
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            const bool isOdd = std::find(std::begin(odd), std::end(odd), i) != std::end(odd);
            ASSERT_NEAR(got->samples[i], isOdd ? 0.0f : a.samples[i] * op.gain, 1e-6f) << i;
        }
    }
    // peakOf skips the non-finite samples, so the peak is that of the sine alone.
    EXPECT_EQ(Utils::peakOf(a.samples.data(), a.samples.size()), peak);
    // A peak that is not finite gives a gain of 1, leaving the samples unscaled.
    EXPECT_EQ(Utils::normalizingGain(INFINITY), 1.0);
    EXPECT_EQ(Utils::normalizingGain(NAN), 1.0);
    // The gain of the least positive float is beyond float, not the scaled sample.
    float tiny[] = {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), NAN};
    Utils::scaleSamples(tiny, 3, Utils::normalizingGain(Utils::peakOf(tiny, 3)));
    EXPECT_EQ(tiny[0], 1.0f);
    EXPECT_EQ(tiny[1], -1.0f);
    EXPECT_EQ(tiny[2], 0.0f);
}

// A damaged file that decodes to far less than its header or container declares
// gives no result, where one made of the part left would pass for the whole.
TEST(AudioUtils, SourceDecodingFarShortOfItsDeclaredLengthGivesNoResult) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(2 * 44100, 2));
    const auto made = [&](std::vector<std::string> argv) {
        auto run = sbtest::runTool(argv);
        return run && run->status == 0;
    };
    ASSERT_TRUE(made({"ffmpeg", "-v", "error", "-y", "-i", (fx / "a.wav").string(), "-c:a", "aac", "-movflags",
                      "+faststart", (fx / "a.m4a").string()}));
    ASSERT_TRUE(made({"ffmpeg", "-v", "error", "-y", "-i", (fx / "a.wav").string(), (fx / "a.flac").string()}));
    // The M4A keeps its index, whose audio offsets now lie past its end; the FLAC
    // keeps its header and a quarter of its frames.
    const auto mdat = sbtest::readBytes(fx / "a.m4a").find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    fs::copy_file(fx / "a.m4a", fx / "cut.m4a");
    // Cut 20 bytes past where the "mdat" marker starts.
    fs::resize_file(fx / "cut.m4a", mdat + 20);
    fs::copy_file(fx / "a.flac", fx / "cut.flac");
    fs::resize_file(fx / "cut.flac", fs::file_size(fx / "a.flac") / 4);
    for (const char* name : {"cut.m4a", "cut.flac"}) {
        SCOPED_TRACE(name);
        sb::LogCapture log;
        EXPECT_FALSE(Utils::normalize(fx / name, fx / "n.wav"));
        EXPECT_FALSE(Utils::trim(fx / name, fx / "t.wav", 0, 0.1, 0, 0));
        EXPECT_FALSE(Utils::convert(fx / name, fx / "c.wav", ConversionFormat{}));
        // The log names the file and says what it decodes to.
        EXPECT_TRUE(log.contains("Could not read " + (fx / name).string() + ": it decodes to"));
    }
    for (const char* name : {"c.wav", "n.wav", "t.wav"}) EXPECT_FALSE(fs::exists(fx / name));
    // Whole, both go through.
    for (const char* name : {"a.m4a", "a.flac"}) EXPECT_TRUE(Utils::normalize(fx / name, fx / "n.wav")) << name;
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// A disk that fills up while the new file is written fails the operation: no
// truncated file is handed over as done.
TEST(AudioUtils, FullDiskFailsTheOperation) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(44100, 2));
    struct Limit {
        // Each limit is lifted when its block ends, even after a failed expectation, so later
        // tests write freely.
        explicit Limit(std::int64_t bytes) { sb::AudioFileSink::setWriteLimitForTesting(bytes); }
        ~Limit() { sb::AudioFileSink::setWriteLimitForTesting(-1); }
    };
    ConversionFormat aac;
    aac.format = 3;
    {
        Limit limit(50000);
        EXPECT_FALSE(Utils::convert(fx / "a.wav", fx / "c.wav", ConversionFormat{}));
    }
    {
        Limit limit(2000);
        // The AAC run gets a lower limit of 2000 bytes.
        EXPECT_FALSE(Utils::convert(fx / "a.wav", fx / "c.m4a", aac));
    }
    {
        Limit limit(50000);
        EXPECT_FALSE(Utils::normalize(fx / "a.wav", fx / "n.wav"));
    }
    {
        Limit limit(50000);
        EXPECT_FALSE(Utils::trim(fx / "a.wav", fx / "t.wav", 0, 1, 0.1, 0.1));
    }
    // No failed run left a file under its destination name.
    for (const char* name : {"c.wav", "c.m4a", "n.wav", "t.wav"}) EXPECT_FALSE(fs::exists(fx / name)) << name;
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// Each run has its own temporary file, so runs on several threads do not meet.
TEST(AudioUtils, RunsAtTheSameTimeKeepApart) {
    Fixture fx;
    sbtest::writeWav(fx / "a.wav", sbtest::sine(60000, 2, 44100, 441, 0.25f));
    sbtest::writeWav(fx / "b.wav", sbtest::sine(30000, 1, 44100, 441, 0.5f));
    std::optional<fs::path> n1, n2, t1;
    std::optional<fs::path> c1;
    // Two threads read a.wav and two read b.wav at once, each writing its own destination.
    std::thread a([&] { n1 = Utils::normalize(fx / "a.wav", fx / "a-normalized.wav"); });
    std::thread b([&] { n2 = Utils::normalize(fx / "b.wav", fx / "b-normalized.wav"); });
    std::thread c([&] { t1 = Utils::trim(fx / "a.wav", fx / "a-trimmed.wav", 0, 0.5, 0, 0); });
    std::thread d([&] { c1 = Utils::convert(fx / "b.wav", fx / "b-converted.caf", ConversionFormat{2, 2, 0, 24, 44100, 0}); });
    // All threads are joined before any result is read.
    for (auto* t : {&a, &b, &c, &d}) t->join();
    ASSERT_TRUE(n1 && n2 && t1 && c1);
    EXPECT_EQ(sbtest::readFile(*n1)->frames(), 60000);
    EXPECT_EQ(sbtest::readFile(*n2)->frames(), 30000);
    EXPECT_EQ(sbtest::readFile(*t1)->frames(), 22050);
    EXPECT_EQ(sbtest::readFile(fx / "b-converted.caf")->frames(), 30000);
    EXPECT_TRUE(fx.noTemporaryFilesLeft());
}

// Both ends of a trim go to the nearest frame: 0.7-1.4 s at 44.1 kHz is 30,870 frames
// (the products are 30869.99... and 61739.99...), and pieces cut back to back join
// without losing a frame.
TEST(AudioUtils, TrimEndsRoundToTheNearestFrame) {
    Fixture fx;
    Audio src{44100, 1, {}};
    // i / 65536 is exact in a float for these counts, so each sample holds its frame index and a
    // lost or repeated frame shows.
    for (int i = 0; i < 2 * 44100; ++i) src.samples.push_back(float(i) / 65536.0f);  // every frame tells its index
    sbtest::writeWav(fx / "count.wav", src, 32);
    const double cuts[] = {0, 0.7, 1.4, 2.0};
    std::vector<float> joined;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        auto out = Utils::trim(fx / "count.wav", fx / "piece.wav", cuts[k], cuts[k + 1], 0, 0);
        ASSERT_TRUE(out);
        auto got = sbtest::readFile(*out);
        ASSERT_TRUE(got);
        // Each piece has the difference of the rounded ends, 30870 frames for 0.7 to 1.4 s.
        EXPECT_EQ(got->frames(), std::llround(cuts[k + 1] * 44100) - std::llround(cuts[k] * 44100));
        joined.insert(joined.end(), got->samples.begin(), got->samples.end());
    }
    // The three pieces joined equal the source exactly, with no frame lost or repeated at a cut.
    EXPECT_EQ(joined, src.samples);
}

// Finished files get the mode any new file of the user gets (0666 less the umask),
// not the private mode of the temporary file they were written as.
TEST(AudioUtils, NewFilesGetTheUsersMode) {
    Fixture fx;
    // With a umask of 027, a new file gets 0666 less 027, which is 0640.
    const mode_t old = ::umask(027);
    sbtest::writeWav(fx / "a.wav", sbtest::sine(4410, 2));
    ConversionFormat wav;
    wav.format = 0;
    wav.bits = 16;
    wav.samplerate = 44100;
    wav.channels = 2;
    const auto converted = Utils::convert(fx / "a.wav", fx / "c.wav", wav);
    const auto normalized = Utils::normalize(fx / "a.wav", fx / "n.wav");
    const auto trimmed = Utils::trim(fx / "a.wav", fx / "t.wav", 0, 0.05, 0, 0);
    ::umask(old);
    ASSERT_TRUE(converted);
    ASSERT_TRUE(normalized);
    ASSERT_TRUE(trimmed);
    for (const char* name : {"c.wav", "n.wav", "t.wav"}) {
        struct stat st {};
        ASSERT_EQ(::stat((fx / name).c_str(), &st), 0);
        // Only the permission bits are compared, masked with 0777.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
}
