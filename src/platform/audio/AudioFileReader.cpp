/*
 * Opens an audio file through FFmpeg, tells its exact length in file frames, and reads 32-bit
 * float frames from any place in it. There are three read paths. Linear PCM laid out frame after
 * frame in WAV, AIFF or CAF is read with pread at computed offsets. Other linear PCM is demuxed
 * and placed by its exact timestamps. Compressed data is placed through a packet index built by
 * scanning the file at open; a file still being written is not scanned, and its decoder cuts delay
 * and padding itself. Decoded samples collect in planar `fileBuf`, pass through `rateBuf` when the
 * client rate differs, and read() copies them out with channel mapping. seek() resets the decoder
 * and sets `discardBefore`, and appendFrame() drops everything before that frame.
 */
#include "platform/audio/AudioFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/audio/FFmpegSupport.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/GrowingFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace sb {

namespace {

// A header rate above this is rejected at open.
constexpr int kMaxSampleRate = 768000;
constexpr int kIoBufferBytes = 64 * 1024;

// Relies on FFmpeg's codec enumeration, which places the PCM ids in one block that ends where
// ADPCM starts. Mu-law and A-law also fall in this range; pcmTraits turns them away.
bool isPcmCodec(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

struct PcmTraits {
    std::uint32_t flags;
    bool ok;
};

// Maps a linear PCM codec to its format flags. `ok` is false for codecs in the PCM range that are
// not plain linear samples. Unsigned 8-bit is the only case without the signed flag.
PcmTraits pcmTraits(AVCodecID id) {
    constexpr std::uint32_t S = kFormatFlagIsSignedInteger | kFormatFlagIsPacked;
    constexpr std::uint32_t F = kFormatFlagIsFloat | kFormatFlagIsPacked;
    constexpr std::uint32_t B = kFormatFlagIsBigEndian;
    switch (id) {
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S64LE: return {S, true};
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S64BE: return {S | B, true};
    case AV_CODEC_ID_PCM_U8: return {kFormatFlagIsPacked, true};
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE: return {F, true};
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE: return {F | B, true};
    default: return {0, false};
    }
}

FourCC formatIDFor(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC: return kAudioFormatMPEG4AAC;
    case AV_CODEC_ID_ALAC: return kAudioFormatAppleLossless;
    case AV_CODEC_ID_MP1: return kAudioFormatMPEGLayer1;
    case AV_CODEC_ID_MP2: return kAudioFormatMPEGLayer2;
    case AV_CODEC_ID_MP3: return kAudioFormatMPEGLayer3;
    case AV_CODEC_ID_FLAC: return kAudioFormatFLAC;
    case AV_CODEC_ID_OPUS: return kAudioFormatOpus;
    case AV_CODEC_ID_AC3: return kAudioFormatAC3;
    case AV_CODEC_ID_EAC3: return kAudioFormatEnhancedAC3;
    case AV_CODEC_ID_PCM_MULAW: return kAudioFormatULaw;
    case AV_CODEC_ID_PCM_ALAW: return kAudioFormatALaw;
    case AV_CODEC_ID_ADPCM_IMA_QT: return kAudioFormatIMA4;
    case AV_CODEC_ID_AMR_NB: return kAudioFormatAMR;
    default: return 0;
    }
}

// Yields 0 for any depth outside 16, 20, 24 and 32, so the description carries no depth flag.
std::uint32_t losslessDepthFlag(int bits) {
    switch (bits) {
    case 16: return kAppleLosslessFlag16Bit;
    case 20: return kAppleLosslessFlag20Bit;
    case 24: return kAppleLosslessFlag24Bit;
    case 32: return kAppleLosslessFlag32Bit;
    default: return 0;
    }
}

// Returns fewer than `n` bytes, or none, when the file is shorter than `n` or cannot be opened;
// callers compare the whole result, so a short read never matches.
std::string headBytes(const std::filesystem::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(std::size_t(in.gcount()));
    return s;
}

// A demuxer name can list several formats ("mov,mp4,m4a,…"), so only the part before the first
// comma is compared. WAV and RF64 share a demuxer and are told apart by the first four bytes. AIFF
// and AIFC are told apart by bytes 8–11. The MP3 demuxer also carries MP1 and MP2 streams. An
// unknown demuxer gives 0.
FourCC fileTypeFor(const AVFormatContext* fmt, const AVCodecParameters* par, const std::filesystem::path& path) {
    std::string name = fmt->iformat->name;
    name = name.substr(0, name.find(','));
    if (name == "wav") return headBytes(path, 4) == "RF64" ? kAudioFileRF64Type : kAudioFileWAVEType;
    if (name == "aiff") {
        const std::string head = headBytes(path, 12);
        return head.size() == 12 && head.compare(8, 4, "AIFC") == 0 ? kAudioFileAIFCType : kAudioFileAIFFType;
    }
    if (name == "caf") return kAudioFileCAFType;
    if (name == "mp3") {
        if (par->codec_id == AV_CODEC_ID_MP2) return kAudioFileMP2Type;
        if (par->codec_id == AV_CODEC_ID_MP1) return kAudioFileMP1Type;
        return kAudioFileMP3Type;
    }
    if (name == "mov") {
        const AVDictionaryEntry* brand = av_dict_get(fmt->metadata, "major_brand", nullptr, 0);
        const std::string b = brand ? brand->value : "";
        // `rfind(x, 0) == 0` is a starts-with test on the major brand. A missing brand falls
        // through to the generic MPEG-4 type.
        if (b.rfind("M4A", 0) == 0 || b.rfind("M4B", 0) == 0 || b.rfind("M4P", 0) == 0) return kAudioFileM4AType;
        if (b.rfind("qt", 0) == 0) return kAudioFileQuickTimeType;
        if (b.rfind("3g", 0) == 0) return kAudioFile3GPType;
        return kAudioFileMPEG4Type;
    }
    if (name == "aac") return kAudioFileAAC_ADTSType;
    if (name == "flac") return kAudioFileFLACType;
    if (name == "ac3" || name == "eac3") return kAudioFileAC3Type;
    if (name == "amr") return kAudioFileAMRType;
    if (name == "au") return kAudioFileNextType;
    return 0;
}

// The first extension the demuxer lists for its format ("flac", "ogg"); Opus in Ogg is ".opus".
std::string usualExtensionFor(const AVFormatContext* fmt, const AVCodecParameters* par) {
    // A demuxer that lists no extensions gives "".
    std::string name = fmt->iformat->name;
    if (name == "ogg" && par->codec_id == AV_CODEC_ID_OPUS) return "opus";
    const std::string listed = fmt->iformat->extensions ? fmt->iformat->extensions : "";
    return listed.substr(0, listed.find(','));
}

// Packets that decode to more (or fewer) samples than the file holds in frames:
// one entry per packet of the stream, in file order.
struct PacketInfo {
    std::int64_t pos;       // byte position, -1 when unknown
    std::int64_t ts;        // demuxer timestamp in the stream's time base
    std::int64_t outStart;  // file frame of the first sample kept from this packet
    std::int32_t duration;  // samples the packet decodes to
    std::int32_t skipStart; // decoded samples dropped at its start (encoder delay)
    std::int32_t skipEnd;   // and at its end (padding)
};

// Appends `count` samples from `from` of a decoded frame of `frameChannels`
// channels to the file's `out.size()` channels, mapped as client channels are:
// a frame whose layout differs from the file's never reads past its buffers.
template <class T>
void convertSamples(const AVFrame* f, int frameChannels, int from, int count, std::vector<std::vector<float>>& out,
                    float scale, float offset, bool planar) {
    // The output channel count is `out.size()`, the file's channels, while `frameChannels` is what
    // this frame carries. An output channel with no source (`src < 0`) is filled with silence
    // instead of being read. Packed data interleaves channels, so sample i of channel src sits at
    // (from + i) × frameChannels + src.
    const int channels = int(out.size());
    for (int c = 0; c < channels; ++c) {
        auto& dst = out[std::size_t(c)];
        const std::size_t base = dst.size();
        dst.resize(base + std::size_t(count));
        float* d = dst.data() + base;
        const int src = ffmpeg::sourceChannelFor(c, frameChannels);
        if (src < 0) {
            std::fill_n(d, count, 0.0f);
        } else if (planar) {
            const T* s = reinterpret_cast<const T*>(f->extended_data[src]) + from;
            for (int i = 0; i < count; ++i) d[i] = (float(s[i]) + offset) * scale;
        } else {
            const T* s = reinterpret_cast<const T*>(f->extended_data[0]) + std::size_t(from) * frameChannels + src;
            for (int i = 0; i < count; ++i) d[i] = (float(s[std::size_t(i) * frameChannels]) + offset) * scale;
        }
    }
}

// Linear PCM as the decoder gives it, read straight from the file's bytes: each
// sample reaches the same integer or float type and the same scaling as above, so
// the floats are bit for bit those of a decoded read.
// 64-bit integers, which no writer makes, stay with the decoder.
enum class RawPcm { U8, S8, S16LE, S16BE, S24LE, S24BE, S32LE, S32BE, F32LE, F32BE, F64LE, F64BE, None };

// Anything that is not one of these twelve layouts, 64-bit integers included, gives None and stays
// on the decoder path.
RawPcm rawPcmFor(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_U8: return RawPcm::U8;
    case AV_CODEC_ID_PCM_S8: return RawPcm::S8;
    case AV_CODEC_ID_PCM_S16LE: return RawPcm::S16LE;
    case AV_CODEC_ID_PCM_S16BE: return RawPcm::S16BE;
    case AV_CODEC_ID_PCM_S24LE: return RawPcm::S24LE;
    case AV_CODEC_ID_PCM_S24BE: return RawPcm::S24BE;
    case AV_CODEC_ID_PCM_S32LE: return RawPcm::S32LE;
    case AV_CODEC_ID_PCM_S32BE: return RawPcm::S32BE;
    case AV_CODEC_ID_PCM_F32LE: return RawPcm::F32LE;
    case AV_CODEC_ID_PCM_F32BE: return RawPcm::F32BE;
    case AV_CODEC_ID_PCM_F64LE: return RawPcm::F64LE;
    case AV_CODEC_ID_PCM_F64BE: return RawPcm::F64BE;
    default: return RawPcm::None;
    }
}

