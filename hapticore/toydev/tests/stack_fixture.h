/*
 * Gives each test a fresh stack and a blocking way into it. The test body stays on its own thread
 * and hands coroutines to run(), which starts them on the strand and waits for the result. build()
 * has to come first, since scan() and nextEvent() use the client and the event stream it sets up.
 */
#pragma once

// The whole toy stack (configuration, device manager with the simulated
// source, server, in-process connector, client) on a strand served by a
// thread of its own; tests run their steps as tasks on that strand.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "toydev/client.h"
#include "toydev/device_manager.h"
#include "toydev/simulated.h"

namespace qv::toydev::testing {

class StackTest : public ::testing::Test {
 protected:
  // The work guard keeps io_.run() from returning while nothing is queued. The thread starts in
  // the body, once the members it uses exist.
  StackTest() : work_(io_.get_executor()), exec_(asio::make_strand(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StackTest() override {
    // Tears down on the strand, events and client first and the manager last, the reverse of how
    // build() made them. The lambda is a temporary that captures this, which holds only because
    // run() blocks until the coroutine has finished.
    run([this]() -> async::Task<void> {
      events_ = async::Receiver<ClientEvent>();
      client_.reset();
      server_.reset();
      manager_.reset();
      co_return;
    }());
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Must not be called from the strand itself, which would then wait for its own work. An
  // exception thrown by the task comes out of get().
  template <class T>
  T run(async::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto future = asio::co_spawn(exec_, std::move(task), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      // There is no T to return, and the stuck task might go on using locals of the caller.
      std::abort();
    }
    return future.get();
  }

  // Builds the stack with the simulated archetypes and connects the client.
  Status build(std::vector<std::string> archetypes) {
    // Values go in as parameters because those are copied into the coroutine frame, whereas
    // captures would live in the lambda object.
    return run([](StackTest* t, std::vector<std::string> names) -> async::Task<Status> {
      auto builder = DeviceConfigurationBuilder::load(std::nullopt, std::nullopt);
      if (!builder) co_return builder.error();
      for (const auto& n : names) builder.value().addSimulated(SimulatedDeviceEntry{n});
      auto config = builder.value().finish();
      if (!config) co_return config.error();
      DeviceManagerBuilder dmb(config.value());
      dmb.addSource(std::make_unique<SimulatedCommunicationManagerBuilder>(config.value()));
      auto dm = dmb.finish(t->exec_);
      if (!dm) co_return dm.error();
      t->manager_ = dm.value();
      auto server = Server::create(t->exec_, t->manager_);
      if (!server) co_return server.error();
      t->server_ = server.value();
      t->client_ = Client::create(t->exec_, "quorvanta_toys");
      t->events_ = t->client_->takeEvents();
      InProcessConnector connector(t->server_);
      co_return co_await t->client_->connect(connector);
    }(this, std::move(archetypes)));
  }

  // Empty after a timeout, and also when recv() itself yields no event.
  std::optional<ClientEvent> nextEvent(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return run([](StackTest* t,
                  std::chrono::milliseconds limit) -> async::Task<std::optional<ClientEvent>> {
      auto e = co_await async::withTimeout(t->events_.recv(), limit);
      if (!e) co_return std::nullopt;
      co_return *e;
    }(this, limit));
  }

  // Scans and collects the devices added before the scan finished.
  std::vector<std::shared_ptr<ClientDevice>> scan() {
    EXPECT_TRUE(run(client_->startScanning()).ok());
    std::vector<std::shared_ptr<ClientDevice>> added;
    for (;;) {
      auto e = nextEvent();
      if (!e) break;
      if (e->kind == ClientEvent::Kind::DeviceAdded) added.push_back(e->device);
      // The 200 ms limit below starts anew after each event, so collecting ends at the first quiet
      // stretch and even an empty scan takes that long.
      if (e->kind == ClientEvent::Kind::ScanningFinished) {
        // Connections finish after the sightings: wait for the rest.
        while (auto more = nextEvent(std::chrono::milliseconds(200)))
          if (more->kind == ClientEvent::Kind::DeviceAdded) added.push_back(more->device);
        break;
      }
    }
    return added;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  async::Executor exec_;
  std::thread thread_;
  std::shared_ptr<DeviceManager> manager_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<Client> client_;
  async::Receiver<ClientEvent> events_;
};

}  // namespace qv::toydev::testing
