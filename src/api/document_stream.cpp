// Documents: streams of pages compressed and decompressed page by page, the pages (or the
// mixing codec's chains) coded by a pool of threads and written in page order by the caller's
// thread. The records are those of format/document_records.h.
//
// Memory follows the pages in flight, not the document: the caller's thread reads a page, hands
// it to the pool and writes every page that is done at the front, and it reads no further while
// a window of pages is unwritten (a few per thread; a chain's worth per thread for the mixing
// codec, whose chains code their pages one after the other). For the mixing codec at most one
// chain per thread holds its model at a time.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api/api_internal.h"
#include "api/chain_pool.h"
#include "api/codec_choice.h"
#include "api/plane_preparation.h"
#include "codec_mixing/mixing_codec.h"
#include "common/byte_buffer.h"
#include "common/crc32c.h"
#include "common/image_format.h"
#include "common/packed_plane.h"
#include "common/plane_shape.h"
#include "common/row_progress.h"
#include "common/size_limits.h"
#include "drel/drel.h"
#include "format/container_header.h"
#include "format/document_records.h"
#include "image/page_stream.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

// Pages per chain of the mixing codec unless the caller says otherwise. A page saves the more,
// the longer the chain it continues (its models and the shapes it has seen): over nine rendered
// documents, chains of 2, 4, 8 and 16 pages gave 13, 21.5, 27 and 31% fewer bytes than the pages
// coded alone. Chains are what threads share out: with 4, a 26-page document gives 7 chains, and
// was coded 4.2-4.7 times as fast on 15 CPUs as on one; with 8 only 2.3-2.8 times.
constexpr uint32_t DefaultChainPages = 4;
// Starting value of Flight::stopAfter_. No page number is greater than it, so skips() lets each
// page through until a failure lowers it.
constexpr uint32_t NoPage = std::numeric_limits<uint32_t>::max();

// Pages count from 0 in the code and from 1 in messages. The sum is made in 64 bits, so the
// highest number, 4294967295, reads as page 4294967296 and does not wrap to page 0.
std::string pageText(uint32_t page) { return "page " + std::to_string(uint64_t{page} + 1); }

// One page in flight: filled by a worker, written by the caller once it is at the front.
struct PageSlot {
  // The caller's thread fills the input side of a slot before submitting it. From then on the slot
  // belongs to the worker, until Flight::complete sets `done` and hands it back for writing.
  uint32_t number = 0;
  uint64_t offset = 0;  // compression: in the input stream
  ImageInfo info;       // compression
  ByteBuffer input;     // the page's bytes (compression) or its payload (decompression)
  PageRecord record;
  ByteBuffer output;  // the payload (compression) or the restored page (decompression)
  // Both flags are set in Flight::complete and read in Flight::writable, under the flight's mutex.
  // A failed slot is done too, but is not taken for writing.
  bool done = false;
  bool failed = false;
};

// A mixing chain's model, shared by the tasks of its pages and freed by the chain's last task.
struct ChainModels {
  explicit ChainModels(uint32_t generation) : chain(generation) {}
  MixingChain chain;
};

struct Failure {
  uint32_t page = 0;  // pages before it are still written
  Status status = Status::Ok;
  std::string reason;
};

// What the caller's thread and the workers share.
class Flight {
 public:
  Flight(size_t maxPages, unsigned maxChains) : maxPages_(maxPages), maxChains_(maxChains) {}

  // Records a failure at `page`; the failure of the lowest page is the one reported. Pages
  // after it are no longer coded.
  void fail(uint32_t page, Status status, std::string reason) {
    const std::lock_guard lock(mutex_);
    // Of two failures at one page the first stays. With a failure at page 7 on record, one at page
    // 5 replaces it, and one at page 9 changes nothing.
    if (!failure_ || page < failure_->page) failure_ = Failure{page, status, std::move(reason)};
    // Load and store are two steps, which is enough because this is the only place that writes
    // stopAfter_ and the mutex is held. It is atomic so that skips() can read it without the lock.
    stopAfter_.store(std::min(stopAfter_.load(), page));
    changed_.notify_all();
  }
  // The comparison is strict because pages before the failed one are still to be written and so
  // must be coded. After a failure at page 5, page 6 is skipped and page 4 is not.
  bool skips(uint32_t page) const { return page > stopAfter_.load(); }

  // This must be a worker's last use of the slot: as soon as the lock is released, the caller's
  // thread may take the page, write it and destroy it.
  void complete(PageSlot& slot, bool failed) {
    const std::lock_guard lock(mutex_);
    slot.done = true;
    slot.failed = failed;
    changed_.notify_all();
  }
  // Called by the caller's thread before the chain's first page is submitted. The matching
  // closeChain() runs in a pool task after the chain's last page.
  void openChain() {
    const std::lock_guard lock(mutex_);
    ++chainsAlive_;
  }
  void closeChain() {
    const std::lock_guard lock(mutex_);
    --chainsAlive_;
    changed_.notify_all();
  }
  // The reference stays valid while other slots come and go, because the deque holds pointers and
  // the slot itself does not move. It ends when takeWritable() gives the page away, which needs
  // `done`.
  PageSlot& push(std::unique_ptr<PageSlot> slot) {
    const std::lock_guard lock(mutex_);
    slots_.push_back(std::move(slot));
    return *slots_.back();
  }

