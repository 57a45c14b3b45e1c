#pragma once
// Work for the main loop, and signal handlers that own what they use. Every
// callable handed to GLib here is freed with its source or its handler,
// whether or not it ever ran.
#include <glib-object.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace velmora {

// Runs `fn` on the main loop's thread once the loop gets to it. Callable
// from any thread.
void post_to_main(std::move_only_function<void()> fn, int priority = G_PRIORITY_DEFAULT);

namespace detail {

// The C handler for a callable taking a signal's own arguments.
template <class Call>
struct SignalHandler;

template <class C, class R, class... Args>
struct SignalHandler<R (C::*)(Args...)> {
  template <class Callable>
  static GCallback callback() {
    return G_CALLBACK(+[](Args... args, gpointer data) -> R { return (*static_cast<Callable*>(data))(args...); });
  }
};
template <class C, class R, class... Args>
struct SignalHandler<R (C::*)(Args...) const> : SignalHandler<R (C::*)(Args...)> {};

}  // namespace detail

// Connects `callable` (a lambda with captures, say) to `signal`. It takes
// the signal's arguments as the C handler would, the instance first, without
// the user data, and goes when the handler is disconnected or the instance
// finalized. Returns the handler's id.
template <class F>
gulong connect(gpointer instance, const char* signal, F&& callable) {
  using Callable = std::remove_cvref_t<F>;
  using Handler = detail::SignalHandler<decltype(&Callable::operator())>;
  return g_signal_connect_data(
      instance, signal, Handler::template callback<Callable>(), new Callable(std::forward<F>(callable)),
      [](gpointer data, GClosure*) { delete static_cast<Callable*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace velmora
