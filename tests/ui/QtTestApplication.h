// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace printagent::test {

/// Holds the tests' QApplication for the whole run and destroys it before main returns (Qt
/// does not survive destroying it from an exit handler). Offscreen unless QT_QPA_PLATFORM says
/// otherwise.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "ui-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// GoogleTest takes ownership of the environment.
inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

/// Types the text into the widget as key presses.
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
  }
}

/// Sends a key press with modifiers (Control stands for Command).
inline void pressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(widget, &press);
}

}  // namespace printagent::test
