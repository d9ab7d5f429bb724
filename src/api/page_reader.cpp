// Page reader: decompressStream turned inside out. The stream call runs on a thread of the
// reader's own and hands each page over to next(); it is let on, to read and decode further,
// only while the caller waits in next(), so that the caller's input is never called at the same
// time as the caller's own code.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "drel/drel.h"

namespace drel {

struct PageReader::State {
  ReadInput input;
  DecompressOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread run;
  std::optional<std::vector<uint8_t>> page;  // handed over, not yet taken
  bool wanted = false;                       // next() waits for a page
  bool finished = false;                     // the stream call has returned
  bool stopping = false;                     // the reader is being destroyed
  StreamResult result;

  // The stream call's output: hands the page over and waits until the caller wants the next
  // one (false when the reader is destroyed instead).
  bool handOver(std::span<const uint8_t> bytes) {
    std::unique_lock lock(mutex);
    page.emplace(bytes.begin(), bytes.end());
    wanted = false;
    changed.notify_all();
    changed.wait(lock, [this] { return wanted || stopping; });
    return !stopping;
  }

  void decode() {
    StreamResult outcome = decompressStream(
        [this](std::span<uint8_t> buffer) { return input(buffer); },
        [this](std::span<const uint8_t> bytes) { return handOver(bytes); }, options);
    const std::lock_guard lock(mutex);
    result = std::move(outcome);
    finished = true;
    changed.notify_all();
  }
};

PageReader::PageReader(ReadInput input, const DecompressOptions& options)
    : state_(std::make_unique<State>()) {
  state_->input = std::move(input);
  state_->options = options;
}

PageReader::~PageReader() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->run.joinable()) state_->run.join();
}

std::optional<std::vector<uint8_t>> PageReader::next() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.finished) return std::nullopt;
  s.page.reset();
  s.wanted = true;
  if (!s.run.joinable()) {
    try {
      s.run = std::thread([&s] { s.decode(); });
    } catch (const std::system_error&) {
      s.finished = true;
      s.result.status = Status::OutOfMemory;
      s.result.reason = "no thread could be started";
      return std::nullopt;
    }
  } else {
    s.changed.notify_all();
  }
  s.changed.wait(lock, [&s] { return s.page.has_value() || s.finished; });
  if (!s.page) return std::nullopt;
  std::optional<std::vector<uint8_t>> taken = std::move(s.page);
  s.page.reset();
  return taken;
}

const StreamResult& PageReader::result() const { return state_->result; }

}  // namespace drel
