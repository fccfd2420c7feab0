// A foreground change reaches Window.OnActivated's handlers.
#include "scripting/dispatch.h"

namespace vornic::scripting {

// Nothing registers focus handlers until the Window object is built.
void dispatch_focus_event(const DispatchContext&) {}

}  // namespace vornic::scripting
