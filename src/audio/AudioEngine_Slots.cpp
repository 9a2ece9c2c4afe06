// The hosted-node slots and the rebuild of the source chain.
#include <algorithm>
#include <vector>

#include "audio/AERemoteAudioUnit.h"
#include "audio/AEInputChannel.h"
#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/NodeActivity.h"
#include "audio/RemoteAU.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace sb;

namespace {

// Slots are 0 to 3 in both units_ and raus_; each slot accessor here answers null or does nothing
// for any other index.
bool validSlot(int slot) { return slot >= 0 && slot < 4; }

// Null for an empty channel or one that is not a hosted node, such as the main input or the file
// player.
AERemoteAudioUnit* asNode(const std::shared_ptr<AudioChannel>& channel) {
    return dynamic_cast<AERemoteAudioUnit*>(channel.get());
}

// Only used in log lines: a node gives its component's name, and the two fixed sources give their
// own labels.
std::string describeChannel(const std::shared_ptr<AudioChannel>& channel) {
    if (const auto* node = asNode(channel)) return node->rau()->name;
    if (dynamic_cast<const AEInputChannel*>(channel.get())) return "main input";
    if (dynamic_cast<const FilePlayer*>(channel.get())) return "internal file player";
    return "channel";
}

}  // namespace

std::shared_ptr<AudioChannel> AudioEngine::runningUnitAtSlot(int slot) const {
    return validSlot(slot) ? units_[std::size_t(slot)] : nullptr;
}

// Keeps the one-slot-per-component rule by emptying every slot with an equal component, this one
// included, before storing. Example: X in slot 1, set at slot 3, leaves slot 1 empty and slot 3
// holding X. Running units stay as they are until the next rebuild.
void AudioEngine::setRauAtSlot(std::shared_ptr<RemoteAU> rau, int slot) {
    if (!validSlot(slot)) return;
    if (rau) {
        for (auto& r : raus_)
            if (r && r->isEqual(rau.get())) r.reset();
    }
    raus_[std::size_t(slot)] = std::move(rau);
}

std::shared_ptr<RemoteAU> AudioEngine::rauAtSlot(int slot) const {
    return validSlot(slot) ? raus_[std::size_t(slot)] : nullptr;
}

// Synchronous path: running nodes of the same component are kept, and the rest are created here on
// the main thread.
int AudioEngine::updateIaaUnits() { return rebuildIaaUnits(true); }

// Without a controller the answer is 0 at once; file-player entries are skipped because they never
// become nodes.
void AudioEngine::updateIaaUnitsInBackground(std::function<void(int)> done) {
    if (!controller_) {
        if (done) done(0);
        return;
    }
    // The components of the slots that have no running node of their own yet.
    std::vector<std::shared_ptr<RemoteAU>> wanted;
    for (const auto& rau : raus_) {
        if (!rau || rau->isFilePlayerEntry()) continue;
        // A component counts as running when a node of it sits in any slot, not only its own,
        // because the rebuild also reuses nodes across slots.
        const bool running = std::any_of(units_.begin(), units_.end(), [&](const auto& u) {
            const AERemoteAudioUnit* node = asNode(u);
            return node && node->rau()->isEqual(rau.get());
        });
        if (!running) wanted.push_back(rau);
    }
    // With nothing to create, the rebuild runs at once and `done` is called before returning.
    if (wanted.empty()) {
        const int status = rebuildIaaUnits(true);
        if (done) done(status);
        return;
    }
    // Made on first need; being serial, it creates the wanted nodes one after another in slot
    // order.
    if (!loadQueue_) loadQueue_ = DispatchQueue::createSerial("node.loading");
    // The loading work still uses this; only the main-thread reply checks the weak lifetime, and
    // the queue is joined on destruction.
    std::weak_ptr<int> alive = lifetime_;
    loadQueue_->async([this, alive, wanted = std::move(wanted), done = std::move(done)]() mutable {
        std::vector<PreparedUnit> prepared;
        for (auto& rau : wanted) {
            // Every wanted component gets an entry, failed ones included with their error, so the
            // rebuild reports the failure instead of trying again on the main thread.
            PreparedUnit p{rau, nullptr, {}};
            p.unit = makeIaaUnit(rau, &p.error);
            prepared.push_back(std::move(p));
        }
        // The chain changes on the main thread, which takes the nodes through the engine's message exchange.
        RunLoop::main().post([this, alive, prepared = std::move(prepared), done = std::move(done)]() mutable {
            // When the engine is gone, the prepared nodes are released together with this closure.
            if (alive.expired()) return;
            // Entries whose component left its slot in the meantime are never matched and are
            // released with the vector.
            const int status = rebuildIaaUnits(true, &prepared);
            if (done) done(status);
        });
    });
}

