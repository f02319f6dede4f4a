// The program's allocations, from C and from C++, come from the allocator it links in place of the C
// library's. Nothing calls that allocator by name, so a link that drops it still builds and runs,
// only slower on every answer it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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
#endif
