// SPDX-License-Identifier: Apache-2.0
#include "ui/RecentJobsModel.h"

#include <QBrush>
#include <QDateTime>
#include <QMetaObject>

namespace printagent {

// Keeps a snapshot of the job history and shows it in reverse. When the history reports a change,
// on whichever thread, the observer only queues reload() to the model's thread, where the snapshot
// is replaced inside a model reset, so the recording thread never touches records_. record() maps
// view rows to the snapshot, and data() reads cells through it. Without a history nothing is
// observed and the model stays empty.
RecentJobsModel::RecentJobsModel(std::shared_ptr<JobHistory> history, QObject* parent)
    : QAbstractTableModel(parent), history_(std::move(history)) {
  if (!history_) return;
  // Posted to this object's thread; a post that arrives after this model is gone is dropped.
  observer_ = history_->observe([this] {
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
  });
  // Read after observing, so a job recorded in between is not missed: it queues a reload.
  records_ = history_->recent();
}

RecentJobsModel::~RecentJobsModel() {
  observer_.reset();  // no post starts once the model is being destroyed
}

bool RecentJobsModel::isFailure(const JobRecord& record) {
  return record.state == "failed" || record.state == "expired" || record.state == "refused";
}

const JobRecord* RecentJobsModel::record(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= records_.size()) return nullptr;
  // With three records, row 0 is index 2, the newest, and row 2 is index 0.
  return &records_[records_.size() - 1 - static_cast<std::size_t>(row)];
}

void RecentJobsModel::reload() {
  beginResetModel();
  // Pointers handed out earlier by record() must not be used from here on.
  records_ = history_->recent();
  endResetModel();
}

int RecentJobsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int RecentJobsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant RecentJobsModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1 and so yields no record.
  const JobRecord* shown = record(index.row());
  if (!shown) return {};
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kTime:
        return QDateTime::fromSecsSinceEpoch(shown->time).toString("yyyy-MM-dd HH:mm:ss");
      case kType:
        return QString::fromStdString(shown->type);
      case kTitle:
        return QString::fromStdString(shown->title);
      case kPages:
        // A count of zero or less shows as a dash.
        return shown->pages > 0 ? QString::number(shown->pages) : QStringLiteral("-");
      case kState:
        return QString::fromStdString(shown->state);
      case kReason:
        return QString::fromStdString(shown->reason);
      default:
        return {};
    }
  }
  if (role == Qt::ForegroundRole && index.column() == kState && isFailure(*shown)) {
    return QBrush(Qt::red);
  }
  // No column check: the tooltip shows over any cell of the row.
  if (role == Qt::ToolTipRole && !shown->reason.empty()) {
    return QString::fromStdString(shown->reason);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kPages) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant RecentJobsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTime:
      return tr("Time");
    case kType:
      return tr("Type");
    case kTitle:
      return tr("Title");
    case kPages:
      return tr("Pages");
    case kState:
      return tr("State");
    case kReason:
      return tr("Reason");
    default:
      return {};
  }
}

}  // namespace printagent
