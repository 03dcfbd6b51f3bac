# qv_embed_files(target HEADER header NAMESPACE ns FUNCTION fn FILES files...)
# Compiles text files into target: a generated source defines
#   std::span<const ns::EmbeddedFile> ns::fn();
# with one {name, text} entry per file (name: the file name without its
# folder and extension), in the order given. The header (an include path)
# declares EmbeddedFile { std::string_view name, text; } and fn. The source
# is regenerated at build time whenever one of the files changes.
set(QV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvEmbedScript.cmake)

function(qv_embed_files target)
  cmake_parse_arguments(A "" "HEADER;NAMESPACE;FUNCTION" "FILES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${A_FUNCTION}.cpp")
  set(abs_files)
  foreach(f IN LISTS A_FILES)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND abs_files "${abs}")
  endforeach()
  string(REPLACE ";" "|" joined "${abs_files}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DHEADER=${A_HEADER}" "-DNS=${A_NAMESPACE}"
            "-DFN=${A_FUNCTION}" "-DFILES=${joined}" -P "${QV_EMBED_SCRIPT}"
    DEPENDS ${abs_files} "${QV_EMBED_SCRIPT}"
    COMMENT "Embedding ${A_FUNCTION} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
