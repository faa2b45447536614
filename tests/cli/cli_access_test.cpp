// A panel that this user may not open for reading and writing: list shows it with the remedy,
// in the words the windows, the manual pages and the README use, and a command on it fails
// with the same advice instead of pretending.
#include <QJsonArray>

#include "link/access_diagnosis.h"
#include "tests/cli/panel_fixture.h"

namespace tm84d::test {
namespace {

TEST_F(Panels, APanelThisUserMayNotOpenShowsTheRemedy) {
  sim::PanelOptions locked;
  locked.identity.serial = "LOCKED-1";
  locked.read_write = false;
  add(locked);

  const CliRun listed = cli({"list", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
  const QJsonArray panels = QJsonDocument::fromJson(listed.out.toUtf8()).object().value("panels").toArray();
  ASSERT_EQ(panels.size(), 1);
  const QJsonObject panel = panels[0].toObject();
  EXPECT_EQ(panel.value("serial").toString(), "LOCKED-1");
  EXPECT_EQ(panel.value("access").toString(), "none");
  const std::string remedy(access_remedy().english);
  EXPECT_EQ(panel.value("remedy").toString().toStdString(), remedy);
  EXPECT_FALSE(panel.contains("error"));

  const CliRun text = cli({"list"});
  const QString path = panel.value("path").toString();
  EXPECT_TRUE(text.out.contains("no-access")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains(path + ": found but not accessible: " + QString::fromStdString(remedy) + "\n"))
      << text.out.toStdString();

  const CliRun shown = cli({"show"});
  EXPECT_EQ(shown.code, 3);
  EXPECT_TRUE(shown.out.isEmpty());
  EXPECT_TRUE(shown.err.contains("found but not accessible: " + QString::fromStdString(remedy)))
      << shown.err.toStdString();
}

}  // namespace
}  // namespace tm84d::test
