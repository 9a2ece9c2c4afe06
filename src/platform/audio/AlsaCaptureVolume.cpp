/*
 * Opens an ALSA simple mixer on a control device, finds its "Capture" element at index 0 and
 * records that element's raw volume range, then converts between that range and fractions 0 to 1.
 * Mixer owns the mixer handle and closes it when destroyed, so each early null return in open
 * releases whatever was already opened. volume reads only the front-left channel; setVolume writes
 * one raw value to every capture channel.
 */
#include "platform/audio/AlsaCaptureVolume.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

namespace sb {

struct AlsaCaptureVolume::Mixer {
    snd_mixer_t* handle = nullptr;
    snd_mixer_elem_t* element = nullptr;
    long min = 0, max = 0;
    ~Mixer() {
        if (handle) snd_mixer_close(handle);
    }
};

std::unique_ptr<AlsaCaptureVolume> AlsaCaptureVolume::open(const std::string& device) {
    auto m = std::make_unique<Mixer>();
    if (snd_mixer_open(&m->handle, 0) < 0) return nullptr;
    if (snd_mixer_attach(m->handle, device.c_str()) < 0 || snd_mixer_selem_register(m->handle, nullptr, nullptr) < 0 ||
        snd_mixer_load(m->handle) < 0)
        return nullptr;
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, "Capture");
    m->element = snd_mixer_find_selem(m->handle, id);
    // An element that exists but has no capture volume is refused like a missing one.
    if (!m->element || !snd_mixer_selem_has_capture_volume(m->element)) return nullptr;
    // An empty or inverted range is refused here, so the range arithmetic never divides by zero.
    if (snd_mixer_selem_get_capture_volume_range(m->element, &m->min, &m->max) < 0 || m->max <= m->min) return nullptr;
    return std::unique_ptr<AlsaCaptureVolume>(new AlsaCaptureVolume(std::move(m)));
}

AlsaCaptureVolume::AlsaCaptureVolume(std::unique_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}
AlsaCaptureVolume::~AlsaCaptureVolume() = default;

float AlsaCaptureVolume::fractionOf(long value, long min, long max) {
    if (max <= min) return 0;
    // Example: value 48 in the range 0 to 64 gives 0.75; a value outside the range clamps to 0 or
    // 1.
    return std::clamp(float(double(value - min) / double(max - min)), 0.0f, 1.0f);
}

long AlsaCaptureVolume::valueOf(float fraction, long min, long max) {
    // NaN and infinite fractions fall back to min. Example: 0.5 in the range 0 to 63 gives
    // lround(31.5) = 32.
    if (max <= min || !std::isfinite(fraction)) return min;
    return min + std::lround(double(std::clamp(fraction, 0.0f, 1.0f)) * double(max - min));
}

float AlsaCaptureVolume::volume() const {
    // Changes made elsewhere (another mixer program) are read first.
    snd_mixer_handle_events(mixer_->handle);
    long value = 0;
    // A failed read is reported as silence (0), not as an error.
    if (snd_mixer_selem_get_capture_volume(mixer_->element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) return 0;
    return fractionOf(value, mixer_->min, mixer_->max);
}

bool AlsaCaptureVolume::setVolume(float fraction) {
    return snd_mixer_selem_set_capture_volume_all(mixer_->element, valueOf(fraction, mixer_->min, mixer_->max)) >= 0;
}

}  // namespace sb
