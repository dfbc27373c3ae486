// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsViewController.h"

#include "settings/SettingsStore.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SettingsViewFakes.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

using nlohmann::json;

// Takes the settings window's controller through loading, editing, saving and cancelling, and
// checks the stored JSON together with the order of side effects. Calling open() builds a new
// controller over the same store, attaches the fake window and list, loads, and clears the log, so
// a second call stands for reopening the window. The store, the actions and the close callback
// append to one events_ list, which lets a test compare writes, rebuild, restart and close as a
// single sequence. The save button closes the window after a successful save, while saveSettings
// alone does not.
class SettingsViewControllerTest : public ::testing::Test {
 protected:
  /// Makes the controller; `runningPort` none means there is no server thread.
  void open(std::optional<std::int64_t> runningPort = std::nullopt,
            bool serverOptionsChanged = false) {
    SettingsActions actions;
    actions.rebuildRegistry = [this] { events_.push_back("rebuild"); };
    actions.runningServerPort = [runningPort] { return runningPort; };
    actions.serverOptionsChanged = [serverOptionsChanged] { return serverOptionsChanged; };
    actions.restartServer = [this] { events_.push_back("restart"); };
    controller_ = SettingsViewController::create(defaults_, std::move(actions));
    controller_->setWindow(&window_, [this] { events_.push_back("close"); });
    controller_->printerTable()->tableView = &listView_;
    controller_->viewDidLoad();
    // Drops whatever setup and loading logged, so that expectations start at the first thing the
    // test does.
    events_.clear();
  }

  // Declared before defaults_, which is given its address and logs its writes here.
  std::vector<std::string> events_;
  test::RecordingDefaults defaults_{&events_};
  test::FakeSheetPresenter window_;
  test::FakeListView listView_;
  std::shared_ptr<SettingsViewController> controller_;
};

TEST_F(SettingsViewControllerTest, PortTextBecomesTheStoredInteger) {
  struct Case {
    const char* text;
    std::int64_t stored;
  };
  // Text that is not wholly a signed 64-bit integer falls back to 12212: a space, a fraction or a
  // lone sign is enough. One above INT64_MAX also falls back and is not clamped. No port range is
  // applied, so -1 and 99999 are stored as typed.
  const Case cases[] = {
      {"", 12212},
      {"8080", 8080},
      {"+8080", 8080},
      {"-1", -1},
      {"99999", 99999},
      {"0", 0},
      {" 8080", 12212},
      {"8080 ", 12212},
      {"8 080", 12212},
      {"8080.0", 12212},
      {"0x1F90", 12212},
      {"+", 12212},
      {"-", 12212},
      {"1,000", 12212},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 12212},
      {"-99999999999999999999", 12212},
  };
  for (const auto& c : cases) {
    defaults_.values = {{"ServerPort", 4321}};  // the field shows "4321": every case edits it
    open();
    controller_->connectionPort.set(c.text);
    ASSERT_TRUE(controller_->saveSettings());
    const json& stored = defaults_.values.at("ServerPort");
    // The type is checked separately because get<std::int64_t>() would also convert a
    // floating-point number.
    EXPECT_TRUE(stored.is_number_integer()) << c.text;
    EXPECT_EQ(stored.get<std::int64_t>(), c.stored) << "'" << c.text << "'";
  }
}

TEST_F(SettingsViewControllerTest, LoadShowsAStoredIntegerPortOnlyAndTheStoredPrinters) {
  struct Case {
    std::optional<json> stored;
    const char* field;
  };
  // What counts is the numeric value, not how it is written: 8080.0 is whole and shows as 8080,
  // while 80.5 and the string "8080" leave the field empty. Numbers outside the port range are
  // shown as they are.
  const Case cases[] = {
      {json(8080), "8080"}, {json(-5), "-5"}, {json(70000), "70000"}, {json(8080.0), "8080"},
      {json("8080"), ""},   {json(80.5), ""}, {std::nullopt, ""},     {json::array({1}), ""},
  };
  for (const auto& c : cases) {
    defaults_.values.clear();
    if (c.stored) defaults_.values["ServerPort"] = *c.stored;
    open();
    EXPECT_EQ(controller_->connectionPort.get(), c.field) << (c.stored ? c.stored->dump() : "none");
  }
  EXPECT_EQ(SettingsViewController::connectionPortPlaceholder(), "12212");

  defaults_.values["Printers"] = {{"receipt", {{"Name", "Epson"}, {"Margins", {5, 0, 7, 0}}}}};
  open();
  ASSERT_EQ(controller_->printerTable()->printers.size(), 1u);
  EXPECT_EQ(controller_->printerTable()->printers[0],
            (SettingsPrinter{"receipt", "Epson", {}, PaperMargins{5, 0, 7, 0}, {}}));
  // The list was attached before viewDidLoad, so a zero here means that loading fills the rows
  // without asking for a reload.
  EXPECT_EQ(listView_.reloads, 0);
}

