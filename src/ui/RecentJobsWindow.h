// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>

#include <memory>

class QTableView;

namespace printagent {

class JobHistory;
class RecentJobsModel;
class StatusMenuModel;

/// The "Recent jobs" window: the jobs the agent finished, newest first, as they end. It
/// deletes itself when closed. Main thread.
class RecentJobsWindow : public QWidget {
  Q_OBJECT

 public:
  /// Shows the window: a new one, or the open one brought forward.
  static RecentJobsWindow* open(std::shared_ptr<JobHistory> history);

  /// The open window, or none.
  static RecentJobsWindow* current();

  /// Puts "Recent jobs", which opens the window, into the tray menu after "Settings" (at the
  /// end without one). Before the menu is rendered.
  static void addMenuItem(StatusMenuModel& menu, std::shared_ptr<JobHistory> history);

  explicit RecentJobsWindow(std::shared_ptr<JobHistory> history, QWidget* parent = nullptr);
  ~RecentJobsWindow() override;

  RecentJobsModel* model() const { return model_; }
  QTableView* table() const { return table_; }

 private:
  RecentJobsModel* model_ = nullptr;
  QTableView* table_ = nullptr;
};

}  // namespace printagent
