// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "printing/jobs/JobHistory.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

namespace printagent {

/// The Qt model over a JobHistory: one row per job, newest first, columns Time, Type, Title,
/// Pages, State and Reason. It follows the history as jobs end, on the thread it lives on (the
/// main thread), whichever thread records them. A job that failed, expired or was refused has
/// its state in red; a reason shows in full as the row's tooltip.
class RecentJobsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kType, kTitle, kPages, kState, kReason };
  static constexpr int kColumnCount = 6;

  explicit RecentJobsModel(std::shared_ptr<JobHistory> history, QObject* parent = nullptr);
  ~RecentJobsModel() override;

  /// Whether a job that ended so counts as failed (shown marked).
  static bool isFailure(const JobRecord& record);

  /// The record shown in `row`, or nullptr outside the rows.
  const JobRecord* record(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  /// Reads the history again and resets the rows.
  void reload();

  std::shared_ptr<JobHistory> history_;
  std::vector<JobRecord> records_;  // oldest first, as the history keeps them
  std::shared_ptr<void> observer_;
};

}  // namespace printagent
