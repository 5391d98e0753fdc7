// File-system primitives: whole-file reads and writes, listings, directory
// creation and removal, stats and renames, by full path. They keep no
// state, report failure by their result alone and never write the last
// error. Code that works on one open file across several steps (the lock
// files, an upload while it is appended to and hashed, the syncs of
// core/durable) makes its own calls on the descriptor it holds.
//
// How results are spelled inside the library: these primitives answer 0 or
// -1 as the system calls below them do, and the exported functions, with
// the operation behind each, answer what the C interface says. Every other
// function returns bool for a question (true: yes) or a step (true: done).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quendral {

class dir_syncs;

struct dir_entry {
  std::string name;
  int is_dir = 0;   // a directory, following symbolic links
  int is_link = 0;  // the entry itself is a symbolic link
  // What the entry is could not be found out, for another reason than its
  // absence (a link into a directory that may not be searched, say): it may
  // be a directory, though is_dir is 0.
  int unexamined = 0;
};

// Every entry of a directory but "." and "..", in directory order.
struct dir_listing {
  std::vector<dir_entry> entries;
  int count = 0;
  int truncated = 0;  // always 0: listings are complete
  // The listed directory itself, so that a walk can tell when a symbolic
  // link leads it back into a directory it is already inside.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

struct file_info {
  bool exists = false;
  bool is_reg = false;
  bool is_dir = false;
  std::int64_t size = 0;
  std::time_t mtime = 0;
  int error = 0;  // errno of a failed stat; ENOENT when the path is not there
};

// A heap buffer read by read_file_alloc; data holds len bytes and a NUL.
struct file_bytes {
  std::unique_ptr<char[]> data;
  std::uint64_t len = 0;
  std::string_view view() const { return {data.get(), static_cast<std::size_t>(len)}; }
};

inline constexpr std::uint64_t kReadAllocCap = 67108864;  // 64 MiB

// Reads at most buf_size - 1 bytes of the file and a NUL.
int read_file(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len);
// As read_file, once (no retry on ESTALE), also giving the inode number of
// the file that was read.
int read_file_inode(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len,
                    std::uint64_t& out_inode);
// Reads a whole file of at most 64 MiB into a fresh buffer. Returns 0, or
// -1 with errno set (EFBIG for a file over the cap).
int read_file_alloc(const char* path, file_bytes& out);
// Replaces the file atomically and durably: the bytes go to a temporary
// file in the same directory (write_temp_path, core/paths.h), whose data is
// synced before it is renamed over the target; then the directory is
// synced. A failure leaves the previous content and no temporary file; one
// left behind by a write that was cut short (a process killed) is never
// renamed.
int write_file(const char* path, const void* data, std::uint64_t len);
// As write_file, but the directory is recorded in dirs, to be synced with
// the operation's other changes.
int write_file(const char* path, const void* data, std::uint64_t len, dir_syncs& dirs);
// As write_file, without any sync: for a file that no caller relies on
// after a power cut (the progress of a collection).
int write_file_unsynced(const char* path, const void* data, std::uint64_t len);
// 0 when the path is no longer a regular file.
int remove_file(const char* path);
// As remove_file; a file removed records its directory in dirs.
int remove_file(const char* path, dir_syncs& dirs);
// Lists every entry of a directory. -1 with errno set when it is not a
// directory or cannot be read (ENOENT only when it does not exist).
int list_dir(const char* path, dir_listing& listing);
// Creates a directory and its missing parents with mode 0755. With dirs,
// the parent of each directory made is recorded there.
int mkdirs(const char* path, dir_syncs* dirs = nullptr);
// Removes a directory tree without following symbolic links. With dirs,
// a tree removed whole records its parent there: once that is synced, no
// name leads into the tree.
int delete_tree(const char* path);
int delete_tree(const char* path, dir_syncs& dirs);

// stat, following symbolic links.
file_info stat_path(const char* path);
bool is_regular_file(const char* path);
bool is_directory(const char* path);
// lstat: the path itself is a symbolic link.
bool is_symlink(const char* path);
// rmdir; only succeeds on an empty directory. With dirs, a directory
// removed records its parent there.
int remove_dir(const char* path);
int remove_dir(const char* path, dir_syncs& dirs);
// rename(2). With dirs, both directories are recorded there.
int rename_path(const char* from, const char* to);
int rename_path(const char* from, const char* to, dir_syncs& dirs);
// Creates a new empty file; fails if the name exists (errno EEXIST).
int create_exclusive(const char* path);
// Sets the modification time of an existing file to now.
int touch_path(const char* path);
// Writes all len bytes to an open descriptor, going on after short writes.
bool write_fully(int fd, const char* data, std::uint64_t len);

}  // namespace quendral
