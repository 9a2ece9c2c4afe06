/*
 * Turns big-endian four-character codes into text and checks that they are printable. Builds
 * 32-bit float PCM descriptions and completes AAC, Apple Lossless or linear PCM descriptions the
 * way an encoder would, rejecting anything else.
 */
#include "platform/audio/AudioStreamDescription.h"

namespace sb {

std::string fourCCToString(FourCC code) {
    std::string s(4, ' ');
    // Byte i comes from shift 24 - 8i, so fourCC("lpcm") yields 'l' from bits 24–31 first.
    for (int i = 0; i < 4; ++i) s[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

bool isPrintableFourCC(FourCC code) {
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (code >> (24 - 8 * i)) & 0xFF;
        // Printable ASCII is 0x20 through 0x7E; a space, as in "aac ", passes.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

AudioStreamDescription AudioStreamDescription::float32(double sampleRate, std::uint32_t channels, bool interleaved) {
    AudioStreamDescription d;
    d.sampleRate = sampleRate;
    d.formatID = kAudioFormatLinearPCM;
    d.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked | (interleaved ? 0 : kFormatFlagIsNonInterleaved);
    d.bitsPerChannel = 32;
    d.channelsPerFrame = channels;
    d.framesPerPacket = 1;
    // With interleaving, one frame holds every channel (stereo: 8 bytes); without it, each buffer
    // holds one channel, so a frame is 4 bytes.
    d.bytesPerFrame = interleaved ? 4 * channels : 4;
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

bool fillOutStreamDescription(AudioStreamDescription& d) {
    // Both compressed codecs share these limits: 7350 to 192000 Hz and 1 to 8 channels.
    const bool rateOk = d.sampleRate >= 7350 && d.sampleRate <= 192000;
    const bool channelsOk = d.channelsPerFrame >= 1 && d.channelsPerFrame <= 8;
    if (d.formatID == kAudioFormatMPEG4AAC) {
        // The AAC encoder knows the MPEG-4 rates up to 96 kHz only.
        if (!channelsOk || !rateOk || d.sampleRate > 96000) return false;
        d.formatFlags = 2;  // AAC LC object type
        d.framesPerPacket = 1024;
        // Compressed packets have no fixed byte or bit size, so these fields are zeroed.
        d.bytesPerPacket = 0;
        d.bytesPerFrame = 0;
        d.bitsPerChannel = 0;
        return true;
    }
    if (d.formatID == kAudioFormatAppleLossless) {
        // The flags are left as the caller set them, since for Apple Lossless they carry the
        // source bit depth.
        if (!channelsOk || !rateOk) return false;
        d.framesPerPacket = 4096;
        d.bytesPerPacket = 0;
        d.bytesPerFrame = 0;
        d.bitsPerChannel = 0;
        return true;
    }
    if (d.formatID == kAudioFormatLinearPCM) {
        if (d.channelsPerFrame == 0 || d.bitsPerChannel == 0) return false;
        // Rounds up to whole bytes: 16 bits gives 2 and 20 or 24 bits give 3, so 24-bit
        // interleaved stereo is 6 bytes per frame.
        const std::uint32_t bytes = (d.bitsPerChannel + 7) / 8;
        d.framesPerPacket = 1;
        d.bytesPerFrame = d.isNonInterleaved() ? bytes : bytes * d.channelsPerFrame;
        d.bytesPerPacket = d.bytesPerFrame;
        return true;
    }
    // Any other format ID returns false and leaves d untouched.
    return false;
}

}  // namespace sb
