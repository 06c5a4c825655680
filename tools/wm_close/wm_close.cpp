// Asks the windows of a process to close the way a window manager does when the user clicks a
// window's close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to each
// shown top-level window of the process that takes part in that protocol.
//
//   zarvelon_wm_close <pid>            prints the ids of the windows asked; exit 1 when none
//   zarvelon_wm_close <pid> --hidden   asks the process's hidden windows that take the protocol
//                                      instead (a toolkit's group leader), as a careless tool might

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

bool takes_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_atom;
    XFree(protocols);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const bool hidden = argc == 3 && std::string(argv[2]) == "--hidden";
  if (argc != 2 && !hidden) {
    std::fputs("usage: zarvelon_wm_close <pid> [--hidden]\n", stderr);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("zarvelon_wm_close: no display\n", stderr);
    return 2;
  }
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols_atom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int asked = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      const Window window = children[i];
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes) || (attributes.map_state == IsViewable) == hidden)
        continue;
      if (window_pid(display, window, pid_atom) != pid || !takes_delete(display, window, delete_atom)) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols_atom;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_atom);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
      std::printf("0x%lx\n", window);
      ++asked;
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return asked > 0 ? 0 : 1;
}