  // The front page if it may be written now, else null.
  std::unique_ptr<PageSlot> takeWritable() {
    const std::lock_guard lock(mutex_);
    if (!writable()) return nullptr;
    std::unique_ptr<PageSlot> slot = std::move(slots_.front());
    slots_.pop_front();
    changed_.notify_all();
    return slot;
  }
  // Waits until the front page may be written, or a page may be read (`newChain`: one that
  // starts a chain), or nothing more can be written. False in the last case.
  bool waitForRoom(bool newChain) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writable() || blocked() || room(newChain); });
    // After a failure this is false even if earlier pages are still to be written: the caller then
    // stops reading and leaves those pages to PageWriter::drain. True does not promise room, so
    // callers ask hasRoom() again after flushing.
    return !blocked() && !failure_;
  }
  // Waits until the front page may be written or nothing is left to write; false then.
  bool waitForFront() {
    std::unique_lock lock(mutex_);
    // The last condition ends the wait after a run without failure, when the queue has been
    // emptied. A front page that is still being coded before the failed one keeps the wait going.
    changed_.wait(lock, [&] { return writable() || blocked() || slots_.empty(); });
    return writable();
  }
  // Takes no lock itself, so the mutex must be held, as hasRoom() and the predicate of
  // waitForRoom() do. Pages that are done but unwritten count against the window too, which is
  // what bounds memory when one slow page holds up the front.
  bool room(bool newChain) const {
    return !failure_ && slots_.size() < maxPages_ && (!newChain || chainsAlive_ < maxChains_);
  }
  bool hasRoom(bool newChain) {
    const std::lock_guard lock(mutex_);
    return room(newChain);
  }
  std::optional<Failure> failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // Needs the mutex held. Pages leave strictly from the front, so a page that is done waits for
  // all pages before it. The comparison with failure_ holds back pages that were coded well but
  // follow a failed one.
  bool writable() const {
    return !slots_.empty() && slots_.front()->done && !slots_.front()->failed &&
           (!failure_ || slots_.front()->number < failure_->page);
  }
  // Needs the mutex held. Once the front has reached the failed page, nothing behind it will be
  // written, so waiting longer would not end.
  bool blocked() const {
    return failure_ && (slots_.empty() || slots_.front()->number >= failure_->page);
  }

  // Limit on unwritten pages, whether waiting, being coded or done. maxChains_ is the separate
  // limit on mixing models alive at one time.
  const size_t maxPages_;
  const unsigned maxChains_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<PageSlot>> slots_;  // unwritten pages, in page order
  std::optional<Failure> failure_;
  // Equals failure_->page once there is a failure. fail() changes both under one lock.
  std::atomic<uint32_t> stopAfter_{NoPage};
  unsigned chainsAlive_ = 0;
};

// How far the caller's thread has read, for the page reports.
struct ReadSoFar {
  uint64_t bytes = 0;
  uint32_t pages = 0;
};

// The caller's side of a run: writing pages in order as they are done.
class PageWriter {
 public:
  // Keeps references only, so the flight, the callbacks and the result must outlive the writer.
  // The calls that write come from the caller's thread alone, so the result and the tally need no
  // lock.
  PageWriter(Flight& flight, const WriteOutput& output, const StreamEvents& events,
             StreamResult& result, bool compressing)
      : flight_(flight),
        output_(output),
        events_(events),
        result_(result),
        compressing_(compressing) {}

