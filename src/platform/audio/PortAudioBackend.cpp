/*
 * Plays the engine's render function through PortAudio's default devices, using a null backend to
 * keep time until the device stream runs. start() launches the null backend at once and queues the
 * device opening on a serial device queue. A generation counter, bumped by every start and stop,
 * lets a queued or half-finished open see that it is stale and close what it opened. Once the
 * stream has started, the null backend is stopped and deviceLive_ is set. Until the owner reports
 * the device active, the PortAudio callback writes silence instead of rendering.
 */
#include "platform/audio/PortAudioBackend.h"

#include <portaudio.h>

#include <cstring>

#include "platform/audio/AlsaCaptureVolume.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace sb {

struct PortAudioBackend::Stream {
    PaStream* stream = nullptr;
    PortAudioBackend* owner = nullptr;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    AudioBackend::RenderFunction render;
};

namespace {

// PortAudio is initialised lazily, once, and only from the device queue.
bool gPaInitialised = false;  // device queue only

int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) {
    auto* s = static_cast<PortAudioBackend::Stream*>(user);
    auto** out = static_cast<float**>(output);
    // Silence here keeps the device from calling render while the null backend may still be
    // calling it.
    if (!s->owner->deviceActive()) {
        for (std::uint32_t c = 0; c < s->outputChannels; ++c) std::memset(out[c], 0, frames * sizeof(float));
        return paContinue;
    }
    // Without an input stream the input pointer is null, so the channel count passed is 0.
    s->render(static_cast<const float* const*>(input), input ? s->inputChannels : 0, out, s->outputChannels,
              std::uint32_t(frames));
    return paContinue;
}

}  // namespace

PortAudioBackend::PortAudioBackend() : deviceQueue_(DispatchQueue::createSerial("audio.device")) {}

PortAudioBackend::~PortAudioBackend() {
    running_ = false;
    deviceLive_ = false;
    {
        std::lock_guard lock(nullMutex_);
        null_.stop();
    }
    // On a serial queue this close runs after any open or close already queued, and it holds the
    // destructor until the close is done.
    deviceQueue_->sync([this] { closeOnDeviceQueue(); });
}

Status PortAudioBackend::start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) {
    if (running_) stop();
    render_ = std::move(render);
    running_ = true;
    // This start's number; a queued open proceeds only while it is still current.
    const std::uint64_t gen = ++generation_;
    Status s;
    {
        std::lock_guard lock(nullMutex_);
        // The lock is taken because the device queue may stop the null backend at the same moment.
        s = null_.start(config, render_, device);
    }
    // A null backend that refuses the format, such as a zero rate or zero frames, means the device
    // is not tried either.
    if (!s) {
        running_ = false;
        return s;
    }
    deviceQueue_->async([this, gen, config, render = render_, device] { openOnDeviceQueue(gen, config, render, device); });
    return {};
}

AlsaCaptureVolume* PortAudioBackend::captureVolume() const {
    if (!captureVolumeLooked_) {
        captureVolumeLooked_ = true;
        captureVolume_ = AlsaCaptureVolume::open();
    }
    return captureVolume_.get();
}

std::optional<float> PortAudioBackend::deviceInputGain() const {
    if (auto* v = captureVolume()) return v->volume();
    return std::nullopt;
}

bool PortAudioBackend::setDeviceInputGain(float gain) {
    auto* v = captureVolume();
    return v && v->setVolume(gain);
}

void PortAudioBackend::stop() {
    running_ = false;
    deviceLive_ = false;
    ++generation_;
    {
        std::lock_guard lock(nullMutex_);
        null_.stop();
    }
    deviceQueue_->async([this] { closeOnDeviceQueue(); });
}

