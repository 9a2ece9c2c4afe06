/*
 * Makes and inspects audio for tests: generated signals, a hash over sample bits, a PCM writer
 * through the platform AudioFile, an MP3 writer through FFmpeg, and a reader back to floats. It
 * also runs external tools and finds them on PATH. Audio holds interleaved float samples with
 * their rate and channel count. The writers and the reader share that layout, so a generated
 * signal can be written, read back and compared or hashed.
 */
#include "support/AudioFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/audio/AudioFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

extern char** environ;

namespace sbtest {

// Channel c uses frequency freq*(c+1), so channels differ: at 48000 Hz and freq 1000, channel c=1
// plays 2000 Hz and repeats every 24 frames.
Audio sine(std::int64_t frames, int channels, double rate, double freq, float amp) {
    Audio a;
    a.rate = rate;
    a.channels = channels;
    a.samples.resize(std::size_t(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.samples[std::size_t(i * channels + c)] =
                amp * float(std::sin(2 * M_PI * freq * (c + 1) * double(i) / rate));
    return a;
}

// The seeded congruential step gives the same noise for the same seed, so results repeat exactly.
Audio noise(std::int64_t frames, int channels, double rate, std::uint32_t seed) {
    Audio a;
    a.rate = rate;
    a.channels = channels;
    a.samples.resize(std::size_t(frames * channels));
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // The arithmetic shift keeps the top 24 bits with their sign, and dividing by 2^23 scales
        // them.
        const float v = float(std::int32_t(x) >> 8) / 8388608.0f;  // [-1, 1)
        // The level counts interleaved samples, not frames, and steps every 1000 through 1/16 to
        // 16/16, then wraps: sample 15000 is at 16/16, sample 16000 back at 1/16.
        const float level = float((i / 1000) % 16 + 1) / 16.0f;
        a.samples[i] = v * level;
    }
    return a;
}

// Hashes exact float bit patterns, so 0.0 and -0.0 or any rounding difference change the result.
// Bytes go lowest first, each xored in, then multiplied. Passing an earlier result as hash chains
// several buffers, and memcpy reads the bits without aliasing the float.
std::uint64_t bitsHash(const float* samples, std::size_t count, std::uint64_t hash) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

sb::AudioStreamDescription pcmFormat(sb::FourCC fileType, double rate, int channels, int bits, bool floatSamples) {
    sb::AudioStreamDescription d;
    d.sampleRate = rate;
    d.formatID = sb::kAudioFormatLinearPCM;
    d.formatFlags = (floatSamples ? sb::kFormatFlagIsFloat : sb::kFormatFlagIsSignedInteger) | sb::kFormatFlagIsPacked;
    // AIFF stores samples big-endian, so only that type gets the flag; WAV stays little-endian.
    if (fileType == sb::kAudioFileAIFFType) d.formatFlags |= sb::kFormatFlagIsBigEndian;
    d.bitsPerChannel = std::uint32_t(bits);
    d.channelsPerFrame = std::uint32_t(channels);
    d.framesPerPacket = 1;
    // Frames are packed: 24 bits in stereo is 3 * 2 = 6 bytes per frame and per packet.
    d.bytesPerFrame = d.bytesPerPacket = std::uint32_t(bits / 8 * channels);
    return d;
}

void writeFile(const std::filesystem::path& path, sb::FourCC fileType, const sb::AudioStreamDescription& fileFormat,
               const Audio& audio) {
    auto f = sb::AudioFile::create(path, fileType, fileFormat);
    if (!f.ok()) throw std::runtime_error(f.error().message);
    // The client side is interleaved 32-bit float at the audio's rate, so the file converts to its
    // PCM format as it writes.
    if (auto s = (*f)->setClientFormat(sb::AudioStreamDescription::float32(audio.rate, std::uint32_t(audio.channels)));
        !s)
        throw std::runtime_error(s.error().message);
    constexpr std::int64_t kChunk = 4096;
    // Frames go in chunks of 4096, with the last one shorter: 10000 frames are written as 4096,
    // 4096 and 1808.
    for (std::int64_t at = 0; at < audio.frames(); at += kChunk) {
        const auto n = std::uint32_t(std::min(kChunk, audio.frames() - at));
        if (auto s = (*f)->write(n, audio.samples.data() + at * audio.channels); !s)
            throw std::runtime_error(s.error().message);
    }
    if (auto s = (*f)->close(); !s) throw std::runtime_error(s.error().message);
}

void writeWav(const std::filesystem::path& path, const Audio& audio, int bits) {
    // 32 bits means float samples; any other size gives signed integers.
    writeFile(path, sb::kAudioFileWAVEType, pcmFormat(sb::kAudioFileWAVEType, audio.rate, audio.channels, bits, bits == 32),
              audio);
}

void writeMp3(const std::filesystem::path& path, const Audio& audio, int bitRate) {
    // Without the LAME encoder in the linked FFmpeg, this throws before anything is created.
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) throw std::runtime_error("no MP3 encoder");
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp3", path.c_str()) < 0) throw std::runtime_error("mp3 muxer");
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_rate = int(audio.rate);
    av_channel_layout_default(&enc->ch_layout, audio.channels);
    // Planar float means one buffer per channel, filled below from the interleaved samples.
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = bitRate;
    // A time base of one sample lets frame->pts below be the first frame index of each chunk.
    enc->time_base = AVRational{1, enc->sample_rate};
    if (avcodec_open2(enc, codec, nullptr) < 0) throw std::runtime_error("open mp3 encoder");
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = enc->time_base;
    avcodec_parameters_from_context(st->codecpar, enc);
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("open mp3 file");
    if (avformat_write_header(oc, nullptr) < 0) throw std::runtime_error("mp3 header");
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_write_frame(oc, pkt);
        }
    };
    // The opened encoder fixes how many samples each frame holds; the last frame may hold fewer.
    const std::int64_t fs = enc->frame_size;
    for (std::int64_t at = 0; at < audio.frames(); at += fs) {
        const int n = int(std::min(fs, audio.frames() - at));
        // Drops the previous frame's buffers so av_frame_get_buffer allocates new ones for n
        // samples.
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < audio.channels; ++c) {
            auto* d = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < n; ++i) d[i] = audio.at(at + i, c);
        }
        frame->pts = at;
        avcodec_send_frame(enc, frame);
        drain();
    }
    // A null frame flushes the encoder; the drain then writes the delayed packets before the
    // trailer.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    avformat_free_context(oc);
}

