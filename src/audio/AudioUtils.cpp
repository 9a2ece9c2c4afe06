#include "audio/AudioUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "platform/audio/AudioFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "shared/FreeName.h"

namespace fs = std::filesystem;
using sb::AudioFile;
using sb::AudioStreamDescription;

namespace Utils {

namespace {

constexpr std::uint32_t kChunkFrames = 8192;
// Normalise streams the file twice; larger blocks keep the per-call costs of
// reading and writing small.
constexpr std::uint32_t kLargeChunkFrames = 65536;
// The peak of a long linear PCM file is sought in parts of at least this many
// frames, on up to kMaxParts threads.
constexpr std::int64_t kMinFramesPerPart = std::int64_t(1) << 20;
constexpr std::int64_t kMaxParts = 8;
// A decoded length short of the declared one by less than this (or a tenth) is
// the codec's delay and padding, not damage.
constexpr std::int64_t kDeclaredSlackFrames = 8192;
// The status the platform gives for a format it cannot write.
constexpr sb::FourCC kFormatUnsupported = sb::fourCC("fmt?");

struct RecFormat {
    const char* name;
    const char* extension;
    sb::FourCC fileType;
    sb::FourCC dataFormat;
};

constexpr RecFormat kRecFormats[] = {
    {"WAVE", "wav", sb::kAudioFileWAVEType, sb::kAudioFormatLinearPCM},
    {"AIFF", "aif", sb::kAudioFileAIFFType, sb::kAudioFormatLinearPCM},
    {"CAF", "caf", sb::kAudioFileCAFType, sb::kAudioFormatLinearPCM},
    {"M4A AAC", "m4a", sb::kAudioFileM4AType, sb::kAudioFormatMPEG4AAC},
    {"M4A ALAC", "m4a", sb::kAudioFileM4AType, sb::kAudioFormatAppleLossless},
};

// 32-bit float, interleaved, at the source's rate and channel count.
AudioStreamDescription workingFormat(const AudioStreamDescription& source) {
    AudioStreamDescription d = AudioStreamDescription::float32(source.sampleRate, source.channelsPerFrame);
    d.formatFlags = sb::kFormatFlagIsFloat | sb::kFormatFlagIsAlignedHigh;
    return d;
}

// 16-bit integer WAVE at the source's rate and channel count.
AudioStreamDescription standardWaveFormat(const AudioStreamDescription& source) {
    AudioStreamDescription d;
    d.sampleRate = source.sampleRate;
    d.formatID = sb::kAudioFormatLinearPCM;
    d.formatFlags = sb::kFormatFlagIsSignedInteger | sb::kFormatFlagIsPacked;
    d.bitsPerChannel = 16;
    d.channelsPerFrame = source.channelsPerFrame;
    d.framesPerPacket = 1;
    d.bytesPerFrame = d.bytesPerPacket = 2 * source.channelsPerFrame;
    return d;
}

// A temporary file of this run only, removed again unless the run hands it on.
class TempFile {
public:
    static std::optional<TempFile> make(const std::string& suffix) {
        const fs::path dir = sb::sandbox::tmpDir();
        (void)sb::files::createDirectory(dir);  // without it the next call fails, and that is reported
        auto made = sb::files::makeTempFile(dir, "tempfile-", suffix);
        if (!made.ok()) {
            sb::logf("Could not create a temporary file in %s", dir.c_str());
            return std::nullopt;
        }
        return TempFile(*made);
    }
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFile& operator=(TempFile&& o) noexcept {
        if (this != &o) {
            removeFile();
            path_ = std::move(o.path_);
            o.path_.clear();
        }
        return *this;
    }
    TempFile(const TempFile&) = delete;
    ~TempFile() { removeFile(); }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    void removeFile() {
        std::error_code ec;
        if (!path_.empty()) fs::remove(path_, ec);
    }
    fs::path path_;
};

// A temporary file is private (0600); the finished document gets the mode any new file of the user gets.
void giveUserMode(const fs::path& p) {
    if (!sb::files::giveNewFileMode(p)) sb::logf("Could not set the mode of %s", p.c_str());
}

void report(const ProgressBlock& progress, double value) {
    if (progress) progress(value);
}

// Fractions in single precision; an empty total counts as done.
double fraction(std::int64_t done, std::int64_t total) {
    return total > 0 ? double(float(done) / float(total)) : 1.0;
}

// A damaged file may decode to a small part of what its header or container
// declares: an operation on that part would pass for one on the whole file.
bool decodesWhole(const AudioFile& file, const fs::path& path) {
    const std::int64_t declared = file.declaredFrames(), length = file.lengthFrames();
    if (declared <= 0 || declared - length <= std::max<std::int64_t>(declared / 10, kDeclaredSlackFrames)) return true;
    sb::logf("Could not read %s: it decodes to %lld of the %lld frames it declares", path.c_str(),
             static_cast<long long>(length), static_cast<long long>(declared));
    return false;
}

std::unique_ptr<AudioFile> openSource(const fs::path& src) {
    auto f = AudioFile::openForReading(src);
    if (!f.ok()) {
        sb::logf("Could not open audio URL %s", src.c_str());
        return nullptr;
    }
    if (!decodesWhole(**f, src)) return nullptr;
    return std::move(*f);
}

// The source with the working format as its client format; null (logged) on failure.
std::unique_ptr<AudioFile> openWorkingSource(const fs::path& src) {
    auto source = openSource(src);
    if (!source) return nullptr;
    if (!source->setClientFormat(workingFormat(source->fileDataFormat()))) {
        sb::logf("Could not set client format on input audiofile");
        return nullptr;
    }
    return source;
}

void logSoftwareCodec(const AudioStreamDescription& dest) {
    if (!dest.isLinearPCM()) sb::logf("Setting software codec");
}

// The destination of normalise and trim: the source's own type and data format, or
// a 16-bit WAVE file when that cannot be written.
struct Output {
    std::optional<TempFile> temp;  // declared first: the file closes before its temporary goes
    std::unique_ptr<AudioFile> file;
    bool fallback = false;
};

std::optional<Output> createOutput(const AudioFile& source, bool logClientFailure) {
    const AudioStreamDescription working = workingFormat(source.fileDataFormat());
    Output out;
    out.temp = TempFile::make("");
    if (!out.temp) return std::nullopt;
    auto created = AudioFile::create(out.temp->path(), source.fileType(), source.fileDataFormat());
    if (created.ok()) {
        logSoftwareCodec(source.fileDataFormat());
        auto s = (*created)->setClientFormat(working);
        if (s) {
            out.file = std::move(*created);
            return out;
        }
        if (logClientFailure)
            sb::logf("Could not set client format: %d %.4s", int(kFormatUnsupported),
                     sb::fourCCToString(kFormatUnsupported).c_str());
    } else {
        sb::logf("Could not create audiofile for writing");
    }
    sb::logf("Creating standard WAVE instead");
    created = AudioFile::create(out.temp->path(), sb::kAudioFileWAVEType, standardWaveFormat(source.fileDataFormat()));
    if (!created.ok()) {
        sb::logf("Could not create standard WAVE audiofile for writing");
        return std::nullopt;
    }
    if (!(*created)->setClientFormat(working)) {
        sb::logf("Could not set client format on audiofile for writing");
        return std::nullopt;
    }
    out.file = std::move(*created);
    out.fallback = true;
    return out;
}

// Moves a finished temporary file to dest, replacing or not by the operation's rule,
// or under the free name for dest. Answers where it went.
std::optional<fs::path> placeFinished(const fs::path& temp, const fs::path& dest, Placing placing, bool replacing) {
    if (placing == Placing::FreeName) {
        if (auto placed = placeUnderFreeName(temp, dest, FreeNameForm::SeparateExtension)) return *placed;
    } else if (replacing ? sb::files::moveItemReplacing(temp, dest) : sb::files::moveItemNoReplace(temp, dest)) {
        return dest;
    }
    sb::logf("Could not move %s to %s", temp.c_str(), dest.c_str());
    return std::nullopt;
}

// Closes the new file and puts it in place: over dest (or under its free name), or,
// after the WAVE fallback, under a free ".wav" name beside it.
std::optional<fs::path> finishOutput(Output& out, const fs::path& dest, Placing placing) {
    auto closed = out.file->close();
    out.file.reset();
    if (!closed) {
        sb::logf("Could not write audio file: %s", closed.error().message.c_str());
        return std::nullopt;
    }
    giveUserMode(out.temp->path());
    auto placed = out.fallback ? placeFinished(out.temp->path(), fs::path(dest).replace_extension("wav"),
                                               Placing::FreeName, false)
                               : placeFinished(out.temp->path(), dest, placing, true);
    if (placed) out.temp->release();
    return placed;
}

// Frames read into data, 0 at the end of the file; nullopt (logged) when reading fails.
std::optional<std::uint32_t> readChunk(AudioFile& file, std::uint32_t frames, float* data, const fs::path& path) {
    auto n = file.read(frames, data);
    if (!n.ok()) {
        sb::logf("Could not read %s: %s", path.c_str(), n.error().message.c_str());
        return std::nullopt;
    }
    return *n;
}

// A file that ends before the frames it was asked for (shortened while it was read)
// gives no result: a shorter one would pass for the whole.
bool wholeFileRead(std::int64_t done, std::int64_t wanted, const fs::path& path) {
    if (done >= wanted) return true;
    sb::logf("Could not read %s: it ended after %lld of %lld frames", path.c_str(), static_cast<long long>(done),
             static_cast<long long>(wanted));
    return false;
}

}  // namespace

// The order does not matter, so eight running maxima keep the processor busy instead of one.
float peakOf(const float* s, std::size_t n, float peak) {
    // NaN fails the comparison as well as the infinities.
    const auto finite = [](float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? std::fabs(v) : 0.0f; };
    float lane[8];
    std::fill(std::begin(lane), std::end(lane), peak);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) lane[k] = std::max(lane[k], finite(s[i + k]));
    for (; i < n; ++i) lane[0] = std::max(lane[0], finite(s[i]));
    for (float v : lane) peak = std::max(peak, v);
    return peak;
}