// `load` returns the sample's bits as an unsigned integer and `T(...)` reinterprets them as the
// signed type. For example, S16 bits 0x8000 become int16 −32768, and × 1/32768 gives −1.0.
template <class T, class Load>
void convertRaw(const std::uint8_t* raw, std::size_t frames, std::size_t frameBytes, float* d, std::size_t stride,
                float scale, float offset, Load load) {
    for (std::size_t i = 0; i < frames; ++i) d[i * stride] = (float(T(load(raw + i * frameBytes))) + offset) * scale;
}

// One channel of `frames` raw frames into d, every `stride` floats.
void convertRawChannel(RawPcm kind, const std::uint8_t* raw, std::size_t frames, std::size_t frameBytes, float* d,
                       std::size_t stride) {
    // Shifting the 24-bit value into the top of 32 bits lets the int32 cast carry its sign and
    // puts it on the 2^31 scale. For example, 0x800000 becomes 0x80000000, which is −2^31, which
    // is −1.0.
    auto u32 = [](std::uint32_t v) { return v; };
    switch (kind) {
    case RawPcm::U8:
        // (v − 128) / 128: byte 0 gives −1.0, 128 gives 0.0, 255 gives 0.9921875.
        convertRaw<std::uint8_t>(raw, frames, frameBytes, d, stride, 1.0f / 128, -128, [](const std::uint8_t* p) { return *p; });
        break;
    case RawPcm::S8:  // the decoder gives signed bytes as unsigned ones
        // Flipping the top bit turns a signed byte into the unsigned form the U8 formula expects.
        // For example, signed −128 (0x80) becomes 0x00, which gives −1.0.
        convertRaw<std::uint8_t>(raw, frames, frameBytes, d, stride, 1.0f / 128, -128,
                                 [](const std::uint8_t* p) { return std::uint8_t(*p ^ 0x80); });
        break;
    case RawPcm::S16LE:
        convertRaw<std::int16_t>(raw, frames, frameBytes, d, stride, 1.0f / 32768, 0, [](const std::uint8_t* p) { return AV_RL16(p); });
        break;
    case RawPcm::S16BE:
        convertRaw<std::int16_t>(raw, frames, frameBytes, d, stride, 1.0f / 32768, 0, [](const std::uint8_t* p) { return AV_RB16(p); });
        break;
    case RawPcm::S24LE:
        convertRaw<std::int32_t>(raw, frames, frameBytes, d, stride, 1.0f / 2147483648.0f, 0,
                                 [&](const std::uint8_t* p) { return u32(AV_RL24(p)) << 8; });
        break;
    case RawPcm::S24BE:
        convertRaw<std::int32_t>(raw, frames, frameBytes, d, stride, 1.0f / 2147483648.0f, 0,
                                 [&](const std::uint8_t* p) { return u32(AV_RB24(p)) << 8; });
        break;
    case RawPcm::S32LE:
        convertRaw<std::int32_t>(raw, frames, frameBytes, d, stride, 1.0f / 2147483648.0f, 0,
                                 [](const std::uint8_t* p) { return AV_RL32(p); });
        break;
    case RawPcm::S32BE:
        convertRaw<std::int32_t>(raw, frames, frameBytes, d, stride, 1.0f / 2147483648.0f, 0,
                                 [](const std::uint8_t* p) { return AV_RB32(p); });
        break;
    case RawPcm::F32LE:
    case RawPcm::F32BE: {
        const bool big = kind == RawPcm::F32BE;
        // The bits are loaded as an integer in the file's byte order and reinterpreted as a float,
        // so each value passes through unchanged.
        convertRaw<float>(raw, frames, frameBytes, d, stride, 1.0f, 0, [big](const std::uint8_t* p) {
            return std::bit_cast<float>(std::uint32_t(big ? AV_RB32(p) : AV_RL32(p)));
        });
        break;
    }
    case RawPcm::F64LE:
    case RawPcm::F64BE: {
        const bool big = kind == RawPcm::F64BE;
        // The double is read in the same way and then narrowed to float, as the decoded path
        // narrows it.
        convertRaw<double>(raw, frames, frameBytes, d, stride, 1.0f, 0, [big](const std::uint8_t* p) {
            return std::bit_cast<double>(std::uint64_t(big ? AV_RB64(p) : AV_RL64(p)));
        });
        break;
    }
    case RawPcm::None: break;
    }
}

