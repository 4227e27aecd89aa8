#include "viewer/toolkit/object.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "viewer/toolkit/signature.h"

namespace toolkit {

namespace detail {

struct Connection {
  Object* sender;
  int signal;
  Object* receiver;
  // Copied so that an emission never reads a receiver that may be gone.
  std::thread::id receiverThread;
  int slot;
  ConnectionKind kind;
  SlotInvoker invoker;
  // Cleared under the connection lock when either side goes or the
  // connection is removed; an emission that took it earlier checks it again.
  std::atomic<bool> alive{true};
};

}  // namespace detail

namespace {

// One lock for all connection lists: connecting and emitting are rare next
// to the work the slots do, and one lock cannot be taken in two orders.
std::mutex& ConnectionLock() {
  static std::mutex lock;
  return lock;
}

class InvokeEvent : public Event {
 public:
  InvokeEvent(std::shared_ptr<detail::Connection> connection, std::unique_ptr<detail::ArgumentCopy> arguments)
      : Event(Invoke), connection(std::move(connection)), arguments(std::move(arguments)) {}
  std::shared_ptr<detail::Connection> connection;
  std::unique_ptr<detail::ArgumentCopy> arguments;
};

struct PostedEvent {
  Object* receiver;
  std::unique_ptr<Event> event;
  uint64_t sequence;
};

struct ThreadQueue {
  std::mutex lock;
  std::deque<PostedEvent> events;
  uint64_t nextSequence = 0;
  std::function<void()> wakeUp;
};

// The queues live as long as the program: a thread may post to another
// thread's queue after that thread has ended, and must not find it freed.
std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread) {
  static std::mutex lock;
  static std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<ThreadQueue>& queue = queues[thread];
  if (!queue) queue = std::make_shared<ThreadQueue>();
  return queue;
}

void RemoveConnection(std::vector<std::shared_ptr<detail::Connection>>& list, const detail::Connection* connection) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [connection](const std::shared_ptr<detail::Connection>& c) { return c.get() == connection; }),
             list.end());
}

// A constant reference passes the same value as a copy: "const Text&" and
// "Text" name one argument.
std::string_view PassedValue(std::string_view type) {
  if (type.size() > 7 && type.substr(0, 6) == "const " && type.back() == '&' && type[type.size() - 2] != '&')
    return type.substr(6, type.size() - 7);
  return type;
}

void Report(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

void PostEvent(Object* receiver, std::unique_ptr<Event> event) {
  if (!receiver || !event) return;
  std::shared_ptr<ThreadQueue> queue = QueueOf(receiver->thread());
  std::function<void()> wakeUp;
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    if (queue->events.empty()) wakeUp = queue->wakeUp;
    queue->events.push_back({receiver, std::move(event), queue->nextSequence++});
  }
  if (wakeUp) wakeUp();
}

size_t DeliverPostedEvents() {
  std::shared_ptr<ThreadQueue> queue = QueueOf(std::this_thread::get_id());
  uint64_t end;
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    end = queue->nextSequence;
  }
  size_t delivered = 0;
  for (;;) {
    PostedEvent posted;
    {
      // One at a time: a handler may destroy an object whose events are
      // still queued, and its destructor takes them out of the queue.
      std::lock_guard<std::mutex> hold(queue->lock);
      if (queue->events.empty() || queue->events.front().sequence >= end) break;
      posted = std::move(queue->events.front());
      queue->events.pop_front();
    }
    posted.receiver->HandleEvent(*posted.event);
    ++delivered;
  }
  return delivered;
}

void SetPostedEventsWakeUp(std::function<void()> wakeUp) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(std::this_thread::get_id());
  std::lock_guard<std::mutex> hold(queue->lock);
  queue->wakeUp = std::move(wakeUp);
}

Object::Object(Object* parent)
    : thread_(std::this_thread::get_id()), guard_(std::make_shared<std::atomic<Object*>>(this)) {
  SetParent(parent);
}

Object::~Object() {
  guard_->store(nullptr);
  DropConnections();
  while (!children_.empty()) delete children_.back();  // each takes itself out of the list
  SetParent(nullptr);
  std::shared_ptr<ThreadQueue> queue = QueueOf(thread_);
  std::lock_guard<std::mutex> hold(queue->lock);
  queue->events.erase(std::remove_if(queue->events.begin(), queue->events.end(),
                                     [this](const PostedEvent& e) { return e.receiver == this; }),
                      queue->events.end());
}

void Object::SetParent(Object* parent) {
  if (parent == parent_) return;
  for (Object* up = parent; up; up = up->parent_)
    if (up == this) return;  // would make a cycle
  if (parent_) {
    std::vector<Object*>& siblings = parent_->children_;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  }
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
}

Object* Object::FindChild(const std::string& name) const {
  for (Object* child : children_) {
    if (child->name_ == name) return child;
    if (Object* found = child->FindChild(name)) return found;
  }
  return nullptr;
}

void Object::DeleteLater() {
  if (deleteLaterPosted_) return;
  deleteLaterPosted_ = true;
  PostEvent(this, std::make_unique<Event>(Event::DeferredDelete));
}

void Object::HandleEvent(Event& event) {
  if (event.type() == Event::DeferredDelete) {
    delete this;
  } else if (event.type() == Event::Invoke) {
    auto& invoke = static_cast<InvokeEvent&>(event);
    // A queued call made before a disconnection or before the sender went
    // away is still delivered: the signal was emitted while connected.
    invoke.connection->invoker(this, invoke.arguments->arguments());
  }
}

