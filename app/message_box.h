#pragma once

#include "site/views.h"

namespace quelmarv {

// Shows the box (no owner, application-modal, one OK button, the stop icon or none) and returns
// at once; the box deletes itself when the user closes it. GUI thread.
void show_message_box(const MessageBoxContent& box);

}  // namespace quelmarv
