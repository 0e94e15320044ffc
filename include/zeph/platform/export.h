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
//
// ZEPH_PLATFORM_INTERNAL marks what the shared platform layer exports only
// for the layers above it: internals that util and member call, declared in
// headers that are not installed, so no part of the interface. The platform
// layer (ZEPH_BUILDING_PLATFORM) defines them with protected visibility,
// which keeps them apart from the public symbols (scripts/interface.sh lists
// them as internal) and binds them within the library; the layers that call
// them see them as default. Functions and classes only: protected data would
// not be one object across the libraries.
#pragma once

#if defined(ZEPH_BUILDING_SHARED)
#define ZEPH_API [[gnu::visibility("default")]]
#if defined(ZEPH_BUILDING_PLATFORM)
#define ZEPH_PLATFORM_INTERNAL [[gnu::visibility("protected")]]
#else
#define ZEPH_PLATFORM_INTERNAL [[gnu::visibility("default")]]
#endif
#else
#define ZEPH_API
#define ZEPH_PLATFORM_INTERNAL
#endif
