// The panel's lock file: one holder at a time, its name made safe from any key, and nothing
// planted at its name (a link, a hard link, a FIFO, a folder) is ever followed or written.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/safe_name.h"
#include "link/panel_hold.h"
#include "link/panel_key.h"
#include "tests/two_users.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;

// Drives PanelHold against a fresh temporary folder for each test, checking both what take()
// returns, where nullopt means the panel was taken, and which files are left on disk. Where a
// second process or user is needed, the test forks a child and the two keep step through pipes:
// the child reports by one byte that it has tried to take the panel before the parent makes its
// own attempt. The last tests need no folder and check the pure text functions behind the holder
// line, the kernel's lock table and the panel key.
std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opening truncates the file in place, so an existing lock file keeps its inode and any lock on
// it. The tests that forge a holder's line depend on this.
void write_all(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A child process that ends with the test, however the test ends; the parent's guard kills and
// reaps it when it goes out of scope.
pid_t fork_child() {
  // Taken before the fork so that the child has something to compare with. If the parent dies
  // before prctl takes effect, the death signal never comes, but getppid() then gives another
  // process and the child leaves by itself.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
  }
  return child;
}

// Owns one child process. A failed ASSERT returns from the test early, and the destructor then
// still ends and reaps the child. It cannot be copied, since two owners would signal and wait for
// the same pid.
class Reaped {
 public:
  explicit Reaped(pid_t pid) : pid_(pid) {}
  ~Reaped() {
    // Zero means already reaped, and its old number may by now belong to another process. The
    // check also keeps 0 and -1 from kill(), which would take them as the whole process group and
    // as every process it may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }
  Reaped(const Reaped&) = delete;
  Reaped& operator=(const Reaped&) = delete;
  // The child's status once it has ended; it is not signalled after that.
  int wait() {
    int status = 0;
    // The pid is cleared as it is handed to waitpid, so only the first call carries the child's
    // status; later calls return 0 at once.
    if (pid_ > 0) ::waitpid(std::exchange(pid_, 0), &status, 0);
    return status;
  }

 private:
  pid_t pid_;
};

class Folder : public ::testing::Test {
 protected:
  Folder() {
    // mkdtemp writes the final name over the X characters, so it needs a writable string. It makes
    // the folder with mode 0700, which the tests with several users have to widen.
    std::string pattern = (fs::temp_directory_path() / "panel-hold-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The lock folder lies one level below the temporary root, so a name that escaped through ".."
    // would land in root_, where a test can see it and the destructor removes it.
    folder_ = root_ / "locks";
    fs::create_directory(folder_);
  }
  ~Folder() override { fs::remove_all(root_); }
  fs::path lock_of(const std::string& key) const { return folder_ / lock_file_name(key); }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder_)) list.push_back(entry.path().filename().string());
    return list;
  }
  fs::path root_;
  fs::path folder_;
};

// Both holds live in one process, so the refusal has to name this very process. A lock owned by
// the process, as a POSIX record lock is, would let the second hold through.
TEST_F(Folder, OneHolderAtATimeAndTheRefusedLearnsWho) {
  PanelHold first(folder_);
  PanelHold second(folder_);
  ASSERT_EQ(first.take("usb-1-1.4"), std::nullopt);
  EXPECT_EQ(first.take("usb-1-1.4"), std::nullopt) << "taking the panel held already is no change";
  struct stat st {};
  // lstat does not follow a link, so the check below is about the name itself and not about what
  // it might point to.
  ASSERT_EQ(::lstat(lock_of("usb-1-1.4").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644U) << "every user can lock it, only its maker can write it";

  const auto refused = second.take("usb-1-1.4");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->program, program_invocation_short_name);
  EXPECT_EQ(refused->pid, ::getpid());
  EXPECT_TRUE(refused->problem.empty());
  EXPECT_EQ(second.key(), "");

  // Another panel is free; taking it gives up the first one.
  ASSERT_EQ(first.take("usb-1-2"), std::nullopt);
  EXPECT_FALSE(fs::exists(lock_of("usb-1-1.4"))) << "the lock file goes with its holder";
  EXPECT_EQ(second.take("usb-1-1.4"), std::nullopt);
  first.release();
  // The first hold had moved on to usb-1-2 and then let it go, so only the second hold's file may
  // remain. Comparing the whole list also catches stray files.
  EXPECT_EQ(names(), std::vector<std::string>{lock_file_name("usb-1-1.4")});
}

