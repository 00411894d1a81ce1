// Owning holders for GLib references: each gives back the one reference it holds, once, on
// every path, so that code keeping sockets, addresses and main-loop sources never pairs the
// release with the take by hand.
#pragma once

#include <glib-object.h>

#include <utility>

namespace zelvo::shell {

// A full reference to a GObject (a GSocket, a GSocketAddress, ...), released with
// g_object_unref. Move-only.
template <typename T>
class ObjectRef {
 public:
  ObjectRef() = default;
  // Takes over a reference the caller owns (as returned by a constructor or a getter that
  // transfers it); null holds nothing.
  explicit ObjectRef(T* owned) : object_(owned) {}
  ~ObjectRef() { reset(); }
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// A GSource this code created and attached: ending the holder removes the source from its
// main context (its callback never runs again) and gives back the reference. Ending a source
// that already removed itself, or ending it from inside its own callback, is safe. Move-only.
class SourceRef {
 public:
  SourceRef() = default;
  // Takes over the reference of a new source.
  explicit SourceRef(GSource* owned) : source_(owned) {}
  ~SourceRef() { reset(); }
  SourceRef(SourceRef&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  SourceRef& operator=(SourceRef&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  SourceRef(const SourceRef&) = delete;
  SourceRef& operator=(const SourceRef&) = delete;

  GSource* get() const { return source_; }
  explicit operator bool() const { return source_ != nullptr; }
  void reset() {
    if (source_ == nullptr) return;
    GSource* source = std::exchange(source_, nullptr);
    g_source_destroy(source);
    g_source_unref(source);
  }

 private:
  GSource* source_ = nullptr;
};

// Attaches `source` to `context` with `callback(data)`, and holds it.
inline SourceRef attach_source(GSource* source, GSourceFunc callback, gpointer data,
                               GMainContext* context) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return SourceRef(source);
}

}  // namespace zelvo::shell
