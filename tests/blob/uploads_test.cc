/*
 * Drives uploads from start through append to finish or cancel, and checks both the returned
 * results and the files behind them. An upload is a file under uploads/ that grows with each
 * append; finish compares its hash with the claimed digest and moves it to its place under
 * blobs/sha256/. Much of the work here is on failures: which of them discard the upload, which
 * keep it for another try, and which message each leaves. To provoke them, tests put obstacles in
 * the store's tree, replay fixed random bytes, race forked processes and lower the file-size
 * limit.
 */
#include "blob/uploads.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "core/validate.h"
#include "support/failure_cases.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

// Wraps the C calls so that tests can pass strings. The helpers that return a value use EXPECT,
// because a GoogleTest ASSERT can stand only in a function returning void; after a failed start
// the test therefore goes on with whatever id the buffer holds.
class BlobUploads : public store_test {
 protected:
  std::string start() {
    char id[37];
    EXPECT_EQ(reg_blob_start_upload(id), 0) << reg_storage_last_error();
    return id;
  }
  std::string upload_file(const std::string& id) const { return at("uploads/" + id + ".part"); }
  // Takes the content, not its digest. hex_of gives bare hex without "sha256:", so the two prefix
  // digits start at 0.
  std::string blob_file(const std::string& content) const {
    std::string hex = hex_of(content);
    return at("blobs/sha256/" + hex.substr(0, 2) + "/" + hex);
  }
  // The length travels with the pointer, so chunks may contain zero bytes. An empty literal still
  // passes a non-null pointer, which matters because NULL data is refused even at length 0.
  int append(const std::string& id, std::string_view bytes) {
    return reg_blob_append_chunk(id.c_str(), bytes.data(), bytes.size());
  }
  int finish(const std::string& id, const std::string& digest) {
    // 72 bytes hold "sha256:", 64 hex digits and the NUL. The marker text is copied to
    // finished_digest whatever the result, so a test can see that a failed finish wrote nothing.
    char out[72] = "untouched";
    int rc = reg_blob_finish_upload(id.c_str(), digest.c_str(), out);
    finished_digest = out;
    return rc;
  }
  std::int64_t size_of(const std::string& id) {
    // -2 is neither a valid size nor the -1 of a failed call, so an output that was never written
    // shows up in the comparison.
    std::int64_t bytes = -2;
    EXPECT_EQ(reg_blob_upload_size(id.c_str(), &bytes), 0) << reg_storage_last_error();
    return bytes;
  }

  // What the latest finish left in its output buffer: the digest on success, "untouched" when
  // nothing was written.
  std::string finished_digest;
};

std::string random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
  // the low 8 bits, and any byte value may occur, zero included.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(BlobUploads, ChunkedPushComesBackByteForByteThroughItsPath) {
  // Uneven chunks that straddle the 65,536-byte pieces the hash reads.
  const std::string content = random_bytes(300000);
  std::string id = start();
  // The steps are 1, 10, 73, 514, 3601, 25210 and 176473, which reach position 205882. The next
  // step runs past the end, and substr cuts it to the remaining 94118 bytes, for 300000 in all.
  // pos must advance before step grows, or bytes would be skipped.
  for (std::size_t pos = 0, step = 1; pos < content.size(); pos += step, step = step * 7 + 3)
    ASSERT_EQ(append(id, std::string_view(content).substr(pos, step)), 0);
  EXPECT_EQ(size_of(id), 300000);

  ASSERT_EQ(finish(id, digest_of(content)), 0) << reg_storage_last_error();
  EXPECT_EQ(finished_digest, digest_of(content));
  EXPECT_FALSE(exists(upload_file(id)));

  char path[4096];
  ASSERT_EQ(reg_blob_get_filepath(finished_digest.c_str(), path, sizeof path), 0);
  EXPECT_EQ(std::string(path), blob_file(content));
  EXPECT_EQ(read_text(path), content);
}

TEST_F(BlobUploads, HelloInTwoChunks) {
  std::string id = start();
  ASSERT_EQ(append(id, "he"), 0);
  EXPECT_EQ(size_of(id), 2);
  ASSERT_EQ(append(id, "llo"), 0);
  ASSERT_EQ(finish(id, digest_of("hello")), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(blob_file("hello")), "hello");
  EXPECT_FALSE(exists(upload_file(id)));
  // A finished upload is gone even though its blob exists, so repeating the finish is an error and
  // not a silent success.
  EXPECT_EQ(finish(id, digest_of("hello")), -1);
  EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
}

