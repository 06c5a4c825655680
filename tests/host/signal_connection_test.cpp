// A handler tied to its owner's life: disconnected when the connection goes, whichever of the owner
// and the object goes first.

#include "host/signal_connection.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

namespace zarvelon::host {
namespace {

void count_activation(GSimpleAction*, GVariant*, gpointer count) { ++*static_cast<int*>(count); }

TEST(SignalConnection, TheHandlerRunsOnlyWhileTheConnectionLives) {
  GSimpleAction* action = g_simple_action_new("a", nullptr);
  int count = 0;
  {
    const SignalConnection connection(action, "activate", G_CALLBACK(&count_activation), &count);
    g_action_activate(G_ACTION(action), nullptr);
    EXPECT_EQ(count, 1);
  }
  g_action_activate(G_ACTION(action), nullptr);  // the owner has gone: nothing reaches it
  EXPECT_EQ(count, 1);
  g_object_unref(action);
}

TEST(SignalConnection, TheObjectMayGoFirst) {
  GSimpleAction* action = g_simple_action_new("a", nullptr);
  gpointer watched = action;
  g_object_add_weak_pointer(G_OBJECT(action), &watched);
  int count = 0;
  std::optional<SignalConnection> connection;
  connection.emplace(action, "activate", G_CALLBACK(&count_activation), &count);
  g_object_unref(action);  // its other owner lets it go; the connection still holds it
  ASSERT_NE(watched, nullptr);
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(count, 1);
  connection.reset();  // disconnects without touching a freed object, and lets it go
  EXPECT_EQ(watched, nullptr);
}

}  // namespace
}  // namespace zarvelon::host
