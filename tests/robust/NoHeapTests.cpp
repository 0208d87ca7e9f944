// Building request frames and reading replies use no heap memory, and
// neither does a whole conversation of CSmsGateway when the reply texts are
// short enough for the caller's text to hold them without allocating. This
// program replaces the global operator new to count the allocations made on
// the calling thread while a counter is active (the in-test gateway's own
// thread allocates freely and is not counted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "CSmsGateway.h"
#include "FakeGateway.h"
#include "Frame.h"
#include "GatewayTestSeams.h"

namespace {

thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (t_counting) ++t_allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

// Counts the allocations of the calling thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    t_allocations = 0;
    t_counting = true;
  }
  ~AllocationCounter() { t_counting = false; }
  long Stop() {
    t_counting = false;
    return t_allocations;
  }
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(NoHeap, TheCounterSeesAnAllocation) {
  AllocationCounter counter;
  int* volatile p = new int(1);  // volatile: the pair may not be elided
  delete p;
  EXPECT_EQ(counter.Stop(), 1);
}

TEST(NoHeap, FramesAreBuiltAndReadInPlace) {
  constexpr std::string_view kMessage = "\xB4\xFA\xB8\xD5 message of some length, past any small-string buffer";
  frame::RequestBuffer request;
  frame::ReplyBuffer reply = {0, 'O', 'K'};
  AllocationCounter counter;
  bool built = frame::BuildLogin(request, "account8", "passwd08");
  built &= frame::BuildSubmit(request, "0912345678", kMessage, 100, "");
  built &= frame::BuildQuery(request, "0912345678", "reference text of a submit, long enough");
  const std::string_view overlong(reinterpret_cast<const char*>(request), frame::kRequestSize);
  built &= !frame::BuildQuery(request, "0912345678", overlong);
  frame::Reply parsed = frame::ParseReply(reply);
  const long allocations = counter.Stop();
  EXPECT_TRUE(built);
  EXPECT_EQ(parsed.text, "OK");
  EXPECT_EQ(allocations, 0);
}

TEST(NoHeap, AConversationAllocatesNothingOfItsOwn) {
  // Texts within the caller's text's own room; Submit and Query replies
  // without text, so no code-page conversion runs.
  FakeGateway gateway;
  gateway.SetHandler([](const RequestFrame& f) {
    return fake_frame::Kind(f) == 0 ? FakeAction::Status(0, "OK") : FakeAction::Status(0, "");
  });
  gateway_test::Reset();
  const CString address = "127.0.0.1";
  const CString port = gateway.Port().c_str();
  const CString account = "account8", password = "passwd08", phone = "0912345678", message = "hello",
                extra = "", reference = "1";
  CString loginReply, submitReply, queryReply;
  int login, submit, query;
  long allocations;
  {
    CSmsGateway g;
    AllocationCounter counter;
    login = g.Login(address, port, account, password, loginReply);
    submit = g.Submit(phone, message, 100, extra, submitReply);
    query = g.Query(phone, reference, queryReply);
    g.Close();
    allocations = counter.Stop();
  }
  EXPECT_EQ(login, 0);
  EXPECT_EQ(loginReply.View(), "OK");
  EXPECT_EQ(submit, 0);
  EXPECT_EQ(query, 0);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
