// The rule of trust for the files the facility opens, tried as another
// local user would: `nobody` plants links, files and FIFOs in the folders
// that it may write, and a program of root's traces there. Nothing is
// written or read through what another user planted, one warning names the
// rule that refused it, and the lines go where they went before. Needs
// root, to be root and have a second user at hand (setpriv).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "endtoend/EndToEnd.h"
#include "support/ChildProcess.h"
#include "support/ChildTexts.h"

namespace {

namespace fs = std::filesystem;
using qimtest::ChildResult;
using Strings = std::vector<std::string>;

const char kSetpriv[] = "/usr/bin/setpriv";

// The second user, nobody, and its group, nogroup; false when either is
// missing.
bool SecondUser(uid_t& user, gid_t& group) {
  char buffer[4096];
  struct passwd account {};
  struct passwd* foundAccount = nullptr;
  struct group team {};
  struct group* foundTeam = nullptr;
  if (getpwnam_r("nobody", &account, buffer, sizeof buffer, &foundAccount) !=
          0 ||
      foundAccount == nullptr) {
    return false;
  }
  user = account.pw_uid;
  if (getgrnam_r("nogroup", &team, buffer, sizeof buffer, &foundTeam) != 0 ||
      foundTeam == nullptr) {
    return false;
  }
  group = team.gr_gid;
  return true;
}

uid_t NobodyUser() {
  uid_t user = 0;
  gid_t group = 0;
  SecondUser(user, group);
  return user;
}

gid_t NobodyGroup() {
  uid_t user = 0;
  gid_t group = 0;
  SecondUser(user, group);
  return group;
}

// Why the trust rule cannot be tried here, or empty when it can.
std::string WhyNoSecondUser() {
  if (geteuid() != 0) return "only root can act as a second user (nobody)";
  if (access(kSetpriv, X_OK) != 0) return "setpriv (util-linux) is missing";
  uid_t user = 0;
  gid_t group = 0;
  if (!SecondUser(user, group)) {
    return "there is no user nobody with a group nogroup";
  }
  // A build folder inside a folder of root's own (mode 0700, as mktemp
  // makes them) holds programs that nobody cannot start.
  static const bool nobodyRunsThem =
      qimtest::RunChild(kSetpriv,
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         qimtest::TraceChildPath(), "stream"},
                        {"QIM_TRACE", "QIM_TRACE_FILE", "QIM_TRACE_FILE_LIMIT",
                         "QIM_TRACE_CONFIG"})
          .exitCode == 0;
  if (!nobodyRunsThem) {
    return "nobody cannot start the tests' programs in " +
           qimtest::TraceChildPath() + " (a folder on the way is closed to it)";
  }
  return "";
}

// Runs the shell `command`, as nobody when `asNobody`; true when it worked.
bool Shell(const std::string& command, bool asNobody) {
  Strings args = {"-c", command};
  std::string program = "/bin/sh";
  if (asNobody) {
    args = {
        "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
        command};
    program = kSetpriv;
  }
  const ChildResult result = qimtest::RunChild(program, args, {});
  if (result.exitCode != 0) ADD_FAILURE() << command << ": " << result.err;
  return result.exitCode == 0;
}

std::string Replaced(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("{F}"); at != std::string::npos;
       at = text.find("{F}", at + folder.size())) {
    text.replace(at, 3, folder);
  }
  return text;
}

std::string ContentOf(const std::string& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return "<none>";
  if (!fs::is_regular_file(path, error)) return "<not a file>";
  return qimtest::ReadNamedFile(path);
}