double normalizingGain(float peak) {
    if (!(std::isfinite(peak) && peak > 0)) return 1.0;
    const float gain = 1.0f / peak;
    return std::isfinite(gain) ? double(gain) : 1.0 / double(peak);
}

void scaleSamples(float* s, std::size_t n, double gain) {
    // In single precision while the gain fits, as files were always scaled.
    const float g = float(gain);
    const bool single = std::isfinite(g) && double(g) == gain;
    for (std::size_t i = 0; i < n; ++i)
        s[i] = !std::isfinite(s[i]) ? 0.0f : single ? s[i] * g : float(double(s[i]) * gain);
}

namespace {

// The largest sample magnitude of the source, read from its start. A long linear
// PCM file is read in parts on several threads, each with a reader of its own: the
// order does not matter to a maximum. Progress (to 0.5) is told on this thread.
std::optional<float> findPeak(AudioFile& source, const fs::path& src, std::int64_t total,
                              const ProgressBlock& progressBlock) {
    const std::size_t ch = source.clientFormat().channelsPerFrame;
    std::int64_t parts = 1;
    if (source.fileDataFormat().isLinearPCM())
        parts = std::clamp<std::int64_t>(total / kMinFramesPerPart, 1,
                                         std::min<std::int64_t>(kMaxParts, std::max(1u, std::thread::hardware_concurrency())));
    std::atomic<std::int64_t> doneAll{0};
    std::atomic<bool> failed{false};
    std::vector<float> peaks(std::size_t(parts), 0.0f);
    // Frames [from, to) of the file, or to its end for the last part.
    auto scan = [&](AudioFile& file, std::int64_t part) {
        const std::int64_t from = total * part / parts, to = part + 1 == parts ? INT64_MAX : total * (part + 1) / parts;
        if (from > 0 && !file.seek(from)) {
            sb::logf("Could not seek in %s", src.c_str());
            failed = true;
            return;
        }
        std::vector<float> buffer(std::size_t(kLargeChunkFrames) * ch);
        float& peak = peaks[std::size_t(part)];
        for (std::int64_t at = from; at < to && !failed;) {
            const auto want = std::uint32_t(std::min<std::int64_t>(kLargeChunkFrames, to - at));
            auto n = readChunk(file, want, buffer.data(), src);
            if (!n) failed = true;
            if (!n || *n == 0) break;
            peak = peakOf(buffer.data(), std::size_t(*n) * ch, peak);
            at += *n;
            doneAll += *n;
            if (part == 0) report(progressBlock, 0.5 * fraction(doneAll, total));
        }
    };
    std::vector<std::thread> threads;
    for (std::int64_t part = 1; part < parts; ++part)
        threads.emplace_back([&, part] {
            auto own = openWorkingSource(src);
            if (own) scan(*own, part);
            else failed = true;
        });
    scan(source, 0);
    for (auto& t : threads) t.join();
    if (failed) return std::nullopt;
    if (parts > 1) report(progressBlock, 0.5 * fraction(doneAll, total));
    float peak = 0;
    for (float p : peaks) peak = std::max(peak, p);
    return peak;
}

// Reads blocks on this thread while another thread writes the ones read before:
// read(data) fills a block (0 frames at the end, nullopt on failure) and write
// takes it. False when either failed.
bool pipeBlocks(std::size_t channels, const std::function<std::optional<std::uint32_t>(float*)>& read,
                const std::function<bool(const float*, std::uint32_t)>& write) {
    constexpr std::size_t kBlocks = 3;
    std::vector<std::vector<float>> blocks(kBlocks, std::vector<float>(std::size_t(kLargeChunkFrames) * channels));
    std::vector<std::uint32_t> frames(kBlocks, 0);
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::size_t> filled, empty{0, 1, 2};
    bool closed = false, writeFailed = false;
    std::thread writer([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return !filled.empty() || closed; });
            if (filled.empty()) return;
            const std::size_t b = filled.front();
            filled.pop_front();
            lock.unlock();
            const bool ok = write(blocks[b].data(), frames[b]);
            lock.lock();
            if (!ok) {
                writeFailed = true;
                cv.notify_all();
                return;
            }
            empty.push_back(b);
            cv.notify_all();
        }
    });
    bool readFailed = false;
    for (;;) {
        std::size_t b;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !empty.empty() || writeFailed; });
            if (writeFailed) break;
            b = empty.front();
            empty.pop_front();
        }
        auto n = read(blocks[b].data());
        if (!n || *n == 0) {
            readFailed = !n;
            break;
        }
        frames[b] = *n;
        std::lock_guard lock(m);
        filled.push_back(b);
        cv.notify_all();
    }
    {
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    }
    writer.join();
    return !readFailed && !writeFailed;
}

