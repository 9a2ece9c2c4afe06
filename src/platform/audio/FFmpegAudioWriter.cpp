#include "platform/audio/FFmpegAudioWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/audio/AudioFileSink.h"
#include "platform/audio/FFmpegSupport.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace sb {

namespace {

int ioWrite(void* opaque, std::uint8_t* buf, int size) {
    auto* sink = static_cast<AudioFileSink*>(opaque);
    return sink->write(buf, std::size_t(size)) < 0 ? AVERROR(sink->error() ? sink->error() : EIO) : size;
}

std::int64_t ioSeek(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<AudioFileSink*>(opaque);
    if (whence == AVSEEK_SIZE) return sink->length();
    const std::int64_t r = sink->seek(offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

template <class T>
void fillInteger(std::uint8_t* dst, const float* src, int n, double scale, double lo, double hi) {
    T* d = reinterpret_cast<T*>(dst);
    for (int i = 0; i < n; ++i) d[i] = T(std::clamp(std::nearbyint(double(src[i]) * scale), lo, hi));
}

}  // namespace

FFmpegAudioWriter::FFmpegAudioWriter(FourCC fileType, const AudioStreamDescription& fileFormat,
                                     std::unique_ptr<AudioFileSink> sink)
    : AudioFileWriter(fileType, fileFormat), sink_(std::move(sink)) {}

FFmpegAudioWriter::~FFmpegAudioWriter() { release(); }

void FFmpegAudioWriter::release() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&enc_);
    if (oc_) {
        oc_->pb = nullptr;
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

Result<std::unique_ptr<AudioFileWriter>> FFmpegAudioWriter::create(const std::filesystem::path& path, FourCC fileType,
                                                                   const AudioStreamDescription& fileFormat) {
    ffmpeg::quietLogging();
    if (fileType != kAudioFileM4AType && fileType != kAudioFileMPEG4Type)
        return makeError("Unsupported file type '" + fourCCToString(fileType) + "'");
    AudioStreamDescription d = fileFormat;
    int bits = 16;
    if (d.formatID == kAudioFormatAppleLossless) {
        // The encoder writes 16 or 24 bits; deeper sources are kept at 24.
        if (d.formatFlags == kAppleLosslessFlag20Bit || d.formatFlags == kAppleLosslessFlag24Bit ||
            d.formatFlags == kAppleLosslessFlag32Bit) {
            d.formatFlags = kAppleLosslessFlag24Bit;
            bits = 24;
        } else {
            d.formatFlags = kAppleLosslessFlag16Bit;
        }
    } else if (d.formatID != kAudioFormatMPEG4AAC) {
        return makeError("M4A files are written as AAC or Apple Lossless only");
    }
    if (!fillOutStreamDescription(d)) return makeError("The encoder cannot write this format");
    auto sink = AudioFileSink::create(path);
    if (!sink.ok()) return sink.error();
    std::unique_ptr<FFmpegAudioWriter> w(new FFmpegAudioWriter(fileType, d, std::move(*sink)));
    w->path_ = path;
    w->encoderBits_ = bits;
    return std::unique_ptr<AudioFileWriter>(std::move(w));
}

Status FFmpegAudioWriter::setEncodeBitRate(std::uint32_t bitsPerSecond) {
    if (fileFormat_.formatID != kAudioFormatMPEG4AAC) return makeError("Only AAC takes a bit rate");
    if (started_) return makeError("The encoder has already started");
    // The AAC encoder's own ceiling: 6144 bits per channel and 1024-frame packet.
    const double ceiling = 6144.0 * fileFormat_.channelsPerFrame * fileFormat_.sampleRate / 1024.0;
    bitRate_ = std::uint32_t(std::clamp<double>(bitsPerSecond, 8000.0, ceiling));
    return {};
}

Status FFmpegAudioWriter::sinkError(int r, const char* what) {
    if (sink_->failed()) return makeError(std::string(what) + ": " + std::strerror(sink_->error()), sink_->error());
    return makeError(std::string(what) + ": " + ffmpeg::errorString(r));
}

Status FFmpegAudioWriter::start() {
    started_ = true;
    const bool aac = fileFormat_.formatID == kAudioFormatMPEG4AAC;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    if (!codec) return makeError("No encoder for this format");
    int r = avformat_alloc_output_context2(&oc_, nullptr, "ipod", nullptr);
    if (r < 0 || !oc_) return makeError("Could not set up the M4A writer: " + ffmpeg::errorString(r));
    constexpr int kIOBuffer = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBuffer));
    io_ = avio_alloc_context(buffer, kIOBuffer, 1, sink_.get(), nullptr, ioWrite, ioSeek);
    if (!buffer || !io_) return makeError("Out of memory");
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    oc_->pb = io_;

