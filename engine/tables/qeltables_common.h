// What the table layer uses from the layers below it everywhere: field types,
// the collation and the storage interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/object.h"
#include "storage/qelinterfaceunit.h"
