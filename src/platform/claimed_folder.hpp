#pragma once

// The data folder a desktop program claimed is the folder it opened, wherever that folder goes. The
// program holds it open for its life and reaches every file of it through that descriptor, by the
// path "/proc/self/fd/{fd}/{name}": a move of the folder takes the program's files along and a move
// back brings them back, and a folder made at the old path meanwhile is never written by it. Such a
// path means nothing to the user, who knows the folder by the path it was claimed at: every sentence
// and log line names it so (known_path). A folder that was removed stays removed: a write in it
// fails, and says why (claimed_folder_removed).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::platform {

// Told once, with the folder's known path, the first time a write in the held folder fails because
// the folder was removed; on the writing thread.
using OnFolderRemoved = std::function<void(const std::filesystem::path& known_as)>;

// Holds the open folder `folder` (a descriptor that stays open until let_go_of_folder) as the one
// known to the user as `known_as`. Answers the path its files are reached by.
std::filesystem::path hold_folder(int folder, std::filesystem::path known_as, OnFolderRemoved on_removed);
void let_go_of_folder(int folder);

// `path` as the user knows it: a path through a held folder is named through the folder's known path;
// any other path is answered as it is.
std::filesystem::path known_path(const std::filesystem::path& path);

// When `path` lies in a held folder that was removed (no name leads to it any more), the sentence that
// says so, naming the folder by its known path: "the data folder {} was removed". Nothing otherwise.
std::optional<std::string> claimed_folder_removed(const std::filesystem::path& path);

}  // namespace vantrel::platform
