// Defaults of the sanitizer build's runtime, linked into every program of that build.
//
// The runtime's hook on __tls_get_addr guesses the bounds of a module's dynamic TLS block from a
// header glibc no longer writes: a block glibc takes from (the sanitizer's) malloc that happens to
// start 16 bytes into a page is given a made-up range, and the leak check's tracer crashes on it
// as the program exits. Without the hook those blocks are still found, as heap blocks reached
// from the thread's TLS vector.
extern "C" const char *__asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