// Whatever the file says, the refusal names the process the kernel sees holding the lock.
TEST_F(Folder, TheHolderNamedIsTheKernelsNotTheFiles) {
  PanelHold first(folder_);
  ASSERT_EQ(first.take("k"), std::nullopt);
  // A child that has ended and been reaped gives a pid that was real but now holds nothing, for a
  // forged line in the program's own format.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  for (const std::string& line :
       std::vector<std::string>{"sshd 1 root\n", "tm84d " + std::to_string(child) + " anna\n", ""}) {
    SCOPED_TRACE(line);
    write_all(lock_of("k"), line);
    // The temporary hold is gone at the end of this statement, so nothing of it is left for the
    // next forged line.
    const auto refused = PanelHold(folder_).take("k");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->program, program_invocation_short_name);
    EXPECT_EQ(refused->pid, ::getpid());
    EXPECT_TRUE(refused->problem.empty()) << refused->problem;
  }
}

TEST_F(Folder, TheHoldEndsWithItsProcessHoweverItEnds) {
  // The child writes only after its take(), so the parent's read is the point from which the panel
  // is known to be held. Without it the parent could get there first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork_child();
  if (child == 0) {
    PanelHold hold(folder_);
    const bool taken = !hold.take("k");
    // The byte says both that the attempt is over and how it went. The child then sleeps with the
    // hold alive, and leaves only by _exit or a signal, so it never runs the rest of the test.
    if (::write(ready[1], taken ? "1" : "0", 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  Reaped reaped(child);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, '1');
  const auto refused = PanelHold(folder_).take("k");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->pid, child);
  ::kill(child, SIGKILL);
  // kill() only sends the signal. Once the child is reaped its descriptors are closed and its lock
  // is gone; taking the panel before that would be a race.
  reaped.wait();
  PanelHold after(folder_);
  EXPECT_EQ(after.take("k"), std::nullopt) << "a killed holder leaves its file, but not its lock";
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(Folder, HostileKeysStayInsideTheFolderUnderDistinctNames) {
  // The two long keys differ only in their last character, far beyond any file name's length, so
  // plain cutting would give them one name. The explicit length 8 covers the control bytes, the
  // 0xff byte, the quote and the backslash.
  const std::string keys[] = {"A/B", "../x", "", std::string(5000, 'S'), std::string(5000, 'S') + "2",
                              std::string("\x1b[2J\x07\xff\"\\", 8), "/etc/passwd"};
  // All holds stay alive until the names are listed, because a released hold removes its file. Two
  // keys sharing a name would also show up as a refusal.
  std::vector<std::unique_ptr<PanelHold>> holds;
  for (const auto& key : keys) {
    holds.push_back(std::make_unique<PanelHold>(folder_));
    EXPECT_EQ(holds.back()->take(key), std::nullopt) << key.substr(0, 40);
  }
  const auto listed = names();
  EXPECT_EQ(listed.size(), std::size(keys)) << "one file per key, none shared";
  for (const auto& name : listed) {
    EXPECT_LE(name.size(), 255U);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_TRUE(name.starts_with("tm84d-") && name.ends_with(".lock")) << name;
  }
  // Joined to the folder unchanged, "../x" would end here, and "A/B" would need the folder checked
  // below.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(folder_ / "A"));
}

// One thing planted at the lock's path: `plant` makes it, with `victim` as the file it may lead
// to, and `problem` is a part of the refusal's text. The lambdas capture nothing, which lets them
// convert to plain function pointers.
struct Planted {
  const char* name;
  void (*plant)(const fs::path& at, const fs::path& victim);
  const char* problem;
};

TEST_F(Folder, NothingPlantedAtTheNameIsFollowedOrWritten) {
  const Planted cases[] = {
      {"symbolic link to a file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
       "is a symbolic link"},
      {"dangling symbolic link",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", at); },
       "is a symbolic link"},
      {"hard link", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); },
       "has other names"},
      {"FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0666); }, "not a regular file"},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "cannot open"},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    // The victim is made anew in each round, since the hard link shares its inode and a write
    // through either name would change it.
    const fs::path victim = root_ / "victim";
    write_all(victim, "precious\n");
    const fs::path at = lock_of("usb-1-1");
    c.plant(at, victim);
    const auto started = std::chrono::steady_clock::now();
    const auto refused = PanelHold(folder_).take("usb-1-1");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "a FIFO never blocks";
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->problem.find(c.problem), std::string::npos) << refused->problem;
    EXPECT_EQ(read_all(victim), "precious\n");
    // The dangling link points to this name, so an open that followed it with O_CREAT would have
    // made the file.
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    // Removes a link itself and not its target, and a planted folder too. The name has to be free
    // again for the next case.
    fs::remove_all(at);
    fs::remove(victim);
  }
}

