#pragma once
#include <cstdint>
#include <string>

namespace sb {

// Four-character codes packed big-endian: the first character in the most significant byte.
using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&s)[5]) {
    return (FourCC(std::uint8_t(s[0])) << 24) | (FourCC(std::uint8_t(s[1])) << 16) |
           (FourCC(std::uint8_t(s[2])) << 8) | FourCC(std::uint8_t(s[3]));
}

// The four characters in reading order (non-printable bytes as they are).
std::string fourCCToString(FourCC code);
// True when all four bytes are printable ASCII.
bool isPrintableFourCC(FourCC code);

// Data formats.
inline constexpr FourCC kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr FourCC kAudioFormatMPEG4AAC = fourCC("aac ");
inline constexpr FourCC kAudioFormatAppleLossless = fourCC("alac");
inline constexpr FourCC kAudioFormatMPEGLayer1 = fourCC(".mp1");
inline constexpr FourCC kAudioFormatMPEGLayer2 = fourCC(".mp2");
inline constexpr FourCC kAudioFormatMPEGLayer3 = fourCC(".mp3");
inline constexpr FourCC kAudioFormatFLAC = fourCC("flac");
inline constexpr FourCC kAudioFormatOpus = fourCC("opus");
inline constexpr FourCC kAudioFormatAC3 = fourCC("ac-3");
inline constexpr FourCC kAudioFormatEnhancedAC3 = fourCC("ec-3");
inline constexpr FourCC kAudioFormatULaw = fourCC("ulaw");
inline constexpr FourCC kAudioFormatALaw = fourCC("alaw");
inline constexpr FourCC kAudioFormatIMA4 = fourCC("ima4");
inline constexpr FourCC kAudioFormatAMR = fourCC("samr");

// Linear PCM format flags.
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

// Apple Lossless source bit depth, kept in the format flags.
inline constexpr std::uint32_t kAppleLosslessFlag16Bit = 1;
inline constexpr std::uint32_t kAppleLosslessFlag20Bit = 2;
inline constexpr std::uint32_t kAppleLosslessFlag24Bit = 3;
inline constexpr std::uint32_t kAppleLosslessFlag32Bit = 4;

// File types.
inline constexpr FourCC kAudioFileWAVEType = fourCC("WAVE");
inline constexpr FourCC kAudioFileRF64Type = fourCC("RF64");
inline constexpr FourCC kAudioFileAIFFType = fourCC("AIFF");
inline constexpr FourCC kAudioFileAIFCType = fourCC("AIFC");
inline constexpr FourCC kAudioFileCAFType = fourCC("caff");
inline constexpr FourCC kAudioFileMP3Type = fourCC("MPG3");
inline constexpr FourCC kAudioFileMP2Type = fourCC("MPG2");
inline constexpr FourCC kAudioFileMP1Type = fourCC("MPG1");
inline constexpr FourCC kAudioFileM4AType = fourCC("m4af");
inline constexpr FourCC kAudioFileMPEG4Type = fourCC("mp4f");
inline constexpr FourCC kAudioFileAAC_ADTSType = fourCC("adts");
inline constexpr FourCC kAudioFileFLACType = fourCC("flac");
inline constexpr FourCC kAudioFileAC3Type = fourCC("ac-3");
inline constexpr FourCC kAudioFileNextType = fourCC("NeXT");
inline constexpr FourCC kAudioFileAMRType = fourCC("amrf");
inline constexpr FourCC kAudioFile3GPType = fourCC("3gpp");
inline constexpr FourCC kAudioFileQuickTimeType = fourCC("moov");

// One audio data format, the 40-byte record of the platform: rate, format ID,
// flags, packet and frame sizes, channels and bits per channel.
struct AudioStreamDescription {
    double sampleRate = 0;
    FourCC formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    bool isLinearPCM() const { return formatID == kAudioFormatLinearPCM; }
    bool isFloat() const { return isLinearPCM() && (formatFlags & kFormatFlagIsFloat); }
    bool isNonInterleaved() const { return formatFlags & kFormatFlagIsNonInterleaved; }

    bool operator==(const AudioStreamDescription&) const = default;

    // 32-bit float linear PCM, interleaved or not.
    static AudioStreamDescription float32(double sampleRate, std::uint32_t channels, bool interleaved = true);
};

static_assert(sizeof(AudioStreamDescription) == 40, "the stream description keeps its 40-byte layout");

// Fills in the packet and frame sizes of a compressed description whose format ID,
// rate and channels are set (and the flags for Apple Lossless), as an encoder would
// describe it. False when the codec cannot describe the format.
bool fillOutStreamDescription(AudioStreamDescription& d);

}  // namespace sb
