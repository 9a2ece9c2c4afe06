// The WiFi Drive's server on loopback against Python's: downloads of a 1 GB file
// (python3 -m http.server serving the same file), uploads of 1 GB sent as the raw
// request body as the page sends them (a small Python server that streams a request
// body to disk), and the memory high-water mark of each server process. Prints the
// ratios ours / theirs (throughput: above 1 is faster; memory: below 1 is leaner).
// Only 127.0.0.1 is used.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/net/WebFileManager.h"
#include "support/TempSandbox.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSize = 1ull << 30;
constexpr std::size_t kChunk = 1 << 20;

// The Python peer for uploads: streams the request body to a file in 1 MB reads.
constexpr const char* kPythonUploadServer = R"PY(
import http.server, os, sys
folder = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        left = int(self.headers['Content-Length'])
        with open(os.path.join(folder, 'upload.bin'), 'wb') as f:
            while left > 0:
                b = self.rfile.read(min(left, 1 << 20))
                if not b: break
                f.write(b); left -= len(b)
        self.send_response(200 if left == 0 else 400)
        self.send_header('Content-Length', '0'); self.end_headers()
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

void fill(char* out, std::size_t n, std::uint64_t offset) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool answers(int port) {
    for (int i = 0; i < 200; ++i) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(0, 100000);
        if (c.Get("/nothing-here")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A peer server without a shell, its request log sent to /dev/null.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Peak resident memory of a process in bytes (VmHWM).
double peakMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// MB/s of one download, the body counted and dropped; negative when it failed.
double download(int port, const std::string& target) {
    // A plain socket read in 1 MB pieces: the library's client reads 4 KB at a time,
    // which would measure the client instead of the servers.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{300, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto t0 = std::chrono::steady_clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buf(kChunk);
    std::string head;
    std::uint64_t got = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buf.data(), static_cast<std::size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) got = head.size() - end - 4;
        } else {
            got += static_cast<std::uint64_t>(n);
        }
        if (got >= kSize) break;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    if (head.rfind("HTTP/1.", 0) != 0 || head.substr(9, 3) != "200" || got != kSize) return -1;
    return kSize / 1048576.0 / s;
}

// MB/s of one upload sent as the raw request body: a generated megabyte over and over,
// so the client costs little next to the server.
double upload(int port, const std::string& target) {
    httplib::Client c("127.0.0.1", port);
    c.set_write_timeout(300, 0);
    c.set_read_timeout(300, 0);
    std::vector<char> buf(kChunk);
    fill(buf.data(), buf.size(), 0);
    auto provider = [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t at = offset % buf.size();
        return sink.write(buf.data() + at, std::min(length, buf.size() - at));
    };
    httplib::Headers headers{{sb::WebFileManager::kRequestHeader, "1"}};
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.Post(target, headers, static_cast<std::size_t>(kSize), provider, "application/octet-stream");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r || r->status != 200) return -1;
    return kSize / 1048576.0 / s;
}

void row(const char* what, double ours, double theirs, const char* unit, const char* better) {
    if (ours < 0 || theirs < 0) {
        std::printf("%-34s %10.1f %10.1f %-5s %7s  (failed or peer missing)\n", what, ours, theirs, unit, "-");
        return;
    }
    std::printf("%-34s %10.1f %10.1f %-5s %7.2f  %s\n", what, ours, theirs, unit, ours / theirs, better);
}

}  // namespace

int main() {
    sbtest::TempDir dir;
    const fs::path root = dir.path() / "root", temp = dir.path() / "tmp", pyUploads = dir.path() / "py";
    fs::create_directories(root);
    fs::create_directories(temp);
    fs::create_directories(pyUploads);

    std::printf("Writing a 1 GB file...\n");
    {
        std::ofstream out(root / "big.bin", std::ios::binary);
        std::vector<char> buf(kChunk);
        for (std::uint64_t at = 0; at < kSize; at += kChunk) {
            fill(buf.data(), kChunk, at);
            out.write(buf.data(), static_cast<std::streamsize>(kChunk));
        }
    }

    // Our server in a child process of its own, so its memory is its own; its log
    // lines go nowhere, as the peers' do.
    std::fflush(stdout);
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    pid_t ours = ::fork();
    if (ours == 0) {
        ::close(ready[0]);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        auto server = std::make_shared<sb::WebFileManager>(root, fs::path(SB_SOURCE_DIR) / "resources/web",
                                                           std::vector<fs::path>{}, temp);
        server->setBindAddress("127.0.0.1");
        server->setAnnouncementEnabled(false);
        int port = server->start(0, "") ? server->port() : -1;
        (void)!::write(ready[1], &port, sizeof port);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    int ourPort = -1;
    if (::read(ready[0], &ourPort, sizeof ourPort) != sizeof ourPort || ourPort <= 0) {
        std::printf("our server did not start\n");
        end(ours);
        return 1;
    }

    const int pyPort = freePort();
    pid_t pyDownload = spawn({"python3", "-m", "http.server", std::to_string(pyPort), "--bind", "127.0.0.1",
                              "--directory", root.string()});
    const int pyUpPort = freePort();
    pid_t pyUpload = spawn({"python3", "-c", kPythonUploadServer, std::to_string(pyUpPort), pyUploads.string()});
    bool havePy = pyDownload > 0 && pyUpload > 0 && answers(pyPort) && answers(pyUpPort);

    // Each side twice, in turns; the better run counts.
    double oursDown = -1, pyDown = -1, oursUp = -1, pyUp = -1;
    for (int run = 0; run < 2; ++run) {
        oursDown = std::max(oursDown, download(ourPort, "/download?path=%2Fbig.bin"));
        if (havePy) pyDown = std::max(pyDown, download(pyPort, "/big.bin"));
    }
    for (int run = 0; run < 2; ++run) {
        std::error_code ec;
        fs::remove(root / "up.bin", ec);
        fs::remove(pyUploads / "upload.bin", ec);
        oursUp = std::max(oursUp, upload(ourPort, "/upload?path=%2F&name=up.bin"));
        if (havePy) pyUp = std::max(pyUp, upload(pyUpPort, "/"));
    }
    double oursMem = peakMB(ours);
    double pyDownMem = havePy ? peakMB(pyDownload) : -1;
    double pyUpMem = havePy ? peakMB(pyUpload) : -1;

    std::printf("\n%-34s %10s %10s %-5s %7s\n", "1 GB on 127.0.0.1", "ours", "python", "", "ratio");
    row("download throughput", oursDown, pyDown, "MB/s", "(above 1: faster)");
    row("upload throughput (raw body)", oursUp, pyUp, "MB/s", "(above 1: faster)");
    row("server memory high-water", oursMem, std::max(pyDownMem, pyUpMem), "MB", "(below 1: leaner)");
    std::printf("python's high-water: http.server %.1f MB, upload server %.1f MB (the larger one is compared)\n",
                pyDownMem, pyUpMem);

    end(ours);
    end(pyDownload);
    end(pyUpload);
    return 0;
}
