// Row progress: how far a codec has got through one plane, for a program that shows the progress
// of a long run. The caller installs a RowProgress on its own thread around a codec call, and the
// codec tells it each row done; a codec call with none installed (a document's pages, on the
// pool's threads) reports to nobody, at the cost of one thread-local load per row.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace drel {

class RowProgress {
 public:
  using Report = std::function<void(uint64_t rowsDone, uint64_t rows)>;

  // An empty `report` installs nothing.
  explicit RowProgress(Report report) : report_(std::move(report)), outer_(current_) {
    if (report_) current_ = this;
  }
  ~RowProgress() { current_ = outer_; }
  RowProgress(const RowProgress&) = delete;
  RowProgress& operator=(const RowProgress&) = delete;

  // Called by a codec after row `row` (from 0) of a plane of `rows` rows.
  static void rowDone(uint64_t row, uint64_t rows) {
    if (current_ != nullptr) current_->report_(row + 1, rows);
  }

 private:
  Report report_;
  RowProgress* outer_;
  static inline thread_local RowProgress* current_ = nullptr;
};

}  // namespace drel
