#pragma once

#include "platform/app.h"

namespace platform::gtk {

// Native dialogs: the message box, the open picker and the save-as picker. Its page script replaces the
// page's alert (returns at once) and confirm (answers with a Promise of true or false) with the message box.
Facility dialog_facility();
// exit with a status; restart.
Facility process_facility();

}