// The file is still the one the peak was found in: a file put in its place with the
// same size and time has another inode, one rewritten in place another change time.
bool sameStamp(const fs::path& path, const KnownPeak& known) { return sb::files::fileStamp(path) == known.stamp; }

bool writeChunk(AudioFile& file, std::uint32_t frames, const float* data) {
    auto s = file.write(frames, data);
    if (!s) sb::logf("Could not write audio file: %s", s.error().message.c_str());
    return bool(s);
}

}  // namespace

const std::vector<std::string>& recFormatNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& f : kRecFormats) v.emplace_back(f.name);
        return v;
    }();
    return names;
}

std::string fileExtensionForRecFormat(std::int32_t format) { return kRecFormats[format].extension; }

sb::FourCC fileTypeForRecFormat(std::int32_t format) { return kRecFormats[format].fileType; }

std::uint32_t aacEncodeBitRate(std::uint32_t bitRate, double sampleRate, std::uint32_t channels) {
    std::uint32_t value = bitRate ? bitRate : kDefaultAACBitRate;
    if (sampleRate < 40000) value = std::uint32_t(std::min(double(value), 4.0 * sampleRate));
    if (channels == 1) value /= 2;
    return value;
}

bool setupASBD(AudioStreamDescription& asbd, std::int32_t format, std::uint32_t bits) {
    asbd.formatID = kRecFormats[format].dataFormat;
    if (format <= 2) {
        asbd.bitsPerChannel = bits;
        asbd.formatFlags = bits == 32 ? sb::kFormatFlagIsFloat | sb::kFormatFlagIsPacked
                                      : sb::kFormatFlagIsSignedInteger | sb::kFormatFlagIsPacked;
        asbd.bytesPerPacket = asbd.bytesPerFrame = bits / 8 * asbd.channelsPerFrame;
        asbd.framesPerPacket = 1;
        if (format == 1) asbd.formatFlags |= sb::kFormatFlagIsBigEndian;
        return true;
    }
    if (format == 4) {
        switch (bits) {
        case 16: asbd.formatFlags = sb::kAppleLosslessFlag16Bit; break;
        case 20: asbd.formatFlags = sb::kAppleLosslessFlag20Bit; break;
        case 24: asbd.formatFlags = sb::kAppleLosslessFlag24Bit; break;
        case 32: asbd.formatFlags = sb::kAppleLosslessFlag32Bit; break;
        default: break;
        }
    }
    if (!sb::fillOutStreamDescription(asbd)) {
        sb::logf("Could not fill out format: %d (%.4s)", int(kFormatUnsupported),
                 sb::fourCCToString(kFormatUnsupported).c_str());
        return false;
    }
    return true;
}

