// SPDX-License-Identifier: Apache-2.0
#include "app/StatusMenuModel.h"

#include <algorithm>

namespace printagent {

// Keeps the status menu as a list of items addressed by index and tells observers when a title or
// visibility is set. Adding or inserting items notifies nobody, and an insertion shifts the
// indexes after it, so indexes held by callers are good only while the list keeps its order.
// activate() runs the action of an enabled item.
std::size_t StatusMenuModel::addItem(std::string title, std::function<void()> action) {
  items_.push_back({std::move(title), true, false, std::move(action), true});
  return items_.size() - 1;
}

std::size_t StatusMenuModel::insertItem(std::size_t index, std::string title,
                                        std::function<void()> action) {
  // An index past the end is clamped: with 3 items, 7 becomes 3 and the item is appended.
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index),
                Item{std::move(title), true, false, std::move(action), true});
  return index;
}

std::size_t StatusMenuModel::indexOf(std::string_view title) const {
  const auto found = std::find_if(items_.begin(), items_.end(), [title](const Item& item) {
    return !item.separator && item.title == title;
  });
  return static_cast<std::size_t>(found - items_.begin());
}

std::size_t StatusMenuModel::addDisabledItem(std::string title) {
  items_.push_back({std::move(title), false, false, {}, true});
  return items_.size() - 1;
}

void StatusMenuModel::addSeparator() {
  items_.push_back({"", false, true, {}, true});
}

void StatusMenuModel::setTitle(std::size_t index, std::string title) {
  // at() throws std::out_of_range for a bad index, before any observer is called.
  items_.at(index).title = std::move(title);
  // A copy, so an observer may add or remove observers.
  const auto observers = observers_;
  for (const auto& [token, observer] : observers) observer(index);
}

void StatusMenuModel::setVisible(std::size_t index, bool visible) {
  items_.at(index).visible = visible;
  const auto observers = observers_;
  // Since the copy is walked, an observer removed during the round is still called in it.
  for (const auto& [token, observer] : observers) observer(index);
}

void StatusMenuModel::activate(std::size_t index) {
  const Item& chosen = items_.at(index);
  if (chosen.enabled && !chosen.separator && chosen.action) {
    // Copied because the action may add items, and a reallocation of items_ would destroy the
    // function while it runs.
    auto action = chosen.action;
    action();
  }
}

StatusMenuModel::Token StatusMenuModel::addObserver(Observer observer) {
  observers_.emplace_back(nextToken_, std::move(observer));
  // Tokens count up from 1 and are not reused, so an old token cannot remove a newer observer.
  return nextToken_++;
}

void StatusMenuModel::removeObserver(Token token) {
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

}  // namespace printagent
