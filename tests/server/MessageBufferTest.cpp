// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/MessageBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace printagent