TEST_F(BlobUploads, EmptyUploadStoresAnEmptyBlob) {
  std::string id = start();
  EXPECT_EQ(size_of(id), 0);
  // A chunk of length 0 is accepted and adds nothing; only a NULL pointer is refused.
  ASSERT_EQ(append(id, ""), 0);
  ASSERT_EQ(finish(id, digest_of("")), 0) << reg_storage_last_error();
  // The well-known SHA-256 of empty input, spelled out so that the expected value does not come
  // from the helper that the other tests use.
  EXPECT_EQ(finished_digest,
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(exists(blob_file("")));
  EXPECT_EQ(std::filesystem::file_size(blob_file("")), 0u);
}

TEST_F(BlobUploads, StartsCreateDistinctEmptyFiles) {
  std::string a = start();
  std::string b = start();
  EXPECT_NE(a, b);
  EXPECT_TRUE(quendral::uuid_valid(a.c_str()) && quendral::uuid_valid(b.c_str()));
  for (const auto& id : {a, b}) {
    ASSERT_TRUE(exists(upload_file(id)));
    EXPECT_EQ(std::filesystem::file_size(upload_file(id)), 0u);
  }
  // Two appends to one upload add up to 3 + 4 = 7 bytes and leave the other at 0, so uploads do
  // not share a file.
  ASSERT_EQ(append(a, "abc"), 0);
  ASSERT_EQ(append(a, "defg"), 0);
  EXPECT_EQ(size_of(a), 7);
  EXPECT_EQ(size_of(b), 0);
}

TEST_F(BlobUploads, MismatchDiscardsTheUpload) {
  std::string id = start();
  ASSERT_EQ(append(id, "hello"), 0);
  // A well-formed digest of different content, so the finish gets past its argument checks and
  // fails on the comparison of hashes.
  std::string claimed = digest_of("other");
  EXPECT_EQ(finish(id, claimed), -1);
  EXPECT_EQ(reg_storage_last_error(),
            "digest mismatch: expected " + claimed + ", got " + digest_of("hello"));
  EXPECT_EQ(finished_digest, "untouched");
  EXPECT_FALSE(exists(upload_file(id)));
  // The bytes are not stored under their true digest either, and the finish below shows that a
  // later correct claim cannot bring them back: the client has to start again.
  EXPECT_FALSE(exists(blob_file("hello")));
  EXPECT_EQ(finish(id, digest_of("hello")), -1);
  EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
}

TEST_F(BlobUploads, UpperCaseDigestIsRefusedAndTheUploadKept) {
  std::string id = start();
  ASSERT_EQ(append(id, "hello"), 0);
  std::string upper = digest_of("hello");
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A malformed digest is an argument error, found before the upload is consumed. Unlike a
  // mismatch, it leaves the file and its bytes in place for a corrected call.
  EXPECT_EQ(finish(id, upper), -1);
  EXPECT_STREQ(reg_storage_last_error(), "invalid expected digest");
  EXPECT_EQ(read_text(upload_file(id)), "hello");
}

TEST_F(BlobUploads, DuplicateContentKeepsTheStoredBlob) {
  std::string digest = push_blob("same bytes");
  struct stat before {};
  ASSERT_EQ(::stat(blob_file("same bytes").c_str(), &before), 0);

  std::string id = start();
  ASSERT_EQ(append(id, "same bytes"), 0);
  ASSERT_EQ(finish(id, digest), 0) << reg_storage_last_error();
  EXPECT_EQ(finished_digest, digest);
  EXPECT_FALSE(exists(upload_file(id)));
  struct stat after {};
  ASSERT_EQ(::stat(blob_file("same bytes").c_str(), &after), 0);
  // A rename would have brought in the upload's own inode, so an equal number shows that the
  // stored file was kept rather than replaced by identical bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(blob_file("same bytes")), "same bytes");
}

// A stored file of another size than the verified upload cannot hold the
// content its name says (an append that slipped in after a hash, say): the
// verified bytes replace it, shorter or longer.
TEST_F(BlobUploads, AStoredBlobOfAnotherSizeIsReplaced) {
  for (const std::string damaged : {"hello plus bytes appended after the hash", "hel"}) {
    SCOPED_TRACE(damaged);
    write_text(blob_file("hello"), damaged);
    std::string id = start();
    ASSERT_EQ(append(id, "hello"), 0);
    ASSERT_EQ(finish(id, digest_of("hello")), 0) << reg_storage_last_error();
    EXPECT_EQ(read_text(blob_file("hello")), "hello");
    EXPECT_FALSE(exists(upload_file(id)));
  }
}

TEST_F(BlobUploads, CancelIsIdempotentAndEndsTheUpload) {
  std::string id = start();
  ASSERT_EQ(append(id, "abc"), 0);
  EXPECT_EQ(reg_blob_cancel_upload(id.c_str()), 0);
  EXPECT_FALSE(exists(upload_file(id)));
  // The second cancel finds no file and still returns 0, so a client can repeat a cancel whose
  // answer it lost. Append and size do report the missing upload.
  EXPECT_EQ(reg_blob_cancel_upload(id.c_str()), 0);
  EXPECT_EQ(append(id, "d"), -1);
  EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
  // A marker value: a failed size query must leave the caller's variable alone.
  std::int64_t bytes = 99;
  EXPECT_EQ(reg_blob_upload_size(id.c_str(), &bytes), -1);
  EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
  EXPECT_EQ(bytes, 99);
}

// An append at an offset lands only where the upload ends.
TEST_F(BlobUploads, AnAppendAtAnOffsetLandsOnlyWhereTheUploadEnds) {
  std::string id = start();
  struct step {
    std::int64_t offset;
    const char* bytes;
    int rc;
    const char* error;
  };
  // The rows build on each other, so their order matters. After the first the upload holds 3
  // bytes: offset 0 repeats a chunk, 2 overlaps and 4 leaves a gap, and these are refused. A
  // negative offset has its own message, and 3 is the end, so "def" lands and makes 6 bytes. A
  // null error means that the message is not compared.
  const step steps[] = {
      {0, "abc", 0, nullptr},
      {0, "abc", -1, "chunk out of order: the upload holds 3 bytes"},
      {2, "c", -1, "chunk out of order: the upload holds 3 bytes"},
      {4, "e", -1, "chunk out of order: the upload holds 3 bytes"},
      {-1, "d", -1, "invalid offset"},
      {3, "def", 0, nullptr},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::to_string(s.offset) + " " + s.bytes);
    EXPECT_EQ(reg_blob_append_chunk_at(id.c_str(), s.offset, s.bytes, std::strlen(s.bytes)), s.rc);
    if (s.error) {
      EXPECT_STREQ(reg_storage_last_error(), s.error);
    }
  }
  EXPECT_EQ(read_text(upload_file(id)), "abcdef");
  reg_blob_cancel_upload(id.c_str());
  // 6 was the right offset until the cancel, so the missing file is what gets reported, not the
  // order of chunks.
  EXPECT_EQ(reg_blob_append_chunk_at(id.c_str(), 6, "g", 1), -1);
  EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
}