std::string demuxerName(const AVFormatContext* fmt) {
    const std::string name = fmt->iformat->name;
    return name.substr(0, name.find(','));
}

// These three containers store PCM frames back to back; the direct path and the probe shortcut are
// limited to them.
bool isRawPcmContainer(const AVFormatContext* fmt) {
    const std::string name = demuxerName(fmt);
    return name == "wav" || name == "aiff" || name == "caf";
}

// A raw PCM container whose streams are all raw PCM with their rate and channels.
bool describedByHeader(const AVFormatContext* fmt) {
    // True only when every stream is audio in a raw layout with a positive rate and channel count.
    // One stream of any other kind keeps the full analysis.
    if (!isRawPcmContainer(fmt) || fmt->nb_streams == 0) return false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || rawPcmFor(par->codec_id) == RawPcm::None ||
            par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
            return false;
    }
    return true;
}

// 16-bit little-endian samples, all channels in file order, to float as
// convertRawChannel gives them: the conversion and the power-of-two scale are exact.
void convertS16LE(const std::uint8_t* raw, std::size_t count, float* d) {
    // Converts eight samples per SSE2 iteration. Unpacking a vector with itself puts each 16-bit
    // sample in both halves of a 32-bit lane, and the arithmetic shift right by 16 then
    // sign-extends it. An int16 converts to float exactly and the power-of-two scale is exact, so
    // each result matches the scalar path. The last count % 8 samples, or all of them without
    // SSE2, go through convertRawChannel.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 32768);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(d + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    convertRawChannel(RawPcm::S16LE, raw + 2 * i, count - i, 2, d + i, 1);
}

// Bytes read from the file at once on the direct path.
constexpr std::size_t kDirectReadBytes = 256 * 1024;

}  // namespace

struct AudioFileReader::Impl {
    std::filesystem::path path;
    // A file still being written, read through our own I/O that waits for its bytes.
    std::shared_ptr<GrowingFile> growing;
    // Open only while a path still needs it: the direct reader's pread or a growing file's readIo.
    // Otherwise it is closed at the end of openFile.
    int fd = -1;
    AVIOContext* io = nullptr;
    // Byte offset of the custom I/O; readIo advances it and seekIo sets it.
    std::uint64_t ioPos = 0;
    const std::atomic<bool>* interrupt = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    AVStream* st = nullptr;
    int streamIndex = -1;

    AudioStreamDescription fileFmt;
    AudioStreamDescription client;
    FourCC fileType = 0;
    std::string usualExtension;
    // In file frames. Every path clips decoded output to it except a streamed compressed file,
    // whose length is only an estimate.
    std::int64_t length = 0;
    // -1 when the header or container gives no length, or when that length was estimated from the
    // bit rate.
    std::int64_t declared = -1;
    std::int64_t bitRate = 0;
    int channels = 0;
    int rate = 0;

    // Linear PCM: timestamps are exact and the length follows from the data size.
    bool pcm = false;
    std::int64_t startTs = 0;
    // Byte offset of the first PCM packet; -1 when the demuxer gave no position, which rules out
    // the direct path.
    std::int64_t dataStart = -1;
    int blockAlign = 0;
    // Linear PCM whose frames lie back to back in the file (WAV, AIFF, CAF) is read
    // from the file directly at the file's rate: frame f at dataStart + f * blockAlign.
    bool direct = false;
    RawPcm rawKind = RawPcm::None;
    std::vector<std::uint8_t> raw;
    // Everything else: a packet index from a scan of the file.
    std::vector<PacketInfo> index;
    bool posIncreasing = true;
    bool byteSeek = false;
    int preroll = 0;
    // Index entry expected for the next demuxed packet. Once a seek has run, the next packet must
    // be found in the index by its byte position.
    std::int64_t nextPacket = 0;  // -1: identify the next packet by its position
    // The packet a seek aimed at. A packet identified past it means the demuxer overshot, and
    // decodeMore restarts from packet 0.
    std::int64_t identifyLimit = 0;
    // Restarts from the first packet since a packet was last taken; a damaged file
    // can land elsewhere every time.
    int restarts = 0;

    // Decoding state.
    bool demuxEnd = false;
    bool flushSent = false;
    bool resamplerFlushed = false;
    bool rateChanged = false;  // the stream changed its rate: it ends there
    int decodeErrors = 0;
    // File frame of the next decoded sample; used for frames that carry no usable pts.
    std::int64_t seqPos = 0;
    // File frame set by seek(); appendFrame drops every decoded sample before it.
    std::int64_t discardBefore = 0;
    std::vector<std::vector<float>> fileBuf;  // planar, file rate, file channels
    std::size_t fileOff = 0;
    std::vector<std::vector<float>> rateBuf;  // planar, client rate
    std::size_t rateOff = 0;
    // Position in client frames, at the client rate. Both read paths start from it, and the direct
    // path also reads at it.
    std::int64_t clientPos = 0;
    bool demuxed = false;  // packets were read since the open or the last seek

    // The format context is closed first. The custom I/O context and its buffer are separate
    // allocations and are freed after it, because the context used them.
    ~Impl() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        if (fd >= 0) ::close(fd);
    }

    bool streaming() const { return growing != nullptr; }
    // Decoded frames past the length are dropped, but a streamed compressed file's length is an estimate.
    std::int64_t decodeLimit() const {
        return streaming() && !pcm ? std::numeric_limits<std::int64_t>::max() : length;
    }
    int readIo(std::uint8_t* buf, int size);
    std::int64_t seekIo(std::int64_t offset, int whence);
    Status openGrowing();
    Status estimateLength();

    // Compares the client rate as an integer with the file's integer rate; client rate 0 counts as
    // no conversion.
    bool resampling() const { return client.sampleRate != 0 && int(client.sampleRate) != rate; }

    Status openFile();
    void describe();
    Status measurePcm();
    void checkDirect();
    Result<std::uint32_t> readDirect(std::uint32_t frames, float* const* buffers);
    Status scanPackets();
    Status decodeScan();
    bool seekToPacket(std::size_t j);
    std::int64_t findByPos(std::int64_t pos) const;
    void resetDecoding();
    Result<bool> decodeMore();
    bool appendFrame();
    Result<bool> refillResampled();
    Status setupResampler();
};

