#pragma once

namespace vornic {

// Program entry: builds the application and runs its event loop until exit.
int run(int argc, char** argv);

}  // namespace vornic
