#pragma once
// Simulated panels on one virtual bus, and tm84d-cli run as a process against them.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_panel.h"
#include "tests/default_signals.h"

namespace tm84d::test {

struct CliRun {
  int code = -1;
  QString out;
  QString err;
  // Every line of standard output parsed as a JSON object; a line that is not one fails.
  std::vector<QJsonObject> json_lines() const {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
      QJsonParseError error{};
      const auto doc = QJsonDocument::fromJson(line.toUtf8(), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
      EXPECT_TRUE(doc.isObject()) << line.toStdString();
      objects.push_back(doc.object());
    }
    return objects;
  }
};

// How many packets with command `cmd` the panel has received.
inline int count_cmd(const sim::SimulatedPanel& panel, std::uint8_t cmd) {
  const auto received = panel.received();
  return static_cast<int>(std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.cmd == cmd; }));
}

class Panels : public ::testing::Test {
 protected:
  ~Panels() override {
    // The first panel serves the bus: the others go before it.
    while (!panels_.empty()) panels_.pop_back();
  }
  QString bus() const { return dir_.filePath(QStringLiteral("panels.bus")); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  // A panel with serial number `serial`; the first one serves the bus.
  sim::SimulatedPanel& add(const std::string& serial, bool paced = false) {
    sim::PanelOptions options;
    options.identity.serial = serial;
    options.paced = paced;
    return add(options);
  }
  // A panel as `options` describe it, for what the serial number and pace do not say.
  sim::SimulatedPanel& add(const sim::PanelOptions& options) {
    if (panels_.empty()) {
      panels_.push_back(std::make_unique<sim::SimulatedPanel>(bus().toStdString(), options));
    } else {
      panels_.push_back(std::make_unique<sim::SimulatedPanel>(*panels_.front(), options));
    }
    return *panels_.back();
  }

  // Every panel on the bus again (a switch of modes takes it away for a moment).
  bool panels_ready() const {
    return std::all_of(panels_.begin(), panels_.end(), [](const auto& p) {
      return p->wait_for([](const sim::SimulatedPanel& q) { return q.plugged(); }, std::chrono::seconds(10));
    });
  }

  CliRun cli(const QStringList& args, const QByteArray& input = {}) const {
    const auto process = start_cli(args, input);
    return finish_cli(*process, args);
  }

  // `in_child` runs in the tool's process before it starts (file descriptors of its own).
  std::unique_ptr<QProcess> start_cli(const QStringList& args, const QByteArray& input = {},
                                      const std::function<void()>& in_child = {}) const {
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([in_child] {
      default_signals_in_child();
      if (in_child) in_child();
    });
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
    // The settings flash keeps go to this test's folder, not the user's.
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(TM84D_CLI), args);
    process->write(input);
    process->closeWriteChannel();
    return process;
  }

  static CliRun finish_cli(QProcess& process, const QStringList& args) {
    CliRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "tm84d-cli did not finish normally: " << args.join(' ').toStdString();
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

 private:
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<sim::SimulatedPanel>> panels_;
};

}  // namespace tm84d::test
