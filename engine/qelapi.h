// QEL_API marks what the shared library exports: the classes, functions and
// variables of the public headers (qelengine.h and what it includes). The
// engine is compiled with hidden visibility, so everything else stays inside
// the library. An exception class thrown to the application must carry
// QEL_API, or its type information is hidden and a catch by type misses it.
#pragma once

#if defined(QEL_BUILDING_ENGINE)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif
