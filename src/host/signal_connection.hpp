#pragma once
// A signal handler tied to the life of the object that owns it, for the host's objects that are not
// GObjects themselves (the find bar, the zoom).

#include <glib-object.h>

#include <memory>

namespace zarvelon::host {

// A handler connected to an object for as long as this connection lives: its destructor disconnects
// it. It holds a reference to the object, so the handler's owner may outlive the object (a widget
// destroyed with its window) or go first: either way no emission reaches an owner that has gone.
class SignalConnection {
 public:
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GConnectFlags flags = GConnectFlags{})
      : instance_(G_OBJECT(g_object_ref(instance)), &g_object_unref),
        id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {}
  SignalConnection(SignalConnection&&) noexcept = default;
  SignalConnection& operator=(SignalConnection&&) noexcept = delete;
  ~SignalConnection() {
    if (instance_ && g_signal_handler_is_connected(instance_.get(), id_))
      g_signal_handler_disconnect(instance_.get(), id_);
  }

 private:
  std::unique_ptr<GObject, decltype(&g_object_unref)> instance_;
  gulong id_;
};

}  // namespace zarvelon::host