std::optional<Audio> readFile(const std::filesystem::path& path) {
    auto f = sb::AudioFile::openForReading(path);
    if (!f.ok()) return std::nullopt;
    Audio a;
    a.rate = (*f)->fileDataFormat().sampleRate;
    a.channels = int((*f)->fileDataFormat().channelsPerFrame);
    // Reads up to 8192 frames at a time into an interleaved buffer; n counts frames, so n *
    // channels samples are kept.
    std::vector<float> buf(8192 * std::size_t(a.channels));
    for (;;) {
        auto n = (*f)->read(8192, buf.data());
        // A read error discards everything read so far.
        if (!n.ok()) return std::nullopt;
        if (*n == 0) break;
        a.samples.insert(a.samples.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n) * a.channels);
    }
    return a;
}

std::optional<ToolRun> runTool(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is captured through the pipe; stderr and stdin go to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The spawn API takes char*; the strings in argv outlive the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the read loop see end of file once the child's copies
    // close.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return std::nullopt;
    }
    ToolRun run;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) run.out.append(buf, std::size_t(n));
    close(pipefd[0]);
    int status = 0;
    // The wait comes after reading to the end, so a child filling the pipe is never left blocked.
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Splits PATH at ':' and skips empty parts, so "::" or a trailing ':' never means the current
// folder.
bool toolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    std::size_t start = 0;
    // <= lets a trailing ':' produce a final empty part, which is skipped before the loop ends.
    while (start <= p.size()) {
        const std::size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace sbtest
