#pragma once
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace libtest {

// An archive of one stored entry holding a single byte, whose list of entries declares
// `declared` bytes for it (a 64-bit size): what a zip bomb looks like before anything
// is inflated.
inline void writeZipDeclaring(const std::filesystem::path& archive, const std::string& name, std::uint64_t declared) {
    std::string out;
    auto u16 = [&out](std::uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const std::string data = "x";
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto nameLength = static_cast<std::uint32_t>(name.size());

    u32(0x04034b50);  // local header
    u16(45), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc), u32(1), u32(1);
    u16(nameLength), u16(0);
    out += name + data;

    const auto directory = static_cast<std::uint32_t>(out.size());
    u32(0x02014b50);  // the entry in the list of entries
    u16(45), u16(45), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc), u32(1), u32(0xffffffff);  // the real size follows in the 64-bit field
    u16(nameLength), u16(12), u16(0), u16(0), u16(0);
    u32(0), u32(0);
    out += name;
    u16(0x0001), u16(8);
    u32(static_cast<std::uint32_t>(declared & 0xffffffff)), u32(static_cast<std::uint32_t>(declared >> 32));
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directory;

    u32(0x06054b50);  // end of the list
    u16(0), u16(0), u16(1), u16(1);
    u32(directorySize), u32(directory);
    u16(0);
    std::ofstream(archive, std::ios::binary) << out;
}

}  // namespace libtest
