#pragma once
// The way back to one call of the page, without GTK: an answer from any thread is carried to
// the main loop and delivered there, and only while the window lives.

#include <functional>
#include <memory>
#include <string>

#include "base/main_loop.hpp"
#include "commands/host.hpp"

namespace zarvelon::host {

// `deliver` runs on the main thread while `main_loop` is alive: at once when the answer comes
// on the main thread, else from a task posted to the loop. Once the window's teardown has
// marked the handle dead, an answer reaches nothing.
commands::Reply::Sink reply_sink(std::shared_ptr<base::MainLoop> main_loop, bool (*on_main_thread)(),
                                 std::function<void(bool ok, const std::string& payload)> deliver);

}  // namespace zarvelon::host
