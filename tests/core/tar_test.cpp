/*
 * Checks the tar reader by feeding it archives built in memory and comparing either the entries it
 * reports or the sentence it refuses with. Data goes from TarBuilder through tar::Reader into
 * ListingSink, which keeps one line per entry. The helper read joins these steps and returns a
 * list in both outcomes, so a refusal is a list holding just its sentence. The tests cover whole
 * archives, entries that reach out of the folder, and damaged or cut archives.
 */
#include "core/tar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tar_builder.hpp"

namespace vantrel {
namespace {

using testing::TarBuilder;

// Writes each entry as one line: kind, path, mode and content or link target.
class ListingSink : public tar::Sink {
 public:
  // Starts the entry's line, to which content then adds. The link target is empty for files and
  // folders, so their lines have a space after the mode even when nothing follows.
  Result<void> begin(const tar::Entry& entry) override {
    const char* kind = entry.kind == tar::Kind::file ? "file" : entry.kind == tar::Kind::folder ? "folder" : "link";
    lines.push_back(fmt::format("{} {} {:o} {}", kind, entry.path, entry.mode, entry.link_target));
    return {};
  }
  Result<void> content(std::string_view bytes) override {
    // Content may arrive in several pieces, so it is appended. It relies on begin having added a
    // line first.
    lines.back() += bytes;
    return {};
  }
  Result<void> end() override { return {}; }
  std::vector<std::string> lines;
};

// The listing, or the sentence that refused the archive; fed in pieces of `piece` bytes.
std::vector<std::string> read(std::string_view archive, size_t piece = 1000) {
  ListingSink sink;
  tar::Reader reader(sink);
  for (size_t at = 0; at < archive.size(); at += piece) {
    // A refusal discards the lines gathered so far.
    if (auto fed = reader.feed(archive.substr(at, piece)); !fed) return {fed.error().message};
  }
  // Feeding alone can't tell that an archive stops too early; that shows only here.
  if (auto done = reader.finish(); !done) return {done.error().message};
  return sink.lines;
}

TEST(TarReader, ReadsFilesFoldersAndDownwardLinksInAnyPieces) {
  // 125 characters, more than the 100 bytes of a tar header's name field, so the path needs one of
  // the format's longer forms.
  const std::string long_path = std::string(60, 'a') + "/" + std::string(60, 'b') + ".txt";
  const std::string archive = TarBuilder()
                                  .folder("./")
                                  .folder("./vantrel/")
                                  .file("vantrel/vantrel", "#!/bin/sh\n", 0755)
                                  .file("vantrel/empty", "")
                                  .symlink("vantrel/current", "native-phone/ca.pem")
                                  .file(long_path, std::string(1500, 'x'))
                                  .tar();
  // The "./" entry gives no line, and "./vantrel/" loses its prefix and its slash.
  const std::vector<std::string> expected = {
      "folder vantrel 755 ",
      "file vantrel/vantrel 755 #!/bin/sh\n",
      "file vantrel/empty 644 ",
      "link vantrel/current 777 native-phone/ca.pem",
      "file " + long_path + " 644 " + std::string(1500, 'x'),
  };
  // Sizes 1 and 7 split headers and content, 512 matches a tar block, and 513 moves the cut one
  // byte further into the block with each feed.
  for (size_t piece : {1, 7, 512, 513, 100000}) EXPECT_EQ(read(archive, piece), expected) << piece;
}

TEST(TarReader, RefusesEntriesThatReachOutOfTheFolder) {
  struct Case {
    TarBuilder archive;
    const char* sentence;
  };
  // The last dot belongs to the sentence: "folder: ..." names the path "..", and "self -> .." the
  // target ".". The target "sub/../../x" goes down one folder and up two, so it ends outside. The
  // types '1', '3', '4' and '6' are tar's hard link, character device, block device and pipe. A
  // "./" entry is fine as a folder, as above, but not as a file.
  const Case cases[] = {
      {TarBuilder().file("/etc/passwd", "x"), "The update package holds a file with an absolute path: /etc/passwd."},
      {TarBuilder().file("vantrel/../../x", "x"),
       "The update package holds a path that leaves the program folder: vantrel/../../x."},
      {TarBuilder().file("..", "x"), "The update package holds a path that leaves the program folder: ..."},
      {TarBuilder().symlink("lib", "/usr/lib"),
       "The update package holds a link that points out of the program folder: lib -> /usr/lib."},
      {TarBuilder().symlink("up", "sub/../../x"),
       "The update package holds a link that points out of the program folder: up -> sub/../../x."},
      {TarBuilder().symlink("self", "."), "The update package holds a link that points out of the program folder: self -> .."},
      {TarBuilder().typed("disk", '4'), "The update package holds a device file or a pipe: disk."},
      {TarBuilder().typed("tty", '3'), "The update package holds a device file or a pipe: tty."},
      {TarBuilder().typed("fifo", '6'), "The update package holds a device file or a pipe: fifo."},
      {TarBuilder().typed("hard", '1', "/etc/shadow"), "The update package holds a hard link: hard."},
      {TarBuilder().file("./", "x"), "The update package holds an entry without a name: \"./\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.archive.tar()), std::vector<std::string>{c.sentence}) << c.sentence;
  }
}

TEST(TarReader, RefusesWhatIsNotAWholeArchive) {
  const TarBuilder good = TarBuilder().file("a", std::string(700, 'a'));
  std::string bad_checksum = good.tar();
  // The name changes from "a" to "b" after the checksum was taken, so the stored sum no longer
  // fits.
  bad_checksum[0] = 'b';
  // 900 bytes are the 512-byte header and 388 of the 700 content bytes.
  const std::string cut_entry = good.unterminated().substr(0, 900);
  const std::string trailing_garbage = good.tar() + "garbage";
  struct Case {
    std::string archive;
    const char* sentence;
  };
  // The unterminated archive holds its entry in full and lacks just the end marker, yet counts as
  // incomplete.
  const Case cases[] = {
      {"", "The update package ends before its last file is complete."},
      {cut_entry, "The update package ends before its last file is complete."},
      {good.unterminated(), "The update package ends before its last file is complete."},
      {bad_checksum, "The update package is not a valid archive."},
      {std::string(512, 'x'), "The update package is not a valid archive."},
      {trailing_garbage, "The update package is not a valid archive."},
  };
  // Prints the size, since the archives themselves are binary.
  for (const auto& c : cases) EXPECT_EQ(read(c.archive), std::vector<std::string>{c.sentence}) << c.archive.size();
}

}  // namespace
}  // namespace vantrel
