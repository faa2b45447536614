// tm84d-cli run by one local user (nobody) while a second one works against it: the stranger
// plants links and files at the name a save writes to while the panel's answer is on its way,
// and serves a bus of its own for the operator to use. The operator's files and data stay
// theirs. Run as root, which the tests need to be both users; otherwise skipped.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/panel_fixture.h"
#include "tests/two_users.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  return out.good() ? 0 : 1;
}

class TwoUsers : public Panels {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
    std::string pattern = "/tmp/tm84d-users-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& [folder, mode] : {std::pair{shared(), 01777}, std::pair{open(), 0777}, std::pair{home(), 0700}}) {
      fs::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    ASSERT_EQ(::chown(home().c_str(), operator_uid, operator_uid), 0);
    // The build tree may sit in a folder only root may enter (a clone in mktemp -d's): the
    // other users run copies of the programs from the test's own folder.
    fs::create_directory(programs());
    for (const char* program : {TM84D_CLI, TM84D_SIM}) {
      ASSERT_TRUE(fs::copy_file(program, programs() / fs::path(program).filename()));
    }
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path shared() const { return root_ / "shared"; }  // like /tmp
  fs::path open() const { return root_ / "open"; }      // everyone may write, not sticky
  fs::path home() const { return root_ / "home"; }      // the operator's own
  fs::path programs() const { return root_ / "bin"; }   // copies every user may run
  QString program(const char* built) const {
    return QString::fromStdString((programs() / fs::path(built).filename()).string());
  }

  // The test's bus, served by root, opened to the operator.
  void let_the_operator_in() const {
    const std::string socket = bus().toStdString();
    ASSERT_EQ(::chmod(fs::path(socket).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  }

  // tm84d-cli as the operator on the bus `bus_path`.
  std::unique_ptr<QProcess> start_as_operator(const QStringList& args, const QString& bus_path,
                                              const QStringList& extra_env = {}) const {
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([] {
      if (!become(operator_uid)) ::_exit(126);
    });
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus_path);
    env.remove(QStringLiteral("HIDLIB_SHARED_BUS"));
    for (const QString& pair : extra_env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(QString::fromStdString(home().string()));
    process->start(program(TM84D_CLI), args);
    process->closeWriteChannel();
    return process;
  }

  fs::path root_;
};

struct SaveRace {
  const char* name;
  bool force;
  const char* folder;   // "shared" or "open"
  bool operators_file;  // the operator's own file stands at the name before the save
  bool during;          // the stranger acts while the panel's answer is on its way, else before
  int (*attack)(const fs::path& name, const fs::path& victim);
  const char* said;   // in the refusal
  const char* stays;  // what the name then holds when read; empty: nothing to read through it
};

int plant_link(const fs::path& name, const fs::path& victim) { return ::symlink(victim.c_str(), name.c_str()) != 0; }
int plant_file(const fs::path& name, const fs::path&) { return write_text(name, "theirs"); }
int swap_in_file(const fs::path& name, const fs::path&) {
  const fs::path theirs = name.string() + ".theirs";
  return write_text(theirs, "theirs") != 0 || ::rename(theirs.c_str(), name.c_str()) != 0;
}
int swap_in_link(const fs::path& name, const fs::path& victim) {
  const fs::path theirs = name.string() + ".theirs";
  return ::symlink(victim.c_str(), theirs.c_str()) != 0 || ::rename(theirs.c_str(), name.c_str()) != 0;
}

TEST_F(TwoUsers, ASaveWritesWhereItWasChosenOrNowhere) {
  const SaveRace races[] = {
      {"a link to the operator's file appears", false, "shared", false, true, plant_link, "File exists", "mine"},
      {"a file appears", false, "shared", false, true, plant_file, "File exists", "theirs"},
      // Where no sticky bit keeps the stranger's name from being renamed over.
      {"a file appears where anyone may replace it", false, "open", false, true, plant_file, "File exists", "theirs"},
      {"with --force a link appears", true, "shared", false, true, plant_link, "File exists", "mine"},
      {"with --force the file is swapped for another", true, "open", true, true, swap_in_file,
       "another file took its place meanwhile", "theirs"},
      {"with --force the file is swapped for a link", true, "open", true, true, swap_in_link, "is not followed",
       "mine"},
      {"a link planted before the save", true, "shared", false, false, plant_link, "is not followed", "mine"},
  };
  auto& panel = add("P-1");
  let_the_operator_in();
  const fs::path victim = home() / "v.txt";
  for (const SaveRace& race : races) {
    SCOPED_TRACE(race.name);
    const fs::path folder = root_ / race.folder;
    const fs::path name = folder / "out.cfg";
    ASSERT_EQ(as_user(operator_uid, [&] { return write_text(victim, "mine"); }), 0);
    if (race.operators_file) {
      ASSERT_EQ(as_user(operator_uid, [&] { return write_text(name, "old"); }), 0);
    }
    if (!race.during) {
      ASSERT_EQ(as_user(stranger_uid, [&] { return race.attack(name, victim); }), 0);
    }
    panel.clear_received();
    panel.set_reply_delay(1500ms);
    QStringList args = {"save", "--timeout", "20", QString::fromStdString(name.string())};
    if (race.force) args.insert(1, "--force");
    const auto process = start_as_operator(args, bus());
    if (race.during) {
      // The tool looks at the name before it asks the panel: once the panel is asked, the
      // stranger acts, well before the answer comes.
      ASSERT_TRUE(panel.wait_for([](const sim::SimulatedPanel& p) { return !p.received().empty(); }, 20s));
      ASSERT_EQ(as_user(stranger_uid, [&] { return race.attack(name, victim); }), 0);
    }
    const CliRun run = finish_cli(*process, args);
    panel.set_reply_delay(0ms);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(race.said)) << run.err.toStdString();
    EXPECT_EQ(read_text(victim), "mine");
    EXPECT_EQ(read_text(name), race.stays);
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
      fs::remove(entry.path());
    }
  }
}

