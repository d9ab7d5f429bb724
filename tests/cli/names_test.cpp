// The built program among files already there: a name it derives replaces nothing, a named output
// keeps every image and document kind and every file it cannot read, -f lifts both but never the
// user's own permissions, and each look is taken again when the output is put in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/image_builder.h"
#include "support/program_runner.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makePbm;
using test::Pattern;
using test::ProgramResult;
using test::ProgramSetup;
using test::Stream;
using namespace test::texts;

constexpr std::string_view DerivedTaken = "exists; not replaced (name the output, or add -f)\n";
constexpr std::string_view ImageKept = "exists and holds an image; not replaced\n";

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

bool isDrelFile(const Bytes& file) {
  return file.size() >= 40 && Bytes(file.begin(), file.begin() + 4) == bytesOf("DREL");
}

class NamesTest : public test::ProgramTest {
 protected:
  ProgramSetup setup() const {
    ProgramSetup s;
    s.folder = dir_;
    return s;
  }
  ProgramResult run(const std::vector<std::string>& args) const {
    return test::runProgram(binary_, args, setup());
  }
};

// Pages compressed one by one, as a batch does, whose names all derive "box7.drel": the first
// is kept and every later one refused, so that no page is lost unnoticed. Decompression as
// well keeps a newer image of the derived name. -f lets the derived name replace.
TEST_F(NamesTest, DerivedNamesReplaceNothingUnlessForced) {
  std::vector<Bytes> pages;
  for (uint32_t k = 1; k <= 3; ++k) {
    pages.push_back(makePbm(makeBitmap(24, 8 + k, Pattern::TextLike, k)));
    put("box7.00" + std::to_string(k) + ".pbm", pages.back());
  }
  ProgramResult first = run({"box7.001.pbm"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const Bytes kept = get("box7.drel");
  for (const char* name : {"box7.002.pbm", "box7.003.pbm"}) {
    SCOPED_TRACE(name);
    const ProgramResult r = run({"e", name, "-t"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, CannotWrite) << "refused before anything is read";
    EXPECT_EQ(r.err, "drel: box7.drel: " + std::string(DerivedTaken));
    EXPECT_EQ(get("box7.drel"), kept);
  }

  // A newer image under the name that decompression derives.
  put("report.pbm", "P4\n8 1\n\x5A");
  put("report.drel", kept);
  const ProgramResult restore = run({"report.drel"});
  EXPECT_EQ(restore.exitCode, 4);
  EXPECT_EQ(restore.err, "drel: report.pbm: " + std::string(DerivedTaken));
  EXPECT_EQ(get("report.pbm"), bytesOf("P4\n8 1\n\x5A"));

  // Forced, both replace.
  const ProgramResult forced = run({"box7.002.pbm", "-f"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(get("box7.drel"), kept);
  const ProgramResult restored = run({"report.drel", "-F"});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(get("report.pbm"), pages[0]);
  EXPECT_EQ(names(), (std::vector<std::string>{"box7.001.pbm", "box7.002.pbm", "box7.003.pbm",
                                               "box7.drel", "report.drel", "report.pbm"}));
}

// Every kind that the library names is kept when it is the named output of a compression, and
// replaced with -f; files that are none of them are replaced as before.
TEST_F(NamesTest, NamedOutputsKeepEveryImageAndDocumentKind) {
  put("a.pbm", makePbm(makeBitmap(16, 4, Pattern::Noise, 3)));
  struct KindCase {
    const char* kind;
    Bytes leading;
  };
  const KindCase kept[] = {
      {"BMP", bytesOf("BM")},
      {"P4 PBM", bytesOf("P4\n8 8\n")},
      {"P4 without its white space", bytesOf("P4x")},
      {"plain PBM", bytesOf("P1\n")},
      {"PGM", bytesOf("P5 ")},
      {"PPM", bytesOf("P6#")},
      {"PAM", bytesOf("P7\n")},
      {"PNG", bytesOf("\x89PNG\r\n\x1a\n....")},
      {"JPEG", bytesOf("\xFF\xD8\xFF\xE0")},
      {"TIFF, little-endian", Bytes{'I', 'I', '*', 0, 8, 0}},
      {"TIFF, big-endian", Bytes{'M', 'M', 0, '*', 0, 8}},
      {"GIF", bytesOf("GIF89a")},
      {"PDF", bytesOf("%PDF-1.7\n")},
      {"PostScript", bytesOf("%!PS-Adobe-3.0\n")},
      {"DjVu", bytesOf("AT&TFORM\0\0\0\0DJVU")},
      {"JBIG2", bytesOf("\x97JB2\r\n\x1a\n\x01")},
  };
  for (const KindCase& c : kept) {
    SCOPED_TRACE(c.kind);
    put("keep.out", c.leading);
    const ProgramResult r = run({"e", "a.pbm", "keep.out"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, CannotWrite);
    EXPECT_EQ(r.err, "drel: keep.out: " + std::string(ImageKept));
    EXPECT_EQ(get("keep.out"), c.leading);
    const ProgramResult forced = run({"e", "a.pbm", "keep.out", "-f"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(isDrelFile(get("keep.out")));
  }
  const KindCase replaced[] = {
      {"text", bytesOf("Notes: P3 is not P4")},
      {"empty", {}},
      {"one B", bytesOf("B")},
      {"P alone", bytesOf("P")},
      {"a drel file", bytesOf("DREL and whatever follows")},
  };
  for (const KindCase& c : replaced) {
    SCOPED_TRACE(c.kind);
    put("other.out", c.leading);
    const ProgramResult r = run({"e", "a.pbm", "other.out"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isDrelFile(get("other.out")));
  }
}

// A file that the user may write but not read cannot show what it holds: it is kept, unless
// forced. A file that the user may not write stays even then.
TEST_F(NamesTest, AFileWhoseKindCannotBeReadIsKept) {
  put("a.pbm", makePbm(makeBitmap(16, 4, Pattern::Noise, 3)));
  ASSERT_EQ(run({"a.pbm", "a.drel"}).exitCode, 0);
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(dir_ / "a.pbm", fs::perms::all);
  fs::permissions(dir_ / "a.drel", fs::perms::all);
  struct Case {
    std::vector<std::string> args;
    fs::perms mode;
    int exitCode;
    std::string reason;
  };
  const fs::perms writeOnly = fs::perms::owner_write;
  const fs::perms readOnly = fs::perms::owner_read;
  const Case cases[] = {
      {{"e", "a.pbm", "secret"},
       writeOnly,
       4,
       "drel: secret: exists and cannot be read to tell what it holds; not replaced\n"},
      {{"d", "a.drel", "secret"},
       writeOnly,
       4,
       "drel: secret: exists and cannot be read to tell what it holds; not replaced\n"},
      {{"e", "a.pbm", "secret", "-f"}, writeOnly, 0, ""},
      {{"d", "a.drel", "secret", "-f"}, writeOnly, 0, ""},
      {{"e", "a.pbm", "secret", "-f"}, readOnly, 4, "drel: secret: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    put("secret", "P4\n8 1\n\x5A");
    // Root reads and writes anything: the run drops to nobody, who owns the file.
    if (geteuid() == 0) {
      ASSERT_EQ(chown((dir_ / "secret").c_str(), test::NobodyId, test::NobodyId), 0);
    }
    fs::permissions(dir_ / "secret", c.mode);
    ProgramSetup s = setup();
    s.unprivileged = true;
    const ProgramResult r = test::runProgram(binary_, c.args, s);
    if (r.exitCode == test::CannotRunUnprivileged) GTEST_SKIP() << "nobody cannot run the binary";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(r.err, c.reason);
    fs::permissions(dir_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    const Bytes now = get("secret");
    if (c.exitCode == 0) {
      EXPECT_NE(now, bytesOf("P4\n8 1\n\x5A"));
    } else {
      EXPECT_EQ(now, bytesOf("P4\n8 1\n\x5A"));
    }
    fs::remove(dir_ / "secret");
  }
}

// The slow codec gives the time for a file to appear under the output name after the name was
// checked: an image there (from a restore or a copy running beside) is still kept, and so is
// anything under a derived name; other files under a named output are replaced. No temporary is
// left either way.
TEST_F(NamesTest, AFileThatAppearsMidRunIsLookedAtWhenTheOutputIsPlaced) {
  const Bytes page = makePbm(makeBitmap(2048, 1024, Pattern::Noise, 5));  // -m takes a while
  put("page.pbm", page);
  const Bytes image = bytesOf("P4\n8 1\n\x5A");
  struct RaceCase {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    Bytes appearing;
    int exitCode;
    std::string reason;
  };
  const RaceCase cases[] = {
      {"an image under a derived name",
       {"e", "page.pbm", "-m"},
       "page.drel",
       image,
       4,
       "drel: page.drel: " + std::string(DerivedTaken)},
      {"text under a derived name",
       {"e", "page.pbm", "-m"},
       "page.drel",
       bytesOf("notes"),
       4,
       "drel: page.drel: " + std::string(DerivedTaken)},
      {"an image under a named output",
       {"e", "page.pbm", "out.bin", "-m"},
       "out.bin",
       image,
       4,
       "drel: out.bin: " + std::string(ImageKept)},
      {"text under a named output",
       {"e", "page.pbm", "out.bin", "-m"},
       "out.bin",
       bytesOf("notes"),
       0,
       ""},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramSetup s = setup();
    s.out = {Stream::Terminal, {}};  // the report line is seen as soon as it is printed
    test::RunningProgram program(binary_, c.args, s);
    ASSERT_TRUE(program.waitFor("Compressing: "));
    put(c.output + ".part", c.appearing);
    fs::rename(dir_ / (c.output + ".part"), dir_ / c.output);
    const ProgramResult r = program.finish();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.terminal;
    EXPECT_EQ(r.err, c.reason);
    if (c.exitCode == 0) {
      EXPECT_TRUE(isDrelFile(get(c.output)));
    } else {
      EXPECT_EQ(get(c.output), c.appearing);
      EXPECT_TRUE(r.terminal.find("Cannot write output file!") != std::string::npos) << r.terminal;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{c.output, "page.pbm"}));
    fs::remove(dir_ / c.output);
  }
}

}  // namespace
}  // namespace drel
