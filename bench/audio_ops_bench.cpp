// Times the waveform read, normalise, trim and convert of a 10-minute 44.1 kHz
// stereo file against ffmpeg and sox doing the same work on the same file, in
// one run, and prints the ratios (ours / theirs).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "audio/AudioUtils.h"
#include "document/Waveform.h"
#include "platform/audio/AudioFile.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100;
// 600 s at 44,100 frames per second is 26,460,000 frames per channel.
constexpr std::int64_t kFrames = std::int64_t(600 * kRate);

// Wall time of one call of work, measured on the monotonic clock.
double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Times {
    // Starts huge so the first measured run always replaces it through std::min.
    double ours = 1e300;
    double theirs = -1;  // negative: the peer tool is missing or failed
};

// Our work and the peer tool (a fixed argument list, no shell) in turns, `runs`
// times each, keeping the best time of each side: a busy moment hits both alike.
Times compare(int runs, const std::function<void()>& ours, const std::vector<std::string>& argv) {
    Times t;
    // When the peer tool is not found, ok starts false and only our side is timed.
    const bool havePeer = sbtest::toolAvailable(argv[0]);
    double theirs = 1e300;
    bool ok = havePeer;
    // Our side and the peer alternate within each run, so both see the same load at about the same
    // moment.
    for (int i = 0; i < runs; ++i) {
        t.ours = std::min(t.ours, seconds(ours));
        // After the peer is missing or has failed once, the remaining runs time only our side.
        if (!ok) continue;
        theirs = std::min(theirs, seconds([&] {
                              auto r = sbtest::runTool(argv);
                              // A failed peer run clears ok; its time may still enter theirs, but
                              // t.theirs then stays -1 and the row prints as peer missing.
                              ok = ok && r && r->status == 0;
                          }));
    }
    if (ok) t.theirs = theirs;
    return t;
}

// Music-like material: two drifting tones over quiet noise, so encoders have work.
void writeSource(const fs::path& wav) {
    // The file is written as 16-bit stereo PCM, while the client format lets writes pass
    // interleaved float32 frames.
    auto f = sb::AudioFile::create(wav, sb::kAudioFileWAVEType,
                                   sbtest::pcmFormat(sb::kAudioFileWAVEType, kRate, 2, 16));
    // Any failure to create, write or close the source aborts the whole benchmark, since no timing
    // would mean anything without it.
    if (!f.ok() || !(*f)->setClientFormat(sb::AudioStreamDescription::float32(kRate, 2))) std::abort();
    // A fixed seed makes the noise, and so the source file, the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> buf(2 * 8192);
    // Blocks of 8192 frames; the last one is shorter: 26,460,000 = 3229 × 8192 + 8,032, so the
    // final write carries 8,032 frames.
    for (std::int64_t at = 0; at < kFrames; at += 8192) {
        const auto n = std::uint32_t(std::min<std::int64_t>(8192, kFrames - at));
        for (std::uint32_t i = 0; i < n; ++i) {
            const double t = double(at + i) / kRate;
            // Left channel: a 0.3-amplitude tone whose frequency term drifts between 200 and 240
            // Hz, following a slow sine of t / 7.
            const float a = 0.3f * float(std::sin(2 * M_PI * (220 + 20 * std::sin(t / 7)) * t));
            // Right channel: a steady 659.3 Hz tone at 0.2; with noise of at most 0.05 added,
            // neither channel passes 0.35.
            const float b = 0.2f * float(std::sin(2 * M_PI * 659.3 * t));
            // Samples are interleaved, left at even indices and right at odd ones.
            buf[2 * i] = a + noise(rng);
            buf[2 * i + 1] = b + noise(rng);
        }
        if (!(*f)->write(n, buf.data())) std::abort();
    }
    if (!(*f)->close()) std::abort();
}

struct Row {
    std::string work, peer;
    // target is the largest accepted ours / theirs ratio, unless fasterThan is set.
    double ours, theirs, target;
    bool fasterThan;  // the target is "faster than the peer" rather than "at most target x"
};

}  // namespace

