/*
 * Converts one song file into a 16-bit stereo 44,100 Hz WAVE file in a target folder, off the main
 * thread. start creates the job, gives it its own serial queue and runs run there. run calls
 * convert, which reads float chunks from the source, writes them to a temporary file, posts
 * progress after each chunk, then places the finished file under a free name. run then deletes any
 * temporary file still recorded and posts the End to the finished callback on the main run loop. A
 * mutex guards temp_ because temporaryFile can be read from another thread, and an atomic flag
 * carries cancel between threads.
 */
#include "library/MusicImport.h"

#include <vector>

#include "library/Imports.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "shared/FreeName.h"

namespace fs = std::filesystem;
using sb::AudioFile;
using sb::AudioStreamDescription;

namespace {

// Frames per read; the buffer holds 8192 × 2 floats.
constexpr std::uint32_t kChunkFrames = 8192;
constexpr double kRate = 44100;
constexpr std::uint32_t kChannels = 2;

AudioStreamDescription outputFormat() {
    AudioStreamDescription d;
    d.sampleRate = kRate;
    d.formatID = sb::kAudioFormatLinearPCM;
    d.formatFlags = sb::kFormatFlagIsSignedInteger | sb::kFormatFlagIsPacked;
    d.bitsPerChannel = 16;
    d.channelsPerFrame = kChannels;
    d.framesPerPacket = 1;
    // 2 bytes per 16-bit sample × 2 channels = 4 bytes per frame and per packet.
    d.bytesPerFrame = d.bytesPerPacket = 2 * kChannels;
    return d;
}

// A failed End carries no path, only the message.
MusicImport::End failed(std::string message) { return {MusicImport::Outcome::Failed, {}, std::move(message)}; }

}  // namespace

MusicImport::MusicImport(Passkey, Song song, fs::path folder, Progress progress, Finished finished)
    : song_(std::move(song)), folder_(std::move(folder)), progress_(std::move(progress)), finished_(std::move(finished)) {}

std::shared_ptr<MusicImport> MusicImport::start(Song song, fs::path folder, Progress progress, Finished finished) {
    // Only code in this class can name Passkey, so every job is owned by a shared_ptr, which the
    // shared_from_this calls in run and convert need.
    auto job = std::make_shared<MusicImport>(Passkey{}, std::move(song), std::move(folder), std::move(progress),
                                             std::move(finished));
    job->queue_ = sb::DispatchQueue::createSerial("mediaInputQueue");
    // The captured pointer keeps the job alive until run ends, even if the caller drops its own
    // pointer.
    job->queue_->async([job] { job->run(); });
    return job;
}

double MusicImport::progressFor(std::uint64_t bytesWritten, double duration) {
    // `!(duration > 0)` also catches negative and NaN lengths. For example, 1,764,000 bytes of a
    // 20 s song gives 1,764,000 / 176,400 = 10 s, and 10 / 20 = 0.5.
    if (!(duration > 0)) return 0;
    return double(bytesWritten) / kBytesPerSecond / duration;
}

fs::path MusicImport::temporaryFile() const {
    std::lock_guard lock(tempMutex_);
    return temp_;
}

void MusicImport::post(std::function<void()> fn) { sb::RunLoop::main().post(std::move(fn)); }

void MusicImport::run() {
    End end = convert();
    {
        std::lock_guard lock(tempMutex_);
        // The removal result is ignored. convert clears temp_ after a successful placement, so
        // this only runs after a failure or a cancel.
        if (!temp_.empty()) (void)sb::files::removeItem(temp_);  // what is left of a stopped import
        temp_.clear();
    }
    // Keeps the job alive until the finished callback has run on the main loop.
    auto self = shared_from_this();
    post([self, end] {
        if (self->finished_) self->finished_(end);
    });
}

MusicImport::End MusicImport::convert() {
    auto opened = AudioFile::openForReading(song_.path);
    if (!opened) {
        sb::logf("error: %s", opened.error().message.c_str());
        return failed(opened.error().message);
    }
    auto& source = **opened;
    // Reader and writer share the same float32 client format, so each chunk passes straight from
    // read to write without conversion here.
    if (!source.setClientFormat(AudioStreamDescription::float32(kRate, kChannels)))
        return failed("Could not add asset reader output");
    const double duration = source.duration();

    const fs::path tmpDir = sb::sandbox::tmpDir();
    (void)sb::files::createDirectory(tmpDir);  // without it the next call fails, and that is reported
    auto temp = sb::files::makeTempFile(tmpDir, "import-", ".wav");
    if (!temp) return failed(temp.error().message);
    {
        std::lock_guard lock(tempMutex_);
        // The path is recorded before the file is created, so run removes it after any later
        // failure.
        temp_ = *temp;
    }
    auto created = AudioFile::create(*temp, sb::kAudioFileWAVEType, outputFormat());
    if (!created) {
        sb::logf("error: %s", created.error().message.c_str());
        return failed(created.error().message);
    }
    auto& out = **created;
    if (!out.setClientFormat(AudioStreamDescription::float32(kRate, kChannels))) {
        sb::logf("can't add asset writer input.");
        return failed("Could not add asset writer input");
    }

    std::vector<float> buffer(std::size_t(kChunkFrames) * kChannels);
    std::uint64_t bytes = 0;
    auto self = shared_from_this();
    for (;;) {
        // Cancel is checked before each read, so it takes effect at the next chunk boundary.
        if (cancelled_.load()) return {Outcome::Cancelled, {}, {}};
        auto n = source.read(kChunkFrames, buffer.data());
        if (!n) return failed(n.error().message);
        // A read of zero frames marks the end of the source.
        if (*n == 0) break;
        if (auto st = out.write(*n, buffer.data()); !st) return failed(st.error().message);
        // What the file holds now, in the output's bytes.
        bytes += std::uint64_t(*n) * kChannels * 2;
        // Each 8192-frame chunk adds 8192 × 2 × 2 = 32,768 bytes.
        const double value = progressFor(bytes, duration);
        post([self, value] {
            if (self->progress_) self->progress_(value);
        });
    }
    if (auto st = out.close(); !st) return failed(st.error().message);
    // A cancel that arrives during the last chunk is still honoured; run then deletes the closed
    // file.
    if (cancelled_.load()) return {Outcome::Cancelled, {}, {}};
    // A failure to set the file mode is only logged and does not stop the import.
    if (auto st = sb::files::giveNewFileMode(*temp); !st) sb::logf("%s", st.error().message.c_str());
    // The name is chosen now: one free at the start may have been taken since.
    auto placed = placeUnderFreeName(*temp, folder_ / Imports::musicFileName(song_.artist, song_.title),
                                     FreeNameForm::SeparateExtension);
    if (!placed) return failed(placed.error().message);
    {
        std::lock_guard lock(tempMutex_);
        // Cleared once the file is placed, so run has nothing to remove.
        temp_.clear();
    }
    return {Outcome::Imported, *placed, {}};
}
