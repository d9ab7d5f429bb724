// drel: lossless compression of bi-level images (1-bit BMP, P4 PBM) to .drel files.
//
// The whole-file calls take a whole file's bytes and return a whole file's bytes: compress()
// turns an image file into a compressed file (the 32-byte header, the payload and a checksum
// trailer), decompress() turns it back into the image file, inspect() reads a compressed file's
// header alone. A P4 stream of several images (a multi-page document) becomes a document file of
// one record per page; compressStream() and decompressStream() do the same through callbacks,
// page by page, so that memory does not grow with the number of pages, and a PageReader gives
// the pages of a stream one by one. Nothing here opens a file,
// prints, exits or throws; a failure is told by its Status.
//
//   drel::Result packed = drel::compress(imageBytes);
//   if (packed.status != drel::Status::Ok) ...
//   drel::Result restored = drel::decompress(packed.data);  // restored.data == imageBytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drel {

// The library's version, as the program's --version prints it: the newest file format it
// writes ("3.0": documents).
std::string_view version();

// The four bytes every compressed file begins with.
inline constexpr std::string_view FileMagic = "DREL";

// The image or document kind that a file's first bytes show, as the library names it in its
// reasons ("a PNG file", "a P4 PBM file", "a PDF file"); empty for a compressed file, an empty
// one and anything else. KindBytes leading bytes are enough to tell.
inline constexpr size_t KindBytes = 16;
std::string_view imageKindOf(std::span<const uint8_t> leading);

// How a call ended. The classes are those of the drel program, each with its own message and
// exit code there. The whole-file calls return only the middle five; the stream calls also
// return InputNotFound when their input callback fails and CannotWrite when their output callback
// does.
enum class Status : uint8_t {
  Ok = 0,
  InputNotFound,     // the input cannot be opened or read whole
  WrongInput,        // compressed file cut short, damaged (its checksum does not match), or
                     // whose header contradicts itself
  InputTooLarge,     // input over 4294967295 bytes (a document: one page over it), or an
                     // image whose plane would be larger than that
  NotDrel,           // compressed file without the "DREL" magic
  UnsupportedImage,  // neither a 1-bit BMP nor a P4 PBM, or an image that would not come back
                     // byte for byte
  OutOfMemory,       // a buffer could not be allocated
  CannotWrite,       // the output cannot be written whole
};

// The image file format recorded in a compressed file.
enum class Format : uint32_t { Bmp = 1, Pbm = 2 };

// The codec that codes the pixels. Mixing gives the smallest files and is the slowest; its
// files are read only by drel releases that know it (drel 1.0 refuses them).
enum class Codec : uint8_t {
  Default,  // adaptive states in contexts of a few neighbours; fast
  Text,     // the program's -t: frequency counts, for fax text pages
  Mixing,   // the program's -m: several 2-D models mixed
};

struct CompressOptions {
  bool inverted = false;  // invert the colours before coding (the program's -i)
  Codec codec = Codec::Default;
  // Threads that code the pages of a document (the program's -j): 0 for as many as the CPUs the
  // process may run on, 1 for none but the caller's. The file is the same for every count.
  unsigned jobs = 0;
  // Mixing codec, documents: pages per chain, each chain's model learning from page to page;
  // 0 for drel's choice (4). More pages save more bytes, more chains let more threads work.
  uint32_t chainPages = 0;
};

struct DecompressOptions {
  unsigned jobs = 0;  // as CompressOptions::jobs
};

// What a compressed file's header records.
struct Summary {
  Format format = Format::Pbm;
  uint32_t width = 0;        // pixels
  uint32_t height = 0;       // as stored by the image (a top-down BMP's is 2^32 - rows)
  uint32_t headerSize = 0;   // bytes of the image file's own header, carried in the payload
  uint32_t planeSize = 0;    // header bytes plus one per pixel coded
  uint32_t payloadSize = 0;  // bytes of coded data after the 32-byte header (not the trailer)
  bool inverted = false;
  Codec codec = Codec::Default;
  // The file carries the CRC-32C trailer of the image it restores to: it has the flag, or it has
  // exactly a trailer's bytes where a flagged file has them (a damaged flag turns no check off).
  // A document checks every page.
  bool checked = false;
  // 1 for a single image. A document's fields above are those of its first page (payloadSize
  // that of its record), and `pages` its page count, 0 while it is not known yet.
  uint32_t pages = 1;
};

