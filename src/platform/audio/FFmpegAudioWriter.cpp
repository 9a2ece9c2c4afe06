/*
 * Writes M4A files by encoding planar float samples with FFmpeg's AAC or ALAC encoder into the
 * ipod muxer, whose output goes through ioWrite and ioSeek to an AudioFileSink. create checks the
 * file type and format and opens the sink. start sets up the encoder, muxer and header only on the
 * first write or at finish. writeFileFrames queues samples per channel in pending_ and encodes
 * each whole encoder frame, with pts_ counting the frames sent. finish encodes the remainder,
 * drains, writes the trailer, frees the FFmpeg objects and closes the sink; for a fragmented take,
 * unfragment then rewrites it in the usual layout.
 */
#include "platform/audio/FFmpegAudioWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/audio/AudioFileSink.h"
#include "platform/audio/FFmpegSupport.h"
#include "platform/foundation/FileSystem.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace sb {

namespace {

int ioWrite(void* opaque, std::uint8_t* buf, int size) {
    auto* sink = static_cast<AudioFileSink*>(opaque);
    // FFmpeg expects a negative AVERROR on failure, so the sink's errno is passed on, or EIO when
    // the sink has none.
    return sink->write(buf, std::size_t(size)) < 0 ? AVERROR(sink->error() ? sink->error() : EIO) : size;
}

std::int64_t ioSeek(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<AudioFileSink*>(opaque);
    // AVSEEK_SIZE asks for the total size rather than a move, which the sink's length answers.
    if (whence == AVSEEK_SIZE) return sink->length();
    // AVSEEK_FORCE is only a hint bit, so it is masked off before whence reaches the sink.
    const std::int64_t r = sink->seek(offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

template <class T>
void fillInteger(std::uint8_t* dst, const float* src, int n, double scale, double lo, double hi) {
    T* d = reinterpret_cast<T*>(dst);
    // Scales, rounds to nearest and clamps to the type's range; with scale 32768, 1.0 gives 32767
    // rather than overflowing, and -1.0 gives -32768.
    for (int i = 0; i < n; ++i) d[i] = T(std::clamp(std::nearbyint(double(src[i]) * scale), lo, hi));
}

}  // namespace

FFmpegAudioWriter::FFmpegAudioWriter(FourCC fileType, const AudioStreamDescription& fileFormat,
                                     std::unique_ptr<AudioFileSink> sink)
    : AudioFileWriter(fileType, fileFormat), sink_(std::move(sink)) {}

FFmpegAudioWriter::~FFmpegAudioWriter() { release(); }

// Each FFmpeg free nulls its pointer, and oc_ and io_ are nulled here, so a second call frees
// nothing twice.
void FFmpegAudioWriter::release() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&enc_);
    if (oc_) {
        // Detaches the custom I/O context, which is freed separately below with its buffer.
        oc_->pb = nullptr;
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    if (io_) {
        // The buffer is freed through io_ because FFmpeg may have replaced the one passed at
        // allocation.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

Result<std::unique_ptr<AudioFileWriter>> FFmpegAudioWriter::create(const std::filesystem::path& path, FourCC fileType,
                                                                   const AudioStreamDescription& fileFormat,
                                                                   bool fragmented) {
    ffmpeg::quietLogging();
    if (fileType != kAudioFileM4AType && fileType != kAudioFileMPEG4Type)
        return makeError("Unsupported file type '" + fourCCToString(fileType) + "'");
    AudioStreamDescription d = fileFormat;
    int bits = 16;
    // For example, a 32-bit source is written as 24 bits with the 24-bit flag, and a flag of 0 or
    // 16 bits falls to 16.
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
    // Sets the packet size (1024 for AAC, 4096 for Apple Lossless) and enforces the rate and
    // channel limits.
    if (!fillOutStreamDescription(d)) return makeError("The encoder cannot write this format");
    auto sink = AudioFileSink::create(path);
    if (!sink.ok()) return sink.error();
    std::unique_ptr<FFmpegAudioWriter> w(new FFmpegAudioWriter(fileType, d, std::move(*sink)));
    w->path_ = path;
    w->encoderBits_ = bits;
    w->fragmented_ = fragmented;
    return std::unique_ptr<AudioFileWriter>(std::move(w));
}

Status FFmpegAudioWriter::setEncodeBitRate(std::uint32_t bitsPerSecond) {
    if (fileFormat_.formatID != kAudioFormatMPEG4AAC) return makeError("Only AAC takes a bit rate");
    if (started_) return makeError("The encoder has already started");
    // The AAC encoder's own ceiling: 6144 bits per channel and 1024-frame packet.
    const double ceiling = 6144.0 * fileFormat_.channelsPerFrame * fileFormat_.sampleRate / 1024.0;
    // Stereo at 44100 Hz gives a ceiling of 6144·2·44100/1024 = 529200, so a request of 1000000
    // becomes 529200 and 4000 becomes 8000.
    bitRate_ = std::uint32_t(std::clamp<double>(bitsPerSecond, 8000.0, ceiling));
    return {};
}

Status FFmpegAudioWriter::sinkError(int r, const char* what) {
    // When the sink itself failed, its errno is reported and returned as the code in place of
    // FFmpeg's error.
    if (sink_->failed()) return makeError(std::string(what) + ": " + std::strerror(sink_->error()), sink_->error());
    return makeError(std::string(what) + ": " + ffmpeg::errorString(r));
}

Status FFmpegAudioWriter::start() {
    // Set before anything can fail, so setEncodeBitRate is refused from here on.
    started_ = true;
    const bool aac = fileFormat_.formatID == kAudioFormatMPEG4AAC;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    if (!codec) return makeError("No encoder for this format");
    int r = avformat_alloc_output_context2(&oc_, nullptr, "ipod", nullptr);
    if (r < 0 || !oc_) return makeError("Could not set up the M4A writer: " + ffmpeg::errorString(r));
    constexpr int kIOBuffer = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBuffer));
    // Write-only, with the sink as the opaque pointer both callbacks receive; no read callback is
    // given.
    io_ = avio_alloc_context(buffer, kIOBuffer, 1, sink_.get(), nullptr, ioWrite, ioSeek);
    if (!buffer || !io_) return makeError("Out of memory");
    // Marks the output as seekable so the muxer can seek back to patch what it wrote earlier.
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    oc_->pb = io_;

    enc_ = avcodec_alloc_context3(codec);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!enc_ || !pkt_ || !frame_) return makeError("Out of memory");
    enc_->sample_rate = int(fileFormat_.sampleRate);
    av_channel_layout_default(&enc_->ch_layout, int(fileFormat_.channelsPerFrame));
    // A time base of one over the rate makes timestamps count frames.
    enc_->time_base = AVRational{1, enc_->sample_rate};
    if (aac) {
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->bit_rate = bitRate_;
        // Noise substitution would make each decode of the file draw different noise.
        av_opt_set_int(enc_->priv_data, "aac_pns", 0, 0);
    } else {
        // 24-bit samples travel in 32-bit planar slots, shifted up in encodeFrame.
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
    if (fragmented_) {
        // empty_moov writes a header without samples; frag_duration is in microseconds, so a
        // fragment is cut about every second.
        av_dict_set(&opts, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set_int(&opts, "frag_duration", 1000000, 0);
    }
    r = avformat_write_header(oc_, &opts);
    av_dict_free(&opts);
    if (r < 0) return sinkError(r, "Could not write the file header");
    // One empty queue per channel; writeFileFrames and finish measure progress on pending_[0].
    pending_.assign(fileFormat_.channelsPerFrame, {});
    return {};
}

Status FFmpegAudioWriter::encodeFrame(int frames) {
    // Drops the previous call's buffers, since the encoder may still hold references to them,
    // before new ones are allocated.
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
        // For example, 0.5 becomes 16384.
        case AV_SAMPLE_FMT_S16P: fillInteger<std::int16_t>(dst, src, frames, 32768.0, -32768.0, 32767.0); break;
        default:
            // 24-bit samples in the top bits of 32, as the encoder expects them.
            fillInteger<std::int32_t>(dst, src, frames, 8388608.0, -8388608.0, 8388607.0);
            // For example, 0.5 gives 4194304, then 1073741824 after shifting; a clamped 1.0 gives
            // 2147483392, which still fits in 32 bits.
            for (int i = 0; i < frames; ++i) reinterpret_cast<std::int32_t*>(dst)[i] *= 256;
            break;
        }
        // Only the encoded frames are removed from the front; the rest wait for the next frame.
        pending_[c].erase(pending_[c].begin(), pending_[c].begin() + frames);
    }
    // With the 1/rate time base, pts is the number of frames already sent.
    frame_->pts = pts_;
    pts_ += frames;
    if ((r = avcodec_send_frame(enc_, frame_)) < 0) return makeError("Could not encode: " + ffmpeg::errorString(r));
    return drain();
}

