// cellquilt-run as a user runs it: options, refusals and their statuses,
// files never left half-written and written where > would write them, the
// census against the patterns, every thread count alike, and the final
// patterns against Golly's bgolly.
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "program.h"

namespace {

ProgramResult run_quilt(const std::vector<std::string>& args) { return run_program(CELLQUILT_RUN_BINARY, args); }

const std::string THREE = "life,B36/S23,B3678/S34678";
const std::string ELEVEN = "life,seeds,23/36,B12S5,life,seeds,B3S23,B36S23,B2S,B3S12,B34S34";

// A folder of the test's own, removed at the end.
struct Scratch {
  std::string dir;
  Scratch() {
    char name[] = "/tmp/cellquilt-run-test-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  size_t files() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
};

struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string err;  // the start of standard error
};

TEST(Run, RefusesBadInputWithOneLineAndItsStatus) {
  const Scratch scratch;
  write_file(scratch.path("bad.rle"), "x = 3, y = 1, rule = Quilt\nAD!\n");
  write_file(scratch.path("wide.rle"), "x = 2, y = 1, rule = Quilt:T2,1\n3A!\n");
  // 2^31 - 1 cells in a row, on the plane: 2^25 tiles and as many above.
  write_file(scratch.path("long.rle"), "x = 1, y = 1\n2147483647K!\n");
  const std::string out = scratch.path("out.rle");
  const RefusalCase cases[] = {
      {{"--bogus", "0", "life"}, 8, "cellquilt-run: unknown option --bogus"},
      {{"-x", "0", "life"}, 8, "cellquilt-run: unknown option -x"},
      {{"--generations", "0", "life"}, 1, "USAGE: cellquilt-run"},
      {{"--out"}, 8, "cellquilt-run: option --out needs a value"},
      // After the arguments, which getopt_long moves behind the options.
      {{"0", "life", "--generations"}, 8, "cellquilt-run: option --generations needs a value\n"},
      {{"0", "life", "-o"}, 8, "cellquilt-run: option -o needs a value\n"},
      {{"0", "life", "--bogus=1"}, 8, "cellquilt-run: unknown option --bogus (see"},
      {{"0", "life", "--plane=1"}, 8, "cellquilt-run: option --plane takes no value\n"},
      // An empty name is no file, not the option's default.
      {{"--pattern", "", "0", "life"}, 8, "cellquilt-run: --pattern: '' is not a file name\n"},
      {{"--out", "", "0", "life"}, 8, "cellquilt-run: --out: '' is not a file name\n"},
      {{"-o", "", "0", "life"}, 8, "cellquilt-run: --out: '' is not a file name\n"},
      {{"--census", "", "0", "life"}, 8, "cellquilt-run: --census: '' is not a file name\n"},
      {{"--png", "", "0", "life"}, 8, "cellquilt-run: --png: '' is not a file name\n"},
      {{"--plot", "", "0", "life"}, 8, "cellquilt-run: --plot: '' is not a file name\n"},
      {{"--generations", "-1", "0", "life"}, 8, "cellquilt-run: --generations: '-1'"},
      {{"--generations=1e3", "0", "life"}, 8, "cellquilt-run: --generations: '1e3'"},
      {{"--generations", "18446744073709551616", "0", "life"}, 8, "cellquilt-run: --generations"},
      {{"--threads", "0", "0", "life"}, 8, "cellquilt-run: --threads: '0'"},
      {{"--scale", "65", "0", "life"}, 8, "cellquilt-run: --scale: '65'"},
      {{"--density", "1.5", "0", "life"}, 8, "cellquilt-run: --density: '1.5'"},
      {{"--density", "nan", "0", "life"}, 8, "cellquilt-run: --density: 'nan'"},
      // Numbers are digits alone, white space at neither end, no other base.
      {{"--density", " 0.5", "0", "life"}, 8, "cellquilt-run: --density: ' 0.5' is not a number from 0 to 1\n"},
      {{"--density", "0.5 ", "0", "life"}, 8, "cellquilt-run: --density: '0.5 ' is not a number from 0 to 1\n"},
      {{"--density", "0x1p-2", "0", "life"}, 8, "cellquilt-run: --density: '0x1p-2'"},
      {{"--density", "1e-1", "0", "life"}, 8, "cellquilt-run: --density: '1e-1'"},
      {{"--density", "+0.5", "0", "life"}, 8, "cellquilt-run: --density: '+0.5'"},
      {{"--density", "-0", "0", "life"}, 8, "cellquilt-run: --density: '-0'"},
      {{"--density", "0.5.", "0", "life"}, 8, "cellquilt-run: --density: '0.5.'"},
      {{"--density", ".", "0", "life"}, 8, "cellquilt-run: --density: '.'"},
      {{"--density", "inf", "0", "life"}, 8, "cellquilt-run: --density: 'inf'"},
      {{"--seed", " 1", "0", "life"}, 8, "cellquilt-run: --seed: ' 1'"},
      {{"--generations", "1 ", "0", "life"}, 8, "cellquilt-run: --generations: '1 '"},
      {{"--soup", "4x 4", "0", "life"}, 8, "cellquilt-run: --soup: '4x 4'"},
      {{"--scale", "+2", "0", "life"}, 8, "cellquilt-run: --scale: '+2'"},
      {{"--threads", "0x2", "0", "life"}, 8, "cellquilt-run: --threads: '0x2'"},
      {{"--soup", "0x5", "0", "life"}, 8, "cellquilt-run: --soup: '0x5'"},
      {{"--soup", "5", "0", "life"}, 8, "cellquilt-run: --soup: '5'"},
      {{"--torus", "2000000001x2", "0", "life"}, 8, "cellquilt-run: --torus: '2000000001x2' is not WxH with sides from 1 to 2000000000"},
      {{"--torus", "-4x4", "0", "life"}, 8, "cellquilt-run: --torus: '-4x4'"},
      {{"--pattern", "x.rle", "--soup", "4x4", "0", "life"}, 8, "cellquilt-run: --pattern and --soup"},
      {{"--torus", "4x4", "--plane", "0", "life"}, 8, "cellquilt-run: --torus and --plane"},
      {{"--soup", "300x300", "--torus", "256x256", "0", "life"}, 8, "cellquilt-run: the 300x300 soup does not fit"},
      {{"0", "3"}, 2, "Wrong rules-list format\n"},
      {{"0", "life,life,life,life,life,life,life,life,life,life,life,life"}, 3, "Too many rules\n"},
      {{"4", "life"}, 4, "Wrong mode\n"},
      {{"--", "-1", "life"}, 4, "Wrong mode\n"},
      {{"--rule-name", "bad name", "0", "life"}, 6, "Wrong rule name\n"},
      {{"--pattern", scratch.path("missing.rle"), "0", "life"}, 9, "cellquilt-run: " + scratch.path("missing.rle") + ": No such file"},
      {{"--pattern", scratch.dir, "0", "life"}, 9, "cellquilt-run: " + scratch.dir + ": Is a directory"},
      {{"--pattern", scratch.path("bad.rle"), "0", "life,seeds,B2"}, 10, "cellquilt-run: " + scratch.path("bad.rle") + ": line 2, column 2"},
      {{"--pattern", scratch.path("wide.rle"), "0", "life"}, 10, "cellquilt-run: " + scratch.path("wide.rle") + ": line 2"},
      // Refused at its first byte, not read to its end first.
      {{"--pattern", "/dev/zero", "0", "life"}, 10, "cellquilt-run: /dev/zero: line 1, column 1: no header line"},
      {{"--pattern", scratch.path("long.rle"), "0", ELEVEN}, 11,
       "cellquilt-run: the pattern takes 67108866 tiles of the plane, which with 11 rules need "},
      {{"--plane", "--soup", "2000000000x2000000000", "0", ELEVEN}, 11,
       "cellquilt-run: the soup takes 1953125000000000 tiles of the plane, which with 11 rules need "},
      {{"--torus", "2000000000x2000000000", "0", ELEVEN}, 11, "cellquilt-run: a 2000000000x2000000000 field of 11 rules needs"},
      {{"--out", scratch.path("no/such/folder.rle"), "0", "life"}, 5, "cellquilt-run: " + scratch.path("no/such/folder.rle") + ": No such file"},
      {{"--census", "/dev/full", "--out", out, "0", "life"}, 5, "cellquilt-run: /dev/full: No space left"},
      {{"--out", "/dev/full", "0", "life"}, 5, "cellquilt-run: /dev/full: No space left"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(shown_arguments(c.args));
    const ProgramResult run = run_quilt(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    if (c.status != 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 2 ? 2 : 1) << run.err;
    }
  }
  // Nothing was left behind: no output, no temporary file.
  EXPECT_EQ(scratch.files(), 3u);
}

// The warnings of cellquilt, and the run as the list reads.
TEST(Run, WarnsOfIsotropicNotationAndRunsTheRuleAsRead) {
  const ProgramResult run = run_quilt({"--soup", "16x16", "--generations", "5", "0", "life,B3/S2-i34q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.starts_with("warning: item 2 \"B3/S2-i34q\" reads as B3/S2: isotropic notation is not read\n"))
      << run.err;
  EXPECT_EQ(without_comments(run.out),
            without_comments(run_quilt({"--soup", "16x16", "--generations", "5", "0", "life,B3/S2"}).out));
}

TEST(Run, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = run_quilt({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("USAGE: cellquilt-run [OPTIONS] COLLISION-ACTION RULES-LIST\n", 0), 0u);
  EXPECT_NE(help.out.find("3 - left rule has priority for new cell, new cell has priority"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ProgramResult version = run_quilt({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "cellquilt-run " CELLQUILT_VERSION "\n");
}

// A density is one number however it is written, and a value too small
// for a double is no soup at all.
TEST(Run, ADensityWrittenAnyDecimalWayIsOneDensity) {
  const auto soup = [](const std::string& density) {
    const ProgramResult run = run_quilt({"--density", density, "--soup", "40x30", "--generations", "0", "0", "life"});
    EXPECT_EQ(run.status, 0) << density << ": " << run.err;
    return run.out;
  };
  const std::string half = soup("0.5");
  EXPECT_NE(half, soup("0.25"));
  for (const char* same : {".5", "0.50000", "00.5"}) EXPECT_EQ(soup(same), half) << same;
  const std::string all = soup("1");
  for (const char* same : {"1.", "1.0", "001"}) EXPECT_EQ(soup(same), all) << same;
  const std::string none = soup("0");
  // The comments give the density as read, in one way.
  EXPECT_EQ(none, "#C cellquilt-run 0 life\n#C soup 40x30, density 0, seed 1, generation 0\n"
                  "x = 40, y = 30, rule = B3/S23:T40,30\n!\n");
  EXPECT_EQ(soup("0." + std::string(400, '0') + "1"), none);
}

// A failed run leaves an existing output as it was, and no temporary file.
TEST(Run, AFailedRunLeavesExistingFilesAlone) {
  const Scratch scratch;
  const std::string out = scratch.path("field.rle"), census = scratch.path("census.csv");
  write_file(out, "old pattern\n");
  write_file(census, "old census\n");
  const ProgramResult run = run_quilt({"--out", out, "--census", census, "--plot", "/dev/full", "--generations", "3", "0", "life"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(read_file(out), "old pattern\n");
  EXPECT_EQ(read_file(census), "old census\n");
  EXPECT_EQ(scratch.files(), 2u);

  const ProgramResult good = run_quilt({"--out", out, "--census", census, "--generations", "3", "0", "life"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(without_comments(read_file(out)).rfind("x = 256, y = 256, rule = B3/S23:T256,256\n", 0), 0u);
  EXPECT_EQ(scratch.files(), 2u);
}

// The outputs of a small run, against which each place they go is read.
const std::vector<std::string> SMALL = {"--soup", "8x8", "--generations", "2", "0", "life"};

std::vector<std::string> small_run(std::vector<std::string> options) {
  options.insert(options.end(), SMALL.begin(), SMALL.end());
  return options;
}

std::string link_text(const std::string& name) {
  char text[4096];
  const ssize_t n = readlink(name.c_str(), text, sizeof text);
  return n < 0 ? "(no link)" : std::string(text, static_cast<size_t>(n));
}

size_t entries_below(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::recursive_directory_iterator(dir), {}));
}

struct Link {
  std::string name, to;  // the link's name in the scratch folder, and its text
};

struct LinkCase {
  std::string description;
  std::vector<std::string> folders;
  std::vector<Link> links;
  std::string out;      // given to --out
  std::string written;  // the file the pattern must reach, made beforehand unless new
  bool new_file;
};

// A link is written through: the file it names gets the pattern, by a
// rename beside that file, and the link stays the link it was.
TEST(Run, WritesThroughALinkToTheFileItNames) {
  const std::string rle = run_quilt(SMALL).out;
  const LinkCase cases[] = {
      {"a link beside its file", {}, {{"link.rle", "real.rle"}}, "link.rle", "real.rle", false},
      {"a link into another folder", {"a", "b"}, {{"a/link.rle", "../b/real.rle"}}, "a/link.rle", "b/real.rle", false},
      {"a chain of links", {"b"}, {{"one.rle", "two.rle"}, {"two.rle", "b/real.rle"}}, "one.rle", "b/real.rle", false},
      {"a link to a file not there yet", {}, {{"link.rle", "new.rle"}}, "link.rle", "new.rle", true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.description);
    const Scratch scratch;
    for (const std::string& folder : c.folders) std::filesystem::create_directory(scratch.path(folder));
    if (!c.new_file) write_file(scratch.path(c.written), "old pattern\n");
    for (const Link& link : c.links) ASSERT_EQ(symlink(link.to.c_str(), scratch.path(link.name).c_str()), 0);
    const ProgramResult run = run_quilt(small_run({"--out", scratch.path(c.out)}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(scratch.path(c.written)), rle);
    for (const Link& link : c.links) EXPECT_EQ(link_text(scratch.path(link.name)), link.to) << link.name;
    EXPECT_EQ(entries_below(scratch.dir), c.folders.size() + c.links.size() + 1);
  }
}

struct DescriptorCase {
  std::string description;
  std::string out;  // given to --out: a name in the scratch folder, or an absolute name
  bool link;        // `out` is made as a link to /proc/self/fd/1
  bool into_file;   // standard output is a file of the scratch folder, opened to append, else a pipe
};

// A name of the program's own standard output is written through it, as
// the shell opened it: the file behind it is neither replaced nor emptied,
// and the link stays.
TEST(Run, WritesANameOfStandardOutputWhereStandardOutputGoes) {
  const std::string rle = run_quilt(SMALL).out;
  const DescriptorCase cases[] = {
      {"a link to /proc/self/fd/1, standard output a file", "stdout", true, true},
      {"a link to /proc/self/fd/1, standard output a pipe", "stdout", true, false},
      {"/proc/self/fd/1, standard output a file", "/proc/self/fd/1", false, true},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.description);
    const Scratch scratch;
    const std::string out = c.link ? scratch.path(c.out) : c.out;
    if (c.link) {
      ASSERT_EQ(symlink("/proc/self/fd/1", out.c_str()), 0);
    }
    ProgramStart start;
    const std::string redirected = scratch.path("redirected.rle");
    write_file(redirected, "#C before\n");
    if (c.into_file) start.stdout_fd = open(redirected.c_str(), O_WRONLY | O_APPEND);
    RunningProgram program = start_program(CELLQUILT_RUN_BINARY, small_run({"--out", out}), start);
    if (c.into_file) close(start.stdout_fd);
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(c.into_file ? read_file(redirected) : run.out, c.into_file ? "#C before\n" + rle : rle);
    if (c.link) {
      EXPECT_EQ(link_text(out), "/proc/self/fd/1");
    }
    EXPECT_EQ(scratch.files(), size_t{c.link} + 1);
  }
}

struct ModeCase {
  std::string description;
  mode_t mode;          // of the file written
  bool other_user;      // run as nobody, not as root
  bool owned_by_other;  // the file belongs to nobody
  mode_t folder_mode;   // of the folder that holds the file
  int status;
  std::string err;  // after the file's name
  bool written;
  bool same_inode;  // written in place
};

// A replaced file keeps its mode and owner; what > could not open for
// writing is refused, and a file that only the folder keeps from being
// replaced is written in place, as > writes it.
TEST(Run, ReplacesOnlyWhatARedirectionCouldWriteAndKeepsItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as root and as nobody";
  constexpr int NOBODY = 65534;
  ProgramStart as_nobody;
  as_nobody.user = NOBODY;
  RunningProgram probe = start_program(CELLQUILT_RUN_BINARY, {"--version"}, as_nobody);
  if (finish_program(probe).status != 0) GTEST_SKIP() << "nobody cannot run the build";
  const std::string rle = run_quilt(SMALL).out;
  const ModeCase cases[] = {
      {"root replaces a file of mode 0640, which keeps it", 0640, false, false, 0755, 0, "", true, false},
      {"root writes a file of mode 0444, as > lets root", 0444, false, false, 0755, 0, "", true, false},
      {"root replaces a file of nobody's, which stays nobody's", 0600, false, true, 0755, 0, "", true, false},
      {"nobody may not write a file of mode 0444 in a folder they may write", 0444, true, false, 0777, 5,
       ": Permission denied\n", false, false},
      {"nobody writes a file they may write in a folder they may not, in place", 0666, true, false, 0755, 0, "", true,
       true},
      {"nobody writes root's file of mode 0666 in a sticky folder, which lets only root replace it, in place", 0666,
       true, false, 01777, 0, "", true, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.description);
    const Scratch scratch;
    ASSERT_EQ(chmod(scratch.dir.c_str(), 0755), 0);
    const std::string folder = scratch.path("folder"), file = folder + "/field.rle";
    ASSERT_EQ(mkdir(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    write_file(file, "old pattern\n");
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (c.owned_by_other) {
      ASSERT_EQ(chown(file.c_str(), NOBODY, NOBODY), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    RunningProgram program =
        start_program(CELLQUILT_RUN_BINARY, small_run({"--out", file}), c.other_user ? as_nobody : ProgramStart{});
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err, "cellquilt-run: " + file + c.err);
    }
    EXPECT_EQ(read_file(file), c.written ? rle : "old pattern\n");
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode || !c.written);
    EXPECT_EQ(entries_below(scratch.dir), 2u);
  }
}

struct InPlaceCase {
  std::string description;
  bool existing;
  bool census_fails;
  int status;
  size_t entries;  // in the scratch folder afterwards
};

// A name so long that no temporary name fits beside it is written in
// place, as > writes it; a file made so is removed when the run fails.
TEST(Run, WritesInPlaceWhereNoTemporaryNameFits) {
  const std::string rle = run_quilt(SMALL).out;
  const InPlaceCase cases[] = {
      {"a new name", false, false, 0, 1},
      {"a new name, and another output that cannot be made", false, true, 5, 0},
      {"an existing file", true, false, 0, 1},
  };
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.description);
    const Scratch scratch;
    const std::string out = scratch.path(std::string(250, 'f'));
    struct stat before {};
    if (c.existing) {
      write_file(out, "old pattern\n");
      ASSERT_EQ(stat(out.c_str(), &before), 0);
    }
    std::vector<std::string> options = {"--out", out};
    if (c.census_fails) options.insert(options.end(), {"--census", scratch.path("no/such/folder.csv")});
    const ProgramResult run = run_quilt(small_run(options));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(entries_below(scratch.dir), c.entries);
    struct stat after {};
    if (c.status == 0) {
      EXPECT_EQ(read_file(out), rle);
      ASSERT_EQ(stat(out.c_str(), &after), 0);
      if (c.existing) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
    }
  }
}

struct ClosedCase {
  std::vector<int> closed;
  std::vector<std::string> options;  // CENSUS and OUT stand for files of the scratch folder
  int status;
  std::string err;  // the whole of standard error, where it is open
  std::vector<std::string> files;  // what the scratch folder then holds
};

// A standard descriptor closed by the caller stays closed for the run: no
// output takes its number, and using it fails as on a closed descriptor.
TEST(Run, AStandardDescriptorClosedAtTheStartStaysClosed) {
  const auto with_run = [](std::vector<std::string> options) {
    options.insert(options.end(), {"--generations", "2", "0", "life"});
    return options;
  };
  const Scratch reference_folder;
  const ProgramResult reference = run_quilt(with_run({"--census", reference_folder.path("census.csv")}));
  ASSERT_EQ(reference.status, 0);
  const std::string census = read_file(reference_folder.path("census.csv"));
  const ClosedCase cases[] = {
      {{1}, {"--census", "CENSUS"}, 5, "cellquilt-run: standard output: Bad file descriptor\n", {}},
      {{0, 1, 2}, {"--out", "OUT", "--census", "CENSUS"}, 0, "", {"census.csv", "out.rle"}},
      {{0}, {"--pattern", "-", "--out", "OUT"}, 9, "cellquilt-run: standard input: Bad file descriptor\n", {}},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(shown_arguments(c.options));
    const Scratch scratch;
    std::vector<std::string> options = c.options;
    for (std::string& option : options) {
      if (option == "CENSUS") option = scratch.path("census.csv");
      if (option == "OUT") option = scratch.path("out.rle");
    }
    ProgramStart start;
    start.closed = c.closed;
    RunningProgram program = start_program(CELLQUILT_RUN_BINARY, with_run(options), start);
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, c.status);
    if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scratch.files(), c.files.size());
    for (const std::string& name : c.files)
      EXPECT_EQ(read_file(scratch.path(name)), name == "out.rle" ? reference.out : census) << name;
  }
}

struct SignalCase {
  std::string description;
  int signal;          // sent to the program; 0 closes the census's reader instead
  bool ignore_sigpipe;
  int status;
};

// Whether the program wrote into the FIFO, as it does only once the run
// has started and every output is open; false when it ended before.
bool wait_for_census(int fifo, pid_t pid) {
  for (;;) {
    pollfd ready{fifo, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) return true;
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
      return false;
  }
}

// A signal that ends the run removes its temporary files first, and the
// run still ends by that signal. The census goes into a FIFO, so that the
// run is known to be under way.
TEST(Run, ASignalRemovesTheTemporaryFilesAndStillEndsTheRun) {
  const SignalCase cases[] = {
      {"SIGINT", SIGINT, false, 128 + SIGINT},
      {"SIGTERM", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, false, 128 + SIGHUP},
      {"SIGPIPE", SIGPIPE, false, 128 + SIGPIPE},
      {"the census's reader gone", 0, false, 128 + SIGPIPE},
      {"the census's reader gone, SIGPIPE ignored", 0, true, 5},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.description);
    const Scratch scratch;
    const std::string out = scratch.path("field.rle"), fifo = scratch.path("census.fifo");
    write_file(out, "old pattern\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ProgramStart start;
    start.ignore_sigpipe = c.ignore_sigpipe;
    RunningProgram program = start_program(
        CELLQUILT_RUN_BINARY,
        {"--out", out, "--census", fifo, "--plot", scratch.path("census.svg"), "--soup", "64x64", "--generations",
         "18446744073709551615", "0", "life"},
        start);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(wait_for_census(reader, program.pid));
    if (c.signal) kill(program.pid, c.signal);
    close(reader);
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 5) {
      EXPECT_EQ(run.err, "cellquilt-run: " + fifo + ": Broken pipe\n");
    }
    EXPECT_EQ(read_file(out), "old pattern\n");
    EXPECT_EQ(scratch.files(), 2u);
  }
}

// Two outputs into one file would overwrite or mix each other: refused,
// however the names reach the file, before anything is written.
TEST(Run, RefusesTwoOutputsNamingOneFile) {
  const Scratch scratch;
  const std::string out = scratch.path("out.rle");
  write_file(out, "old pattern\n");
  ASSERT_EQ(link(out.c_str(), scratch.path("hard.rle").c_str()), 0);
  ASSERT_EQ(symlink("out.rle", scratch.path("link.rle").c_str()), 0);
  ASSERT_EQ(symlink("new.rle", scratch.path("new-link.rle").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.path("folder").c_str(), 0755), 0);
  const RefusalCase cases[] = {
      {{"-o", out, "--census", out}, 8, "cellquilt-run: --census and --out name one file\n"},
      {{"--out", out, "--plot", scratch.dir + "/folder/../out.rle"}, 8,
       "cellquilt-run: --plot and --out name one file\n"},
      {{"--census", scratch.path("link.rle"), "--png", out}, 8, "cellquilt-run: --png and --census name one file\n"},
      {{"--out", scratch.path("hard.rle"), "--plot", out}, 8, "cellquilt-run: --plot and --out name one file\n"},
      {{"--out", scratch.path("new-link.rle"), "--census", scratch.path("folder/../new.rle")}, 8,
       "cellquilt-run: --census and --out name one file\n"},
      {{"--census", "-"}, 8, "cellquilt-run: --census and the pattern's standard output name one file\n"},
      {{"--plot", "/proc/self/fd/1"}, 8, "cellquilt-run: --plot and the pattern's standard output name one file\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(shown_arguments(c.args));
    const ProgramResult run = run_quilt(small_run(c.args));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(read_file(out), "old pattern\n");
  EXPECT_EQ(entries_below(scratch.dir), 5u);

  // A character device takes one output after another: a null device of
  // the scratch folder's own, where one can be made.
  const std::string null = scratch.path("null");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device can be made here";
  const ProgramResult run = run_quilt(small_run({"--census", null, "--plot", null}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, run_quilt(SMALL).out);
}

// The cells of an RLE text as rows of state numbers, for comparisons.
struct Cells {
  uint32_t width = 0, height = 0;
  std::vector<int> states;
};

// A plain reading of the RLE that the programs write.
Cells read_rle(const std::string& text) {
  Cells cells;
  std::istringstream lines(text);
  std::string line, body;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (cells.width == 0 && line[0] == 'x') {
      std::sscanf(line.c_str(), "x = %u, y = %u", &cells.width, &cells.height);
      cells.states.assign(size_t{cells.width} * cells.height, 0);
      continue;
    }
    body += line;
    if (line.find('!') != std::string::npos) break;
  }
  uint32_t x = 0, y = 0, run = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      run = run * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    const uint32_t n = run ? run : 1;
    run = 0;
    if (c == '!') break;
    if (c == '$') {
      y += n;
      x = 0;
      continue;
    }
    const int state = c == '.' || c == 'b' ? 0 : c == 'o' ? 1 : c - 'A' + 1;
    for (uint32_t k = 0; k < n; ++k, ++x) cells.states.at(size_t{y} * cells.width + x) = state;
  }
  return cells;
}

std::vector<std::vector<uint64_t>> census_rows(const std::string& csv) {
  std::vector<std::vector<uint64_t>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<uint64_t> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::stoull(field));
    rows.push_back(row);
  }
  return rows;
}

TEST(Run, CensusRowsCountTheCellsOfEachGeneration) {
  const Scratch scratch;
  const std::string census = scratch.path("census.csv");
  const std::vector<std::string> soup = {"--soup", "40x30", "--seed", "9", "2", THREE};
  std::vector<std::string> args = {"--census", census, "--generations", "12"};
  args.insert(args.end(), soup.begin(), soup.end());
  const ProgramResult run = run_quilt(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = read_file(census);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "generation,empty,life,B36/S23,B3678/S34678");
  const auto rows = census_rows(csv);
  ASSERT_EQ(rows.size(), 13u);
  for (uint64_t g : {0u, 1u, 5u, 12u}) {
    SCOPED_TRACE(g);
    std::vector<std::string> at = {"--generations", std::to_string(g)};
    at.insert(at.end(), soup.begin(), soup.end());
    const Cells cells = read_rle(run_quilt(at).out);
    std::vector<uint64_t> expected(5, 0);
    expected[0] = g;
    for (int s : cells.states) ++expected[1 + s];
    EXPECT_EQ(rows[g], expected);
  }
  // The summary names the final counts and the leader.
  EXPECT_NE(run.err.find("leader: "), std::string::npos) << run.err;
}

// A pattern saved on the plane and read again keeps its place and its
// generation, as Golly's #CXRLE line keeps them: two runs of 30
// generations end as one run of 60, and the second run's census and
// summary go on from generation 30.
TEST(Run, APlanePatternSavedAndReadAgainKeepsItsPlaceAndGeneration) {
  const Scratch scratch;
  const std::string glider = scratch.path("glider.rle"), half = scratch.path("half.rle");
  const std::string census = scratch.path("census.csv");
  write_file(glider, "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
  const ProgramResult whole = run_quilt({"--pattern", glider, "--generations", "60", "0", "life"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "#CXRLE Pos=15,15 Gen=60\n#C cellquilt-run 0 life\n#C pattern, generation 60\n"
                       "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
  const ProgramResult first = run_quilt({"--pattern", glider, "--generations", "30", "-o", half, "0", "life"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(read_file(half).starts_with("#CXRLE Pos=7,8 Gen=30\n")) << read_file(half);
  const ProgramResult second =
      run_quilt({"--pattern", half, "--generations", "30", "--census", census, "0", "life"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, whole.out);
  EXPECT_TRUE(second.err.starts_with("cellquilt-run: 30 generations, from generation 30 to 60, on the plane"))
      << second.err;
  const auto rows = census_rows(read_file(census));
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows.front().front(), 30u);
  EXPECT_EQ(rows.back().front(), 60u);

  // A place far from the origin and a generation far on come back as they
  // were; a run that would count past the largest generation is refused.
  const std::string far = scratch.path("far.rle");
  const std::string far_text = "#CXRLE Pos=-123456789012,987 Gen=999999999999999999\nx = 2, y = 1, rule = B3/S23\n2o!\n";
  write_file(far, far_text);
  EXPECT_EQ(without_comments(run_quilt({"--pattern", far, "--generations", "0", "0", "life"}).out), far_text);
  const ProgramResult past = run_quilt({"--pattern", far, "--generations", "18446744073709551615", "0", "life"});
  EXPECT_EQ(past.status, 8);
  EXPECT_TRUE(past.err.starts_with("cellquilt-run: --generations: ")) << past.err;
  // On a torus the pattern is placed as Golly places it, so no place is
  // written, but the generation goes on.
  write_file(far, "#CXRLE Pos=-1,-1 Gen=7\nx = 2, y = 1, rule = B3/S23:T4,4\n2o!\n");
  ASSERT_EQ(run_quilt({"--pattern", far, "--generations", "2", "--census", census, "0", "life"}).status, 0);
  EXPECT_EQ(census_rows(read_file(census)).front().front(), 7u);
}

TEST(Run, EveryThreadCountAndEverySeedGiveTheirOwnSameOutput) {
  const Scratch scratch;
  std::string first;
  // Empty: as many threads as the process has cores.
  for (const std::string threads : {"1", "2", "5", "16", ""}) {
    SCOPED_TRACE(threads);
    const std::string census = scratch.path("census-" + threads + ".csv");
    std::vector<std::string> args = {"--soup", "300x200", "--census", census, "--generations", "30", "3", ELEVEN};
    if (!threads.empty()) args.insert(args.begin(), {"--threads", threads});
    const ProgramResult run = run_quilt(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string output = run.out + read_file(census);
    if (first.empty()) first = output;
    EXPECT_EQ(output, first);
  }
  const ProgramResult seed2 = run_quilt({"--soup", "300x200", "--seed", "2", "--generations", "0", "3", ELEVEN});
  const ProgramResult seed1 = run_quilt({"--soup", "300x200", "--generations", "0", "3", ELEVEN});
  EXPECT_NE(seed1.out, seed2.out);
  EXPECT_EQ(seed1.out, run_quilt({"--soup", "300x200", "--seed", "1", "--generations", "0", "3", ELEVEN}).out);

  // Density 0 gives an empty torus, density 1 a full one.
  const Cells none = read_rle(run_quilt({"--soup", "20x10", "--density", "0", "--generations", "0", "0", THREE}).out);
  const Cells full = read_rle(run_quilt({"--soup", "20x10", "--density", "1", "--generations", "0", "0", THREE}).out);
  EXPECT_EQ(std::count(none.states.begin(), none.states.end(), 0), 200);
  EXPECT_EQ(std::count(full.states.begin(), full.states.end(), 0), 0);
}

TEST(Run, APatternRunForNoGenerationsComesBackUnchanged) {
  const Scratch scratch;
  const std::string soup = run_quilt({"--soup", "70x33", "--generations", "0", "1", ELEVEN}).out;
  write_file(scratch.path("soup.rle"), soup);
  EXPECT_EQ(without_comments(run_quilt({"--pattern", scratch.path("soup.rle"), "--generations", "0", "1", ELEVEN}).out),
            without_comments(soup));
  // A smaller pattern sits in the middle of a larger torus, as in Golly.
  write_file(scratch.path("dot.rle"), "x = 1, y = 1\nA!\n");
  const ProgramResult dot = run_quilt({"--pattern", scratch.path("dot.rle"), "--torus", "5x3", "--generations", "0", "0", "life"});
  EXPECT_EQ(without_comments(dot.out), "x = 5, y = 3, rule = B3/S23:T5,3\n$2bo!\n");
}

// A quilt of one rule is that rule, which Golly opens by its B/S notation
// with no rule file; a rule file carried along needs a name it can be
// saved under.
TEST(Run, AQuiltOfOneRuleIsNamedAsGollyNamesTheRule) {
  const struct {
    std::vector<std::string> options;
    std::string list;
    int status;
    std::string header;
  } cases[] = {
      {{}, "life", 0, "x = 4, y = 4, rule = B3/S23:T4,4\n"},
      {{}, "23/36", 0, "x = 4, y = 4, rule = B36/S23:T4,4\n"},
      {{}, "s23b3", 0, "x = 4, y = 4, rule = B3/S23:T4,4\n"},
      {{}, "seeds", 0, "x = 4, y = 4, rule = B2/S:T4,4\n"},
      // Golly takes no count of 9, which no cell has.
      {{}, "B39/S2389", 0, "x = 4, y = 4, rule = B3/S238:T4,4\n"},
      {{}, "life,seeds", 0, "x = 4, y = 4, rule = Quilt:T4,4\n"},
      {{"--rule-name", "Mine"}, "life", 0, "x = 4, y = 4, rule = Mine:T4,4\n"},
      {{"--rule-name", "B3/S23"}, "life", 0, "x = 4, y = 4, rule = B3/S23:T4,4\n"},
      {{"--embed-rule"}, "life", 0, "x = 4, y = 4, rule = Quilt:T4,4\n"},
      {{"--embed-rule", "--rule-name", "B3/S23"}, "life", 6, ""},
      {{"--rule-name", "B3/S23"}, "life,seeds", 6, ""},
      {{"--rule-name", "B36/S23"}, "life", 6, ""},
      {{"--rule-name", "b3/s23"}, "life", 6, ""},
      {{"--rule-name", ""}, "life", 6, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--soup", "4x4", "--generations", "1", "0", c.list});
    SCOPED_TRACE(shown_arguments(args));
    const ProgramResult run = run_quilt(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string field = without_comments(run.out);
    EXPECT_EQ(field.substr(0, field.find('\n') + 1), c.header);
    if (c.status == 6) {
      EXPECT_EQ(run.err, "Wrong rule name\n");
    }
  }
}

TEST(Run, EmbedsTheRuleFileAfterThePattern) {
  const ProgramResult run =
      run_quilt({"--embed-rule", "--rule-name", "Mix", "--soup", "8x8", "--generations", "2", "1", THREE});
  ASSERT_EQ(run.status, 0) << run.err;
  const ProgramResult rule = run_program(CELLQUILT_GOLLY_BINARY, {"1", THREE, "Mix"});
  const size_t end = run.out.find("!\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(run.out.substr(end + 2), rule.out);
  EXPECT_EQ(without_comments(run.out).rfind("x = 8, y = 8, rule = Mix:T8,8\n", 0), 0u);
}

// A thread that cannot start means fewer threads; an allocation that fails
// means the same output, or "Out of memory" and status 7 with no output
// file left behind, not even a temporary one.
TEST(Run, ThreadsAndMemoryThatCannotBeHad) {
  const std::vector<std::string> args = {"--threads", "4", "--soup", "64x48", "--generations", "20", "2", THREE};
  const ProgramResult reference = run_quilt(args);
  ASSERT_EQ(reference.status, 0);
  for (const char* after : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("threads failing after ") + after);
    const ProgramResult run =
        run_program(CELLQUILT_RUN_BINARY, args, with_faults({std::string("CELLQUILT_FAIL_THREADS_AFTER=") + after}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
  }

  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer allocates past the fault library";
  const Scratch scratch;
  std::vector<std::string> with_census = args;
  with_census.insert(with_census.begin(), {"--census", scratch.path("census.csv"), "--plot", scratch.path("c.svg")});
  char count_path[] = "/tmp/cellquilt-test-allocations-XXXXXX";
  close(mkstemp(count_path));
  const ProgramResult counted = run_program(CELLQUILT_RUN_BINARY, with_census,
                                            with_faults({std::string("CELLQUILT_COUNT_ALLOCATIONS=") + count_path}));
  ASSERT_EQ(counted.status, 0) << counted.err;
  long allocations = 0;
  std::ifstream(count_path) >> allocations;
  unlink(count_path);
  ASSERT_GT(allocations, 0);
  int refused = 0;
  for (long n = 0; n < allocations; n += std::max(1L, allocations / 300)) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
    std::filesystem::remove_all(scratch.dir);
    std::filesystem::create_directory(scratch.dir);
    const ProgramResult run = run_program(CELLQUILT_RUN_BINARY, with_census,
                                          with_faults({"CELLQUILT_FAIL_ALLOCATION=" + std::to_string(n)}));
    if (run.status == 0) {
      ASSERT_EQ(run.out, reference.out);
      EXPECT_EQ(scratch.files(), 2u);
    } else {
      ASSERT_EQ(run.status, 7) << run.err;
      ASSERT_EQ(run.err, "Out of memory\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(scratch.files(), 0u);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

// Under a limit on the address space, a field is refused up front with
// status 11 wherever the run could not have its memory: what the field,
// the step and the threads' stacks take is counted, so no size between
// fitting and being refused runs out later with status 7.
TEST(Run, AFieldBeyondTheMemoryIsRefusedBeforeTheRun) {
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  ProgramEnvironment limited;
  limited.address_space_limit = size_t{300} << 20;
  int written = 0, refused = 0;
  for (const char* threads : {"1", "8"}) {
    for (unsigned side = 10000; side <= 24000; side += 400) {
      const std::string torus = std::to_string(side) + "x" + std::to_string(side);
      SCOPED_TRACE(torus + " with " + threads + " threads");
      const ProgramResult run = run_program(CELLQUILT_RUN_BINARY,
                                            {"--threads", threads, "--torus", torus, "--soup", "10x10",
                                             "--generations", "3", "-o", "/dev/null", "0", "life,seeds,life"},
                                            limited);
      if (run.status == 0) {
        ++written;
      } else {
        EXPECT_EQ(run.status, 11) << run.err;
        EXPECT_TRUE(run.err.starts_with("cellquilt-run: a " + torus + " field of 3 rules needs ")) << run.err;
        ++refused;
      }
    }
  }
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
}

// The picture has the torus's size times the scale, and the chart a line
// for each rule.
TEST(Run, DrawsThePictureAndTheChart) {
  const Scratch scratch;
  const std::string png = scratch.path("field.png"), svg = scratch.path("census.svg");
  const ProgramResult run =
      run_quilt({"--soup", "30x20", "--png", png, "--scale", "3", "--plot", svg, "--generations", "5", "2", THREE});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string picture = read_file(png);
  ASSERT_GE(picture.size(), 24u);
  EXPECT_EQ(picture.substr(1, 3), "PNG");
  const auto be32 = [&picture](size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(picture[at + k]);
    return v;
  };
  EXPECT_EQ(be32(16), 90u);
  EXPECT_EQ(be32(20), 60u);
  const std::string chart = read_file(svg);
  size_t lines = 0;
  for (size_t at = chart.find("<polyline"); at != std::string::npos; at = chart.find("<polyline", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u);
}

// bgolly runs the same start, from the RLE cellquilt-run writes, for the
// same number of generations; the live cells must be the same, cell for
// cell, wherever each program puts its box.
Cells live_cells(const Cells& all) {
  uint32_t x0 = all.width, y0 = all.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < all.height; ++y)
    for (uint32_t x = 0; x < all.width; ++x)
      if (all.states[size_t{y} * all.width + x]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  Cells box;
  // bgolly writes an empty field as x = 0, y = 0.
  if (all.states.empty() || x0 > x1) return box;
  box.width = x1 - x0 + 1;
  box.height = y1 - y0 + 1;
  for (uint32_t y = y0; y <= y1; ++y)
    for (uint32_t x = x0; x <= x1; ++x) box.states.push_back(all.states[size_t{y} * all.width + x]);
  return box;
}

struct GollyCase {
  std::string list;
  bool plane;
  int generations;
};

TEST(Run, FinalPatternsMatchGollyCellForCell) {
  const std::string bgolly = find_program("bgolly");
  if (bgolly.empty()) GTEST_SKIP() << "bgolly not found: install Debian's golly package";
  const Scratch scratch;
  const GollyCase cases[] = {
      {"life", false, 200}, {"life", true, 150},  {THREE, false, 300},
      {THREE, true, 120},   {ELEVEN, false, 60},  {ELEVEN, true, 40},
  };
  for (const GollyCase& c : cases) {
    for (int action = 0; action <= 3; ++action) {
      SCOPED_TRACE(c.list + (c.plane ? " plane" : " torus") + " action " + std::to_string(action));
      const std::string a = std::to_string(action);
      const std::string rule = run_program(CELLQUILT_GOLLY_BINARY, {a, c.list, "Quilt"}).out;
      write_file(scratch.path("Quilt.rule"), rule);
      std::vector<std::string> args = {"--soup", "96x64", "--seed", std::to_string(action + 3), "--generations", "0"};
      if (c.plane) args.push_back("--plane");
      args.push_back(a);
      args.push_back(c.list);
      write_file(scratch.path("start.rle"), run_quilt(args).out);

      args = {"--pattern", scratch.path("start.rle"), "--generations", std::to_string(c.generations), "--threads", "3", a,
              c.list};
      const ProgramResult ours = run_quilt(args);
      ASSERT_EQ(ours.status, 0) << ours.err;
      const std::string golly_out = scratch.path("golly.rle");
      unlink(golly_out.c_str());
      const ProgramResult golly = run_program(bgolly, {"-q", "-q", "-a", "RuleLoader", "-s", scratch.dir + "/", "-m",
                                                       std::to_string(c.generations), "-o", golly_out,
                                                       scratch.path("start.rle")});
      ASSERT_EQ(golly.status, 0) << golly.err;
      const Cells mine = live_cells(read_rle(ours.out)), theirs = live_cells(read_rle(read_file(golly_out)));
      EXPECT_EQ(mine.width, theirs.width);
      EXPECT_EQ(mine.height, theirs.height);
      EXPECT_TRUE(mine.states == theirs.states);
    }
  }
}

// The RLE opens with `#C` lines that say where the field came from, after
// Golly's #CXRLE line as Golly orders them; bgolly reads every such file,
// and so does --pattern, whose own RLE then says it came from a pattern.
TEST(Run, TheRleSaysWhereTheFieldCameFrom) {
  const std::string bgolly = find_program("bgolly");
  const Scratch scratch;
  const std::string long_list = "life,B3/S23" + std::string(1500, 'x');
  const struct {
    std::vector<std::string> args;
    std::string first;     // the #CXRLE line, or empty on a torus
    std::string comments;  // the #C lines
  } cases[] = {
      {{"--soup", "8x6", "--density", ".25", "--seed", "7", "--generations", "3", "2", "life,B36/S23"},
       "",
       "#C cellquilt-run 2 life,B36/S23\n#C soup 8x6, density 0.25, seed 7, generation 3\n"},
      {{"--soup", "30x20", "--plane", "--generations", "4", "1", THREE},
       "#CXRLE Pos=",
       "#C cellquilt-run 1 " + THREE + "\n#C soup 30x20, density 0.5, seed 1, generation 4\n"},
      // The action as read, never the text as given.
      {{"--soup", "5x5", "--density", "1", "--seed", "18446744073709551615", "--generations", "0", "--", " +3x", "life"},
       "",
       "#C cellquilt-run 3 life\n#C soup 5x5, density 1, seed 18446744073709551615, generation 0\n"},
      // What an item holds besides its rule is only text in a comment.
      {{"--soup", "9x9", "--generations", "1", "0", "life, B36/S23!$#C x = 1,B3/S23\xc3\xa9"},
       "",
       "#C cellquilt-run 0 life, B36/S23!$#C x = 1,B3/S23\xc3\xa9\n#C soup 9x9, density 0.5, seed 1, generation 1\n"},
      // A list too long for one comment line goes on over the next.
      {{"--soup", "6x6", "--generations", "2", "0", long_list},
       "",
       "#C cellquilt-run 0 " + long_list.substr(0, 1000) + "\n#C " + long_list.substr(1000) +
           "\n#C soup 6x6, density 0.5, seed 1, generation 2\n"},
  };
  // The lines between the #CXRLE line, if any, and the header.
  const auto comments_of = [](const std::string& rle) {
    const size_t from = rle.starts_with("#CXRLE") ? rle.find('\n') + 1 : 0;
    return rle.substr(from, rle.find("\nx = ") + 1 - from);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown_arguments(c.args));
    const ProgramResult run = run_quilt(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(c.first + (c.first.empty() ? "#C " : ""))) << run.out;
    EXPECT_EQ(comments_of(run.out), c.comments);
    const std::string path = scratch.path("field.rle");
    write_file(path, run.out);

    // Read again for more generations: the same field, now from a pattern.
    std::vector<std::string> again = {"--pattern", path, "--generations", "2"};
    again.insert(again.end(), c.args.end() - 2, c.args.end());
    const ProgramResult read = run_quilt(again);
    ASSERT_EQ(read.status, 0) << read.err;
    // On a torus the RLE carries no generation (no #CXRLE line), so the
    // pattern's run counts from 0, as Golly's does.
    const size_t last = c.comments.rfind("#C ");
    const std::string generation = c.comments.substr(c.comments.rfind(' ', c.comments.size() - 2) + 1);
    const std::string next = std::to_string((c.first.empty() ? 0 : std::stoull(generation)) + 2);
    EXPECT_EQ(comments_of(read.out), c.comments.substr(0, last) + "#C pattern, generation " + next + "\n");

    if (bgolly.empty()) continue;
    const std::string action = c.args[c.args.size() - 2];
    write_file(scratch.path("Quilt.rule"), run_program(CELLQUILT_GOLLY_BINARY, {action, c.args.back(), "Quilt"}).out);
    const std::string golly_out = scratch.path("golly.rle");
    unlink(golly_out.c_str());
    const ProgramResult golly = run_program(
        bgolly, {"-q", "-q", "-a", "RuleLoader", "-s", scratch.dir + "/", "-m", next, "-o", golly_out, path});
    ASSERT_EQ(golly.status, 0) << golly.err;
    const Cells mine = live_cells(read_rle(read.out)), theirs = live_cells(read_rle(read_file(golly_out)));
    EXPECT_EQ(mine.width, theirs.width);
    EXPECT_EQ(mine.height, theirs.height);
    EXPECT_TRUE(mine.states == theirs.states);
  }
}

}  // namespace
