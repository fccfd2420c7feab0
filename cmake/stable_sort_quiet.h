// Read first by every source when clang builds against libstdc++ 12 (cmake/Warnings.cmake):
// its std::stable_sort calls its own deprecated get_temporary_buffer. Clang applies the state
// of these pragmas to the header's lines wherever a sort is instantiated later.
#pragma once
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