  // A refused write is recorded as a failure of the page being written, which stops the coding of
  // later pages. bytesOut grows only by what the output accepted.
  bool write(std::span<const uint8_t> bytes, uint32_t page) {
    if (!output_(bytes)) {
      flight_.fail(page, Status::CannotWrite, "the output could not be written");
      return false;
    }
    result_.bytesOut += bytes.size();
    return true;
  }
  // Writes every page that is done at the front.
  void flush(const ReadSoFar& soFar) {
    // Taking the slot out of the flight frees its place in the window, and its buffers go at the
    // end of each turn. The loop stops at the first page that is not done, even if later ones are.
    while (std::unique_ptr<PageSlot> slot = flight_.takeWritable()) {
      if (compressing_) {
        // The record goes before its payload, since decompression learns from the record how many
        // payload bytes to read. If either write fails, the page is left out of the tally and gets
        // no report.
        const auto recordBytes = storePageRecord(slot->record);
        if (!write(recordBytes, slot->number) || !write(slot->output, slot->number)) return;
      } else if (!write(slot->output, slot->number)) {
        return;
      }
      tally_.addPage(slot->record);
      // The document's summary carries the sizes of its first page. Later pages show theirs only
      // in their own reports.
      if (slot->number == 0) {
        result_.summary.width = slot->record.width;
        result_.summary.height = slot->record.height;
        result_.summary.headerSize = slot->record.headerSize;
        result_.summary.planeSize = slot->record.planeSize;
        result_.summary.payloadSize = slot->record.payloadSize;
      }
      if (events_.pageDone) {
        PageReport report;
        // The report starts from the document's summary and then replaces the sizes with those of
        // this page. pagesRead and bytesIn tell how far reading has got, which is usually ahead of
        // the page reported, while bytesOut includes this page.
        report.page = slot->number;
        report.summary = result_.summary;
        report.summary.pages = 1;
        report.summary.width = slot->record.width;
        report.summary.height = slot->record.height;
        report.summary.headerSize = slot->record.headerSize;
        report.summary.planeSize = slot->record.planeSize;
        report.summary.payloadSize = slot->record.payloadSize;
        report.pagesRead = soFar.pages;
        report.bytesIn = soFar.bytes;
        report.bytesOut = result_.bytesOut;
        events_.pageDone(report);
      }
    }
  }
  // Writes the pages left as they are done; false when a failure stopped them.
  bool drain(const ReadSoFar& soFar) {
    // flush() writes what is ready, then the wait lasts until the front is ready again, is blocked
    // by a failure, or the queue is empty. The pages must have been submitted already, as nothing
    // is read or queued here.
    for (;;) {
      flush(soFar);
      if (!flight_.waitForFront()) return !flight_.failure();
    }
  }
  const DocumentTally& tally() const { return tally_; }

 private:
  Flight& flight_;
  const WriteOutput& output_;
  const StreamEvents& events_;
  StreamResult& result_;
  bool compressing_;
  DocumentTally tally_;
};

