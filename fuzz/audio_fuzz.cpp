// The audio file reader on any bytes; the first byte picks the file's extension,
// as the library picks the reader by name.
#include <array>
#include <vector>

#include "FuzzSupport.h"
#include "platform/audio/AudioFileReader.h"

namespace {

constexpr std::array<const char*, 10> kExtensions = {"wav", "aif", "caf", "mp3", "m4a", "flac", "ogg", "aac", "opus", "wma"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto file = fuzz::workDir() / (std::string("in.") + kExtensions[data[0] % kExtensions.size()]);
    fuzz::writeFile(file, data + 1, size - 1);
    auto reader = sb::AudioFileReader::open(file);
    std::error_code ec;
    if (!reader) {
        std::filesystem::remove(file, ec);
        return 0;
    }
    auto& r = **reader;
    FUZZ_CHECK(r.lengthFrames() >= 0);
    const auto& format = r.fileFormat();
    FUZZ_CHECK(format.channelsPerFrame > 0 && format.sampleRate > 0);

    // Two channels, not interleaved, at the file's rate: as the waveform and the player read.
    constexpr std::uint32_t kChunk = 1024;
    if (r.setClientFormat(sb::AudioStreamDescription::float32(0, 2, false))) {
        std::vector<float> left(kChunk), right(kChunk);
        float* buffers[] = {left.data(), right.data()};
        for (int i = 0; i < 64; ++i) {
            auto n = r.read(kChunk, buffers);
            if (!n) break;
            FUZZ_CHECK(*n <= kChunk);
            if (*n < kChunk) break;
        }
        FUZZ_CHECK(r.tell() >= 0);
        if (r.seek(0)) FUZZ_CHECK(r.tell() == 0);
    }
    reader->reset();
    std::filesystem::remove(file, ec);
    return 0;
}
