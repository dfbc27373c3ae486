#pragma once

#include "platform/MainQueue.h"

namespace printagent {

/// The main queue of the desktop agent: work runs on the Qt main thread, from the event loop,
/// one item at a time in submission order. Work posted while no event loop runs waits for one;
/// work still queued when the application object is destroyed is dropped.
class QtMainQueue : public MainQueue {
 public:
  /// Needs the QApplication (QCoreApplication) to exist while posting.
  void post(std::function<void()> work) override;
};

}  // namespace printagent
