#pragma once

namespace rpcz {

// A callback object. A one-shot closure deletes itself after run() (so it
// lives on the heap and runs once); a permanent one is deleted by its owner.
class closure {
 public:
  virtual ~closure() {}
  virtual void run() = 0;
};

namespace internal {

class function_closure_0 : public closure {
 public:
  typedef void (*function_type)();
  function_closure_0(function_type function, bool self_deleting)
      : function_(function), self_deleting_(self_deleting) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_();
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
};

template <typename Arg1>
class function_closure_1 : public closure {
 public:
  typedef void (*function_type)(Arg1);
  function_closure_1(function_type function, bool self_deleting, Arg1 arg1)
      : function_(function), self_deleting_(self_deleting), arg1_(arg1) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_(arg1_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  Arg1 arg1_;
};

template <typename Arg1, typename Arg2>
class function_closure_2 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2);
  function_closure_2(function_type function, bool self_deleting, Arg1 arg1, Arg2 arg2)
      : function_(function), self_deleting_(self_deleting), arg1_(arg1), arg2_(arg2) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_(arg1_, arg2_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  Arg1 arg1_;
  Arg2 arg2_;
};

template <typename Arg1, typename Arg2, typename Arg3>
class function_closure_3 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3);
  function_closure_3(function_type function, bool self_deleting, Arg1 arg1, Arg2 arg2,
                     Arg3 arg3)
      : function_(function), self_deleting_(self_deleting), arg1_(arg1), arg2_(arg2),
        arg3_(arg3) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_(arg1_, arg2_, arg3_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  Arg1 arg1_;
  Arg2 arg2_;
  Arg3 arg3_;
};

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
class function_closure_4 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3, Arg4);
  function_closure_4(function_type function, bool self_deleting, Arg1 arg1, Arg2 arg2,
                     Arg3 arg3, Arg4 arg4)
      : function_(function), self_deleting_(self_deleting), arg1_(arg1), arg2_(arg2),
        arg3_(arg3), arg4_(arg4) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_(arg1_, arg2_, arg3_, arg4_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  Arg1 arg1_;
  Arg2 arg2_;
  Arg3 arg3_;
  Arg4 arg4_;
};

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4, typename Arg5>
class function_closure_5 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3, Arg4, Arg5);
  function_closure_5(function_type function, bool self_deleting, Arg1 arg1, Arg2 arg2,
                     Arg3 arg3, Arg4 arg4, Arg5 arg5)
      : function_(function), self_deleting_(self_deleting), arg1_(arg1), arg2_(arg2),
        arg3_(arg3), arg4_(arg4), arg5_(arg5) {}
  void run() override {
    bool needs_delete = self_deleting_;
    function_(arg1_, arg2_, arg3_, arg4_, arg5_);
    if (needs_delete) delete this;
  }

 private:
  function_type function_;
  bool self_deleting_;
  Arg1 arg1_;
  Arg2 arg2_;
  Arg3 arg3_;
  Arg4 arg4_;
  Arg5 arg5_;
};

template <typename Class>
class method_closure_0 : public closure {
 public:
  typedef void (Class::*method_type)();
  method_closure_0(Class* object, method_type method, bool self_deleting)
      : object_(object), method_(method), self_deleting_(self_deleting) {}
  void run() override {
    bool needs_delete = self_deleting_;
    (object_->*method_)();
    if (needs_delete) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool self_deleting_;
};

template <typename Class, typename Arg1>
class method_closure_1 : public closure {
 public:
  typedef void (Class::*method_type)(Arg1);
  method_closure_1(Class* object, method_type method, bool self_deleting, Arg1 arg1)
      : object_(object), method_(method), self_deleting_(self_deleting), arg1_(arg1) {}
  void run() override {
    bool needs_delete = self_deleting_;
    (object_->*method_)(arg1_);
    if (needs_delete) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool self_deleting_;
  Arg1 arg1_;
};

template <typename Class, typename Arg1, typename Arg2>
class method_closure_2 : public closure {
 public:
  typedef void (Class::*method_type)(Arg1, Arg2);
  method_closure_2(Class* object, method_type method, bool self_deleting, Arg1 arg1,
                   Arg2 arg2)
      : object_(object), method_(method), self_deleting_(self_deleting), arg1_(arg1),
        arg2_(arg2) {}
  void run() override {
    bool needs_delete = self_deleting_;
    (object_->*method_)(arg1_, arg2_);
    if (needs_delete) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool self_deleting_;
  Arg1 arg1_;
  Arg2 arg2_;
};

}  // namespace internal

// One-shot closures (delete themselves after running).
inline closure* new_callback(void (*function)()) {
  return new internal::function_closure_0(function, true);
}
template <typename Arg1>
closure* new_callback(void (*function)(Arg1), Arg1 arg1) {
  return new internal::function_closure_1<Arg1>(function, true, arg1);
}
template <typename Arg1, typename Arg2>
closure* new_callback(void (*function)(Arg1, Arg2), Arg1 arg1, Arg2 arg2) {
  return new internal::function_closure_2<Arg1, Arg2>(function, true, arg1, arg2);
}
template <typename Arg1, typename Arg2, typename Arg3>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3), Arg1 arg1, Arg2 arg2, Arg3 arg3) {
  return new internal::function_closure_3<Arg1, Arg2, Arg3>(function, true, arg1, arg2, arg3);
}
template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3, Arg4), Arg1 arg1, Arg2 arg2,
                      Arg3 arg3, Arg4 arg4) {
  return new internal::function_closure_4<Arg1, Arg2, Arg3, Arg4>(function, true, arg1, arg2,
                                                                  arg3, arg4);
}
template <typename Arg1, typename Arg2, typename Arg3, typename Arg4, typename Arg5>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3, Arg4, Arg5), Arg1 arg1, Arg2 arg2,
                      Arg3 arg3, Arg4 arg4, Arg5 arg5) {
  return new internal::function_closure_5<Arg1, Arg2, Arg3, Arg4, Arg5>(
      function, true, arg1, arg2, arg3, arg4, arg5);
}
template <typename Class>
closure* new_callback(Class* object, void (Class::*method)()) {
  return new internal::method_closure_0<Class>(object, method, true);
}
template <typename Class, typename Arg1>
closure* new_callback(Class* object, void (Class::*method)(Arg1), Arg1 arg1) {
  return new internal::method_closure_1<Class, Arg1>(object, method, true, arg1);
}
template <typename Class, typename Arg1, typename Arg2>
closure* new_callback(Class* object, void (Class::*method)(Arg1, Arg2), Arg1 arg1, Arg2 arg2) {
  return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, true, arg1, arg2);
}

// Permanent closures (deleted by their owner).
inline closure* new_permanent_callback(void (*function)()) {
  return new internal::function_closure_0(function, false);
}
template <typename Arg1>
closure* new_permanent_callback(void (*function)(Arg1), Arg1 arg1) {
  return new internal::function_closure_1<Arg1>(function, false, arg1);
}
template <typename Class>
closure* new_permanent_callback(Class* object, void (Class::*method)()) {
  return new internal::method_closure_0<Class>(object, method, false);
}
template <typename Class, typename Arg1>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1), Arg1 arg1) {
  return new internal::method_closure_1<Class, Arg1>(object, method, false, arg1);
}
template <typename Class, typename Arg1, typename Arg2>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1, Arg2), Arg1 arg1,
                                Arg2 arg2) {
  return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, false, arg1, arg2);
}

}  // namespace rpcz