Status FFmpegAudioWriter::drain() {
    for (;;) {
        int r = avcodec_receive_packet(enc_, pkt_);
        // EAGAIN means the encoder needs more input and EOF follows a flush; both end the drain
        // normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        if (r < 0) return makeError("Could not encode: " + ffmpeg::errorString(r));
        // The muxer may have changed the stream's time base while writing the header, so packets
        // are rescaled to it.
        av_packet_rescale_ts(pkt_, enc_->time_base, stream_->time_base);
        pkt_->stream_index = stream_->index;
        r = av_write_frame(oc_, pkt_);
        av_packet_unref(pkt_);
        // A fragment, once cut, goes to disk at once.
        if (fragmented_ && r >= 0) avio_flush(io_);
        // A write error can stay buffered in the I/O context, so the sink's failure flag is
        // checked as well as r.
        if (r < 0 || sink_->failed()) return sinkError(r, "Could not write audio");
    }
}

Status FFmpegAudioWriter::writeFileFrames(const float* const* planar, std::uint32_t frames) {
    if (!started_) {
        Status s = start();
        if (!s) return s;
    }
    // Every planar[c] must hold frames samples for each of the file's channels.
    for (std::size_t c = 0; c < pending_.size(); ++c) pending_[c].insert(pending_[c].end(), planar[c], planar[c] + frames);
    // An encoder that reports no fixed frame size is fed 1024 frames at a time.
    const int frameSize = enc_->frame_size > 0 ? enc_->frame_size : 1024;
    // With 1024-frame packets and 2500 frames queued, two frames are encoded and 452 stay queued.
    while (int(pending_[0].size()) >= frameSize) {
        Status s = encodeFrame(frameSize);
        if (!s) return s;
    }
    return {};
}