TEST_F(Folder, AFolderOthersMayChangeIsRefused) {
  fs::permissions(folder_, fs::perms::all);  // 0777, not sticky
  const auto refused = PanelHold(folder_).take("k");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->problem.find("may be changed by other users"), std::string::npos) << refused->problem;
  // With the sticky bit only a file's owner, the folder's owner or root may rename or delete it,
  // so other users cannot swap a lock file for their own.
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  EXPECT_EQ(PanelHold(folder_).take("k"), std::nullopt) << "a shared sticky folder, as /run/lock, serves";
}

// Another user beside this one (root beside the operator): each keeps the other out.
TEST_F(Folder, HoldsBetweenUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  // The root folder was made with mode 0700. Other users need its execute bit to pass through to
  // the lock folder.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  // A child process as user nobody takes the panel; with `told` pipes it says when it holds it
  // and keeps it until it reads a byte, otherwise it ends at once: 0 when it was refused by us.
  const auto as_nobody = [&](int go_fd, int ready_fd) {
    const pid_t child = fork_child();
    // Only the parent returns from the lambda; each path of the child below ends in _exit.
    if (child != 0) return child;
    // The group goes first, because a process that has given up root may no longer change it.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(9);
    PanelHold hold(folder_);
    const auto refused = hold.take("usb-2-1");
    // The parent holds the panel in this mode, so the right answer is a refusal that names
    // getppid().
    if (go_fd < 0) ::_exit(refused && refused->pid == ::getppid() ? 0 : 1);
    if (refused) ::_exit(2);
    if (::write(ready_fd, "1", 1) != 1) ::_exit(3);
    char go = 0;
    if (::read(go_fd, &go, 1) < 0) ::_exit(3);
    ::_exit(0);
  };
  // root holds: the other user is refused and learns who holds it.
  {
    PanelHold mine(folder_);
    ASSERT_EQ(mine.take("usb-2-1"), std::nullopt);
    Reaped child(as_nobody(-1, -1));
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The other user holds, in a file of its own: root is refused, and takes it once it is free.
  int go[2];
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = as_nobody(go[0], ready[1]);
  Reaped reaped(child);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  struct stat st {};
  ASSERT_EQ(::stat(lock_of("usb-2-1").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534U);
  PanelHold mine(folder_);
  const auto refused = mine.take("usb-2-1");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->pid, child);
  EXPECT_EQ(refused->user, "nobody");
  ASSERT_EQ(::write(go[1], "1", 1), 1);
  const int status = reaped.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child left by _exit, without running its hold's destructor, so root meets a file that
  // still belongs to the other user and has to get the panel all the same.
  EXPECT_EQ(mine.take("usb-2-1"), std::nullopt);
  for (const int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
}

// The folder as the package makes it (root and the panels' group, 1770): a user outside the
// group can plant nothing at a panel's name, a member cannot rewrite another's file, whatever
// is written into the file the refusal names the kernel's holder, and a killed holder's file is
// taken over by the next holder, of another user too.
TEST_F(Folder, OnlyUsersOfPanelsCanKeepThemAndNoOneCanForgeTheHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
  constexpr gid_t panels_group = 64125;
  constexpr uid_t second_operator = 64124;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(folder_.c_str(), 0, panels_group), 0);
  // Group members may add files, the sticky bit keeps them from removing each other's, and
  // everybody else cannot even enter.
  ASSERT_EQ(::chmod(folder_.c_str(), 01770), 0);
  const fs::path at = lock_of("usb-3-1");
  const fs::path victim = root_ / "victim";
  write_all(victim, "precious\n");
  // Raw system calls rather than std::filesystem, so that a failure is a negative result with its
  // errno still set for the check below.
  const struct {
    const char* name;
    int (*plant)(const fs::path& at, const fs::path& victim);
  } plants[] = {
      {"a file of mode 0000",
       [](const fs::path& a, const fs::path&) { return ::open(a.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0); }},
      {"a symbolic link", [](const fs::path& a, const fs::path& v) { return ::symlink(v.c_str(), a.c_str()); }},
      {"a FIFO", [](const fs::path& a, const fs::path&) { return ::mkfifo(a.c_str(), 0666); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    // Runs as the stranger and passes its verdict as an exit code. Only EACCES counts as success,
    // so a plant that fails for another reason is reported too.
    const auto refused = [&] { return plant.plant(at, victim) < 0 && errno == EACCES ? 0 : 1; };
    EXPECT_EQ(test::as_user(test::stranger_uid, refused), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
  }
  EXPECT_EQ(read_all(victim), "precious\n");

  // The operator holds the panel in a process that waits for a byte.
  int go[2];
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = fork_child();
  if (holder == 0) {
    if (!test::become(test::operator_uid, {panels_group})) ::_exit(9);
    PanelHold hold(folder_);
    if (::write(ready[1], hold.take("usb-3-1") ? "0" : "1", 1) != 1) ::_exit(8);
    char byte = 0;
    if (::read(go[0], &byte, 1) < 0) ::_exit(8);
    ::_exit(0);
  }
  Reaped reaped(holder);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, '1');
  // Both users fail with EACCES but at different places: the stranger at the folder, the group
  // member at the file itself. Success would empty the file.
  const auto rewrite = [&] { return ::open(at.c_str(), O_WRONLY | O_TRUNC) < 0 && errno == EACCES ? 0 : 1; };
  EXPECT_EQ(test::as_user(test::stranger_uid, rewrite), 0) << "the stranger cannot reach the file";
  EXPECT_EQ(test::as_user(second_operator, rewrite, {panels_group}), 0) << "another member cannot rewrite it";
  write_all(at, "sshd 1 root\n");  // as root, who can
  const auto names_the_holder = [&] {
    PanelHold hold(folder_);
    const auto refused = hold.take("usb-3-1");
    return refused && refused->pid == holder && refused->user == "nobody" && refused->problem.empty() ? 0 : 1;
  };
  EXPECT_EQ(test::as_user(second_operator, names_the_holder, {panels_group}), 0);

  ::kill(holder, SIGKILL);
  reaped.wait();
  const auto takes_it = [&] {
    PanelHold hold(folder_);
    return hold.take("usb-3-1") ? 1 : 0;
  };
  EXPECT_EQ(test::as_user(second_operator, takes_it, {panels_group}), 0) << "a killed holder's file is taken over";
  // The last hold was released normally, yet the file stays: it belongs to the first operator, and
  // a sticky folder lets no other member delete it.
  EXPECT_EQ(names(), std::vector<std::string>{lock_file_name("usb-3-1")}) << "one file per panel, however many held it";
  for (const int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
}

TEST(HolderLine, ThePersonLookingReadsProgramProcessAndUser) {
  const PanelHolder me{"tm84d-cli", 1234, "anna", {}};
  EXPECT_EQ(holder_line(me), "tm84d-cli 1234 anna\n");
  EXPECT_EQ(holder_text(me), "tm84d-cli (process 1234, user anna)");
  EXPECT_EQ(holder_text(PanelHolder{}), "another process of this program");
}

// Lines as /proc/locks shows them: only a flock held on the very file counts.
TEST(KernelLocks, TheHolderIsTheProcessOfTheFlockOnTheFile) {
  // Each table is searched for device fe:00, inode 10952780, and 0 means no holder. The misses
  // differ in inode, minor or major number, are a waiter (marked "->"), or carry a pid that is not
  // a positive number.
  const struct {
    const char* table;
    long pid;
  } cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 4321 fe:00:10952780 0 EOF\n", 4321},
      {"1: POSIX  ADVISORY  WRITE 99 fe:00:10952780 0 EOF\n2: FLOCK  ADVISORY  WRITE 4321 fe:00:10952780 0 EOF\n",
       4321},
      {"1: FLOCK  ADVISORY  WRITE 4321 fe:00:10952781 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE 4321 fe:01:10952780 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE 4321 08:00:10952780 0 EOF\n", 0},
      {"1: -> FLOCK  ADVISORY  WRITE 777 fe:00:10952780 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE x12 fe:00:10952780 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE -1 fe:00:10952780 0 EOF\n", 0},
      {"", 0},
  };
  // The table gives the device numbers in hexadecimal and the inode in decimal, hence 0xfe beside
  // a plain 10952780.
  for (const auto& c : cases) EXPECT_EQ(flock_holder_in(c.table, 0xfe, 0, 10952780), c.pid) << c.table;
}

TEST(HoldKey, AUsbPanelIsKnownByItsPortInEveryMode) {
  // The port is the deepest USB device in the path: 1-1.4 and not the hub 1-1 above it, and
  // without the interface suffix ":1.0". A virtual uhid device has no port.
  const struct {
    const char* sysfs;
    std::optional<std::string> port;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/0003:16C0:05DF.0007/hidraw/hidraw3", "1-1.4"},
      {"/sys/devices/platform/dummy_hcd.0/usb3/3-1/3-1:1.0/0003:1234:5678.0001/hidraw/hidraw0", "3-1"},
      {"/sys/devices/virtual/misc/uhid/0003:1234:5678.0002/hidraw/hidraw1", std::nullopt},
      {"/sys/devices/pci0000:00/usb2/2-10.3.1/2-10.3.1:1.1/0003:1:2.3/hidraw/hidraw9", "2-10.3.1"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usb_port_in(c.sysfs), c.port) << c.sysfs;
  EXPECT_EQ(key_of(std::string("1-1.4"), "hidraw", "SAME"), "usb-1-1.4");
  EXPECT_NE(key_of(std::string("1-1.4"), "hidraw", "SAME"), key_of(std::string("1-1.3"), "hidraw", "SAME"))
      << "two panels sharing a serial number on two ports are two panels";
  // Without a port the key is built from the bus name and the serial number, so the same serial on
  // another bus is another panel.
  EXPECT_EQ(key_of(std::nullopt, "bus-1-2", "P-1"), "bus-1-2/serial-P-1");
  EXPECT_NE(key_of(std::nullopt, "bus-1-2", "P-1"), key_of(std::nullopt, "bus-1-3", "P-1"));
}

}  // namespace
}  // namespace tm84d
