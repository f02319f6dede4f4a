/*
 * Checks reading minisign keys and signature files and verifying messages against them, down to
 * the exact sentence given on refusal. Most tests take keys and signatures from MinisignSigner,
 * damage one part, and pass the result through check, which stops at the first step that fails.
 * The hasher is tested on its own by comparing one call with many. The last test instead runs the
 * installed minisign program through the shell and reads the files it leaves in a temporary
 * folder.
 */
#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "context/config.hpp"
#include "support/minisign_signer.hpp"

namespace vantrel {
namespace {

using minisign::Form;
using testing::MinisignSigner;

// A signature by another key has its own sentence, so it is not reported as a damaged package.
constexpr std::string_view kAnotherKey = "The update is signed with another key than the one this program trusts.";
constexpr std::string_view kMismatch =
    "The update's signature does not match its package: the package is damaged or was altered.";
constexpr std::string_view kNotASignature = "The update's signature is not a minisign signature.";

// Returns "ok" or the sentence of the first step that failed. The "key: " prefix keeps a failure
// to read the key from matching one of the expected sentences, so a broken setup can't pass for a
// proper refusal.
std::string check(const MinisignSigner& trusted, std::string_view signature_file, std::string_view message) {
  auto key = minisign::read_public_key_base64(trusted.public_key_base64());
  if (!key) return "key: " + key.error().message;
  auto signature = minisign::read_signature(signature_file);
  if (!signature) return signature.error().message;
  auto checked = minisign::verify(*key, *signature, message);
  return checked ? "ok" : checked.error().message;
}

TEST(Minisign, AcceptsBothFormsFromTheTrustedKeyOnly) {
  const MinisignSigner trusted;
  const MinisignSigner other;
  const std::string package = "package bytes\n" + std::string(1000, '\x7f');
  std::string truncated = package.substr(0, package.size() - 1);
  std::string altered = package;
  // The text before the filler is 14 bytes long, so index 17 lies in the filler: one bit turns
  // 0x7f into 0x7e and the length stays 1014.
  altered[17] ^= 1;
  for (const Form form : {Form::plain, Form::prehashed}) {
    const std::string signature = trusted.sign(package, form);
    SCOPED_TRACE(form == Form::plain ? "plain" : "prehashed");
    EXPECT_EQ(check(trusted, signature, package), "ok");
    EXPECT_EQ(check(trusted, other.sign(package, form), package), kAnotherKey);
    EXPECT_EQ(check(trusted, signature, truncated), kMismatch);
    EXPECT_EQ(check(trusted, signature, altered), kMismatch);
    EXPECT_EQ(check(trusted, signature, ""), kMismatch);

    // The trusted comment is signed too: a changed one is caught though the package is intact.
    std::string comment_changed = signature;
    // The 11 characters are the length of "timestamp:1". The signer's trusted comment has to
    // contain that text: otherwise find gives npos and replace throws.
    comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(check(trusted, comment_changed, package), "The trusted comment of the update's signature was altered.");
  }
}

TEST(Minisign, ReadsSignatureFilesWithWindowsLineEndsAndWithoutAFinalBreak) {
  const MinisignSigner trusted;
  std::string signature = trusted.sign("abc");
  // Drops the last character, the break that ends the fourth line.
  EXPECT_EQ(check(trusted, signature.substr(0, signature.size() - 1), "abc"), "ok");
  std::string crlf;
  for (char c : signature) c == '\n' ? crlf += "\r\n" : crlf += c;
  EXPECT_EQ(check(trusted, crlf, "abc"), "ok");
}

TEST(Minisign, RefusesWhatIsNotASignatureFile) {
  const MinisignSigner trusted;
  const std::string good = trusted.sign("abc");
  // Gives the offset just after the n-th line break, which is where line n + 1 starts; 0 gives the
  // start of the file. The text must hold at least n breaks, since npos + 1 wraps round to 0.
  const auto line_end = [&](int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return at;
  };
  std::string unknown_form = good;
  {
    // The signature line with its algorithm bytes replaced by "Xx".
    auto start = line_end(1);
    // The 1 taken off leaves out the line break, so the strict decoder gets base64 alone.
    auto line = good.substr(start, line_end(2) - start - 1);
    auto bytes = *decode_base64_strict(line);
    // Changing a byte in place keeps the decoded length, so this case can't be refused merely for
    // being too short.
    bytes[0] = 'X';
    unknown_form.replace(start, line.size(), encode_base64(bytes));
  }
  // Each text must fail while being read, before verification, which is why one sentence fits them
  // all. The last one is a genuine minisign file of the wrong sort.
  const std::string cases[] = {
      "",
      "not a signature",
      good.substr(0, line_end(3)),                                         // the global signature missing
      good + "extra line\n",                                               // a fifth line
      "comment: x\n" + good.substr(line_end(1)),                            // no untrusted comment
      good.substr(0, line_end(2)) + "comment: x\n" + good.substr(line_end(3)),  // no trusted comment
      good.substr(0, line_end(1)) + "AAAA\n" + good.substr(line_end(2)),   // a signature line too short
      good.substr(0, line_end(1)) + "!!!!\n" + good.substr(line_end(2)),   // not base64
      unknown_form,
      trusted.public_key_file(),
  };
  for (const auto& text : cases) EXPECT_EQ(check(trusted, text, "abc"), kNotASignature) << text;
}

TEST(Minisign, ReadsPublicKeysInTheirFileForm) {
  const MinisignSigner signer;
  EXPECT_TRUE(minisign::read_public_key(signer.public_key_file()));
  const std::string file = signer.public_key_file();
  EXPECT_TRUE(minisign::read_public_key(file.substr(file.find('\n') + 1)));  // the key line alone

  // The built-in key is one: 152 characters of base64.
  const std::string_view built_in = context::built_in_update_pubkey();
  // 152 characters are 38 groups of four, so 112 to 114 bytes. That is more than a bare key line:
  // read_public_key_base64 takes a key file encoded as a whole, as the last test does with
  // encode_base64(key_file).
  EXPECT_EQ(built_in.size(), 152u);
  EXPECT_TRUE(minisign::read_public_key_base64(built_in));

  for (std::string_view bad : {"", "AAAA", "untrusted comment: x\nAAAA\n", "not base64!"})
    EXPECT_EQ(minisign::read_public_key_base64(bad).error().message, "The update key is not a minisign public key.")
        << bad;
}

TEST(Minisign, HashesAMessageHandedOverInPieces) {
  const std::string message(100'000, 'm');
  minisign::Hasher whole;
  whole.update(message);
  minisign::Hasher pieces;
  // 24 full pieces cover 98232 bytes and substr cuts the last one to 1768. The odd size makes the
  // pieces end at uneven places within the hash's blocks.
  for (size_t at = 0; at < message.size(); at += 4093) pieces.update(std::string_view(message).substr(at, 4093));
  EXPECT_EQ(whole.finish(), pieces.finish());
}

// Binary mode keeps the bytes unchanged. A file that can't be opened reads as an empty string.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The files the minisign tool itself writes, in its default (prehashed) and its legacy form.
TEST(Minisign, ReadsAndChecksWhatTheMinisignToolWrites) {
  // A machine without the tool fails this test rather than skipping it.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_FAIL() << "minisign is not installed (scripts/setup)";
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-minisign-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the string itself, so the folder path can only
  // be taken from it afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder(pattern);
  const std::string message = "a package\n";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // tool signs it.
  std::ofstream(folder / "package") << message;
  // Every std::system call starts a new shell, so each command has to change folder again.
  const std::string in_folder = "cd '" + folder.string() + "' && ";
  // -W makes a key without a password; otherwise the tool would stop and ask for one.
  ASSERT_EQ(std::system((in_folder + "minisign -G -W -p key.pub -s key.sec >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((in_folder + "minisign -S -s key.sec -m package -x hashed.sig >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((in_folder + "minisign -S -l -s key.sec -m package -x legacy.sig >/dev/null").c_str()), 0);

  const std::string key_file = read_whole(folder / "key.pub");
  // The comment gives the key's id in hex without its leading zeros; the key's own line is fixed.
  EXPECT_EQ(key_file.substr(key_file.find('\n') + 1).size(), 57u) << key_file;
  // The 57 characters are 56 of base64 for a 42-byte key, plus the line break.
  auto key = minisign::read_public_key_base64(encode_base64(key_file));
  ASSERT_TRUE(key);
  for (const char* name : {"hashed.sig", "legacy.sig"}) {
    auto signature = minisign::read_signature(read_whole(folder / name));
    ASSERT_TRUE(signature) << name;
    EXPECT_EQ(signature->form, std::string_view(name) == "hashed.sig" ? Form::prehashed : Form::plain);
    EXPECT_TRUE(minisign::verify(*key, *signature, message)) << name;
    // One more byte must break the match, so a verify that accepts everything would fail here.
    EXPECT_FALSE(minisign::verify(*key, *signature, message + "x")) << name;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel
