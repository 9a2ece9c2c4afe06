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

namespace {

// Controllers whose last value alone means nothing: data entry and the parameter numbers it
// goes to, and the channel mode messages (sound off, reset, local, notes off, modes).
bool chasedController(int cc) { return cc != 6 && cc != 38 && !(cc >= 96 && cc <= 101) && cc < 120; }

}  // namespace

// At a start, wherever it is: every channel is reset, then gets the bank, program,
// controllers, pressure and pitch bend that its messages before the start left it with.
void MidiSequencer::chase(SamplerUnit& sampler) {
    for (auto& c : chased_) {
        std::fill(std::begin(c.controller), std::end(c.controller), std::int16_t(-1));
        c.program = c.pressure = -1;
        c.bend = -1;
    }
    const auto& ev = program_->events;
    for (std::size_t i = 0; i < next_; ++i) {
        const auto& m = ev[i].message;
        ChannelState& c = chased_[m.status & 0x0F];
        switch (m.status & 0xF0) {
            case 0xB0: c.controller[m.data1 & 0x7F] = m.data2; break;
            case 0xC0: c.program = m.data1; break;
            case 0xD0: c.pressure = m.data1; break;
            case 0xE0: c.bend = (m.data2 << 7) | m.data1; break;
            default: break;
        }
    }
    resetPending_ = false;
    sampler.handleEvent({SamplerUnit::kSystemReset, 0, 0});
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelState& c = chased_[ch];
        const auto status = [ch](int kind) { return std::uint8_t(kind | ch); };
        // Bank select first: it takes effect at the program change.
        for (int cc = 0; cc < 128; ++cc)
            if (chasedController(cc) && c.controller[cc] >= 0)
                sampler.handleEvent({status(0xB0), std::uint8_t(cc), std::uint8_t(c.controller[cc])});
        if (c.program >= 0) sampler.handleEvent({status(0xC0), std::uint8_t(c.program), 0});
        if (c.pressure >= 0) sampler.handleEvent({status(0xD0), std::uint8_t(c.pressure), 0});
        if (c.bend >= 0)
            sampler.handleEvent({status(0xE0), std::uint8_t(c.bend & 0x7F), std::uint8_t((c.bend >> 7) & 0x7F)});
    }
}

void MidiSequencer::render(SamplerUnit& sampler, double rate, std::uint32_t frames, AudioBufferList& audio) {
    Command c;
    while (commands_.pop(c)) {
        switch (c.type) {
            case Command::Load:
                // The queue has room for every program the main thread sends; a full one keeps the old program alive.
                if (program_) retired_.push(program_);
                program_ = c.program;
                // Nothing of the previous file's programs or controllers carries over.
                resetPending_ = true;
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
                    chase(sampler);
                }
                break;
            case Command::Stop: running_ = false; break;
        }
    }
    if (resetPending_) {
        resetPending_ = false;
        sampler.handleEvent({SamplerUnit::kSystemReset, 0, 0});
    }
    sampler.processQueuedEvents();
    std::uint32_t done = 0;
    const auto renderTo = [&](std::uint32_t at) {
        sampler.render(done, at - done, audio);
        if (batch_ > 0 && (sinceBatch_ += at - done) >= kSynthBlock) batch_ = sinceBatch_ = 0;
        done = at;
    };
    if (!running_ || !program_ || rate <= 0) {
        renderTo(frames);
        return;
    }
    const auto& ev = program_->events;
    const double end = seconds_ + frames / rate;
    while (next_ < ev.size() && ev[next_].seconds < end) {
        auto at = std::uint32_t(std::clamp(std::floor((ev[next_].seconds - seconds_) * rate), 0.0, double(frames)));
        if (batch_ >= kBatchEvents) {
            // The synth takes the batch in once it renders a block of its own; the
            // rest of a crowd waits for that, in this render or the next.
            at = std::max(at, done + (kSynthBlock - sinceBatch_));
            if (at > frames) break;
        }
        if (at > done) renderTo(at);
        sampler.handleEvent(ev[next_].message);
        ++next_;
        ++batch_;
    }
    renderTo(frames);
    seconds_ = end;
}

}  // namespace sb