void printASBD(const AudioStreamDescription& asbd) {
    sb::logf("  Sample Rate:         %10.0f", asbd.sampleRate);
    sb::logf("  Format ID:           %10s", sb::fourCCToString(asbd.formatID).c_str());
    sb::logf("  Format Flags:        %10X", asbd.formatFlags);
    sb::logf("  Bytes per Packet:    %10u", asbd.bytesPerPacket);
    sb::logf("  Frames per Packet:   %10u", asbd.framesPerPacket);
    sb::logf("  Bytes per Frame:     %10u", asbd.bytesPerFrame);
    sb::logf("  Channels per Frame:  %10u", asbd.channelsPerFrame);
    sb::logf("  Bits per Channel:    %10u", asbd.bitsPerChannel);
}

std::optional<fs::path> convert(const fs::path& src, const fs::path& dest, const ConversionFormat& format,
                                const ProgressBlock& progressBlock, Placing placing) {
    auto source = openSource(src);
    if (!source) return std::nullopt;

    AudioStreamDescription destFormat;
    destFormat.sampleRate = double(format.samplerate);
    destFormat.channelsPerFrame = std::uint32_t(format.channels);
    if (!setupASBD(destFormat, format.format, format.bits)) return std::nullopt;
    const std::uint32_t bitRate = format.bitrate ? format.bitrate : kDefaultAACBitRate;

    auto temp = TempFile::make("." + fileExtensionForRecFormat(format.format));
    if (!temp) return std::nullopt;
    auto created = AudioFile::create(temp->path(), fileTypeForRecFormat(format.format), destFormat);
    if (!created.ok()) {
        sb::logf("Could not create audiofile for writing");
        return std::nullopt;
    }
    auto& out = **created;
    logSoftwareCodec(destFormat);

    const AudioStreamDescription working = workingFormat(source->fileDataFormat());
    if (!source->setClientFormat(working)) {
        sb::logf("Could not set client format on src audiofile");
        return std::nullopt;
    }
    if (!out.setClientFormat(working)) {
        sb::logf("Could not set client format on dest audiofile");
        return std::nullopt;
    }

    if (destFormat.formatID == sb::kAudioFormatMPEG4AAC) {
        const std::uint32_t value = aacEncodeBitRate(bitRate, destFormat.sampleRate, std::uint32_t(format.channels));
        if (auto s = out.setEncodeBitRate(value); !s) sb::logf("Could not set bitrate %d (error %d)", int(value), s.error().code);
        sb::logf("Encoding with bit rate %d", int(out.encodeBitRate()));
    }

    const std::int64_t total = source->lengthFrames();
    report(progressBlock, 0.0);
    enum { kMix = 0, kLeft = 1, kRight = 2 };
    const int mixMode = working.channelsPerFrame == 2 && format.channels == 1 ? format.stereomono : -1;

    std::vector<float> buffer(std::size_t(kChunkFrames) * working.channelsPerFrame);
    std::int64_t done = 0;
    for (;;) {
        auto n = readChunk(*source, kChunkFrames, buffer.data(), src);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        // The mono file keeps the first channel, so the chosen side goes there.
        float* s = buffer.data();
        if (mixMode == kMix)
            for (std::uint32_t i = 0; i < *n; ++i) s[2 * i] = (s[2 * i] + s[2 * i + 1]) * 0.5f;
        else if (mixMode == kRight)
            for (std::uint32_t i = 0; i < *n; ++i) s[2 * i] = s[2 * i + 1];
        if (!writeChunk(out, *n, buffer.data())) return std::nullopt;
        done += *n;
        report(progressBlock, fraction(done, total));
    }
    if (!wholeFileRead(done, total, src)) return std::nullopt;

    source.reset();
    if (auto closed = out.close(); !closed) {
        sb::logf("Could not write audio file: %s", closed.error().message.c_str());
        return std::nullopt;
    }
    giveUserMode(temp->path());
    auto placed = placeFinished(temp->path(), dest, placing, false);
    if (placed) temp->release();
    return placed;
}

