/*
 * Publishes one DNS-SD service through Avahi, driven by a threaded poll. start fills an Impl,
 * creates the poll and the client, and then starts Avahi's thread; from then on Impl's static
 * callbacks run on that thread. clientChanged publishes once the client is running, and publish
 * adds the service to the entry group and commits it. A name collision, whether reported at add
 * time or later, goes through rename, which picks an alternative name and publishes again. stop
 * halts the thread before freeing the client and the poll, so no callback runs on a freed Impl.
 */
#include "platform/net/ServiceAnnouncer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "platform/foundation/Log.h"

namespace sb {

// State shared by start, stop and both callbacks. Its address is the userdata of the client and of
// the group, so it must live until the client is freed; stop frees the client before it resets
// impl_.
struct ServiceAnnouncer::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;
    std::string type;
    std::uint16_t port = 0;
    Established established;

    // All of these run on Avahi's thread (or inside avahi_client_new, before it starts).
    void publish(AvahiClient* c) {
        // The host's name is asked for only while no name is set. The result is stored, so later
        // renames start from it; the fallback is used only when the client reports no host name.
        if (name.empty()) {
            const char* host = avahi_client_get_host_name(c);
            name = host ? host : "Sonabinder";
        }
        // The group is made once and then reused: rename and the collision and registering states
        // reset it rather than free it.
        if (!group) group = avahi_entry_group_new(c, &Impl::groupChanged, this);
        if (!group) {
            logf("Could not announce the web server: %s", avahi_strerror(avahi_client_errno(c)));
            return;
        }
        // Announced on every interface and protocol, with the daemon's default domain and host and
        // no TXT records.
        int err = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
        // A collision reported while adding is handled like a later one: pick another name and
        // publish again.
        if (err == AVAHI_ERR_COLLISION) {
            rename();
            return;
        }
        // Nothing is announced until the commit; whether it succeeded is reported later through
        // groupChanged.
        if (err >= 0) err = avahi_entry_group_commit(group);
        if (err < 0) logf("Could not announce the web server: %s", avahi_strerror(err));
    }

    void rename() {
        // The alternative name is allocated by Avahi, hence avahi_free. When it is null, " 2" is
        // appended instead.
        char* alt = avahi_alternative_service_name(name.c_str());
        name = alt ? alt : name + " 2";
        avahi_free(alt);
        // The reset drops the service added under the old name, so publish adds the new name into
        // an empty group.
        if (group) avahi_entry_group_reset(group);
        if (client) publish(client);
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Stored on every call because the first call may come inside avahi_client_new, before
        // start has received the pointer; rename and groupChanged rely on this field.
        self->client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->publish(c);
            break;
        // On a host-name collision, or while the daemon registers again, the service is withdrawn;
        // the next RUNNING state publishes it again.
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->group) avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            logf("The local-network announcement stopped: %s", avahi_strerror(avahi_client_errno(c)));
            break;
        default:
            break;
        }
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            const char* fqdn = self->client ? avahi_client_get_host_name_fqdn(self->client) : nullptr;
            logf("Announced the web server on the local network as \"%s\"", self->name.c_str());
            // Runs on Avahi's thread. It passes the host's full name, or an empty string when the
            // client is unknown or reports none.
            if (self->established) self->established(fqdn ? fqdn : "");
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->rename();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            logf("Could not announce the web server: %s",
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        }
    }
};

ServiceAnnouncer::ServiceAnnouncer() = default;

ServiceAnnouncer::~ServiceAnnouncer() { stop(); }

bool ServiceAnnouncer::start(const std::string& name, const std::string& type, std::uint16_t port,
                             Established established) {
    // Calling start again withdraws the earlier announcement first.
    stop();
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->type = type;
    impl->port = port;
    impl->established = std::move(established);
    impl->poll = avahi_threaded_poll_new();
    if (!impl->poll) {
        logLine("Could not announce the web server: no event loop for Avahi.");
        return false;
    }
    int err = 0;
    // The callback may already run inside avahi_client_new, before client is set.
    impl->client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0), &Impl::clientChanged,
                                    impl.get(), &err);
    if (!impl->client) {
        logf("Could not announce the web server on the local network: %s", avahi_strerror(err));
        // The thread never started, so freeing the poll is all the cleanup needed; the local
        // unique_ptr frees Impl.
        avahi_threaded_poll_free(impl->poll);
        return false;
    }
    if (avahi_threaded_poll_start(impl->poll) < 0) {
        logLine("Could not announce the web server: Avahi's thread did not start.");
        avahi_client_free(impl->client);
        avahi_threaded_poll_free(impl->poll);
        return false;
    }
    // impl_ takes ownership only after all three steps have succeeded.
    impl_ = std::move(impl);
    return true;
}

void ServiceAnnouncer::stop() {
    if (!impl_) return;
    // Stopping the thread first means no callback runs during the frees below, or after them.
    avahi_threaded_poll_stop(impl_->poll);
    // Freeing the client frees its entry groups too.
    avahi_client_free(impl_->client);
    avahi_threaded_poll_free(impl_->poll);
    impl_.reset();
}

bool ServiceAnnouncer::isStarted() const { return static_cast<bool>(impl_); }

}  // namespace sb
