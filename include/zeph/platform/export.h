// ZEPH_API marks what a shared build of the library exports: the classes,
// functions and variables of the installed headers. A shared layer is
// compiled with hidden visibility and ZEPH_BUILDING_SHARED, so whatever is not
// marked stays inside it. Everywhere else (a static build, a program or
// library that uses the headers) the mark is empty.
//
// It stands first in a declaration, before any other attribute, and after
// the key word of a class:
//   ZEPH_API [[nodiscard]] bool remove_file(const char* dos_path);
//   class ZEPH_API File { ... };
#pragma once

#include "zeph/platform/export.h"

#if defined(ZEPH_BUILDING_SHARED)
#define ZEPH_API [[gnu::visibility("default")]]
#else
#define ZEPH_API
#endif
