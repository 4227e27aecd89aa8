#pragma once
// Objects in a parent/child tree that talk through signals and slots named by
// signature texts, and per-thread queues of posted events.
//
// An object belongs to the thread that created it. A signal reaches a slot
// directly when it is emitted on the receiver's thread and through the
// receiver's thread's event queue otherwise; that thread runs the slot when it
// calls DeliverPostedEvents().
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace toolkit {

class Object;

// A posted event. Types below User are the toolkit's own.
class Event {
 public:
  enum Type { Invoke = 1, DeferredDelete = 2, User = 1000 };
  explicit Event(int type) : type_(type) {}
  virtual ~Event() = default;
  int type() const { return type_; }

 private:
  int type_;
};

// Queues the event for the receiver's thread. Never delivered if the receiver
// is destroyed first.
void PostEvent(Object* receiver, std::unique_ptr<Event> event);

// Delivers the events posted to the calling thread's queue before this call,
// in the order they were posted; events posted meanwhile wait for the next
// call, so an event that posts another cannot keep the caller here. Returns
// how many were delivered.
size_t DeliverPostedEvents();

// Called, on the posting thread, when an event arrives in the calling
// thread's empty queue: a message loop uses it to wake itself and then call
// DeliverPostedEvents() on its own thread. It may run while an emission holds
// the connection lock, so it must only wake (connecting from it would
// deadlock). An empty function removes it.
void SetPostedEventsWakeUp(std::function<void()> wakeUp);

enum class ConnectionKind {
  Auto,    // direct on the receiver's thread, queued from any other
  Direct,  // always called on the emitting thread
  Queued,  // always through the receiver's event queue
};

namespace detail {

// Identifies one C++ type across the program; references and constness are
// told apart by the flags, not the identity.
struct ArgumentType {
  const void* identity;
  bool mutableReference;  // the callee writes through it: T&
  bool operator==(const ArgumentType& other) const {
    return identity == other.identity && mutableReference == other.mutableReference;
  }
};

template <typename T>
const void* TypeIdentity() {
  static const char tag = 0;
  return &tag;
}

template <typename T>
ArgumentType ArgumentTypeOf() {
  using Bare = std::remove_reference_t<T>;
  return {TypeIdentity<std::remove_cv_t<Bare>>(), std::is_lvalue_reference_v<T> && !std::is_const_v<Bare>};
}

// Copies of a queued emission's arguments, with the pointer table a slot
// invoker reads them from.
class ArgumentCopy {
 public:
  virtual ~ArgumentCopy() = default;
  void** arguments() { return pointers_.data(); }

 protected:
  std::vector<void*> pointers_;
};

template <typename... A>
class ArgumentCopyOf : public ArgumentCopy {
 public:
  explicit ArgumentCopyOf(void** source) : ArgumentCopyOf(source, std::index_sequence_for<A...>()) {}

 private:
  template <size_t... I>
  ArgumentCopyOf(void** source, std::index_sequence<I...>)
      : values_(*static_cast<std::decay_t<A>*>(source[I])...) {
    pointers_ = {static_cast<void*>(&std::get<I>(values_))...};
  }
  std::tuple<std::decay_t<A>...> values_;
};

using CopyArguments = std::unique_ptr<ArgumentCopy> (*)(void** source);
using SlotInvoker = std::function<void(Object* receiver, void** arguments)>;

struct Connection;

}  // namespace detail

template <typename... A>
class Signal;

class Object {
 public:
  explicit Object(Object* parent = nullptr);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Object* parent() const { return parent_; }
  // Moves this object under another parent (or none). The parent deletes
  // its children when it is deleted.
  void SetParent(Object* parent);
  const std::vector<Object*>& children() const { return children_; }

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // The first descendant with this name, depth first; null if none.
  Object* FindChild(const std::string& name) const;

  std::thread::id thread() const { return thread_; }

  // Deletes the object when its thread next delivers posted events; for an
  // object whose slot is running, or one owned by nothing but itself.
  void DeleteLater();

  // Connects a signal of the sender to a slot of the receiver by their
  // signature texts. Refused, with the reason in *error, when either is
  // unknown, when the slot expects more or other arguments than the signal
  // carries, or when the same connection exists already.
  static bool Connect(Object* sender, const std::string& signal, Object* receiver, const std::string& slot,
                      ConnectionKind kind = ConnectionKind::Auto, std::string* error = nullptr);
  // Removes one connection made by Connect; false when there was none.
  static bool Disconnect(Object* sender, const std::string& signal, Object* receiver, const std::string& slot);

  bool HasSignal(const std::string& signature) const { return FindSignal(signature) >= 0; }
  bool HasSlot(const std::string& signature) const { return FindSlot(signature) >= 0; }

 protected:
  // Receives the events posted to this object; the base handles the
  // toolkit's own and ignores the rest.
  virtual void HandleEvent(Event& event);

  // Makes a member function a slot under its signature text, whose arguments
  // must be as many as the member function takes. False when the text is
  // malformed, does not match the member function or names a slot already.
  template <typename T, typename... B>
  bool AddSlot(const std::string& signature, void (T::*method)(B...)) {
    static_assert(std::is_base_of_v<Object, T>, "slots are member functions of objects");
    detail::SlotInvoker invoker = [method](Object* receiver, void** arguments) {
      Invoke(static_cast<T*>(receiver), method, arguments, std::index_sequence_for<B...>());
    };
    return RegisterSlot(signature, {detail::ArgumentTypeOf<B>()...}, std::move(invoker));
  }

 private:
  template <typename... A>
  friend class Signal;
  friend void PostEvent(Object*, std::unique_ptr<Event>);
  friend size_t DeliverPostedEvents();

  struct Member {
    std::string signature;  // normalised
    std::vector<std::string> argumentTexts;
    std::vector<detail::ArgumentType> argumentTypes;
    detail::SlotInvoker invoker;  // slots only
  };

  template <typename T, typename... B, size_t... I>
  static void Invoke(T* receiver, void (T::*method)(B...), void** arguments, std::index_sequence<I...>) {
    (receiver->*method)(*static_cast<std::remove_reference_t<B>*>(arguments[I])...);
  }

  int RegisterSignal(const std::string& signature, std::vector<detail::ArgumentType> types);
  bool RegisterSlot(const std::string& signature, std::vector<detail::ArgumentType> types,
                    detail::SlotInvoker invoker);
  int FindSignal(const std::string& signature) const;
  int FindSlot(const std::string& signature) const;
  void Activate(int signal, void** arguments, detail::CopyArguments copy);
  void DropConnections();
  std::shared_ptr<std::atomic<Object*>> Guard() const { return guard_; }

  template <typename T>
  friend class GuardedPointer;

  Object* parent_ = nullptr;
  std::vector<Object*> children_;
  std::string name_;
  std::thread::id thread_;
  bool deleteLaterPosted_ = false;
  // Cleared first thing in the destructor, for the guarded pointers.
  std::shared_ptr<std::atomic<Object*>> guard_;
  // Fixed once construction is over, so other threads may read them.
  std::vector<Member> signals_;
  std::vector<Member> slots_;
  // Guarded by the toolkit's connection lock.
  std::vector<std::shared_ptr<detail::Connection>> outgoing_;
  std::vector<std::shared_ptr<detail::Connection>> incoming_;
};

// A signal of an object, declared as its member with the signature text that
// connections name it by:
//   Signal<bool> fileOpened{this, "fileOpened(bool)"};
// The text must list as many arguments as the signal carries; otherwise the
// signal is not registered (valid() is false) and emitting it does nothing.
template <typename... A>
class Signal {
 public:
  Signal(Object* owner, const std::string& signature)
      : owner_(owner), index_(owner->RegisterSignal(signature, {detail::ArgumentTypeOf<A>()...})) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  bool valid() const { return index_ >= 0; }

  // Calls or queues every connected slot, in the order of connection.
  // Queued slots get copies of the arguments, so what they write through a
  // reference does not come back.
  void Emit(A... arguments) {
    if (index_ < 0) return;
    void* pointers[sizeof...(A) + 1] = {const_cast<void*>(static_cast<const void*>(&arguments))...};
    owner_->Activate(index_, pointers, &Copy);
  }

 private:
  static std::unique_ptr<detail::ArgumentCopy> Copy(void** source) {
    return std::make_unique<detail::ArgumentCopyOf<A...>>(source);
  }
  Object* owner_;
  int index_;
};

// Points to an object until it is destroyed, then is null. Reading it is safe
// from any thread; using the object is safe only on the object's thread.
template <typename T>
class GuardedPointer {
 public:
  GuardedPointer() = default;
  GuardedPointer(T* object) : guard_(object ? object->Guard() : nullptr) {}
  T* get() const { return guard_ ? static_cast<T*>(guard_->load()) : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool isNull() const { return get() == nullptr; }

 private:
  std::shared_ptr<std::atomic<Object*>> guard_;
};

}  // namespace toolkit