TEST_F(SettingsViewControllerTest, SaveWritesInOrderAndRestartsOnlyWhenNeeded) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> running;
    const char* portText;
    bool restarts;
  };
  // The port that counts is the one in effect after the save, and an empty field means 12212. That
  // matches a server on 12212, so it keeps running, but differs from one on 8080, which is
  // restarted. With no server thread a save restarts in any case.
  const Case cases[] = {
      {"no server thread", std::nullopt, "8080", true},
      {"port changed", 12212, "8080", true},
      {"port unchanged", 8080, "8080", false},
      {"empty field, server on 12212", 12212, "", false},
      {"empty field, server on 8080", 8080, "", true},
  };
  for (const auto& c : cases) {
    defaults_.values.clear();
    open(c.running);
    controller_->printerTable()->printers = {{"receipt", "Epson", {}, {}, {}}};
    controller_->connectionPort.set(c.portText);
    controller_->saveButtonWasClicked();
    // Only what was edited is written: the empty port field and the exposure controls were
    // left as loaded.
    std::vector<std::string> expected = {"set Printers"};
    if (*c.portText != '\0') expected.push_back("set ServerPort");
    expected.push_back("rebuild");
    if (c.restarts) expected.push_back("restart");
    expected.push_back("close");
    EXPECT_EQ(events_, expected) << c.what;
    EXPECT_EQ(defaults_.values.at("Printers"), json({{"receipt", {{"Name", "Epson"}}}}));
    EXPECT_FALSE(controller_->saveError.get());
  }
}

TEST_F(SettingsViewControllerTest, ExposureControlsLoadStoreAndRestartWhenTheServerDiffers) {
  defaults_.values["ListenAddress"] = "loopback";
  // Of these three entries only the first is usable: the number and the empty string are dropped
  // on load, and the host is shown in lower case.
  defaults_.values["AllowedOrigins"] = json::array({"https://Shop.example.com", 7, ""});
  open(12212);
  EXPECT_TRUE(controller_->onlyThisComputer.get());
  EXPECT_EQ(controller_->allowedOrigins.get(), "https://shop.example.com");

  controller_->onlyThisComputer.set(false);
  // Covers spaces around an origin, an empty line and a Windows line ending; the stored array
  // holds just the two trimmed origins.
  controller_->allowedOrigins.set(" https://A.example \n\n  http://localhost:3000\r\n");
  EXPECT_TRUE(controller_->saveSettings());
  EXPECT_EQ(defaults_.values.at("ListenAddress"), json("all"));
  EXPECT_EQ(defaults_.values.at("AllowedOrigins"),
            json::array({"https://a.example", "http://localhost:3000"}));
  // Same port and the running server already uses these: no restart.
  EXPECT_EQ(events_.back(), "rebuild");

  // Loads what the first half saved. No port is stored, so 12212 applies and equals the running
  // one; the restart expected below comes from serverOptionsChanged alone.
  open(12212, /*serverOptionsChanged=*/true);
  EXPECT_FALSE(controller_->onlyThisComputer.get());
  EXPECT_EQ(controller_->allowedOrigins.get(), "https://a.example\nhttp://localhost:3000");
  controller_->onlyThisComputer.set(true);
  controller_->allowedOrigins.set("");
  EXPECT_TRUE(controller_->saveSettings());
  EXPECT_EQ(defaults_.values.at("ListenAddress"), json("loopback"));
  // Clearing the text stores an empty array and does not remove the key.
  EXPECT_EQ(defaults_.values.at("AllowedOrigins"), json::array());
  EXPECT_EQ(events_.back(), "restart");
}

