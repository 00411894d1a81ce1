# Embedding the built interface into the program: every file of a folder is Brotli-compressed
# (window 22) and written into one generated C++ source as a constant table keyed by the file's
# path with a leading "/".
#
# As an include: zelvo_embed_assets(OUTPUT <cpp> DIST <folder> DEPENDS <files...>) adds the
# build step, run again whenever one of DEPENDS changes. As a script (cmake -P), it does the work: -DDIST= -DOUTPUT= -DBROTLI= -DWORK=.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIST} ${DIST}/*)
  list(SORT files)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(body "")
  set(entries "")
  set(index 0)
  foreach(rel IN LISTS files)
    set(packed ${WORK}/${index}.br)
    execute_process(
      COMMAND ${BROTLI} --quality=11 --lgwin=22 --force --output=${packed} ${DIST}/${rel}
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${rel}")
    endif()
    file(SIZE ${packed} size)
    file(READ ${packed} hex HEX)
    # 64 bytes to a line of \xHH escapes; adjacent literals join into one.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "(................................................................................................................................................................................................................................................................)"
           "\\1\"\n    \"" escaped "${escaped}")
    string(APPEND body "constexpr char kData${index}[] =\n    \"${escaped}\";\n")
    string(APPEND entries "    {\"/${rel}\", std::string_view(kData${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE ${OUTPUT}.tmp
       "// Generated from the built interface; do not edit.\n"
       "#include \"shell/assets.hpp\"\n\n"
       "namespace zelvo::shell {\nnamespace {\n\n${body}\n"
       "constexpr EmbeddedAsset kTable[] = {\n${entries}};\n\n}  // namespace\n\n"
       "AssetTable embedded_assets() { return AssetTable(kTable); }\n\n"
       "}  // namespace zelvo::shell\n")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

set(ZELVO_EMBED_ASSETS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(zelvo_embed_assets)
  cmake_parse_arguments(E "" "OUTPUT;DIST" "DEPENDS" ${ARGN})
  find_program(ZELVO_BROTLI brotli REQUIRED)
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DDIST=${E_DIST} -DOUTPUT=${E_OUTPUT} -DBROTLI=${ZELVO_BROTLI}
            -DWORK=${E_OUTPUT}.parts -P ${ZELVO_EMBED_ASSETS_SCRIPT}
    DEPENDS ${E_DEPENDS} ${ZELVO_EMBED_ASSETS_SCRIPT}
    COMMENT "Compressing the interface files into ${E_OUTPUT}"
    VERBATIM)
endfunction()
