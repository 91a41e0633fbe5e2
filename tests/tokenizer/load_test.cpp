// Rank files, the data-gym pair and the download cache.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "capture_output.h"
#include "core_test_data.h"
#include "throws.h"
#include "tokenizer/base64.h"
#include "tokenizer/encoding_constructors.h"
#include "tokenizer_fixtures.h"

namespace ostrelle::tokenizer {
namespace {

namespace fs = std::filesystem;
using test::LocalFileServer;
using test::ScopedEnv;
using test::TempDir;

// Checks how rank text becomes a token table and back, and where the bytes of a rank file are
// taken from: a cache folder, a shipped copy or a download. Most download tests follow one path: a
// local server offers a file, environment variables point the cache at a temporary folder, a read
// runs, and then the request count and the folder's contents show which source served it. The
// environment must be set before the read under test. Fixtures further down add digest-checked
// encodings and a small merge-list and JSON pair that is seeded straight into the cache.
const RankTable kSmallTable = {{"!", 0}, {"\"", 1}, {"hello", 2}, {std::string("\0\xFF", 2), 3}};

// The accepted half round-trips lengths 0 to 4, so each padding case occurs, and includes bytes
// above 0x7F and a zero byte.
TEST(Base64, DecodesOnlyCanonicalText) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\xFF\x00\x80", 3)}) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(base64_encode("!"), "IQ==");
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  // Each text breaks one rule: length not a multiple of four, nonzero leftover bits, data after
  // padding, a space, padding in the middle, padding first, a foreign character. "IR==" is the
  // subtle one: R is 17, binary 010001, and its low four bits fall outside the single decoded
  // byte. Ignoring them would give "!" just as "IQ==" does, so two texts would name one token.
  for (const std::string bad : {"IQ=", "IR==", "IQ=A", "I Q=", "IQ==IQ==", "=QQQ", "IQ%="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(RankFile, LineEndsBlankLinesAndSpacingGiveTheSameTable) {
  const std::string plain = "IQ== 0\nIg== 1\naGVsbG8= 2\nAP8= 3\n";
  // Line ends may be LF, CRLF or a lone CR, the last one may be missing, and tab, vertical tab and
  // form feed count as spacing. The final literal is split after \x0C because a hex escape takes
  // as many hex digits as follow, so an adjoining 2 would become part of it.
  for (const std::string& text : std::vector<std::string>{
           plain,
           std::string("IQ== 0\r\nIg== 1\r\naGVsbG8= 2\r\nAP8= 3\r\n"),
           std::string("IQ== 0\rIg== 1\raGVsbG8= 2\rAP8= 3"),
           std::string("\nIQ== 0\n\n\nIg== 1\r\n\r\naGVsbG8= 2\nAP8= 3"),
           std::string("  IQ==\t0 \nIg==  1\x0B\naGVsbG8=\x0C"
                       "2\nAP8= 3\n"),
       })
    EXPECT_EQ(parse_tiktoken_bpe(text), kSmallTable) << text;
}

TEST(RankFile, AWholeTableReadsTheSameInThePlainFormAndWithCarriageReturns) {
  // The plain form ("<token> <rank>" and a line feed) takes a faster road than other forms;
  // both must give the table back, for tokens of every length.
  const RankTable& table = test::rankTable("cl100k_base");
  const std::string plain = format_tiktoken_bpe(table);
  std::string crlf;
  // Turns each LF into CRLF and leaves the other bytes alone, so the two texts differ only in the
  // form of their line ends.
  for (const char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_tiktoken_bpe(plain), table);
  EXPECT_EQ(parse_tiktoken_bpe(crlf), table);
  EXPECT_EQ(parse_tiktoken_bpe(plain.substr(0, plain.size() - 1)), table);  // no last LF
}

TEST(RankFile, LaterLineOfATokenWins) {
  // "!" appears with rank 0 and then 7, and the table holds 7. The repeat replaces the earlier
  // rank and is not an error.
  EXPECT_EQ(parse_tiktoken_bpe("IQ== 0\nIg== 1\nIQ== 7\n"), (RankTable{{"!", 7}, {"\"", 1}}));
}

TEST(RankFile, TheListKeepsEveryLineInOrder) {
  // Tokens of several lengths (the bytes lie end to end), a repeat, and a line of another form.
  const RankList list = parse_rank_list("IQ== 0\naGVsbG8= 2\r\nAP8= 3\nIQ== 7\n\n  Ig==\t1");
  std::vector<std::pair<std::string, Rank>> got;
  // An entry does not carry its own text; bytesOf looks it up in the list's shared bytes. The copy
  // into a string lets the pairs be compared by value.
  for (const auto& e : list.entries) got.emplace_back(std::string(list.bytesOf(e)), e.rank);
  const std::vector<std::pair<std::string, Rank>> expected = {
      {"!", 0}, {"hello", 2}, {std::string("\0\xFF", 2), 3}, {"!", 7}, {"\"", 1}};
  EXPECT_EQ(got, expected);
  // The tokens take 1 + 5 + 2 + 1 + 1 = 10 bytes. The length is given explicitly because a view
  // made from the bare literal would end at the zero byte after "hello". The repeated "!" is
  // stored a second time, not shared.
  EXPECT_EQ(std::string_view(list.bytes), std::string_view("!hello\0\xFF!\"", 10));
  // Repeats collapse only here, when the list is turned into a table: "!" ends with 7, the rank of
  // its later line.
  EXPECT_EQ(list.table(),
            (RankTable{{"!", 7}, {"\"", 1}, {"hello", 2}, {std::string("\0\xFF", 2), 3}}));
}

TEST(RankFile, MalformedLinesFailTheWholeRead) {
  // The cases are a third field, a missing rank, unpadded base64, trailing text after the digits,
  // either sign, a rank too large for 32 bits, and spacing where the rank should be. The first two
  // start with a good line, which shows that a later bad line discards the entire result.
  for (const std::string bad : {"IQ== 0\nIg== 1 2\n", "IQ== 0\nIg==\n", "IQ 0\n", "IQ== 1x\n",
                                "IQ== -1\n", "IQ== +1\n", "IQ== 99999999999\n", "IQ==  \n"}) {
    EXPECT_TRUE(test::throwsContaining<ValueError>([&] { parse_tiktoken_bpe(bad); }, "line"))
        << bad;
  }
}

TEST(RankFile, WriterFormRoundTrips) {
  RankTable table;
  // Gives every single byte its own value as rank, so tokens cover the zero byte, the line feed
  // and bytes above 0x7F.
  for (int b = 0; b < 256; ++b) table[std::string(1, static_cast<char>(b))] = static_cast<Rank>(b);
  table["hello"] = 300;
  // A complete three-byte UTF-8 character followed by the first two bytes of another. Tokens are
  // byte strings and need not be valid UTF-8.
  table["\xE3\x81\x82\xE3\x81"] = 256;
  const std::string text = format_tiktoken_bpe(table);
  EXPECT_TRUE(text.starts_with("AA== 0\nAQ== 1\n"));
  // "hello" comes last because lines are written in order of rank, 300 being the highest here. In
  // byte order it would stand before the tokens that start with 0xE3 or 0xFF.
  EXPECT_TRUE(text.ends_with("aGVsbG8= 300\n"));
  EXPECT_EQ(parse_tiktoken_bpe(text), table);
  EXPECT_EQ(format_tiktoken_bpe(kSmallTable), "IQ== 0\nIg== 1\naGVsbG8= 2\nAP8= 3\n");
}

TEST(RankFile, Cl100kFromTheCache) {
  test::SeededCache cache;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", cache.path().string());
  const RankTable table = load_tiktoken_bpe(test::publicAddress("/encodings/cl100k_base.tiktoken"));
  EXPECT_EQ(table.size(), 100256u);
  EXPECT_EQ(table.at("!"), 0u);
  EXPECT_EQ(table.at(" world"), 1917u);
}

TEST(DownloadCache, EntryNamesAreSha1OfTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"/encodings/cl100k_base.tiktoken", "9b5ad71b2ce5302211f9c61530b329a4922fc6a4"},
      {"/encodings/r50k_base.tiktoken", "0ea1e91bbb3a60f729a8dc8f777fd2fc07cd8df4"},
      {"/encodings/p50k_base.tiktoken", "ec7223a39ce59f226a68acc30dc1af2788490e15"},
      {"/gpt-2/encodings/main/vocab.bpe", "6d1cbeee0f20b3d9449abfede4726ed8212e3aee"},
      {"/gpt-2/encodings/main/encoder.json", "6c7ea1a7e38e3a7f062df639a5b80947f075ffe6"},
  };
  // The name is the SHA-1 of the entire address as 40 lowercase hex digits. A change to how it is
  // formed would orphan the entries already in users' folders.
  for (const auto& [path, name] : cases)
    EXPECT_EQ(cache_entry_name(test::publicAddress(path)), name);
  // The address is hashed as written, without folding case, so paths that differ only in case get
  // separate entries.
  EXPECT_NE(cache_entry_name("https://host/A"), cache_entry_name("https://host/a"));
}

// A folder that does not exist gives an empty list, so a check that nothing was written holds
// whether or not the folder was made. Directory order is unspecified, so callers compare only with
// an empty list or a single name.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir))
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(DownloadCache, SecondReadSendsNothingAndLeavesOneWholeEntry) {
  LocalFileServer server;
  server.serve("/rank", "IQ== 0\n");
  TempDir dir;
  const fs::path cache = dir.path() / "deep" / "cache";  // created with its parents
  ScopedEnv env("TIKTOKEN_CACHE_DIR", cache.string());
  EXPECT_EQ(read_file_cached(server.url("/rank")), "IQ== 0\n");
  EXPECT_EQ(read_file_cached(server.url("/rank")), "IQ== 0\n");
  EXPECT_EQ(server.requests("/rank"), 1);
  // Comparing the full listing, not just looking for the entry, also shows that no temporary file
  // stayed behind.
  EXPECT_EQ(filesIn(cache), std::vector<std::string>{cache_entry_name(server.url("/rank"))});
  EXPECT_EQ(test::readFile(cache / cache_entry_name(server.url("/rank"))), "IQ== 0\n");
}

// What happens to the names in a folder, in order, as "<event> <name>".
class FolderEvents {
 public:
  // IN_NONBLOCK is what lets take() finish: once the queue is empty, read returns -1 at once
  // instead of waiting for another change.
  explicit FolderEvents(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The watch is added only if the descriptor is valid. A failure of either call leaves
    // watching() false, which the test must check before it relies on the events.
    watching_ = fd_ >= 0 &&
                ::inotify_add_watch(fd_, dir.c_str(),
                                    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) >= 0;
  }
  ~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return watching_; }
  // The events queued so far; the kernel queues each as the change is made.
  std::vector<std::string> take() {
    std::vector<std::string> events;
    // The kernel writes inotify_event records into this buffer and they are read in place, so it
    // needs their alignment.
    alignas(inotify_event) char buffer[4096];
    // One read may deliver several records, which the inner loop walks through; the outer loop
    // reads again until nothing is queued.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // Tests one bit after another; of the four kinds asked for, IN_MOVED_TO is the one left
        // for the last branch.
        const char* kind = event->mask & IN_CREATE        ? "create"
                           : event->mask & IN_CLOSE_WRITE ? "closed"
                           : event->mask & IN_MOVED_FROM  ? "renamed"
                                                          : "renamed-to";
        // The name field is padded with zero bytes, and appending it as a C string stops at the
        // first of them.
        events.push_back(std::string(kind) + " " + event->name);
        // Records vary in size: len counts the name with its padding, so the next record starts
        // right after it. Advancing by the struct size alone would land inside the name.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_;
  bool watching_ = false;
};

TEST(DownloadCache, EntryIsWrittenUnderATemporaryNameThenRenamed) {
  LocalFileServer server;
  server.serve("/rank", "IQ== 0\n");
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());
  // The watch has to be in place before the read, since changes made earlier are not reported.
  FolderEvents events(dir.path());
  ASSERT_TRUE(events.watching());
  ASSERT_EQ(read_file_cached(server.url("/rank")), "IQ== 0\n");

