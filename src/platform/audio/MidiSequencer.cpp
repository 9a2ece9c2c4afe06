#include "platform/audio/MidiSequencer.h"

#include <algorithm>
#include <cmath>

namespace sb {

struct MidiSequencer::Program {
    struct Timed {
        double seconds;
        SamplerUnit::MidiMessage message;
    };
    std::vector<Timed> events;  // channel messages of every track, in time order
};

MidiSequencer::MidiSequencer() = default;

MidiSequencer::~MidiSequencer() {
    reclaim();
    Command c;
    while (commands_.pop(c))
        if (c.type == Command::Load) delete c.program;
    delete program_;
}

void MidiSequencer::setSequence(std::shared_ptr<const MidiFile> file) {
    stop();
    reclaim();
    file_ = std::move(file);
    auto* p = new Program();
    if (file_) {
        const TempoMap& tm = file_->tempoMap();
        for (const auto& t : file_->tracks())
            for (const auto& e : t.events)
                if (e.isChannelMessage())
                    p->events.push_back({tm.secondsForTick(double(e.tick)), {e.status, e.data1, e.data2}});
        std::stable_sort(p->events.begin(), p->events.end(),
                         [](const Program::Timed& a, const Program::Timed& b) { return a.seconds < b.seconds; });
    }
    setSeconds_ = 0;
    position_.store(0);
    if (!commands_.push({Command::Load, 0, p})) delete p;
}

Status MidiSequencer::setTime(double beats) {
    if (!file_) return makeError("No sequence is loaded.");
    setSeconds_ = file_->tempoMap().secondsForBeats(std::max(0.0, beats));
    position_.store(setSeconds_);
    if (playing_) commands_.push({Command::Start, setSeconds_, nullptr});
    return {};
}

double MidiSequencer::time() const {
    if (!file_) return 0;
    return file_->tempoMap().beatsForSeconds(playing_ ? position_.load() : setSeconds_);
}

Status MidiSequencer::start() {
    if (!file_) return makeError("No sequence is loaded.");
    if (!commands_.push({Command::Start, setSeconds_, nullptr})) return makeError("The sequencer is busy.");
    position_.store(setSeconds_);
    playing_ = true;
    return {};
}

void MidiSequencer::stop() {
    if (!playing_) return;
    setSeconds_ = position_.load();
    playing_ = false;
    commands_.push({Command::Stop, 0, nullptr});
}

void MidiSequencer::reclaim() {
    Program* p = nullptr;
    while (retired_.pop(p)) delete p;
}

void MidiSequencer::render(SamplerUnit& sampler, double rate, std::uint32_t frames, AudioBufferList& audio) {
    Command c;
    while (commands_.pop(c)) {
        switch (c.type) {
            case Command::Load:
                // The queue has room for every program the main thread sends; a full one keeps the old program alive.
                if (program_) retired_.push(program_);
                program_ = c.program;
                running_ = false;
                seconds_ = 0;
                next_ = 0;
                break;
            case Command::Start:
                running_ = program_ != nullptr;
                seconds_ = c.seconds;
                next_ = 0;
                if (program_) {
                    const auto& ev = program_->events;
                    next_ = std::size_t(std::lower_bound(ev.begin(), ev.end(), c.seconds,
                                                         [](const Program::Timed& t, double s) { return t.seconds < s; }) -
                                        ev.begin());
                }
                break;
            case Command::Stop: running_ = false; break;
        }
    }
    sampler.processQueuedEvents();
    if (!running_ || !program_ || rate <= 0) {
        sampler.render(0, frames, audio);
        return;
    }
    const auto& ev = program_->events;
    const double end = seconds_ + frames / rate;
    std::uint32_t done = 0;
    while (next_ < ev.size() && ev[next_].seconds < end) {
        const auto at = std::uint32_t(std::clamp(std::floor((ev[next_].seconds - seconds_) * rate), 0.0, double(frames)));
        if (at > done) {
            sampler.render(done, at - done, audio);
            done = at;
        }
        sampler.handleEvent(ev[next_].message);
        ++next_;
    }
    sampler.render(done, frames - done, audio);
    seconds_ = end;
    position_.store(seconds_, std::memory_order_relaxed);
}

}  // namespace sb
