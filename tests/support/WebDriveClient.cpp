/*
 * A client for tests of the web file server on loopback. Each call makes a fresh httplib client,
 * sends one request and turns the result into a Reply holding the status, raw body and headers,
 * plus the parsed body when the content type is JSON. Uploads take three forms: multipart built
 * from a generator that streams the content, a raw body with a length, and a raw chunked body.
 * JSON routes go through post, which adds the request header when asked, and then through postRaw.
 */
#include "support/WebDriveClient.h"

#include <httplib.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/Strings.h"
#include "platform/net/WebFileManager.h"

namespace sbtest {

namespace {

WebDriveClient::Reply toReply(const httplib::Result& r) {
    WebDriveClient::Reply reply;
    // A request that got no answer leaves the Reply as default-constructed.
    if (!r) return reply;
    reply.status = r->status;
    reply.raw = r->body;
    for (const auto& [k, v] : r->headers) reply.headers.emplace_back(k, v);
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    if (r->get_header_value("Content-Type").find("application/json") != std::string::npos)
        reply.body = nlohmann::json::parse(r->body, nullptr, false);
    return reply;
}

httplib::Headers toHeaders(const WebDriveClient::Headers& h) {
    httplib::Headers out;
    // httplib::Headers is a multimap, so repeated names are all kept.
    for (const auto& [k, v] : h) out.emplace(k, v);
    return out;
}

std::unique_ptr<httplib::Client> makeClient(int port) {
    // Each request gets its own client, so no connection carries over between calls; the long read
    // and write timeouts leave room for large transfers.
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(120, 0);
    c->set_write_timeout(120, 0);
    return c;
}

const char* kBoundary = "----sbtestboundary7MA4YWxkTrZu0gW";

}  // namespace

std::string WebDriveClient::Reply::header(const std::string& name) const {
    // The match ignores case and takes the first header found; a missing header and an empty one
    // both give "".
    for (const auto& [k, v] : headers)
        if (sb::toLower(k) == sb::toLower(name)) return v;
    return {};
}

std::string queryEscape(const std::string& s) { return sb::percentEscape(s); }

WebDriveClient::WebDriveClient(int port) : port_(port) {}

WebDriveClient::Reply WebDriveClient::get(const std::string& target, const Headers& headers) {
    return toReply(makeClient(port_)->Get(target, toHeaders(headers)));
}

WebDriveClient::Reply WebDriveClient::list(const std::string& path) { return get("/list?path=" + queryEscape(path)); }

WebDriveClient::Reply WebDriveClient::download(const std::string& path) {
    return get("/download?path=" + queryEscape(path));
}

WebDriveClient::Reply WebDriveClient::upload(const std::string& folder, const std::string& name,
                                             const std::string& content) {
    // The generator copies the slice at the offset asked for; `content` outlives it because the
    // request finishes inside this call.
    return uploadGenerated(folder, name, content.size(), [&](char* out, std::size_t length, std::uint64_t offset) {
        std::copy_n(content.data() + offset, length, out);
    });
}

WebDriveClient::Reply WebDriveClient::uploadRaw(const std::string& folder, const std::string& name,
                                                const std::string& content, bool chunked) {
    httplib::Headers headers{{sb::WebFileManager::kRequestHeader, "1"}};
    const std::string target = "/upload?path=" + queryEscape(folder) + "&name=" + queryEscape(name);
    if (!chunked)
        return toReply(makeClient(port_)->Post(target, headers, content, "application/octet-stream"));
    // A provider with no length makes httplib send the body with chunked transfer encoding.
    return toReply(makeClient(port_)->Post(
        target, headers,
        [&](std::size_t offset, httplib::DataSink& sink) {
            // Pieces of at most 64 KB, then the end.
            if (offset < content.size()) return sink.write(content.data() + offset, std::min<std::size_t>(content.size() - offset, 64 * 1024));
            // Once the offset reaches the content's size, every byte has been written, and done()
            // ends the body.
            sink.done();
            return true;
        },
        "application/octet-stream"));
}

WebDriveClient::Reply WebDriveClient::uploadGenerated(const std::string& folder, const std::string& name,
                                                      std::uint64_t size, const Generator& generate) {
    // The multipart body is this head, the generated content and the tail, with only the middle
    // part coming from the generator.
    const std::string head = std::string("--") + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
    // The total is announced as the body length: with a 150-byte head, 1000 content bytes and a
    // 40-byte tail, it is 1190.
    const std::uint64_t total = head.size() + size + tail.size();
    // A request for more than the buffer's 256 KB gets fewer bytes, and httplib asks again from
    // the new offset.
    std::vector<char> buffer(256 * 1024);
    httplib::Headers headers{{sb::WebFileManager::kRequestHeader, "1"}};
    auto provider = [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t n = std::min(length, buffer.size());
        std::size_t filled = 0;
        while (filled < n) {
            std::uint64_t at = offset + filled;
            // Each step copies only up to the end of its own region, so one call can span regions:
            // with a 150-byte head, offset 100 and n 1000, it takes 50 head bytes and then content
            // from offset 0.
            if (at < head.size()) {
                std::size_t k = std::min<std::size_t>(n - filled, head.size() - at);
                std::copy_n(head.data() + at, k, buffer.data() + filled);
                filled += k;
            } else if (at < head.size() + size) {
                std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - filled, head.size() + size - at));
                // The generator receives the offset within the content, not within the body.
                generate(buffer.data() + filled, k, at - head.size());
                filled += k;
            } else {
                std::size_t k = std::min<std::size_t>(n - filled, total - at);
                // The tail's own offset is what lies past the head and the content.
                std::copy_n(tail.data() + (at - head.size() - size), k, buffer.data() + filled);
                filled += k;
            }
        }
        return sink.write(buffer.data(), filled);
    };
    // Only the folder goes in the query; the file name travels in the part's filename.
    return toReply(makeClient(port_)->Post("/upload?path=" + queryEscape(folder), headers,
                                           static_cast<std::size_t>(total), provider,
                                           std::string("multipart/form-data; boundary=") + kBoundary));
}

WebDriveClient::Reply WebDriveClient::move(const std::string& oldPath, const std::string& newPath) {
    return post("/move", {{"oldPath", oldPath}, {"newPath", newPath}});
}

WebDriveClient::Reply WebDriveClient::remove(const std::string& path) { return post("/delete", {{"path", path}}); }

WebDriveClient::Reply WebDriveClient::create(const std::string& path) { return post("/create", {{"path", path}}); }

// The page header is appended after any extra headers, and the JSON is serialized compactly.
WebDriveClient::Reply WebDriveClient::post(const std::string& route, const nlohmann::json& body, bool withPageHeader,
                                           const Headers& extra) {
    Headers headers = extra;
    if (withPageHeader) headers.emplace_back(sb::WebFileManager::kRequestHeader, "1");
    return postRaw(route, body.dump(), "application/json", headers);
}

WebDriveClient::Reply WebDriveClient::postRaw(const std::string& target, const std::string& body,
                                              const std::string& contentType, const Headers& extra) {
    // postRaw adds no page header of its own; callers pass it in `extra` when they want it.
    return toReply(makeClient(port_)->Post(target, toHeaders(extra), body, contentType));
}

}  // namespace sbtest
