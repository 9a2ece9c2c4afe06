#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

// An archive whose list names `count` entries (entry0, entry1, ...) of `declared` bytes
// each, all backed by one stored byte: what a zip bomb looks like before anything is
// inflated. Sizes are 32-bit, as the zip reader reads them.
inline void writeZipDeclaring(const std::filesystem::path& archive, int count, std::uint32_t declared) {
    std::string out;
    auto u16 = [&out](std::uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const std::string data = "x", first = "entry0";
    const std::uint32_t crc = zipChecksum(data);

    u32(0x04034b50);  // the one local header
    u16(20), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc), u32(1), u32(1);
    u16(static_cast<std::uint32_t>(first.size())), u16(0);
    out += first + data;

    const auto directory = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < count; ++i) {
        const std::string name = "entry" + std::to_string(i);
        u32(0x02014b50);
        u16(20), u16(20), u16(0), u16(0), u16(0), u16(0x21);
        u32(crc), u32(1), u32(declared);
        u16(static_cast<std::uint32_t>(name.size())), u16(0), u16(0), u16(0), u16(0);
        u32(0), u32(0);
        out += name;
    }
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directory;

    u32(0x06054b50);  // end of the list
    u16(0), u16(0), u16(static_cast<std::uint32_t>(count)), u16(static_cast<std::uint32_t>(count));
    u32(directorySize), u32(directory);
    u16(0);
    std::ofstream(archive, std::ios::binary) << out;
}

}  // namespace libtest
