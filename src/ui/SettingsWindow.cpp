// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsWindow.h"

#include "settings/BrokerSettings.h"
#include "settings/SettingsStore.h"
#include "ui/Bindings.h"
#include "ui/EditingShortcutFilter.h"
#include "ui/PrinterTableModel.h"
#include "ui/SettingsPrinterDialog.h"
#include "ui_Settings.h"
#include "viewmodels/SettingsPrinterDialogController.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SettingsViewController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace printagent {

namespace {

// Shows the settings window, one at a time through open(), and joins its widgets to a
// SettingsViewController. The constructor loads the controller, then the table model, then the
// bindings, and applies the administrator's locks last, over whatever the bindings enabled. While
// the window is shown, a timer keeps the printers' readiness fresh. Printer dialogs run as sheets
// through present(), and the destructor detaches the controller and its table before the widgets
// go.
QPointer<SettingsWindow>& openWindow() {
  static QPointer<SettingsWindow> window;
  return window;
}

}  // namespace

SettingsWindow* SettingsWindow::open(UserDefaults& defaults, SettingsActions actions) {
  auto& window = openWindow();
  // With a window already open, the arguments are unused and that window is only brought forward.
  if (!window) {
    window = new SettingsWindow(defaults, std::move(actions));  // deletes itself on close
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

SettingsWindow* SettingsWindow::current() {
  return openWindow();
}

// services_ and systemPrinterNames_ are copies for the window's own calls, since actions is moved
// into the controller.
SettingsWindow::SettingsWindow(UserDefaults& defaults, SettingsActions actions, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::Settings>()),
      systemPrinterNames_(actions.systemPrinterNames),
      services_(actions),
      controller_(SettingsViewController::create(defaults, std::move(actions))) {
  ui_->setupUi(this);
  setWindowIcon(QIcon(":/MenuBarIcon"));
  EditingShortcutFilter::install();

  const auto& table = controller_->printerTable();
  controller_->setWindow(this, [this] { close(); });
  table->tableView = this;
  controller_->viewDidLoad();

  model_ = new PrinterTableModel(table, this);
  ui_->printerList->setModel(model_);
  // The selection model for this table model exists only once setModel has run; a later setModel
  // would bring another, without this connection.
  connect(ui_->printerList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { controller_->printerTable()->tableViewSelectionDidChange(this); });
  connect(ui_->printerList, &QAbstractItemView::doubleClicked, this, [this] {
    // The list stays readable when its key is locked, so editing by double click is stopped here.
    if (!controller_->isLocked(kPrintersKey))
      controller_->printerTable()->tableViewWasDoubleClicked();
  });

  ui_->connectionPort->setPlaceholderText(
      QString::fromStdString(SettingsViewController::connectionPortPlaceholder()));
  subscriptions_.push_back(bindText(ui_->connectionPort, controller_->connectionPort));
  ui_->maxPages->setPlaceholderText(
      QString::fromStdString(SettingsViewController::maxPagesPlaceholder()));
  subscriptions_.push_back(bindText(ui_->maxPages, controller_->maxPages));
  const std::pair<QLineEdit*, Observable<std::string>*> brokerFields[] = {
      {ui_->brokerUrl, &controller_->brokerUrl},
      {ui_->brokerStation, &controller_->brokerStation},
      {ui_->brokerUsername, &controller_->brokerUsername},
      {ui_->brokerPasswordFile, &controller_->brokerPasswordFile},
      {ui_->brokerCertificateFile, &controller_->brokerCertificateFile},
      {ui_->brokerKeyFile, &controller_->brokerKeyFile},
      {ui_->brokerCaFile, &controller_->brokerCaFile},
  };
  for (const auto& [field, value] : brokerFields) {
    subscriptions_.push_back(bindText(field, *value));
  }
  const bool printersLocked = controller_->isLocked(kPrintersKey);
  // Left unbound when locked: a binding could enable the button again at a later selection, after
  // showLocks() had disabled it.
  if (!printersLocked) {
    subscriptions_.push_back(bindEnabled(ui_->removePrinterButton, table->removeSegmentEnabled));
  }
  bindExposureControls();
  auto showError = [this] {
    const auto& error = controller_->saveError.get();
    ui_->saveErrorLabel->setText(error ? QString::fromStdString(*error) : QString());
    ui_->saveErrorLabel->setVisible(error.has_value());
  };
  showError();
  subscriptions_.push_back(controller_->saveError.observe(showError));

  // The controller takes the button's position: 0 adds, 1 removes.
  connect(ui_->addPrinterButton, &QToolButton::clicked, this,
          [this] { controller_->printerListControlsWerePressed(0); });
  connect(ui_->removePrinterButton, &QToolButton::clicked, this,
          [this] { controller_->printerListControlsWerePressed(1); });
  connect(ui_->saveButton, &QPushButton::clicked, this,
          [this] { controller_->saveButtonWasClicked(); });
  connect(ui_->cancelButton, &QPushButton::clicked, this,
          [this] { controller_->cancelButtonWasClicked(); });
  bindPrintingControls();
  showLocks();
}

void SettingsWindow::showLocks() {
  const QString managed = QStringLiteral("Set by your administrator");
  const std::pair<QWidget*, const char*> controls[] = {
      {ui_->connectionPort, kServerPortKey},
      {ui_->maxPages, kMaxPagesKey},
      {ui_->onlyThisComputer, kListenAddressKey},
      {ui_->allowedOrigins, kAllowedOriginsKey},
      {ui_->addPrinterButton, kPrintersKey},
      {ui_->removePrinterButton, kPrintersKey},
      {ui_->brokerGroup, kBrokerKey},
  };
  for (const auto& [control, key] : controls) {
    // Locking only disables; controls whose key is free keep the state their bindings gave them.
    // The two printer buttons share one key, so they lock together.
    if (!controller_->isLocked(key)) continue;
    control->setEnabled(false);
    control->setToolTip(managed);
  }
}

void SettingsWindow::bindPrintingControls() {
  auto showStatus = [this] {
    // A missing service reads as an empty status, which hides the label.
    const std::string status = services_.serverStatus ? services_.serverStatus() : std::string();
    ui_->serverStatus->setText(QString::fromStdString(status));
    ui_->serverStatus->setVisible(!status.empty());
  };
  showStatus();
  if (services_.observeServerStatus) {
    subscriptions_.push_back(services_.observeServerStatus(showStatus));
  }

  const auto& table = controller_->printerTable();
  table->readinessQuery = services_.printerReadiness;
  table->testPrint = services_.printTestPage;
  readinessTimer_ = new QTimer(this);
  readinessTimer_->setInterval(kReadinessIntervalMs);
  connect(readinessTimer_, &QTimer::timeout, this,
          [this] { controller_->printerTable()->refreshReadiness(); });

  auto* header = ui_->printerList->horizontalHeader();
  // The general mode goes first, since it covers every column and would undo the stretch of column
  // 1, the printer's name. The single-column call also needs the model set, as the header has no
  // sections without one.
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setStretchLastSection(false);

  // Without a test print function the button is not offered at all; with one, testPageEnabled
  // decides whether it can be pressed.
  ui_->testPageButton->setVisible(static_cast<bool>(table->testPrint));
  subscriptions_.push_back(bindEnabled(ui_->testPageButton, table->testPageEnabled));
  connect(ui_->testPageButton, &QPushButton::clicked, this,
          [this] { controller_->printerTable()->printTestPageForSelectedRow(); });
  auto showTestPrint = [this] {
    const auto& message = controller_->printerTable()->testPrintMessage.get();
    ui_->testPrintMessage->setText(message ? QString::fromStdString(*message) : QString());
    ui_->testPrintMessage->setVisible(message.has_value());
  };
  showTestPrint();
  subscriptions_.push_back(table->testPrintMessage.observe(showTestPrint));

  ui_->saveButton->setDefault(true);
  // At least 720 wide: a hint of 600 by 500 becomes 720 by 500, one of 800 by 500 stays.
  resize(sizeHint().expandedTo(QSize(720, 0)));
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer first fires after a full interval, so the first reading is taken at once.
  controller_->printerTable()->refreshReadiness();
  readinessTimer_->start();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  // A hidden window stops its regular queries, which matters because a CUPS query blocks the main
  // thread.
  readinessTimer_->stop();
  QWidget::hideEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // Enter on the numeric keypad carries KeypadModifier and must count as plain; a key with Shift,
  // Ctrl or Alt goes to the base class.
  if (modifiers != Qt::NoModifier && modifiers != Qt::KeypadModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Escape:
      controller_->cancelButtonWasClicked();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Fields pass Enter on; a focused push or tool button takes it as a click.
      if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
          button && (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button))) {
        button->click();
      } else {
        // A check box is an abstract button but neither of the two tested kinds, so Enter on it
        // saves instead of toggling it.
        controller_->saveButtonWasClicked();
      }
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void SettingsWindow::bindExposureControls() {
  // Two-way, as the other bindings: the widget shows the value, edits set it.
  auto* check = ui_->onlyThisComputer;
  auto showCheck = [this, check] { check->setChecked(controller_->onlyThisComputer.get()); };
  showCheck();
  subscriptions_.push_back(controller_->onlyThisComputer.observe(showCheck));
  connect(check, &QCheckBox::toggled, this, [this](bool checked) {
    // Breaks the circle: a change from the controller sets the box, whose signal then finds the
    // value equal and stops.
    if (controller_->onlyThisComputer.get() != checked) controller_->onlyThisComputer.set(checked);
  });

  auto* origins = ui_->allowedOrigins;
  auto showOrigins = [this, origins] {
    const QString text = QString::fromStdString(controller_->allowedOrigins.get());
    // setPlainText moves the cursor to the start and drops the undo history, so it must not run
    // for text the user just typed, which comes back here through the observer.
    if (origins->toPlainText() != text) origins->setPlainText(text);
  };
  showOrigins();
  subscriptions_.push_back(controller_->allowedOrigins.observe(showOrigins));
  connect(origins, &QPlainTextEdit::textChanged, this, [this, origins] {
    std::string text = origins->toPlainText().toStdString();
    if (controller_->allowedOrigins.get() != text) controller_->allowedOrigins.set(std::move(text));
  });
}

SettingsWindow::~SettingsWindow() {
  // The controller may still be held elsewhere, so its way back to this window is cut first.
  controller_->setWindow(nullptr, nullptr);
  controller_->printerTable()->tableView = nullptr;
  // The widgets' bindings refer to the view model: they go first, while it surely lives.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Runs one printer dialog as a sheet. Both ways out meet in QDialog::finished: the controller's
// answer arrives through done(), a plain reject through QDialog itself, and finished hands the
// response to completion.
void SettingsWindow::present(std::shared_ptr<SettingsPrinterDialogController> dialog,
                             std::function<void(int response)> completion) {
  // Done before the widget is built, whose constructor already reads the paper list and the test
  // page state.
  dialog->setServices(services_.printerPaper, services_.printTestPage);
  const auto names = systemPrinterNames_ ? systemPrinterNames_() : std::vector<std::string>();
  auto* sheet = new SettingsPrinterDialog(dialog, names, this);  // deleted when it ends
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet, &QDialog::finished, this,
          [completion = std::move(completion)](int response) { completion(response); });
  // The controller can outlive the sheet, which deletes itself on close; the guarded pointer makes
  // a late answer do nothing.
  dialog->beginSheet([guard = QPointer<SettingsPrinterDialog>(sheet)](int response) {
    if (guard) guard->done(response);
  });
  sheet->open();  // window-modal over this window
}

std::int64_t SettingsWindow::selectedRow() const {
  // selectedRows() lists rows selected across all columns; the first one counts, and -1 stands for
  // none.
  const auto rows = ui_->printerList->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void SettingsWindow::reloadData() {
  model_->reload();
  // A reset clears the selection without a selection-change signal.
  controller_->printerTable()->tableViewSelectionDidChange(this);
}

}  // namespace printagent
