// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// The status menu as data: items in display order, each with a title, whether it can be
/// chosen, and its action. A UI renders the items and observes title changes. Main thread only.
class StatusMenuModel {
 public:
  struct Item {
    std::string title;
    bool enabled = true;
    bool separator = false;
    std::function<void()> action;
    bool visible = true;
  };
  /// Called with the index of the item whose title or visibility was set.
  using Observer = std::function<void(std::size_t index)>;
  using Token = std::uint64_t;

  /// Appends an item; returns its index.
  std::size_t addItem(std::string title, std::function<void()> action);
  /// Inserts an item before the one at `index` (at the end past the last) and returns its
  /// index. Items after it move one down: insert before a UI renders the menu.
  std::size_t insertItem(std::size_t index, std::string title, std::function<void()> action);
  /// The index of the first item with the title, or items().size() when there is none.
  std::size_t indexOf(std::string_view title) const;
  /// Appends an item without an action, so it cannot be chosen.
  std::size_t addDisabledItem(std::string title);
  void addSeparator();

  const std::vector<Item>& items() const { return items_; }
  const Item& item(std::size_t index) const { return items_.at(index); }

  /// Sets the title and tells every observer, even when the text is unchanged.
  void setTitle(std::size_t index, std::string title);

  /// Shows or hides the item and tells every observer.
  void setVisible(std::size_t index, bool visible);

  /// Runs the item's action when it has one and is enabled.
  void activate(std::size_t index);

  Token addObserver(Observer observer);
  void removeObserver(Token token);

 private:
  std::vector<Item> items_;
  std::vector<std::pair<Token, Observer>> observers_;
  Token nextToken_ = 1;
};

}  // namespace printagent
