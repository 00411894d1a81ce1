// Owning holders for GLib references: each gives back the one reference it holds, once, on
// every path, so that code keeping sockets, addresses and main-loop sources never pairs the
// release with the take by hand. Both are std::unique_ptr with GLib's release as the deleter:
// move-only, null holds nothing, reset() and assignment give back what was held.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zelvo::shell {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A full reference to a GObject (a GSocket, a GSocketAddress, ...); takes over a reference the
// caller owns (as returned by a constructor or a getter that transfers it).
template <typename T>
using ObjectRef = std::unique_ptr<T, ObjectUnref>;

// Removes the source from its main context (its callback never runs again) and gives back the
// reference. Safe for a source that already removed itself, and from inside its own callback:
// the holder is empty before the source is ended.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// A GSource this code created and attached.
using SourceRef = std::unique_ptr<GSource, SourceDestroy>;

// Attaches `source` to `context` with `callback(data)`, and holds it.
inline SourceRef attach_source(GSource* source, GSourceFunc callback, gpointer data,
                               GMainContext* context) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return SourceRef(source);
}

}  // namespace zelvo::shell
