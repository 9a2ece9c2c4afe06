// Run-time options of a sanitized build, read by the sanitizers at start-up.
// Options given in ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS or TSAN_OPTIONS
// still override these.

#define SB_DEFAULT_OPTIONS(name) extern "C" __attribute__((visibility("default"), used)) const char* name()

SB_DEFAULT_OPTIONS(__asan_default_options) { return "detect_leaks=1:check_initialization_order=1"; }

SB_DEFAULT_OPTIONS(__lsan_default_options) { return "suppressions=" SB_SANITIZER_DIR "/lsan.supp:print_suppressions=0"; }

SB_DEFAULT_OPTIONS(__ubsan_default_options) { return "print_stacktrace=1:halt_on_error=1"; }

SB_DEFAULT_OPTIONS(__tsan_default_options) {
    return "suppressions=" SB_SANITIZER_DIR "/tsan.supp:second_deadlock_stack=1:halt_on_error=1";
}
