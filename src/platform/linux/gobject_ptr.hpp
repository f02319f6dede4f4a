#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vantrel::platform::gtk {

// Holds one reference to a GObject and drops it when it goes. adopt() takes over a reference the
// caller already owns (sinking a floating one); retain() adds a reference of its own.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~GObjectPtr() { reset(); }

  static GObjectPtr adopt(T* p) {
    GObjectPtr ptr;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    ptr.p_ = p;
    return ptr;
  }
  static GObjectPtr retain(T* p) {
    GObjectPtr ptr;
    if (p) g_object_ref_sink(p);
    ptr.p_ = p;
    return ptr;
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void reset(T* p = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = p;
  }
  T* p_ = nullptr;
};

// Plain GLib allocations and boxed values.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

}  // namespace vantrel::platform::gtk
