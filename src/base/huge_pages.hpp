#pragma once
// Large buffers written once from end to end (a chip's port list, its nets, the index's sort
// buffers) take a page fault per 4 KiB page as they are first written; backed by 2 MiB pages they
// take one per 512. The kernel is asked for that where it lets processes choose.
#include <cstddef>
#include <vector>

namespace kavro {

// Asks for huge pages over the whole 2 MiB pages within [data, data + bytes). Not yet written memory
// only (pages already there stay as they are); does nothing for small buffers or where the kernel
// has no such pages.
void advise_huge_pages(const void* data, std::size_t bytes);

// `items` with room for `count` elements, that room advised as above before anything is written.
template <class T>
void reserve_huge(std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  advise_huge_pages(items.data(), items.capacity() * sizeof(T));
}

}  // namespace kavro
