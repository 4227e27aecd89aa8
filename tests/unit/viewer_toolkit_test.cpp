/*
 * Tests the toolkit's object model by driving it from small test classes. It covers how signature
 * texts are normalised, how signals connect to slots by those texts, and how calls are delivered,
 * either directly or through the posted-event queue. It also covers parent-child ownership,
 * guarded pointers, deferred deletion and emission from several threads. Loader owns the signals;
 * Recorder registers slots by text and logs each call with the thread it ran on. Tracked counts
 * destructions and EventSink records custom events. Queued calls run only inside
 * DeliverPostedEvents, so tests emit first and then deliver and count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "viewer/toolkit/object.h"
#include "viewer/toolkit/signature.h"

using namespace toolkit;

namespace {

// A user-defined argument type, so the tests can tell whether a slot sees the emitter's object or
// its own copy.
struct Text {
  std::string value;
};

// A sender with the kinds of signals the viewer uses.
class Loader : public Object {
 public:
  using Object::Object;
  // Each signal registers with its owner under this text; texts are written with uneven blanks so
  // connections must match them after normalisation.
  Signal<bool> fileOpened{this, "fileOpened(bool)"};
  // The text names the type "ulong" while the C++ type is unsigned long; the 4000000000 emitted
  // later fits a 32-bit unsigned long but not an int.
  Signal<unsigned long, unsigned long, const Text&> progressChanged{this, "progressChanged(ulong, ulong, const Text&)"};
  // The bool& argument lets a directly called slot report back to the emitter; a queued call
  // writes only to its own copy.
  Signal<const Text&, bool&> errorOccured{this, "errorOccured(const Text &, bool &)"};
  Signal<int, int> step{this, "step(int,int)"};
  Signal<> finished{this, "finished()"};
};

// Records every call with the thread it ran on.
class Recorder : public Object {
 public:
  // own is declared before log, so it is already constructed when log binds to it; passing a
  // shared vector lets several receivers write into one log, which shows the order they were
  // called in.
  explicit Recorder(Object* parent = nullptr, std::vector<std::string>* shared = nullptr)
      : Object(parent), log(shared ? *shared : own) {
    AddSlot("onOpened(bool)", &Recorder::OnOpened);
    AddSlot("onProgress(ulong,ulong,const Text&)", &Recorder::OnProgress);
    AddSlot("onProgressCount(ulong)", &Recorder::OnProgressCount);
    AddSlot("onError(const Text&, bool&)", &Recorder::OnError);
    // Takes Text by value, so a signal passing const Text& can be shown to match a copying slot.
    AddSlot("onErrorByValue(Text)", &Recorder::OnErrorByValue);
    AddSlot("onStep(int,int)", &Recorder::OnStep);
    AddSlot("onFinished()", &Recorder::OnFinished);
  }
  void OnOpened(bool ok) { Note(std::string("opened ") + (ok ? "true" : "false")); }
  void OnProgress(unsigned long done, unsigned long total, const Text& what) {
    Note("progress " + std::to_string(done) + "/" + std::to_string(total) + " " + what.value);
  }
  void OnProgressCount(unsigned long done) { Note("count " + std::to_string(done)); }
  void OnError(const Text& what, bool& handled) {
    Note("error " + what.value);
    handled = true;
  }
  void OnErrorByValue(Text what) { Note("by value " + what.value); }
  // Steps go to their own vector and skip Note, so the thread tests can check the per-thread order
  // without log text.
  void OnStep(int from, int index) { steps.emplace_back(from, index); }
  void OnFinished() {
    Note("finished");
    // Optional hook that lets a test delete objects from inside an emission.
    if (onFinished) onFinished();
  }
  // Prefixes the object's name, which tests set to tell receivers apart; unnamed recorders log
  // bare text. The thread id shows where queued calls ran.
  void Note(const std::string& text) {
    log.push_back(name() + text);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> own;
  std::vector<std::string>& log;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<int, int>> steps;
  std::function<void()> onFinished;
};

// Counts its own destruction.
class Tracked : public Object {
 public:
  Tracked(Object* parent, int* destroyed) : Object(parent), destroyed_(destroyed) {}
  // Counts through a shared pointer so the count survives the object; tests read it after deleting
  // a parent to see how many children went with it.
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class CustomEvent : public Event {
 public:
  // The type User + 1 is how EventSink recognises this event.
  explicit CustomEvent(int n) : Event(User + 1), n(n) {}
  int n;
};

class EventSink : public Object {
 public:
  std::vector<int> seen;

 protected:
  void HandleEvent(Event& event) override {
    // The static_cast is valid only because the type was checked first; other events still reach
    // the base handler.
    if (event.type() == Event::User + 1) seen.push_back(static_cast<CustomEvent&>(event).n);
    Object::HandleEvent(event);
  }
};

// Every test starts and ends with an empty queue on the test thread.
class ToolkitTest : public ::testing::Test {
 protected:
  // Draining the queue on both sides keeps events left by one test from being delivered into the
  // next.
  void SetUp() override { DeliverPostedEvents(); }
  void TearDown() override { DeliverPostedEvents(); }
};

}  // namespace

// Blanks around punctuation are dropped and single blanks between words are kept ("unsigned
// long"), and "( void )" becomes "()". Texts are refused when they have no parentheses, a missing
// or digit-led name, a blank in the name, an empty argument, trailing text, unbalanced parentheses
// or angle brackets, a function-pointer type or a semicolon.
TEST(ToolkitSignature, Normalisation) {
  struct Case {
    const char* text;
    const char* normalized;  // null: refused
  } cases[] = {
      {"fileOpened(bool)", "fileOpened(bool)"},
      {"  progressChanged( ulong ,  ulong, const QString & )  ", "progressChanged(ulong,ulong,const QString&)"},
      {"errorOccured(const QString &, bool &)", "errorOccured(const QString&,bool&)"},
      {"selectionChanged(w5_NODE *, bool)", "selectionChanged(w5_NODE*,bool)"},
      {"sizes(unsigned   long, std::vector< int , int >)", "sizes(unsigned long,std::vector<int,int>)"},
      {"finished()", "finished()"},
      {"finished( void )", "finished()"},
      {"finished", nullptr},
      {"(bool)", nullptr},
      {"2fast(bool)", nullptr},
      {"bad name(bool)", nullptr},
      {"open(bool,)", nullptr},
      {"open(,bool)", nullptr},
      {"open(bool))", nullptr},
      {"open(bool) x", nullptr},
      {"open(int(*)(int))", nullptr},
      {"open(vector<int)", nullptr},
      {"open(int>)", nullptr},
      {"open(bool; int)", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = NormalizeSignature(c.text);
    if (c.normalized) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.normalized) << c.text;
      // Normalising an already normalised text must give it back unchanged, so stored and
      // looked-up signatures compare equal however often they pass through.
      EXPECT_EQ(NormalizeSignature(*got), got) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << " gave " << *got;
    }
  }
  // Arguments are split only at top-level commas; the comma inside the angle brackets stays in
  // "std::map<int,long>".
  EXPECT_EQ(SignatureArguments("f(std::map<int,long>,bool)"), (std::vector<std::string>{"std::map<int,long>", "bool"}));
  EXPECT_TRUE(SignatureArguments("f()").empty());
}

TEST_F(ToolkitTest, ConnectsBySignatureAndPassesArguments) {
  Loader loader;
  Recorder recorder;
  // Blanks differ from the declared texts on both sides.
  ASSERT_TRUE(Object::Connect(&loader, "fileOpened( bool )", &recorder, "onOpened(bool)"));
  ASSERT_TRUE(Object::Connect(&loader, "progressChanged(ulong,ulong,const Text&)", &recorder,
                              "onProgress(ulong, ulong, const Text &)"));
  // A slot may take fewer arguments than the signal carries.
  ASSERT_TRUE(Object::Connect(&loader, "progressChanged(ulong, ulong, const Text&)", &recorder, "onProgressCount(ulong)"));
  ASSERT_TRUE(Object::Connect(&loader, "errorOccured(const Text&,bool&)", &recorder, "onError(const Text&,bool&)"));
  ASSERT_TRUE(Object::Connect(&loader, "finished()", &recorder, "onFinished()"));

  loader.fileOpened.Emit(false);
  loader.progressChanged.Emit(3, 4000000000ul, Text{"scene.glb"});
  bool handled = false;
  loader.errorOccured.Emit(Text{"truncated"}, handled);
  loader.finished.Emit();
  // handled became true during Emit itself, which shows the direct call received the caller's
  // variable and not a copy.
  EXPECT_TRUE(handled) << "a direct slot writes back through a reference";
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"opened false", "progress 3/4000000000 scene.glb", "count 3",
                                                    "error truncated", "finished"}));
  // DeliverPostedEvents returns how many events it delivered; zero shows nothing was queued.
  EXPECT_EQ(DeliverPostedEvents(), 0u) << "same-thread delivery is direct";
}

TEST_F(ToolkitTest, RefusesBadConnectionsWithAReason) {
  Loader loader;
  loader.SetName("loader");
  Recorder recorder;
  recorder.SetName("recorder");
  struct Case {
    const char* signal;
    const char* slot;
    const char* reason;  // part of the reported text
  } cases[] = {
      {"fileClosed(bool)", "onOpened(bool)", "no signal \"fileClosed(bool)\" in \"loader\""},
      {"fileOpened(int)", "onOpened(bool)", "no signal"},
      {"fileOpened(bool", "onOpened(bool)", "no signal"},
      {"fileOpened(bool)", "onClosed(bool)", "no slot \"onClosed(bool)\" in \"recorder\""},
      {"fileOpened(bool)", "onOpened()", "no slot"},
      // More arguments than the signal has.
      {"fileOpened(bool)", "onProgressCount(ulong)", "does not take the arguments"},
      {"finished()", "onOpened(bool)", "does not take the arguments"},
      // Same count, other types.
      {"step(int,int)", "onProgress(ulong,ulong,const Text&)", "does not take the arguments"},
      // A slot that writes through a reference needs a signal that passes one.
      {"progressChanged(ulong,ulong,const Text&)", "onError(const Text&,bool&)", "does not take the arguments"},
      // A constant reference and a copy take the same arguments.
      {"errorOccured(const Text&,bool&)", "onErrorByValue(Text)", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    // The last argument receives the refusal text, which each case searches for its expected
    // phrase.
    bool made = Object::Connect(&loader, c.signal, &recorder, c.slot, ConnectionKind::Auto, &error);
    if (!c.reason) {
      EXPECT_TRUE(made) << c.signal << " " << error;
      continue;
    }
    EXPECT_FALSE(made) << c.signal << " -> " << c.slot;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  ASSERT_TRUE(Object::Connect(&loader, "progressChanged(ulong,ulong,const Text&)", &recorder,
                              "onProgress(ulong,ulong,const Text&)"));
  // A second identical connection is refused, so one emission cannot call the same slot twice.
  EXPECT_FALSE(Object::Connect(&loader, "progressChanged(ulong,ulong,const Text&)", &recorder,
                               "onProgress(ulong,ulong,const Text&)", ConnectionKind::Auto, &error))
      << "the same connection twice";
  EXPECT_NE(error.find("already connected"), std::string::npos) << error;
  // A null sender is refused.
  EXPECT_FALSE(Object::Connect(nullptr, "fileOpened(bool)", &recorder, "onOpened(bool)"));

  // Other C++ types behind the same text are refused too.
  class Mismatched : public Object {
   public:
    // AddSlot accepts the text even though OnInt takes int; Connect compares the real C++ types
    // and refuses.
    Mismatched() { slotAdded = AddSlot("onOpened(bool)", &Mismatched::OnInt); }
    void OnInt(int) {}
    bool slotAdded;
  } mismatched;
  EXPECT_TRUE(mismatched.slotAdded);
  EXPECT_FALSE(Object::Connect(&loader, "fileOpened(bool)", &mismatched, "onOpened(bool)"));

  // Texts that do not match the C++ declarations never register.
  class Malformed : public Object {
   public:
    // This signal's text gives two arguments while its declaration has one, so it never becomes
    // valid.
    Signal<bool> wrongCount{this, "wrongCount(bool,int)"};
    Signal<bool> broken{this, "broken(bool"};
    // twice registers first under this text; twiceAgain normalises to the same text and is refused
    // as a duplicate.
    Signal<bool> twice{this, "fileOpened(bool)"};
    Signal<bool> twiceAgain{this, "fileOpened( bool )"};
  } malformed;
  EXPECT_FALSE(malformed.wrongCount.valid());
  EXPECT_FALSE(malformed.broken.valid());
  EXPECT_TRUE(malformed.twice.valid());
  EXPECT_FALSE(malformed.twiceAgain.valid());
  malformed.wrongCount.Emit(true);  // harmless
}

TEST_F(ToolkitTest, SlotsRunInConnectionOrderAndDisconnect) {
  Loader loader;
  std::vector<std::string> log;
  Recorder a(nullptr, &log), b(nullptr, &log), c(nullptr, &log);
  a.SetName("a:");
  b.SetName("b:");
  c.SetName("c:");
  // Connected in the order b, a, c, which is the order the log must show.
  for (Recorder* r : {&b, &a, &c}) ASSERT_TRUE(Object::Connect(&loader, "fileOpened(bool)", r, "onOpened(bool)"));
  loader.fileOpened.Emit(true);
  // The blank before "(" in the signal text is normalised away, so this text still finds the
  // connection.
  EXPECT_TRUE(Object::Disconnect(&loader, "fileOpened (bool)", &a, "onOpened(bool)"));
  EXPECT_FALSE(Object::Disconnect(&loader, "fileOpened(bool)", &a, "onOpened(bool)")) << "already gone";
  loader.fileOpened.Emit(false);
  EXPECT_EQ(log, (std::vector<std::string>{"b:opened true", "a:opened true", "c:opened true", "b:opened false",
                                           "c:opened false"}));
  // Reconnecting puts it last.
  log.clear();
  // A removed connection keeps no place; connecting again appends it after b and c.
  ASSERT_TRUE(Object::Connect(&loader, "fileOpened(bool)", &a, "onOpened(bool)"));
  loader.fileOpened.Emit(true);
  EXPECT_EQ(log, (std::vector<std::string>{"b:opened true", "c:opened true", "a:opened true"}));
}

TEST_F(ToolkitTest, QueuedFromAnotherThreadRunsOnDelivery) {
  Loader* loader = nullptr;
  Recorder recorder;
  // The worker thread owns the sender and the receiver belongs to this thread, so Auto connections
  // are queued.
  std::thread([&] {
    // The sender belongs to the worker; the receiver stays here.
    Loader worker;
    ASSERT_TRUE(Object::Connect(&worker, "progressChanged(ulong,ulong,const Text&)", &recorder,
                                "onProgress(ulong,ulong,const Text&)"));
    ASSERT_TRUE(Object::Connect(&worker, "errorOccured(const Text&,bool&)", &recorder, "onError(const Text&,bool&)"));
    ASSERT_TRUE(Object::Connect(&worker, "fileOpened(bool)", &recorder, "onOpened(bool)"));
    Text text{"part 1"};
    worker.progressChanged.Emit(1, 2, text);
    // The queued call already holds its own Text, so the later change must not appear in the log.
    text.value = "changed after the emission";  // the queued call has its own copy
    bool handled = false;
    worker.errorOccured.Emit(Text{"late"}, handled);
    EXPECT_FALSE(handled) << "a queued slot writes to its own copy";
    worker.fileOpened.Emit(true);
    // Kept only to show the thread ran to its end; the object is destroyed when the lambda
    // returns, and the test only compares the pointer with null.
    loader = &worker;
  }).join();
  // The worker's sender is gone; what it emitted while connected still arrives.
  EXPECT_NE(loader, nullptr);
  EXPECT_TRUE(recorder.log.empty()) << "nothing runs before delivery";
  // All three queued calls, one per Emit, run here, in emission order, on the delivering thread.
  EXPECT_EQ(DeliverPostedEvents(), 3u);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"progress 1/2 part 1", "error late", "opened true"}));
  for (std::thread::id id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ToolkitTest, ExplicitQueuedConnectionOnTheSameThread) {
  Loader loader;
  Recorder recorder;
  // Queued is forced even though sender and receiver share a thread, so nothing runs at Emit.
  ASSERT_TRUE(Object::Connect(&loader, "fileOpened(bool)", &recorder, "onOpened(bool)", ConnectionKind::Queued));
  loader.fileOpened.Emit(true);
  EXPECT_TRUE(recorder.log.empty());
  EXPECT_EQ(DeliverPostedEvents(), 1u);
  EXPECT_EQ(recorder.log, std::vector<std::string>{"opened true"});
}

TEST_F(ToolkitTest, PostedEventsInOrderAndOnlyThoseBeforeTheCall) {
  EventSink sink;
  int wakeUps = 0;
  // The wake-up runs only when the queue goes from empty to non-empty, so three posts give one
  // call.
  SetPostedEventsWakeUp([&] { ++wakeUps; });
  for (int i = 0; i < 3; ++i) PostEvent(&sink, std::make_unique<CustomEvent>(i));
  EXPECT_EQ(wakeUps, 1) << "woken once, when the queue stops being empty";
  // An event posted from another thread joins the same queue after the first three and keeps its
  // place.
  std::thread([&] { PostEvent(&sink, std::make_unique<CustomEvent>(3)); }).join();
  EXPECT_EQ(DeliverPostedEvents(), 4u);
  EXPECT_EQ(sink.seen, (std::vector<int>{0, 1, 2, 3}));

  // An event posted while delivering waits for the next call.
  class Reposter : public Object {
   public:
    int handled = 0;

   protected:
    // Reposting from inside the handler would never end if delivery went on until the queue was
    // empty; delivery takes only events queued before the call, so each call delivers one.
    void HandleEvent(Event& event) override {
      ++handled;
      PostEvent(this, std::make_unique<CustomEvent>(0));
    }
  } reposter;
  PostEvent(&reposter, std::make_unique<CustomEvent>(0));
  EXPECT_EQ(DeliverPostedEvents(), 1u);
  EXPECT_EQ(DeliverPostedEvents(), 1u);
  EXPECT_EQ(reposter.handled, 2);
  // Cleared because the wake-up captures a local that is gone once this test returns.
  SetPostedEventsWakeUp(nullptr);
}

TEST_F(ToolkitTest, ChildrenAreDeletedWithTheirParent) {
  int destroyed = 0;
  auto* root = new Tracked(nullptr, &destroyed);
  auto* a = new Tracked(root, &destroyed);
  auto* b = new Tracked(root, &destroyed);
  auto* grandchild = new Tracked(a, &destroyed);
  grandchild->SetName("deep");
  // Children are listed in the order they were created.
  EXPECT_EQ(root->children(), (std::vector<Object*>{a, b}));
  // FindChild also searches grandchildren, since "deep" is found from root although its parent is
  // a.
  EXPECT_EQ(root->FindChild("deep"), grandchild);
  EXPECT_EQ(root->FindChild("missing"), nullptr);

  delete b;  // leaves its parent's list
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(root->children(), std::vector<Object*>{a});

  // Reparenting moves grandchild out of a's list into root's.
  grandchild->SetParent(root);
  EXPECT_EQ(grandchild->parent(), root);
  EXPECT_TRUE(a->children().empty());
  // Making root a child of its own descendant would close a loop, so the call leaves root's parent
  // null.
  root->SetParent(grandchild);  // a cycle is refused
  EXPECT_EQ(root->parent(), nullptr);

  delete root;
  // Deleting root takes a and grandchild with it: 1 + 3 = 4.
  EXPECT_EQ(destroyed, 4);
}

TEST_F(ToolkitTest, GuardedPointerClearsAndDeferredDeletion) {
  int destroyed = 0;
  auto* parent = new Tracked(nullptr, &destroyed);
  auto* child = new Tracked(parent, &destroyed);
  GuardedPointer<Tracked> guardedParent(parent), guardedChild(child), empty;
  EXPECT_EQ(guardedChild.get(), child);
  EXPECT_TRUE(empty.isNull());

  child->DeleteLater();
  // Only one deletion event is posted, since delivery below returns 1.
  child->DeleteLater();  // once is enough
  EXPECT_EQ(guardedChild.get(), child) << "not before delivery";
  EXPECT_EQ(DeliverPostedEvents(), 1u);
  EXPECT_TRUE(guardedChild.isNull());
  EXPECT_TRUE(parent->children().empty());

  // Deleted before its deferred deletion comes: the event goes with it.
  auto* other = new Tracked(parent, &destroyed);
  other->DeleteLater();
  // Deleting the parent destroys other along with its pending deletion event, so delivery finds
  // nothing: destroyed counts child, other and parent, 3.
  delete parent;
  EXPECT_TRUE(guardedParent.isNull());
  EXPECT_EQ(DeliverPostedEvents(), 0u);
  EXPECT_EQ(destroyed, 3);
}

TEST_F(ToolkitTest, DestroyedReceiverIsNeverCalled) {
  Loader loader;
  std::vector<std::string> log;
  auto* first = new Recorder(nullptr, &log);
  auto* second = new Recorder(nullptr, &log);
  auto* queued = new Recorder(nullptr, &log);
  first->SetName("first:");
  ASSERT_TRUE(Object::Connect(&loader, "finished()", first, "onFinished()"));
  ASSERT_TRUE(Object::Connect(&loader, "finished()", second, "onFinished()"));
  ASSERT_TRUE(Object::Connect(&loader, "fileOpened(bool)", queued, "onOpened(bool)", ConnectionKind::Queued));
  // The first slot deletes the second receiver during the same emission.
  first->onFinished = [&] { delete second; };
  loader.finished.Emit();
  EXPECT_EQ(log, std::vector<std::string>{"first:finished"});

  // Queued, then the receiver goes before delivery.
  loader.fileOpened.Emit(true);
  // The queued call for a deleted receiver is dropped, not delivered.
  delete queued;
  EXPECT_EQ(DeliverPostedEvents(), 0u);

  // A sender destroyed first takes its connections with it.
  auto* sender = new Loader;
  ASSERT_TRUE(Object::Connect(sender, "finished()", first, "onFinished()"));
  // Deleting the sender removes its connections, so nothing reaches first through them afterwards.
  delete sender;
  first->onFinished = nullptr;
  delete first;
  EXPECT_EQ(log, std::vector<std::string>{"first:finished"});

  // A slot that destroys the sender mid-emission ends that emission.
  log.clear();
  sender = new Loader;
  auto* deleter = new Recorder(nullptr, &log);
  auto* after = new Recorder(nullptr, &log);
  ASSERT_TRUE(Object::Connect(sender, "finished()", deleter, "onFinished()"));
  ASSERT_TRUE(Object::Connect(sender, "finished()", after, "onFinished()"));
  // Deleting the sender mid-emission stops the remaining slots, so after is never called and the
  // log holds one line.
  deleter->onFinished = [&] { delete sender; };
  sender->finished.Emit();
  EXPECT_EQ(log, std::vector<std::string>{"finished"});
  delete deleter;
  delete after;
}

TEST_F(ToolkitTest, ReceiverDestroyedWhileOtherThreadsEmit) {
  // Emitters keep posting while the receiver is destroyed here: nothing may
  // reach it afterwards (run under a checker, a late call is a use after free).
  Loader loader;
  auto* recorder = new Recorder;
  ASSERT_TRUE(Object::Connect(&loader, "step(int,int)", recorder, "onStep(int,int)"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int t = 0; t < 2; ++t)
    emitters.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) loader.step.Emit(t, i);
    });
  while (DeliverPostedEvents() < 100) std::this_thread::yield();
  delete recorder;
  stop = true;
  for (std::thread& e : emitters) e.join();
  // After the emitters stop, nothing remains queued for the deleted receiver.
  EXPECT_EQ(DeliverPostedEvents(), 0u);
}

TEST_F(ToolkitTest, ManyThreadsEmitEachDeliveredOnceInOrder) {
  constexpr int kThreads = 4, kEmits = 2000;
  Loader loader;
  Recorder recorder;
  ASSERT_TRUE(Object::Connect(&loader, "step(int,int)", &recorder, "onStep(int,int)"));
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t)
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEmits; ++i) loader.step.Emit(t, i);
    });
  // Deliver while they are still emitting.
  while (recorder.steps.size() < size_t(kThreads * kEmits)) {
    DeliverPostedEvents();
    std::this_thread::yield();
  }
  for (std::thread& e : emitters) e.join();
  EXPECT_EQ(DeliverPostedEvents(), 0u);
  // next[t] is the index expected next from thread t; each thread's steps must arrive exactly once
  // and in the order emitted, ending with kEmits from every thread.
  std::vector<int> next(kThreads, 0);
  for (auto [from, index] : recorder.steps) {
    ASSERT_EQ(index, next[from]) << "thread " << from;
    ++next[from];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEmits));
}