  const std::string entry = cache_entry_name(server.url("/rank"));
  const std::vector<std::string> seen = events.take();
  // One write gives four events: the temporary file is created, it is closed, and the rename
  // within the folder reports both the old and the new name. Because the close comes before the
  // rename, the entry's final name appears only once the content is complete.
  ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
  // entry.<random UUID, version 4, lowercase with hyphens>.tmp
  const std::regex temporary(
      entry + R"(\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)");
  // The random part cannot be known in advance, so the name is cut from the first event, after the
  // space in "create <name>", and then used to build the expected sequence.
  const std::string name = seen[0].substr(seen[0].find(' ') + 1);
  EXPECT_TRUE(std::regex_match(name, temporary)) << name;
  EXPECT_EQ(seen, (std::vector<std::string>{"create " + name, "closed " + name, "renamed " + name,
                                            "renamed-to " + entry}));
  // Each write has a name of its own.
  fs::remove(dir.path() / entry);
  // Empties the queue so that the next take() holds only the second write. Removing the entry
  // beforehand is what forces that write; otherwise the read would be served from the cache.
  events.take();
  ASSERT_EQ(read_file_cached(server.url("/rank")), "IQ== 0\n");
  const std::vector<std::string> again = events.take();
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again[0], "create " + name);
}

TEST(DownloadCache, EnvironmentChoosesTheFolderOrTurnsTheCacheOff) {
  // first_choice is TIKTOKEN_CACHE_DIR and second_choice is DATA_GYM_CACHE_DIR; nullopt means
  // unset, which differs from set but empty. The first variable that is set decides, and an empty
  // value turns the cache off. So an empty first choice costs two requests even though the second
  // names a folder, while with both unset the entry lands in data-gym-cache under TMPDIR.
  struct Case {
    std::optional<std::string> first_choice, second_choice;  // "<dir>": the test's folder
    int requests;                                            // for two reads
    const char* entry_folder;                                // where the entry lands, or nullptr
  } cases[] = {
      {"<dir>", "", 1, "dir"},
      {"", "<dir>", 2, nullptr},
      {std::nullopt, "", 2, nullptr},
      {std::nullopt, "<dir>", 1, "dir"},
      {std::nullopt, std::nullopt, 1, "tmp/data-gym-cache"},
  };
  for (const auto& c : cases) {
    LocalFileServer server;
    server.serve("/f", "bytes");
    TempDir root;
    const fs::path dir = root.path() / "dir", tmp = root.path() / "tmp";
    fs::create_directories(tmp);
    // The table is built before any temporary folder exists, so "<dir>" is swapped for the real
    // path in each round.
    auto value = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (v && *v == "<dir>") return dir.string();
      return v;
    };
    ScopedEnv a("TIKTOKEN_CACHE_DIR", value(c.first_choice));
    ScopedEnv b("DATA_GYM_CACHE_DIR", value(c.second_choice));
    ScopedEnv t("TMPDIR", tmp.string());
    EXPECT_EQ(read_file_cached(server.url("/f")), "bytes");
    EXPECT_EQ(read_file_cached(server.url("/f")), "bytes");
    EXPECT_EQ(server.requests("/f"), c.requests) << c.requests;
    if (c.entry_folder)
      EXPECT_TRUE(fs::exists(root.path() / c.entry_folder / cache_entry_name(server.url("/f"))));
    else
      EXPECT_TRUE(filesIn(dir).empty() && filesIn(tmp).empty());
  }
}

