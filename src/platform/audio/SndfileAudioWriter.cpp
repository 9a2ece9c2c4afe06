/*
 * Writes WAV, AIFF or CAF files through libsndfile, whose I/O goes into an AudioFileSink through
 * the virtual I/O callbacks. create maps the stream description to a libsndfile format, checks it
 * before any file exists, opens the file and turns on header updates after each write. Both write
 * paths turn the caller's float samples into the file's sample type in reused member buffers,
 * rounding to nearest themselves, and checkWritten reports the sink's error first. finish closes
 * libsndfile before the sink so the final header reaches the sink before it closes.
 */
#include "platform/audio/SndfileAudioWriter.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "platform/audio/AudioFileSink.h"

namespace sb {

namespace {

sf_count_t vioLength(void* user) { return static_cast<AudioFileSink*>(user)->length(); }
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<AudioFileSink*>(user)->seek(offset, whence);
}
sf_count_t vioRead(void* ptr, sf_count_t count, void* user) {
    // A negative result from the sink becomes 0 bytes, a short transfer for libsndfile; the sink
    // keeps the failure for checkWritten to report.
    const auto n = static_cast<AudioFileSink*>(user)->read(ptr, std::size_t(count));
    return n < 0 ? 0 : n;
}
sf_count_t vioWrite(const void* ptr, sf_count_t count, void* user) {
    const auto n = static_cast<AudioFileSink*>(user)->write(ptr, std::size_t(count));
    return n < 0 ? 0 : n;
}
sf_count_t vioTell(void* user) { return static_cast<AudioFileSink*>(user)->tell(); }

Result<int> sndfileFormat(FourCC fileType, const AudioStreamDescription& d) {
    if (!d.isLinearPCM()) return makeError("WAV, AIFF and CAF files are written as linear PCM only");
    int major = 0;
    if (fileType == kAudioFileWAVEType) major = SF_FORMAT_WAV;
    else if (fileType == kAudioFileAIFFType) major = SF_FORMAT_AIFF;
    else if (fileType == kAudioFileCAFType) major = SF_FORMAT_CAF;
    else return makeError("Unsupported file type '" + fourCCToString(fileType) + "'");
    const bool isFloat = d.formatFlags & kFormatFlagIsFloat;
    // A plain AIFF file has no floating-point samples; the platform refuses the pair as well.
    if (isFloat && fileType == kAudioFileAIFFType) return makeError("AIFF files cannot hold floating-point samples");
    int minor = 0;
    if (isFloat) {
        // Only 32- and 64-bit floats map; any other float depth leaves minor at 0 and fails below.
        if (d.bitsPerChannel == 32) minor = SF_FORMAT_FLOAT;
        else if (d.bitsPerChannel == 64) minor = SF_FORMAT_DOUBLE;
    } else {
        switch (d.bitsPerChannel) {
        // 8-bit WAV data is unsigned by the format's convention, while AIFF and CAF store signed
        // bytes.
        case 8: minor = fileType == kAudioFileWAVEType ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8; break;
        case 16: minor = SF_FORMAT_PCM_16; break;
        case 24: minor = SF_FORMAT_PCM_24; break;
        case 32: minor = SF_FORMAT_PCM_32; break;
        default: break;
        }
    }
    if (minor == 0) return makeError("Unsupported bit depth " + std::to_string(d.bitsPerChannel));
    // Float samples in WAV take the extensible header: readers warn about a plain 16-byte fmt chunk.
    if (isFloat && major == SF_FORMAT_WAV) major = SF_FORMAT_WAVEX;
    int endian = 0;
    // Only CAF takes the description's byte order; for WAV and AIFF 0 leaves libsndfile's default
    // for the file type.
    if (fileType == kAudioFileCAFType)
        endian = (d.formatFlags & kFormatFlagIsBigEndian) ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
    // For example 24-bit integer WAV gives SF_FORMAT_WAV | SF_FORMAT_PCM_24, and 32-bit float WAV
    // gives SF_FORMAT_WAVEX | SF_FORMAT_FLOAT.
    return major | minor | endian;
}

}  // namespace

SndfileAudioWriter::SndfileAudioWriter(FourCC fileType, const AudioStreamDescription& fileFormat,
                                       std::unique_ptr<AudioFileSink> sink)
    : AudioFileWriter(fileType, fileFormat), sink_(std::move(sink)) {}

