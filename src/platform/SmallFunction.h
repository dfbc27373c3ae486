// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace printagent {

template <typename Signature, std::size_t Capacity = 32>
class SmallFunction;

/// A move-only callable that keeps a small target (up to Capacity bytes, nothrow movable) in
/// place. std::function allocates for any target that is not trivially copyable, so a lambda
/// holding a shared_ptr costs an allocation each time; the callbacks of a connection are made
/// once per message. Larger targets are allocated as std::function's are.
template <typename R, typename... Args, std::size_t Capacity>
class SmallFunction<R(Args...), Capacity> {
 public:
  SmallFunction() noexcept = default;
  SmallFunction(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  template <typename F, typename Target = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same_v<Target, SmallFunction> &&
                                        std::is_invocable_r_v<R, Target&, Args...>>>
  SmallFunction(F&& target) {  // NOLINT(google-explicit-constructor)
    if constexpr (kInPlace<Target>) {
      ::new (static_cast<void*>(storage_)) Target(std::forward<F>(target));
      ops_ = &kInPlaceOps<Target>;
    } else {
      *reinterpret_cast<Target**>(storage_) = new Target(std::forward<F>(target));
      ops_ = &kAllocatedOps<Target>;
    }
  }

  SmallFunction(SmallFunction&& other) noexcept { take(other); }
  SmallFunction& operator=(SmallFunction&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  SmallFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  SmallFunction(const SmallFunction&) = delete;
  SmallFunction& operator=(const SmallFunction&) = delete;
  ~SmallFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  /// Like std::function's, callable on a const function (the target itself may change).
  R operator()(Args... args) const {
    return ops_->invoke(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
  }

 private:
  struct Ops {
    R (*invoke)(void* storage, Args&&... args);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void* storage) noexcept;
  };

  template <typename Target>
  static constexpr bool kInPlace =
      sizeof(Target) <= Capacity &&
      alignof(Target) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<Target>;

  template <typename Target>
  static constexpr Ops kInPlaceOps{
      [](void* storage, Args&&... args) -> R {
        return (*static_cast<Target*>(storage))(std::forward<Args>(args)...);
      },
      [](void* from, void* to) noexcept {
        ::new (to) Target(std::move(*static_cast<Target*>(from)));
        static_cast<Target*>(from)->~Target();
      },
      [](void* storage) noexcept { static_cast<Target*>(storage)->~Target(); },
  };

  template <typename Target>
  static constexpr Ops kAllocatedOps{
      [](void* storage, Args&&... args) -> R {
        return (**static_cast<Target**>(storage))(std::forward<Args>(args)...);
      },
      [](void* from, void* to) noexcept {
        *static_cast<Target**>(to) = *static_cast<Target**>(from);
      },
      [](void* storage) noexcept { delete *static_cast<Target**>(storage); },
  };

  void take(SmallFunction& other) noexcept {
    if (!other.ops_) return;
    other.ops_->move(other.storage_, storage_);
    ops_ = other.ops_;
    other.ops_ = nullptr;
  }

  void reset() noexcept {
    if (!ops_) return;
    // Cleared first: the target's destructor may assign this function anew.
    const Ops* ops = ops_;
    ops_ = nullptr;
    ops->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[Capacity];
  const Ops* ops_ = nullptr;
};

}  // namespace printagent
