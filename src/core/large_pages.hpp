#pragma once

// A buffer of many megabytes written once, such as a request body, is otherwise faulted in by the
// system 4 KiB at a time as it is first written, and on a virtual machine each fault costs more than
// the writing. Large pages map it in 2 MiB steps.

#include <cstddef>
#include <string>

namespace vantrel {

// Asks for large pages under the whole 2 MiB steps of [data, data + size), where the system offers
// them; a no-op for small buffers and elsewhere. Call it before the memory is first written.
void prefer_large_pages(void* data, size_t size);

// The same for a string's reserved storage.
inline void prefer_large_pages(std::string& text) {
  prefer_large_pages(text.data(), text.capacity());
}

// Maps the whole pages of [data, data + size) ahead of their first writing, in one request to the
// system rather than one fault a page (several times cheaper on a virtual machine). The bytes held
// there are left as they are; advice only, a no-op where the system does not offer it.
void map_ahead(void* data, size_t size);

}  // namespace vantrel
