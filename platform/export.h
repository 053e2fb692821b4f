#pragma once

// Marks what the shared library of the application side exports.  Everything else in the
// library is compiled with hidden visibility, so that its insides (and the static libraries it
// carries) can change without touching the binary interface that applications link against.
// The same objects go into the static archives the programs link, where the mark changes
// nothing.

#if defined(__GNUC__) || defined(__clang__)
#define OVRA_EXPORT __attribute__((visibility("default")))
#else
#define OVRA_EXPORT
#endif
