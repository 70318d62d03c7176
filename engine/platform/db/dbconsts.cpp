// The dataset framework's error texts and the routines that raise them.
#include "platform/db/dbconsts.h"

#include <string>

#include "platform/rtl/component.h"

namespace qel {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component && !component->GetName().empty())
    throw EDatabaseError(component->GetName() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                      const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

}  // namespace qel