// Order matters. The custom I/O must be in `fmt->pb` before avformat_open_input. Stream info must
// be found before the decoder is set up. The length is measured before the direct check, which
// uses `dataStart`, `blockAlign` and `length`.
Status AudioFileReader::Impl::openFile() {
    ffmpeg::quietLogging();
    // FFmpeg would wait in open() on a FIFO: only regular files are handed to it.
    auto look = files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!look) return makeError("Could not open " + path.string() + ": " + look.error().message, look.error().code);
    fd = *look;
    AVDictionary* opts = nullptr;
    // Only the file protocol and the listed audio demuxers may be used, whatever the file's
    // contents claim.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", ffmpeg::kAudioDemuxers, 0);
    fmt = avformat_alloc_context();
    if (!fmt) return makeError("Out of memory");
    // A growing file is read through readIo and seekIo. With `fmt->pb` already set,
    // avformat_open_input uses that I/O instead of opening the path itself.
    if (streaming()) {
        // Its streams are learnt from the first second, so the open waits for no more.
        av_dict_set(&opts, "analyzeduration", "1000000", 0);
        Status s = openGrowing();
        if (!s) {
            av_dict_free(&opts);
            return s;
        }
    }
    // The "file:" prefix keeps a colon in a file name from naming a protocol.
    const std::string url = "file:" + path.string();
    int r = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        // avformat_open_input frees the context when it fails, so the pointer is cleared and the
        // destructor never closes it again.
        fmt = nullptr;
        return makeError("Could not open " + path.string() + ": " + ffmpeg::errorString(r), AVUNERROR(r));
    }
    // Raw PCM in WAV, AIFF or CAF is wholly described by its header; the stream
    // analysis would otherwise read megabytes ahead before the first sample.
    if (describedByHeader(fmt)) fmt->probesize = 32;
    if ((r = avformat_find_stream_info(fmt, nullptr)) < 0)
        return makeError("Could not read the streams of " + path.string() + ": " + ffmpeg::errorString(r));
    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) return makeError("No audio stream that can be decoded in " + path.string());
    // Packets of every other stream are discarded by the demuxer, so the loops below mostly see
    // the chosen stream.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
    st = fmt->streams[streamIndex];
    channels = st->codecpar->ch_layout.nb_channels;
    rate = st->codecpar->sample_rate;
    if (channels <= 0 || rate <= 0) return makeError("The audio stream of " + path.string() + " has no format");
    // A header's rate beyond any real one would only make the converter allocate without end.
    if (rate > kMaxSampleRate)
        return makeError("The audio stream of " + path.string() + " declares an implausible rate");

    dec = avcodec_alloc_context3(codec);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!dec || !pkt || !frame) return makeError("Out of memory");
    // Delay and padding are cut from the packet index; a decoder that cut its own
    // (Opus' pre-skip) would cut them twice.
    // A streamed file has no index: there the decoder cuts them.
    if (!streaming()) dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if ((r = avcodec_parameters_to_context(dec, st->codecpar)) < 0 || (r = avcodec_open2(dec, codec, nullptr)) < 0)
        return makeError("Could not open the decoder for " + path.string() + ": " + ffmpeg::errorString(r));

    fileBuf.assign(std::size_t(channels), {});
    describe();
    // A length guessed from the bit rate and the file size declares nothing.
    if (!streaming() && fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            declared = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            declared = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, AVRational{1, rate});
    }
    pcm = isPcmCodec(st->codecpar->codec_id) && pcmTraits(st->codecpar->codec_id).ok;
    // PCM length comes from the data size. A streamed compressed file's length comes from its
    // header. Any other compressed file is scanned packet by packet.
    Status s = pcm ? measurePcm() : streaming() ? estimateLength() : scanPackets();
    if (!s) return s;
    // A growing file's bytes come through the waiting I/O only.
    if (pcm && !streaming()) checkDirect();
    if (!direct && !streaming()) {
        ::close(fd);
        fd = -1;
    }
    // Until setClientFormat is called, reads give interleaved float32 at the file's own rate and
    // channel count.
    client = AudioStreamDescription::float32(rate, std::uint32_t(channels), true);
    return {};
}

// The I/O context takes the buffer only when it is created. If creation fails the buffer is freed
// here. There is no write callback and the write flag is 0.
Status AudioFileReader::Impl::openGrowing() {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer)
        io = avio_alloc_context(
            buffer, kIoBufferBytes, 0, this,
            [](void* self, std::uint8_t* buf, int size) { return static_cast<Impl*>(self)->readIo(buf, size); },
            nullptr,
            [](void* self, std::int64_t offset, int whence) { return static_cast<Impl*>(self)->seekIo(offset, whence); });
    if (!io) {
        av_free(buffer);
        return makeError("Out of memory");
    }
    fmt->pb = io;
    return {};
}

int AudioFileReader::Impl::readIo(std::uint8_t* buf, int size) {
    const std::uint64_t pos = ioPos;
    const GrowingFile::Extent now = growing->extent();
    // Reading on from the last byte there waits for the next ones. A read that starts
    // past them is a look at the end (a footer, tags, the length), which comes last:
    // the demuxer is told there is nothing, as with a file cut short.
    if (now.state == GrowingFile::State::Growing && pos > now.size) return AVERROR_EOF;
    // Blocks until at least one byte at `pos` exists, the file leaves the growing state, or the
    // interrupt flag turns true.
    const GrowingFile::Extent e = growing->waitFor(pos + 1, interrupt);
    if (e.size <= pos) {
        switch (e.state) {
        case GrowingFile::State::Failed: return AVERROR(EIO);
        case GrowingFile::State::Closed: return AVERROR_EXIT;
        case GrowingFile::State::Complete: return AVERROR_EOF;
        // Interrupted, or on the main thread, which never waits.
        case GrowingFile::State::Growing: return interrupt && interrupt->load() ? AVERROR_EXIT : AVERROR_EOF;
        }
    }
    // Never asks pread for more than the bytes known to exist, even if the file on disk is longer.
    const auto want = std::min<std::uint64_t>(std::uint64_t(size), e.size - pos);
    const ssize_t n = ::pread(fd, buf, std::size_t(want), off_t(pos));
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    ioPos += std::uint64_t(n);
    return int(n);
}

// A size query and SEEK_END both need the final size; while it is unknown (negative) they answer
// ENOSYS. AVSEEK_FORCE is masked off. A seek past the current size is accepted, and readIo then
// decides what a read there gives.
std::int64_t AudioFileReader::Impl::seekIo(std::int64_t offset, int whence) {
    const std::int64_t total = growing->totalSize();
    if (whence & AVSEEK_SIZE) return total >= 0 ? total : AVERROR(ENOSYS);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = std::int64_t(ioPos) + offset; break;
    case SEEK_END:
        if (total < 0) return AVERROR(ENOSYS);
        to = total + offset;
        break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    ioPos = std::uint64_t(to);
    return to;
}

// A streamed compressed file is not scanned: its header tells the length, exactly or as an estimate.
Status AudioFileReader::Impl::estimateLength() {
    const AVRational frameBase{1, rate};
    std::int64_t frames = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        frames = av_rescale_q(st->duration, st->time_base, frameBase);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        frames = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, frameBase);
    if (frames <= 0) return makeError("Could not tell the length of " + path.string() + " from its start");
    length = frames;
    return {};
}