TEST_F(SettingsViewControllerTest, SaveWithoutTheApplicationsActionsStillStores) {
  // None of the actions is set, so saving must get by without a rebuild, a restart or a running
  // port to ask for. viewDidLoad is not called either, and here Printers is written as an empty
  // object although no printer was added.
  controller_ = SettingsViewController::create(defaults_, {});
  controller_->connectionPort.set("9000");
  EXPECT_TRUE(controller_->saveSettings());
  EXPECT_EQ(defaults_.values.at("ServerPort"), json(9000));
  EXPECT_EQ(defaults_.values.at("Printers"), json::object());
}

TEST_F(SettingsViewControllerTest, FailedSaveIsShownKeepsTheWindowAndDoesNotRestart) {
  struct Case {
    const char* failingKey;
    std::vector<std::string> events;
  };
  // The attempt that fails is logged too, and no later key is tried. If Printers fails, nothing
  // has been stored and there is no rebuild. If a later key fails, the printers are already
  // stored, so the registry is still rebuilt, but the server is not restarted and the window stays
  // open.
  const Case cases[] = {
      {"Printers", {"set Printers"}},
      {"ServerPort", {"set Printers", "set ServerPort", "rebuild"}},
      {"AllowedOrigins",
       {"set Printers", "set ServerPort", "set ListenAddress", "set AllowedOrigins", "rebuild"}},
  };
  for (const auto& c : cases) {
    defaults_.values.clear();
    defaults_.failingKeys = {c.failingKey};
    open(std::nullopt);
    // Every setting edited, so that every one is written.
    controller_->printerTable()->printers = {{"receipt", "Epson", {}, {}, {}}};
    controller_->connectionPort.set("8080");
    controller_->onlyThisComputer.set(false);
    controller_->allowedOrigins.set("https://a.example");
    controller_->saveButtonWasClicked();
    EXPECT_EQ(events_, c.events) << c.failingKey;
    EXPECT_EQ(controller_->saveError.get(),
              std::string(SettingsViewController::kSaveFailedMessage));

    defaults_.failingKeys.clear();
    events_.clear();
    // The retry writes all four keys again, including those stored before the failure: edits count
    // as saved only once a whole save succeeds. For ServerPort, that means Printers is written a
    // second time.
    controller_->saveButtonWasClicked();
    EXPECT_EQ(events_,
              (std::vector<std::string>{"set Printers", "set ServerPort", "set ListenAddress",
                                        "set AllowedOrigins", "rebuild", "restart", "close"}));
    EXPECT_FALSE(controller_->saveError.get());
  }
}

TEST_F(SettingsViewControllerTest, SaveWritesOnlyWhatWasEditedOnTopOfTheStoreAsItIsNow) {
  defaults_.values = {
      {"ServerPort", 8080}, {"Printers", {{"receipt", {{"Name", "Epson"}}}}}, {"MaxPages", 500}};
  open(8080);
  EXPECT_EQ(controller_->maxPages.get(), "500");
  // Meanwhile another program changes the file: a printer added, the limit raised.
  defaults_.values["Printers"]["label"] = {{"Name", "Zebra"}};
  defaults_.values["MaxPages"] = 900;

  controller_->connectionPort.set("9090");
  ASSERT_TRUE(controller_->saveSettings());
  EXPECT_EQ(events_, (std::vector<std::string>{"set ServerPort", "rebuild", "restart"}));
  EXPECT_EQ(defaults_.values.at("ServerPort"), json(9090));
  // The label entry survives because the unedited printer list is not written back; saving the
  // list as loaded would have erased it. The limit of 900 is kept for the same reason.
  EXPECT_EQ(defaults_.values.at("Printers"),
            json({{"receipt", {{"Name", "Epson"}}}, {"label", {{"Name", "Zebra"}}}}));
  EXPECT_EQ(defaults_.values.at("MaxPages"), json(900));

  // Saved once, the same edits are not written again.
  events_.clear();
  // No key is written, yet the restart is requested again, since the fake still reports 8080 as
  // running while 9090 is stored.
  ASSERT_TRUE(controller_->saveSettings());
  EXPECT_EQ(events_, (std::vector<std::string>{"rebuild", "restart"}));
}

