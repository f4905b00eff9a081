# Cross-compiling for i686 Linux with Debian's cross compiler; programs of
# the build (the tests) run under qemu's user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-emulator.cmake)
sonorift_use_qemu(i386 /usr/i686-linux-gnu)
# Only the target's own libraries: libopenmpt is not among them.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i686-linux-gnu/pkgconfig)
# qemu-i386 hangs a dynamically linked program in fork() on some hosts: the
# child loops in the C library's fork handling and never reaches exec. The
# test programs start the tool that way, so they are linked statically; the
# tool stays dynamic, for the fault library preloaded into it.
set(SONORIFT_STATIC_TEST_PROGRAMS ON)
