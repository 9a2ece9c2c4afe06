/*
 * Wraps either a reader or a writer behind one interface: each factory fills exactly one of
 * `reader_` and `writer_`, and every method forwards to whichever is set. Calls that belong to the
 * other direction answer an error (read, seek, write, setEncodeBitRate) or a neutral value (-1, 0,
 * "", success). The path is kept for messages such as the destructor's log line.
 */
#include "platform/audio/AudioFile.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/foundation/Log.h"

namespace sb {

// A failure from the reader is passed back unchanged; no AudioFile exists unless the reader
// opened.
Result<std::unique_ptr<AudioFile>> AudioFile::openForReading(const std::filesystem::path& path) {
    auto r = AudioFileReader::open(path);
    if (!r.ok()) return r.error();
    std::unique_ptr<AudioFile> f(new AudioFile);
    f->path_ = path;
    f->reader_ = std::move(*r);
    return f;
}

// `take` is handed straight to the writer; an existing file at `path` is the writer's to replace.
Result<std::unique_ptr<AudioFile>> AudioFile::create(const std::filesystem::path& path, FourCC fileType,
                                                     const AudioStreamDescription& fileFormat, bool take) {
    auto w = AudioFileWriter::create(path, fileType, fileFormat, take);
    if (!w.ok()) return w.error();
    std::unique_ptr<AudioFile> f(new AudioFile);
    f->path_ = path;
    f->writer_ = std::move(*w);
    return f;
}

AudioFile::~AudioFile() {
    // Nobody is left to tell; a writer that must report its failure is closed with close().
    if (writer_ && !writer_->isClosed())
        if (auto s = writer_->close(); !s) logf("Could not close %s: %s", path_.c_str(), s.error().message.c_str());
}

const AudioStreamDescription& AudioFile::fileDataFormat() const {
    // Relies on one of the two being set; the private constructor is reached only through the
    // factories, which set one.
    return reader_ ? reader_->fileFormat() : writer_->fileFormat();
}

FourCC AudioFile::fileType() const { return reader_ ? reader_->fileType() : writer_->fileType(); }

std::string AudioFile::usualExtension() const { return reader_ ? reader_->usualExtension() : std::string(); }

// For a writer this grows with each write, so duration() and tell() follow the frames written.
std::int64_t AudioFile::lengthFrames() const { return reader_ ? reader_->lengthFrames() : writer_->framesWritten(); }

std::int64_t AudioFile::declaredFrames() const { return reader_ ? reader_->declaredFrames() : -1; }

double AudioFile::duration() const {
    const double rate = fileDataFormat().sampleRate;
    // A rate of 0 gives 0 seconds rather than a division by zero: 88200 frames at 44100 Hz give
    // 2.0.
    return rate > 0 ? double(lengthFrames()) / rate : 0.0;
}

std::int64_t AudioFile::bitRate() const {
    if (reader_) return reader_->bitRate();
    const auto& f = writer_->fileFormat();
    // Linear PCM is rate × channels × bits: 44100 × 2 × 16 = 1411200.
    if (f.isLinearPCM()) return std::int64_t(f.sampleRate * f.channelsPerFrame * f.bitsPerChannel);
    return writer_->encodeBitRate();
}

Status AudioFile::setClientFormat(const AudioStreamDescription& client) {
    return reader_ ? reader_->setClientFormat(client) : writer_->setClientFormat(client);
}

const AudioStreamDescription& AudioFile::clientFormat() const {
    return reader_ ? reader_->clientFormat() : writer_->clientFormat();
}

Status AudioFile::setEncodeBitRate(std::uint32_t bitsPerSecond) {
    if (!writer_) return makeError("The file is open for reading");
    return writer_->setEncodeBitRate(bitsPerSecond);
}

std::uint32_t AudioFile::encodeBitRate() const { return writer_ ? writer_->encodeBitRate() : 0; }

Result<std::uint32_t> AudioFile::read(std::uint32_t frames, float* const* buffers) {
    if (!reader_) return makeError("The file is open for writing");
    return reader_->read(frames, buffers);
}

Status AudioFile::seek(std::int64_t frame) {
    if (!reader_) return makeError("The file is open for writing");
    return reader_->seek(frame);
}

void AudioFile::setInterruptFlag(const std::atomic<bool>* flag) {
    // A file being written has no interrupt flag to honour, so the call does nothing there.
    if (reader_) reader_->setInterruptFlag(flag);
}

std::int64_t AudioFile::tell() const { return reader_ ? reader_->tell() : writer_->framesWritten(); }

Status AudioFile::write(std::uint32_t frames, const float* const* buffers) {
    if (!writer_) return makeError("The file is open for reading");
    return writer_->write(frames, buffers);
}

// A reader has nothing to flush, so closing it always succeeds.
Status AudioFile::close() { return writer_ ? writer_->close() : Status{}; }

}  // namespace sb
