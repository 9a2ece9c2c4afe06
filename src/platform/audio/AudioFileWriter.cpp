/*
 * Base writer that turns 32-bit float client buffers into planar float at the file's rate and
 * channel count, then passes them to writeFileFrames, which a subclass implements. create picks
 * that subclass by file type. Each write maps client channels onto file channels in mapped_, then
 * resamples into resampled_ if the rates differ. The first failed Status is kept in error_ and
 * returned by every later write and by close(), which flushes the resampler and then calls
 * finish().
 */
#include "platform/audio/AudioFileWriter.h"

#include <cstring>

#include "platform/audio/FFmpegAudioWriter.h"
#include "platform/audio/FFmpegSupport.h"
#include "platform/audio/SndfileAudioWriter.h"

namespace sb {

AudioFileWriter::AudioFileWriter(FourCC fileType, const AudioStreamDescription& fileFormat)
    : fileType_(fileType), fileFormat_(fileFormat) {
    // Until setClientFormat is called, the client is interleaved float at the file's own rate and
    // channel count. mapped_ holds one scratch plane per file channel.
    client_ = AudioStreamDescription::float32(fileFormat.sampleRate, fileFormat.channelsPerFrame, true);
    mapped_.assign(fileFormat.channelsPerFrame, {});
}

AudioFileWriter::~AudioFileWriter() { swr_free(&swr_); }

Result<std::unique_ptr<AudioFileWriter>> AudioFileWriter::create(const std::filesystem::path& path, FourCC fileType,
                                                                 const AudioStreamDescription& fileFormat,
                                                                 bool take) {
    if (fileFormat.channelsPerFrame == 0 || fileFormat.sampleRate <= 0)
        return makeError("The file format needs a sample rate and channels");
    if (fileType == kAudioFileWAVEType || fileType == kAudioFileAIFFType || fileType == kAudioFileCAFType)
        return SndfileAudioWriter::create(path, fileType, fileFormat, /*mayPassWaveLimit=*/take);
    if (fileType == kAudioFileM4AType || fileType == kAudioFileMPEG4Type)
        return FFmpegAudioWriter::create(path, fileType, fileFormat, /*fragmented=*/take);
    return makeError("Unsupported file type '" + fourCCToString(fileType) + "'");
}

// Uncompressed formats keep this refusal; compressed writers override it.
Status AudioFileWriter::setEncodeBitRate(std::uint32_t) { return makeError("This format takes no bit rate"); }

Status AudioFileWriter::setClientFormat(const AudioStreamDescription& c) {
    if (!c.isFloat() || c.bitsPerChannel != 32 || c.channelsPerFrame == 0)
        return makeError("The client format must be 32-bit float linear PCM");
    // Once a resampler exists, a second call is refused as well.
    if (framesWritten_ > 0 || swr_) return makeError("The client format is set before the first write");
    client_ = AudioStreamDescription::float32(c.sampleRate > 0 ? c.sampleRate : fileFormat_.sampleRate,
                                              c.channelsPerFrame, !c.isNonInterleaved());
    // Channels are mapped before resampling, so the resampler runs on the file's channel count.
    // For example, a stereo client at 48000 Hz writing a mono file at 44100 Hz gets a 1-channel
    // 48000-to-44100 converter.
    if (client_.sampleRate != fileFormat_.sampleRate) {
        swr_ = ffmpeg::makeResampler(int(fileFormat_.channelsPerFrame), int(client_.sampleRate),
                                     int(fileFormat_.sampleRate));
        if (!swr_) return makeError("Could not set up the sample-rate converter");
        resampled_.assign(fileFormat_.channelsPerFrame, {});
    }
    return {};
}

Status AudioFileWriter::write(std::uint32_t frames, const float* const* buffers) {
    if (closed_) return makeError("The file is closed");
    // A Status evaluates true on success, so this returns the stored failure.
    if (!error_) return error_;
    if (frames == 0) return {};
    const int inCh = int(client_.channelsPerFrame);
    const bool interleaved = !client_.isNonInterleaved();
    // Fast path: interleaved input with matching channels and no rate change goes straight to
    // writeInterleavedFrames, which a subclass may override.
    if (interleaved && !swr_ && std::size_t(inCh) == mapped_.size()) {
        error_ = writeInterleavedFrames(buffers[0], frames);
        if (error_) framesWritten_ += frames;
        return error_;
    }
    for (std::size_t c = 0; c < mapped_.size(); ++c) {
        auto& dst = mapped_[c];
        dst.resize(frames);
        // A negative source leaves this file channel silent.
        const int src = ffmpeg::sourceChannelFor(int(c), inCh);
        if (src < 0) {
            std::fill(dst.begin(), dst.end(), 0.0f);
        } else if (interleaved) {
            const float* s = buffers[0] + src;
            for (std::uint32_t i = 0; i < frames; ++i) dst[i] = s[std::size_t(i) * inCh];
        } else {
            std::memcpy(dst.data(), buffers[src], frames * sizeof(float));
        }
    }
    error_ = swr_ ? resampleAndWrite(frames, false) : writePlanar(frames);
    return error_;
}

// Default deinterleave into mapped_. The caller, not this function, adds the frames to
// framesWritten_.
Status AudioFileWriter::writeInterleavedFrames(const float* interleaved, std::uint32_t frames) {
    const std::size_t ch = mapped_.size();
    for (std::size_t c = 0; c < ch; ++c) {
        auto& dst = mapped_[c];
        dst.resize(frames);
        for (std::uint32_t i = 0; i < frames; ++i) dst[i] = interleaved[i * ch + c];
    }
    std::vector<const float*> planes(ch);
    for (std::size_t c = 0; c < ch; ++c) planes[c] = mapped_[c].data();
    return writeFileFrames(planes.data(), frames);
}

Status AudioFileWriter::writePlanar(std::uint32_t frames) {
    std::vector<const float*> planes(mapped_.size());
    for (std::size_t c = 0; c < mapped_.size(); ++c) planes[c] = mapped_[c].data();
    Status s = writeFileFrames(planes.data(), frames);
    if (s) framesWritten_ += frames;
    return s;
}

Status AudioFileWriter::resampleAndWrite(std::uint32_t frames, bool flush) {
    // The 16 frames of headroom sit on top of the converter's own estimate. When flushing, the
    // estimate covers only the samples it still holds.
    const int cap = swr_get_out_samples(swr_, flush ? 0 : int(frames)) + 16;
    std::vector<const std::uint8_t*> in(mapped_.size());
    std::vector<std::uint8_t*> out(mapped_.size());
    for (std::size_t c = 0; c < mapped_.size(); ++c) {
        resampled_[c].resize(std::size_t(cap));
        in[c] = reinterpret_cast<const std::uint8_t*>(mapped_[c].data());
        out[c] = reinterpret_cast<std::uint8_t*>(resampled_[c].data());
    }
    // A null input with 0 frames drains the converter's delay line at close.
    const int got = swr_convert(swr_, out.data(), cap, flush ? nullptr : in.data(), flush ? 0 : int(frames));
    if (got < 0) return makeError("Could not convert the sample rate");
    // A converter still filling its history may output nothing; that counts as success.
    if (got == 0) return {};
    std::vector<const float*> planes(mapped_.size());
    for (std::size_t c = 0; c < mapped_.size(); ++c) planes[c] = resampled_[c].data();
    Status s = writeFileFrames(planes.data(), std::uint32_t(got));
    // The count is in file frames, after conversion, not in client frames.
    if (s) framesWritten_ += got;
    return s;
}

Status AudioFileWriter::close() {
    if (closed_) return error_;
    closed_ = true;
    // The resampler is drained only if nothing has failed yet.
    if (error_ && swr_) error_ = resampleAndWrite(0, true);
    Status finished = finish();
    // A finish() failure is stored only when no earlier error exists.
    if (error_) error_ = finished;
    return error_;
}

}  // namespace sb
