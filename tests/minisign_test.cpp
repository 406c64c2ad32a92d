// Signature checks on update packages, against keys made at test time.
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "minisign_signer.h"
#include "support.h"

namespace velmar {
namespace {

using testing::base64;
using testing::SigningKey;

const std::string kPackage = "PK\x03\x04 pretend package bytes \x00\xff";
// Tab-separated key:value fields; the verifier compares the version field with the version it is
// given, as the cases below show.
const std::string kComment = "timestamp:1765000000\tfile:velmar-crm.zip\tversion:1.2.0";

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, int index, const std::string& line) {
  // Every line, kept or replaced, is written back with a newline, so an index past the last line
  // leaves the file unchanged.
  std::string out;
  std::size_t start = 0;
  for (int i = 0; start < file.size(); ++i) {
    std::size_t end = file.find('\n', start);
    out += (i == index ? line : file.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::string line_of(const std::string& file, int index) {
  std::size_t start = 0;
  // Each step moves past one newline, so index 0 starts at the beginning of the file; the returned
  // line has no newline.
  for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST(Minisign, VerificationTable) {
  const SigningKey key = SigningKey::generate();
  const SigningKey other = SigningKey::generate();
  ASSERT_OK_AND_GET(public_key, read_minisign_key(key.setting()));
  const std::string good = key.sign(kPackage, kComment);

  std::string flipped = kPackage;
  // Flipping the low bit of byte 5 makes the data differ from the signed bytes in exactly one
  // place.
  flipped[5] ^= 0x01;
  // Another key whose id is forged to the configured one's.
  SigningKey forged = SigningKey::generate();
  // The id is the same but the key pair differs, so the id check passes and this case fails later,
  // at the signature check.
  forged.key_id = key.key_id;

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string version;
    const char* error;  // nullptr: verifies
  };
  // Error texts are compared exactly. The signature line is 100 base64 characters (74 bytes), so
  // cutting it to 96 characters leaves 72 bytes. "EX" plus 72 bytes has the right length but an
  // unknown tag. rfind from size() - 2 finds the newline before the last line, so that cut keeps
  // the first three lines and drops the global signature.
  const Case cases[] = {
      {"prehashed ED", kPackage, good, "1.2.0", nullptr},
      {"legacy Ed", kPackage, key.sign(kPackage, kComment, false), "1.2.0", nullptr},
      {"CR LF lines", kPackage,
       [&] {
         std::string s;
         // Every LF becomes CR LF, so the good signature must still verify with Windows line ends.
         for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(),
       "1.2.0", nullptr},
      {"version alone in the comment", kPackage, key.sign(kPackage, "version:1.2.0"), "1.2.0", nullptr},
      {"one changed package byte", flipped, good, "1.2.0", "The update package signature is invalid."},
      {"one changed byte, legacy", flipped, key.sign(kPackage, kComment, false), "1.2.0",
       "The update package signature is invalid."},
      {"empty package", "", good, "1.2.0", "The update package signature is invalid."},
      {"changed trusted comment", kPackage, with_line(good, 2, "trusted comment: " + kComment + "x"), "1.2.0",
       "The trusted comment of the update signature is invalid."},
      {"comment version raised after signing", kPackage,
       with_line(good, 2, "trusted comment: timestamp:1765000000\tfile:velmar-crm.zip\tversion:9.9.9"), "9.9.9",
       "The trusted comment of the update signature is invalid."},
      {"another key", kPackage, other.sign(kPackage, kComment), "1.2.0",
       "The update was signed with another key than the configured one."},
      {"another key with a forged key id", kPackage, forged.sign(kPackage, kComment), "1.2.0",
       "The update package signature is invalid."},
      {"signed for another version", kPackage, good, "1.3.0",
       "The update package was signed for version 1.2.0, not 1.3.0."},
      {"version only as a prefix", kPackage, key.sign(kPackage, "version:1.2.0-rc.1"), "1.2.0",
       "The update package was signed for version 1.2.0-rc.1, not 1.2.0."},
      {"no version", kPackage, key.sign(kPackage, "timestamp:1765000000\tfile:velmar-crm.zip"), "1.2.0",
       "The update signature does not specify the version."},
      {"version named twice", kPackage, key.sign(kPackage, "version:1.2.0\tversion:1.2.0"), "1.2.0",
       "The update signature names more than one version."},
      {"bad base64 signature line", kPackage, with_line(good, 1, line_of(good, 1) + "!"), "1.2.0",
       "The update signature is not in the minisign format."},
      {"short signature line", kPackage, with_line(good, 1, line_of(good, 1).substr(0, 96)), "1.2.0",
       "The update signature is not in the minisign format."},
      {"bad base64 global signature", kPackage, with_line(good, 3, "*" + line_of(good, 3)), "1.2.0",
       "The update signature is not in the minisign format."},
      {"unknown algorithm", kPackage, with_line(good, 1, base64("EX" + std::string(72, 'a'))), "1.2.0",
       "The update signature is not in the minisign format."},
      {"missing global signature line", kPackage, good.substr(0, good.rfind('\n', good.size() - 2) + 1), "1.2.0",
       "The update signature is not in the minisign format."},
      {"missing trusted comment prefix", kPackage, with_line(good, 2, kComment), "1.2.0",
       "The update signature is not in the minisign format."},
      {"missing untrusted comment", kPackage, good.substr(good.find('\n') + 1), "1.2.0",
       "The update signature is not in the minisign format."},
      {"empty signature", kPackage, "", "1.2.0", "The update signature is not in the minisign format."},
  };
  for (const Case& c : cases) {
    Status result = verify_minisign(public_key, c.data, c.signature, c.version);
    if (c.error == nullptr) {
      // The streamed message is built only when the check fails, which is when result holds an
      // error, so error() is read only then.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
    } else {
      // ASSERT stops the test on an unexpected success before error() would be read from a value.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text, c.error) << c.name;
    }
  }
}

TEST(Minisign, PublicKeySetting) {
  const SigningKey key = SigningKey::generate();
  ASSERT_OK_AND_GET(parsed, read_minisign_key(key.setting()));
  EXPECT_EQ(parsed.key_id, key.key_id);
  EXPECT_EQ(parsed.public_key, key.public_key);

  std::string file = key.public_key_file();
  // key_line is the file's second line, the base64 of Ed, the id and the key; pop_back removes its
  // newline.
  std::string key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  // The refused inputs are: empty text; a trailing non-base64 character; the key line with no
  // comment line; a key line cut to 40 characters (30 of its 42 bytes); an ED tag followed by 40
  // filler bytes; and a first line that does not begin with untrusted comment.
  for (const std::string& bad : {std::string(""), key.setting() + "!", base64(key_line),  // the key line alone
                                 base64("untrusted comment: x\n" + key_line.substr(0, 40) + "\n"),
                                 base64("untrusted comment: x\n" + base64("ED" + std::string(40, 'k')) + "\n"),
                                 base64("comment: x\n" + key_line + "\n")}) {
    auto result = read_minisign_key(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().text, "The update public key is not a valid minisign public key.");
  }
}

// The format as the minisign tool writes and reads it, both ways.
TEST(Minisign, AgreesWithTheMinisignTool) {
  // std::system returns nonzero when the tool cannot run, and the test then skips instead of
  // failing.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "the minisign tool is not installed";
  testing::TempDir dir;
  // Single quotes keep a temporary path that contains spaces as one shell argument.
  auto path = [&](const char* name) { return "'" + (dir.path() / name).string() + "'"; };
  { std::ofstream(dir.path() / "package.zip", std::ios::binary) << kPackage; }
  // -G makes a key pair and -W leaves the secret key without a password, so the signing below
  // needs no input.
  ASSERT_EQ(std::system(("minisign -G -W -p " + path("k.pub") + " -s " + path("k.key") + " >/dev/null").c_str()), 0);
  // Encoding the tool's whole .pub file gives the same setting form as SigningKey::setting().
  const std::string setting = base64(testing::read_file(dir.path() / "k.pub"));
  ASSERT_OK_AND_GET(tool_key, read_minisign_key(setting));
  // One pass uses the tool's default signature kind and one uses -l, its legacy mode.
  for (const char* legacy : {"", " -l"}) {
    // The C++ \t puts a real tab inside the shell's single quotes, so the trusted comment carries
    // the version field 1.2.0; the signature is written to package.zip.minisig.
    ASSERT_EQ(std::system(("minisign -S" + std::string(legacy) + " -s " + path("k.key") + " -m " + path("package.zip") +
                           " -t 'file:velmar-crm.zip\tversion:1.2.0' >/dev/null")
                              .c_str()),
              0);
    std::string signature = testing::read_file(dir.path() / "package.zip.minisig");
    EXPECT_TRUE(verify_minisign(tool_key, kPackage, signature, "1.2.0").has_value()) << legacy;
    // One appended byte must make the tool's signature fail.
    EXPECT_FALSE(verify_minisign(tool_key, kPackage + "x", signature, "1.2.0").has_value()) << legacy;
  }

  const SigningKey key = SigningKey::generate();
  { std::ofstream(dir.path() / "own.pub", std::ios::binary) << key.public_key_file(); }
  // Now the other direction: the tool checks files written by SigningKey, both prehashed and
  // legacy, and a zero exit status means the signature verified.
  for (bool prehashed : {true, false}) {
    { std::ofstream(dir.path() / "own.minisig", std::ios::binary) << key.sign(kPackage, kComment, prehashed); }
    EXPECT_EQ(std::system(
                  ("minisign -V -q -p " + path("own.pub") + " -x " + path("own.minisig") + " -m " + path("package.zip"))
                      .c_str()),
              0)
        << prehashed;
  }
}

}  // namespace
}  // namespace velmar
