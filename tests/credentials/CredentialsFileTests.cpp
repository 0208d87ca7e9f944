// The credentials file: what file contents read as, what is written, and
// what happens when the file or the key is not usable.
#include <unistd.h>

#include <functional>
#include <optional>

#include "Credentials.h"
#include "CredentialsFixture.h"
#include "PlantedFiles.h"

namespace {

// Puts contents, links or modes in place for one file, runs credentials::ReadCredentials and
// WriteCredentials on it through ReadBack and Write, and compares the fields or the raw bytes. The
// file name is relative, so it depends on the fixture having made the fresh directory current. The
// fixture's Seal and Opens share the per-user key with the code under test, so a word sealed here
// must read back there.
constexpr char kFile[] = "Sorvane.cfg";
constexpr char kSealedMark[] = "{sealed}";

struct Read {
  std::string account;
  std::string password;
};

Read ReadBack() {
  // Both start as "stale" so that a read which leaves an argument untouched shows up as a mismatch
  // instead of passing for an empty field.
  CString account = "stale", password = "stale";
  credentials::ReadCredentials(&account, &password);
  return {std::string(account.View()), std::string(password.View())};
}

void Write(const std::string& account, const std::string& password) {
  credentials::WriteCredentials(CString(std::string_view(account)), CString(std::string_view(password)));
}

using CredentialsFile = CredentialsTest;

TEST_F(CredentialsFile, ContentsReadAsFields) {
  const std::string line79(79, 'a');
  // A field takes at most 79 bytes and the next one reads on from there. These 100 bytes therefore
  // give 79 b's as account and 21 c's as password, while a first line of exactly 79 leaves only
  // its line end, which reads as an empty password.
  const std::string line100 = std::string(79, 'b') + std::string(21, 'c');
  const std::string plain100(100, 'p');
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // "{sealed}" stands for the sealed password
    std::string sealed;
    std::string account;
    std::string password;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "", "", ""},
      {"empty file", "", "", "", ""},
      {"one line without line end", "alice", "", "alice", ""},
      {"one line with line end", "alice\r\n", "", "alice", ""},
      {"empty account, sealed password", "\r\n{sealed}\r\n", "s3cret", "", "s3cret"},
      {"account with spaces", "my  account \r\n{sealed}\r\n", "pw", "my  account ", "pw"},
      {"Big5 account", "\xb1\x62\xb8\xb9\r\n{sealed}\r\n", "pw", "\xb1\x62\xb8\xb9", "pw"},
      {"LF line ends", "bob\n{sealed}\n", "pw", "bob", "pw"},
      {"sealed password without line end", "bob\r\n{sealed}", "pw", "bob", "pw"},
      {"sealed empty password", "bob\r\n{sealed}\r\n", "", "bob", ""},
      {"first line of 79 bytes", line79 + "\r\nsecond\r\n", "", line79, ""},
      {"first line of 79 bytes, LF", line79 + "\nsecond\n", "", line79, ""},
      {"first line of 100 bytes", line100 + "\r\nsecond\r\n", "", std::string(79, 'b'),
       std::string(21, 'c')},
      {"plain password", "carol\r\nplain pw\r\n", "", "carol", "plain pw"},
      {"plain password cut to 79 bytes", "carol\r\n" + plain100 + "\r\n", "", "carol",
       std::string(79, 'p')},
      {"lone CR is part of the line", "a\rb\r\nc\rd\r\n", "", "a\rb", "c\rd"},
      {"CR CR LF keeps one CR", "a\r\r\nb\r\r\n", "", "a\r", "b\r"},
      {"lines after the second unread", "dave\r\n{sealed}\r\nthird\r\n", "pw", "dave", "pw"},
      {"a field ends at a NUL", std::string("ab\0cd\r\npw\0x\r\n", 14), "", "ab", "pw"},
      {"no line end in a long file", std::string(200000, 'z'), "", std::string(79, 'z'),
       std::string(79, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a file, so a row with no contents really tests a missing one.
    fs::remove(kFile);
    if (c.contents) {
      std::string bytes = *c.contents;
      if (std::size_t at = bytes.find(kSealedMark); at != std::string::npos) {
        // The sealed word differs on each call, so the table can only hold a mark for it. sizeof
        // counts the closing NUL, so 9 - 1 = 8 characters are replaced.
        bytes.replace(at, sizeof kSealedMark - 1, Seal(c.sealed));
      }
      WriteFile(kFile, bytes);
    }
    Read got = ReadBack();
    EXPECT_EQ(got.account, c.account);
    EXPECT_EQ(got.password, c.password);
  }
}

TEST_F(CredentialsFile, UnreadableFileGivesEmptyFields) {
  fs::create_directory(kFile);  // opens, but reading fails
  Read got = ReadBack();
  EXPECT_EQ(got.account, "");
  EXPECT_EQ(got.password, "");
}

TEST_F(CredentialsFile, WritesAccountAndSealedPasswordOnCrLfLines) {
  Write("", "");
  std::string bytes = ReadFile(kFile);
  // Must stop the test here: with fewer than 4 bytes, size() - 4 below would wrap round and the
  // two line ends could overlap.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 2), "\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  std::string word = bytes.substr(2, bytes.size() - 4);
  EXPECT_EQ(word.find_first_of(" \t\r\n"), std::string::npos);
  std::string plain = "x";
  ASSERT_TRUE(Opens(word, &plain));
  EXPECT_EQ(plain, "");
}

TEST_F(CredentialsFile, RoundTripKeepsPasswordOutOfTheFile) {
  const std::string account = "my \xb1\x62 acct";
  const std::string password = "Pa55w0rd";
  Write(account, password);
  std::string bytes = ReadFile(kFile);
  EXPECT_EQ(bytes.find(password), std::string::npos);
  EXPECT_EQ(bytes.substr(0, account.size() + 2), account + "\r\n");
  Read got = ReadBack();
  EXPECT_EQ(got.account, account);
  EXPECT_EQ(got.password, password);
}

// What start-up does: the password read as plain is written back sealed.
TEST_F(CredentialsFile, PlainPasswordIsSealedAtTheNextWrite) {
  // plainpw is not a sealed word, so the read hands it over as it stands; the write then puts two
  // lines in place of all three.
  WriteFile(kFile, "carol\r\nplainpw\r\nthird line\r\n");
  CString account, password;
  credentials::ReadCredentials(&account, &password);
  credentials::WriteCredentials(account, password);
  std::string bytes = ReadFile(kFile);
  EXPECT_EQ(bytes.find("plainpw"), std::string::npos);
  EXPECT_EQ(bytes.find("third"), std::string::npos);
  Read got = ReadBack();
  EXPECT_EQ(got.account, "carol");
  EXPECT_EQ(got.password, "plainpw");
}

TEST_F(CredentialsFile, WriteReplacesLongerContents) {
  WriteFile(kFile, std::string(500, '#') + "\r\n" + std::string(500, '#') + "\r\n");
  Write("a", "b");
  std::string bytes = ReadFile(kFile);
  EXPECT_EQ(bytes.find('#'), std::string::npos);  // not a base64 character
  EXPECT_EQ(ReadBack().password, "b");
}

// The file holds the sealed password: a new one is the user's alone,
// whatever the umask; one that is there keeps the mode it was given.
TEST_F(CredentialsFile, NewFileIsTheUsersAloneAnExistingOneKeepsItsMode) {
  // The file has to be new each time for its creation mode to count. Creating with 0666 would give
  // 0666, 0644 and 0600 under these masks, so only the first two would expose it.
  for (mode_t mask : {0000, 0022, 0077}) {
    fs::remove(kFile);
    {
      ScopedUmask scoped(mask);
      Write("a", "b");
    }
    EXPECT_EQ(ModeOf(kFile), 0600) << "umask " << std::oct << mask;
  }
  // 0640 differs from the mode a new file gets, so a write that reset the mode would show. Group
  // read access is accepted here, though the key file is refused for it.
  fs::permissions(kFile, static_cast<fs::perms>(0640));
  Write("c", "d");
  EXPECT_EQ(ModeOf(kFile), 0640);
  EXPECT_EQ(ReadBack().account, "c");
}

// What another user may have put in the file's place reads as no file, is
// not written through, and never makes the program wait.
class PlantedCredentials : public CredentialsTest,
                           public ::testing::WithParamInterface<planted::Case> {};

TEST_P(PlantedCredentials, ReadsAsMissingAndIsNotWrittenThrough) {
  planted::Plant plant(dir_, kFile, GetParam().kind);
  if (!plant.Skip().empty()) GTEST_SKIP() << plant.Skip();
  // The read comes first so that it meets the planted item, and the check for changes follows both
  // calls.
  Read got = ReadBack();
  Write("new", "newpw");
  plant.ExpectUntouched();
  EXPECT_EQ(got.account, "");
  EXPECT_EQ(got.password, "");
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Planted, PlantedCredentials, ::testing::ValuesIn(planted::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own links, in the user's own directory, still lead to the file,
// and it is rewritten in place: the links stay links.
TEST_F(CredentialsFile, OwnLinksInOwnDirectoryAreFollowed) {
  fs::create_directory("real");
  // Sorvane.cfg leads to hop, and hop to real/Sorvane.cfg, which does not exist yet; relative
  // targets resolve from the directory holding the link.
  fs::create_symlink("real/Sorvane.cfg", "hop");
  fs::create_symlink("hop", kFile);
  Write("acct", "pw");  // created through both links
  Read got = ReadBack();
  EXPECT_EQ(got.account, "acct");
  EXPECT_EQ(got.password, "pw");
  EXPECT_TRUE(fs::is_symlink(kFile));
  EXPECT_TRUE(fs::is_symlink("hop"));
  EXPECT_EQ(ReadFile("real/Sorvane.cfg").rfind("acct\r\n", 0), 0u);
}

TEST_F(CredentialsFile, ReadOnlyFileKeepsItsContents) {
  // Mode bits do not hold root back, so as root the write below could go through despite the
  // read-only mode.
  AsOrdinaryUser ordinary(dir_);
  const std::string old = "old\r\n" + Seal("oldpw") + "\r\n";
  WriteFile(kFile, old);
  fs::permissions(kFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Write("new", "newpw");
  EXPECT_EQ(ReadFile(kFile), old);
  Read got = ReadBack();
  EXPECT_EQ(got.account, "old");
  EXPECT_EQ(got.password, "oldpw");
}

// Without a usable key the password is not written in clear: the file stays.
TEST_F(CredentialsFile, NoUsableKeyLeavesTheFileAsItWas) {
  // This first write also makes the key, which must exist before its mode can change; group read
  // access then makes sealing fail.
  Write("old", "oldpw");
  const std::string old = ReadFile(kFile);
  fs::permissions(KeyPath(), fs::perms::group_read, fs::perm_options::add);
  Write("new", "newpw");
  EXPECT_EQ(ReadFile(kFile), old);

  // With no file to keep, a failed seal must not create one either, not even an empty one.
  fs::remove(kFile);
  Write("new", "newpw");
  EXPECT_FALSE(fs::exists(kFile));
}

}  // namespace
