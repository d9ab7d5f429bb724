// Chain pool: threads that run tasks grouped in chains, the tasks of one chain one after the
// other in the order given, different chains side by side. A document's pages are its tasks: a
// page alone is a chain of its own, the pages of a mixing chain share one model.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drel {

class ChainPool {
 public:
  // With fewer than 2 threads no thread is started: submit runs the task at once. Otherwise
  // threads are started as tasks wait for one, up to `threads`: a short document starts few.
  explicit ChainPool(unsigned threads) : maxThreads_(threads < 2 ? 0 : threads) {
    workers_.reserve(maxThreads_);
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
    if (maxThreads_ == 0) {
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
      if (readyChains_.size() > idle_ && workers_.size() < maxThreads_) {
        try {
          workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          maxThreads_ = static_cast<unsigned>(workers_.size());  // no more threads to be had
        }
      }
      if (!workers_.empty()) {
        ready_.notify_one();
        return;
      }
    }
    // Not a thread could be started: the caller runs what is queued, and all that follows.
    runQueued();
  }

 private:
  struct Chain {
    std::deque<std::function<void()>> tasks;
    bool busy = false;    // a worker runs its first task
    bool queued = false;  // in readyChains_
  };

  // With no worker, runs every queued task on the caller's thread, chain by chain in order.
  void runQueued() {
    std::unique_lock lock(mutex_);
    while (!readyChains_.empty()) {
      const uint32_t id = readyChains_.front();
      readyChains_.pop_front();
      Chain& chain = chains_[id];
      std::deque<std::function<void()>> tasks = std::move(chain.tasks);
      chains_.erase(id);
      lock.unlock();
      for (std::function<void()>& task : tasks) task();
      lock.lock();
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return closing_ || !readyChains_.empty(); });
      --idle_;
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
  unsigned idle_ = 0;  // workers waiting for a chain
  unsigned maxThreads_;
  std::vector<std::thread> workers_;
};

}  // namespace drel