// Processes that retry the same chunk at once: exactly one append lands.
TEST_F(BlobUploads, OfRacingAppendsAtOneOffsetOneLands) {
  std::string id = start();
  const std::string chunk(256 * 1024, 'x');
  constexpr int kRacers = 8;
  // The pipe is a starting gate. Nothing is ever written to it: the racers block in read until its
  // last write end closes, which the parent does only after forking them all.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> racers;
  for (int i = 0; i < kRacers; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child must drop its inherited copy of the write end, or the end of file would never
      // arrive and the racers would wait forever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);
      // _exit skips the destructors and exit handlers that belong to the parent's test run. Status
      // 0 means that the append landed, 1 that it was refused and 3 that the gate failed.
      _exit(reg_blob_append_chunk_at(id.c_str(), 0, chunk.data(), chunk.size()) == 0 ? 0 : 1);
    }
    racers.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // every racer starts now
  int landed = 0;
  for (pid_t pid : racers) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) ++landed;
  }
  EXPECT_EQ(landed, 1);
  // Exactly one chunk of 262144 bytes: the losers not only reported failure but added nothing to
  // the file.
  EXPECT_EQ(size_of(id), static_cast<std::int64_t>(chunk.size()));
}

TEST_F(BlobUploads, UploadsSurviveReinitialisation) {
  std::string id = start();
  ASSERT_EQ(append(id, "before "), 0);
  // An upload's state lives in its file and not in process memory, so the same id goes on after
  // the store is closed and opened again: 7 bytes before and 5 after make 12.
  reg_storage_cleanup();
  ASSERT_EQ(reg_storage_init(root().c_str()), 0);
  ASSERT_EQ(append(id, "after"), 0);
  EXPECT_EQ(size_of(id), 12);
  ASSERT_EQ(finish(id, digest_of("before after")), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(blob_file("before after")), "before after");
}

