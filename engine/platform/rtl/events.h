// Event types shared by components. An event is a std::function member; an
// unassigned (empty) event is simply not called: `if (OnX) OnX(this);`.
#pragma once

#include <functional>

#include "platform/rtl/object.h"

namespace qel {

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace qel
