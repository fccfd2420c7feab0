function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
  # A unity build includes one source into another, and a private Impl of a source then counts
  # as a header's type using that source's anonymous namespace.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sources that include the X11 and GTK headers, whose macros (Status, None, Bool...) would
# leak into the next source of a unity batch, build one by one.
function(qv_no_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()
