#pragma once
// Shared bits of the FFmpeg-backed reader and writer.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <string>

namespace sb::ffmpeg {

// Demuxers of audio containers and raw audio streams; nothing that carries video.
inline constexpr const char* kAudioDemuxers = "wav,w64,aiff,caf,mp3,mov,aac,flac,ogg,ac3,eac3,amr,au,wv,ape,tta";

// Sets FFmpeg's own console output to errors only, once per process.
void quietLogging();
std::string errorString(int err);

// A planar float converter from one rate to another: the soxr engine at high
// precision, so nothing above the lower rate's band folds back audibly. Null
// (with the error in `err`) when it cannot be set up.
SwrContext* makeResampler(int channels, int inRate, int outRate, int* err = nullptr);

// Where channel `dst` of `dstChannels` takes its samples from a source of
// `srcChannels`: mono is copied into every channel, otherwise channels keep
// their index and surplus ones stay silent (-1). Nothing is mixed down.
inline int sourceChannelFor(int dst, int srcChannels) {
    if (srcChannels == 1) return 0;
    return dst < srcChannels ? dst : -1;
}

}  // namespace sb::ffmpeg
