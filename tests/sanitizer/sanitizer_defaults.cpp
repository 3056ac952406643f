// Default runtime options of the sanitizer build (-DSANITIZE=ON), linked into every
// program. The runtimes ask for them before main(); options given in the environment
// are applied after these and win.

extern "C" {

// Leaks are looked for at exit; a stack use after return is caught too.
const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1:abort_on_error=0";
}

// Leaks inside third-party libraries that we cannot fix are listed in this file.
const char* __lsan_default_options() {
  return "suppressions=" LSAN_SUPPRESSIONS_FILE ":print_suppressions=0";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}
