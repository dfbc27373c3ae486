// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace printagent::test {

/// Runs the Qt event loop of the calling thread until `done()` holds or `milliseconds` pass;
/// returns whether it holds.
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = 10000) {
  const QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace printagent::test