TEST(DownloadCache, ErrorStatusFailsWithStatusAndAddressAndIsNotCached) {
  LocalFileServer server;
  server.serve("/gone", "an error page", 503);
  server.serve("/moved", "a redirect without its target", 302);  // nothing to follow
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());
  const std::pair<const char*, const char*> cases[] = {
      {"/gone", "503"}, {"/missing", "404"}, {"/moved", "302"}};
  for (const auto& [path, status] : cases) {
    const std::string address = server.url(path);
    EXPECT_TRUE(
        test::throwsContaining<HttpError>([&] { read_file_cached(address); }, {status, address}));
  }
  // The loop has already read this address once, so this is its second failure. Two requests show
  // that a failed answer is not remembered and the server is asked again.
  EXPECT_THROW(read_file_cached(server.url("/gone")), HttpError);
  EXPECT_EQ(server.requests("/gone"), 2);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(DownloadCache, TransportFailurePassesThroughAndWritesNothing) {
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());
  // With nobody listening on the port the connection itself fails, so there is no status to
  // report. Callers still get the same HttpError type as for a bad status.
  const std::string address = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/x";
  EXPECT_THROW(read_file_cached(address), HttpError);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(DownloadCache, NonHttpAddressesNeedTheMissingBlobStorage) {
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());
  const std::string local = (dir.path() / "ranks.tiktoken").string();
  for (const std::string& address : std::vector<std::string>{
           "HTTPS://example.com/x", "Http://example.com/x", local, "gs://bucket/ranks", ""}) {
    EXPECT_THROW(read_file(address), MissingComponentError) << address;
    EXPECT_THROW(read_file_cached(address), MissingComponentError) << address;
    EXPECT_THROW(load_tiktoken_bpe(address), MissingComponentError) << address;
  }
  EXPECT_TRUE(test::throwsContaining<MissingComponentError>(
      [&] { dump_tiktoken_bpe(kSmallTable, local); }, "blob-storage support is not installed"));
  // The dump target lies in the cache folder too, so one listing shows that neither the reads nor
  // the dump created a file.
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// A cache that cannot be written costs a later download, never this read; said once.
TEST(DownloadCache, FolderThatCannotBeCreatedIsPassedOverOnce) {
  LocalFileServer server;
  server.serve("/f", "bytes");
  TempDir dir;
  // A plain file stands where a parent folder is needed. Folder creation then fails for every
  // user, root included, which removing write permission would not ensure.
  test::writeFile(dir.path() / "file", "in the way");
  ScopedEnv env("TIKTOKEN_CACHE_DIR", (dir.path() / "file" / "cache").string());
  const std::string err = test::captureOutput([&] {
                            EXPECT_EQ(read_file_cached(server.url("/f")), "bytes");
                            EXPECT_EQ(read_file_cached(server.url("/f")), "bytes");
                          }).err;
  EXPECT_EQ(server.requests("/f"), 2);
  // Both reads run inside one capture, so a single line feed means the first read gave the notice
  // and the second was silent.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("was not cached"), std::string::npos) << err;
}