// A folder F of root's, 0755, with in it:
//   protected/  root's, 0755: files nobody may write (victim, settings)
//   grp/        root:nogroup 0775: nobody, of nogroup, may write it
//   shared/     1777: anyone may write it, as the folder of temporary files
class TrustFolders {
 public:
  TrustFolders() : path_(qimtest::TempPath("trust")) {
    fs::remove_all(path_);
    fs::create_directories(path_ + "/protected");
    fs::create_directories(path_ + "/grp");
    fs::create_directories(path_ + "/shared");
    chmod(path_.c_str(), 0755);
    chmod((path_ + "/protected").c_str(), 0755);
    chown((path_ + "/grp").c_str(), 0, NobodyGroup());
    chmod((path_ + "/grp").c_str(), 0775);
    chmod((path_ + "/shared").c_str(), 01777);
    std::ofstream(path_ + "/protected/victim") << "protected\n";
    std::ofstream(path_ + "/protected/settings") << "FLPTRACES=100-500\n";
  }
  TrustFolders(const TrustFolders&) = delete;
  TrustFolders& operator=(const TrustFolders&) = delete;
  ~TrustFolders() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const char kForeignLink[] =
    "a symbolic link that belongs to neither this user nor root";
const char kSharedLink[] =
    "a symbolic link in a folder that other users can write to";
const char kForeignFile[] =
    "a file of another user in a folder that other users can write to";
const char kForeignSpecial[] =
    "a FIFO, socket or device that belongs to neither this user nor root";

// Where a row's path is given.
enum class Given {
  kVariable,
  kFunction,
  kSettings,
  kNobodysVariable,  // QIM_TRACE_FILE, to a program of nobody's
};

TEST(TraceFileTrustTest, WhatAnotherUserPlantedIsNeverOpened) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct Row {
    const char* what;
    const char* asRoot;    // run first, in F
    const char* asNobody;  // run then, as nobody
    Given given;
    const char* path;
    const char* refusal;  // why the path is refused; null when it is taken
    const char* lands;    // taken: where the lines go ("" standard error)
  } kRows[] = {
      {"folder link planted in a group's folder", "",
       "ln -s {F}/protected {F}/grp/sub", Given::kVariable,
       "{F}/grp/sub/victim", kForeignLink, nullptr},
      {"the same, set by the program", "", "ln -s {F}/protected {F}/grp/sub",
       Given::kFunction, "{F}/grp/sub/victim", kForeignLink, nullptr},
      {"the settings file through a planted folder link", "",
       "ln -s {F}/protected {F}/grp/sub", Given::kSettings,
       "{F}/grp/sub/settings", kForeignLink, nullptr},
      {"root's link into a group's folder, a link planted there",
       "ln -s {F}/grp/next {F}/t.log",
       "ln -s {F}/protected/victim {F}/grp/next", Given::kVariable, "{F}/t.log",
       kForeignLink, nullptr},
      {"root's own link in a group's folder",
       "ln -s {F}/protected/victim {F}/grp/t.log", "", Given::kVariable,
       "{F}/grp/t.log", kSharedLink, nullptr},
      {"0666 file of another user in a shared folder", "",
       "touch {F}/shared/t.log && chmod 666 {F}/shared/t.log", Given::kVariable,
       "{F}/shared/t.log", kForeignFile, nullptr},
      {"0666 file of another user in a group's folder", "",
       "touch {F}/grp/t.log && chmod 666 {F}/grp/t.log", Given::kFunction,
       "{F}/grp/t.log", kForeignFile, nullptr},
      {"FIFO of another user in a shared folder", "",
       "mkfifo -m 666 {F}/shared/t.log", Given::kVariable, "{F}/shared/t.log",
       kForeignSpecial, nullptr},
      {"a file of root's own in a shared folder",
       "printf 'old\\n' > {F}/shared/own.log", "", Given::kVariable,
       "{F}/shared/own.log", nullptr, "{F}/shared/own.log"},
      {"a new file in a shared folder", "", "", Given::kVariable,
       "{F}/shared/new.log", nullptr, "{F}/shared/new.log"},
      {"root's own link in root's folder",
       "ln -s {F}/protected/victim {F}/mine.log", "", Given::kVariable,
       "{F}/mine.log", nullptr, "{F}/protected/victim"},
      {"/dev/stderr", "", "", Given::kVariable, "/dev/stderr", nullptr, ""},
      {"the group's file of root's, written by nobody",
       "touch {F}/grp/all.log && chgrp nogroup {F}/grp/all.log && "
       "chmod 660 {F}/grp/all.log",
       "", Given::kNobodysVariable, "{F}/grp/all.log", nullptr,
       "{F}/grp/all.log"},
      {"/proc/self/fd/2", "", "", Given::kVariable, "/proc/self/fd/2", nullptr,
       ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TrustFolders folders;
    const std::string& f = folders.path();
    if (*row.asRoot != '\0' && !Shell(Replaced(row.asRoot, f), false)) continue;
    if (*row.asNobody != '\0' && !Shell(Replaced(row.asNobody, f), true)) {
      continue;
    }
    const std::string path = Replaced(row.path, f);
    const std::string victim = ContentOf(f + "/protected/victim");
    const std::string planted = ContentOf(path);
    ChildResult result;
    std::string warning;
    if (row.given == Given::kFunction) {
      result = qimtest::RunTraceChild({"set-trace-files", path, "-"},
                                      {"QIM_TRACE=FLPTRACES"});
      EXPECT_EQ(
          0U, result.out.find(row.refusal != nullptr ? "result 2" : "result 0"))
          << result.out;
      warning = "QIMTraSetTraceFile: cannot open \"" + path +
                "\": " + (row.refusal ? row.refusal : "") +
                "; traces stay on their channels' outputs\n";
    } else if (row.given == Given::kSettings) {
      result = qimtest::RunTraceChild({"stream"}, {"QIM_TRACE_CONFIG=" + path});
      warning = "QIM_TRACE_CONFIG: cannot read \"" + path +
                "\": " + row.refusal + "; the settings in force stay\n";
      EXPECT_EQ(warning, result.err);
    } else {
      const Strings environment = {"QIM_TRACE=FLPTRACES",
                                   "QIM_TRACE_FILE=" + path};
      result = row.given == Given::kNobodysVariable
                   ? qimtest::RunChild(
                         kSetpriv,
                         {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                          qimtest::TraceChildPath(), "stream"},
                         {"QIM_TRACE", "QIM_TRACE_FILE", "QIM_TRACE_FILE_LIMIT",
                          "QIM_TRACE_CONFIG", environment[0], environment[1]})
                   : qimtest::RunTraceChild({"stream"}, environment);
      if (row.refusal != nullptr) {
        warning = "QIM_TRACE_FILE: cannot open \"" + path +
                  "\": " + row.refusal +
                  "; traces stay on their channels' outputs\n";
        EXPECT_EQ(warning + "alpha 42\nbeta\n", result.err);
      } else if (*row.lands == '\0') {
        EXPECT_EQ("alpha 42\nbeta\n", result.err);
      } else {
        EXPECT_EQ("", result.err);
        const std::string lands = Replaced(row.lands, f);
        const std::string before = lands == path ? planted : victim;
        EXPECT_EQ((before == "<none>" ? "" : before) + "alpha 42\nbeta\n",
                  ContentOf(lands));
      }
    }
    EXPECT_EQ(0, result.exitCode);
    if (row.given == Given::kFunction) {
      EXPECT_NE(std::string::npos, result.err.find(warning)) << result.err;
    }
    if (row.refusal != nullptr) {
      EXPECT_EQ(victim, ContentOf(f + "/protected/victim"));
      EXPECT_EQ(planted, ContentOf(path));
    }
  }
}

// Waits, 10 s at most, until the file at `path` holds `size` bytes or more.
bool AwaitSize(const std::string& path, std::uintmax_t size) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    const std::uintmax_t now = fs::file_size(path, error);
    if (!error && now >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The sizes of t.log, t.log.1 ... in `folder`, up to the first missing.
std::vector<std::uintmax_t> RotatedSizes(const std::string& folder) {
  std::vector<std::uintmax_t> sizes;
  for (int n = 0;; ++n) {
    const std::string file =
        folder + "/t.log" + (n == 0 ? "" : "." + std::to_string(n));
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) break;
    sizes.push_back(size);
  }
  return sizes;
}

// What the processes of one limited trace file share lies where no other
// user can write, is the writer's own, 0600, and a full tmpfs there costs
// the writer neither its life nor its limit: a writer of root's and one of
// nobody's, in a world of their own where /run and /dev/shm are small and
// full, or where another user made the place of nobody's state first.
TEST(TraceFileTrustTest, SharedStateIsTheWritersOwnAndAFullTmpfsKillsNoOne) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "unshare (util-linux) is missing";
  }
  const std::string kFull =
      "mount -t tmpfs -o size=64k,mode=1777 none /dev/shm && "
      "mount -t tmpfs -o size=64k,mode=0755 none /run && "
      "(dd if=/dev/zero of=/dev/shm/fill bs=4k 2>/dev/null; "
      "dd if=/dev/zero of=/run/fill bs=4k 2>/dev/null; true)";
  const std::string kPlanted =
      "mount -t tmpfs -o size=1m,mode=1777 none /dev/shm && "
      "mkdir -m 0777 /dev/shm/qimflp-$(id -u nobody)";
  const std::string kAsNobody =
      "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const struct Row {
    const char* what;
    std::string world;  // run as root in the child's mount namespace
    bool asNobody;      // the writer is nobody, else root
    const char* after;  // a check in the namespace once the writer is done
  } kRows[] = {
      {"root, /run and /dev/shm full", kFull, false, "true"},
      {"nobody, /dev/shm full", kFull, true, "true"},
      {"nobody, its place in /dev/shm made by another user", kPlanted, true,
       "[ -z \"$(ls -A /dev/shm/qimflp-$(id -u nobody))\" ]"},
  };
  constexpr std::uintmax_t kLimit = 4096;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TrustFolders folders;
    const std::string folder = folders.path() + "/own";
    fs::create_directories(folder);
    if (row.asNobody) {
      ASSERT_EQ(0, chown(folder.c_str(), NobodyUser(), NobodyGroup()));
    }
    const std::string script = row.world + " && " +
                               (row.asNobody ? kAsNobody : "") +
                               "\"$0\" many 400 && " + row.after;
    const ChildResult result = qimtest::RunChild(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c", script, qimtest::TraceChildPath()},
        {"QIM_TRACE=FLPTRACES", "XDG_RUNTIME_DIR",
         "QIM_TRACE_FILE=" + folder + "/t.log", "QIM_TRACE_FILE_LIMIT=4K,2"});
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::uintmax_t> sizes = RotatedSizes(folder);
    EXPECT_EQ(3U, sizes.size());
    for (const std::uintmax_t size : sizes) EXPECT_LE(size, kLimit);
    EXPECT_FALSE(fs::exists(folder + "/t.log.3"));
  }
}

