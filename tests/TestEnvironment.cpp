// Built into every test program: whatever the machine has installed, a test sees
// no plug-in but those it names itself (the fixture bundles or mda-lv2 alone).
#include <cstdlib>

namespace {

const bool kNoMachinePlugins = [] {
    ::setenv("LV2_PATH", SB_TEST_NO_LV2_PATH, 1);
    return true;
}();

}  // namespace
