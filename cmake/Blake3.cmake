# BLAKE3 as the target zelvo_blake3: the installed CMake package where there is one, else the
# official C sources that Debian ships with its BLAKE3 Rust crate, compiled here into a static
# library (portable code plus the SIMD kernels the build machine's architecture has).

find_package(BLAKE3 CONFIG QUIET)
if(TARGET BLAKE3::blake3)
  add_library(zelvo_blake3 INTERFACE)
  target_link_libraries(zelvo_blake3 INTERFACE BLAKE3::blake3)
  message(STATUS "BLAKE3: installed package ${BLAKE3_VERSION}")
  return()
endif()

if(NOT ZELVO_BLAKE3_SOURCE_DIR)
  file(GLOB _zelvo_blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
  list(SORT _zelvo_blake3_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET _zelvo_blake3_dirs 0 _zelvo_blake3_first)
  set(ZELVO_BLAKE3_SOURCE_DIR "${_zelvo_blake3_first}" CACHE PATH
      "Folder of the official BLAKE3 C sources (blake3.h, blake3.c, ...)")
endif()
if(NOT EXISTS "${ZELVO_BLAKE3_SOURCE_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 not found: install librust-blake3-dev (scripts/install-deps) "
                      "or set ZELVO_BLAKE3_SOURCE_DIR to the folder of its C sources")
endif()
message(STATUS "BLAKE3: C sources in ${ZELVO_BLAKE3_SOURCE_DIR}")

set(_b3 "${ZELVO_BLAKE3_SOURCE_DIR}")
add_library(zelvo_blake3 STATIC ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
target_include_directories(zelvo_blake3 SYSTEM PUBLIC ${_b3})
# Third-party code: built without our warnings.
target_compile_options(zelvo_blake3 PRIVATE -w)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  enable_language(ASM)
  target_sources(zelvo_blake3 PRIVATE
    ${_b3}/blake3_sse2_x86-64_unix.S
    ${_b3}/blake3_sse41_x86-64_unix.S
    ${_b3}/blake3_avx2_x86-64_unix.S
    ${_b3}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  target_sources(zelvo_blake3 PRIVATE ${_b3}/blake3_neon.c)
  target_compile_definitions(zelvo_blake3 PRIVATE BLAKE3_USE_NEON=1)
else()
  target_compile_definitions(zelvo_blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