// For PCM, bytesPerFrame is bits/8 × channels (24-bit stereo gives 6), and the bit rate is rate ×
// channels × bits. For compressed data the codec's bit rate is used, then the container's, then 0.
void AudioFileReader::Impl::describe() {
    const AVCodecParameters* par = st->codecpar;
    AudioStreamDescription d;
    d.sampleRate = rate;
    d.channelsPerFrame = std::uint32_t(channels);
    if (isPcmCodec(par->codec_id) && pcmTraits(par->codec_id).ok) {
        const int bits = av_get_bits_per_sample(par->codec_id);
        d.formatID = kAudioFormatLinearPCM;
        d.formatFlags = pcmTraits(par->codec_id).flags;
        d.bitsPerChannel = std::uint32_t(bits);
        d.framesPerPacket = 1;
        d.bytesPerFrame = std::uint32_t(bits / 8 * channels);
        d.bytesPerPacket = d.bytesPerFrame;
        bitRate = std::int64_t(rate) * channels * bits;
    } else {
        d.formatID = formatIDFor(par->codec_id);
        if (par->codec_id == AV_CODEC_ID_ALAC || par->codec_id == AV_CODEC_ID_FLAC)
            d.formatFlags = losslessDepthFlag(par->bits_per_raw_sample ? par->bits_per_raw_sample
                                                                       : par->bits_per_coded_sample);
        else if (par->codec_id == AV_CODEC_ID_AAC)
            d.formatFlags = par->profile >= 0 ? std::uint32_t(par->profile + 1) : 2;
        d.framesPerPacket = std::uint32_t(std::max(0, par->frame_size));
        if (d.framesPerPacket == 0) {
            // Used when the codec parameters give no frame size: 1152 for MP2/MP3, 1024 for AAC,
            // 4096 for ALAC; otherwise it stays 0.
            if (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2) d.framesPerPacket = 1152;
            else if (par->codec_id == AV_CODEC_ID_AAC) d.framesPerPacket = 1024;
            else if (par->codec_id == AV_CODEC_ID_ALAC) d.framesPerPacket = 4096;
        }
        bitRate = par->bit_rate > 0 ? par->bit_rate : std::max<std::int64_t>(0, fmt->bit_rate);
    }
    fileFmt = d;
    fileType = fileTypeFor(fmt, par, path);
    usualExtension = usualExtensionFor(fmt, par);
}

// Reads one packet only to learn where the data starts and its first timestamp, then seeks back.
// The length is the smaller of the declared frames and the whole frames the file holds after
// `dataStart`. For example, a 1,000,044-byte file with data at 44 and 4-byte frames holds 250,000
// frames. An empty data section gives length 0.
Status AudioFileReader::Impl::measurePcm() {
    // The header's frame count, cut back to the data the file really holds.
    const AVRational frameBase{1, rate};
    std::int64_t declared = st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, frameBase) : -1;
    int r = av_read_frame(fmt, pkt);
    if (r == AVERROR_EOF) {
        length = 0;
        return {};
    }
    if (r < 0) return makeError("Could not read " + path.string() + ": " + ffmpeg::errorString(r));
    dataStart = pkt->pos;
    startTs = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : 0;
    av_packet_unref(pkt);
    // Falls back to bits/8 × channels when the header gives no block alignment.
    blockAlign = st->codecpar->block_align > 0 ? st->codecpar->block_align
                                                : av_get_bits_per_sample(st->codecpar->codec_id) / 8 * channels;
    const std::int64_t size = avio_size(fmt->pb);
    std::int64_t present = -1;
    if (dataStart >= 0 && size > 0 && blockAlign > 0) present = (size - dataStart) / blockAlign;
    if (declared < 0) declared = present;
    // If either figure is unknown the other is used; if both are unknown the open fails.
    length = present >= 0 ? std::min(declared, present) : declared;
    if (length < 0) return makeError("Could not tell the length of " + path.string());
    if (av_seek_frame(fmt, streamIndex, startTs, AVSEEK_FLAG_BACKWARD) < 0)
        return makeError("Could not seek in " + path.string());
    return {};
}

// The direct path is taken only where the demuxer itself would find the last
// frame at the place the arithmetic gives: a file with a gap, a second data chunk
// or a header that overstates its data stays with the demuxer.
void AudioFileReader::Impl::checkDirect() {
    rawKind = rawPcmFor(st->codecpar->codec_id);
    const int sampleBytes = av_get_bits_per_sample(st->codecpar->codec_id) / 8;
    if (!isRawPcmContainer(fmt) || rawKind == RawPcm::None || dataStart < 0 ||
        blockAlign != sampleBytes * channels || fd < 0)
        return;
    if (length > 0) {
        const std::int64_t last = length - 1;
        const std::int64_t ts = startTs + av_rescale_q(last, AVRational{1, rate}, st->time_base);
        bool found = false;
        if (av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
            while (av_read_frame(fmt, pkt) >= 0) {
                const bool ours = pkt->stream_index == streamIndex;
                found = ours && pkt->pos == dataStart + last * blockAlign && pkt->size >= blockAlign;
                av_packet_unref(pkt);
                if (ours) break;
            }
        }
        if (av_seek_frame(fmt, streamIndex, startTs, AVSEEK_FLAG_BACKWARD) < 0 || !found) return;
    }
    direct = true;
    // The read buffer is cut to a whole number of frames: with 6-byte frames, 262144 bytes become
    // 262140.
    raw.resize(kDirectReadBytes - kDirectReadBytes % std::size_t(blockAlign));
}

// Reads at `clientPos`, never beyond `length`. A pread that returns part of a frame keeps only the
// whole frames; the next pread starts again at the first missing frame. EINTR retries. A read of
// zero frames ends the call with the frames done so far.
Result<std::uint32_t> AudioFileReader::Impl::readDirect(std::uint32_t frames, float* const* buffers) {
    const int outCh = int(client.channelsPerFrame);
    const bool interleaved = !client.isNonInterleaved();
    const std::size_t frameBytes = std::size_t(blockAlign);
    std::uint32_t done = 0;
    while (done < frames) {
        const std::int64_t left = length - clientPos;
        if (left <= 0) break;
        const std::size_t want = std::size_t(
            std::min<std::int64_t>({std::int64_t(frames - done), left, std::int64_t(raw.size() / frameBytes)}));
        const ssize_t got = ::pread(fd, raw.data(), want * frameBytes, dataStart + clientPos * std::int64_t(frameBytes));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return makeError("Could not read " + path.string() + ": " + std::strerror(errno), errno);
        const std::size_t n = std::size_t(got) / frameBytes;
        if (n == 0) break;  // the file was cut short after it was opened
        // When the client is interleaved with the file's channel count and the data is 16-bit
        // little-endian, the file's samples are already in output order and are converted as one
        // run.
        if (interleaved && outCh == channels && rawKind == RawPcm::S16LE) {
            convertS16LE(raw.data(), n * std::size_t(channels), buffers[0] + std::size_t(done) * std::size_t(outCh));
            done += std::uint32_t(n);
            clientPos += std::int64_t(n);
            continue;
        }
        for (int c = 0; c < outCh; ++c) {
            const int src = ffmpeg::sourceChannelFor(c, channels);
            float* d = interleaved ? buffers[0] + std::size_t(done) * std::size_t(outCh) + std::size_t(c) : buffers[c] + done;
            const std::size_t stride = interleaved ? std::size_t(outCh) : 1;
            if (src < 0) {
                for (std::size_t i = 0; i < n; ++i) d[i * stride] = 0.0f;
                continue;
            }
            const int sampleBytes = blockAlign / channels;
            // Each channel starts `src` samples into the frame; stepping by frameBytes reaches the
            // same channel in the next frame.
            convertRawChannel(rawKind, raw.data() + std::size_t(src) * std::size_t(sampleBytes), n, frameBytes, d, stride);
        }
        done += std::uint32_t(n);
        clientPos += std::int64_t(n);
    }
    return done;
}

