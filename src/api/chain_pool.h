// Chain pool: threads that run tasks grouped in chains, the tasks of one chain one after the
// other in the order given, different chains side by side. A document's pages are its tasks: a
// page alone is a chain of its own, the pages of a mixing chain share one model.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drel {

class ChainPool {
 public:
  // With fewer than 2 threads no thread is started: submit runs the task at once.
  explicit ChainPool(unsigned threads) {
    if (threads < 2) return;
    workers_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
  }
  // Runs every task submitted, then joins the threads.
  ~ChainPool() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  ChainPool(const ChainPool&) = delete;
  ChainPool& operator=(const ChainPool&) = delete;

  // The task runs after every task submitted before it for the same chain has returned, and
  // sees all they did. Tasks must not throw.
  void submit(uint32_t chain, std::function<void()> task) {
    if (workers_.empty()) {
      task();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      Chain& queue = chains_[chain];
      queue.tasks.push_back(std::move(task));
      if (!queue.busy && !queue.queued) {
        queue.queued = true;
        readyChains_.push_back(chain);
      }
    }
    ready_.notify_one();
  }

 private:
  struct Chain {
    std::deque<std::function<void()>> tasks;
    bool busy = false;    // a worker runs its first task
    bool queued = false;  // in readyChains_
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return closing_ || !readyChains_.empty(); });
      if (readyChains_.empty()) return;  // closing, nothing left to run
      const uint32_t id = readyChains_.front();
      readyChains_.pop_front();
      Chain& chain = chains_[id];
      chain.queued = false;
      chain.busy = true;
      std::function<void()> task = std::move(chain.tasks.front());
      chain.tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      Chain& after = chains_[id];  // rehashing may have moved it
      after.busy = false;
      if (after.tasks.empty()) {
        chains_.erase(id);
      } else {
        after.queued = true;
        readyChains_.push_back(id);
        ready_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::unordered_map<uint32_t, Chain> chains_;
  std::deque<uint32_t> readyChains_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace drel
