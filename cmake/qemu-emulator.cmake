# The emulator that runs a cross build's programs: qemu's user-mode
# emulation of processor `name`, with the target's libraries from
# `sysroot`. qemu's statically linked build where it is installed: it
# starts in less time, which the tests pay at every run of the tool.
macro(sonorift_use_qemu name sysroot)
  find_program(SONORIFT_QEMU NAMES qemu-${name}-static qemu-${name} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT SONORIFT_QEMU)
    set(SONORIFT_QEMU qemu-${name})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONORIFT_QEMU} -L ${sysroot})
endmacro()