// Walks every packet of the stream once to build the index, then rewinds. A packet's duration
// comes from its own timestamp duration, else from the codec and packet size. If any packet's
// duration stays unknown, every duration is recounted by decoding. The length is the sum of the
// samples each packet keeps after its skips.
Status AudioFileReader::Impl::scanPackets() {
    const AVRational frameBase{1, rate};
    const bool isOgg = std::string(fmt->iformat->name) == "ogg";
    bool unknownDuration = false;
    int r;
    while ((r = av_read_frame(fmt, pkt)) >= 0) {
        if (pkt->stream_index != streamIndex) {
            av_packet_unref(pkt);
            continue;
        }
        PacketInfo p{};
        p.pos = pkt->pos;
        p.ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        std::int64_t d = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, frameBase) : 0;
        if (d <= 0) d = av_get_audio_frame_duration2(st->codecpar, pkt->size);
        if (d <= 0) unknownDuration = true;
        p.duration = std::int32_t(std::max<std::int64_t>(0, d));
        std::size_t sdSize = 0;
        // FFmpeg's skip-samples side data starts with two little-endian 32-bit counts: samples to
        // drop at the start and at the end.
        if (const std::uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sdSize); sd && sdSize >= 8) {
            p.skipStart = std::int32_t(AV_RL32(sd));
            p.skipEnd = std::int32_t(AV_RL32(sd + 4));
        }
        // Ogg gives the last packet's duration already cut to the final granule and the cut as padding.
        if (isOgg) p.duration += p.skipEnd;
        // A packet the demuxer marks for discard keeps none of its samples.
        if (pkt->flags & AV_PKT_FLAG_DISCARD) p.skipStart = p.duration;
        // Any unknown or non-increasing position turns off the binary search in findByPos.
        if (!index.empty() && (p.pos < 0 || p.pos <= index.back().pos)) posIncreasing = false;
        index.push_back(p);
        av_packet_unref(pkt);
    }
    if (r != AVERROR_EOF) return makeError("Could not read " + path.string() + ": " + ffmpeg::errorString(r));
    // A Vorbis stream's first packet only primes the decoder's window: it gives no samples.
    if (st->codecpar->codec_id == AV_CODEC_ID_VORBIS && !index.empty()) index.front().duration = 0;
    // Ogg and demuxers flagged against byte seeks fall back to timestamp seeks.
    byteSeek = !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) && !isOgg;
    switch (st->codecpar->codec_id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    // Seeks start this many packets early so the decoder's state is rebuilt before the target
    // packet. With preroll 4, a target in packet 10 starts decoding at packet 6.
    case AV_CODEC_ID_MP1: preroll = 10; break;  // the bit reservoir reaches back several frames
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC: preroll = 0; break;
    default: preroll = 4; break;
    }
    if (!index.empty() && !seekToPacket(0)) return makeError("Could not seek in " + path.string());
    nextPacket = 0;
    if (unknownDuration) {
        Status s = decodeScan();
        if (!s) return s;
    }
    // outStart is the running total of kept samples. For example, three 1024-sample packets with
    // 576 skipped at the start and 200 at the end keep 448, 1024 and 824. Their outStart values
    // are 0, 448 and 1472, and the length is 2296.
    std::int64_t out = 0;
    for (auto& p : index) {
        p.outStart = out;
        const std::int64_t kept = std::int64_t(p.duration) - p.skipStart - p.skipEnd;
        out += std::max<std::int64_t>(0, kept);
    }
    length = out;
    return {};
}

// For streams whose packets do not tell their duration: decode once and count.
Status AudioFileReader::Impl::decodeScan() {
    // Each packet's pts is set to its index number, so a decoded frame's pts names the packet it
    // came from and its samples are added to that entry. A frame whose pts is out of range is not
    // counted.
    for (auto& p : index) p.duration = 0;
    std::int64_t i = 0;
    bool eof = false;
    for (;;) {
        int r = avcodec_receive_frame(dec, frame);
        if (r == 0) {
            if (frame->pts >= 0 && frame->pts < std::int64_t(index.size())) index[std::size_t(frame->pts)].duration += frame->nb_samples;
            av_frame_unref(frame);
            continue;
        }
        if (r == AVERROR_EOF) break;
        if (r != AVERROR(EAGAIN)) continue;
        if (eof) break;
        r = av_read_frame(fmt, pkt);
        if (r < 0) {
            eof = true;
            // At end of input a null packet drains the decoder. After that no more packets are
            // read, and the loop ends when the decoder reports EOF.
            avcodec_send_packet(dec, nullptr);
            continue;
        }
        if (pkt->stream_index == streamIndex) {
            pkt->pts = pkt->dts = i++;
            avcodec_send_packet(dec, pkt);
        }
        av_packet_unref(pkt);
    }
    avcodec_flush_buffers(dec);
    if (!index.empty() && !seekToPacket(0)) return makeError("Could not seek in " + path.string());
    nextPacket = 0;
    return {};
}

// Binary search needs positions that strictly increase; otherwise every entry is checked. Gives -1
// for an unknown position or a position not in the index.
std::int64_t AudioFileReader::Impl::findByPos(std::int64_t pos) const {
    if (pos < 0) return -1;
    if (posIncreasing) {
        auto it = std::lower_bound(index.begin(), index.end(), pos,
                                   [](const PacketInfo& p, std::int64_t v) { return p.pos < v; });
        return it != index.end() && it->pos == pos ? std::int64_t(it - index.begin()) : -1;
    }
    for (std::size_t i = 0; i < index.size(); ++i)
        if (index[i].pos == pos) return std::int64_t(i);
    return -1;
}

bool AudioFileReader::Impl::seekToPacket(std::size_t j) {
    const PacketInfo& p = index[j];
    int r = -1;
    // A byte seek lands exactly on the packet when the format allows it. Otherwise a backward
    // timestamp seek lands at or before the packet.
    if (byteSeek && p.pos >= 0) r = av_seek_frame(fmt, streamIndex, p.pos, AVSEEK_FLAG_BYTE);
    if (r < 0 && p.ts != AV_NOPTS_VALUE) r = av_seek_frame(fmt, streamIndex, p.ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) return false;
    nextPacket = -1;
    identifyLimit = std::int64_t(j);
    return true;
}

// Leaves `seqPos`, `discardBefore` and `clientPos` alone; seek() sets them right after.
void AudioFileReader::Impl::resetDecoding() {
    avcodec_flush_buffers(dec);
    demuxEnd = false;
    flushSent = false;
    resamplerFlushed = false;
    rateChanged = false;
    for (auto& b : fileBuf) b.clear();
    fileOff = 0;
    for (auto& b : rateBuf) b.clear();
    rateOff = 0;
}