struct Result {
  Status status = Status::Ok;
  // The whole output file when status is Ok: the compressed file, or the restored image file.
  std::vector<uint8_t> data;
  // Valid when status is Ok, and after a failure once the image was recognised (compression)
  // or the header was read and found sound (decompression).
  Summary summary;
  // Time spent in the codec alone, in seconds, from a monotonic clock.
  double codecSeconds = 0;
  // After a failure: why, in words the program prints after "drel: NAME: " ("an 8-bit BMP; drel
  // reads 1-bit images", "damaged: checksum mismatch", "truncated: 10 of 52 payload bytes").
  // After success: a remark worth telling ("3 bytes after the payload ignored"), else empty.
  std::string reason;
};

// Called once, right before the codec starts, with the file's summary (payloadSize is not known
// yet when compressing): lets a program show what is being coded before the long step.
using CodingStarts = std::function<void(const Summary&)>;

// Compresses a whole image file. The rvalue form turns `image` in place into the plane that is
// coded, eight pixels to a byte, and frees it after coding, which spares a copy of the file; the
// span form copies it.
//
// Compression is lossless or refused: decompression gives back the file byte for byte, except
// the bits past the width in the last pixel byte of each image row, which come back 0. A file
// for which that would not hold (width not a multiple of 8, and bytes after the image data or
// row padding bits that are not 0 where the plane cannot keep them) is refused as
// UnsupportedImage. The compressed file ends with a CRC-32C of the image it restores to.
Result compress(std::span<const uint8_t> image, const CompressOptions& options = {},
                const CodingStarts& codingStarts = {});
Result compress(std::vector<uint8_t>&& image, const CompressOptions& options = {},
                const CodingStarts& codingStarts = {});

// Restores the image file from a whole compressed file. A header that is not sound, or a file
// whose length disagrees with it, is refused before anything is allocated from its numbers. A
// file with the checksum trailer (summary.checked) is refused as WrongInput when the restored
// image does not match it. One without (written by drel 1.0 or another writer) is decoded
// unchecked: any payload decodes to an image of the recorded size (damage gives wrong pixels,
// never a crash), and bytes after its payloadSize bytes are left out, with a remark. A file of
// the mixing codec always has the trailer; one without its flag is refused as WrongInput. A file
// that claims a larger plane than its payload can code with its codec (a decompression bomb) is
// refused as WrongInput before anything is allocated, so that the time and memory any file costs
// are bounded per payload byte.
Result decompress(std::span<const uint8_t> compressed, const CodingStarts& codingStarts = {});
// The same, a document's pages decoded on options.jobs threads.
Result decompress(std::span<const uint8_t> compressed, const DecompressOptions& options,
                  const CodingStarts& codingStarts = {});

struct Inspection {
  Status status = Status::Ok;
  // The header's fields as stored, when the file has a whole header with the magic (status Ok,
  // or WrongInput for a header that contradicts itself).
  Summary summary;
};

// Reads a compressed file's header and tells whether decompress() would accept it, with the
// same Status it would give; nothing is decoded, so a checksum mismatch is not seen here. A
// document's records are walked (not decoded) and counted into summary.pages.
Inspection inspect(std::span<const uint8_t> compressed);

// Streams. The input callback fills `buffer` as far as it can: it returns the count (0 only at
// the end of the input) or nullopt when reading failed. The output callback writes all of
// `bytes`, or returns false. Both are called on the caller's thread only, in order.
using ReadInput = std::function<std::optional<size_t>(std::span<uint8_t> buffer)>;
using WriteOutput = std::function<bool(std::span<const uint8_t> bytes)>;

