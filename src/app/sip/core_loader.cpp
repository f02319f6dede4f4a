#include "app/sip/core_loader.hpp"

#include <dlfcn.h>

#include <cstdio>

namespace vantrel::sip {

CoreLoader::CoreLoader(std::filesystem::path module)
    : thread_([this, module = std::move(module)] { load(module); }) {}

CoreLoader::~CoreLoader() {
  if (thread_.joinable()) thread_.join();
}

void CoreLoader::load(const std::filesystem::path& module) {
  // Symbols stay local to the module: nothing of the library can take the place of the engine's own.
  // The module is never closed: the library's threads and exit handlers refer to its code until the
  // process ends.
  MakeSipCore make = nullptr;
  if (void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL); handle == nullptr) {
    std::fprintf(stderr, "vantrel-sip: %s\n", ::dlerror());
  } else {
    make = reinterpret_cast<MakeSipCore>(::dlsym(handle, kMakeSipCoreSymbol));
    if (make == nullptr) std::fprintf(stderr, "vantrel-sip: %s has no SIP core\n", module.c_str());
  }
  std::lock_guard lock(mutex_);
  make_ = make;
  status_ = make != nullptr ? Status::loaded : Status::failed;
}

CoreLoader::Status CoreLoader::poll() {
  std::lock_guard lock(mutex_);
  return status_;
}

CoreLoader::Status CoreLoader::wait() {
  if (thread_.joinable()) thread_.join();
  return poll();
}

std::unique_ptr<SipCore> CoreLoader::make(const CoreSetup& setup) {
  MakeSipCore make = nullptr;
  {
    std::lock_guard lock(mutex_);
    make = make_;
  }
  return std::unique_ptr<SipCore>(make != nullptr ? make(setup) : nullptr);
}

std::filesystem::path CoreLoader::module_beside_executable() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return kSipCoreModule;
  return self.parent_path() / kSipCoreModule;
}

}  // namespace vantrel::sip
