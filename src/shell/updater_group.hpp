#pragma once

// The shell's "updater" command group: "plugin:updater|check", "download", "install" and
// "download_and_install". Each runs on the worker pool; a download's progress goes to the calling
// window as "tw:update-progress" events ({"downloaded", "total"}). Once `download_and_install` has
// swapped the new program folder in, it restarts the program into it.
//
// The update offer is the one resource the shell hands to pages: "plugin:resources|close" with the
// offer's `rid` drops it, and ends its download if one runs (the interface's cancel). Each window's
// page has its offer, download and package to itself; another window's page can neither close nor
// replace them, nor install its package.

#include <string_view>

#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kUpdateProgressEvent = "tw:update-progress";

// The updater is the one the app manages, if any (a test's), else one made for this process on
// first use, for the program folder named at start-up.
void updater_group(App& app, Invocation call);
void resources_group(App& app, Invocation call);
// The window is gone: its update offers are closed, their downloads end and their packages go.
void forget_update_offers(App& app, std::string_view window);

}  // namespace vantrel::shell
