function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
  # A local that hides another. gcc has the local-only form; clang's -Wshadow also counts
  # fields and globals, which no code here hides today.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow)
  endif()
  # A unity build includes one source into another, and a private Impl of a source then counts
  # as a header's type using that source's anonymous namespace (gcc only).
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# libstdc++ before 13 has std::stable_sort call the get_temporary_buffer it marks deprecated,
# and clang reports that inside the system header at each of our sorts. The header is read
# first, that one warning off for its own lines; a deprecated call of ours is still reported.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <version>
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13
#error deprecated get_temporary_buffer
#endif
int main() { return 0; }" QV_STDLIB_SORT_QUIET)
  if(NOT QV_STDLIB_SORT_QUIET)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-include${CMAKE_CURRENT_LIST_DIR}/stable_sort_quiet.h>)
  endif()
endif()

# Sources that include the X11 and GTK headers, whose macros (Status, None, Bool...) would
# leak into the next source of a unity batch, build one by one.
function(qv_no_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()