// Each operation's checks, in their order: pointers, the ready flag, the
// form of the id (and of the digest), then the file.
TEST_F(BlobUploads, ArgumentChecksInOrder) {
  std::string id = start();
  const std::string good = digest_of("x");
  // Well formed but never started, so it passes the check of its form and fails only at the file.
  // Rows that pair it or "bad" with a second fault show which check comes first.
  const char* absent = "01234567-89ab-cdef-0123-456789abcdef";
  char out[72];
  std::int64_t bytes;
  expect_failures({
      {"start NULL", [&] { return reg_blob_start_upload(nullptr); }, "out_upload_uuid is NULL"},
      {"append NULL id", [&] { return reg_blob_append_chunk(nullptr, "x", 1); },
       "upload_uuid/data is NULL"},
      {"append NULL data, length 0", [&] { return reg_blob_append_chunk(id.c_str(), nullptr, 0); },
       "upload_uuid/data is NULL"},
      {"size NULL id", [&] { return reg_blob_upload_size(nullptr, &bytes); },
       "upload_uuid/out_bytes is NULL"},
      {"size NULL out", [&] { return reg_blob_upload_size(id.c_str(), nullptr); },
       "upload_uuid/out_bytes is NULL"},
      {"cancel NULL", [&] { return reg_blob_cancel_upload(nullptr); }, "upload_uuid is NULL"},
      {"finish NULL id", [&] { return reg_blob_finish_upload(nullptr, good.c_str(), out); },
       "NULL argument"},
      {"finish NULL digest", [&] { return reg_blob_finish_upload(id.c_str(), nullptr, out); },
       "NULL argument"},
      {"finish NULL out", [&] { return reg_blob_finish_upload(id.c_str(), good.c_str(), nullptr); },
       "NULL argument"},
      {"finish bad id before bad digest",
       [&] { return reg_blob_finish_upload("bad", "sha256:x", out); }, "invalid upload uuid"},
      {"finish bad digest before missing upload",
       [&] { return reg_blob_finish_upload(absent, "sha256:x", out); }, "invalid expected digest"},
      {"finish digest without prefix",
       [&] { return reg_blob_finish_upload(id.c_str(), good.c_str() + 7, out); },
       "invalid expected digest"},
      {"append missing", [&] { return reg_blob_append_chunk(absent, "x", 1); },
       "upload not found: 01234567-89ab-cdef-0123-456789abcdef"},
      {"size missing", [&] { return reg_blob_upload_size(absent, &bytes); },
       "upload not found: 01234567-89ab-cdef-0123-456789abcdef"},
      {"finish missing", [&] { return reg_blob_finish_upload(absent, good.c_str(), out); },
       "upload not found: 01234567-89ab-cdef-0123-456789abcdef"},
  });
  // None of the refused calls consumed the real upload, including the finish that named it with a
  // digest lacking its prefix.
  EXPECT_TRUE(exists(upload_file(id)));
}

TEST_F(BlobUploads, MalformedIdsAreRefusedByEveryOperation) {
  std::string id = start();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string good = digest_of("x");
  // The "../" variant keeps the length at 36, so only a check of the characters can refuse it; as
  // a file name it would lead out of uploads/. The last one has an underscore where the fourth
  // dash belongs.
  for (const std::string& bad : {upper, id.substr(0, 35), id + "0", "../" + id.substr(3),
                                 std::string("01234567-89ab-cdef-0123_456789abcdef")}) {
    const char* b = bad.c_str();
    char out[72];
    std::int64_t bytes;
    expect_failures({
        {"append", [&] { return reg_blob_append_chunk(b, "x", 1); }, "invalid upload uuid"},
        {"size", [&] { return reg_blob_upload_size(b, &bytes); }, "invalid upload uuid"},
        {"cancel", [&] { return reg_blob_cancel_upload(b); }, "invalid upload uuid"},
        {"finish", [&] { return reg_blob_finish_upload(b, good.c_str(), out); },
         "invalid upload uuid"},
    });
  }
  // The real upload is still there and empty, so no malformed id was quietly mapped to it.
  EXPECT_EQ(size_of(id), 0);
}

