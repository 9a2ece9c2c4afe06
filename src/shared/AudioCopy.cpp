/*
 * Checks an audio file against the clip store's format rule and, when it passes, adds it to the
 * shared clip store with its metadata. Both acceptsFile and copyAudioFile go through
 * acceptedFormat, which opens the file and yields its clip format or an error. copyAudioFile logs
 * either why the file was refused or why the store failed.
 */
#include "shared/AudioCopy.h"

#include "platform/audio/AudioFile.h"
#include "platform/clipboard/ClipStore.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "sonabinder/BuildConfig.h"

namespace AudioCopy {

nlohmann::json metadataForFile(const std::string& path) {
    return {{"tempo", 0}, {"sender", sb::config::kProductName}, {"copyname", sb::baseNameWithoutExtension(path)}};
}

namespace {

sb::Result<sb::ClipFormat> acceptedFormat(const std::string& path) {
    auto file = sb::AudioFile::openForReading(path);
    if (!file) return file.error();
    const auto& f = (*file)->fileDataFormat();
    // One failing test is enough to refuse the file: float samples, 24 bits, 48,000 Hz or zero
    // frames each give the error.
    if (!f.isLinearPCM() || f.isFloat() || f.bitsPerChannel != 16 || f.sampleRate != 44100 || (*file)->lengthFrames() <= 0)
        return sb::makeError("only non-empty 16-bit 44.1 kHz linear PCM files are taken");
    return sb::ClipFormat{f.sampleRate, f.bitsPerChannel, f.channelsPerFrame};
}

}  // namespace

bool acceptsFile(const std::string& path) { return acceptedFormat(path).ok(); }

bool copyAudioFile(const std::string& path, const std::string& name, const nlohmann::json& metadata) {
    auto format = acceptedFormat(path);
    if (!format) {
        sb::logLine("AudioCopy refused " + path + ": " + format.error().message);
        return false;
    }
    auto clip = sb::ClipStore::shared().addClip(path, name, *format, metadata);
    if (!clip) sb::logLine("AudioCopy failed for " + path + ": " + clip.error().message);
    return clip.ok();
}

}  // namespace AudioCopy
