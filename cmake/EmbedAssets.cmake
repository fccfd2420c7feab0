# Turns the files of a folder into a C++ table of shell::Asset entries compiled into a
# target, so the program reads no file at run time.
#
#   qv_embed_assets(<target> NAME <function> NAMESPACE <namespace> DIR <folder>)
#
# defines `const vornic::shell::AssetTable& <namespace>::<function>()` whose entries are the
# folder's files by request path ("/index.html", "/assets/app.js"), with MIME types from
# their extensions. The table is generated again when a file changes; adding or removing a
# file re-runs the configure step.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(qv_embed_assets target)
    cmake_parse_arguments(E "" "NAME;NAMESPACE;DIR" "" ${ARGN})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${E_DIR}/*)
    list(SORT inputs)
    set(out ${CMAKE_BINARY_DIR}/embedded/${E_NAME}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DQV_OUT=${out} -DQV_NAME=${E_NAME} -DQV_NAMESPACE=${E_NAMESPACE}
              -DQV_DIR=${E_DIR} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Embedding ${E_DIR} as ${E_NAMESPACE}::${E_NAME}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endfunction()
  return()
endif()

# --- script mode: write the table
function(qv_mime_type file out)
  get_filename_component(ext ${file} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types
    .html text/html .htm text/html .js text/javascript .mjs text/javascript .css text/css
    .json application/json .map application/json .svg image/svg+xml .png image/png
    .jpg image/jpeg .jpeg image/jpeg .gif image/gif .ico image/x-icon .webp image/webp
    .woff font/woff .woff2 font/woff2 .ttf font/ttf .wasm application/wasm .txt text/plain)
  set(type application/octet-stream)
  list(LENGTH types n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET types ${i} e)
    if(e STREQUAL ext)
      math(EXPR j "${i} + 1")
      list(GET types ${j} type)
      break()
    endif()
  endforeach()
  set(${out} ${type} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${QV_DIR} ${QV_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ ${QV_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Lines of 32 bytes keep the generated file readable by tools.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
  endif()
  qv_mime_type(${rel} mime)
  string(APPEND arrays "const std::uint8_t k${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "      {\"/${rel}\", \"${mime}\", std::span<const std::uint8_t>(k${index}, ${size}), false},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${QV_OUT}.tmp "// Generated from ${QV_DIR} by cmake/EmbedAssets.cmake; do not edit.
#include <cstdint>
#include <span>

#include \"shell/context.h\"

namespace ${QV_NAMESPACE} {
namespace {
${arrays}}  // namespace

const ::vornic::shell::AssetTable& ${QV_NAME}() {
  static const ::vornic::shell::AssetTable table{
    {
${entries}    },
    {}};
  return table;
}

}  // namespace ${QV_NAMESPACE}
")
file(COPY_FILE ${QV_OUT}.tmp ${QV_OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${QV_OUT}.tmp)
