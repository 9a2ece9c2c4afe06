#pragma once
#include <cstdint>
#include <fstream>
#include <string>

namespace sbtest {

// Peak resident memory of this process since the last reset, in bytes.
inline std::uint64_t peakRss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Starts a new peak; false where the kernel does not allow it.
inline bool resetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace sbtest