// A bus another user serves, in a folder anyone may write or not, is not the operator's: the
// tool says whose it is, and takes it only when asked to.
TEST_F(TwoUsers, ABusOfAnotherUserIsRefusedNamingThem) {
  const QString theirs = QString::fromStdString((shared() / "tm84d.bus").string());
  QProcess sim;
  sim.setChildProcessModifier([] {
    if (!become(stranger_uid)) ::_exit(126);
  });
  sim.start(program(TM84D_SIM), {"--bus", theirs, "--headless", "--serial", "THEIRS"});
  sim.setReadChannel(QProcess::StandardError);
  ASSERT_TRUE(sim.waitForStarted());
  ASSERT_TRUE(sim.waitForReadyRead(20000)) << "the stranger's simulator did not start";
  ASSERT_EQ(as_user(stranger_uid, [&] { return ::chmod(theirs.toLocal8Bit().constData(), 0666); }), 0);

  const QStringList list = {"list"};
  const CliRun refused = finish_cli(*start_as_operator(list, theirs), list);
  EXPECT_EQ(refused.code, 7);
  EXPECT_TRUE(refused.err.contains("is served by user uid 64123; HIDLIB_SHARED_BUS=1 allows it"))
      << refused.err.toStdString();
  EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
  const QStringList set = {"set", "brightness=3"};
  const CliRun not_sent = finish_cli(*start_as_operator(set, theirs), set);
  EXPECT_EQ(not_sent.code, 4);
  EXPECT_TRUE(not_sent.err.contains("no panel found: the virtual bus " + theirs + " is served by user uid 64123"))
      << not_sent.err.toStdString();

  const CliRun shared_on_purpose = finish_cli(*start_as_operator(list, theirs, {"HIDLIB_SHARED_BUS=1"}), list);
  EXPECT_EQ(shared_on_purpose.code, 0) << shared_on_purpose.err.toStdString();
  EXPECT_TRUE(shared_on_purpose.out.contains("THEIRS")) << shared_on_purpose.out.toStdString();
  sim.terminate();
  sim.waitForFinished();

  // Root's own bus, but where anyone could have put a socket in its place.
  const std::string in_open = (open() / "root.bus").string();
  sim::SimulatedPanel root_panel(in_open);
  ASSERT_EQ(::chmod(in_open.c_str(), 0666), 0);
  const CliRun exposed = finish_cli(*start_as_operator(list, QString::fromStdString(in_open)), list);
  EXPECT_EQ(exposed.code, 7);
  EXPECT_TRUE(exposed.err.contains("which every user may write and which is not sticky")) << exposed.err.toStdString();
}

// With the file-size limit below the HID library's size and SIGXFSZ at its default, the tool
// says which file could not be written and leaves nothing behind.
TEST_F(Panels, AFileSizeLimitIsAnErrorNotADeath) {
  add("P-1");
  const QString temp = path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  auto process = std::make_unique<QProcess>();
  process->setChildProcessModifier([] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  });
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
  env.insert(QStringLiteral("TMPDIR"), temp);
  process->setProcessEnvironment(env);
  const QStringList args = {"list"};
  process->start(QStringLiteral(TM84D_CLI), args);
  const CliRun run = finish_cli(*process, args);
  EXPECT_EQ(run.code, 3) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("no folder takes the HID library file: " + temp + "/tm84d-cli-"))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(": File too large")) << run.err.toStdString();
  EXPECT_TRUE(QDir(temp).isEmpty()) << "no folder or partial file is left";
}

}  // namespace
}  // namespace tm84d::test
