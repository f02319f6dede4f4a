// The program's allocations, from C and from C++, come from the allocator it links in place of the C
// library's. Nothing calls that allocator by name, so a link that drops it still builds and runs,
// only slower on every answer it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef VANTREL_MIMALLOC
#include <mimalloc.h>

TEST(ProcessAllocator, MallocAndNewAreTheLinkedAllocators) {
  void* block = std::malloc(64);
  const auto text = std::make_unique<std::string>(1000, 'x');
  EXPECT_TRUE(mi_is_in_heap_region(block));
  EXPECT_TRUE(mi_is_in_heap_region(text.get()));
  EXPECT_TRUE(mi_is_in_heap_region(text->data()));
  std::free(block);
}

// A `new` that cannot be had throws std::bad_alloc, as the language says, where the allocator's own
// would end the process: code that can go on without the memory catches it.
TEST(ProcessAllocator, ARefusedNewThrows) {
  struct alignas(64) Line {
    char bytes[64];
  };
  const std::size_t huge = std::size_t{1} << 50;  // more than the address space of a process
  std::string text;
  EXPECT_THROW(text.reserve(huge), std::bad_alloc);
  std::vector<Line> lines;
  EXPECT_THROW(lines.reserve(huge / sizeof(Line)), std::bad_alloc);
}
#endif