std::optional<fs::path> normalize(const fs::path& src, const fs::path& dest, const ProgressBlock& progressBlock,
                                  const std::optional<KnownPeak>& knownPeak) {
    auto source = openWorkingSource(src);
    if (!source) return std::nullopt;
    const std::int64_t total = source->lengthFrames();
    report(progressBlock, 0.0);

    float peak = 0;
    const bool peakKnown = knownPeak && std::isfinite(knownPeak->peak) && sameStamp(src, *knownPeak);
    if (peakKnown) {
        peak = knownPeak->peak;
        sb::logf("Using the known peak");
    } else {
        auto found = findPeak(*source, src, total, progressBlock);
        if (!found) return std::nullopt;
        peak = *found;
        if (!source->seek(0)) {
            sb::logf("Could not seek in %s", src.c_str());
            return std::nullopt;
        }
    }
    sb::logf("Found peak: %g", double(peak));
    const double gain = normalizingGain(peak);
    sb::logf("Scaling with: %g", gain);
    sb::logf("normalizing...");

    auto out = createOutput(*source, true);
    if (!out) return std::nullopt;
    // Without the first pass the one pass left is the whole run.
    const double from = peakKnown ? 0.0 : 0.5;
    const std::size_t ch = source->clientFormat().channelsPerFrame;
    std::int64_t done = 0;
    const bool written = pipeBlocks(
        ch,
        [&](float* data) -> std::optional<std::uint32_t> {
            auto n = readChunk(*source, kLargeChunkFrames, data, src);
            if (!n || *n == 0) return n;
            scaleSamples(data, std::size_t(*n) * ch, gain);
            done += *n;
            report(progressBlock, from + (1 - from) * fraction(done, total));
            return n;
        },
        [&](const float* data, std::uint32_t frames) { return writeChunk(*out->file, frames, data); });
    if (!written || !wholeFileRead(done, total, src)) return std::nullopt;
    source.reset();
    return finishOutput(*out, dest, Placing::AtDest);
}