TEST_F(SettingsViewControllerTest, OpeningReloadsTheSettingsFirst) {
  defaults_.values = {{"ServerPort", 8080}};
  SettingsActions actions;
  // Stands in for a settings file that changed on disk. Reading the fields before this action ran
  // would show 8080.
  actions.reloadSettings = [this] { defaults_.values["ServerPort"] = 9191; };
  controller_ = SettingsViewController::create(defaults_, std::move(actions));
  controller_->viewDidLoad();
  EXPECT_EQ(controller_->connectionPort.get(), "9191");
}

TEST_F(SettingsViewControllerTest, PageLimitLoadsAndSavesLikeThePortButRefusesNonsense) {
  struct Case {
    std::optional<json> stored;
    const char* field;
    const char* typed;
    std::optional<std::int64_t> saved;  // none: refused, nothing written
  };
  // The smallest limit accepted is 1 and the largest is INT64_MAX. Clearing the field stores
  // 10000, but other unusable text is refused, where the port field would fall back to its
  // default. A stored 0 or a string loads as an empty field.
  const Case cases[] = {
      {json(500), "500", "250", 250},
      {std::nullopt, "", "1", 1},
      {json(500), "500", "", 10000},
      {json(0), "", "12", 12},
      {json("500"), "", "9223372036854775807", INT64_MAX},
      {json(500.0), "500", "0", std::nullopt},
      {json(500), "500", "-5", std::nullopt},
      {json(500), "500", "2.5", std::nullopt},
      {json(500), "500", " 7", std::nullopt},
      {json(500), "500", "many", std::nullopt},
      {json(500), "500", "9223372036854775808", std::nullopt},
  };
  EXPECT_EQ(SettingsViewController::maxPagesPlaceholder(), "10000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    defaults_.values.clear();
    if (c.stored) defaults_.values["MaxPages"] = *c.stored;
    open(12212);
    EXPECT_EQ(controller_->maxPages.get(), c.field);
    controller_->connectionPort.set("8080");
    controller_->maxPages.set(c.typed);
    controller_->saveButtonWasClicked();
    if (c.saved) {
      EXPECT_EQ(defaults_.values.at("MaxPages"), json(*c.saved));
      EXPECT_FALSE(controller_->saveError.get());
    } else {
      // The port was edited as well, so an empty log shows that the limit is checked before the
      // first write.
      EXPECT_EQ(events_, std::vector<std::string>{});  // not even the port, and no close
      EXPECT_EQ(controller_->saveError.get(),
                std::string(SettingsViewController::kMaxPagesMessage));
    }
  }
}

