/*
 * Helpers for the FFmpeg reader and writer: log output limited to errors once per process,
 * readable error text, and a planar float resampler built on soxr.
 */
#include "platform/audio/FFmpegSupport.h"

#include <mutex>

extern "C" {
#include <libavutil/opt.h>
}

namespace sb::ffmpeg {

void quietLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string errorString(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

SwrContext* makeResampler(int channels, int inRate, int outRate, int* err) {
    SwrContext* swr = nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    // Input and output share one channel layout and sample format, so only the rate changes.
    int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, outRate, &layout, AV_SAMPLE_FMT_FLTP, inRate, 0,
                                nullptr);
    av_channel_layout_uninit(&layout);
    if (r >= 0) r = av_opt_set(swr, "resampler", "soxr", 0);
    if (r >= 0) r = av_opt_set_double(swr, "precision", 20, 0);
    if (r >= 0) r = swr_init(swr);
    // Any failed step frees the context, stores its negative code in err if given, and returns
    // null.
    if (r < 0) {
        swr_free(&swr);
        if (err) *err = r;
        return nullptr;
    }
    return swr;
}

}  // namespace sb::ffmpeg
