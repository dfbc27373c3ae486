// SPDX-License-Identifier: Apache-2.0
#include "ui/TrayIcon.h"

#include "app/AppDelegate.h"
#include "notify/StdoutNotifier.h"
#include "platform/NotificationCenter.h"
#include "settings/InMemoryUserDefaults.h"
#include "support/AgentProcess.h"
#include "ui/QtMainQueue.h"

#include <QWidget>  // QtTestApplication.h needs it

#include "ui/QtTestApplication.h"
#include "ui/QtWait.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdio>

namespace printagent {
namespace {

// Runs the tray icon against two sources of menu items and checks what its Qt menu shows. The
// fixture launches a real delegate with a free port and in-memory settings, so the status line
// starts as not running and changes once the server's start arrives through the Qt main queue. A
// second test feeds the icon a hand-built model, retitles an item and then lets the icon go before
// the model. Both read the menu as a list of strings in which a separator appears as two dashes.
QStringList titles(const QMenu& menu) {
  QStringList result;
  for (const QAction* action : menu.actions()) {
    result << (action->isSeparator() ? QStringLiteral("--") : action->text());
  }
  return result;
}

// The real delegate on the Qt main queue, rendered by the tray icon.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest()
      : port_(test::freeTcpPort()),
        defaults_(nlohmann::json{{"ServerPort", port_}}),
        notifierStream_(std::tmpfile()),
        notifier_(notifierStream_),
        delegate_(AppEnvironment{.mainQueue = mainQueue_,
                                 .userDefaults = defaults_,
                                 .notifier = notifier_,
                                 .bundle = {},
                                 .serverOptions = {},
                                 .crashReporter = nullptr,
                                 .makeUpdater = {},
                                 .notifications = &notifications_,
                                 .dataFolder = {}}) {}
  ~TrayIconTest() override { std::fclose(notifierStream_); }

  std::uint16_t port_;
  InMemoryUserDefaults defaults_;
  QtMainQueue mainQueue_;
  NotificationCenter notifications_;
  std::FILE* notifierStream_;
  StdoutNotifier notifier_;
  // Declared last because members are built in declaration order: the queue, settings and notifier
  // handed to the environment exist before the delegate and outlive it.
  AppDelegate delegate_;
};

TEST_F(TrayIconTest, MenuShowsTheDelegatesItemsAndFollowsTheStatusLine) {
  int settingsOpened = 0;
  int aboutOpened = 0;
  AppDelegate::UiCallbacks callbacks;
  callbacks.openSettingsWindow = [&] { ++settingsOpened; };
  callbacks.openAboutWindow = [&] { ++aboutOpened; };
  delegate_.setUiCallbacks(callbacks);
  delegate_.applicationDidFinishLaunching();

  TrayIcon tray(delegate_.statusMenu());
  QMenu& menu = *tray.menu();
  EXPECT_EQ(titles(menu), (QStringList{"Print server not running", "--", "Settings",
                                       "Check for updates", "About", "Exit"}));
  // These pointers are taken before the server reports in, so the wait below passes only if the
  // same QAction is retitled in place, not if the menu is rebuilt.
  const QList<QAction*> actions = menu.actions();
  EXPECT_FALSE(actions[0]->isEnabled());
  // Starts at 2 because 0 is the disabled status line and 1 the separator.
  for (int i = 2; i < actions.size(); ++i) EXPECT_TRUE(actions[i]->isEnabled()) << i;
  EXPECT_FALSE(tray.systemTrayIcon()->icon().isNull());

  // The server's start reaches the status line through the Qt main queue.
  const QString running = QStringLiteral("Print server running on port %1").arg(port_);
  EXPECT_TRUE(test::waitUntil([&] { return actions[0]->text() == running; }, 10000))
      << actions[0]->text().toStdString();
  EXPECT_FALSE(actions[0]->isEnabled());

  actions[2]->trigger();
  actions[4]->trigger();
  actions[0]->trigger();  // the status line does nothing
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(aboutOpened, 1);
}

TEST(TrayIconModelTest, TitlesFollowTheModelUntilTheIconGoes) {
  StatusMenuModel model;
  const std::size_t status = model.addDisabledItem("Print server not running");
  model.addSeparator();
  bool exited = false;
  model.addItem("Exit", [&] { exited = true; });
  {
    // The inner block ends the icon's life while the model lives on, which the title change after
    // it needs.
    TrayIcon tray(model);
    model.setTitle(status, "Print server running on port 8080");
    EXPECT_EQ(titles(*tray.menu()),
              (QStringList{"Print server running on port 8080", "--", "Exit"}));
    tray.menu()->actions()[2]->trigger();
    EXPECT_TRUE(exited);
  }
  model.setTitle(status, "Print server not running");  // no observer left behind
}

}  // namespace
}  // namespace printagent
