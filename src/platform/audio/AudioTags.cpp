#include "platform/audio/AudioTags.h"

#include "platform/audio/FFmpegSupport.h"

namespace sb {

namespace {

std::string tag(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e && e->value ? e->value : "";
}

}  // namespace

Result<AudioTags> readAudioTags(const std::filesystem::path& path) {
    ffmpeg::quietLogging();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", ffmpeg::kAudioDemuxers, 0);
    AVFormatContext* fmt = nullptr;
    // The "file:" prefix keeps a colon in a file name from naming a protocol.
    const std::string url = "file:" + path.string();
    int r = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return makeError("Could not open " + path.string() + ": " + ffmpeg::errorString(r), AVUNERROR(r));
    AudioTags tags;
    // The streams as the header declares them; nothing is decoded to find out more.
    int stream = -1;
    for (unsigned i = 0; i < fmt->nb_streams && stream < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = int(i);
    if (stream < 0) {
        avformat_close_input(&fmt);
        return makeError("No audio stream in " + path.string());
    }
    // Containers keep tags either for the whole file or on the audio stream (Ogg).
    for (const AVDictionary* dict : {static_cast<const AVDictionary*>(fmt->metadata),
                                     static_cast<const AVDictionary*>(fmt->streams[stream]->metadata)}) {
        if (tags.artist.empty()) tags.artist = tag(dict, "artist");
        if (tags.title.empty()) tags.title = tag(dict, "title");
    }
    avformat_close_input(&fmt);
    return tags;
}

}  // namespace sb
