// tm84d-cli as a process among other panels and files: panels that share a serial number are
// never taken for each other, `save` writes only regular files, and the settings kept across
// an update have a private copy from before the first block until they are back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/commands.h"
#include "tests/cli/panel_fixture.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t flash_bytes = 24 * 512 - 100;
constexpr std::size_t eeprom_bytes = 700;
constexpr int blocks = 26;
constexpr std::uint16_t new_release = 0x0203;

class Company : public Panels {
 protected:
  QString package() {
    const QString file = path(QStringLiteral("TM-84D.qoru"));
    EXPECT_TRUE(write_file(file, make_package("TM-84D", flash_image, eeprom_image)));
    return file;
  }
  static bool updated(const sim::SimulatedPanel& p) {
    const auto flash = p.flash();
    return p.mode() == sim::Mode::normal && p.identity().release == new_release &&
           std::equal(flash_image.begin(), flash_image.end(), flash.begin());
  }
  static QString path_of(const sim::SimulatedPanel& p) { return QString("virtual-bus:%1").arg(*p.device_id()); }
  // The folder the tool keeps settings in: the fixture's state folder.
  fs::path state() const { return fs::path(path(QStringLiteral("state")).toStdString()) / "tm84d"; }
  std::vector<fs::path> rescue_files() const {
    std::vector<fs::path> files;
    if (fs::is_directory(state())) {
      for (const auto& e : fs::directory_iterator(state())) files.push_back(e.path());
    }
    return files;
  }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string bytes_of(const Tsettings& record) {
    const auto bytes = written_part(record);
    return {bytes.begin(), bytes.end()};
  }
  static Tsettings marked(int brightness) {
    Tsettings s = factory_settings();
    s.brg = static_cast<std::uint8_t>(brightness);
    s.otype[2] = 2;
    return s;
  }
  static bool panel_ready(const sim::SimulatedPanel& p) {
    return p.wait_for([](const sim::SimulatedPanel& q) { return q.plugged(); }, 10s);
  }
  // The words of a command as bash reads them.
  static QStringList shell_words(const QString& command) {
    QProcess bash;
    bash.start(QStringLiteral("bash"), {"-c", "tm84d-cli() { printf '%s\\0' \"$@\"; }; " + command});
    EXPECT_TRUE(bash.waitForFinished());
    QStringList words;
    for (const QByteArray& word : bash.readAllStandardOutput().split('\0')) words << QString::fromUtf8(word);
    words.removeLast();  // after the last NUL
    return words;
  }
  inline static const std::vector<std::uint8_t> flash_image = make_image(flash_bytes, new_release);
  inline static const std::vector<std::uint8_t> eeprom_image = make_image(eeprom_bytes);
};

TEST_F(Company, PanelsSharingASerialNumberAreRefusedBeforeAnythingIsSent) {
  auto& a = add("TWIN");
  auto& b = add("TWIN");
  auto& c = add("OTHER");
  a.set_record(marked(1));
  b.set_record(marked(2));
  const QString pkg = package();
  const QString cfg = path(QStringLiteral("panel.cfg"));
  ASSERT_TRUE(write_file(cfg, written_part(marked(6))));
  const struct {
    QStringList args;
    bool advises_path;
  } cases[] = {
      {{"flash", "--all", pkg}, false},
      {{"flash", "--serial", "TWIN", "--serial", "OTHER", pkg}, false},
      {{"flash", "--serial", "TWIN", pkg}, false},
      {{"flash", "--path", path_of(a), pkg}, false},
      {{"flash", "--path", path_of(c), "--path", path_of(b), pkg}, false},
      {{"apply", "--all", cfg}, true},
      {{"show", "--serial", "TWIN"}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.join(' ').toStdString());
    const CliRun run = cli(k.args);
    EXPECT_EQ(run.code, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(path_of(a)) && run.err.contains(path_of(b))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("nothing was sent")) << run.err.toStdString();
    EXPECT_EQ(run.err.contains("choose each with --path"), k.advises_path) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  }
  for (const sim::SimulatedPanel* p : {&a, &b, &c}) {
    EXPECT_TRUE(p->received().empty()) << p->identity().serial;
    EXPECT_EQ(p->mode(), sim::Mode::normal);
    EXPECT_NE(p->identity().release, new_release);
  }
  EXPECT_EQ(a.record().brg, 1);
  EXPECT_EQ(b.record().brg, 2);
  // The advice taken: each twin by its path, the settings on that one only.
  const CliRun by_path = cli({"apply", "--path", path_of(b), "--path", path_of(c), cfg});
  EXPECT_EQ(by_path.code, 0) << by_path.err.toStdString();
  EXPECT_EQ(a.record().brg, 1);
  EXPECT_EQ(b.record().brg, 6);
  EXPECT_EQ(c.record().brg, 6);
}