// Leaves the result as it is when nothing failed, so callers can test result.status afterwards.
void takeFailure(Flight& flight, StreamResult& result) {
  if (const std::optional<Failure> failure = flight.failure()) {
    result.status = failure->status;
    result.reason = failure->reason;
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 0 asks for as many jobs as there are CPUs open to this process.
unsigned jobsFor(unsigned jobs) { return jobs == 0 ? availableJobs() : jobs; }

// ---- Compression ----

void compressPage(Flight& flight, PageSlot& slot, const CompressOptions& options,
                  ChainModels* models) {
  // A page after a failure will not be written, so it is marked as failed without being coded.
  // This lets the pool work off its queue quickly once a run has gone wrong.
  if (flight.skips(slot.number)) {
    flight.complete(slot, true);
    return;
  }
  const std::string where = pageText(slot.number) + " at byte " + std::to_string(slot.offset);
  try {
    const uint64_t planeSize = planeSizeOf(slot.info, static_cast<uint32_t>(slot.input.size()));
    // The size is kept in 64 bits and tested before it is narrowed for the shape: a plane of
    // 4294967296 bytes would otherwise turn into one of 0.
    if (planeSize > MaxFileSize) {
      flight.fail(slot.number, Status::InputTooLarge,
                  where + ": its pixels would take " + std::to_string(planeSize) +
                      " plane bytes, more than drel codes (4294967295)");
      flight.complete(slot, true);
      return;
    }
    const PlaneShape shape{slot.info.headerSize, slot.info.width, static_cast<uint32_t>(planeSize)};
    uint32_t checksum = 0;
    // Must come before encoding: the codec reads slot.input after this call, and the checksum
    // filled in here goes into the page's record.
    const ImageLoss loss = preparePlane(slot.input, slot.info, shape, options.inverted, checksum);
    if (loss != ImageLoss::None) {
      flight.fail(slot.number, Status::UnsupportedImage,
                  where + ": " + lossReason(loss, slot.info));
      flight.complete(slot, true);
      return;
    }
    // A chain's model is changed by each page it codes, so pages must reach it in order and one at
    // a time. No lock is needed for that, because ChainPool runs the tasks of one chain in turn.
    ByteBuffer payload = models != nullptr ? models->chain.encode(shape, slot.input)
                                           : codecOf(options.codec).encode(shape, slot.input);
    // Swapping with an empty temporary gives the memory back now. The slot may wait long for the
    // pages before it, and would hold both the page and its payload meanwhile.
    ByteBuffer().swap(slot.input);
    if (payload.size() > MaxFileSize) {
      flight.fail(slot.number, Status::InputTooLarge,
                  where + ": its payload would take more than 4294967295 bytes");
      flight.complete(slot, true);
      return;
    }
    // The size fits after the test above. The record's page and chainStart were set by the
    // caller's thread before the page was submitted.
    slot.record.payloadSize = static_cast<uint32_t>(payload.size());
    slot.record.planeSize = shape.planeSize;
    slot.record.headerSize = shape.headerSize;
    slot.record.width = slot.info.width;
    slot.record.height = slot.info.height;
    slot.record.checksum = checksum;
    slot.output = std::move(payload);
    flight.complete(slot, false);
  } catch (const std::bad_alloc&) {
    // The pool's tasks must not throw, so a lack of memory becomes a failure of this page. The
    // slot must still be completed, as in each other way out of this function.
    flight.fail(slot.number, Status::OutOfMemory, "not enough memory");
    flight.complete(slot, true);
  }
}

// Called only when the splitter gave no page. Anything but a failed read or an excess of size is
// reported as an image that is not supported.
Status statusOfSplit(PageSplitter::Status split) {
  switch (split) {
    case PageSplitter::Status::ReadFailed:
      return Status::InputNotFound;
    case PageSplitter::Status::TooLarge:
      return Status::InputTooLarge;
    default:
      return Status::UnsupportedImage;
  }
}

// A chain's last task: frees its model once every page of it is coded.
void closeChain(ChainPool& pool, Flight& flight, uint32_t chainStart,
                std::shared_ptr<ChainModels>& models) {
  // Without an open chain there is nothing to do. This covers the first page of a run, and runs of
  // the other codecs, whose `models` stays null.
  if (!models) return;
  // Submitted under the chain's own number, so it runs after the pages of that chain. The model is
  // emptied before the count goes down: otherwise the caller's thread could open the next chain
  // while this memory is still held.
  pool.submit(chainStart, [&flight, models] {
    models->chain = MixingChain();
    flight.closeChain();
  });
  models.reset();
}

void compressDocument(PageSplitter& splitter, StreamPage& page, const WriteOutput& output,
                      const CompressOptions& options, const StreamEvents& events,
                      StreamResult& result) {
  const unsigned jobs = jobsFor(options.jobs);
  const bool mixing = options.codec == Codec::Mixing;
  // Without mixing each page is a chain of its own, so the pool may code all pages in flight side
  // by side. For mixing, 0 in the options means the default length.
  const uint32_t chainPages = !mixing                   ? 1
                              : options.chainPages != 0 ? options.chainPages
                                                        : DefaultChainPages;
  // With 15 jobs and mixing chains of 4 pages the window is 15 * 4 + 1 = 61 pages; for the other
  // codecs it is 2 * 15 + 1 = 31. The product is made in size_t because chainPages comes from the
  // caller.
  const size_t maxPages = mixing ? size_t{jobs} * chainPages + 1 : 2 * size_t{jobs} + 1;

  const uint32_t generation = mixing ? NewestMixingGeneration : 0;
  const uint8_t flags = static_cast<uint8_t>((options.inverted ? FlagInverted : 0) |
                                             (options.codec == Codec::Text ? FlagTextCodec : 0));
  // This header is not written. It describes the first page so that summaryOf() can give the
  // codingStarts event its summary before anything is coded.
  ContainerHeader pageHeader;
  pageHeader.format = containerFormat(FormatPbm, generation);
  pageHeader.flags = static_cast<uint8_t>(flags | FlagChecked);
  pageHeader.width = page.info.width;
  pageHeader.height = page.info.height;
  pageHeader.headerSize = page.info.headerSize;
  result.summary = summaryOf(pageHeader);
  // Stays 0 when the run fails. The count is filled in once all pages have been written.
  result.summary.pages = 0;
  if (events.codingStarts) events.codingStarts(result.summary);

  const auto start = std::chrono::steady_clock::now();
  // Declared before the pool, and so destroyed after it: queued tasks refer to the flight and its
  // slots, and the pool's destructor still runs them, also when an exception leaves this function.
  Flight flight(maxPages, jobs);
  PageWriter writer(flight, output, events, result, true);
  // One page has been read already: compressStream() split it off to find out that the input is a
  // document.
  ReadSoFar soFar{splitter.bytesRead(), 1};
  uint32_t pages = 0;
  {
    ChainPool pool(jobs);
    const ContainerBytes header = storeDocumentHeader(generation, flags);
    // A refused header counts as a failure at page 0, and no page is submitted.
    if (writer.write(header, 0)) {
      std::shared_ptr<ChainModels> models;
      uint32_t chainStart = 0;
      for (;;) {
        const uint32_t number = page.number;
        const bool newChain = number % chainPages == 0;
        // The old chain must be closed before waiting for room and under its old chainStart. With
        // as many chains open as there are jobs, the wait below could otherwise never see one end.
        if (mixing && newChain) closeChain(pool, flight, chainStart, models);
        bool room = false;
        // Flushing comes first, since writing finished pages is what makes room in the window.
        // Only this thread adds pages and opens chains, so room found here is still there when the
        // page is pushed.
        while (!(room = flight.hasRoom(mixing && newChain))) {
          writer.flush(soFar);
          if (!flight.waitForRoom(mixing && newChain)) break;
        }
        if (!room) break;
        if (newChain) chainStart = number;
        if (mixing && newChain) {
          models = std::make_shared<ChainModels>(generation);
          flight.openChain();
        }
        auto owned = std::make_unique<PageSlot>();
        owned->number = number;
        owned->offset = page.offset;
        owned->info = page.info;
        owned->input = std::move(page.bytes);
        owned->record.page = number;
        owned->record.chainStart = chainStart;
        // The slot must be in the queue before its task is submitted, because with one job the
        // task runs inside submit().
        PageSlot& slot = flight.push(std::move(owned));
        // `models` is captured by value, so each task shares ownership of the model and is
        // unaffected when closeChain() resets the variable here. It is null without mixing, and
        // compressPage() then uses the plain codec.
        pool.submit(chainStart, [&flight, &slot, &options, models] {
          compressPage(flight, slot, options, models.get());
        });
        pages = number + 1;
        writer.flush(soFar);
        if (page.last) break;
        std::string reason;
        const PageSplitter::Status split = splitter.next(page, reason);
        soFar = {splitter.bytesRead(), number + 2};
        if (split != PageSplitter::Status::Page) {
          // The failure is put on the page after the last good one. If pages 0 to 4 were split and
          // the next was not, it goes to page 5, and pages 0 to 4 are still written.
          flight.fail(
              number + 1, statusOfSplit(split),
              split == PageSplitter::Status::ReadFailed ? "the input could not be read" : reason);
          break;
        }
      }
      // The last chain has no following page to close it, so this does. drain() must then run on
      // this thread, because the pool codes pages but does not write them.
      closeChain(pool, flight, chainStart, models);
      writer.drain(soFar);
    }
  }
  result.bytesIn = splitter.bytesRead();
  // Wall-clock time of the whole run, with reading and writing the pages included, but not the end
  // record.
  result.codecSeconds = secondsSince(start);
  takeFailure(flight, result);
  if (result.status != Status::Ok) return;
  result.summary.pages = pages;
  // Written only after a run without failure. A document that stops early therefore has no end
  // record, and decompression reports it as truncated. `pages` serves as the page number for a
  // failure here, being one past the last page.
  const auto end = storeEndRecord(writer.tally().endRecord());
  if (!writer.write(end, pages)) takeFailure(flight, result);
}

// ---- Decompression ----

// Reads exactly as many bytes as asked unless the input ends: the count read, or nullopt when
// reading failed.
std::optional<size_t> readFully(const ReadInput& input, std::span<uint8_t> buffer) {
  // An input may give less than asked, as pipes do, so it is called again until the buffer is
  // full. A step of 0 bytes means the end, and the caller sees it as a count below the buffer's
  // size.
  size_t got = 0;
  while (got < buffer.size()) {
    const std::optional<size_t> step = input(buffer.subspan(got));
    if (!step) return std::nullopt;
    if (*step == 0) break;
    got += *step;
  }
  return got;
}

// Reads `count` bytes onto `out`, growing it with what arrives: a length claimed by a damaged
// record costs no more memory than the bytes that are really there.
std::optional<size_t> readGrowing(const ReadInput& input, ByteBuffer& out, uint64_t count) {
  constexpr size_t Step = size_t{1} << 20;
  size_t got = 0;
  while (got < count) {
    // Each step is at most as large as what `out` holds already, but at least 1 MiB while that
    // much is left. Reading 5 MiB into an empty buffer takes steps of 1, 1, 2 and 1 MiB.
    const size_t step =
        static_cast<size_t>(std::min<uint64_t>(count - got, std::max(Step, out.size())));
    const size_t had = out.size();
    out.resize(had + step);
    const std::optional<size_t> read = readFully(input, std::span(out).subspan(had));
    // Cuts off the part that no bytes arrived for; after a failed read that is the whole step.
    // `got` counts only what this call added, not what `out` held before.
    out.resize(had + read.value_or(0));
    if (!read) return std::nullopt;
    got += *read;
    if (*read < step) break;
  }
  return got;
}

void decompressPage(Flight& flight, PageSlot& slot, const ContainerHeader& pageHeader,
                    ChainModels* models) {
  if (flight.skips(slot.number)) {
    flight.complete(slot, true);
    return;
  }
  try {
    const PlaneShape shape{pageHeader.headerSize, pageHeader.width, pageHeader.planeSize};
    // The codecs write into a span and cannot grow it, so the buffer needs its full size first.
    slot.output.resize(packedSizeOf(shape));
    if (models != nullptr) {
      models->chain.decode(shape, slot.input, slot.output);
    } else {
      const Codec codec = (pageHeader.flags & FlagTextCodec) != 0 ? Codec::Text : Codec::Default;
      codecOf(codec).decode(shape, slot.input, slot.output);
    }
    ByteBuffer().swap(slot.input);
    // Must come before the checksum, which is compared over the restored page as it will be
    // written, not over the decoded plane.
    finishImage(slot.output, shape, FormatPbm, (pageHeader.flags & FlagInverted) != 0);
    if (crc32c(slot.output) != slot.record.checksum) {
      flight.fail(slot.number, Status::WrongInput,
                  pageText(slot.number) + ": damaged: checksum mismatch");
      flight.complete(slot, true);
      return;
    }
    flight.complete(slot, false);
  } catch (const std::bad_alloc&) {
    flight.fail(slot.number, Status::OutOfMemory, "not enough memory");
    flight.complete(slot, true);
  }
}

void decompressDocument(const ContainerHeader& header, const ReadInput& input,
                        const WriteOutput& output, const DecompressOptions& options,
                        const StreamEvents& events, StreamResult& result) {
  const unsigned jobs = jobsFor(options.jobs);
  const bool mixing = isMixingGeneration(codecGenerationOf(header.format));
  // The window is built on the default chain length, whatever length the file was made with. With
  // 4 jobs it is 17 pages, so of a file with chains of 16 pages at most 2 chains are in flight
  // together.
  const size_t maxPages = mixing ? size_t{jobs} * DefaultChainPages + 1 : 2 * size_t{jobs} + 1;
  result.summary = summaryOf(header);
  result.summary.format = Format::Pbm;
  result.summary.pages = 0;
  if (events.codingStarts) events.codingStarts(result.summary);

  const auto start = std::chrono::steady_clock::now();
  Flight flight(maxPages, jobs);
  PageWriter writer(flight, output, events, result, false);
  // decompressStream() has read the document's header already, so counting starts behind it.
  uint64_t bytesRead = DocumentHeaderSize;
  ReadSoFar soFar{bytesRead, 0};
  DocumentReader reader(header, codecOf(codecNamedBy(header)).planeBound);
  {
    ChainPool pool(jobs);
    std::shared_ptr<ChainModels> models;
    uint32_t chainStart = 0;
    // Puts a failure on the page that would come next, so the pages read before it are still
    // written. Failures while a payload is being read name that page directly.
    const auto fail = [&](Status status, std::string reason) {
      flight.fail(reader.pagesRead(), status, std::move(reason));
    };
    for (;;) {
      // Holds either kind of record: the tag is read first, and the rest is read behind it once
      // the kind is known. EndRecordSize must therefore not exceed PageRecordSize.
      uint8_t record[PageRecordSize];
      const std::optional<size_t> tag = readFully(input, std::span(record, RecordTagSize));
      if (!tag) {
        fail(Status::InputNotFound, "the input could not be read");
        break;
      }
      bytesRead += *tag;
      // Covers an input that ends exactly between two records as well as one that ends inside a
      // tag. Only an end record finishes a document properly.
      if (*tag < RecordTagSize) {
        fail(Status::WrongInput, "truncated: the document ends after " +
                                     std::to_string(reader.pagesRead()) +
                                     " pages, without its end record");
        break;
      }
      std::string fault;
      const DocumentReader::Next next = reader.kindOf(record, fault);
      if (next == DocumentReader::Next::Fault) {
        fail(Status::WrongInput, fault);
        break;
      }
      const size_t size = next == DocumentReader::Next::End ? EndRecordSize : PageRecordSize;
      const std::optional<size_t> rest =
          readFully(input, std::span(record + RecordTagSize, size - RecordTagSize));
      if (!rest) {
        fail(Status::InputNotFound, "the input could not be read");
        break;
      }
      bytesRead += *rest;
      if (*rest < size - RecordTagSize) {
        fail(Status::WrongInput,
             next == DocumentReader::Next::End
                 ? "truncated: the end record cut short"
                 : pageText(reader.pagesRead()) + ": truncated: its record cut short");
        break;
      }
      if (next == DocumentReader::Next::End) {
        fault = reader.readEnd(record);
        if (!fault.empty()) {
          fail(Status::WrongInput, fault);
          break;
        }
        // One more byte is asked for to make sure that the input ends here. By now pages may have
        // been handed to the output, and a failure does not take them back.
        uint8_t extra[1];
        const std::optional<size_t> after = readFully(input, extra);
        if (!after) {
          fail(Status::InputNotFound, "the input could not be read");
        } else if (*after != 0) {
          fail(Status::WrongInput, "damaged: bytes after the end record");
        }
        break;
      }
      PageRecord page;
      fault = reader.readPage(record, page);
      if (!fault.empty()) {
        fail(Status::WrongInput, fault);
        break;
      }
      const bool newChain = page.chainStart == page.page;
      // As in compression, the old chain is closed while chainStart still names it and before
      // waiting for room for the new one.
      if (mixing && newChain) closeChain(pool, flight, chainStart, models);
      bool room = false;
      while (!(room = flight.hasRoom(mixing && newChain))) {
        writer.flush(soFar);
        if (!flight.waitForRoom(mixing && newChain)) break;
      }
      if (!room) break;
      chainStart = page.chainStart;
      if (mixing && newChain) {
        models = std::make_shared<ChainModels>(codecGenerationOf(header.format));
        flight.openChain();
      }
      auto owned = std::make_unique<PageSlot>();
      owned->number = page.page;
      owned->record = page;
      // The payload is read only after room was found, so the payloads held in memory stay within
      // the window.
      const std::optional<size_t> payload = readGrowing(input, owned->input, page.payloadSize);
      if (!payload) {
        flight.fail(page.page, Status::InputNotFound, "the input could not be read");
        break;
      }
      bytesRead += *payload;
      if (*payload < page.payloadSize) {
        flight.fail(page.page, Status::WrongInput,
                    pageText(page.page) + ": truncated: " + std::to_string(*payload) + " of " +
                        std::to_string(page.payloadSize) + " payload bytes");
        break;
      }
      soFar = {bytesRead, page.page + 1};
      PageSlot& slot = flight.push(std::move(owned));
      // A copy is captured by value, as this variable ends with the loop's turn while the task may
      // run later.
      const ContainerHeader shape = reader.pageHeader(page);
      pool.submit(chainStart, [&flight, &slot, shape, models] {
        decompressPage(flight, slot, shape, models.get());
      });
      writer.flush(soFar);
    }
    closeChain(pool, flight, chainStart, models);
    writer.drain(soFar);
  }
  result.bytesIn = bytesRead;
  result.codecSeconds = secondsSince(start);
  takeFailure(flight, result);
  // Set after failures too, unlike in compression: it counts the pages read from the input, which
  // may be more than were written.
  result.summary.pages = reader.pagesRead();
}

// Hands a result that is complete in memory to the output in one call, and only if it succeeded.
// bytesOut is set only when the output took the data.
StreamResult fromResult(Result&& whole, const WriteOutput& output, uint64_t bytesIn) {
  StreamResult result;
  result.status = whole.status;
  result.reason = std::move(whole.reason);
  result.summary = whole.summary;
  result.codecSeconds = whole.codecSeconds;
  result.bytesIn = bytesIn;
  if (result.status == Status::Ok) {
    if (!output(whole.data)) {
      result.status = Status::CannotWrite;
      result.reason = "the output could not be written";
    } else {
      result.bytesOut = whole.data.size();
    }
  }
  return result;
}

// Reads and writes a whole file in memory through the stream calls.
struct MemoryInput {
  std::span<const uint8_t> bytes;
  std::optional<size_t> operator()(std::span<uint8_t> buffer) {
    // Once all is read the count is 0, which the readers take for the end of the input.
    const size_t count = std::min(buffer.size(), bytes.size());
    std::copy_n(bytes.begin(), count, buffer.begin());
    bytes = bytes.subspan(count);
    return count;
  }
};

Result toResult(StreamResult&& stream, ByteBuffer&& data) {
  Result result;
  result.status = stream.status;
  result.reason = std::move(stream.reason);
  result.summary = stream.summary;
  result.codecSeconds = stream.codecSeconds;
  // After a failure `data` may hold the pages before it. They are dropped here, so callers in
  // memory get a whole file or none.
  if (result.status == Status::Ok) result.data = std::move(data);
  return result;
}

}  // namespace

unsigned availableJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because a process may be confined to fewer CPUs than the machine
  // has. The call can fail where the system's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the number is unknown, and at least one job is
  // needed.
  return hardware > 0 ? hardware : 1;
}

