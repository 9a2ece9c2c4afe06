#pragma once
#include <memory>
#include <vector>

#include "platform/audio/AudioFileWriter.h"

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVStream;
struct AVPacket;
struct AVFrame;
}

namespace sb {

// M4A files with AAC or Apple Lossless, through FFmpeg's encoders and its ipod
// muxer, the I/O on an AudioFileSink. The encoder opens with the first write (or
// at close), so its bit rate can be set until then.
class FFmpegAudioWriter : public AudioFileWriter {
public:
    // Fragmented: an empty movie header, then a fragment about every second, each
    // on disk once cut; closing rewrites the file in the usual layout.
    static Result<std::unique_ptr<AudioFileWriter>> create(const std::filesystem::path& path, FourCC fileType,
                                                           const AudioStreamDescription& fileFormat,
                                                           bool fragmented = false);
    ~FFmpegAudioWriter() override;

    Status setEncodeBitRate(std::uint32_t bitsPerSecond) override;
    std::uint32_t encodeBitRate() const override { return bitRate_; }

protected:
    Status writeFileFrames(const float* const* planar, std::uint32_t frames) override;
    Status finish() override;

private:
    FFmpegAudioWriter(FourCC fileType, const AudioStreamDescription& fileFormat, std::unique_ptr<AudioFileSink> sink);
    Status start();
    Status encodeFrame(int frames);
    Status drain();
    Status sinkError(int r, const char* what);
    void release();

    std::unique_ptr<AudioFileSink> sink_;
    std::filesystem::path path_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    // Rewrites the closed fragmented file in the usual layout, with the encoder's
    // delay and the exact length in its edit list.
    Status unfragment(int delay);

    bool started_ = false;
    bool fragmented_ = false;
    std::uint32_t bitRate_ = 128000;
    int encoderBits_ = 16;
    std::int64_t pts_ = 0;
    std::vector<std::vector<float>> pending_;  // planar samples waiting for a full encoder frame
};

}  // namespace sb