void PortAudioBackend::openOnDeviceQueue(std::uint64_t generation, AudioBackendConfig config, RenderFunction render,
                                         DeviceFunction device) {
    // A stop or a newer start since this open was queued makes it stale.
    if (generation != generation_.load()) return;
    closeOnDeviceQueue();
    if (!gPaInitialised) {
        PaError e = Pa_Initialize();
        if (e != paNoError) {
            logf("PortAudio: could not initialise: %s", Pa_GetErrorText(e));
            return;
        }
        gPaInitialised = true;
    }
    const PaDeviceIndex outDev = Pa_GetDefaultOutputDevice();
    // Without an output device, the null backend keeps running.
    if (outDev == paNoDevice) {
        logLine("PortAudio: no output device; the engine keeps time without sound");
        return;
    }
    const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(outDev);
    const PaDeviceIndex inDev = config.inputChannels ? Pa_GetDefaultInputDevice() : paNoDevice;
    const PaDeviceInfo* inInfo = inDev != paNoDevice ? Pa_GetDeviceInfo(inDev) : nullptr;

    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->render = render;
    PaStreamParameters out{};
    out.device = outDev;
    // The requested count is capped at the device's maximum, and a result of 0 ends the open
    // below.
    out.channelCount = int(std::min<std::uint32_t>(config.outputChannels, std::uint32_t(outInfo->maxOutputChannels)));
    out.sampleFormat = paFloat32 | paNonInterleaved;
    out.suggestedLatency = outInfo->defaultLowOutputLatency;
    PaStreamParameters in{};
    if (inInfo && inInfo->maxInputChannels > 0) {
        in.device = inDev;
        in.channelCount = int(std::min<std::uint32_t>(config.inputChannels, std::uint32_t(inInfo->maxInputChannels)));
        in.sampleFormat = paFloat32 | paNonInterleaved;
        in.suggestedLatency = inInfo->defaultLowInputLatency;
    }
    if (out.channelCount < 1) return;

    // The engine's rate first; a device that refuses it runs at its own rate.
    double rates[2] = {config.sampleRate, outInfo->defaultSampleRate};
    // A second rate is tried only when following the hardware and the default differs. For
    // example, an engine rate of 48000 against a device default of 44100 tries 48000, then 44100.
    const int rateCount = config.followHardwareRate && outInfo->defaultSampleRate != config.sampleRate ? 2 : 1;
    PaError err = paNoError;
    double rate = 0;
    for (int r = 0; r < rateCount && !stream->stream; ++r) {
        // For each rate, the stream is tried with input first and then output-only. A device that
        // refuses input still plays, and the first success ends both loops.
        for (int withInput = in.channelCount > 0 ? 1 : 0; withInput >= 0 && !stream->stream; --withInput) {
            err = Pa_OpenStream(&stream->stream, withInput ? &in : nullptr, &out, rates[r], config.framesPerBuffer,
                                paNoFlag, paCallback, stream.get());
            if (err == paNoError) {
                rate = rates[r];
                stream->inputChannels = withInput ? std::uint32_t(in.channelCount) : 0;
            } else {
                // The pointer is kept null so both loop conditions see the failure.
                stream->stream = nullptr;
            }
        }
    }
    if (!stream->stream) {
        logf("PortAudio: could not open the device: %s; the engine keeps time without sound", Pa_GetErrorText(err));
        return;
    }
    stream->outputChannels = std::uint32_t(out.channelCount);
    stream_ = std::move(stream);
    if (generation != generation_.load()) return closeOnDeviceQueue();
    err = Pa_StartStream(stream_->stream);
    if (err != paNoError) {
        logf("PortAudio: could not start the device: %s", Pa_GetErrorText(err));
        return closeOnDeviceQueue();
    }
    {
        std::lock_guard lock(nullMutex_);
        // Rechecked under the lock that start() holds around null_.start(). This way a null
        // backend launched by a newer start is not stopped here.
        if (generation != generation_.load()) return closeOnDeviceQueue();
        // Stopping joins the pacing thread, so its last render has returned before the device may
        // render.
        null_.stop();
        deviceLive_ = true;
    }
    logf("PortAudio: playing through \"%s\" at %g Hz", outInfo->name, rate);
    AudioDeviceInfo info;
    info.sampleRate = rate;
    info.framesPerBuffer = config.framesPerBuffer;
    info.inputAvailable = stream_->inputChannels > 0;
    info.name = outInfo->name;
    // Unlike the null backend, the device info reaches the callback on the main run loop.
    if (device) RunLoop::main().post([device, info] { device(info); });
}

void PortAudioBackend::closeOnDeviceQueue() {
    if (!stream_) return;
    // Cleared first so the callback writes silence while the stream is aborted.
    deviceLive_ = false;
    // Aborting ends the stream without waiting for queued buffers to play.
    Pa_AbortStream(stream_->stream);
    Pa_CloseStream(stream_->stream);
    stream_.reset();
}

}  // namespace sb