StreamResult compressStream(const ReadInput& input, const WriteOutput& output,
                            const CompressOptions& options, const StreamEvents& events) {
  StreamResult result;
  try {
    PageSplitter splitter(input);
    StreamPage page;
    std::string reason;
    // The first split decides the way: a page starts a document, while an input the splitter
    // returns whole goes through the single-image call.
    const PageSplitter::Status split = splitter.next(page, reason);
    switch (split) {
      case PageSplitter::Status::Page:
        compressDocument(splitter, page, output, options, events, result);
        return result;
      case PageSplitter::Status::Whole: {
        const uint64_t bytesIn = splitter.bytesRead();
        // Needs a name, so that it lives until compressImage() has returned.
        const RowProgress rows(events.rowsDone);
        return fromResult(compressImage(std::move(page.bytes), options, events.codingStarts),
                          output, bytesIn);
      }
      case PageSplitter::Status::End:
      case PageSplitter::Status::ReadFailed:
        result.status = Status::InputNotFound;
        result.reason = "the input could not be read";
        break;
      case PageSplitter::Status::TooLarge:
        result.status = Status::InputTooLarge;
        result.reason = reason.empty() ? "larger than 4294967295 bytes" : reason;
        break;
      case PageSplitter::Status::Refused:
        result.status = Status::UnsupportedImage;
        result.reason = reason;
        break;
    }
  } catch (const std::bad_alloc&) {
    // Catches a lack of memory on this thread, such as in splitting or in queueing pages. Workers
    // report theirs through the flight.
    result.status = Status::OutOfMemory;
    result.reason = "not enough memory";
  }
  return result;
}