// The shared default folder is used only when it is this user's alone; otherwise the user's
// own cache folder takes its place (an explicit choice is always honoured, above).
TEST(DownloadCache, DefaultFolderThatOthersMayWriteIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // makes tmp/data-gym-cache
    bool shared_used;
  };
  const Case cases[] = {
      {"missing: made the user's own", [](const fs::path&) {}, true},
      {"the user's own",
       [](const fs::path& d) {
         fs::create_directory(d);
         // The mode is set in a separate step because the one given at creation is cut down by the
         // process's umask; 0777 below would otherwise often end up as 0755.
         fs::permissions(d, fs::perms(0700));
       },
       true},
      {"others may write",
       [](const fs::path& d) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms(0777));
       },
       false},
      {"a link to a folder",
       [](const fs::path& d) {
         // The target is an ordinary folder of the same user, so the link itself is the only
         // reason to refuse it.
         fs::create_directory(d.string() + "-real");
         fs::create_directory_symlink(d.string() + "-real", d);
       },
       false},
      {"another user's",
       [](const fs::path& d) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms(0755));
         // Only a privileged user can give a folder away. When chown fails the folder is removed,
         // which turns this into the "missing" case, and the expected value below follows suit:
         // the shared folder is used unless the test runs as root.
         if (::chown(d.c_str(), 65534, 65534) != 0) fs::remove(d);
       },
       ::geteuid() != 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalFileServer server;
    server.serve("/f", "bytes");
    TempDir root;
    const fs::path tmp = root.path() / "tmp", shared = tmp / "data-gym-cache";
    fs::create_directories(tmp);
    c.make(shared);
    ScopedEnv a("TIKTOKEN_CACHE_DIR", std::nullopt);
    ScopedEnv b("DATA_GYM_CACHE_DIR", std::nullopt);
    ScopedEnv t("TMPDIR", tmp.string());
    // Places the fallback inside the test's own tree, so that a refused shared folder does not
    // lead to writes in the real user's cache.
    ScopedEnv x("XDG_CACHE_HOME", (root.path() / "cache").string());
    test::captureOutput([&] { EXPECT_EQ(read_file_cached(server.url("/f")), "bytes"); });
    const std::string name = cache_entry_name(server.url("/f"));
    // Exactly one of the two folders must hold the entry, so each case proves both where it went
    // and where it did not.
    EXPECT_EQ(fs::exists(shared / name), c.shared_used);
    EXPECT_EQ(fs::exists(root.path() / "cache" / "data-gym-cache" / name), !c.shared_used);
  }
}

