#pragma once

// The process's allocator, as the programs see it beyond `new` (defined in operator_new.cpp, linked
// into every program that uses mimalloc).

namespace vantrel::app {

// From now on, memory refused to anything but `new` calls `end` (which must not return) on the thread
// that asked, before the caller sees the refusal. A library's allocation (GLib's, the C library's
// inside it) often has no way to go on without the memory: GLib ends the process, and its report of
// that needs memory of its own, asks again and recurses until the stack runs out. `new` still throws
// std::bad_alloc to code that can go on without the memory.
void end_on_refused_malloc(void (*end)());

}  // namespace vantrel::app