StreamResult decompressStream(const ReadInput& input, const WriteOutput& output,
                              const DecompressOptions& options, const StreamEvents& events) {
  StreamResult result;
  try {
    ByteBuffer head(DocumentHeaderSize);
    const std::optional<size_t> got = readFully(input, head);
    if (!got) {
      result.status = Status::InputNotFound;
      result.reason = "the input could not be read";
      return result;
    }
    head.resize(*got);
    if (!isDocumentFile(head)) {
      // A single-image file is decoded whole, as decompress() does.
      if (head.size() == DocumentHeaderSize) {
        // One byte more than is allowed, so that an input above the limit shows itself by filling
        // the bound, without being read to its end.
        constexpr uint64_t Bound = MaxFileSize + 1;
        const std::optional<size_t> rest = readGrowing(input, head, Bound - head.size());
        if (!rest) {
          result.status = Status::InputNotFound;
          result.reason = "the input could not be read";
          return result;
        }
        if (head.size() > MaxFileSize) {
          result.status = Status::InputTooLarge;
          result.reason = "larger than 4294967295 bytes";
          return result;
        }
      }
      const uint64_t bytesIn = head.size();
      const RowProgress rows(events.rowsDone);
      return fromResult(decompressImage(head, events.codingStarts), output, bytesIn);
    }
    const ContainerHeader header = loadContainerHeader(head.data());
    const std::string fault = documentHeaderFault(head.data());
    if (!fault.empty()) {
      result.status = Status::WrongInput;
      result.reason = fault;
      return result;
    }
    decompressDocument(header, input, output, options, events, result);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    result.reason = "not enough memory";
  }
  return result;
}