std::optional<fs::path> trim(const fs::path& src, const fs::path& dest, double start, double end, double fadeIn,
                             double fadeOut, const ProgressBlock& progressBlock, Placing placing) {
    auto source = openWorkingSource(src);
    if (!source) return std::nullopt;
    const AudioStreamDescription working = workingFormat(source->fileDataFormat());
    report(progressBlock, 0.0);

    // The range must lie in the file read now, which need not be the one the times were
    // taken from; an end before the start gives an empty file.
    const double rate = working.sampleRate;
    const std::int64_t length = source->lengthFrames();
    // Both ends go to the nearest frame, so pieces cut back to back meet exactly.
    const std::int64_t startFrame = std::llround(std::max(0.0, start) * rate);
    const std::int64_t endFrame = std::llround(std::max(0.0, end) * rate);
    if (!std::isfinite(start) || !std::isfinite(end) || startFrame > length || endFrame > length) {
        sb::logf("Trim range %g to %g s lies outside %s (%g s)", start, end, src.c_str(), double(length) / rate);
        return std::nullopt;
    }
    const std::int64_t total = std::max<std::int64_t>(endFrame - startFrame, 0);
    auto out = createOutput(*source, false);
    if (!out) return std::nullopt;
    const std::int64_t fadeInFrames = std::int64_t(std::max(0.0, fadeIn) * rate);
    const std::int64_t fadeOutFrames = std::int64_t(std::max(0.0, fadeOut) * rate);
    sb::logf("fade in: %lld frames, out: %lld frames", static_cast<long long>(fadeInFrames),
             static_cast<long long>(fadeOutFrames));
    if (!source->seek(startFrame)) {
        sb::logf("Could not seek in %s", src.c_str());
        return std::nullopt;
    }

    const std::uint32_t ch = working.channelsPerFrame;
    std::vector<float> buffer(std::size_t(kChunkFrames) * ch);
    std::int64_t done = 0;
    for (;;) {
        const auto want = std::uint32_t(std::min<std::int64_t>(total - done, kChunkFrames));
        if (want == 0) break;
        auto n = readChunk(*source, want, buffer.data(), src);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        const std::int64_t frames = *n;
        scaleSamples(buffer.data(), std::size_t(frames) * ch, 1.0);
        if (fadeInFrames >= 1 && done < fadeInFrames) {
            for (std::int64_t k = 0; k < frames && done + k < fadeInFrames; ++k) {
                const float g = float(done + k) / float(fadeInFrames);
                for (std::uint32_t c = 0; c < ch; ++c) buffer[std::size_t(k) * ch + c] *= g;
            }
        }
        if (fadeOutFrames >= 1 && done >= total - fadeOutFrames - frames) {
            for (std::int64_t k = 0; k < frames; ++k) {
                const std::int64_t p = done + k;
                float g = 1.0f;
                if (p > total) g = 0.0f;
                else if (p > total - fadeOutFrames) g = float(total - p) / float(fadeOutFrames);
                else continue;
                for (std::uint32_t c = 0; c < ch; ++c) buffer[std::size_t(k) * ch + c] *= g;
            }
        }
        if (!writeChunk(*out->file, *n, buffer.data())) return std::nullopt;
        done += frames;
        report(progressBlock, fraction(done, total));
    }
    if (!wholeFileRead(done, total, src)) return std::nullopt;
    source.reset();
    return finishOutput(*out, dest, placing);
}

}  // namespace Utils