Status FFmpegAudioWriter::finish() {
    Status result;
    // A take with no writes still gets an encoder and header, so header and trailer are both
    // written.
    if (!started_) result = start();
    if (result && !pending_.empty() && !pending_[0].empty()) {
        const int left = int(pending_[0].size());
        // Encoders that need full frames get silence appended: 300 frames left with a 1024 frame
        // size become 1024.
        if (!(enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) && left < enc_->frame_size) {
            for (auto& p : pending_) p.resize(std::size_t(enc_->frame_size), 0.0f);
        }
        result = encodeFrame(int(pending_[0].size()));
    }
    if (result) {
        // A null frame flushes the encoder; drain then collects the packets it still holds.
        avcodec_send_frame(enc_, nullptr);
        result = drain();
    }
    if (result) {
        int r = av_write_trailer(oc_);
        if (r < 0 || sink_->failed()) result = sinkError(r, "Could not finish the file");
    }
    // Pushes out buffered bytes even after a failure, before io_ is freed.
    if (io_) avio_flush(io_);
    // The priming delay is read before release frees enc_, because unfragment needs it.
    const int delay = enc_ ? enc_->initial_padding : 0;
    release();
    // The sink is closed even after an error, and the earlier error wins over the close result.
    Status closed = sink_->close();
    if (!result) return result;
    // The rewrite runs only once the fragmented file is fully closed.
    if (closed && fragmented_) return unfragment(delay);
    return closed;
}