// Decodes until at least one sample lands in fileBuf; false at the end of the stream.
Result<bool> AudioFileReader::Impl::decodeMore() {
    for (;;) {
        if (rateChanged) return false;
        int r = avcodec_receive_frame(dec, frame);
        if (r == 0) {
            const bool added = appendFrame();
            av_frame_unref(frame);
            if (added) return true;
            continue;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            ++decodeErrors;  // a damaged packet: skip it, as a player would
            continue;
        }
        if (demuxEnd) {
            if (flushSent) return false;
            flushSent = true;
            avcodec_send_packet(dec, nullptr);
            continue;
        }
        r = av_read_frame(fmt, pkt);
        if (r == AVERROR_EOF) {
            demuxEnd = true;
            continue;
        }
        if (r < 0) return makeError("Could not read " + path.string() + ": " + ffmpeg::errorString(r));
        if (pkt->stream_index != streamIndex) {
            av_packet_unref(pkt);
            continue;
        }
        demuxed = true;
        if (!pcm && !streaming()) {
            std::int64_t idx = nextPacket;
            // The packet is taken to be the next one in sequence unless that is unknown or its
            // byte position disagrees with the index; then it is looked up by position. Right
            // after a seek, an unknown packet or one past the target means the demuxer overshot.
            // Decoding then restarts from packet 0, at most three times before failing.
            if (idx < 0 || idx >= std::int64_t(index.size()) ||
                (pkt->pos >= 0 && index[std::size_t(idx)].pos >= 0 && index[std::size_t(idx)].pos != pkt->pos)) {
                const std::int64_t found = findByPos(pkt->pos);
                if (nextPacket < 0 && (found < 0 || found > identifyLimit)) {
                    // The demuxer landed elsewhere than asked: start over from the first packet.
                    av_packet_unref(pkt);
                    if (++restarts > 3 || !seekToPacket(0)) return makeError("Could not seek in " + path.string());
                    continue;
                }
                if (found >= 0) idx = found;
            }
            if (idx < 0) idx = 0;
            nextPacket = idx + 1;
            restarts = 0;
            // Delay and padding are applied here from the index, so the decoder must not apply them too.
            av_packet_shrink_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 0);
            pkt->flags &= ~AV_PKT_FLAG_DISCARD;
            // Setting pts to the index number lets appendFrame find the packet's skips and output
            // position from the decoded frame.
            pkt->pts = pkt->dts = idx;
        }
        r = avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) ++decodeErrors;
    }
}

// Places a decoded frame on the file timeline, trims it, and appends the part inside
// [discardBefore, decodeLimit) to fileBuf. For example, after a seek to 5000 a packet with
// outStart 4608 and 1024 kept samples gives lo 5000 and hi 5632, so 632 samples are copied from
// sample 392. Returns false when nothing was added.
bool AudioFileReader::Impl::appendFrame() {
    if (frame->sample_rate > 0 && frame->sample_rate != rate) {
        // A FLAC stream's header fixes its rate: a frame that tells another one is
        // damaged, and is passed over as a damaged packet is.
        if (st->codecpar->codec_id == AV_CODEC_ID_FLAC) {
            ++decodeErrors;
            return false;
        }
        // Later frames at another rate are not decoded: decodeMore reports the end of the stream
        // from here on.
        rateChanged = true;
        return false;
    }
    if (frame->ch_layout.nb_channels <= 0) return false;
    const int nb = frame->nb_samples;
    int keepFrom = 0, keepTo = nb;
    std::int64_t pos = seqPos;
    if (pcm) {
        // PCM frames are placed by their exact timestamps, measured from the stream's first
        // packet.
        if (frame->pts != AV_NOPTS_VALUE) pos = av_rescale_q(frame->pts - startTs, st->time_base, AVRational{1, rate});
    } else if (frame->pts >= 0 && frame->pts < std::int64_t(index.size())) {
        const PacketInfo& p = index[std::size_t(frame->pts)];
        keepFrom = std::min(nb, p.skipStart);
        keepTo = std::max(keepFrom, nb - p.skipEnd);
        pos = p.outStart;
    }
    // Updated before clipping, so a following frame without usable pts still lands right after
    // this one.
    seqPos = pos + (keepTo - keepFrom);
    const std::int64_t lo = std::max(pos, discardBefore);
    const std::int64_t hi = std::min(pos + (keepTo - keepFrom), decodeLimit());
    if (hi <= lo) return false;
    const int from = keepFrom + int(lo - pos);
    const int frameChannels = frame->ch_layout.nb_channels;
    const int count = int(hi - lo);
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    // The packed form is taken so one switch covers planar and packed layouts; each format's scale
    // matches the direct path's.
    switch (av_get_packed_sample_fmt(AVSampleFormat(frame->format))) {
    case AV_SAMPLE_FMT_U8: convertSamples<std::uint8_t>(frame, frameChannels, from, count, fileBuf, 1.0f / 128, -128, planar); break;
    case AV_SAMPLE_FMT_S16: convertSamples<std::int16_t>(frame, frameChannels, from, count, fileBuf, 1.0f / 32768, 0, planar); break;
    case AV_SAMPLE_FMT_S32:
        convertSamples<std::int32_t>(frame, frameChannels, from, count, fileBuf, 1.0f / 2147483648.0f, 0, planar);
        break;
    case AV_SAMPLE_FMT_S64:
        convertSamples<std::int64_t>(frame, frameChannels, from, count, fileBuf, 1.0f / 9223372036854775808.0f, 0, planar);
        break;
    case AV_SAMPLE_FMT_FLT: convertSamples<float>(frame, frameChannels, from, count, fileBuf, 1.0f, 0, planar); break;
    case AV_SAMPLE_FMT_DBL: convertSamples<double>(frame, frameChannels, from, count, fileBuf, 1.0f, 0, planar); break;
    default: return false;
    }
    return true;
}

// Rebuilt on every client format change. With equal rates there is no converter and reads come
// straight from fileBuf.
Status AudioFileReader::Impl::setupResampler() {
    swr_free(&swr);
    if (!resampling()) return {};
    int r = 0;
    swr = ffmpeg::makeResampler(channels, rate, int(client.sampleRate), &r);
    if (!swr) return makeError("Could not set up the sample-rate converter: " + ffmpeg::errorString(r));
    rateBuf.assign(std::size_t(channels), {});
    rateOff = 0;
    return {};
}

// Decodes more and converts all of fileBuf at once, appending the output to rateBuf. When decoding
// has nothing left, one call with no input drains the converter's tail. The next call with nothing
// left returns false. The output room is the converter's own estimate plus 16 frames. rateBuf is
// trimmed back to the frames really produced.
Result<bool> AudioFileReader::Impl::refillResampled() {
    auto more = decodeMore();
    if (!more.ok()) return more.error();
    const std::size_t avail = fileBuf[0].size() - fileOff;
    std::vector<const std::uint8_t*> in(static_cast<std::size_t>(channels));
    std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
    if (avail == 0 && resamplerFlushed) return false;
    const int cap = swr_get_out_samples(swr, int(avail)) + 16;
    for (int c = 0; c < channels; ++c) {
        auto& b = rateBuf[std::size_t(c)];
        in[std::size_t(c)] = reinterpret_cast<const std::uint8_t*>(fileBuf[std::size_t(c)].data() + fileOff);
        b.resize(b.size() + std::size_t(cap));
        out[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(b.data() + b.size() - std::size_t(cap));
    }
    const int got = avail > 0 ? swr_convert(swr, out.data(), cap, in.data(), int(avail))
                              : swr_convert(swr, out.data(), cap, nullptr, 0);
    if (avail == 0) resamplerFlushed = true;
    for (auto& b : rateBuf) b.resize(b.size() - std::size_t(cap) + std::size_t(std::max(0, got)));
    for (auto& b : fileBuf) b.clear();
    fileOff = 0;
    if (got < 0) return makeError("Could not convert the sample rate: " + ffmpeg::errorString(got));
    return true;
}

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

// The waiting I/O is used only when the file is registered as still growing at open.
Result<std::unique_ptr<AudioFileReader>> AudioFileReader::open(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (auto g = GrowingFile::find(path); g && g->extent().state == GrowingFile::State::Growing) impl->growing = std::move(g);
    Status s = impl->openFile();
    if (!s) return s.error();
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(impl)));
}

