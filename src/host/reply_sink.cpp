#include "host/reply_sink.hpp"

#include <utility>

namespace zarvelon::host {

commands::Reply::Sink reply_sink(std::shared_ptr<base::MainLoop> main_loop, bool (*on_main_thread)(),
                                 std::function<void(bool ok, const std::string& payload)> deliver) {
  return
      [main_loop = std::move(main_loop), on_main_thread, deliver = std::move(deliver)](bool ok, std::string payload) {
        // On the main thread a live handle means a live window: the window marks it dead there.
        if (on_main_thread() && main_loop->alive()) return deliver(ok, payload);
        main_loop->post([deliver, ok, payload = std::move(payload)] { deliver(ok, payload); });
      };
}

}  // namespace zarvelon::host
