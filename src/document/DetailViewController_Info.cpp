// The info line: type, format, depth, rate and duration of the shown audio file.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "document/DetailViewController.h"
#include "document/MidiPlotter.h"
#include "document/WaveView.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/TypeIdentifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace {

// The format identifier's four characters, upper-cased, without surrounding spaces, dots and NULs.
std::string formatText(sb::FourCC formatID) {
    // The format code comes back as four characters, which are upper-cased and then trimmed at
    // both ends only, so a code such as "ab. " becomes "AB" while inner spaces or dots stay.
    std::string s = sb::fourCCToString(formatID);
    // The cast to unsigned char keeps std::toupper defined for bytes above 127, which would be
    // negative as plain char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto trim = [](char c) { return c == ' ' || c == '.' || c == '\0'; };
    while (!s.empty() && trim(s.front())) s.erase(s.begin());
    while (!s.empty() && trim(s.back())) s.pop_back();
    return s;
}

}  // namespace

// A linear search over the sixteen pairs, each code turned back into a FourCC for the comparison;
// any file type not in the table gets "(unknown)". Each code holds four characters plus the
// terminating NUL, hence the size 5.
std::string DetailViewController::typeLabel(sb::FourCC fileType) {
    static const struct {
        const char code[5];
        const char* label;
    } labels[] = {
        {"3gp2", "3GP2"}, {"3gpp", "3GP"},  {"AIFC", "AIFC"}, {"AIFF", "AIFF"}, {"MPG1", "MP1"},
        {"MPG2", "MP2"},  {"MPG3", "MP3"},  {"NeXT", "NeXT"}, {"Sd2f", "SD2"},  {"WAVE", "WAVE"},
        {"ac-3", "AC3"},  {"adts", "ADTS"}, {"amrf", "AMR"},  {"caff", "CAF"},  {"m4af", "M4A"},
        {"mp4f", "MP4"},
    };
    for (const auto& l : labels)
        if (sb::fourCC(l.code) == fileType) return l.label;
    return "(unknown)";
}

// Picks one depth text: lossless files map formatFlags 1 to 4 onto 16, 20, 24 or 32 bits, other
// formats use bitsPerChannel, and formats with no bit depth fall back to the bit rate in whole
// kb/s (128000 gives "128 kb/s"); with none of these it returns an empty string.
std::string DetailViewController::depthText(const AudioInfo& info) {
    char buf[32];
    const auto& f = info.format;
    if (f.formatID == sb::kAudioFormatAppleLossless) {
        static const int bits[] = {0, 16, 20, 24, 32};
        // Flags outside 1..4 show as " 0 bit" instead of indexing past the table; entry 0 is never
        // read.
        const int b = f.formatFlags >= 1 && f.formatFlags <= 4 ? bits[f.formatFlags] : 0;
        // The width of 2 pads single digits so that 8 shows as " 8 bit", lining up with "16 bit".
        std::snprintf(buf, sizeof buf, "%2d bit", b);
    } else if (f.bitsPerChannel != 0) {
        std::snprintf(buf, sizeof buf, "%2u bit", f.bitsPerChannel);
    } else if (info.bitRate != 0) {
        std::snprintf(buf, sizeof buf, "%u kb/s", static_cast<unsigned>(info.bitRate / 1000));
    } else {
        return "";
    }
    return buf;
}

// Minutes are not wrapped into hours: 125.5 s gives "02:05.500" and 3725 s gives "62:05.000".
std::string DetailViewController::durationText(double seconds) {
    // A negative or non-finite estimate shows as zero rather than as garbage.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const long long whole = static_cast<long long>(seconds);
    // The fraction is truncated, not rounded, so millis stays within 0..999 and never carries into
    // the seconds.
    const int millis = static_cast<int>((seconds - std::trunc(seconds)) * 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02d.%03d", whole / 60, static_cast<int>(whole % 60), millis);
    return buf;
}

// Builds three lines, such as "2 ch AIFF\n16 bit 44100 Hz\n02:05.500"; the format text is appended
// only when it is non-empty and differs from the type label, so a label is never shown twice.
std::string DetailViewController::infoLine(const AudioInfo& info) {
    std::string label = typeLabel(info.fileType);
    if (std::string format = formatText(info.format.formatID); !format.empty() && format != label)
        label += " " + format;
    char head[96];
    std::snprintf(head, sizeof head, "%u ch %s\n%s %g Hz\n", info.format.channelsPerFrame, label.c_str(),
                  depthText(info).c_str(), info.format.sampleRate);
    return head + durationText(info.duration);
}

// An open failure is passed on as the error; a negative bit rate is clamped to 0, which makes
// depthText skip its kb/s branch.
sb::Result<DetailViewController::AudioInfo> DetailViewController::readAudioInfo(const std::filesystem::path& path) {
    auto file = sb::AudioFile::openForReading(path);
    if (!file) return file.error();
    AudioInfo info;
    info.format = (*file)->fileDataFormat();
    info.fileType = (*file)->fileType();
    info.bitRate = std::max<std::int64_t>(0, (*file)->bitRate());
    info.duration = (*file)->duration();
    return info;
}

// Words are split on whitespace only, so "mpeg-4 AUDIO file" becomes "Mpeg-4 Audio File"; without
// a type or description the fixed "Unknown Type" is returned.
std::string DetailViewController::typeDescriptionForPath(const std::string& path) {
    std::string text;
    if (auto type = sb::uti::typeForPath(path)) text = sb::uti::typeDescription(*type);
    if (text.empty()) return "Unknown Type";
    // Each word starts with a capital and goes on in lower case.
    bool start = true;
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            start = true;
            continue;
        }
        c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return text;
}

// Returns false when there is no item or its audio info cannot be read, and true otherwise, even
// when there is no label to set.
bool DetailViewController::updateInfoLabelAnimated(bool animated) {
    if (!detailItem_) return false;
    std::string line;
    if (fileIsMIDI_ && midiPlotter_) {
        line = "MIDI file\n" + durationText(midiPlotter_->songLength());
    } else {
        auto info = readAudioInfo(*detailItem_);
        if (!info) return false;
        line = infoLine(*info);
        // Only exactly 44100 Hz and 16 bits count; audioCopy3 checks this flag, which is not
        // updated for MIDI files.
        fileIsLPCM_ = info->format.sampleRate == 44100 && info->format.bitsPerChannel == 16;
    }
    if (!infoLabel_) return true;
    // The closure holds its own copy of the label pointer and the text, because the transition can
    // run it after this call has returned.
    if (animated) {
        sb::View::transition(infoLabel_, 0.5, sb::AnimationOptionTransitionFlipFromTop,
                             [l = infoLabel_, line] { l->setText(line); });
    } else {
        infoLabel_->setText(line);
    }
    return true;
}