// Order: choose a unit per slot, take the level receiver and recorder off, replace the source and
// its filters in the controller, then re-add the receivers in the message-exchange reply, after
// the audio thread has taken the new graph.
int AudioEngine::rebuildIaaUnits(bool reuse, std::vector<PreparedUnit>* prepared) {
    logLine("Updating IAA units");
    if (!controller_ || !sourceChannel_) return 0;
    // wasMuted is restored when auto-monitoring is off; keepMuted is the state auto-monitoring
    // would choose.
    const bool wasMuted = sourceChannel_->isChannelMuted();
    bool keepMuted = wasMuted;
    int lastError = 0;

    // Slots that are empty or hold the file-player entry stay null here.
    std::array<std::shared_ptr<AudioChannel>, 4> fresh;
    for (int i = 0; i < 4; ++i) {
        const auto rau = raus_[std::size_t(i)];
        if (!rau || rau->isFilePlayerEntry()) continue;
        // A match may come from another slot, so moving a component from slot 1 to slot 2 keeps
        // the same node and its state.
        if (reuse) {
            for (const auto& running : units_) {
                const AERemoteAudioUnit* node = asNode(running);
                if (node && node->rau()->isEqual(rau.get())) {
                    logf("Found existing unit %s", rau->name.c_str());
                    fresh[std::size_t(i)] = running;
                    break;
                }
            }
            if (fresh[std::size_t(i)]) continue;
        }
        Error error;
        std::shared_ptr<AERemoteAudioUnit> unit;
        // Without prepared nodes the default iterator is never compared, because the next test
        // checks prepared first.
        auto ready = prepared ? std::find_if(prepared->begin(), prepared->end(),
                                             [&](const PreparedUnit& p) { return p.rau && p.rau->isEqual(rau.get()); })
                              : std::vector<PreparedUnit>::iterator{};
        if (prepared && ready != prepared->end()) {
            // Made on the loading queue; used once.
            error = ready->error;
            unit = ready->unit ? finishIaaUnit(std::move(ready->unit), rau) : nullptr;
            // Clearing rau makes the search predicate skip this entry afterwards.
            ready->rau.reset();
        } else {
            unit = createIaaUnit(rau, &error);
        }
        // A failed slot is emptied so later rebuilds do not retry it. Only the last failure's code
        // survives: if slots 1 and 3 fail with codes A and B, the result is B.
        if (!unit) {
            setRauAtSlot(nullptr, i);
            lastError = error.code;
            continue;
        }
        // A node made anew for the same component (a new rate) keeps the values set on the old one.
        for (const auto& running : units_)
            if (const auto* old = asNode(running); old && old->rau()->isEqual(rau.get())) unit->takeControlValuesFrom(*old);
        fresh[std::size_t(i)] = unit;
        // A new node in slot 0 is a new source and starts unmuted.
        if (i == 0) keepMuted = false;
    }

    // Both receivers hang off the source channel, so they come off before it changes.
    removeRecorder(recorder_.lock());
    removeLevelController();

    const std::shared_ptr<AudioChannel> playerChannel = player_;
    const std::shared_ptr<AudioChannel> inputChannel = inputChannel_;
    const auto previous = sourceChannel_;
    // Filters come off whatever the previous source was. The file player is never removed as a
    // channel; every other source is.
    for (const auto& f : controller_->filters(previous)) controller_->removeFilter(f, previous);
    if (previous != playerChannel) {
        logf("Removing source channel: %s", describeChannel(previous).c_str());
        controller_->removeChannels({previous});
    }

    if (fresh[0]) {
        sourceChannel_ = fresh[0];
        logf("Using source: %s", asNode(fresh[0]) ? asNode(fresh[0])->rau()->name.c_str() : "node");
    } else if (raus_[0] && raus_[0]->isFilePlayerEntry()) {
        sourceChannel_ = playerChannel;
        logLine("Using source: internal file player");
        // The player stays muted only if it was already the source and muted; switching to it
        // unmutes it.
        keepMuted = keepMuted && previous == playerChannel;
    } else {
        sourceChannel_ = inputChannel;
        logLine("Using source: main input");
        // Switching to the main input mutes it unless the receiver port exists and is connected;
        // staying on the input keeps its mute state.
        if (previous != inputChannel) keepMuted = !(receiverPort_ && receiverPort_->isConnected());
    }

    // Auto-monitoring off: the source keeps the mute state the old source had.
    sourceChannel_->setChannelMuted(autoMonitorSetting() ? keepMuted : wasMuted);

    // The player stays in the controller; when another channel is the source, the player is
    // unmuted.
    if (sourceChannel_ != playerChannel) {
        logf("Adding source channel: %s", describeChannel(sourceChannel_).c_str());
        controller_->addChannels({sourceChannel_});
        player_->setChannelMuted(false);
    }
    // Slots 1 to 3 become filters on the new source in slot order, and empty slots are skipped.
    for (int i = 1; i < 4; ++i) {
        if (auto* node = asNode(fresh[std::size_t(i)])) {
            logf("Adding channel filter: %s", node->rau()->name.c_str());
            controller_->addFilter(std::static_pointer_cast<AERemoteAudioUnit>(fresh[std::size_t(i)]),
                                   sourceChannel_);
        }
    }

    // Units dropped here are let go in the reply, once the audio thread no longer uses them.
    std::vector<std::shared_ptr<AudioChannel>> dropped;
    // Pointer comparison: a reused node is found in fresh and is not dropped.
    for (auto& u : units_)
        if (u && std::find(fresh.begin(), fresh.end(), u) == fresh.end()) dropped.push_back(u);
    units_ = fresh;

    std::weak_ptr<int> alive = lifetime_;
    // dropped is cleared before the lifetime check, so the old nodes are let go even when the
    // engine is gone.
    controller_->performAsynchronousMessageExchange(nullptr, [this, alive, dropped = std::move(dropped)]() mutable {
        dropped.clear();
        if (alive.expired()) return;
        addLevelController();
        addRecorder();
        updateAutoMonitoring(false);
    });
    // Windows of nodes that left their slot close now, without waiting for the reply.
    closeGoneNodeWindows();
    NotificationCenter::defaultCenter().post(UpdatedIAAGraphNotification);
    // 0 when every filled slot got a node.
    return lastError;
}