const AudioStreamDescription& AudioFileReader::fileFormat() const { return impl_->fileFmt; }
FourCC AudioFileReader::fileType() const { return impl_->fileType; }

const std::string& AudioFileReader::usualExtension() const { return impl_->usualExtension; }
std::int64_t AudioFileReader::lengthFrames() const { return impl_->length; }
std::int64_t AudioFileReader::declaredFrames() const { return impl_->declared; }
std::int64_t AudioFileReader::bitRate() const { return impl_->bitRate; }
const AudioStreamDescription& AudioFileReader::clientFormat() const { return impl_->client; }
std::int64_t AudioFileReader::tell() const { return impl_->clientPos; }
void AudioFileReader::setInterruptFlag(const std::atomic<bool>* flag) { impl_->interrupt = flag; }

// Keeps the place in the file across a rate change by scaling the client position. For example,
// frame 44100 at 44100 Hz becomes 48000 at 48000 Hz. A requested rate of 0 selects the file's
// rate.
Status AudioFileReader::setClientFormat(const AudioStreamDescription& c) {
    if (!c.isFloat() || c.bitsPerChannel != 32 || c.channelsPerFrame == 0)
        return makeError("The client format must be 32-bit float linear PCM");
    if (c.sampleRate < 0) return makeError("The client sample rate is negative");
    const std::int64_t pos = impl_->clientPos;
    const double oldRate = impl_->resampling() ? impl_->client.sampleRate : impl_->rate;
    impl_->client = AudioStreamDescription::float32(c.sampleRate > 0 ? c.sampleRate : impl_->rate, c.channelsPerFrame,
                                                    !c.isNonInterleaved());
    Status s = impl_->setupResampler();
    if (!s) return s;
    // Keep the place in the file across a change of rate.
    const double newRate = impl_->resampling() ? impl_->client.sampleRate : impl_->rate;
    return seek(std::int64_t(double(pos) * newRate / oldRate));
}

// `frame` is in client frames and is turned into file frames: 48000 at a 48000 Hz client over a
// 44100 Hz file gives 44100. The target is clipped to the length. Every decoded sample before the
// target is then dropped by appendFrame, so whatever the seek below reaches, output starts at the
// target.
Status AudioFileReader::seek(std::int64_t frame) {
    Impl& m = *impl_;
    if (frame < 0) return makeError("Cannot seek before the start");
    std::int64_t target = m.resampling() ? std::int64_t(double(frame) * m.rate / m.client.sampleRate) : frame;
    target = std::min(target, m.length);
    m.resetDecoding();
    m.discardBefore = target;
    m.clientPos = frame;
    if (m.swr && swr_init(m.swr) < 0) return makeError("Could not reset the sample-rate converter");
    // The direct reader reads at clientPos itself, so nothing in the demuxer needs to move.
    if (m.direct && !m.resampling()) {
        m.seqPos = target;
        return {};
    }
    if (m.pcm) {
        const std::int64_t ts = m.startTs + av_rescale_q(target, AVRational{1, m.rate}, m.st->time_base);
        // A failed seek to the timestamp falls back to the stream start; `discardBefore` still
        // skips ahead to the target.
        if (av_seek_frame(m.fmt, m.streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(m.fmt, m.streamIndex, m.startTs, AVSEEK_FLAG_BACKWARD) < 0)
            return makeError("Could not seek in " + m.path.string());
        m.seqPos = target;
        return {};
    }
    if (m.streaming()) {
        // No index: decode from the start, dropping what comes before the target.
        if (m.demuxed) {
            const std::int64_t start = m.st->start_time != AV_NOPTS_VALUE ? m.st->start_time : 0;
            if (av_seek_frame(m.fmt, m.streamIndex, start, AVSEEK_FLAG_BACKWARD) < 0)
                return makeError("Could not seek in " + m.path.string());
            m.demuxed = false;
        }
        m.seqPos = 0;
        return {};
    }
    if (m.index.empty()) return {};
    // Finds k, the last packet whose outStart is at or before the target. j backs up `preroll`
    // packets from it. If seeking to j fails, packet 0 is tried.
    auto it = std::upper_bound(m.index.begin(), m.index.end(), target,
                               [](std::int64_t v, const PacketInfo& p) { return v < p.outStart; });
    const std::size_t k = it == m.index.begin() ? 0 : std::size_t(it - m.index.begin()) - 1;
    const std::size_t j = k > std::size_t(m.preroll) ? k - std::size_t(m.preroll) : 0;
    if (!m.seekToPacket(j) && !m.seekToPacket(0)) return makeError("Could not seek in " + m.path.string());
    m.seqPos = m.index[j].outStart;
    return {};
}

Result<std::uint32_t> AudioFileReader::read(std::uint32_t frames, float* const* buffers) {
    Impl& m = *impl_;
    // The direct path bypasses the decode buffers whenever no rate conversion is needed.
    if (m.direct && !m.resampling()) return m.readDirect(frames, buffers);
    const int outCh = int(m.client.channelsPerFrame);
    const bool interleaved = !m.client.isNonInterleaved();
    std::uint32_t done = 0;
    while (done < frames) {
        // With rate conversion the client takes frames from rateBuf, otherwise from fileBuf. Both
        // are planar with one vector per file channel, and channel mapping happens only in this
        // copy.
        auto& buf = m.resampling() ? m.rateBuf : m.fileBuf;
        std::size_t& off = m.resampling() ? m.rateOff : m.fileOff;
        const std::size_t avail = buf[0].size() - off;
        if (avail > 0) {
            const std::uint32_t n = std::uint32_t(std::min<std::size_t>(avail, frames - done));
            for (int c = 0; c < outCh; ++c) {
                const int src = ffmpeg::sourceChannelFor(c, m.channels);
                const float* s = src >= 0 ? buf[std::size_t(src)].data() + off : nullptr;
                if (interleaved) {
                    float* d = buffers[0] + std::size_t(done) * outCh + c;
                    for (std::uint32_t i = 0; i < n; ++i) d[std::size_t(i) * outCh] = s ? s[i] : 0.0f;
                } else {
                    float* d = buffers[c] + done;
                    if (s) std::memcpy(d, s, n * sizeof(float));
                    else std::memset(d, 0, n * sizeof(float));
                }
            }
            off += n;
            done += n;
            continue;
        }
        // Buffers are emptied before the refill because decodeMore and refillResampled append to
        // them.
        for (auto& b : buf) b.clear();
        off = 0;
        auto more = m.resampling() ? m.refillResampled() : m.decodeMore();
        if (!more.ok()) return more.error();
        // The end of the stream returns the frames copied so far, which may be fewer than asked
        // for or none.
        if (!more.value()) break;
    }
    m.clientPos += done;
    return done;
}

}  // namespace sb
