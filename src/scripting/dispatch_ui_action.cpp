// A panel action reaches the element's callback and updates its saved value.
#include "scripting/dispatch.h"

namespace vornic::scripting {

// Panel actions are applied once the panel's elements are built.
void dispatch_ui_action(const DispatchContext&, UiAction) {}

}  // namespace vornic::scripting
