// The public API of the Qel engine: include this one header.
#pragma once

#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/component.h"
#include "platform/rtl/events.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/component_text.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "storage/qelconsts.h"
