#pragma once

#include <tuple>

namespace rpcz {

// A callback object. A one-shot closure deletes itself after run() (so it
// lives on the heap and runs once); a permanent one is deleted by its owner.
class closure {
 public:
  virtual ~closure() {}
  virtual void run() = 0;
};

namespace internal {

// Calls a function with the arguments bound at creation (kept by value).
template <typename... Args>
class function_closure : public closure {
 public:
  typedef void (*function_type)(Args...);
  function_closure(function_type function, bool self_deleting, Args... args)
      : function_(function), self_deleting_(self_deleting), args_(args...) {}
  void run() override {
    bool needs_delete = self_deleting_;
    std::apply(function_, args_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  std::tuple<Args...> args_;
};

// Calls a method on an object with the arguments bound at creation.
template <typename Class, typename... Args>
class method_closure : public closure {
 public:
  typedef void (Class::*method_type)(Args...);
  method_closure(Class* object, method_type method, bool self_deleting, Args... args)
      : object_(object), method_(method), self_deleting_(self_deleting), args_(args...) {}
  void run() override {
    bool needs_delete = self_deleting_;
    std::apply([this](auto&... args) { (object_->*method_)(args...); }, args_);
    if (needs_delete) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool self_deleting_;
  std::tuple<Args...> args_;
};

}  // namespace internal

// One-shot closures (delete themselves after running).
template <typename... Args>
closure* new_callback(void (*function)(Args...), Args... args) {
  return new internal::function_closure<Args...>(function, true, args...);
}
template <typename Class, typename... Args>
closure* new_callback(Class* object, void (Class::*method)(Args...), Args... args) {
  return new internal::method_closure<Class, Args...>(object, method, true, args...);
}

// Permanent closures (deleted by their owner).
template <typename... Args>
closure* new_permanent_callback(void (*function)(Args...), Args... args) {
  return new internal::function_closure<Args...>(function, false, args...);
}
template <typename Class, typename... Args>
closure* new_permanent_callback(Class* object, void (Class::*method)(Args...), Args... args) {
  return new internal::method_closure<Class, Args...>(object, method, false, args...);
}

}  // namespace rpcz
