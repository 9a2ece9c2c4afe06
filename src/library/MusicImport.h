#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sb {
class DispatchQueue;
}

// One song of the music library converted into the library: WAVE, 16-bit signed
// little-endian interleaved stereo at 44,100 Hz, named "Artist - Title.wav" in the
// folder under a free name chosen when the file is done. The work runs chunk by chunk
// on its own serial queue "mediaInputQueue" into a temporary file of its own; progress
// and the end are handed to the main run loop.
class MusicImport : public std::enable_shared_from_this<MusicImport> {
    struct Passkey {};

public:
    // 44,100 frames x 2 channels x 2 bytes.
    static constexpr double kBytesPerSecond = 176400;

    struct Song {
        std::filesystem::path path;
        std::string artist;
        std::string title;
    };
    enum class Outcome { Imported, Cancelled, Failed };
    struct End {
        Outcome outcome = Outcome::Failed;
        std::filesystem::path path;  // the new file, when imported
        std::string message;         // what went wrong, when failed
    };
    using Progress = std::function<void(double)>;
    using Finished = std::function<void(const End&)>;

    // Starts at once; progress and finished run on the main run loop (finished once).
    static std::shared_ptr<MusicImport> start(Song song, std::filesystem::path folder, Progress progress,
                                              Finished finished);
    MusicImport(Passkey, Song song, std::filesystem::path folder, Progress progress, Finished finished);

    // Any thread: the import stops at the next chunk, leaving no file behind.
    void cancel() { cancelled_.store(true); }
    // The file being written (empty before the writing starts and after the end).
    std::filesystem::path temporaryFile() const;

    // The share of the song done after that many bytes were written, for a song of that
    // many seconds; 0 while the length is unknown (0).
    static double progressFor(std::uint64_t bytesWritten, double duration);

private:
    void run();
    End convert();
    void post(std::function<void()> fn);

    Song song_;
    std::filesystem::path folder_;
    Progress progress_;
    Finished finished_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex tempMutex_;
    std::filesystem::path temp_;
    std::shared_ptr<sb::DispatchQueue> queue_;
};
