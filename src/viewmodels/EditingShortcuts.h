// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace printagent {

/// The editing actions that the standard command-key shortcuts of a text field trigger.
enum class EditingAction { cut, copy, paste, undo, selectAll, redo };

/// Key event types and modifier bits as the desktop event system numbers them; other platforms
/// translate their key events into these (on Linux, Control stands for Command).
inline constexpr std::int64_t kKeyDownEventType = 10;
inline constexpr std::uint64_t kAlphaShiftKeyMask = 0x10000;
inline constexpr std::uint64_t kShiftKeyMask = 0x20000;
inline constexpr std::uint64_t kControlKeyMask = 0x40000;
inline constexpr std::uint64_t kOptionKeyMask = 0x80000;
inline constexpr std::uint64_t kCommandKeyMask = 0x100000;

/// The editing action a key event asks for, or nothing when the event belongs to the text
/// field's default handling. `charactersIgnoringModifiers` are the typed characters without
/// command, option and control but with shift applied; absent when the event has none.
std::optional<EditingAction> editingShortcutAction(
    std::int64_t eventType, std::uint64_t modifierFlags,
    std::optional<std::string_view> charactersIgnoringModifiers);

/// The action's selector name, such as "cut:" or "selectAll:".
std::string_view editingActionName(EditingAction action);

}  // namespace printagent
