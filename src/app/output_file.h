// Output side of the file layer: a run's output made beside its target and put in place only
// once complete on disk, so that a failed or interrupted run leaves nothing half written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "app/output_target.h"
#include "app/posix_io.h"

namespace drel {

// Asked just before a file that stands at the target's name is replaced, whether it may be: 0
// lets it, else the error code that the commit then returns (ReplaceRefused, or an errno). It
// is asked about the file found there at that moment, which may have come during the run.
using ReplaceCheck = std::function<int(const std::string& path)>;

// How an output is put in place: the check above, and the owner and group that root gives the
// new file (-1: the creator's).
struct PlaceOptions {
  ReplaceCheck mayReplace;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
};

// The output of a run, made in the target's folder and put in place under the target's name
// only once it is complete on disk, so a failed or interrupted run leaves any file of the
// target's name as it was. Where the file system allows it, the file has no name at all until
// then (O_TMPFILE), so that not even SIGKILL leaves anything behind; else it is a temporary
// ".<target base name>.XXXXXX", removed on a signal that would end the program. One at a time.
class OutputFile {
 public:
  enum class Temporary { Unnamed, Named };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary unless committed.
  ~OutputFile();

  // Starts the output for `target`; `Unnamed` falls back to a named temporary where the file
  // system has no O_TMPFILE. Returns an error code.
  int create(const std::string& target, mode_t mode, Temporary temporary = Temporary::Unnamed);
  // Appends all of `bytes`. Returns an error code; after a failure the temporary is gone.
  int write(std::span<const uint8_t> bytes);
  // The owner and group the file gets when the program runs as root; by default the creator's.
  void setOwner(uid_t owner, gid_t group);
  // Flushes to disk, sets the owner and the mode and puts the file in place: under a free name
  // without ever replacing a file that comes meanwhile, over an existing file only when
  // `mayReplace` (if given) lets it. Returns an error code; after a failure the temporary is
  // gone and the target untouched.
  int commit(const ReplaceCheck& mayReplace = {});

  bool isUnnamed() const { return unnamed_; }
  // Whether the last commit failed only for want of a way to give the unnamed file a name.
  bool linkFailed() const { return linkFailed_; }
  // The named temporary's path while it exists (for tests); empty otherwise.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  int applyAttributes();
  int linkIntoPlace(bool& placed);
  int renameIntoPlace(const ReplaceCheck& mayReplace);
  void discard();

  int fd_ = -1;
  bool unnamed_ = false;
  bool linkFailed_ = false;
  bool cleanupInstalled_ = false;  // the signal handlers are this file's until restored
  mode_t mode_ = 0;
  uid_t owner_ = static_cast<uid_t>(-1);
  gid_t group_ = static_cast<gid_t>(-1);
  std::string target_;
  std::string temporary_;
};

// create, write each piece, commit; an unnamed file that cannot be linked is written again
// under a named temporary. Returns an error code.
int writeFileAtomically(const std::string& target, mode_t mode,
                        std::initializer_list<std::span<const uint8_t>> pieces,
                        const PlaceOptions& place = {});

// Writes `bytes` where `target` says: replaced atomically, written directly into an existing
// device or FIFO, or to standard output. Returns an error code.
int writeOutput(const OutputTarget& target, mode_t mode, std::span<const uint8_t> bytes,
                const PlaceOptions& place = {});

}  // namespace drel
