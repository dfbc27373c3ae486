// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/MessageBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace printagent {
namespace {

std::string fileBytes(const MemoryFile& file, std::size_t size) {
  std::string bytes(size, '\0');
  EXPECT_EQ(::pread(file.fd(), bytes.data(), size, 0), static_cast<ssize_t>(size));
  return bytes;
}

TEST(MessageBufferTest, ALargeMessageMovesIntoAMemoryFileWithItsBytesAndIsHandedOnWhole) {
  MessageBuffer buffer;
  std::string expected;
  // Grown in steps across the threshold, as frames arrive.
  for (int i = 0; expected.size() < 3 * MessageBuffer::kFileThreshold; ++i) {
    const std::string chunk(100'000 + i, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.append(chunk));
    expected += chunk;
    EXPECT_EQ(buffer.inFile(), buffer.capacity() >= MessageBuffer::kFileThreshold);
  }
  ASSERT_TRUE(buffer.inFile());
  ASSERT_EQ(buffer.view(), expected);

  const std::shared_ptr<const MemoryFile> file = buffer.takeFile();
  ASSERT_TRUE(file);
  EXPECT_GE(file->size(), expected.size());
  EXPECT_EQ(fileBytes(*file, expected.size()), expected);
  // The buffer is empty and starts over in ordinary memory.
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_FALSE(buffer.inFile());
  ASSERT_TRUE(buffer.append("small"));
  EXPECT_EQ(buffer.view(), "small");
  EXPECT_EQ(buffer.takeFile(), nullptr);
  EXPECT_EQ(buffer.view(), "small");
}

TEST(MessageBufferTest, MovedAndReleasedBuffersLetGoOfTheirFile) {
  MessageBuffer buffer;
  ASSERT_TRUE(buffer.resize(2 * MessageBuffer::kFileThreshold));
  buffer.data()[0] = 'x';
  MessageBuffer moved(std::move(buffer));
  EXPECT_TRUE(moved.inFile());
  EXPECT_FALSE(buffer.inFile());
  EXPECT_EQ(moved.data()[0], 'x');
  moved.release();
  EXPECT_FALSE(moved.inFile());
  EXPECT_EQ(moved.capacity(), 0u);
}

// Bytes of the buffer's first `size` whose pages are in memory.
std::size_t residentBytes(MessageBuffer& buffer, std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  EXPECT_EQ(::mincore(buffer.data(), size, pages.data()), 0);
  std::size_t resident = 0;
  for (unsigned char flags : pages) resident += (flags & 1) != 0 ? page : 0;
  return resident;
}

TEST(MessageBufferTest, PrefaultMapsTheFilesPagesAheadOnceAndKeepsTheBytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  MessageBuffer buffer;
  ASSERT_TRUE(buffer.resize(16 * kMiB));
  ASSERT_TRUE(buffer.inFile());
  if (::madvise(buffer.data(), 4096, MADV_POPULATE_WRITE) != 0) {
    GTEST_SKIP() << "this kernel cannot populate mappings ahead";
  }
  buffer.prefault(0, 4 * kMiB);
  EXPECT_EQ(residentBytes(buffer, 16 * kMiB), 4 * kMiB);
  // Half of the range mapped already: nothing to do yet.
  buffer.prefault(1 * kMiB, 4 * kMiB);
  EXPECT_EQ(residentBytes(buffer, 16 * kMiB), 4 * kMiB);
  buffer.prefault(3 * kMiB, 4 * kMiB);
  EXPECT_EQ(residentBytes(buffer, 16 * kMiB), 7 * kMiB);
  // Never past the capacity, also after the buffer has grown (and maybe moved).
  buffer.prefault(15 * kMiB, 4 * kMiB);
  ASSERT_TRUE(buffer.resize(32 * kMiB));
  buffer.prefault(30 * kMiB, 4 * kMiB);

  std::string expected(buffer.size(), '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 7);
  std::memcpy(buffer.data(), expected.data(), expected.size());
  const std::shared_ptr<const MemoryFile> file = buffer.takeFile();
  ASSERT_TRUE(file);
  EXPECT_TRUE(fileBytes(*file, expected.size()) == expected);

  // A buffer in ordinary memory is left to page faults.
  MessageBuffer small;
  ASSERT_TRUE(small.append("small"));
  small.prefault(0, 4 * kMiB);
  EXPECT_EQ(small.view(), "small");
}

}  // namespace
}  // namespace printagent
