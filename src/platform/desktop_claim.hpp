#pragma once

// One desktop program per data folder. The one that runs holds the folder open for its life, and its
// claim is the folder's own lock (flock), which every start of the user meets whatever its runtime
// folder, its pid namespace or its file system; a lock whose holder cannot be named as another user's
// counts as held. Beside it, a lock on a file named from the folder's identity (device and inode) in a
// folder of this user's alone ("vantrel" in the user's runtime folder ($XDG_RUNTIME_DIR) when that is
// the user's only, else "vantrel-desktop" in the user's cache folder) tells where the window listens;
// no other user can make, take or lock a name there, so nothing another user does decides whether the
// user gets a window. It locks the file desktop.lock in the data folder too, as programs of earlier
// builds look for it; a lock file removed later is not made again, and one on the folder another user holds
// (through a descriptor opened while the folder let others in) is passed over. Another program on the
// same folder (a second start, the command runner restarting the program or finishing an update) asks
// it to come to the front or to restart itself, instead of starting a second window program, through a
// socket in that same folder named from the folder's identity (desktop_address), so no file work in
// the data folder takes it away, a program of another network namespace reaches it, and only callers
// of the same user are answered. The window looks at its sockets' names again and again, and listens
// anew wherever one no longer leads to its socket (removed, something else put there, which is set
// aside, or the folder of its own made again), back in the runtime folder as soon as that is usable
// again after the window went to the cache folder for want of one (a logout's clean-up, then a new
// login). A caller looks for it in both places. A
// second socket, named from the folder the data folder lies in and its name there, reaches the
// program when no folder is at the path any more: the runner's restart then reaches the window that
// was claimed there rather than starting a second one. As the claim is taken it writes a marker in the
// data folder (desktop.claim) naming the window's machine, boot and process and its socket, which a
// start through another view of the folder (a FUSE mount of it, where the folder's lock is the
// view's own) meets beside the lock and reaches the window by. The claim makes nothing in the data
// folder once it is taken, so the user may remove its files, or the folder itself, at any pace. Where no
// socket can listen, the claim holds all the same and the others are told that a program runs which
// they cannot reach.
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/claimed_folder.hpp"
#include "platform/relaunch.hpp"
#include "platform/restart_callers.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// What another program on the data folder asks of the window: to come to the front, to restart, to
// end the session it holds, which that program has just signed out of on the folder, or to take up the
// session that program has just begun there.
enum class DesktopRequest { show, restart, signed_out, signed_in };

// The environment variable through which a program restarted in place is handed its claim.
inline constexpr char kHandedClaimVariable[] = "VANTREL_HANDED_CLAIM";

// A line for the program's log from the claim, as where other programs reach the window changes while
// it runs: where it listens now, what it set aside to listen there, or why no request can reach it (a
// warning).
struct ClaimNote {
  std::string line;
  bool warning = false;
};

class DesktopClaim {
 public:
  using OnRequest = std::function<void(DesktopRequest)>;
  using OnClaimNote = std::function<void(const ClaimNote&)>;

  // Claims the folder `data_folder` leads to (made owner-only if it is missing) for this process; null
  // when another program holds it. Requests reach `on_request` on the claim's own thread, one at a
  // time; `on_removed` is told once, the first time a write in the folder fails because the folder
  // was removed. The claim ends with this object, or with the process; an exec lets it go unless the
  // claim was handed over (handover). `on_note` is told, on the claim's thread, what the log should
  // say as the claim looks at its sockets: why no request can reach the program (from its first look,
  // when that is so from the start), what it set aside to listen, and where it listens once that
  // changes.
  static Result<std::unique_ptr<DesktopClaim>> take(const std::filesystem::path& data_folder,
                                                    OnRequest on_request, OnFolderRemoved on_removed,
                                                    OnClaimNote on_note = {});

  // The claim as the program that replaced this process in place handed it over (`named`, the value of
  // kHandedClaimVariable): the folder it held, wherever that is now and whatever its rights, still
  // known as `data_folder`, its locks never let go. Only the descriptors are tested, never the folder's
  // name or rights. Null when they do not carry a claim this process holds (a folder locked by it);
  // every descriptor named is then closed, and the caller claims as usual.
  static std::unique_ptr<DesktopClaim> take_handed_over(std::string_view named,
                                                        const std::filesystem::path& data_folder,
                                                        OnRequest on_request, OnFolderRemoved on_removed,
                                                        OnClaimNote on_note = {});

  // What hands this claim to the program that replaces this process in place: its descriptors kept
  // open through the exec, named in kHandedClaimVariable.
  Handover handover() const;