TEST_F(Company, PathsGivenTwiceFlashBothPanels) {
  auto& a = add("P-1");
  auto& b = add("P-2");
  add("P-3");
  const CliRun run = cli({"flash", "--json", "--path", path_of(b), "--path", path_of(a), package()});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  ASSERT_TRUE(panels_ready());
  EXPECT_TRUE(updated(a));
  EXPECT_TRUE(updated(b));
  EXPECT_EQ(count_cmd(a, cmd_finish), 1);
  const auto events = run.json_lines();
  EXPECT_FALSE(std::any_of(events.begin(), events.end(),
                           [](const QJsonObject& e) { return e.value("serial").toString() == "P-3"; }));
}

TEST_F(Company, SaveWritesOnlyRegularFilesWhateverForceSays) {
  auto& panel = add("P-1");
  const QString fifo = path(QStringLiteral("fifo.cfg"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString device = path(QStringLiteral("null.cfg"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
  const QString dangling = path(QStringLiteral("dangling.cfg"));
  ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere.cfg")), dangling));
  const QString folder = path(QStringLiteral("folder.cfg"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const struct {
    QString file;
    const char* says;
  } cases[] = {
      {fifo, "is not a regular file"},
      {device, "is not a regular file"},
      {dangling, "is a symbolic link to nothing"},
      {folder, "is a folder"},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      QStringList args = {"save", c.file};
      if (force) args.insert(1, "--force");
      SCOPED_TRACE(args.join(' ').toStdString());
      const CliRun run = cli(args);
      EXPECT_EQ(run.code, 1) << run.err.toStdString();
      EXPECT_TRUE(run.err.startsWith("tm84d-cli: save: " + c.file + " " + c.says)) << run.err.toStdString();
      EXPECT_TRUE(panel.received().empty()) << "refused before the panel was touched";
    }
  }
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("nowhere.cfg"))));
  EXPECT_TRUE(QDir(folder).isEmpty());
  // A regular file behind a link is still written, with --force.
  const QString real = path(QStringLiteral("real.cfg"));
  ASSERT_TRUE(write_file(real, std::vector<std::uint8_t>(3, 0)));
  const QString link = path(QStringLiteral("link.cfg"));
  ASSERT_TRUE(QFile::link(real, link));
  EXPECT_EQ(cli({"save", link}).code, 1);
  const CliRun forced = cli({"save", "--force", link});
  EXPECT_EQ(forced.code, 0) << forced.err.toStdString();
  EXPECT_EQ(QFileInfo(real).size(), 113);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// The record is in the rescue file while the panel is in its boot loader, and the file is
// gone once the settings are back.
TEST_F(Company, KeptSettingsHaveAPrivateCopyUntilTheyAreBack) {
  // Paced, so that its update outlasts the test's look at the boot loader's time.
  auto& panel = add("P-1", true);
  panel.set_record(marked(3));
  const QStringList args = {"flash", "--keep-settings", package()};
  const auto process = start_cli(args);
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return p.mode() == sim::Mode::boot_loader; }, 60s));
  const auto during = rescue_files();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during.front().filename(), "settings-P-1.cfg");
  EXPECT_EQ(contents(during.front()), bytes_of(marked(3)));
  struct stat info {};
  ASSERT_EQ(::lstat(during.front().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(state().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  panel.set_record(factory_settings());
  const CliRun run = finish_cli(*process, args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("kept in " + QString::fromStdString(during.front().string()))) << run.err.toStdString();
  EXPECT_TRUE(updated(panel));
  EXPECT_EQ(written_part(panel.record()), written_part(marked(3)));
  EXPECT_TRUE(rescue_files().empty());
}

// A stop request that lands after the settings were copied but before the update begins sends
// nothing: the settings are still on the panel, so the copy goes. The tool is held at that
// point by a full standard error, on which it names the file next.
TEST_F(Company, AStopBeforeTheUpdateLeavesNoCopyBehind) {
  auto& panel = add("P-1");
  panel.set_record(marked(3));
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
  while (::write(err[1], "x", 1) == 1) {
  }
  ASSERT_EQ(::fcntl(err[1], F_SETFL, 0), 0);  // the tool's writes wait for room
  const int held_err = err[1];
  const QStringList args = {"flash", "--json", "--keep-settings", package()};
  const auto process = start_cli(args, {}, [held_err] { ::dup2(held_err, STDERR_FILENO); });
  ::close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rescue_files().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rescue_files().size(), 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(process->processId()), SIGINT), 0);
  ::close(err[0]);  // the write that names the file fails; the request is taken before it returns
  const CliRun run = finish_cli(*process, args);
  EXPECT_EQ(run.code, 130) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("not started")) << run.out.toStdString();
  EXPECT_TRUE(rescue_files().empty());
  EXPECT_EQ(count_cmd(panel, cmd_boot), 0);
  EXPECT_EQ(panel.mode(), sim::Mode::normal);
  EXPECT_EQ(written_part(panel.record()), written_part(marked(3)));
}