// A writer of root's leaves its state in root's own folder under /run,
// 0700, each file in it of root's, 0600, one link.
TEST(TraceFileTrustTest, RootsSharedStateIsRootsAlone) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const TrustFolders folders;
  const ChildResult result = qimtest::RunTraceChild(
      {"stream"}, {"QIM_TRACE=FLPTRACES",
                   "QIM_TRACE_FILE=" + folders.path() + "/shared/t.log",
                   "QIM_TRACE_FILE_LIMIT=1M"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("", result.err);
  struct stat info {};
  ASSERT_EQ(0, lstat("/run/qimflp", &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(0U, info.st_uid);
  EXPECT_EQ(0700U, info.st_mode & 07777);
  int files = 0;
  for (const auto& entry : fs::directory_iterator("/run/qimflp")) {
    SCOPED_TRACE(entry.path().string());
    ASSERT_EQ(0, lstat(entry.path().c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0U, info.st_uid);
    EXPECT_EQ(0600U, info.st_mode & 07777);
    EXPECT_EQ(1U, info.st_nlink);
    ++files;
  }
  EXPECT_LT(0, files);
}

// What another user plants at the names of the kept files stops no
// rotation and is never renamed onto: the rotation passes it by, with a
// warning. A rotation that cannot go on (another process of the user holds
// FILE.0, stopped) holds up one line, once, with a warning; the file then
// takes lines up to twice its limit, then drops them, and says how many once
// it can be rotated again.
TEST(TraceFileTrustTest, RotationPassesPlantedNamesAndKeepsItsLimit) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string kPassedBy =
      "\" is no plain file of this user's own or root's, a name that another "
      "user may have put there; the rotation passes it by";
  const struct Row {
    const char* what;
    const char* asNobody;  // in F
    const char* planted;   // a name of F that must stay as it was
    bool holdRotation;     // the test holds FILE.0's rotation lock a while
    std::uintmax_t most;   // the largest size of a file, in limits
    std::vector<std::string> warned;  // in the warnings, in order
  } kRows[] = {
      {"a folder planted at FILE.0",
       "mkdir {F}/grp/t.log.0",
       "grp/t.log.0",
       false,
       1,
       {"QIM_TRACE_FILE_LIMIT: \"{F}/grp/t.log.0" + kPassedBy}},
      {"a file planted at FILE.1",
       "touch {F}/grp/t.log.1",
       "grp/t.log.1",
       false,
       1,
       {"QIM_TRACE_FILE_LIMIT: \"{F}/grp/t.log.1" + kPassedBy}},
      {"a folder planted at FILE.2",
       "mkdir {F}/grp/t.log.2",
       "grp/t.log.2",
       false,
       1,
       {"QIM_TRACE_FILE_LIMIT: \"{F}/grp/t.log.2" + kPassedBy}},
      {"FILE.0 held by a stopped rotation",
       "",
       nullptr,
       true,
       2,
       {"QIM_TRACE_FILE_LIMIT: another process has held the rotation of "
        "\"{F}/grp/t.log\" for over 100 ms; lines go into it up to twice its "
        "limit until it lets go",
        " could not be rotated and was twice its limit"}},
  };
  constexpr std::uintmax_t kLimit = 2048;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TrustFolders folders;
    const std::string& f = folders.path();
    if (*row.asNobody != '\0' && !Shell(Replaced(row.asNobody, f), true)) {
      continue;
    }
    const std::string planted =
        row.planted != nullptr ? f + "/" + row.planted : "";
    const bool plantedFolder = !planted.empty() && fs::is_directory(planted);
    int held = -1;
    if (row.holdRotation) {
      held = open((f + "/grp/t.log.0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                  0644);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      region.l_start = static_cast<off_t>(1) << 62;
      region.l_len = 1;
      ASSERT_EQ(0, fcntl(held, F_OFD_SETLK, &region));
    }
    const auto started = std::chrono::steady_clock::now();
    qimtest::RunningChild child = qimtest::StartChild(
        qimtest::TraceChildPath(), {"paced", "200", "4", "line"},
        {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + f + "/grp/t.log",
         "QIM_TRACE_FILE_LIMIT=2K,3"});
    if (row.holdRotation) {
      // Once the file took all it may, a few lines more are dropped.
      EXPECT_TRUE(AwaitSize(f + "/grp/t.log", 2 * kLimit - 100));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      close(held);
    }
    const ChildResult result = qimtest::FinishChild(child);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(0, result.exitCode);
    // 200 lines 4 ms apart, held up once by 100 ms at most.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    std::size_t at = 0;
    for (const std::string& warned : row.warned) {
      const std::size_t found = result.err.find(Replaced(warned, f), at);
      EXPECT_NE(std::string::npos, found) << warned << "\nin\n" << result.err;
      if (found != std::string::npos) at = found;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(f + "/grp")) {
      const std::string name = entry.path().string();
      if (name == planted) continue;
      SCOPED_TRACE(name);
      EXPECT_TRUE(entry.is_regular_file());
      EXPECT_LE(fs::file_size(entry.path(), error), row.most * kLimit);
    }
    EXPECT_TRUE(fs::exists(f + "/grp/t.log"));
    if (!planted.empty()) {
      EXPECT_EQ(plantedFolder, fs::is_directory(planted));
      if (!plantedFolder) {
        EXPECT_EQ(0U, fs::file_size(planted, error));
      }
    }
  }
}

// A link put in place of a folder of the trace file's path while the
// program writes there: the rotation renames nothing through it, and the
// lines stay in the file opened before, up to twice its limit.
TEST(TraceFileTrustTest, RotationRenamesNothingThroughALinkPlantedLater) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const TrustFolders folders;
  const std::string& f = folders.path();
  fs::create_directories(f + "/grp/sub");
  std::ofstream(f + "/protected/t.log") << "protected\n";
  constexpr std::uintmax_t kLimit = 2048;
  qimtest::RunningChild child = qimtest::StartChild(
      qimtest::TraceChildPath(), {"paced", "200", "4", "line"},
      {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + f + "/grp/sub/t.log",
       "QIM_TRACE_FILE_LIMIT=2K,3"});
  // Once the child writes there.
  EXPECT_TRUE(AwaitSize(f + "/grp/sub/t.log", 1));
  EXPECT_TRUE(Shell(
      Replaced(
          "mv {F}/grp/sub {F}/grp/moved && ln -s {F}/protected {F}/grp/sub", f),
      true));
  const ChildResult result = qimtest::FinishChild(child);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_NE(std::string::npos,
            result.err.find("QIM_TRACE_FILE_LIMIT: cannot rename \"" + f +
                            "/grp/sub/t.log\": " + kForeignLink +
                            "; lines go on into it up to twice its limit"))
      << result.err;
  EXPECT_EQ("protected\n", ContentOf(f + "/protected/t.log"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(f + "/protected")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"settings", "t.log", "victim"}), names);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(f + "/grp/moved")) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_LE(fs::file_size(entry.path(), error), 2 * kLimit);
  }
}

