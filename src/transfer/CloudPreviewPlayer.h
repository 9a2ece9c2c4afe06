#pragma once
#include <functional>
#include <memory>
#include <string>

// The player of a cloud preview, fed by a temporary link. Its reports come on the
// main loop. The application sets the factory; without one no preview starts.
class CloudPreviewPlayer {
public:
    enum class Status { Unknown, ReadyToPlay, Failed };
    using Factory = std::function<std::shared_ptr<CloudPreviewPlayer>(const std::string& url)>;

    virtual ~CloudPreviewPlayer() = default;

    std::function<void(Status)> onStatusChange;
    // Played to the end / stopped by a failure before the end.
    std::function<void()> onDidFinish;
    std::function<void()> onDidFail;

    virtual Status status() const = 0;
    // Fills the buffers; `done` tells whether the preroll finished.
    virtual void preroll(std::function<void(bool finished)> done) = 0;
    virtual void cancelPendingPrerolls() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds; not a number while unknown.
    virtual double currentTime() const = 0;
    virtual double duration() const = 0;

    static void setFactory(Factory factory);
    // None without a factory.
    static std::shared_ptr<CloudPreviewPlayer> make(const std::string& url);
};
