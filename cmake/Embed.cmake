# Files built into the program as bytes: a generated C++ source made from a template, with each
# embedded file as a constant `std::string_view kEmbedded<i>` (its exact bytes, optionally
# Brotli-compressed at quality 11, window 22).
#
# As an include:
#   zelvo_embed(OUTPUT <cpp> TEMPLATE <cpp.in> FILE <file>)
#   zelvo_embed(OUTPUT <cpp> TEMPLATE <cpp.in> FOLDER <dir> DEPENDS <files...> [BROTLI])
# adds the build step that writes <cpp>, run again whenever the file (or one of DEPENDS), the
# template or this script changes. FILE embeds one file as kEmbedded0; FOLDER embeds every file
# below the folder, in sorted order of their paths. In the template, @ZELVO_EMBEDDED_DATA@
# stands for the constants and, with FOLDER, @ZELVO_EMBEDDED_TABLE@ for one initializer line
# `{"/<path below the folder>", kEmbedded<i>},` per file.
#
# As a script (cmake -P) it does the work: -DOUTPUT= -DTEMPLATE= -DFILE= or -DFOLDER=, and for
# compression -DBROTLI=<program> -DWORK=<scratch folder>.

if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED FOLDER)
    file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE ${FOLDER} ${FOLDER}/*)
    list(SORT names)
    set(root ${FOLDER})
  else()
    get_filename_component(root ${FILE} DIRECTORY)
    get_filename_component(names ${FILE} NAME)
  endif()
  if(DEFINED BROTLI)
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK})
  endif()
  set(ZELVO_EMBEDDED_DATA "")
  set(ZELVO_EMBEDDED_TABLE "")
  set(index 0)
  foreach(name IN LISTS names)
    set(bytes ${root}/${name})
    if(DEFINED BROTLI)
      set(bytes ${WORK}/${index}.br)
      execute_process(
        COMMAND ${BROTLI} --quality=11 --lgwin=22 --force --output=${bytes} ${root}/${name}
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "brotli failed on ${name}")
      endif()
    endif()
    file(SIZE ${bytes} size)
    file(READ ${bytes} hex HEX)
    # 64 bytes to a line of \xHH escapes; adjacent literals join into one.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "(................................................................................................................................................................................................................................................................)"
           "\\1\"\n    \"" escaped "${escaped}")
    string(APPEND ZELVO_EMBEDDED_DATA
           "constexpr std::string_view kEmbedded${index}(\n    \"${escaped}\",\n    ${size});\n")
    string(APPEND ZELVO_EMBEDDED_TABLE "    {\"/${name}\", kEmbedded${index}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(READ ${TEMPLATE} text)
  string(CONFIGURE "${text}" text @ONLY)
  # Written whole and then renamed, so that a failed run leaves no half file behind and the
  # output is always newer than what it was made from.
  file(WRITE ${OUTPUT}.tmp "${text}")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

include_guard(GLOBAL)

function(zelvo_embed)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  cmake_parse_arguments(E "BROTLI" "OUTPUT;TEMPLATE;FILE;FOLDER" "DEPENDS" ${ARGN})
  if(E_FILE)
    set(source -DFILE=${E_FILE})
    set(inputs ${E_FILE})
    set(what ${E_FILE})
  else()
    set(source -DFOLDER=${E_FOLDER})
    set(inputs ${E_DEPENDS})
    set(what ${E_FOLDER})
  endif()
  set(compress "")
  if(E_BROTLI)
    find_program(ZELVO_BROTLI brotli REQUIRED)
    set(compress -DBROTLI=${ZELVO_BROTLI} -DWORK=${E_OUTPUT}.parts)
  endif()
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${E_OUTPUT} -DTEMPLATE=${E_TEMPLATE} ${source} ${compress}
            -P ${script}
    DEPENDS ${inputs} ${E_TEMPLATE} ${script}
    COMMENT "Embedding ${what} into ${E_OUTPUT}"
    VERBATIM)
endfunction()