TEST(BlobUploadsClosed, NullChecksComeBeforeTheReadyFlag) {
  // This test has no fixture, so it closes the storage itself. The rows with a NULL argument still
  // get the pointer message; the rest have valid pointers, and a malformed id where one is taken,
  // and get the ready-flag message, which places that check between the two others.
  reg_storage_cleanup();
  const char* id = "01234567-89ab-cdef-0123-456789abcdef";
  const std::string good = digest_of("x");
  char uuid[37];
  char out[72];
  std::int64_t bytes;
  expect_failures({
      {"start NULL", [&] { return reg_blob_start_upload(nullptr); }, "out_upload_uuid is NULL"},
      {"append NULL", [&] { return reg_blob_append_chunk(id, nullptr, 0); },
       "upload_uuid/data is NULL"},
      {"size NULL", [&] { return reg_blob_upload_size(id, nullptr); },
       "upload_uuid/out_bytes is NULL"},
      {"cancel NULL", [&] { return reg_blob_cancel_upload(nullptr); }, "upload_uuid is NULL"},
      {"finish NULL", [&] { return reg_blob_finish_upload(id, nullptr, out); }, "NULL argument"},
      {"start", [&] { return reg_blob_start_upload(uuid); }, kNotInitialized},
      {"append", [&] { return reg_blob_append_chunk("bad", "x", 1); }, kNotInitialized},
      {"size", [&] { return reg_blob_upload_size("bad", &bytes); }, kNotInitialized},
      {"cancel", [&] { return reg_blob_cancel_upload("bad"); }, kNotInitialized},
      {"finish", [&] { return reg_blob_finish_upload("bad", "bad", out); }, kNotInitialized},
  });
}

TEST_F(BlobUploads, StartWithoutUploadsDirectoryStillReturnsAnId) {
  std::filesystem::remove_all(at("uploads"));
  char id[37] = "";
  EXPECT_EQ(reg_blob_start_upload(id), -1);
  // The id is written to the caller's buffer before the file is created, so it is valid even when
  // the call fails. It also names the path that the message reports.
  EXPECT_TRUE(quendral::uuid_valid(id)) << id;
  EXPECT_EQ(reg_storage_last_error(), "cannot create upload file: " + upload_file(id));
  EXPECT_FALSE(exists(at("uploads")));
}

// A random source that replays a fixed list of byte patterns.
std::vector<std::uint8_t> g_patterns;
// Index of the next pattern and, since it grows on each call, the number of draws made. Tests
// reset it together with g_patterns.
std::size_t g_next_pattern;

bool replay_source(quendral::upload_id_bytes out) {
  // The index stops at the last pattern, which then repeats for as long as draws continue, while
  // the counter keeps rising. g_patterns must not be empty, or size() - 1 would wrap around.
  std::uint8_t fill = g_patterns[std::min(g_next_pattern++, g_patterns.size() - 1)];
  std::fill(out.begin(), out.end(), fill);
  return true;
}

// Predicts the id that start_upload forms when replay_source supplies this byte: 0x11 gives
// "11111111-1111-1111-1111-111111111111".
std::string id_of_pattern(std::uint8_t fill) {
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(fill);
  char id[37];
  quendral::format_upload_id(bytes, id);
  return id;
}

TEST_F(BlobUploads, StartNeverEmptiesAnExistingUpload) {
  const std::string taken = id_of_pattern(0x11);
  write_text(upload_file(taken), "in progress");
  // The first draw hits the name that exists and the second is free. Start must create its file
  // only if the name is new; a plain truncating open would wipe the upload in progress.
  g_patterns = {0x11, 0x22};
  g_next_pattern = 0;
  char id[37];
  ASSERT_EQ(quendral::start_upload(id, replay_source), 0) << reg_storage_last_error();
  EXPECT_EQ(std::string(id), id_of_pattern(0x22));
  EXPECT_EQ(read_text(upload_file(taken)), "in progress");
  EXPECT_EQ(std::filesystem::file_size(upload_file(id)), 0u);
}

TEST_F(BlobUploads, StartGivesUpAfterBoundedDrawsOfTakenNames) {
  const std::string taken = id_of_pattern(0x33);
  write_text(upload_file(taken), "in progress");
  g_patterns = {0x33};
  g_next_pattern = 0;
  char id[37];
  EXPECT_EQ(quendral::start_upload(id, replay_source), -1);
  // Each draw yields the same taken name, so only the limit ends the loop, and the counter shows
  // that it was used up exactly. The last id tried stays in the buffer and in the message.
  EXPECT_EQ(g_next_pattern, static_cast<std::size_t>(quendral::kUploadIdDraws));
  EXPECT_EQ(std::string(id), taken);
  EXPECT_EQ(reg_storage_last_error(), "cannot create upload file: " + upload_file(taken));
  EXPECT_EQ(read_text(upload_file(taken)), "in progress");
}

