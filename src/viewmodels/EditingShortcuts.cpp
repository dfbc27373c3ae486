// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/EditingShortcuts.h"

namespace printagent {

namespace {

// Maps a key event to an editing action and an action to its selector name. The event passes three
// tests in turn: its type, its modifiers after masking, and its characters; failing one gives
// nothing.
constexpr std::uint64_t kDeviceIndependentFlagsMask = 0xFFFF0000;

}  // namespace

std::optional<EditingAction> editingShortcutAction(
    std::int64_t eventType, std::uint64_t modifierFlags,
    std::optional<std::string_view> charactersIgnoringModifiers) {
  if (eventType != kKeyDownEventType || !charactersIgnoringModifiers) return std::nullopt;
  // Drops the low 16 bits, so 0x100008 still equals kCommandKeyMask. Caps lock (0x10000) survives
  // the mask, and the exact comparisons below then find no shortcut.
  const std::uint64_t flags = modifierFlags & kDeviceIndependentFlagsMask;
  const std::string_view characters = *charactersIgnoringModifiers;
  if (flags == kCommandKeyMask) {
    if (characters == "x") return EditingAction::cut;
    if (characters == "c") return EditingAction::copy;
    if (characters == "v") return EditingAction::paste;
    if (characters == "z") return EditingAction::undo;
    if (characters == "a") return EditingAction::selectAll;
  } else if (flags == (kCommandKeyMask | kShiftKeyMask)) {
    // Upper case, because the characters arrive with shift applied.
    if (characters == "Z") return EditingAction::redo;
  }
  return std::nullopt;
}

std::string_view editingActionName(EditingAction action) {
  switch (action) {
    case EditingAction::cut:
      return "cut:";
    case EditingAction::copy:
      return "copy:";
    case EditingAction::paste:
      return "paste:";
    case EditingAction::undo:
      return "undo:";
    case EditingAction::selectAll:
      return "selectAll:";
    case EditingAction::redo:
      return "redo:";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

}  // namespace printagent