SndfileAudioWriter::~SndfileAudioWriter() {
    if (file_) sf_close(file_);
}

Result<std::unique_ptr<AudioFileWriter>> SndfileAudioWriter::create(const std::filesystem::path& path, FourCC fileType,
                                                                    const AudioStreamDescription& fileFormat,
                                                                    bool mayPassWaveLimit) {
    auto format = sndfileFormat(fileType, fileFormat);
    if (!format.ok()) return format.error();
    // RF64 that libsndfile writes as WAVE for as long as the file stays below 4 GiB.
    const int major = *format & SF_FORMAT_TYPEMASK;
    const bool rf64 = mayPassWaveLimit && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX);
    if (rf64) format = (*format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    if (fileFormat.sampleRate <= 0 || fileFormat.channelsPerFrame == 0)
        return makeError("The file format needs a sample rate and channels");
    SF_INFO info{};
    info.samplerate = int(fileFormat.sampleRate);
    info.channels = int(fileFormat.channelsPerFrame);
    info.format = *format;
    // The format is checked before the sink is created, so a combination libsndfile cannot write
    // leaves no file on disk.
    if (!sf_format_check(&info)) return makeError("libsndfile cannot write this format");
    auto sink = AudioFileSink::create(path);
    if (!sink.ok()) return sink.error();

    AudioStreamDescription d = fileFormat;
    // The writer interleaves samples itself before libsndfile sees them, so the stored file format
    // is the interleaved form of the one asked for.
    d.formatFlags &= ~kFormatFlagIsNonInterleaved;
    fillOutStreamDescription(d);
    std::unique_ptr<SndfileAudioWriter> w(new SndfileAudioWriter(fileType, d, std::move(*sink)));
    SF_VIRTUAL_IO vio{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    w->file_ = sf_open_virtual(&vio, SFM_RDWR, &info, w->sink_.get());
    if (!w->file_) {
        // sf_strerror with a null handle gives the reason the open failed; it is read before the
        // sink is closed and the partial file removed.
        std::string why = sf_strerror(nullptr);
        (void)w->sink_->close();  // the file is removed next; the open's failure is the one to report
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return makeError("Could not create " + path.string() + ": " + why);
    }
    if (rf64) sf_command(w->file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The header is rewritten after every write, so an unfinished file stays readable with the
    // data so far; clipping makes libsndfile's own float-to-integer conversions saturate.
    sf_command(w->file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sf_command(w->file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFileWriter>(std::move(w));
}

namespace {

// lrintf without the library call, for a value in range and not NaN: the
// conversion rounds as lrintf does, by the current rounding mode.
inline int roundToInt(float v) {
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return int(std::lrintf(v));
#endif
}

// Samples to the nearest integer of `bits` bits, clamped, shifted to the top of 32
// bits (the form sf_writef_int takes; libsndfile then only drops the zero low bits).
// libsndfile's own float conversion floors, a -0.5 LSB offset in every sample.
void quantize(const float* s, std::size_t n, int bits, int* d, std::size_t stride) {
    // 32-bit steps exceed a float's precision, so this path scales in double and rounds with
    // nearbyint by the current mode; NaN becomes 0 and 1.0 clamps to 2147483647.
    if (bits >= 32) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = std::isnan(s[i]) ? 0.0 : std::nearbyint(double(s[i]) * 2147483648.0);
            d[i * stride] = int(std::clamp(v, -2147483648.0, 2147483647.0));
        }
        return;
    }
    // Up to 24 bits a float holds every step exactly, so single precision rounds right.
    const float scale = float(1 << (bits - 1));
    // For 24 bits: scale 8388608 and shift 8; a sample of 0.5 gives 4194304, stored as 4194304 *
    // 256, and 1.0 clamps to 8388607 before the shift.
    const int shift = 32 - bits;
    for (std::size_t i = 0; i < n; ++i) {
        float v = s[i] * scale;
        // v == v is false only for NaN, which becomes silence; clamping to scale - 1 keeps
        // full-scale positive input inside the integer range.
        v = v == v ? std::clamp(v, -scale, scale - 1) : 0.0f;
        // Multiplying by a power of two keeps negative values defined; at 8 bits -128 * 2^24 is
        // exactly the lowest int.
        d[i * stride] = roundToInt(v) * (1 << shift);
    }
}

// As quantize for 16 bits, without the shift: the same bytes reach the file.
void quantize16(const float* s, std::size_t n, short* d, std::size_t stride) {
    constexpr float scale = 32768.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float v = s[i] * scale;
        v = v == v ? std::clamp(v, -scale, scale - 1) : 0.0f;
        // For example 0.25 scales to 8192, -1.0 stays -32768 and 1.0 clamps to 32767.
        d[i * stride] = short(roundToInt(v));
    }
}

}  // namespace

Status SndfileAudioWriter::writeFileFrames(const float* const* planar, std::uint32_t frames) {
    const std::size_t ch = fileFormat_.channelsPerFrame;
    sf_count_t n = 0;
    if (fileFormat_.formatFlags & kFormatFlagIsFloat) {
        // The member buffers are resized on each call, so they grow to the largest block written
        // and keep that capacity afterwards.
        interleaved_.resize(std::size_t(frames) * ch);
        for (std::size_t c = 0; c < ch; ++c) {
            const float* s = planar[c];
            float* d = interleaved_.data() + c;
            // Channel c fills every ch-th slot from c: with 2 channels, left sample i lands at 2i
            // and right at 2i + 1.
            for (std::uint32_t i = 0; i < frames; ++i) d[i * ch] = s[i];
        }
        n = sf_writef_float(file_, interleaved_.data(), frames);
    } else if (fileFormat_.bitsPerChannel == 16) {
        shorts_.resize(std::size_t(frames) * ch);
        for (std::size_t c = 0; c < ch; ++c) quantize16(planar[c], frames, shorts_.data() + c, ch);
        n = sf_writef_short(file_, shorts_.data(), frames);
    } else {
        const int bits = int(fileFormat_.bitsPerChannel);
        integers_.resize(std::size_t(frames) * ch);
        for (std::size_t c = 0; c < ch; ++c) {
            quantize(planar[c], frames, bits, integers_.data() + c, ch);
        }
        n = sf_writef_int(file_, integers_.data(), frames);
    }
    return checkWritten(n, frames);
}

// The same samples as writeFileFrames, without taking the channels apart first.
Status SndfileAudioWriter::writeInterleavedFrames(const float* interleaved, std::uint32_t frames) {
    // Quantizing treats each sample on its own, so the whole interleaved run is converted with
    // stride 1 and no channel split.
    const std::size_t count = std::size_t(frames) * fileFormat_.channelsPerFrame;
    sf_count_t n = 0;
    if (fileFormat_.formatFlags & kFormatFlagIsFloat) {
        n = sf_writef_float(file_, interleaved, frames);
    } else if (fileFormat_.bitsPerChannel == 16) {
        shorts_.resize(count);
        quantize16(interleaved, count, shorts_.data(), 1);
        n = sf_writef_short(file_, shorts_.data(), frames);
    } else {
        integers_.resize(count);
        quantize(interleaved, count, int(fileFormat_.bitsPerChannel), integers_.data(), 1);
        n = sf_writef_int(file_, integers_.data(), frames);
    }
    return checkWritten(n, frames);
}

Status SndfileAudioWriter::checkWritten(std::int64_t n, std::uint32_t frames) {
    // A full frame count still fails when the sink has recorded an error; the sink's errno text
    // and code are then reported in place of libsndfile's message.
    if (n != sf_count_t(frames) || sink_->failed()) {
        if (sink_->failed()) return makeError("Could not write audio: " + std::string(strerror(sink_->error())), sink_->error());
        return makeError(std::string("Could not write audio: ") + sf_strerror(file_));
    }
    return {};
}

Status SndfileAudioWriter::finish() {
    // Closing libsndfile first writes the final header through the sink; file_ is cleared so the
    // destructor does not close it again.
    int r = file_ ? sf_close(file_) : 0;
    file_ = nullptr;
    Status s = sink_->close();
    // A sink close error is reported ahead of a libsndfile close error.
    if (!s) return s;
    if (r != 0) return makeError(std::string("Could not finish the file: ") + sf_error_number(r));
    return {};
}

}  // namespace sb
