// SPDX-License-Identifier: Apache-2.0
#include "ui/EditingShortcutFilter.h"

#include "viewmodels/EditingShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <string>

namespace printagent {

namespace {

// Turns key events of text fields into editing actions. A single filter on the application sees
// the events before their targets do, and eventFilter translates key and modifiers into the form
// that editingShortcutAction takes. A matching key is claimed while it is still a
// ShortcutOverride; the key press that follows makes sendAction call the slot by its name.
constexpr std::uint64_t kNumericPadKeyMask = 0x200000;

bool isTextField(const QObject* object) {
  return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
         qobject_cast<const QPlainTextEdit*>(object);
}

// Meta takes the Control flag, as Control already stands for Command. Ctrl+Shift gives
// kCommandKeyMask | kShiftKeyMask.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers) {
  std::uint64_t flags = 0;
  if (modifiers & Qt::ControlModifier) flags |= kCommandKeyMask;
  if (modifiers & Qt::ShiftModifier) flags |= kShiftKeyMask;
  if (modifiers & Qt::AltModifier) flags |= kOptionKeyMask;
  if (modifiers & Qt::MetaModifier) flags |= kControlKeyMask;
  if (modifiers & Qt::KeypadModifier) flags |= kNumericPadKeyMask;
  return flags;
}

/// The key's character with shift applied and no other modifier; none for keys without one.
std::optional<std::string> charactersIgnoringModifiers(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Built from the key code because the event's own text is a control character while Control is
    // held. Ctrl+Z gives "z", and Ctrl+Shift+Z gives "Z".
    const char base = (event.modifiers() & Qt::ShiftModifier) ? 'A' : 'a';
    return std::string(1, static_cast<char>(base + (key - Qt::Key_A)));
  }
  if (key >= 0x20 && key < 0x7f) return std::string(1, static_cast<char>(key));
  return std::nullopt;
}

const char* slotName(EditingAction action) {
  switch (action) {
    case EditingAction::cut:
      return "cut";
    case EditingAction::copy:
      return "copy";
    case EditingAction::paste:
      return "paste";
    case EditingAction::undo:
      return "undo";
    case EditingAction::selectAll:
      return "selectAll";
    case EditingAction::redo:
      return "redo";
  }
  // Reached only by a value outside the enumerators; the signature "()" then matches no method.
  return "";
}

/// Sends the action to the first of the widget and its parents that has it; true when taken.
bool sendAction(QObject* firstResponder, EditingAction action) {
  // indexOfMethod needs the full signature, such as "copy()", while invokeMethod takes the bare
  // name. Looking first avoids Qt's warning for each parent without the slot.
  const QByteArray signature = QByteArray(slotName(action)) + "()";
  for (QObject* responder = firstResponder; responder; responder = responder->parent()) {
    if (responder->metaObject()->indexOfMethod(signature.constData()) >= 0 &&
        QMetaObject::invokeMethod(responder, slotName(action))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void EditingShortcutFilter::install() {
  auto* app = QCoreApplication::instance();
  // The filter is a child of the application, so finding one there means it is already installed.
  if (!app || app->findChild<EditingShortcutFilter*>(QString(), Qt::FindDirectChildrenOnly)) {
    return;
  }
  app->installEventFilter(new EditingShortcutFilter(app));
}

bool EditingShortcutFilter::eventFilter(QObject* watched, QEvent* event) {
  const bool keyDown = event->type() == QEvent::KeyPress;
  const bool shortcutOverride = event->type() == QEvent::ShortcutOverride;
  if ((!keyDown && !shortcutOverride) || !isTextField(watched)) return false;
  // Both event types that get this far are QKeyEvents, so the cast holds.
  const auto& keyEvent = static_cast<const QKeyEvent&>(*event);
  const auto characters = charactersIgnoringModifiers(keyEvent);
  // The view points into characters, which must live until this call returns.
  const auto action = editingShortcutAction(
      kKeyDownEventType, modifierFlags(keyEvent.modifiers()),
      characters ? std::optional<std::string_view>(*characters) : std::nullopt);
  if (!action) return false;
  if (shortcutOverride) {
    // Claims the key from window shortcuts so that the key press reaches the field.
    event->accept();
    return true;
  }
  // False passes the key press on to the field.
  return sendAction(watched, *action);
}

}  // namespace printagent
