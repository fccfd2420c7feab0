#pragma once

namespace vornic {

// The id most script tests run their one script under.
inline constexpr const char* kTestScriptId = "4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b";

}  // namespace vornic
