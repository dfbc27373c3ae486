// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/EditingShortcuts.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Feeds a table of key events, each an event type, modifier flags and characters, to the shortcut
// lookup and compares the action it returns, where no value means the event is left alone. The
// names of two actions are checked at the end.
TEST(EditingShortcutsTest, OnlyTheSixCommandShortcutsOfAKeyDownAreTaken) {
  constexpr std::uint64_t command = kCommandKeyMask;
  constexpr std::uint64_t commandShift = kCommandKeyMask | kShiftKeyMask;
  // Bits below 16 are device-dependent and ignored.
  constexpr std::uint64_t deviceBits = 0x0108;
  struct Case {
    std::int64_t type;
    std::uint64_t flags;
    std::optional<std::string_view> characters;
    std::optional<EditingAction> action;
  };
  // The character must match in case as well as the modifiers: command with shift and "Z" is redo,
  // but "z" with the same flags is nothing, and so is "X" with command alone. Option or caps lock
  // on top of a valid shortcut also rules it out, while the device bits added to "v" change
  // nothing.
  const Case cases[] = {
      {kKeyDownEventType, command, "x", EditingAction::cut},
      {kKeyDownEventType, command, "c", EditingAction::copy},
      {kKeyDownEventType, command | deviceBits, "v", EditingAction::paste},
      {kKeyDownEventType, command, "z", EditingAction::undo},
      {kKeyDownEventType, command, "a", EditingAction::selectAll},
      {kKeyDownEventType, commandShift, "Z", EditingAction::redo},
      {kKeyDownEventType, commandShift, "z", {}},
      {kKeyDownEventType, commandShift, "X", {}},
      {kKeyDownEventType, command, "X", {}},
      {kKeyDownEventType, command | kOptionKeyMask, "c", {}},
      {kKeyDownEventType, kControlKeyMask, "c", {}},
      {kKeyDownEventType, 0, "c", {}},
      {kKeyDownEventType, command | kAlphaShiftKeyMask, "c", {}},
      {kKeyDownEventType, commandShift | kAlphaShiftKeyMask, "Z", {}},
      {kKeyDownEventType, command, "q", {}},
      {kKeyDownEventType, command, "cc", {}},
      {kKeyDownEventType, command, "", {}},
      {kKeyDownEventType, command, std::nullopt, {}},
      {11, command, "c", {}},  // key up
      {1, command, "c", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editingShortcutAction(c.type, c.flags, c.characters), c.action)
        << "type " << c.type << " flags " << std::hex << c.flags << " '"
        << c.characters.value_or("(none)") << "'";
  }
  // The names end in a colon, like Objective-C selectors that take one argument.
  EXPECT_EQ(editingActionName(EditingAction::selectAll), "selectAll:");
  EXPECT_EQ(editingActionName(EditingAction::redo), "redo:");
}

}  // namespace
}  // namespace printagent
