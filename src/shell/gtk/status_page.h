// The small page of the desktop shell itself (src/shell/gtk/page/, embedded at build time):
// shown until the web interface is built into the program. It says the application is
// alive, shows the bridge answering and lists the events that arrive.
#pragma once

#include "shell/context.h"

namespace vornic::shell::gtk {

const AssetTable& status_page_assets();

}  // namespace vornic::shell::gtk
