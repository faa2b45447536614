// One order of checks for a package file, whoever reads it: the file, its size, the header,
// the model (when a panel is named), the body.
#include "panel/firmware_package.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "tests/update/package_fixture.h"

namespace tm84d {
namespace {

using Stage = PackageProblem::Stage;

// One package file, the panel it is meant for and the stage at which it must be refused.
struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;  // none: the file does not exist
  // With no device there is no model to compare, so the check of the model is passed over.
  std::optional<std::string> device;
  std::optional<Stage> refused;  // none: taken
};

// Appends zero bytes to whatever is passed in. Adding max_package_size to a header that is not
// empty therefore exceeds the limit, whatever its value.
std::vector<std::uint8_t> with_body(std::vector<std::uint8_t> header_only, std::size_t body_bytes) {
  header_only.resize(header_only.size() + body_bytes, 0);
  return header_only;
}

TEST(LoadPackage, ChecksInOneOrderWithOneSetOfRefusals) {
  const std::vector<std::uint8_t> flash = make_image(600, 0x0203);
  const std::vector<std::uint8_t> eeprom = make_image(30);
  const std::vector<std::uint8_t> good = make_package("TM-84D", flash, eeprom);
  // A header naming another model, with no body at all.
  std::vector<std::uint8_t> other_no_body = make_package("TM-99", {}, {});
  // Nine bytes are what one record without data takes: a 7-byte head and two trailing bytes.
  other_no_body.resize(other_no_body.size() - 9);
  // The length, 0x000A, covers exactly these ten bytes, so the fault is the missing '&' after the
  // name and not the length.
  const std::vector<std::uint8_t> no_amp = {0x00, 0x0A, 'N', 'A', 'M', 'E', '=', 'T', 'M', '-'};
  // Longer than any package; its header names another model and would be refused too.
  const std::vector<std::uint8_t> huge = with_body(other_no_body, max_package_size);
  // Several files have more than one fault, so the stage reported shows which check came first.
  // The same file, other_no_body, fails at the model when a panel is named and at the body when
  // none is.
  const Case cases[] = {
      {"missing file", {}, "TM-84D", Stage::open},
      {"too large, before its header and model", huge, "TM-84D", Stage::too_large},
      {"too large without a panel", huge, std::nullopt, Stage::too_large},
      {"header refused before the model", no_amp, "TM-84D", Stage::header},
      {"model before the body", other_no_body, "TM-84D", Stage::model},
      {"body when no panel is named", other_no_body, std::nullopt, Stage::body},
      {"the boot loader's name", good, "TM-84D(boot)", std::nullopt},
      {"no panel named: taken whatever its model", make_package("TM-99", flash, eeprom), std::nullopt, std::nullopt},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case keeps the one without bytes from finding a file written for
    // another.
    const QString file = dir.filePath(QString::number(++n) + ".qoru");
    if (!c.bytes.empty()) {
      ASSERT_TRUE(write_file(file, c.bytes));
    }
    const auto loaded = load_package(file.toStdString(), c.device);
    if (c.refused) {
      // Guards the std::get calls below, which would throw if the package had been taken. A
      // failure here ends the loop, so later cases do not run.
      ASSERT_TRUE(std::holds_alternative<PackageProblem>(loaded));
      EXPECT_EQ(std::get<PackageProblem>(loaded).stage, *c.refused) << std::get<PackageProblem>(loaded).reason;
      EXPECT_FALSE(std::get<PackageProblem>(loaded).reason.empty());
    } else {
      // The message is evaluated only when the assertion fails; on a loaded package this std::get
      // would throw.
      ASSERT_TRUE(std::holds_alternative<FirmwarePackage>(loaded)) << std::get<PackageProblem>(loaded).reason;
    }
  }
}

TEST(LoadPackage, GivesTheNameAndBothImages) {
  const std::vector<std::uint8_t> flash = make_image(600, 0x0203);
  const std::vector<std::uint8_t> eeprom = make_image(30);
  QTemporaryDir dir;
  const QString file = dir.filePath("p.qoru");
  ASSERT_TRUE(write_file(file, make_package("TM-84D", flash, eeprom)));
  // Naming the panel makes the load pass the model check as well.
  const auto loaded = load_package(file.toStdString(), std::string("TM-84D"));
  ASSERT_TRUE(std::holds_alternative<FirmwarePackage>(loaded));
  const FirmwarePackage& package = std::get<FirmwarePackage>(loaded);
  EXPECT_EQ(package.name, "TM-84D");
  EXPECT_EQ(package.images.flash, flash);
  EXPECT_EQ(package.images.eeprom, eeprom);
  // The boot loader's name fits only in its exact form: a space before "(boot)" or lower-case
  // letters make it another model.
  EXPECT_TRUE(package_fits(package, "TM-84D(boot)"));
  EXPECT_FALSE(package_fits(package, "TM-84D (boot)"));
  EXPECT_FALSE(package_fits(package, "tm-84d"));
}

}  // namespace
}  // namespace tm84d
