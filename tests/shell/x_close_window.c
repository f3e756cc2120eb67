/* Sends WM_DELETE_WINDOW to every top-level window whose name matches argv[1], as a window
 * manager does when the user clicks the close button. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static int close_matching(Display* d, Window w, const char* name, Atom protocols, Atom del) {
  int sent = 0;
  char* wname = NULL;
  if (XFetchName(d, w, &wname) && wname) {
    if (strcmp(wname, name) == 0) {
      XEvent ev;
      memset(&ev, 0, sizeof ev);
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = (long)del;
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
      sent = 1;
    }
    XFree(wname);
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; i++) sent += close_matching(d, children[i], name, protocols, del);
    if (children) XFree(children);
  }
  return sent;
}

/* A window can vanish while the tree is walked; that is no reason to stop. */
static int ignore_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_close_window NAME\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_error);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int sent = close_matching(d, DefaultRootWindow(d), argv[1], protocols, del);
  XFlush(d);
  XCloseDisplay(d);
  return sent ? 0 : 1;
}