    enc_ = avcodec_alloc_context3(codec);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!enc_ || !pkt_ || !frame_) return makeError("Out of memory");
    enc_->sample_rate = int(fileFormat_.sampleRate);
    av_channel_layout_default(&enc_->ch_layout, int(fileFormat_.channelsPerFrame));
    enc_->time_base = AVRational{1, enc_->sample_rate};
    if (aac) {
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->bit_rate = bitRate_;
        // Noise substitution would make each decode of the file draw different noise.
        av_opt_set_int(enc_->priv_data, "aac_pns", 0, 0);
    } else {
        enc_->sample_fmt = encoderBits_ == 24 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
        enc_->bits_per_raw_sample = encoderBits_;
    }
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(enc_, codec, nullptr)) < 0)
        return makeError("Could not open the encoder: " + ffmpeg::errorString(r));
    stream_ = avformat_new_stream(oc_, nullptr);
    if (!stream_) return makeError("Out of memory");
    stream_->time_base = enc_->time_base;
    if ((r = avcodec_parameters_from_context(stream_->codecpar, enc_)) < 0)
        return makeError("Could not describe the stream: " + ffmpeg::errorString(r));
    // The edit list that trims the encoder's delay and padding counts in the movie's
    // time scale; at the sample rate it is exact to the frame.
    AVDictionary* opts = nullptr;
    av_dict_set_int(&opts, "movie_timescale", enc_->sample_rate, 0);
    r = avformat_write_header(oc_, &opts);
    av_dict_free(&opts);
    if (r < 0) return sinkError(r, "Could not write the file header");
    pending_.assign(fileFormat_.channelsPerFrame, {});
    return {};
}

Status FFmpegAudioWriter::encodeFrame(int frames) {
    av_frame_unref(frame_);
    frame_->nb_samples = frames;
    frame_->format = enc_->sample_fmt;
    frame_->sample_rate = enc_->sample_rate;
    int r = av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout);
    if (r < 0 || (r = av_frame_get_buffer(frame_, 0)) < 0) return makeError("Out of memory");
    for (std::size_t c = 0; c < pending_.size(); ++c) {
        const float* src = pending_[c].data();
        std::uint8_t* dst = frame_->extended_data[c];
        switch (enc_->sample_fmt) {
        case AV_SAMPLE_FMT_FLTP: std::memcpy(dst, src, std::size_t(frames) * sizeof(float)); break;
        case AV_SAMPLE_FMT_S16P: fillInteger<std::int16_t>(dst, src, frames, 32768.0, -32768.0, 32767.0); break;
        default:
            // 24-bit samples in the top bits of 32, as the encoder expects them.
            fillInteger<std::int32_t>(dst, src, frames, 8388608.0, -8388608.0, 8388607.0);
            for (int i = 0; i < frames; ++i) reinterpret_cast<std::int32_t*>(dst)[i] *= 256;
            break;
        }
        pending_[c].erase(pending_[c].begin(), pending_[c].begin() + frames);
    }
    frame_->pts = pts_;
    pts_ += frames;
    if ((r = avcodec_send_frame(enc_, frame_)) < 0) return makeError("Could not encode: " + ffmpeg::errorString(r));
    return drain();
}

Status FFmpegAudioWriter::drain() {
    for (;;) {
        int r = avcodec_receive_packet(enc_, pkt_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        if (r < 0) return makeError("Could not encode: " + ffmpeg::errorString(r));
        av_packet_rescale_ts(pkt_, enc_->time_base, stream_->time_base);
        pkt_->stream_index = stream_->index;
        r = av_write_frame(oc_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0 || sink_->failed()) return sinkError(r, "Could not write audio");
    }
}

Status FFmpegAudioWriter::writeFileFrames(const float* const* planar, std::uint32_t frames) {
    if (!started_) {
        Status s = start();
        if (!s) return s;
    }
    for (std::size_t c = 0; c < pending_.size(); ++c) pending_[c].insert(pending_[c].end(), planar[c], planar[c] + frames);
    const int frameSize = enc_->frame_size > 0 ? enc_->frame_size : 1024;
    while (int(pending_[0].size()) >= frameSize) {
        Status s = encodeFrame(frameSize);
        if (!s) return s;
    }
    return {};
}

Status FFmpegAudioWriter::finish() {
    Status result;
    if (!started_) result = start();
    if (result && !pending_.empty() && !pending_[0].empty()) {
        const int left = int(pending_[0].size());
        if (!(enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) && left < enc_->frame_size) {
            for (auto& p : pending_) p.resize(std::size_t(enc_->frame_size), 0.0f);
        }
        result = encodeFrame(int(pending_[0].size()));
    }
    if (result) {
        avcodec_send_frame(enc_, nullptr);
        result = drain();
    }
    if (result) {
        int r = av_write_trailer(oc_);
        if (r < 0 || sink_->failed()) result = sinkError(r, "Could not finish the file");
    }
    if (io_) avio_flush(io_);
    release();
    Status closed = sink_->close();
    if (!result) return result;
    return closed;
}

}  // namespace sb