// Both halves run on the calling main thread.
std::shared_ptr<AERemoteAudioUnit> AudioEngine::createIaaUnit(const std::shared_ptr<RemoteAU>& rau, Error* error) {
    auto unit = makeIaaUnit(rau, error);
    return unit ? finishIaaUnit(std::move(unit), rau) : nullptr;
}

// Can run on any thread. Property listeners are attached through the callback while the node is
// created. *error is written only on failure, so on success the caller's error keeps its default.
std::shared_ptr<AERemoteAudioUnit> AudioEngine::makeIaaUnit(const std::shared_ptr<RemoteAU>& rau, Error* error) {
    logf("Creating IAA node for %s", rau ? rau->name.c_str() : "(none)");
    Error local;
    auto unit = AERemoteAudioUnit::initWithRemoteAudioUnit(
        rau, controller_.get(), [this](NodeInstance& instance) { addAudioUnitPropertyListeners(&instance); }, &local);
    if (!unit) {
        logf("Could not create IAA node: %s", local.message.c_str());
        if (error) *error = local;
    }
    return unit;
}

std::shared_ptr<AERemoteAudioUnit> AudioEngine::finishIaaUnit(std::shared_ptr<AERemoteAudioUnit> unit,
                                                              const std::shared_ptr<RemoteAU>& rau) {
    // Marks the component's group active; a component without comp is not marked.
    if (rau->comp) NodeActivity::markActive(rau->comp->group);
    // Values set from the panel, a preset, a reset or a restore show in the node's own window.
    unit->setControlObserver([this, alive = std::weak_ptr<int>(lifetime_), rau](std::uint32_t port, float value) {
        if (!alive.expired()) showControlInNodeWindow(*rau, port, value);
    });
    return unit;
}

