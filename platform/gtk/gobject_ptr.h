#pragma once
// Owning pointers for GLib/GObject handles: adopting a reference and taking
// a new one are different, visible calls.
#include <glib-object.h>

#include <memory>

namespace velmora {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }
template <class T>
GObjectPtr<T> take_ref(T* p) { return GObjectPtr<T>(static_cast<T*>(g_object_ref(p))); }

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace velmora