// The files t.log, t.log.N of `folder`, each with its lines' labels and
// numbers ("root 17") counted.
std::map<std::string, int> LinesOfRotatedFiles(const std::string& folder) {
  std::map<std::string, int> seen;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("t.log", 0) != 0) continue;
    std::istringstream lines(qimtest::ReadNamedFile(entry.path().string()));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find(" - WARNING - ");
      if (at == std::string::npos) continue;
      std::string tag = line.substr(at + 13);
      const std::size_t dash = tag.find(" - ");
      if (dash != std::string::npos) tag.replace(dash, 3, " ");
      ++seen[tag];
    }
  }
  return seen;
}

// Root and nobody, of nogroup, write one limited file root:nogroup 0660 in
// a folder of their group: they take turns with the lock of the file
// itself, each rotation's new file keeps the group's rights, each takes the
// other's, and no line is lost or written twice. A member of the group who
// holds the lock holds up a writer once, with one warning.
TEST(TraceFileTrustTest, WritersOfOneGroupShareItsFileAndItsLimit) {
  const std::string why = WhyNoSecondUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct Row {
    const char* what;
    bool nobodyWrites;    // else nobody holds the file's lock for 600 ms
    int lines;            // of each writer, 2 ms apart
    std::uintmax_t most;  // the largest size of a file, in limits
    const char* warned;   // root's one warning, if any
  } kRows[] = {
      {"root and nobody write", true, 150, 1, nullptr},
      {"nobody holds the lock", false, 150, 2,
       "QIM_TRACE_FILE_LIMIT: another process has held the lock of "
       "\"{F}/grp/t.log\" for over 100 ms; lines go into the file without "
       "rotating it until it lets go"},
  };
  constexpr std::uintmax_t kLimit = 2048;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TrustFolders folders;
    const std::string& f = folders.path();
    const std::string file = f + "/grp/t.log";
    std::ofstream(file).close();
    ASSERT_EQ(0, chown(file.c_str(), 0, NobodyGroup()));
    ASSERT_EQ(0, chmod(file.c_str(), 0660));
    const Strings environment = {"QIM_TRACE=FLPTRACES",
                                 "QIM_TRACE_FILE=" + file,
                                 "QIM_TRACE_FILE_LIMIT=2K,40"};
    const Strings asNobody = {"--reuid=nobody", "--regid=nogroup",
                              "--clear-groups"};
    const std::string count = std::to_string(row.lines);
    Strings other = asNobody;
    if (row.nobodyWrites) {
      other.insert(other.end(),
                   {qimtest::TraceChildPath(), "paced", count, "4", "nobody"});
    } else {
      other.insert(other.end(), {"/usr/bin/flock", "-x", file, "/bin/sh", "-c",
                                 "touch " + f + "/grp/held; sleep 0.2"});
    }
    const qimtest::RunningChild second =
        qimtest::StartChild(kSetpriv, other, environment);
    if (!row.nobodyWrites) {
      EXPECT_TRUE(AwaitSize(f + "/grp/held", 0));
    }
    const auto started = std::chrono::steady_clock::now();
    const ChildResult root = qimtest::RunChild(
        qimtest::TraceChildPath(), {"paced", count, "4", "root"}, environment);
    const auto took = std::chrono::steady_clock::now() - started;
    const ChildResult nobody = qimtest::FinishChild(second);
    EXPECT_EQ(0, root.exitCode);
    EXPECT_EQ(0, nobody.exitCode) << nobody.err;
    EXPECT_EQ("", nobody.err);
    // Lines 4 ms apart, held up once by a wait of 100 ms, or ten of them
    // while the file grows.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    if (row.warned == nullptr) {
      EXPECT_EQ("", root.err);
    } else {
      const std::string warned = Replaced(row.warned, f);
      const std::size_t at = root.err.find(warned);
      EXPECT_NE(std::string::npos, at) << root.err;
      EXPECT_EQ(std::string::npos, root.err.find(warned, at + 1)) << root.err;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(f + "/grp")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("t.log", 0) != 0) continue;
      SCOPED_TRACE(name);
      struct stat info {};
      EXPECT_EQ(0, lstat(entry.path().c_str(), &info));
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(NobodyGroup(), info.st_gid);
      EXPECT_EQ(0660U, info.st_mode & 0777);
      EXPECT_LE(fs::file_size(entry.path(), error), row.most * kLimit);
    }
    const std::map<std::string, int> seen = LinesOfRotatedFiles(f + "/grp");
    for (const char* writer : {"root", "nobody"}) {
      if (!row.nobodyWrites && std::string(writer) == "nobody") continue;
      for (int i = 0; i < row.lines; ++i) {
        const std::string tag = std::string(writer) + " " + std::to_string(i);
        const auto found = seen.find(tag);
        EXPECT_EQ(1, found == seen.end() ? 0 : found->second) << tag;
      }
    }
  }
}

}  // namespace
#endif
