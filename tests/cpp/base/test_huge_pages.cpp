// Huge-page advice is a hint: buffers advised before or after they are written keep their contents,
// and any range (empty, tiny, unaligned) is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "base/huge_pages.hpp"

using namespace kavro;

TEST(HugePages, AdviceChangesNoContents) {
  std::vector<std::uint64_t> written(3 << 18);  // 6 MiB, written before the advice
  std::iota(written.begin(), written.end(), 0);
  advise_huge_pages(written.data(), written.size() * sizeof(std::uint64_t));
  EXPECT_EQ(written[12345], 12345u);
  EXPECT_EQ(written.back(), written.size() - 1);

  std::vector<std::uint64_t> reserved;
  reserve_huge(reserved, 1 << 20);
  EXPECT_GE(reserved.capacity(), std::size_t{1} << 20);
  reserved.resize(1 << 20);
  EXPECT_EQ(std::count(reserved.begin(), reserved.end(), 0u), 1 << 20);

  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{5} << 20}) {
    std::vector<char> buffer(bytes + 3, 'x');
    advise_huge_pages(buffer.data() + 3, bytes);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'x'), static_cast<std::ptrdiff_t>(bytes + 3));
  }
  advise_huge_pages(nullptr, 0);
}
