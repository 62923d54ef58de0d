# Cross-builds for an ARM board with Debian's cross toolchains, for the
# triplet in PATHMERE_TRIPLET (aarch64-linux-gnu for arm64,
# arm-linux-gnueabihf for armhf). The libraries are the :arm64 or :armhf
# development packages, and the programs built here, the tests among them,
# run under qemu-user (PATHMERE_EMULATOR, by default qemu-ARCH-static).
if(NOT PATHMERE_TRIPLET)
  message(FATAL_ERROR "set PATHMERE_TRIPLET: aarch64-linux-gnu or arm-linux-gnueabihf")
endif()
# try_compile's projects read this file again: they see the triplet too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATHMERE_TRIPLET PATHMERE_EMULATOR)

set(CMAKE_SYSTEM_NAME Linux)
if(PATHMERE_TRIPLET STREQUAL "aarch64-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(PATHMERE_DEBIAN_ARCH arm64)
  set(qemu qemu-aarch64-static)
elseif(PATHMERE_TRIPLET STREQUAL "arm-linux-gnueabihf")
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(PATHMERE_DEBIAN_ARCH armhf)
  set(qemu qemu-arm-static)
else()
  message(FATAL_ERROR "PATHMERE_TRIPLET: ${PATHMERE_TRIPLET} is neither aarch64-linux-gnu nor arm-linux-gnueabihf")
endif()

set(CMAKE_C_COMPILER ${PATHMERE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PATHMERE_TRIPLET}-g++)
# The package's architecture; dpkg-shlibdeps reads the programs' own and
# finds their libraries among that architecture's installed packages.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PATHMERE_DEBIAN_ARCH})

# Libraries and headers of the target's multiarch folders, programs of the
# build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${PATHMERE_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${PATHMERE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PATHMERE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(NOT PATHMERE_EMULATOR)
  set(PATHMERE_EMULATOR ${qemu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PATHMERE_EMULATOR})