// After each page of a document is written: its number (from 0), its shape and record, the
// pages read so far (the document's count is known only at its end) and the stream's bytes
// read and written so far.
struct PageReport {
  uint32_t page = 0;
  Summary summary;  // the page's own fields; pages = 1
  uint32_t pagesRead = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

struct StreamEvents {
  CodingStarts codingStarts;  // once, when the first page is known (a document: pages = 0)
  std::function<void(const PageReport&)> pageDone;
  // A single image coded by the mixing codec, the one that takes long on one large page: after
  // each row it codes (or decodes), on the caller's thread.
  std::function<void(uint64_t rowsDone, uint64_t rows)> rowsDone;
};

struct StreamResult {
  Status status = Status::Ok;
  std::string reason;  // as Result::reason; a document's faults name the page
  Summary summary;     // as Result::summary; summary.pages counts a document's pages
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  // A single image: the codec's time; a document: the time from its first page read to its end
  // record, every thread at work in it.
  double codecSeconds = 0;
};

// Compresses a stream: one image gives exactly what compress() gives for its bytes; a P4 stream
// of two or more images gives a document, each page's record written as soon as the page is
// coded. Pages are read one by one and coded in parallel (options.jobs); at most a few pages per
// thread are held, whatever the number of pages. A page that is not a sound P4 image (cut short,
// of 0 width or height, too large, another netpbm kind, bytes between pages) is refused as
// UnsupportedImage or InputTooLarge with its number and offset in the reason; what was written
// before stays written.
StreamResult compressStream(const ReadInput& input, const WriteOutput& output,
                            const CompressOptions& options = {}, const StreamEvents& events = {});

// Restores a stream: a single-image file as decompress() does, a document page by page, each
// page written once decoded and its checksum matched, in one call of `output` that holds that
// page's bytes alone (and `pageDone` right after it): a caller takes the pages one by one. A document whose end record is missing or
// does not match the pages, or whose records are out of order, is refused as WrongInput after the
// pages before the fault were written.
StreamResult decompressStream(const ReadInput& input, const WriteOutput& output,
                              const DecompressOptions& options = {},
                              const StreamEvents& events = {});

// A compressed stream's pages pulled one by one: each next() gives the next page's bytes, decoded
// and its checksum matched (a single-image file: the image, once), or nullopt at the end and
// after a failure, which result() then tells. The pages are decoded on options.jobs threads
// ahead of the caller, a few at most. `input` is called only while next() runs, on a thread of
// the reader's own, never at the same time as the caller's code. A reader destroyed before the
// end stops the decoding.
class PageReader {
 public:
  explicit PageReader(ReadInput input, const DecompressOptions& options = {});
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  std::optional<std::vector<uint8_t>> next();
  // The run's outcome once next() has returned nullopt (status Ok: every page was given).
  const StreamResult& result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole-file calls with progress reports: a document's events.pageDone after each page is
// coded (or decoded and checked), in page order on the caller's thread, a single image's
// events.rowsDone; events.codingStarts as `codingStarts` above.
Result compress(std::vector<uint8_t>&& image, const CompressOptions& options,
                const StreamEvents& events);
Result decompress(std::span<const uint8_t> compressed, const DecompressOptions& options,
                  const StreamEvents& events);

// Whether a file of `size` bytes that begins with `leading` holds bytes after its first image,
// as far as the P4 header among those bytes tells: most likely a document, which a program had
// best give to compressStream() page by page rather than read whole. False for other kinds.
bool holdsPages(std::span<const uint8_t> leading, uint64_t size);
// Whether a compressed file that begins with `leading` (32 bytes or more) is a document.
bool isDocument(std::span<const uint8_t> leading);

// How many threads jobs = 0 stands for: the CPUs this process may run on (at least 1).
unsigned availableJobs();

}  // namespace drel