Status FFmpegAudioWriter::unfragment(int delay) {
    // The rewrite goes beside the take and replaces it in one rename: until then the
    // fragmented take stays whole.
    auto made = files::makeTempFile(path_.parent_path(), files::tempPrefixFor(path_.filename().string(), ".part"), ".part");
    if (!made.ok()) return made.error();
    const std::filesystem::path tmp = *made;
    // The take keeps the mode its sink gave it.
    (void)files::giveNewFileMode(tmp);  // a failure only leaves it private
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVPacket* held = av_packet_alloc();
    // Cleans up whatever exists so far and removes the temporary file; every early return goes
    // through it.
    auto fail = [&](const std::string& what, int r) {
        if (out && out->pb) avio_closep(&out->pb);
        avformat_free_context(out);
        avformat_close_input(&in);
        av_packet_free(&pkt);
        av_packet_free(&held);
        (void)files::removeItem(tmp);
        return makeError(what + ": " + ffmpeg::errorString(r));
    };
    if (!pkt || !held) return fail("Out of memory", AVERROR(ENOMEM));

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&in, ("file:" + path_.string()).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return fail("Could not read the take back", r);
    // A take written by this class holds exactly one stream.
    if (in->nb_streams != 1) return fail("Could not read the take back", AVERROR_INVALIDDATA);
    const AVStream* is = in->streams[0];
    const int rate = is->codecpar->sample_rate;
    // Packets are rescaled to frame units; a zero rate falls back to 1 to avoid dividing by zero.
    const AVRational samples{1, rate > 0 ? rate : 1};

    r = avformat_alloc_output_context2(&out, nullptr, "ipod", nullptr);
    if (r < 0 || !out) return fail("Could not set up the M4A writer", r);
    AVStream* os = avformat_new_stream(out, nullptr);
    if (!os) return fail("Out of memory", AVERROR(ENOMEM));
    if ((r = avcodec_parameters_copy(os->codecpar, is->codecpar)) < 0) return fail("Could not describe the stream", r);
    // Clearing the tag lets the output muxer choose its own codec tag.
    os->codecpar->codec_tag = 0;
    os->time_base = samples;
    if ((r = avio_open(&out->pb, ("file:" + tmp.string()).c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail("Could not write the take", r);
    av_dict_set_int(&opts, "movie_timescale", rate, 0);
    r = avformat_write_header(out, &opts);
    av_dict_free(&opts);
    if (r < 0) return fail("Could not write the file header", r);

    // Timestamps count from the first packet, priming included; the encoder's delay
    // goes before 0 again, where the edit list leaves it out.
    const std::int64_t total = delay + framesWritten();
    std::int64_t first = AV_NOPTS_VALUE;
    bool haveHeld = false;
    auto writeHeld = [&](bool last) {
        // Trims the last packet so the stream ends exactly at total: a shifted dts of 44032 plus
        // the 1024 delay is 45056, leaving a duration of 68, and never less than 1.
        if (last) held->duration = std::max<std::int64_t>(1, total - (held->dts + delay));
        av_packet_rescale_ts(held, samples, os->time_base);
        held->stream_index = os->index;
        return av_write_frame(out, held);
    };
    // Each packet is held back one step, so the final one is known when it is written and its
    // duration can be set.
    while ((r = av_read_frame(in, pkt)) >= 0) {
        av_packet_rescale_ts(pkt, is->time_base, samples);
        if (first == AV_NOPTS_VALUE) first = pkt->dts;
        // With a first dts of 0 and a delay of 1024, the first packet starts at -1024, placing the
        // priming before 0.
        pkt->dts -= first + delay;
        pkt->pts = pkt->dts;
        if (haveHeld && (r = writeHeld(false)) < 0) return fail("Could not write the take", r);
        av_packet_unref(held);
        av_packet_move_ref(held, pkt);
        haveHeld = true;
    }
    // Reading normally ends with EOF; any other code is a read failure.
    if (r != AVERROR_EOF) return fail("Could not read the take back", r);
    if (haveHeld && (r = writeHeld(true)) < 0) return fail("Could not write the take", r);
    if ((r = av_write_trailer(out)) < 0) return fail("Could not finish the file", r);
    if ((r = avio_closep(&out->pb)) < 0) return fail("Could not finish the file", r);
    avformat_free_context(out);
    avformat_close_input(&in);
    av_packet_free(&pkt);
    av_packet_free(&held);
    // The rewritten file replaces the take in one rename, so the fragmented take stays whole until
    // then.
    return files::moveItemReplacing(tmp, path_);
}

}  // namespace sb
