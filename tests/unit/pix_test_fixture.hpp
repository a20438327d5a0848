// A hub with people on fake connections, a payment store on a temporary folder whose provider
// is a function, and tasks that run only when the test says so (never under the hub's mutex).
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/ads.hpp"
#include "features/dev.hpp"
#include "features/pix.hpp"
#include "realtime/hub.hpp"
#include "realtime/session.hpp"
#include "util/clock.hpp"

namespace nuvra::testing {

// Stands in for a client socket: each queued message is parsed as JSON and kept in arrival order
// in got, while ping and close requests do nothing, so a test reads what the hub sent instead of a
// network.
struct FakeConn : realtime::Conn {
  std::vector<Json> got;
  void queue(realtime::SharedBytes m) override { got.push_back(parseJson(*m)); }
  void pingSoon() override {}
  void closeSoon() override {}
  // The messages of one type received so far.
  std::vector<Json> of(const std::string& type) const {
    // Filters by the "t" field; a message without "t" reads as "" and only matches an empty type.
    std::vector<Json> out;
    for (auto& m : got)
      if (m.value("t", "") == type) out.push_back(m);
    return out;
  }
};

struct Person {
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  std::unique_ptr<realtime::Session> session;
  std::string id;
};

struct PixFixture : ::testing::Test {
  std::filesystem::path dir;
  std::vector<std::string> logLines;
  // The log callback captures this and writes into logLines, which is declared just above, so it
  // is already constructed when the hub is.
  realtime::Hub hub{[this](const std::string& line) { logLines.push_back(line); }};
  std::deque<std::function<void()>> tasks;
  std::vector<httpclient::Request> seen;  // requests the provider got
  // The default answers 404 with "{}"; a test assigns its own function, even after the store
  // exists, because the store's hook calls provider at request time.
  std::function<httpclient::Response(const httpclient::Request&)> provider = [](const httpclient::Request&) {
    return httpclient::Response{true, 404, "{}", ""};
  };
  // Points at the store that setPixStore now owns through the moved unique_ptr; makeStore swaps it
  // and the destructor clears it.
  pix::PixStore* store = nullptr;
  std::vector<std::unique_ptr<Person>> people;

  PixFixture() {
    // A random suffix gives each fixture its own folder, and remove_all in the destructor deletes
    // it.
    dir = std::filesystem::temp_directory_path() / ("nuvra-pix-" + randHex(6));
    std::filesystem::create_directories(dir);
    makeStore();
    dev::registerHandlers(hub);
  }
  // Resets the shared state tests may change (the global store and Clock::skewMs) so the next test
  // starts clean.
  ~PixFixture() override {
    pix::setPixStore(nullptr);
    Clock::skewMs = 0;
    std::filesystem::remove_all(dir);
  }

  // A fresh store on the same folder, as after a restart.
  void makeStore() {
    // The scheduler only queues work, so nothing runs until runTasks; the request hook records
    // into seen before asking provider.
    store = pix::setPixStore(std::make_unique<pix::PixStore>(
        hub, dir.string(), "http://mp.test", [this](std::function<void()> t) { tasks.push_back(std::move(t)); },
        [this](const httpclient::Request& r) {
          seen.push_back(r);
          return provider(r);
        }));
  }

  // Each task is taken off the queue before it runs, so tasks it queues go to the back and run in
  // the same call; n counts all of them, for example 3 when one task queues two more.
  size_t runTasks() {
    size_t n = 0;
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
      ++n;
    }
    return n;
  }

  // Depends on the hello having filled session->person. Each Person lives on the heap, so the
  // returned reference stays valid as people grows.
  Person& join(const std::string& name, const std::string& cid, bool local = true, const std::string& room = "sala-01") {
    auto p = std::make_unique<Person>();
    p->session = std::make_unique<realtime::Session>(p->conn, local);
    Json hello{{"t", "hello"}, {"name", name}, {"room", room}, {"cid", cid}};
    EXPECT_TRUE(hub.handle(*p->session, hello.dump()));
    p->id = p->session->person->ID;
    people.push_back(std::move(p));
    return *people.back();
  }

  // Ignores handle's result; join is where a refused message is checked.
  void send(Person& p, const Json& msg) { hub.handle(*p.session, msg.dump()); }

  static httpclient::Response answer(int status, const Json& body) { return {true, status, body.dump(), ""}; }
  static std::string header(const httpclient::Request& r, const std::string& name) {
    for (auto& [k, v] : r.headers)
      if (k == name) return v;
    return "<none>";
  }
};

}  // namespace nuvra::testing
