#pragma once

// The application log: one masked line per message, echoed to standard error and appended to a file
// that rotates at 5 MiB with three files kept. Every thread may log at any time, before and after the
// file is opened; logging never fails towards the caller. The desktop program and the runners share
// the file: each line goes to the file at the log's name, whichever program rotated it last, and only
// the program that holds the log's lock rotates it. A log whose folder was removed is made again at
// its next line; a line that a full disk cut part-way is taken back, so that later lines stand whole.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_line.hpp"

namespace vantrel::log {

enum class Level { Info, Warn, Error };
enum class Category { Shell, Renderer, Api };

std::string_view level_word(Level level);           // "INFO", "WARN", "ERROR"
std::string_view category_word(Category category);  // "shell", "renderer", "api"

inline constexpr std::uint64_t kSizeLimit = 5'242'880;
inline constexpr int kFilesKept = 3;
inline constexpr std::size_t kMessageCharLimit = 2000;
// Words beginning with this prefix and at least 8 more characters are the platform's API keys.
inline constexpr std::string_view kApiKeyPrefix = "twk_";

// --- Writing -------------------------------------------------------------------------------------

// Masks, prepares and writes one line; the file part is skipped while the log is not open. The line is
// in the file before it is echoed.
void write(Level level, Category category, std::string_view message);

// How much a writer that lost its file (or never had one) keeps of the lines written meanwhile, to write
// them before its next line once it has a file again: the first lines up to this many bytes; those
// after are dropped, and one line in their place says how many.
inline constexpr std::size_t kWithoutAFileBacklogBytes = 1024 * 1024;

// Writes `text` (whole lines) where the log echoes its lines, as the echo does: never waiting for a
// reader, dropping what cannot go at once. A program's own lines on standard error beside the log's
// take this road, so that they never hold it up either.
void echo_text(std::string_view text);

inline void info(Category category, std::string_view message) {
  write(Level::Info, category, message);
}
inline void warn(Category category, std::string_view message) {
  write(Level::Warn, category, message);
}
inline void error(Category category, std::string_view message) {
  write(Level::Error, category, message);
}
// The native side's own messages.
inline void info(std::string_view message) {
  info(Category::Shell, message);
}
inline void warn(std::string_view message) {
  warn(Category::Shell, message);
}
inline void error(std::string_view message) {
  error(Category::Shell, message);
}

// Lines the web interface sent (RendererLine) are written under Renderer: "error" and "info" map to
// their levels, every other word (case counts) to Warn.
inline constexpr std::size_t kRendererLinesPerCall = 100;
Level renderer_level(std::string_view word);
// Writes the first 100 lines and ignores the rest.
void write_renderer_lines(std::span<const RendererLine> lines);
// The same on the log's own thread, after every line handed over before: returns at once, so that a
// page's long line never holds up the thread that runs the windows. The lines of one call, and the
// calls one after another, are written in the order given. The lines waiting for that thread hold at
// most kPageLinesWaitingBytes (their levels and messages, and a small record each): a line past it is
// dropped, and so is every line after it until what waited is written; then one line of the log says
// how many lines (and bytes of messages) were dropped.
void queue_renderer_lines(std::vector<RendererLine> lines);
inline constexpr std::size_t kPageLinesWaitingBytes = 32 * 1024 * 1024;
// Waits until every line handed over so far is written, and the line saying what was dropped before it
// (at once on the log's own thread). The program calls it before it ends without running its exit
// handlers.
void flush();

// --- The file ------------------------------------------------------------------------------------

// "vantrel.log", or "vantrel-{suffix}.log" when `identifier` is `base_identifier` followed by a
// suffix (leading dots dropped).
std::string file_name(std::string_view identifier, std::string_view base_identifier);

// Opens the log in `folder` (created when missing) once for the life of the process; a second call
// keeps the first log. A symbolic link, a hard link or anything but a plain file in place of the log (or
// of a copy) is never followed, written, narrowed or read. What stands at the log's name and cannot be
// opened or written as the log (another user's file among them), in a folder of this user's, is set
// aside (renamed beside it; a link is removed) and a new file started, with a line in it saying so; with
// the names beside it for what is set aside all taken, the oldest file there (an old log) gives way. A
// log that still cannot be opened is told once on standard error, and a later line tries again, as
// after the file was lost: at most once a second, or at once when something else stands at its name.
// The lines meanwhile reach the echo alone.
void open(const std::filesystem::path& folder, std::string_view identifier, std::string_view base_identifier);

// Ends the log for the rest of the process (before it starts another program in its place): every
// line written or handed over so far is in the file, and later lines only reach the echo.
void close();

// Takes up the log that close() ended again, in the same file: this program goes on after all (the
// program meant to take its place could not be started). Lines written in between reached only the
// echo. A file that cannot be opened again is told on standard error and tried again at the next line.
void reopen();

// The folder the log writes to, or nothing when it was never opened.
std::optional<std::filesystem::path> current_dir();

// Up to `count` of the last lines across the current file and its two older copies, oldest first,
// without line terminators, each file read once even when another program rotates the log meanwhile.
// Empty when the log is not open. A file that cannot be opened is skipped;
// bytes that are not UTF-8 are shown as U+FFFD, the lines after them as they are. Each file is read
// from its end, only as far back as its last `count` lines reach, and never further than `count` + 1
// times kTailLineBytes, whatever its size: a line longer than kTailLineBytes gives its last bytes only.
std::vector<std::string> read_tail(std::size_t count);
// Twice the longest line the log writes (a header and 2000 characters of up to four bytes each).
inline constexpr std::size_t kTailLineBytes = 16 * 1024;

// Copy n of the log file: the path itself for 0, else the path with ".{n}" appended.
std::filesystem::path rotated_path(const std::filesystem::path& path, int n);

// --- Text ----------------------------------------------------------------------------------------

// A secret the program holds (a session's access or refresh token): from now on every masked text
// shows it as "[redacted]" wherever it stands, whatever its shape. The last 16 given are kept; a text
// under 8 characters is not taken, as it would mask ordinary words.
void mask_held_secret(std::string_view secret);

// The masked copy of a text: the secrets the program holds (mask_held_secret), bearer tokens, the values
// of password and token pairs ("password=...", "refresh_token=..."), API keys, JSON Web Tokens and long
// opaque tokens become "[redacted]", e-mail addresses "[email]", phone numbers of 10 to 15 digits
// "[phone]". Ill-formed
// UTF-8 comes out as U+FFFD. Also used on whole diagnostics files.
std::string redact(std::string_view text);

// The masked start of a text, for a caller that keeps only the start of what masking gives: the text
// is cut at the first place at or after byte `at` across which nothing that masking replaces runs
// (a held secret, a word, an address, a phone number's run, a pair's value), or at its end, and the
// part before is masked. That is exactly the start of the masked whole text, and never shows a piece
// of a secret that runs on past the cut.
struct MaskedStart {
  std::string text;     // the part masked
  std::size_t end = 0;  // where the cut fell: the size of the part before masking
};
MaskedStart redact_start(std::string_view text, std::size_t at);

// The line as stored, without its line feed: timestamp, level, category and the message masked,
// with line breaks shown as " ⏎ " and cut at 2000 characters. Only the start of the message that
// these characters come from is masked, so the work does not grow with a longer message.
std::string prepare_line(std::int64_t unix_millis, Level level, Category category, std::string_view message);

// Whole milliseconds since 1970 (truncated; 0 before 1970).
std::int64_t unix_millis_now();
// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC.
std::string utc_timestamp_text(std::int64_t unix_millis);

// --- Seams for tests and benchmarks --------------------------------------------------------------

namespace testing {
// Writes the lines handed over, then closes the log and forgets it, so a test can open another one;
// restores the echo and the clock. Only while no other thread logs.
void reset();
// Where each line is echoed (standard error by default); nullptr turns the echo off.
void set_echo(std::FILE* stream);
// The clock that timestamps lines; nullptr restores the system clock.
void set_clock(std::int64_t (*now)());
// What the page lines handed over and not yet written count against kPageLinesWaitingBytes.
std::size_t page_lines_waiting_bytes();
// Run by read_tail once it has read the file at the log's name, before it opens the copies: the
// moment another program's rotation would show the same file under two names. Empty to take it away.
void set_tail_pause(std::function<void()> pause);
}  // namespace testing

}  // namespace vantrel::log
