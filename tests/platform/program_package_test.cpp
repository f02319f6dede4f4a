/*
 * Exercises unpack_package on gzip-compressed tar files written to a scratch folder. One test has
 * the system's tar pack a folder with awkward contents, unpacks the result elsewhere and compares
 * snapshots of both folders. The other builds one-file packages with TarBuilder and runs them
 * against small limits, comparing the exact refusal sentence. Both create the destination folder
 * before they unpack into it.
 */
#include "platform/program_package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/scratch_folder.hpp"
#include "support/folder_snapshot.hpp"
#include "support/tar_builder.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

// A package as scripts/package makes it, with GNU tar, unpacks to the very folder it was made of.
TEST(ProgramPackage, UnpacksWhatGnuTarPacks) {
  testing::ScratchFolder scratch;
  const fs::path program = scratch / "program";
  // Below the program folder, long-named.txt has the path "./" + 70 + "/" + 70 + "/" + 14
  // characters, 158 bytes. That is past the 100 bytes of a tar header's name field, so GNU tar has
  // to store the name in an extra entry.
  const fs::path deep = program / std::string(70, 'd') / std::string(70, 'e');
  fs::create_directories(deep);
  fs::create_directories(program / "native-phone");
  std::ofstream(program / "vantrel") << "#!/bin/sh\n";
  fs::permissions(program / "vantrel", fs::perms(0755));
  // 70,000 is no multiple of tar's 512-byte block: 136 blocks hold 69,632 bytes, and the last 368
  // need a padded block.
  std::ofstream(program / "native-phone/ca.pem") << std::string(70'000, 'c');
  std::ofstream(deep / "long-named.txt") << "deep";
  std::ofstream(program / "empty");
  fs::create_symlink("native-phone/ca.pem", program / "ca-link");
  const std::string package = (scratch / "package.tar.gz").string();
  const std::string command = "tar -C '" + program.string() +
                              "' --format=gnu --owner=0 --group=0 --numeric-owner --sort=name -czf '" + package +
                              "' .";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const fs::path unpacked = scratch / "unpacked";
  fs::create_directory(unpacked);
  const auto done = unpack_package(package, unpacked);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(vantrel::testing::snapshot_folder(unpacked), vantrel::testing::snapshot_folder(program));
}

// A path at either cap unpacks; one level or one byte past it is refused.
TEST(ProgramPackage, CapsThePathsDepthAndLength) {
  UnpackLimits limits;
  limits.max_path_parts = 3;
  limits.max_path_bytes = 12;
  struct Case {
    std::string path;
    std::string sentence;  // empty: unpacked
  };
  // The first pair tests depth alone, the second length alone: "a/b/c/d" has 4 parts but 7 bytes,
  // "a/cdefghijklm" has 13 bytes but 2 parts.
  const Case cases[] = {
      {"a/b/c", ""},
      {"a/b/c/d", "The update package holds a path more than 3 levels deep."},
      {"abcdefghijkl", ""},
      {"a/cdefghijklm", "The update package holds a path longer than 12 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ScratchFolder scratch;
    const fs::path package = scratch / "package.tar.gz";
    // The unnamed stream closes at the end of this statement, so the package is completely written
    // before it is unpacked.
    std::ofstream(package, std::ios::binary) << vantrel::testing::TarBuilder().file(c.path, "x").gzip();
    fs::create_directory(scratch / "unpacked");
    const auto done = unpack_package(package, scratch / "unpacked", limits);
    // Success becomes an empty string, so a single comparison covers both outcomes and shows the
    // message of an unexpected refusal.
    EXPECT_EQ(done ? std::string() : done.error().message, c.sentence);
  }
}

}  // namespace
}  // namespace vantrel::platform