// Each of the three registrations logs a failure code and carries on, so a node may run with only
// some listeners.
void AudioEngine::addAudioUnitPropertyListeners(NodeInstance* unit) {
    if (!unit) return;
    logLine("Setting remote AU property listeners");
    std::weak_ptr<int> alive = lifetime_;
    if (int r = unit->setRemoteControlEventListener([this, alive](std::uint32_t event) {
            if (!alive.expired()) remoteControlEvent(event);
        }))
        logf("Could not set RemoteControlEventListener (%d)", r);
    // Called on the node's thread; a gone engine answers with the invalidated status instead of
    // being touched.
    if (int r = unit->setHostTransportState([this, alive](bool* playing, bool* recording, double* position) {
            // A node that outlives the engine gets no answer.
            return alive.expired() ? kNodeErrInstanceInvalidated : hostTransportState(playing, recording, position);
        }))
        logf("Could not set HostCallbacks (%d)", r);
    // The connection is read on the listener's thread, and a failed read counts as disconnected
    // (0). Only the value is posted to the main thread.
    if (int r = unit->addConnectionListener([this, alive, unit] {
            std::uint32_t value = 0;
            if (unit->isConnected(value) != 0) value = 0;
            RunLoop::main().post([this, alive, unit, value] {
                if (!alive.expired()) connectionChanged(unit, value);
            });
        }))
        logf("Could not add IsInterAppConnected property listener (%d)", r);
}

// Looks the node up by its instance among the running slots; an instance in no slot gives -1.
void AudioEngine::connectionChanged(const NodeInstance* unit, std::uint32_t value) {
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i) {
        const AERemoteAudioUnit* node = asNode(units_[std::size_t(i)]);
        if (node && node->audioUnit() == unit) slot = i;
    }
    logf("Connection changed for slot %d: %d", slot, int(value));
    // Acts only on a disconnection (0) of a node that is still in a slot.
    if (slot < 0 || value != 0) return;
    setRauAtSlot(nullptr, slot);
    (void)updateIaaUnits();  // a node that went away is dropped without an alert
}

// Known node statuses get short texts and -1 gets recovery steps; any other code shows its number,
// for example 42 gives "Error 42".
std::string AudioEngine::iaaErrorMessage(int status) {
    switch (status) {
        case kNodeErrDuplicateDescription: return "Duplicate description";
        case kNodeErrUnsupportedType: return "Unsupported type";
        case kNodeErrTooManyInstances: return "Node already in use";
        case kNodeErrInstanceInvalidated: return "Node invalidated";
        case kNodeErrNotPermitted: return "Not permitted";
        case kNodeErrInitializationTimedOut: return "Timed out waiting for node";
        case kNodeErrInvalidFormat: return "Invalid format";
        case -1:
            return "To fix it, follow the instructions below:\n\n"
                   "\u2460\u00A0close the plug-in's own program if it is open. "
                   "\u2461\u00A0check that the plug-in is still installed. "
                   "\u2462\u00A0restart this application. "
                   "\u2463\u00A0then try again.";
        default: return "Error " + std::to_string(status);
    }
}

// Without a presenter the message is only logged.
void AudioEngine::reportIaaError(int status) {
    const std::string message = "Could not create IAA node. " + iaaErrorMessage(status);
    if (presentAlert) presentAlert("Sorry", message, nullptr);
    else logf("Sorry: %s", message.c_str());
}