TEST(DownloadCache, EntryIsTrustedAsItStands) {
  LocalFileServer server;
  server.serve("/rank", "IQ== 0\n");
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());
  test::writeFile(dir.path() / cache_entry_name(server.url("/rank")), "damaged");
  EXPECT_THROW(load_tiktoken_bpe(server.url("/rank")), ValueError);
  // The second load fails in the same way because the damaged entry is neither removed nor
  // replaced, and no request is sent. Loading by bare address has no digest to compare with,
  // unlike the encoding constructors tested below.
  EXPECT_THROW(load_tiktoken_bpe(server.url("/rank")), ValueError);
  EXPECT_EQ(server.totalRequests(), 0);
}

// ---- Pinned rank files and the shipped copy -------------------------------------------------

// cl100k_base's rank file as published, served by a local server under its public path, with
// the encoding constructors pointed at that server and a cache folder of the test's own.
class PinnedRankFile : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/encodings/cl100k_base.tiktoken";

  // Derived from the server's current address, so it is the very name that the constructor looks
  // up through the redirected base.
  fs::path entry() const { return cache.path() / cache_entry_name(server.url(kPath)); }
  // The constructor's whole work: fetch (or take from the cache), check, parse.
  std::size_t tokensOfCl100k() const { return cl100k_base().mergeable_ranks.table().size(); }

  // The order of these members matters, as they are initialised from top to bottom: both cut texts
  // are made from this one, base needs a running server, and env needs the cache folder.
  // Destruction runs the other way, so the variable is restored before its folder is deleted.
  const std::string whole = test::readFile(test::encodingsDir() / "cl100k_base.tiktoken");
  // Cut after a whole line (parses, but fewer tokens) and in the middle of a line.
  const std::string cutAtLineEnd = whole.substr(0, whole.find('\n', whole.size() / 2) + 1);
  // Five more characters reach into the next line but not to its rank: the shortest base64 token
  // takes four and the space the fifth. The last line is therefore malformed.
  const std::string cutMidLine = whole.substr(0, cutAtLineEnd.size() + 5);
  LocalFileServer server;
  test::ScopedBaseUrl base{server.base()};
  TempDir cache;
  ScopedEnv env{"TIKTOKEN_CACHE_DIR", cache.path().string()};

  void SetUp() override { server.serve(kPath, whole); }
};

TEST_F(PinnedRankFile, CacheEntryWithoutTheDigestIsRemovedAndFetchedAgain) {
  std::string rankChanged = whole;
  // Replaces the text before the first line feed and keeps the line feed. The table would still
  // have 100256 tokens, so a check by count would accept it and only the digest tells it apart.
  rankChanged.replace(0, rankChanged.find('\n'), "IQ== 7");  // parses, counts differ
  const std::pair<const char*, std::string> cases[] = {
      {"cut at a line end", cutAtLineEnd},
      {"cut mid-line", cutMidLine},
      {"empty", ""},
      {"a rank changed", rankChanged},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    test::writeFile(entry(), bytes);
    // The server's count runs on across the cases, so each one compares with the value just before
    // its own build.
    const int before = server.requests(kPath);
    EXPECT_EQ(tokensOfCl100k(), 100256u);
    EXPECT_EQ(server.requests(kPath), before + 1);
    EXPECT_TRUE(test::readFile(entry()) == whole);  // (a failed EXPECT_EQ would diff 1.6 MB)
  }
  // A whole entry is taken as it stands.
  const int before = server.requests(kPath);
  EXPECT_EQ(tokensOfCl100k(), 100256u);
  EXPECT_EQ(server.requests(kPath), before);
}

