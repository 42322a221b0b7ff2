// The DOS file services the station was written against, on a Linux
// directory: text-mode files, directory search with DOS wildcards and
// attributes, a rename that never replaces, the system date and time as
// text, and an exclusive lock for stations that share a results directory.
//
// Names. Every file lives in the current directory under an 8.3 name (one
// to eight characters, optionally a dot and one to three more, from the
// characters DOS allows in a name). A name with a path separator, a longer
// name or one with other characters cannot be opened and is never found.
// As on DOS, names are case-insensitive: opening ZK4D0042.TST finds an
// existing zk4d0042.tst, and the search reports every name in upper case.
//
// Text mode. Every newline written is stored as CR LF, so the files are
// byte for byte what a DOS station wrote. Reading turns CR LF back into a
// newline (a lone LF is a newline too, a lone CR stays a CR), and a Ctrl+Z
// (0x1A) ends the file, as the DOS C libraries read it. Opening for
// appending drops one Ctrl+Z at the very end of the file, so that the lines
// appended after it can be read.
//
// Durability. Writes are held in the file's buffer until dos_fflush or
// dos_fclose, which write them out and wait until the disk has them
// (fsync; the directory too after a file was created or renamed), so a
// power cut loses at most the line being written. Both report the failure
// of any write since the last flush.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

struct DosFile;  // an open text-mode file

// Open mode strings, as the DOS C library takes them:
//   "rt"   read an existing file
//   "r+t"  read and update an existing file, from its start
//   "a+t"  append to a file, created when missing; reads allowed
//   "w+t"  create a file, or empty an existing one, for writing and reading
//   "w+xt" as "w+t", but fail when the file exists (never truncates)
// Returns nullptr when the file cannot be opened (also for a bad mode or name).
// Only regular files are opened: a pipe, a device, a directory, a symbolic
// link or a file with more than one (hard) link of that name is refused (a
// link is never followed, wherever it points, and a dangling one never
// creates its target), and nothing here ever waits for one. A write that fails part of
// the way at the end of a file (a full disk, a size limit) is taken back, so
// no half line stays; appending to a file whose last line was cut off first
// ends that line.
DosFile* dos_fopen(const char* name, const char* mode);

// The exclusive lock of an open file, held until dos_fclose, so that another
// station sees that the file is in use: 0 when it is held now (or the file
// system has no locks), 1 when another process holds it. Never waits.
int dos_trylock(DosFile* file);

// The update-or-create road of a file that several stations update: open
// the existing file for reading and updating, or create it empty when it is
// missing (a file that another process creates at the same moment is opened,
// never truncated), and hold the exclusive lock until dos_fclose. The lock
// is tried once: while another station holds it the open does not happen
// (busy), and the caller tries again.
enum class DosLockedOpen {
  opened,          // the file is open and locked (it may be empty)
  cannot_create,   // it does not exist and cannot be created
  cannot_open,     // it exists but cannot be opened for updating
  busy,            // another process holds its lock
};
DosFile* dos_fopen_locked(const char* name, DosLockedOpen& outcome);

// Writes text; every '\n' is stored as CR LF. Returns 0, or -1 when a part
// of the buffer could not be written (the next flush reports it too).
int dos_fputs(const char* text, DosFile* file);
// Reads one line like fgets: at most size - 1 characters, up to and
// including the newline; a longer line arrives in pieces. Returns buffer, or
// nullptr when nothing could be read (end of file or a read error).
char* dos_fgets(char* buffer, int size, DosFile* file);
// Writes out the buffer and waits until the disk has it. 0, or -1 on failure.
int dos_fflush(DosFile* file);
// What became of everything written to the file since it was opened: all of
// it on the disk (every write and flush succeeded and nothing waits), some of
// it still waiting to be written or synced, or a write or flush that failed,
// even one that a later write got past. The state of a failure stays until
// the close. A record asks it once, when its verdict is due.
enum class DosWriteState { on_disk, pending, failed };
DosWriteState dos_write_state(const DosFile* file);

