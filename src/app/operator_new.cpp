// The throwing forms of `new` for a program whose malloc is mimalloc's. mimalloc's own `new` ends the
// process when memory is refused: the new-handler it would call first is hidden from it in the
// library as built, so it never sees one and aborts. These forms do what the language says instead:
// they call the new-handler while there is one, then throw std::bad_alloc. Code that can go on
// without the memory catches it; a program that cannot says so in its own words. The memory is
// mimalloc's all the same (malloc is mimalloc's), and mimalloc's `delete` frees it. Defined in the
// executable, they come before the library's for every library the process loads.
#include "app/operator_new.hpp"

#include <mimalloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// Whether this thread's allocation is one of `new`'s, which throws when refused.
thread_local bool t_new_asks = false;
std::atomic<void (*)()> g_end_on_refusal{nullptr};

// mimalloc calls this with ENOMEM before it returns no memory; other errors are left to it.
void on_allocation_error(int error, void*) {
  if (error != ENOMEM || t_new_asks) return;
  if (const auto end = g_end_on_refusal.load()) end();
}

// Marks the allocations made while it lives as `new`'s.
struct NewAsks {
  NewAsks() { t_new_asks = true; }
  ~NewAsks() { t_new_asks = false; }
};

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  const NewAsks asks;
  while (true) {
    if (void* block = std::malloc(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  const std::size_t boundary = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  const NewAsks asks;
  while (true) {
    void* block = nullptr;
    if (::posix_memalign(&block, boundary, size) == 0) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace vantrel::app {

void end_on_refused_malloc(void (*end)()) {
  g_end_on_refusal = end;
  mi_register_error(on_allocation_error, nullptr);
}

}  // namespace vantrel::app

void* operator new(std::size_t size) {
  return allocate(size);
}

void* operator new[](std::size_t size) {
  return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