TEST_F(BlobUploads, FailedFinishesKeepTheUploadForAnotherTry) {
  const std::string content = "kept";
  const std::string hex = hex_of(content);
  const std::string sha_dir = at("blobs/sha256");
  const std::string prefix = sha_dir + "/" + hex.substr(0, 2);
  std::string id = start();
  // This one upload goes through three failed finishes and a last good one. Each obstacle is
  // removed before the next is set up, so each failure has a single cause.
  ASSERT_EQ(append(id, content), 0);

  // The blob store itself is not a directory: no prefix directory can be made.
  std::filesystem::remove_all(sha_dir);
  write_text(sha_dir, "");
  EXPECT_EQ(finish(id, digest_of(content)), -1);
  EXPECT_STREQ(reg_storage_last_error(), "mkdirs blob dir failed");
  EXPECT_EQ(read_text(upload_file(id)), content);

  // The prefix is a regular file: the rename fails.
  std::filesystem::remove(sha_dir);
  write_text(prefix, "");
  EXPECT_EQ(finish(id, digest_of(content)), -1);
  EXPECT_EQ(reg_storage_last_error(), "rename to CAS failed: " + blob_file(content));
  EXPECT_EQ(read_text(upload_file(id)), content);

  // A directory stands where the blob belongs: not a stored blob, and the
  // rename cannot replace it.
  std::filesystem::remove(prefix);
  make_dirs(blob_file(content));
  EXPECT_EQ(finish(id, digest_of(content)), -1);
  EXPECT_EQ(reg_storage_last_error(), "rename to CAS failed: " + blob_file(content));
  EXPECT_EQ(read_text(upload_file(id)), content);

  std::filesystem::remove(blob_file(content));
  // With the last obstacle gone, the same id finishes without a new append: the earlier failures
  // lost nothing.
  ASSERT_EQ(finish(id, digest_of(content)), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(blob_file(content)), content);
  EXPECT_EQ(finished_digest, digest_of(content));
}

// What stands where an upload file belongs but is not one is no upload:
// appends and finishes say so at once, and neither waits on a FIFO.
TEST_F(BlobUploads, WhatIsNotAnUploadFileIsNotFound) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"directory", [](const std::string& path) { make_dirs(path); }},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"dangling link",
       [](const std::string& path) { std::filesystem::create_symlink("nowhere", path); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    std::string id = start();
    // Start has made a regular file under this name, which must go before the case can put
    // something else there.
    std::filesystem::remove(upload_file(id));
    make(upload_file(id));
    EXPECT_EQ(append(id, "chunk"), -1);
    EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
    // The digest of empty content, so that the refusal comes from what stands at the path and not
    // from a hash that differs.
    EXPECT_EQ(finish(id, digest_of("")), -1);
    EXPECT_EQ(reg_storage_last_error(), "upload not found: " + id);
  }
}

// Lowers the file-size limit for the scope, with the signal that a write
// past it would raise ignored, so that the write fails with EFBIG instead.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. With the hard limit unchanged, an unprivileged process may
    // raise the soft one again in the destructor.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~file_size_limit() {
    // The limit is restored before the handler, so there is no moment when a write could meet the
    // low limit with the signal active.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST_F(BlobUploads, ShortWriteIsAnErrorAndKeepsWhatWasWritten) {
  std::string id = start();
  ASSERT_EQ(append(id, "0123"), 0);
  {
    // The limit holds for any file this process writes, so the scope covers just the append. The
    // file has 4 bytes, so of the 12 offered 6 fit, up to "9", and the rest fail.
    file_size_limit limit(10);
    EXPECT_EQ(append(id, "456789abcdef"), -1);
  }
  EXPECT_STREQ(reg_storage_last_error(), "write error appending chunk");
  EXPECT_EQ(read_text(upload_file(id)), "0123456789");
  // The digest in the message is that of the 10 bytes on disk, so the partial chunk counts as part
  // of the upload and a finish for the full content is refused.
  EXPECT_EQ(finish(id, digest_of("0123456789abcdef")), -1);
  EXPECT_EQ(reg_storage_last_error(), "digest mismatch: expected " + digest_of("0123456789abcdef") +
                                          ", got " + digest_of("0123456789"));
}

}  // namespace
