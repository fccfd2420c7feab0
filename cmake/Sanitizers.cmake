if(QV_SANITIZE)
  # Global, so that every library and test shares one instrumented runtime.
  # No vptr check: the script engine's library, built without RTTI, calls inline library
  # functions that the dynamic linker binds to our instrumented copies, which then reject
  # its objects.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