// A failed update names the file and gives a command with it; that command puts the settings
// back from the boot loader and removes the file. Hostile serial numbers stay in the folder.
TEST_F(Company, AFailedUpdateNamesTheFileAndItsAdviceBringsTheSettingsBack) {
  const std::string serials[] = {"A/B", "../x", std::string(300, 'L'), std::string("C\x1b[1m\x07", 6)};
  for (const std::string& serial : serials) {
    SCOPED_TRACE(serial);
    auto& panel = add(serial, true);
    panel.set_record(marked(4));
    panel.unplug_after_blocks(3);
    const CliRun broken = cli({"flash", "--keep-settings", "--timeout", "5", package()});
    EXPECT_EQ(broken.code, 3) << broken.err.toStdString();
    const auto files = rescue_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().parent_path(), state());
    EXPECT_EQ(contents(files.front()), bytes_of(marked(4)));
    const QString file = QString::fromStdString(files.front().string());
    EXPECT_TRUE(broken.err.contains("its settings are kept in " + file + " until they are back on the panel"))
        << broken.err.toStdString();
    const QRegularExpression advice("can be flashed again: (tm84d-cli flash [^\n]*--keep-settings=" +
                                    QRegularExpression::escape(file) + " [^\n]*)");
    const auto match = advice.match(broken.err);
    ASSERT_TRUE(match.hasMatch()) << broken.err.toStdString();
    ASSERT_TRUE(panel.wait_for([](const auto& p) { return !p.plugged(); }, 10s));
    panel.set_record(factory_settings());
    panel.plug();
    ASSERT_TRUE(panel_ready(panel));
    // The advice as a shell reads it, run as it says.
    const QStringList words = shell_words(match.captured(1));
    ASSERT_GE(words.size(), 4) << match.captured(1).toStdString();
    const CliRun again = cli(words);
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(updated(panel));
    EXPECT_EQ(written_part(panel.record()), written_part(marked(4)));
    EXPECT_TRUE(rescue_files().empty());
    panel.unplug();
  }
  // Nothing was made outside the state folder: the fixture's folder holds only its own files.
  for (const auto& e : fs::directory_iterator(path(QString()).toStdString())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "state" || name == "panels.bus" || name == "TM-84D.qoru") << name;
  }
}

