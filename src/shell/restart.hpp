#pragma once

// Restarting the program: ended in order, then the installed desktop program started anew from the
// program folder. The shell's `process` group answers `restart` with it, and whatever replaces the
// program folder (an update) calls it once the new folder is in place; every other desktop program
// of that folder finds out itself.

#include <memory>

#include "core/result.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/program_folder_watch.hpp"
#include "shell/app.hpp"

namespace vantrel::shell {

enum class Relaunch {
  // This process becomes the new program, keeping its process id and arguments: the desktop program.
  in_place,
  // The desktop program starts in a session of its own, without arguments, and this process goes on
  // to answer and end as usual: the command runner, whose own arguments name a command. A desktop
  // program already running on the data folder is asked to restart itself instead.
  beside,
};

// How this process restarts; in place unless its host says otherwise at start-up.
void set_relaunch(Relaunch how);

// Ends this program in order (the session's state saved, the phone and the sending engine stopped,
// a last log line and the log closed), then starts the desktop program in the program folder as it
// was named at start-up, so a folder swapped in under that name is the one started: the file its start
// check ran, as one swapped in during the check is checked in its turn, and the restart is not made
// for one swapped in after it. In place it
// returns only when the new program could not be started, or at once when a restart in place is
// already under way; beside it returns once it has. A program that cannot be found, or that the
// system would not start (checked first, without running any of it), stops nothing, and neither does
// one asked of a program told to end (an end signal) or closing (its main window gone): a close the
// window system delivered while the new program was checked is handled before anything is stopped, and
// one handled later cancels it as an end signal does: the last look for one, after a round trip to the
// window system, holds the windows' thread still until the exec. Should the exec in place not be made all the
// same (it failed, or an end signal came as it was about to be made), the log and the phone are put
// back, the log says so, and a later request can restart. Waits for the engines: call it from a
// worker thread.
//
// The program is started for its start check first, unless `checked` says an update has just done
// so: the restart an update makes right after its swap, while it still holds the update lock, so
// that what it checked is what the program folder holds.
enum class StartChecked { not_yet, by_the_update };
Result<void> restart_program(App& app, StartChecked checked = StartChecked::not_yet);

// A restart in place hands `claim` to the new program, its locks never let go: the new program goes on
// with the folder this one holds, wherever it is now and whatever its rights, and never claims another.
// A restart that could not hand it over (the folder was removed) is not made: this program goes on as
// it is, and the answer and the log say why. Call once the claim is taken; the claim must last as long
// as the program.
void hand_over_at_restart(platform::DesktopClaim& claim);

// What the desktop program does when another program on its data folder asks (DesktopClaim): shows
// `main` in front, restarts in place, ends the session it holds in memory, as the runner has signed out
// of it on the folder, or takes up the session the runner has signed in to there in place of its own.
// Call on the windows' thread.
void answer_desktop_request(App& app, platform::DesktopRequest request);

// In the command runner, once it has signed out: tells the desktop program that holds its data folder,
// if one runs, so that it stops showing the session and never saves it back. The sign-out stands
// whatever the window does; one that could not be told is logged. The desktop program tells nobody.
void tell_the_window_of_the_sign_out(App& app);
// The same once it has signed in, so that the window takes up the new session and never acts as, or
// shows, the account it held before.
void tell_the_window_of_the_sign_in(App& app);

// Notes the desktop program in the program folder as its name leads now, which the update watch
// compares the name with later. Call first thing at start-up, before an update can swap another in.
void note_installed_program();

// Restarts the desktop program in place each time an update has put another program under its name
// in the program folder (compared with what the name led to at start-up, not with this process's
// own file: the name may be a script that starts the real program beside it), whichever data
// folder the update ran on, after that update has ended: a program the update asked to restart has
// restarted by then. One that finds a restart under way is made after it, should that one not replace
// this program. A restart that fails leaves the watch on for the next update. The watch ends
// with the returned object.
Result<std::unique_ptr<platform::ProgramFolderWatch>> restart_after_updates(App& app);

}  // namespace vantrel::shell
