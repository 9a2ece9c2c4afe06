#include <cstdio>
#include <cstring>

#include "sonabinder/BuildConfig.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", sb::config::kProductName, sb::config::kVersion);
            return 0;
        }
    }
    std::printf("%s %s\n", sb::config::kProductName, sb::config::kVersion);
    return 0;
}