TEST_F(Company, PlantedLinksAreNeverWrittenThrough) {
  auto& panel = add("P-1", true);
  panel.set_record(marked(5));
  const fs::path victim = path(QStringLiteral("victim")).toStdString();
  std::ofstream(victim) << "victim";
  fs::create_directories(state().parent_path());
  // A link at the folder's name: the folder is not used, a private temporary one is.
  fs::create_directory_symlink(path(QStringLiteral("elsewhere")).toStdString(), state());
  fs::create_directories(path(QStringLiteral("elsewhere")).toStdString());
  fs::permissions(path(QStringLiteral("elsewhere")).toStdString(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path tmp = path(QStringLiteral("tmp")).toStdString();
  fs::create_directories(tmp);
  // The tool's temporary folder, for both runs: a rescue file is known by where it was made.
  qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(tmp.string())));
  panel.unplug_after_blocks(2);
  const CliRun via_temp = cli({"flash", "--keep-settings", "--timeout", "5", package()});
  EXPECT_EQ(via_temp.code, 3);
  EXPECT_TRUE(fs::is_empty(path(QStringLiteral("elsewhere")).toStdString()));
  std::vector<fs::path> made;
  for (const auto& e : fs::recursive_directory_iterator(tmp)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 2u) << "a folder and the file in it";
  const fs::path file = fs::is_directory(made[0]) ? made[1] : made[0];
  EXPECT_EQ(contents(file), bytes_of(marked(5)));
  EXPECT_TRUE(via_temp.err.contains(QString::fromStdString(file.string()))) << via_temp.err.toStdString();
  // A link at the file's name in the folder itself: left alone, the next name taken.
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return !p.plugged(); }, 10s));
  panel.plug();
  fs::remove(state());
  fs::create_directory(state());
  fs::permissions(state(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(victim, state() / "settings-P-1.cfg");
  ASSERT_TRUE(panel_ready(panel));
  const CliRun run = cli({"flash", "--path", path_of(panel), "--keep-settings=" + QString::fromStdString(file.string()),
                          package()});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_FALSE(fs::exists(file)) << "the temporary rescue file given back is removed";
  EXPECT_FALSE(fs::exists(file.parent_path()));
  qunsetenv("TMPDIR");
  EXPECT_EQ(written_part(panel.record()), written_part(marked(5)));
  panel.set_record(marked(6));
  const CliRun next = cli({"flash", "--keep-settings", package()});
  EXPECT_EQ(next.code, 0) << next.err.toStdString();
  EXPECT_EQ(contents(victim), "victim");
  EXPECT_TRUE(next.err.contains("settings-P-1-2.cfg")) << next.err.toStdString();
  EXPECT_FALSE(fs::exists(state() / "settings-P-1-2.cfg"));
}

// A panel with no serial number of its own is told by its path, and the advice names that path
// as long as the panel stays where it was chosen.
TEST_F(Company, APanelWithoutASerialNumberIsAdvisedByItsPath) {
  auto& panel = add("");
  const auto normal_id = panel.device_id();
  panel.enter_boot();
  ASSERT_TRUE(panel.wait_for(
      [&](const auto& p) { return p.mode() == sim::Mode::boot_loader && p.plugged() && p.device_id() != normal_id; }, 10s));
  panel.set_fail_writes(true);
  const CliRun broken = cli({"flash", "--timeout", "2", package()});
  EXPECT_EQ(broken.code, 3) << broken.err.toStdString();
  const QRegularExpression advice("can be flashed again: (tm84d-cli flash [^\n]*)");
  const auto match = advice.match(broken.err);
  ASSERT_TRUE(match.hasMatch()) << broken.err.toStdString();
  EXPECT_TRUE(match.captured(1).contains("--path " + path_of(panel))) << match.captured(1).toStdString();
  panel.set_fail_writes(false);
  // The advice as given, with a short timeout: the wait for a return this run cannot follow is
  // the tool's whole timeout.
  QStringList advised = shell_words(match.captured(1));
  advised.insert(1, QStringLiteral("--timeout=2"));
  const CliRun again = cli(advised);
  // Taken, not refused: every block reaches the panel (its return at a new path is not followed).
  EXPECT_NE(again.code, 4) << again.err.toStdString();
  EXPECT_NE(again.code, 5) << again.err.toStdString();
  EXPECT_EQ(count_cmd(panel, cmd_finish), 1) << again.err.toStdString();
}

// A user's own configuration file given with --keep-settings= is put on the panel, and kept.
TEST_F(Company, AUsersOwnFileGivenToKeepIsNeverRemoved) {
  auto& panel = add("P-1");
  const QString cfg = path(QStringLiteral("settings-P-1.cfg"));
  ASSERT_TRUE(write_file(cfg, written_part(marked(2))));
  const CliRun run = cli({"flash", "--keep-settings=" + cfg, package()});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_EQ(written_part(panel.record()), written_part(marked(2)));
  EXPECT_TRUE(QFile::exists(cfg));
}

}  // namespace
}  // namespace tm84d::test
