#pragma once

// Loads the SIP core module beside the engine's executable, on a thread of its own started with the
// engine: loading the library's shared objects takes a good part of a second, and seconds on a busy
// machine, and the engine answers commands meanwhile. The core itself is made afterwards on the
// engine's thread: the library keeps state per thread (its pools of objects to release) and wants
// the thread that made a core to be the one that drives it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/sip/sip_core.hpp"

namespace vantrel::sip {

class CoreLoader {
 public:
  // Starts loading `module` at once.
  explicit CoreLoader(std::filesystem::path module);
  // Waits for the load to end.
  ~CoreLoader();
  CoreLoader(const CoreLoader&) = delete;
  CoreLoader& operator=(const CoreLoader&) = delete;

  enum class Status { loading, loaded, failed };
  // Never waits.
  Status poll();
  // Waits for the load to end.
  Status wait();
  // Once loaded: makes and starts the core on the calling thread (a fraction of a second); null
  // when it could not be made.
  std::unique_ptr<SipCore> make(const CoreSetup& setup);

  // The module's place: beside this process's executable.
  static std::filesystem::path module_beside_executable();

 private:
  void load(const std::filesystem::path& module);

  std::mutex mutex_;  // guards status_ and make_, written by the loading thread
  Status status_ = Status::loading;
  MakeSipCore make_ = nullptr;
  std::thread thread_;
};

}  // namespace vantrel::sip