int Object::RegisterSignal(const std::string& signature, std::vector<detail::ArgumentType> types) {
  std::optional<std::string> normalized = NormalizeSignature(signature);
  if (!normalized || FindSignal(*normalized) >= 0) return -1;
  std::vector<std::string> texts = SignatureArguments(*normalized);
  if (texts.size() != types.size()) return -1;
  signals_.push_back({*normalized, std::move(texts), std::move(types), nullptr});
  return (int)signals_.size() - 1;
}

bool Object::RegisterSlot(const std::string& signature, std::vector<detail::ArgumentType> types,
                          detail::SlotInvoker invoker) {
  std::optional<std::string> normalized = NormalizeSignature(signature);
  if (!normalized || FindSlot(*normalized) >= 0) return false;
  std::vector<std::string> texts = SignatureArguments(*normalized);
  if (texts.size() != types.size()) return false;
  slots_.push_back({*normalized, std::move(texts), std::move(types), std::move(invoker)});
  return true;
}

int Object::FindSignal(const std::string& signature) const {
  std::optional<std::string> normalized = NormalizeSignature(signature);
  if (!normalized) return -1;
  for (size_t i = 0; i < signals_.size(); ++i)
    if (signals_[i].signature == *normalized) return (int)i;
  return -1;
}

int Object::FindSlot(const std::string& signature) const {
  std::optional<std::string> normalized = NormalizeSignature(signature);
  if (!normalized) return -1;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].signature == *normalized) return (int)i;
  return -1;
}

bool Object::Connect(Object* sender, const std::string& signal, Object* receiver, const std::string& slot,
                     ConnectionKind kind, std::string* error) {
  if (!sender || !receiver) {
    Report(error, "connection without a sender or a receiver");
    return false;
  }
  int signalIndex = sender->FindSignal(signal);
  if (signalIndex < 0) {
    Report(error, "no signal \"" + signal + "\" in \"" + sender->name_ + "\"");
    return false;
  }
  int slotIndex = receiver->FindSlot(slot);
  if (slotIndex < 0) {
    Report(error, "no slot \"" + slot + "\" in \"" + receiver->name_ + "\"");
    return false;
  }
  const Member& from = sender->signals_[signalIndex];
  const Member& to = receiver->slots_[slotIndex];
  // The slot takes the first arguments of the signal, named and typed alike;
  // it may write through a reference only if the signal passes one.
  bool compatible = to.argumentTypes.size() <= from.argumentTypes.size();
  for (size_t i = 0; compatible && i < to.argumentTypes.size(); ++i)
    compatible = PassedValue(to.argumentTexts[i]) == PassedValue(from.argumentTexts[i]) &&
                 to.argumentTypes[i].identity == from.argumentTypes[i].identity &&
                 (!to.argumentTypes[i].mutableReference || from.argumentTypes[i].mutableReference);
  if (!compatible) {
    Report(error, "slot \"" + to.signature + "\" does not take the arguments of signal \"" + from.signature + "\"");
    return false;
  }
  std::lock_guard<std::mutex> hold(ConnectionLock());
  for (const auto& c : sender->outgoing_)
    if (c->signal == signalIndex && c->receiver == receiver && c->slot == slotIndex) {
      Report(error, "\"" + from.signature + "\" is already connected to \"" + to.signature + "\"");
      return false;
    }
  auto connection = std::make_shared<detail::Connection>();
  connection->sender = sender;
  connection->signal = signalIndex;
  connection->receiver = receiver;
  connection->receiverThread = receiver->thread_;
  connection->slot = slotIndex;
  connection->kind = kind;
  connection->invoker = to.invoker;
  sender->outgoing_.push_back(connection);
  receiver->incoming_.push_back(connection);
  return true;
}

bool Object::Disconnect(Object* sender, const std::string& signal, Object* receiver, const std::string& slot) {
  if (!sender || !receiver) return false;
  int signalIndex = sender->FindSignal(signal);
  int slotIndex = receiver->FindSlot(slot);
  std::lock_guard<std::mutex> hold(ConnectionLock());
  for (const auto& c : sender->outgoing_)
    if (c->signal == signalIndex && c->receiver == receiver && c->slot == slotIndex) {
      std::shared_ptr<detail::Connection> connection = c;
      connection->alive = false;
      RemoveConnection(receiver->incoming_, connection.get());
      RemoveConnection(sender->outgoing_, connection.get());
      return true;
    }
  return false;
}

void Object::DropConnections() {
  std::lock_guard<std::mutex> hold(ConnectionLock());
  for (const auto& c : outgoing_) {
    c->alive = false;
    RemoveConnection(c->receiver->incoming_, c.get());
  }
  for (const auto& c : incoming_) {
    c->alive = false;
    RemoveConnection(c->sender->outgoing_, c.get());
  }
  outgoing_.clear();
  incoming_.clear();
}

void Object::Activate(int signal, void** arguments, detail::CopyArguments copy) {
  std::vector<std::shared_ptr<detail::Connection>> targets;
  {
    std::lock_guard<std::mutex> hold(ConnectionLock());
    for (const auto& c : outgoing_)
      if (c->signal == signal) targets.push_back(c);
  }
  std::thread::id here = std::this_thread::get_id();
  for (const auto& c : targets) {
    bool queued = c->kind == ConnectionKind::Queued || (c->kind == ConnectionKind::Auto && c->receiverThread != here);
    if (queued) {
      // Posted under the lock so that the receiver cannot be destroyed
      // between the check and the post; its destructor then drops the event.
      std::lock_guard<std::mutex> hold(ConnectionLock());
      if (c->alive) PostEvent(c->receiver, std::make_unique<InvokeEvent>(c, copy(arguments)));
    } else if (c->alive) {
      // An earlier slot of this emission may have destroyed this receiver or
      // disconnected it; on the receiver's own thread nothing else can.
      c->invoker(c->receiver, arguments);
    }
  }
}

}  // namespace toolkit
