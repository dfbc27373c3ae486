// SPDX-License-Identifier: Apache-2.0
#include "ui/RecentJobsWindow.h"

#include "app/StatusMenuModel.h"
#include "printing/jobs/JobHistory.h"
#include "ui/RecentJobsModel.h"

#include <QWidget>  // QtTestApplication.h needs it

#include "ui/QtTestApplication.h"
#include "ui/QtWait.h"

#include <QBrush>
#include <QDateTime>
#include <QTableView>

#include <gtest/gtest.h>

#include <thread>

namespace printagent {
namespace {

// Checks the list of recent print jobs at two levels: the table model over a shared JobHistory,
// and the window that a status menu item opens. Jobs are recorded into the history, sometimes from
// another thread, and the tests then read cells, colours and row counts back through Qt's model
// interface. Where a change has to reach an existing model, they run the event loop until it
// shows.
QStringList row(const QAbstractItemModel& model, int r) {
  QStringList cells;
  for (int c = 0; c < model.columnCount(); ++c) cells << model.index(r, c).data().toString();
  return cells;
}

QString localTime(std::int64_t seconds) {
  // Formats in the machine's own time zone, so the expected rows hold wherever the tests run.
  return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm:ss");
}

TEST(RecentJobsModelTest, ShowsTheNewestFirstAndMarksFailures) {
  auto history = std::make_shared<JobHistory>();
  // Recorded oldest first, so the expected rows below come in reverse.
  history->record({1700000000, "receipt", "https://shop.example/1", 2, "completed", ""});
  history->record({1700000060, "label", "order 2", 0, "failed", "The printer is out of paper."});
  history->record({1700000120, "label", "order 3", 1, "canceled", ""});
  RecentJobsModel model(history);

  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 6);
  QStringList headers;
  for (int c = 0; c < model.columnCount(); ++c)
    headers << model.headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{"Time", "Type", "Title", "Pages", "State", "Reason"}));
  EXPECT_EQ(row(model, 0),
            (QStringList{localTime(1700000120), "label", "order 3", "1", "canceled", ""}));
  // A page count of 0 is shown as "-".
  EXPECT_EQ(row(model, 1), (QStringList{localTime(1700000060), "label", "order 2", "-", "failed",
                                        "The printer is out of paper."}));
  EXPECT_EQ(row(model, 2), (QStringList{localTime(1700000000), "receipt", "https://shop.example/1",
                                        "2", "completed", ""}));

  const auto stateColour = [&](int r) {
    return model.index(r, RecentJobsModel::kState).data(Qt::ForegroundRole);
  };
  // Only the failed job has a colour; the canceled and completed ones return an invalid value,
  // which leaves the view's default.
  EXPECT_FALSE(stateColour(0).isValid());
  EXPECT_EQ(stateColour(1).value<QBrush>().color(), QColor(Qt::red));
  EXPECT_FALSE(stateColour(2).isValid());
  // The reason is also the tooltip of other cells in the row, here the title; a job without a
  // reason has none.
  EXPECT_EQ(model.index(1, RecentJobsModel::kTitle).data(Qt::ToolTipRole).toString(),
            "The printer is out of paper.");
  EXPECT_FALSE(model.index(0, RecentJobsModel::kTitle).data(Qt::ToolTipRole).isValid());
}

TEST(RecentJobsModelTest, FollowsJobsRecordedOnOtherThreads) {
  auto history = std::make_shared<JobHistory>();
  auto model = std::make_unique<RecentJobsModel>(history);
  EXPECT_EQ(model->rowCount(), 0);
  std::thread([&] {
    history->record({1, "receipt", "a", 1, "completed", ""});
    history->record({2, "receipt", "b", 1, "refused", "No matched printer: receipt"});
  }).join();
  // A plain check could come too early: the wait runs this thread's event loop, which delivers
  // queued updates.
  ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 2; }));
  // Row 0 is the job recorded last. Its state, "refused", is red just like "failed".
  EXPECT_EQ(model->record(0)->title, "b");
  EXPECT_EQ(
      model->index(0, RecentJobsModel::kState).data(Qt::ForegroundRole).value<QBrush>().color(),
      QColor(Qt::red));

  // A job that ends while the model goes away reaches nothing.
  std::thread recorder([&] {
    for (int n = 0; n < 50; ++n) history->record({n, "receipt", "c", 1, "completed", ""});
  });
  // Destroyed while the recorder may still be adding jobs; the history lives on through its shared
  // pointer.
  model.reset();
  recorder.join();
  // Runs whatever was still queued for the destroyed model, so a late delivery would show up here.
  QCoreApplication::processEvents();
}

TEST(RecentJobsWindowTest, TheMenuItemOpensOneWindow) {
  auto history = std::make_shared<JobHistory>();
  history->record({1700000000, "receipt", "https://shop.example/1", 2, "expired", ""});
  StatusMenuModel menu;
  menu.addDisabledItem("Print server running on port 12212");
  menu.addSeparator();
  menu.addItem("Settings", [] {});
  menu.addItem("Exit", [] {});
  RecentJobsWindow::addMenuItem(menu, history);
  // Four entries plus the new one, which goes in before "Exit" at index 3 and not at the end.
  ASSERT_EQ(menu.items().size(), 5u);
  EXPECT_EQ(menu.item(3).title, "Recent jobs");
  EXPECT_EQ(menu.item(4).title, "Exit");

  menu.activate(3);
  RecentJobsWindow* window = RecentJobsWindow::current();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Recent jobs");
  EXPECT_EQ(window->table()->model()->rowCount(), 1);
  // A second activation must reuse the open window, hence the same pointer.
  menu.activate(3);
  EXPECT_EQ(RecentJobsWindow::current(), window);

  history->record({1700000100, "label", "order 2", 0, "completed", ""});
  ASSERT_TRUE(test::waitUntil([&] { return window->table()->model()->rowCount() == 2; }));
  window->close();  // deletes itself
  // `window` must not be used after this point; current() turning null shows that it is gone.
  ASSERT_TRUE(test::waitUntil([] { return RecentJobsWindow::current() == nullptr; }));
  // Recording after the window has gone must not reach its model.
  history->record({1700000200, "label", "order 3", 0, "completed", ""});
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace printagent