  // Why the claim cannot go to a program that replaces this process in place, in words that follow
  // "Could not restart Vantrel: "; nothing when it can. A folder that was removed is one: a new
  // program on it would start with nothing of this one's session, where this one goes on as it is.
  // The rest is what the new program tests of what it is handed (take_handed_over), on the same
  // descriptors: whatever the folder's rights or name now, a claim this one holds can go.
  std::optional<std::string> why_not_handed_over() const;

  // The path through which this program reaches every file of the folder it claimed, wherever the
  // folder is now; never to be shown (known_path names it as the user knows it).
  const std::filesystem::path& folder() const;

  // Why no request can reach this program, when its socket could not listen; empty when it listens.
  std::string unreachable_because() const;

  // The callers of the restarts this program took, waiting to hear how they went, for the exec of a
  // restart in place, which hands them to the new program: from now on a restart's caller is dropped
  // unanswered (it calls the new program next), until the callers are given back, the exec not made.
  RestartCallers take_restart_callers();
  void give_back_restart_callers(RestartCallers callers);

  // Tells the callers of the restarts this program took why the restart was not made, in words that
  // follow "Could not restart Vantrel: ".
  void tell_restart_callers_not_made(std::string_view why);

  // From the moment the program starts to close: no request is answered any more, and callers are
  // refused, so that a start made now waits for this process to let the folder go (as it ends) and
  // claims it, rather than raising a window that is going. A request answered before this call was
  // handed on whole. Called on the thread that closes the program; once is enough, more are harmless.
  void stop_answering();

  // The program ends right after this call, and the folder's locks go with the process: the marker
  // that named this process to other starts is taken off first, so that none meets the folder free and
  // its marker still naming this process (a start on another machine, on a shared home, would count
  // that as a window running there). Called last, on every end that runs code; a restart in place does
  // not call it, as the new program goes on in this same process.
  void ending();

  ~DesktopClaim();
  DesktopClaim(const DesktopClaim&) = delete;
  DesktopClaim& operator=(const DesktopClaim&) = delete;

 private:
  struct Impl;
  explicit DesktopClaim(std::unique_ptr<Impl> impl);
  // Starts answering requests on what `impl` holds.
  static Result<std::unique_ptr<DesktopClaim>> start_answering(std::unique_ptr<Impl> impl,
                                                               const std::filesystem::path& data_folder,
                                                               OnFolderRemoved on_removed);
  std::unique_ptr<Impl> impl_;
};

// The address of a socket in the folder of this user's alone, reached through that folder's
// descriptor, which the address keeps open.
struct DesktopAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  std::shared_ptr<const UniqueFd> through;
};

// Where the desktop program that holds the open folder `folder` takes requests: a socket named from the
// folder's identity (device and inode) in the folder of this user's alone, the same wherever the data
// folder is moved and whatever is removed from it. Nothing when either folder cannot be looked at.
std::optional<DesktopAddress> desktop_address(int folder);

// Hands `request` to the desktop program that holds the folder `data_folder` leads to, its lock file
// there or not, looked for in every place a window of this user's listens (the runtime folder and the
// cache folder): true once it took it, false when none holds the folder. A program that refuses or
// drops the call is looked at again until it took one or let the folder go (a closing one does, as
// it ends), so false also means that the folder is free now. A program that holds it but does not
// answer within a few seconds, connecting included, is a failure, with a sentence that says one is
// running; one that holds it and listens nowhere (restarted in place, its new program coming up; its
// socket taken away a moment ago) is waited for within the bound of a restart's start check, and then
// the usual bound to answer. One that holds it out of this program's reach (a window of an
// earlier build, or one of another session or namespace, whose claim is not in this user's folder) is
// a failure within a moment, with the sentence that says so. A restart asked where no program holds a folder at the path
// (the folder was removed, or moved away) goes to the program that was claimed at that path, if one
// runs; one whose folder was removed does not restart, and the failure says so: "the data folder {}
// was removed.".
//
// A sign-out or a sign-in is told once: a program that drops it (one of an earlier make, which knows no
// such request, or one that is closing) is false at once. One that holds the folder and listens
// nowhere is called again as a start calls it, as it may be restarting in place, and is then a
// failure that says so.
//
// A restart taken is answered once it is over: true once the new program's window is there; a
// failure with the reason (in words that follow "Could not restart Vantrel: ") when the window did
// not restart, or when the process ended on its way (its new program ended as it started).
//
// A program found only by the folder's marker is asked with a token in the folder (see requests.hpp):
// one that holds another folder (the marker came along with a copy of its folder) is not asked
// anything, the copy's marker is taken off, and the folder is judged again without it.
Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request);

}  // namespace vantrel::platform
