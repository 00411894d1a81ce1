# The fuzzing build (-DZELVO_FUZZ=ON, in a build folder of its own): every target of the
# project compiled with libFuzzer's coverage hooks, AddressSanitizer and
# UndefinedBehaviorSanitizer; the targets in fuzz/ link libFuzzer's driver.
#
# Debian 12's default clang (14) cannot compile the project: libstdc++ 12 offers <expected>
# only when __cpp_concepts >= 202002L, which clang 14 does not claim, and its <expected> needs
# conditionally trivial special members, which clang 14 lacks even with the macro forced.
# Clang 16 implements those members but still reports __cpp_concepts as 201907L, so the
# macro is raised here to what that compiler in fact supports. Nothing else changes.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "ZELVO_FUZZ needs clang 16 or newer (Debian: clang-16 libclang-rt-16-dev); "
                      "configure with -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16")
endif()

add_compile_options(
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-U__cpp_concepts -D__cpp_concepts=202002L>"
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer
  # The command table's macro relies on GNU's ", ##__VA_ARGS__", which GCC accepts silently.
  -Wno-gnu-zero-variadic-macro-arguments)
add_link_options(-fsanitize=address,undefined)
