// SPDX-License-Identifier: Apache-2.0
#include "ui/RecentJobsWindow.h"

#include "app/StatusMenuModel.h"
#include "ui/RecentJobsModel.h"

#include <QHeaderView>
#include <QIcon>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

namespace printagent {

namespace {

// Keeps at most one job window opened through open() and builds its table. The static QPointer
// turns null when the window deletes itself on close, so the next open() builds a new one and
// current() returns nullptr meanwhile. The menu item calls open() with the history it holds, and
// the window's model then follows that history by itself.
QPointer<RecentJobsWindow>& openWindow() {
  static QPointer<RecentJobsWindow> window;
  return window;
}

}  // namespace

RecentJobsWindow* RecentJobsWindow::open(std::shared_ptr<JobHistory> history) {
  auto& window = openWindow();
  // A window already open keeps its own history; the argument is then unused.
  if (!window) {
    window = new RecentJobsWindow(std::move(history));  // deletes itself on close
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

RecentJobsWindow* RecentJobsWindow::current() {
  return openWindow();
}

void RecentJobsWindow::addMenuItem(StatusMenuModel& menu, std::shared_ptr<JobHistory> history) {
  const std::size_t settings = menu.indexOf("Settings");
  // The lambda shares ownership of the history and passes a copy on each click, so the item can be
  // used again.
  menu.insertItem(settings + 1, "Recent jobs", [history = std::move(history)] { open(history); });
}

RecentJobsWindow::RecentJobsWindow(std::shared_ptr<JobHistory> history, QWidget* parent)
    : QWidget(parent) {
  setWindowTitle(tr("Recent jobs"));
  setWindowIcon(QIcon(":/MenuBarIcon"));
  model_ = new RecentJobsModel(std::move(history), this);
  table_ = new QTableView(this);
  table_->setObjectName("jobs");
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setSectionResizeMode(RecentJobsModel::kTitle,
                                                   QHeaderView::Interactive);
  table_->resizeColumnsToContents();
  // Set after the fit to contents, which would otherwise replace it.
  table_->setColumnWidth(RecentJobsModel::kTitle, 260);
  // New rows get the same widths as the first ones.
  connect(model_, &QAbstractItemModel::modelReset, table_, [this] {
    // Only these two are measured again, so widths the user dragged elsewhere survive a reset.
    table_->resizeColumnToContents(RecentJobsModel::kTime);
    table_->resizeColumnToContents(RecentJobsModel::kState);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  resize(860, 420);
}

RecentJobsWindow::~RecentJobsWindow() = default;

}  // namespace printagent
