// SPDX-License-Identifier: Apache-2.0
#include "ui/SingleInstance.h"

#include <QWidget>  // QtTestApplication.h needs it
#include "support/TempDir.h"

#include "ui/QtTestApplication.h"
#include "ui/QtWait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

namespace printagent {
namespace {

// A socket file with nobody listening, as an agent that crashed leaves it.
void leaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  const QString socketPath_ = QString::fromStdString((dir_ / "agent.sock").string());
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsRequestToTheFirst) {
  SingleInstance first(socketPath_);
  ASSERT_EQ(first.start("settings"), SingleInstance::Outcome::primary);
  QStringList received;
  QObject::connect(&first, &SingleInstance::requestReceived,
                   [&](const QString& request) { received << request; });

  for (int round = 1; round <= 2; ++round) {
    SingleInstance second(socketPath_);
    EXPECT_EQ(second.start("settings"), SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == round; }));
  }
  EXPECT_EQ(received, (QStringList{"settings", "settings"}));
}

TEST_F(SingleInstanceTest, TheNextAgentTakesOverAFreedOrStaleSocket) {
  {
    SingleInstance first(socketPath_);
    ASSERT_EQ(first.start("settings"), SingleInstance::Outcome::primary);
  }  // an agent that ends removes its socket
  EXPECT_FALSE(QFile::exists(socketPath_));

  leaveStaleSocket(socketPath_.toStdString());
  ASSERT_TRUE(QFile::exists(socketPath_));
  SingleInstance next(socketPath_);
  ASSERT_EQ(next.start("settings"), SingleInstance::Outcome::primary);
  int received = 0;
  QObject::connect(&next, &SingleInstance::requestReceived, [&] { ++received; });
  SingleInstance later(socketPath_);
  EXPECT_EQ(later.start("settings"), SingleInstance::Outcome::handedOver);
  EXPECT_TRUE(test::waitUntil([&] { return received == 1; }));
}

TEST(SingleInstancePathTest, OneSocketPerUserAndSettingsFile) {
  test::TempDir dir;
  const auto settings = dir / "settings.json";
  const QString path = SingleInstance::socketPathFor(settings);
  EXPECT_TRUE(
      QFileInfo(path).fileName().startsWith(QStringLiteral("print-agent-%1-").arg(getuid())))
      << path.toStdString();
  EXPECT_EQ(SingleInstance::socketPathFor(dir / "sub" / ".." / "settings.json"), path);
  EXPECT_NE(SingleInstance::socketPathFor(dir / "other.json"), path);
}

}  // namespace
}  // namespace printagent