// Written behind: from now on the file's flushes hand its lines to the
// station's writer, a thread that writes and syncs them in order, and
// return at once (-1 only once a write the writer made has failed), so that
// nothing on the measuring path waits for the disk; dos_write_state says
// what the writer has done so far. The close hands over too and then waits
// up to dos_write_wait_ms for the writer (a close still waiting then fails;
// the writer closes the file when the disk answers). For a file written
// and flushed line by line, such as a result block; not for one read back.
inline constexpr int dos_write_wait_ms = 1000;
void dos_write_behind(DosFile* file);
// Hands over what is buffered and waits up to limit_ms (real time) until
// the writer is done with the file; then its state.
DosWriteState dos_wait_written(DosFile* file, int limit_ms);
// How long the oldest write handed to the writer has been waiting, on the
// station's clock (us; 0 when nothing waits).
uint64_t dos_oldest_write_us();
// Tests: the disk stops answering (the writer holds every write) or answers
// again.
void dos_hold_writes(bool held);
// Moves to the start of the file (writing out the buffer first). 0 or -1.
int dos_rewind(DosFile* file);
// The length of the file in bytes as it is on disk, or -1.
int32_t dos_filelength(DosFile* file);
// Writes out the buffer, waits for the disk, closes and frees the file
// (always, also on failure). 0, or -1 when any of it failed.
int dos_fclose(DosFile* file);

// Renames from to to, both in the current directory. Never replaces an
// existing file (a name that differs only in case counts as the same name);
// 0 on success, -1 when to exists or the rename fails.
int dos_rename(const char* from, const char* to);

// --- directory search ---------------------------------------------------------
//
// Attributes, mapped from Linux:
//   read-only  the owner may not write the file
//   hidden     never set: the only hidden Linux names begin with a dot,
//              which no 8.3 name does
//   system     neither a regular file nor a directory (a device, a pipe, a
//              socket; a symbolic link counts as what it points to)
//   directory  a directory ("." and ".." are not reported)
//   archive    a regular file (DOS sets it on every write)
// As on DOS, an entry that is hidden, system or a directory is found only
// when the mask has that bit; read-only and archive never keep an entry out.
enum : uint8_t {
  dos_attr_normal = 0x00,
  dos_attr_read_only = 0x01,
  dos_attr_hidden = 0x02,
  dos_attr_system = 0x04,
  dos_attr_label = 0x08,
  dos_attr_directory = 0x10,
  dos_attr_archive = 0x20,
  dos_attr_all = 0x3F,  // every attribute bit
};

struct DosSearch;  // the entries still to come

// One directory entry. name holds at most 12 characters and the terminator.
// date: bits 15..9 year - 1980, 8..5 month, 4..0 day; time: bits 15..11
// hours, 10..5 minutes, 4..0 seconds / 2; the last write in local time,
// 1980-01-01 00:00:00 for anything earlier and 2107-12-31 23:59:58 for
// anything later (the packed date cannot hold more). size is clamped to
// 32 bits.
struct DosFindData {
  char name[13] = {};
  uint8_t attrib = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::unique_ptr<DosSearch> search;

  DosFindData();
  ~DosFindData();
  DosFindData(const DosFindData&) = delete;
  DosFindData& operator=(const DosFindData&) = delete;
};

// Starts a search of the current directory for pattern (DOS wildcards:
// '?' any one character or none at the end of the name or extension, '*'
// the rest of the name or of the extension; case-insensitive; "*.*" is
// everything, "*" only names without an extension). The directory's names
// are read afresh at every start and the entries come in the order of their
// names; each entry's attributes, size and time are read as it is handed
// out, so stopping early costs only the entries taken (an entry that is gone
// by then is left out). Returns 0 and fills data with the first entry, or
// -1 when nothing matches.
int dos_findfirst(const char* pattern, DosFindData& data, uint8_t attrib);
// The next entry of the search: 0 and data filled, or -1 at the end.
int dos_findnext(DosFindData& data);

// True when name matches the DOS pattern (the rule dos_findfirst uses).
bool dos_name_matches(const char* pattern, const char* name);
// True for an 8.3 name made of characters DOS can hold.
bool dos_valid_name(const char* name);

// --- the system date and time ----------------------------------------------------

// "mm/dd/yy" and "hh:mm:ss" of the local time now (or of the fixed time).
void dos_date_text(char text[9]);
void dos_time_text(char text[9]);
// Tests: the date and time report this moment until dos_clock_release.
void dos_clock_fix(int year, int month, int day, int hour, int minute, int second);
void dos_clock_release();

}  // namespace platform
