// The entry run as a child process, for the tests of what the process itself does:
//   qv_entry_child failing-context   the context cannot be created
//   qv_entry_child normal            the ordinary start (ends at the end of its input)
#include <stdexcept>
#include <string>

#include "lib.h"

int main(int argc, char** argv) {
  vornic::RunOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  const std::string mode = argc > 1 ? argv[1] : "normal";
  if (mode == "failing-context") {
    options.generate_context = []() -> vornic::shell::Context {
      throw std::runtime_error("the embedded asset table is damaged");
    };
  }
  vornic::run(std::move(options));
}