// A line that is not an origin would make the agent refuse every web page: the window says so
// instead of saving it.
TEST_F(SettingsViewControllerTest, AllowedWebSitesMustBeOrigins) {
  struct Case {
    std::string typed;
    std::optional<json> saved;
  };
  // Blank lines are skipped and hosts stored in lower case. A path, a missing scheme or a scheme
  // such as ftp is refused, and one bad line rejects the whole text: in the last case the valid
  // first line is not saved either.
  const Case cases[] = {
      {"https://Shop.Example\n\nhttp://[::1]:8080",
       json{"https://shop.example", "http://[::1]:8080"}},
      {"", json::array()},
      {"https://shop.example/pay", std::nullopt},
      {"shop.example", std::nullopt},
      {"https://shop.example\nftp://files.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    defaults_.values.clear();
    // Braces around a single string make a one-element array in nlohmann::json, not a plain
    // string.
    defaults_.values["AllowedOrigins"] = json{"https://old.example"};
    open(12212);
    controller_->allowedOrigins.set(c.typed);
    controller_->saveButtonWasClicked();
    if (c.saved) {
      EXPECT_EQ(defaults_.values.at("AllowedOrigins"), *c.saved);
      EXPECT_FALSE(controller_->saveError.get());
    } else {
      EXPECT_EQ(defaults_.values.at("AllowedOrigins"), json{"https://old.example"});
      EXPECT_EQ(controller_->saveError.get(),
                std::string(SettingsViewController::kAllowedOriginsMessage));
    }
  }
}

TEST_F(SettingsViewControllerTest, BrokerFieldsLoadSaveClearAndRefuseUnusableOnes) {
  defaults_.values["Broker"] =
      json{{"Url", "mqtt://broker.example"}, {"Station", "till-3"}, {"TopicPrefix", "acme/print"}};
  open(12212);
  EXPECT_EQ(controller_->brokerUrl.get(), "mqtt://broker.example");
  EXPECT_EQ(controller_->brokerStation.get(), "till-3");
  EXPECT_EQ(controller_->brokerUsername.get(), "");

  // Unusable: refused with the reason, nothing written.
  controller_->brokerStation.set("till/3");
  controller_->saveButtonWasClicked();
  EXPECT_EQ(events_, std::vector<std::string>{});
  // Must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(controller_->saveError.get());
  EXPECT_NE(controller_->saveError.get()->find("station"), std::string::npos);

  // The prefix the window does not show is kept.
  controller_->brokerStation.set("till-4");
  ASSERT_TRUE(controller_->saveSettings());
  // The save merges the shown fields into the stored object; building it from the fields alone
  // would lose TopicPrefix.
  EXPECT_EQ(defaults_.values.at("Broker"), (json{{"Url", "mqtt://broker.example"},
                                                 {"Station", "till-4"},
                                                 {"TopicPrefix", "acme/print"}}));
  // A changed broker leads to a rebuild but not to a restart, as the port is still 12212 and the
  // server options are reported unchanged.
  EXPECT_EQ(events_, (std::vector<std::string>{"set Broker", "rebuild"}));

  // Every field emptied: no broker.
  controller_->brokerUrl.set("");
  controller_->brokerStation.set("");
  ASSERT_TRUE(controller_->saveSettings());
  // The key stays with a null value, since at() would throw if it were gone. The hidden prefix
  // does not keep the broker alive once the shown fields are empty.
  EXPECT_TRUE(defaults_.values.at("Broker").is_null());
}

TEST_F(SettingsViewControllerTest, AddedPrintersAreDiscardedByCancel) {
  defaults_.values["Printers"] = {{"receipt", {{"Name", "Epson"}}}};
  open();
  // The first pass appends label as row 1. The second reuses the type receipt and so replaces row
  // 0, which leaves two rows, not three.
  for (const char* type : {"label", "receipt"}) {
    controller_->printerListControlsWerePressed(0);
    auto dialog = window_.lastDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->addButtonTitle.get());
    dialog->printerType.set(type);
    dialog->printerName.set("Zebra");
    dialog->addWasPressed();
  }
  // Refers to the live vector, so it also shows the state after the cancelled dialog below. It
  // belongs to the current controller, which the later open() replaces, so it must not be used
  // after that.
  const auto& printers = controller_->printerTable()->printers;
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0], (SettingsPrinter{"receipt", "Zebra", {}, {}, {}}));
  EXPECT_EQ(printers[1], (SettingsPrinter{"label", "Zebra", {}, {}, {}}));

  controller_->printerListControlsWerePressed(0);
  window_.lastDialog()->cancelWasPressed();
  EXPECT_EQ(printers.size(), 2u);

  controller_->cancelButtonWasClicked();
  EXPECT_EQ(events_, std::vector<std::string>{"close"});
  open();
  // Reads one printer again: the added rows lived in the old controller's table and were not
  // written to the store.
  EXPECT_EQ(controller_->printerTable()->printers.size(), 1u);
}

TEST_F(SettingsViewControllerTest, SegmentsAddRemoveOrDoNothing) {
  defaults_.values["Printers"] = {{"a", {{"Name", "1"}}}, {"b", {{"Name", "2"}}}};
  open();
  // Segment 0 adds and segment 1 removes; other numbers are ignored. Without a selection, segment
  // 1 must leave both rows in place.
  controller_->printerListControlsWerePressed(1);  // nothing selected
  controller_->printerListControlsWerePressed(2);
  controller_->printerListControlsWerePressed(-1);
  EXPECT_EQ(controller_->printerTable()->numberOfRows(), 2);
  EXPECT_TRUE(window_.dialogs.empty());

  listView_.selected = 0;
  controller_->printerListControlsWerePressed(1);
  EXPECT_EQ(controller_->printerTable()->numberOfRows(), 1);

  controller_->setWindow(nullptr, nullptr);  // not in a window: the add dialog is not shown
  controller_->printerListControlsWerePressed(0);
  EXPECT_TRUE(window_.dialogs.empty());
}

}  // namespace
}  // namespace printagent
