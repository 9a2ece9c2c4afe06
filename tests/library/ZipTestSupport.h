#pragma once
#include <sys/resource.h>
#include <zip.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace libtest {

// The checksum zip archives keep for each entry (CRC-32, as zlib computes it).
inline std::uint32_t zipChecksum(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Bytes that do not compress.
inline std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 1;
    for (char& c : out) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return out;
}

// While it lives, no file of this process may grow past `bytes`: a write beyond fails
// with EFBIG, as on a full disk (the signal that would come with it is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int);
};

// Little-endian fields, as zip headers hold them.
struct ZipBytes {
    std::string out;
    void u16(std::uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
};

inline std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct RawEntry {
    std::string name;
    std::string data;
};

// An archive with exactly these entries in this order, hostile names and repeated names
// included, as a careless or hostile tool would make it; stored (method 0) or deflated (8).
inline void writeRawZip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries, int method = 8) {
    ZipBytes b, cd;
    for (const auto& e : entries) {
        const std::string packed = method ? rawDeflate(e.data) : e.data;
        const auto offset = static_cast<std::uint32_t>(b.out.size());
        const std::uint32_t crc = zipChecksum(e.data), size = static_cast<std::uint32_t>(e.data.size());
        const auto name = static_cast<std::uint32_t>(e.name.size());
        b.u32(0x04034b50);
        b.u16(20), b.u16(0), b.u16(static_cast<std::uint32_t>(method)), b.u16(0), b.u16(0x21);
        b.u32(crc), b.u32(static_cast<std::uint32_t>(packed.size())), b.u32(size);
        b.u16(name), b.u16(0);
        b.out += e.name + packed;
        cd.u32(0x02014b50);
        cd.u16(20), cd.u16(20), cd.u16(0), cd.u16(static_cast<std::uint32_t>(method)), cd.u16(0), cd.u16(0x21);
        cd.u32(crc), cd.u32(static_cast<std::uint32_t>(packed.size())), cd.u32(size);
        cd.u16(name), cd.u16(0), cd.u16(0), cd.u16(0), cd.u16(0);
        cd.u32(0), cd.u32(offset);
        cd.out += e.name;
    }
    const auto directory = static_cast<std::uint32_t>(b.out.size());
    b.out += cd.out;
    const auto count = static_cast<std::uint32_t>(entries.size());
    b.u32(0x06054b50);
    b.u16(0), b.u16(0), b.u16(count), b.u16(count);
    b.u32(static_cast<std::uint32_t>(cd.out.size())), b.u32(directory);
    b.u16(0);
    std::ofstream(archive, std::ios::binary) << b.out;
}

// An archive whose list names `count` entries (entry0, entry1, ...) of `declared` bytes
// each, all backed by one stored byte: what a zip bomb of overlapping entries looks like
// before anything is inflated. With zip64 the sizes are in each entry's ZIP64 field.
inline void writeZipDeclaring(const std::filesystem::path& archive, int count, std::uint64_t declared,
                              bool zip64 = false) {
    ZipBytes b;
    const std::string data = "x", first = "entry0";
    const std::uint32_t crc = zipChecksum(data);

    b.u32(0x04034b50);  // the one local header
    b.u16(zip64 ? 45 : 20), b.u16(0), b.u16(0), b.u16(0), b.u16(0x21);
    b.u32(crc), b.u32(1), b.u32(1);
    b.u16(static_cast<std::uint32_t>(first.size())), b.u16(0);
    b.out += first + data;

    const auto directory = static_cast<std::uint32_t>(b.out.size());
    for (int i = 0; i < count; ++i) {
        const std::string name = "entry" + std::to_string(i);
        b.u32(0x02014b50);
        b.u16(zip64 ? 45 : 20), b.u16(zip64 ? 45 : 20), b.u16(0), b.u16(0), b.u16(0), b.u16(0x21);
        b.u32(crc), b.u32(zip64 ? 0xffffffffu : 1), b.u32(zip64 ? 0xffffffffu : static_cast<std::uint32_t>(declared));
        b.u16(static_cast<std::uint32_t>(name.size())), b.u16(zip64 ? 20 : 0), b.u16(0), b.u16(0), b.u16(0);
        b.u32(0), b.u32(0);
        b.out += name;
        if (zip64) {
            b.u16(0x0001), b.u16(16);
            b.u64(declared), b.u64(1);
        }
    }
    const auto directorySize = static_cast<std::uint32_t>(b.out.size()) - directory;

    b.u32(0x06054b50);  // end of the list
    b.u16(0), b.u16(0), b.u16(static_cast<std::uint32_t>(count)), b.u16(static_cast<std::uint32_t>(count));
    b.u32(directorySize), b.u32(directory);
    b.u16(0);
    std::ofstream(archive, std::ios::binary) << b.out;
}

// One entry's local header (stored, or deflated with method 8) followed by its name and `packed`.
inline std::string localEntry(const std::string& name, const std::string& plain, const std::string& packed,
                              int method) {
    ZipBytes b;
    b.u32(0x04034b50);
    b.u16(20), b.u16(0), b.u16(static_cast<std::uint32_t>(method)), b.u16(0), b.u16(0x21);
    b.u32(zipChecksum(plain)), b.u32(static_cast<std::uint32_t>(packed.size())),
        b.u32(static_cast<std::uint32_t>(plain.size()));
    b.u16(static_cast<std::uint32_t>(name.size())), b.u16(0);
    return b.out + name + packed;
}

struct ListedEntry {
    std::string name;
    std::string plain, packed;  // what it unpacks to, and its bytes in the archive
    int method = 0;
    std::uint32_t offset = 0;   // of its local header
};

// `body` followed by a list of entries that point into it wherever they say, and the end record.
inline void writeZipListing(const std::filesystem::path& archive, const std::string& body,
                            const std::vector<ListedEntry>& entries) {
    ZipBytes cd;
    for (const auto& e : entries) {
        cd.u32(0x02014b50);
        cd.u16(20), cd.u16(20), cd.u16(0), cd.u16(static_cast<std::uint32_t>(e.method)), cd.u16(0), cd.u16(0x21);
        cd.u32(zipChecksum(e.plain)), cd.u32(static_cast<std::uint32_t>(e.packed.size())),
            cd.u32(static_cast<std::uint32_t>(e.plain.size()));
        cd.u16(static_cast<std::uint32_t>(e.name.size())), cd.u16(0), cd.u16(0), cd.u16(0), cd.u16(0);
        cd.u32(0), cd.u32(e.offset);
        cd.out += e.name;
    }
    ZipBytes end;
    end.u32(0x06054b50);
    end.u16(0), end.u16(0), end.u16(static_cast<std::uint32_t>(entries.size())),
        end.u16(static_cast<std::uint32_t>(entries.size()));
    end.u32(static_cast<std::uint32_t>(cd.out.size())), end.u32(static_cast<std::uint32_t>(body.size()));
    end.u16(0);
    std::ofstream(archive, std::ios::binary) << body << cd.out << end.out;
}

// Entry names and contents, in archive order, as a standard reader sees them.
inline std::vector<RawEntry> readZip(const std::filesystem::path& archive) {
    std::vector<RawEntry> out;
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, data.data(), data.size());
            zip_fclose(f);
        }
        out.push_back({st.name, data});
    }
    zip_discard(za);
    return out;
}

}  // namespace libtest
