#include "sim/control_channels.h"

#include <unistd.h>

#include <QLocalSocket>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "sim/control.h"

namespace tm84d::sim {
namespace {

// A client that sends more than this without a line break is not speaking the language.
constexpr std::size_t max_line = 4096;
// Answers a client has not read yet; one that lets more pile up (it writes and never reads)
// is cut, so that no client can make the simulator grow.
constexpr qint64 max_unread_answers = 1 << 20;

}  // namespace

ControlChannels::ControlChannels(SimulatedPanel& panel, QObject* parent)
    : ControlChannels(std::vector<SimulatedPanel*>{&panel}, parent) {}

ControlChannels::ControlChannels(std::vector<SimulatedPanel*> panels, QObject* parent)
    : QObject(parent), panels_(std::move(panels)) {
  connect(&server_, &QLocalServer::newConnection, this, &ControlChannels::accept_clients);
}

ControlChannels::~ControlChannels() { server_.close(); }

bool ControlChannels::listen(const QString& path, QString& error) {
  // Only a socket left behind by an earlier run is replaced, never some other file.
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(path.toStdString(), ignored);
  if (std::filesystem::exists(status) && !std::filesystem::is_socket(status)) {
    error = "the path exists and is not a socket";
    return false;
  }
  QLocalServer::removeServer(path);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(path)) return true;
  error = server_.errorString();
  return false;
}

std::string ControlChannels::run_lines(std::string& pending) {
  std::string answers;
  std::size_t end = 0;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    const ControlAnswer answer = run_control(panels_, line);
    answers += answer.text;
    if (answer.quit) emit quit_requested();
  }
  if (pending.size() > max_line) {
    pending.clear();
    answers += "error: line too long\n";
  }
  return answers;
}

void ControlChannels::accept_clients() {
  while (QLocalSocket* client = server_.nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    auto pending = std::make_shared<std::string>();
    connect(client, &QLocalSocket::readyRead, this, [this, client, pending] {
      const QByteArray bytes = client->readAll();
      pending->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      const std::string answers = run_lines(*pending);
      client->write(answers.data(), static_cast<qint64>(answers.size()));
      if (client->bytesToWrite() > max_unread_answers) client->abort();
    });
  }
}

void ControlChannels::read_stdin() {
  stdin_notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  connect(stdin_notifier_.get(), &QSocketNotifier::activated, this, &ControlChannels::stdin_ready);
}

void ControlChannels::stdin_ready() {
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    // End of input (or an unreadable stdin): the simulator goes on serving the bus.
    stdin_notifier_->setEnabled(false);
    return;
  }
  stdin_pending_.append(buffer, static_cast<std::size_t>(n));
  const std::string answers = run_lines(stdin_pending_);
  std::fwrite(answers.data(), 1, answers.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tm84d::sim