int main() {
    sbtest::TempSandbox sandbox;
    const fs::path dir = sandbox.path() / "bench";
    fs::create_directories(dir);
    const fs::path wav = dir / "source.wav", mp3 = dir / "source.mp3";
    std::printf("Preparing a 10-minute 44.1 kHz stereo WAV and an MP3 of it...\n");
    writeSource(wav);
    {
        auto audio = sbtest::readFile(wav);
        // The MP3 is made from the decoded WAV at 192,000 bit/s; the block scope frees the decoded
        // audio before any timing starts.
        sbtest::writeMp3(mp3, *audio, 192000);
    }

    const std::atomic<bool> goOn{false};
    std::vector<Row> rows;
    // A WAV file is read at memory speed; an MP3 is bound by decoding.
    for (const auto& [file, label, target] :
         {std::tuple{wav, "waveform read, WAV", 0.25}, std::tuple{mp3, "waveform read, MP3", 1.5}}) {
        const Times t = compare(
            3,
            [&] {
                Waveform w(1900);
                Waveform::read(file, w, 0, 0, goOn);
            },
            {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
        rows.push_back({label, "ffmpeg -i FILE -f null -", t.ours, t.theirs, target, false});
    }

    const fs::path normOurs = dir / "norm-ours.wav", normSox = dir / "norm-sox.wav";
    {
        const Times t = compare(2, [&] { Utils::normalize(wav, normOurs); },
                                {"sox", wav.string(), normSox.string(), "norm"});
        rows.push_back({"normalise, WAV", "sox in out norm", t.ours, t.theirs, 0.5, false});
    }
    {
        const fs::path ourOut = dir / "trim-ours.wav", soxOut = dir / "trim-sox.wav";
        // Both sides keep 60 s to 540 s (sox's =540 is an absolute end) with a 1 s fade-in and a 1
        // s fade-out; sox's 0 runs the fade to the end.
        const Times t = compare(2, [&] { Utils::trim(wav, ourOut, 60, 540, 1, 1); },
                                {"sox", wav.string(), soxOut.string(), "trim", "60", "=540", "fade", "1", "0", "1"});
        // The only row whose goal is to beat the peer outright.
        rows.push_back({"trim with fades, WAV", "sox in out trim S =E fade ...", t.ours, t.theirs, 1.0, true});
    }
    {
        const fs::path ourOut = dir / "conv-ours.m4a", ffOut = dir / "conv-ffmpeg.m4a";
        ConversionFormat aac;
        aac.format = 3;
        aac.bitrate = 128000;
        const Times t = compare(
            2,
            [&] {
                fs::remove(ourOut);  // convert never replaces
                Utils::convert(wav, ourOut, aac);
            },
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a", "128k",
             ffOut.string()});
        rows.push_back({"convert WAV -> M4A AAC 128k", "ffmpeg -i in.wav -c:a aac -b:a 128k out.m4a", t.ours, t.theirs,
                        1.2, false});
    }

    {
        const fs::path ourOut = dir / "rate-ours.wav", ffOut = dir / "rate-ffmpeg.wav";
        ConversionFormat at48;
        at48.format = 0;
        at48.bits = 16;
        at48.samplerate = 48000;
        const Times t = compare(
            2,
            [&] {
                // Removed before each run for the same reason as the M4A output above.
                fs::remove(ourOut);
                Utils::convert(wav, ourOut, at48);
            },
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-ar", "48000", "-c:a", "pcm_s16le",
             ffOut.string()});
        rows.push_back({"convert WAV 44.1 -> 48 kHz", "ffmpeg -i in.wav -ar 48000 out.wav", t.ours, t.theirs, 1.5,
                        false});
    }

    std::printf("\n%-30s %-46s %9s %9s %7s %-14s\n", "work", "peer (same file, same run)", "ours s", "peer s",
                "ratio", "target");
    for (const auto& r : rows) {
        // std::to_string(0.25) is "0.250000", cut to four characters: "<= 0.25x"; 1.5 gives "<=
        // 1.50x".
        const std::string target = r.fasterThan ? "< 1 (faster)" : "<= " + std::to_string(r.target).substr(0, 4) + "x";
        // theirs stays -1 when the peer was missing or failed, so no ratio is printed.
        if (r.theirs <= 0) {
            std::printf("%-30s %-46s %9.3f %9s %7s %-14s peer missing\n", r.work.c_str(), r.peer.c_str(), r.ours, "-",
                        "-", target.c_str());
            continue;
        }
        const double ratio = r.ours / r.theirs;
        // For a fasterThan row the ratio must be strictly below 1; for the others it may equal the
        // target.
        const bool met = r.fasterThan ? ratio < 1.0 : ratio <= r.target;
        std::printf("%-30s %-46s %9.3f %9.3f %7.2f %-14s %s\n", r.work.c_str(), r.peer.c_str(), r.ours, r.theirs, ratio,
                    target.c_str(), met ? "met" : "MISSED");
    }
    return 0;
}
