// For test programs linked statically: GoogleTest can stream its results
// to a socket, which no test here asks for, and looks up the host it
// would stream to with getaddrinfo, which a static program can't take
// from the C library without a warning that it needs the library's shared
// parts at run time. The lookup is wrapped (-Wl,--wrap) and always fails.
#include <netdb.h>

extern "C" int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

extern "C" void __wrap_freeaddrinfo(addrinfo*) {}