TEST_F(PinnedRankFile, DownloadWithoutTheDigestFailsAndIsNotCached) {
  // The first text parses without error, so its rejection can only come from the digest; the
  // second would fail in either check, but the message must still be the one about the digest.
  for (const std::string& bytes : {cutAtLineEnd, cutMidLine}) {
    server.serve(kPath, bytes);
    const std::string address = server.url(kPath);
    EXPECT_TRUE(
        test::throwsContaining<ValueError>([&] { tokensOfCl100k(); }, {"SHA-256", address}));
    EXPECT_TRUE(filesIn(cache.path()).empty());
  }
}

// The same, with a folder of shipped rank files set for the life of the test.
class ShippedRankFile : public PinnedRankFile {
 protected:
  void SetUp() override {
    PinnedRankFile::SetUp();
    set_shipped_rank_file_dir(shipped.path());
  }
  // The folder is set through a free function and would outlast the fixture, leaving later tests
  // pointed at a deleted folder. TearDown runs before the members are destroyed, so the folder
  // still exists at this point.
  void TearDown() override { set_shipped_rank_file_dir(""); }
  void ship(const std::string& bytes) const {
    test::writeFile(shipped.path() / "cl100k_base.tiktoken", bytes);
  }
  // Builds cl100k_base and returns what it wrote on standard error.
  std::string buildCapturingErrors() const {
    // Declared outside the lambda so that the count can be checked after the capture has ended.
    std::size_t tokens = 0;
    const std::string errors = test::captureOutput([&] { tokens = tokensOfCl100k(); }).err;
    EXPECT_EQ(tokens, 100256u);
    return errors;
  }

  TempDir shipped;
};

TEST_F(ShippedRankFile, IsTakenInsteadOfADownloadWhenItHasThePinnedDigest) {
  const struct {
    const char* what;
    bool cacheOn;
    std::string shippedBytes;
    // Also marks the state of the copy: 0 means that it was taken, 1 that it failed the digest and
    // a download replaced it.
    int requests;
  } cases[] = {
      {"cache on, good copy", true, whole, 0},
      {"cache on, copy cut short", true, cutAtLineEnd, 1},
      {"cache off, good copy", false, whole, 0},
      {"cache off, copy cut short", false, cutMidLine, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    // Overrides the fixture's own choice for one round, with a fresh folder so that an entry from
    // an earlier case cannot serve this one.
    ScopedEnv cacheChoice("TIKTOKEN_CACHE_DIR", c.cacheOn ? folder.path().string() : "");
    ship(c.shippedBytes);
    const int before = server.requests(kPath);
    const std::string errors = buildCapturingErrors();
    EXPECT_EQ(server.requests(kPath), before + c.requests);
    // A copy without the digest is passed over with one line that names it.
    if (c.requests == 1) {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      EXPECT_NE(errors.find((shipped.path() / "cl100k_base.tiktoken").string()), std::string::npos)
          << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    // Taken as a download is: the cache entry is written when the cache is on.
    if (c.cacheOn) {
      const auto entry = folder.path() / cache_entry_name(server.url(kPath));
      EXPECT_TRUE(test::readFile(entry) == whole);
      // The entry is readable and writable by its owner only, even when its bytes came from the
      // shipped copy.
      EXPECT_EQ(std::filesystem::status(entry).permissions(), std::filesystem::perms(0600));
    } else {
      EXPECT_TRUE(filesIn(folder.path()).empty());
    }
  }
}

// An entry that is not a regular file is never waited on nor read without bound: it counts
// as no entry, the shipped copy serves, and the cache's trouble is said once.
TEST_F(ShippedRankFile, EntriesThatAreNotRegularFilesCountAsNone) {
  ship(whole);
  // Each kind would trouble a plain read in its own way: a FIFO without a writer blocks, /dev/zero
  // has no end, and a folder cannot be read as a file. The folder holds another one, so it is not
  // empty and a simple remove would fail on it.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", entry()); }},
      {"a folder", [&] { fs::create_directories(entry() / "inside"); }},
  };
  std::string errors;
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    make();
    const test::FifoUnblocker unblock(entry());  // a read that waits fails, not hangs
    // Output is gathered over the three rounds, because the point checked afterwards is that the
    // notice appears once in total.
    errors += buildCapturingErrors();
    EXPECT_EQ(server.totalRequests(), 0);
    fs::remove_all(entry());
  }
  // Said once for the three, not at each read.
  const std::size_t said = errors.find("not a regular file");
  EXPECT_NE(said, std::string::npos) << errors;
  EXPECT_EQ(errors.find("not a regular file", said + 1), std::string::npos) << errors;
}

