// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace printagent {

/// Keeps observers registered while it lives: destroying or resetting it removes them. Safe to
/// outlive what it observes. Move-only.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) { cancels_.push_back(std::move(cancel)); }
  Subscription(Subscription&& other) noexcept : cancels_(std::exchange(other.cancels_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancels_ = std::exchange(other.cancels_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  /// Takes over the observers of another subscription.
  Subscription& operator+=(Subscription&& other) {
    for (auto& cancel : std::exchange(other.cancels_, {})) cancels_.push_back(std::move(cancel));
    return *this;
  }

  void reset() {
    for (auto& cancel : std::exchange(cancels_, {})) cancel();
  }

 private:
  std::vector<std::function<void()>> cancels_;
};

/// Observers of one value, called synchronously in registration order. Observers may add or
/// remove observers while they run; additions are called from the next notification on.
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  [[nodiscard]] Subscription add(std::function<void()> observer) {
    const std::uint64_t id = state_->nextId++;
    state_->observers.push_back({id, std::make_shared<std::function<void()>>(std::move(observer))});
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::erase_if(state->observers, [id](const Entry& entry) { return entry.id == id; });
      }
    });
  }

  void notify() const {
    const auto snapshot = state_->observers;
    for (const auto& entry : snapshot) {
      // An observer removed by an earlier one in this round is skipped.
      const bool stillRegistered =
          std::any_of(state_->observers.begin(), state_->observers.end(),
                      [&](const Entry& current) { return current.id == entry.id; });
      if (stillRegistered) (*entry.observer)();
    }
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<std::function<void()>> observer;
  };
  struct State {
    std::uint64_t nextId = 1;
    std::vector<Entry> observers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A value whose changes can be observed. `set` notifies only when the value changes.
template <typename T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }

  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    observers_.notify();
  }

  /// The observer is called after each change; read the new value with get().
  [[nodiscard]] Subscription observe(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

 private:
  T value_{};
  ObserverList observers_;
};

}  // namespace printagent
