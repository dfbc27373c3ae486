// SPDX-License-Identifier: Apache-2.0
#pragma once

// Stand-ins for the system printers and print settings, installed through the factories'
// test seams: a printer exists when its name is in FakePrinting::listed.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "printing/PrintInfoProtocol.h"
#include "printing/PrinterProtocol.h"

namespace printagent::test {

// Replaces printers and print settings with objects in memory, so that printing code can be tested
// without CUPS. useFakePrinting installs the factories and hands back the one shared FakePrinting,
// in which a test then sets up printers and defaults. Code under test gets its printer and
// settings from the factories, and what it writes or submits is recorded in that shared state for
// the test to read. A mutex guards the factories' and fakes' access to it, so they may be used
// from several threads.
class FakePrinter : public PrinterProtocol {
 public:
  explicit FakePrinter(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// Holds copies of its own, so a test can read a job after the submitting code has freed its
// buffers.
struct SubmittedJob {
  std::string printer;
  std::string title;
  std::string pdf;
  PointSize sheetSize;
};

/// The fake system: which printers exist, their defaults, and what was written and printed.
struct FakePrinting {
  // Not recursive: reset and record lock it themselves, so neither may be called while it is held.
  std::mutex mutex;
  std::set<std::string> listed;
  PointSize defaultPaper{612, 792};
  double defaultMargin = 18;
  bool submitSucceeds = true;
  std::vector<std::string> writes;  // "paperSize", "topMargin", ... in the order written
  std::vector<SubmittedJob> jobs;
  int printInfosCreated = 0;

  // A function-local static is built on first use, safely even from several threads, and is the
  // same object in each source file that includes this header.
  static FakePrinting& instance() {
    static FakePrinting system;
    return system;
  }

  void reset() {
    // The fields are put back one by one because a mutex cannot be assigned. A new field needs a
    // line here too, or its value leaks into the next test.
    std::lock_guard lock(mutex);
    listed.clear();
    defaultPaper = {612, 792};
    defaultMargin = 18;
    submitSucceeds = true;
    writes.clear();
    jobs.clear();
    printInfosCreated = 0;
  }

  void record(std::string what) {
    std::lock_guard lock(mutex);
    writes.push_back(std::move(what));
  }
};

class FakePrintInfo : public PrintInfoProtocol {
 public:
  explicit FakePrintInfo(std::string printer) : printer_(std::move(printer)) {
    FakePrinting& system = FakePrinting::instance();
    std::lock_guard lock(system.mutex);
    // The defaults are copied once, so changing them later affects only settings created
    // afterwards. The members are set directly, which keeps these starting values out of `writes`.
    paper_ = system.defaultPaper;
    top_ = bottom_ = left_ = right_ = system.defaultMargin;
    ++system.printInfosCreated;
  }

  PointSize paperSize() const override { return paper_; }
  // The comma operator stores the value and then records the name. Setting an unchanged value is
  // recorded as well, here and in the other setters.
  void setPaperSize(PointSize size) override { paper_ = size, note("paperSize"); }
  double topMargin() const override { return top_; }
  void setTopMargin(double points) override { top_ = points, note("topMargin"); }
  double bottomMargin() const override { return bottom_; }
  void setBottomMargin(double points) override { bottom_ = points, note("bottomMargin"); }
  double leftMargin() const override { return left_; }
  void setLeftMargin(double points) override { left_ = points, note("leftMargin"); }
  double rightMargin() const override { return right_; }
  void setRightMargin(double points) override { right_ = points, note("rightMargin"); }
  PaperOrientation orientation() const override { return orientation_; }
  void setOrientation(PaperOrientation o) override { orientation_ = o, note("orientation"); }

  bool submitPdfJob(const std::string& title, std::string_view pdf, PointSize sheet) override {
    FakePrinting& system = FakePrinting::instance();
    std::lock_guard lock(system.mutex);
    // A refused job leaves no trace in `jobs`.
    if (!system.submitSucceeds) return false;
    // The sheet is recorded as the caller passed it, not taken from paper_, so a test can see when
    // the two differ.
    system.jobs.push_back({printer_, title, std::string(pdf), sheet});
    return true;
  }

 private:
  // Takes the system's mutex through record, so it must not be called from code that already holds
  // it, such as submitPdfJob.
  static void note(const char* what) { FakePrinting::instance().record(what); }

  std::string printer_;
  PointSize paper_;
  double top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
  PaperOrientation orientation_ = PaperOrientation::portrait;
};

/// Points both factories at the fake system (once per test program) and empties it.
inline FakePrinting& useFakePrinting() {
  // The lambda runs once, on the first call; later calls find the factories installed and only
  // empty the system.
  static const bool installed = [] {
    setPrinterFactoryForTesting([](const std::string& name) -> std::shared_ptr<PrinterProtocol> {
      FakePrinting& system = FakePrinting::instance();
      std::lock_guard lock(system.mutex);
      if (system.listed.count(name) == 0) return nullptr;
      return std::make_shared<FakePrinter>(name);
    });
    setPrintInfoFactoryForTesting([](const std::shared_ptr<PrinterProtocol>& printer) {
      // Reads the name through the pointer, so it needs a printer that was found, not the null an
      // unlisted name gives.
      return std::make_unique<FakePrintInfo>(printer->name());
    });
    return true;
  }();
  (void)installed;
  // Runs on each call, so a test must fill `listed` and change defaults afterwards; calling again
  // midway drops them and the recorded jobs.
  FakePrinting::instance().reset();
  return FakePrinting::instance();
}

}  // namespace printagent::test
