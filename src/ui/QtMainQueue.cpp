#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace printagent {

void QtMainQueue::post(std::function<void()> work) {
  // Queued calls to one receiver are delivered in the order posted, by the receiver's thread.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace printagent