bool isDocumentFile(std::span<const uint8_t> file) {
  // loadContainerHeader() gets a pointer without a length, so the size must be tested before it.
  if (file.size() < ContainerHeaderSize) return false;
  const ContainerHeader header = loadContainerHeader(file.data());
  return hasContainerMagic(header) && isDocumentHeader(header);
}

bool isPageStream(std::span<const uint8_t> file) { return holdsPages(file, file.size()); }

bool holdsPages(std::span<const uint8_t> leading, uint64_t size) {
  if (!startsPbm(leading.data(), leading.size())) return false;
  ImageInfo info;
  std::string reason;
  if (readPbmHeader(leading.data(), leading.size(), info, reason) != PbmHeaderRead::Ok) {
    return false;
  }
  // The comparison is strict: a file that ends with its raster is a single image. An 8 x 8 image
  // with a 7-byte header and 8 raster bytes is one at 15 bytes, and holds pages from 16 bytes on.
  return info.headerSize + pbmRasterSize(info) < size;
}

bool isDocument(std::span<const uint8_t> leading) { return isDocumentFile(leading); }

Inspection inspectDocument(std::span<const uint8_t> compressed) {
  Inspection inspection;
  const ContainerHeader header = loadContainerHeader(compressed.data());
  inspection.summary = summaryOf(header);
  inspection.summary.pages = 0;
  // Set in advance, so that each early return below reports damage. Only a walk that reaches a
  // sound end record changes it to Ok. Payloads are stepped over, not decoded, so their checksums
  // are not tested.
  inspection.status = Status::WrongInput;
  if (!documentHeaderFault(compressed.data()).empty()) return inspection;
  DocumentReader reader(header, codecOf(codecNamedBy(header)).planeBound);
  std::span<const uint8_t> rest = compressed.subspan(DocumentHeaderSize);
  for (;;) {
    std::string fault;
    if (rest.size() < RecordTagSize) return inspection;
    const DocumentReader::Next next = reader.kindOf(rest.data(), fault);
    if (next == DocumentReader::Next::Fault) return inspection;
    if (next == DocumentReader::Next::End) {
      // The end record must be exactly what is left: bytes after it are refused, as decompression
      // does.
      if (rest.size() != EndRecordSize || !reader.readEnd(rest.data()).empty()) return inspection;
      break;
    }
    PageRecord page;
    // The order of the tests matters: readPage() needs a whole record, and the subtraction cannot
    // go below zero once the size has been tested.
    if (rest.size() < PageRecordSize || !reader.readPage(rest.data(), page).empty() ||
        rest.size() - PageRecordSize < page.payloadSize) {
      return inspection;
    }
    if (page.page == 0) {
      inspection.summary.width = page.width;
      inspection.summary.height = page.height;
      inspection.summary.headerSize = page.headerSize;
      inspection.summary.planeSize = page.planeSize;
      inspection.summary.payloadSize = page.payloadSize;
    }
    rest = rest.subspan(PageRecordSize + page.payloadSize);
  }
  inspection.status = Status::Ok;
  inspection.summary.pages = reader.pagesRead();
  return inspection;
}

Result compressDocumentInMemory(std::span<const uint8_t> image, const CompressOptions& options,
                                const StreamEvents& events) {
  ByteBuffer data;
  StreamResult stream = compressStream(
      MemoryInput{image},
      [&data](std::span<const uint8_t> bytes) {
        // Runs on the calling thread, so `data` needs no lock. If it cannot grow, the exception is
        // caught in compressStream() and becomes OutOfMemory.
        data.insert(data.end(), bytes.begin(), bytes.end());
        return true;
      },
      options, events);
  return toResult(std::move(stream), std::move(data));
}

Result decompressDocumentInMemory(std::span<const uint8_t> compressed,
                                  const DecompressOptions& options, const StreamEvents& events) {
  ByteBuffer data;
  StreamResult stream = decompressStream(
      MemoryInput{compressed},
      [&data](std::span<const uint8_t> bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return true;
      },
      options, events);
  // `data` is moved only after the stream call has returned, when nothing appends to it any more.
  return toResult(std::move(stream), std::move(data));
}

}  // namespace drel