TEST_F(ShippedRankFile, AGoodCacheEntryComesFirst) {
  test::writeFile(entry(), whole);
  ship(cutMidLine);
  // A cut copy earns a line on standard error when it is examined, as in the earlier test. Silence
  // here means that the entry settled the matter first.
  EXPECT_EQ(buildCapturingErrors(), "");
  EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(ShippedRankFile, OtherAddressesAreFetchedAsBefore) {
  ship(whole);
  server.serve("/encodings/r50k_base.tiktoken",
               test::readFile(test::encodingsDir() / "r50k_base.tiktoken"));
  EXPECT_EQ(r50k_base().mergeable_ranks.table().size(), 50256u);
  EXPECT_EQ(server.requests("/encodings/r50k_base.tiktoken"), 1);
  // A read without a pinned digest never takes a shipped file.
  server.serve("/other/cl100k_base.tiktoken", "IQ== 0\n");
  // The address ends in the same file name as the shipped copy but serves different bytes, so the
  // result shows which of the two was read.
  EXPECT_EQ(read_file_cached(server.url("/other/cl100k_base.tiktoken")), "IQ== 0\n");
  EXPECT_EQ(server.requests("/other/cl100k_base.tiktoken"), 1);
}

// ---- Redirects ---------------------------------------------------------------------------

TEST(Download, SecureAddressNeverFollowsARedirectToPlainHttp) {
  // The two servers give different ranks for the same path, so the returned text tells which one
  // answered.
  LocalFileServer plain;
  plain.serve("/rank", "IQ== 0\n");
  plain.redirect("/moved", plain.url("/rank"));
  LocalFileServer secure(LocalFileServer::Protocol::https);
  secure.serve("/rank", "IQ== 1\n");
  secure.redirect("/to-secure", secure.url("/rank"));
  secure.redirect("/to-plain", plain.url("/rank"));
  TempDir dir;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", dir.path().string());

  EXPECT_EQ(read_file_cached(secure.url("/to-secure")), "IQ== 1\n");
  EXPECT_EQ(read_file_cached(plain.url("/moved")), "IQ== 0\n");
  const std::string target = plain.url("/rank");
  // The error must name the redirect's target, not just the address asked for, so that a user can
  // see where the secure server pointed.
  EXPECT_TRUE(test::throwsContaining<HttpError>([&] { read_file_cached(secure.url("/to-plain")); },
                                                {"redirect", target}));
  EXPECT_EQ(plain.requests("/rank"), 1);  // only the plain address's own redirect
  EXPECT_FALSE(fs::exists(dir.path() / cache_entry_name(secure.url("/to-plain"))));
}

// ---- The data-gym pair ---------------------------------------------------------------------

// The data-gym characters of some bytes, by the mapping table (independent of the code).
std::string dataGym(std::string_view bytes) {
  // These 188 bytes stand for themselves; the other 68 are numbered from 0x100 upwards in byte
  // order.
  auto printable = [](int b) {
    return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  };
  std::string out;
  for (const char ch : bytes) {
    // char may be signed, and without the cast a byte such as 0xFF would become negative and miss
    // the ranges.
    const int b = static_cast<unsigned char>(ch);
    int cp = b;
    if (!printable(b)) {
      // Adds the number of unprintable bytes below b. A space, 0x20, has 32 of them before it and
      // becomes 0x120, written as the UTF-8 bytes C4 A0. The highest result is 0x143, so the
      // two-byte form below is enough.
      cp = 0x100;
      for (int o = 0; o < b; ++o)
        if (!printable(o)) ++cp;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TEST(DataGym, Gpt2TableFacts) {
  test::SeededCache cache;
  ScopedEnv env("TIKTOKEN_CACHE_DIR", cache.path().string());
  const RankTable table =
      data_gym_to_mergeable_bpe_ranks(test::publicAddress("/gpt-2/encodings/main/vocab.bpe"),
                                      test::publicAddress("/gpt-2/encodings/main/encoder.json"));
  // Single-byte ranks follow the mapping's order, not the byte values: the 188 printable bytes
  // first, then the rest. So "<" is 0x3C - 0x21 = 27, the line feed is 188 + 10 = 198, and 0xAD,
  // the last unprintable byte, is 255. Merges start at 256.
  const std::pair<std::string, Rank> facts[] = {{"!", 0},      {"<", 27},   {"|", 91},
                                                {">", 29},     {"\n", 198}, {" ", 220},
                                                {"\xAD", 255}, {" t", 256}};  // " t": first merge
  for (const auto& [bytes, rank] : facts) EXPECT_EQ(table.at(bytes), rank) << bytes;
  // The pair defines the same table as the r50k_base rank file.
  EXPECT_EQ(table, load_tiktoken_bpe(test::publicAddress("/encodings/r50k_base.tiktoken")));
}

// A small data-gym pair served from a seeded cache under made-up addresses.
class SmallDataGym : public ::testing::Test {
 protected:
  // Seeds both files under the names the cache gives their addresses, so the reader finds them
  // there and has no need of the network.
  void write(const std::string& vocab, const std::string& encoder) {
    test::writeFile(dir_.path() / cache_entry_name(kVocab), vocab);
    test::writeFile(dir_.path() / cache_entry_name(kEncoder), encoder);
  }
  // encoder.json for the 256 bytes, " t" (256), "he" (257) and extra entries.
  static std::string encoderJson(const std::string& extra) {
    std::string json = "{";
    for (int b = 0; b < 256; ++b) {
      const std::string key = dataGym(std::string(1, static_cast<char>(b)));
      std::string escaped;
      // Quote and backslash are the only characters that need escaping: the mapping moves control
      // characters to 0x100 and above, so none appears raw in the JSON.
      for (char c : key)
        escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      json += "\"" + escaped + "\": " + std::to_string(rankOfByte(b)) + ", ";
    }
    // extra is pasted in behind the last entry, so a caller that passes any must begin it with a
    // comma.
    return json + "\"" + dataGym(" t") + "\": 256, \"he\": 257" + extra + "}";
  }
  static int rankOfByte(int b) {
    auto printable = [](int x) {
      return (x >= 0x21 && x <= 0x7E) || (x >= 0xA1 && x <= 0xAC) || (x >= 0xAE && x <= 0xFF);
    };
    int rank = 0;
    for (int o = 0; o < 256; ++o)
      if (printable(o) && o < b) ++rank;
    if (printable(b)) return rank;
    // Unprintable bytes come after all 188 printable ones, again in byte order; a space gets 188 +
    // 32 = 220.
    rank = 188;
    for (int o = 0; o < b; ++o)
      if (!printable(o)) ++rank;
    return rank;
  }
  RankTable ranks() { return data_gym_to_mergeable_bpe_ranks(kVocab, kEncoder); }

  const std::string kVocab = "https://data.invalid/vocab.bpe";
  const std::string kEncoder = "https://data.invalid/encoder.json";
  // A header line, then one merge per line in rank order: " t" becomes 256 and "he" 257, which is
  // what encoderJson states.
  const std::string kMerges = "#version: 0.2\n" + dataGym(" ") + " t\nh e\n";
  TempDir dir_;
  // Must stay below dir_, whose path it reads during initialisation.
  ScopedEnv env_{"TIKTOKEN_CACHE_DIR", dir_.path().string()};
};

TEST_F(SmallDataGym, MatchingPairGivesTheTableWithOrWithoutTheTwoSpecialEntries) {
  // The size stays 258, that is 256 bytes and two merges, in both rounds: the special entries are
  // left out of the comparison and do not enter the table.
  for (const std::string extra : {"", ", \"<|endoftext|>\": 258, \"<|startoftext|>\": 259"}) {
    write(kMerges, encoderJson(extra));
    const RankTable table = ranks();
    EXPECT_EQ(table.size(), 258u);
    EXPECT_EQ(table.at(" t"), 256u);
    EXPECT_EQ(table.at("he"), 257u);
    EXPECT_EQ(table.at("\n"), 198u);
  }
}

TEST_F(SmallDataGym, TextAfterTheLastLineFeedIsSkipped) {
  // Read as a merge, "x y" would add a 259th token that the encoder lacks, and the pair would no
  // longer match.
  write(kMerges + "x y", encoderJson(""));
  EXPECT_EQ(ranks().size(), 258u);
}

TEST_F(SmallDataGym, MismatchIsAnAssertionWithoutMessage) {
  // Both extras are keys that the merges do not produce. The second also reuses rank 257, which
  // "he" already has.
  for (const std::string extra : {", \"ab\": 258", ", \"zz\": 257"}) {
    write(kMerges, encoderJson(extra));
    EXPECT_TRUE(test::throwsExactly<AssertionError>([&] { ranks(); }, "")) << extra;
  }
}

TEST_F(SmallDataGym, MalformedFilesFail) {
  // One side of each pair is kept valid, so the failure can be traced to the other. The character
  // E2 82 AC is U+20AC, beyond the mapping's highest value, 0x143.
  struct Case {
    std::string vocab, encoder;
  } cases[] = {
      {"#v\na b c\n", encoderJson("")},           // three texts on a merge line
      {"#v\nab\n", encoderJson("")},              // one text
      {"#v\n\xE2\x82\xAC t\n", encoderJson("")},  // a character outside the mapping
      {"#v\n\xFF t\n", encoderJson("")},          // not UTF-8
      {kMerges, "[1, 2]"},                        // not an object
      {kMerges, "{\"a\": 1"},                     // not JSON
      {kMerges, "{\"\xE2\x82\xAC\": 1}"},         // a key outside the mapping
      {kMerges, "{\"a\": \"1\"}"},                // a rank that is no integer
  };
  for (const auto& c : cases) {
    write(c.vocab, c.encoder);
    EXPECT_THROW(ranks(), ValueError) << c.vocab << " / " << c.encoder.substr(0, 20);
  }
}

}  // namespace
}  // namespace ostrelle::tokenizer
