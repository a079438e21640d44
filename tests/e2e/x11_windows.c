/* Lists the top-level windows of the X display and asks one to close, the way a window manager's
 * close button does (WM_DELETE_WINDOW); announces a work area the way a desktop with panels does.
 *   x11_windows list            one line per titled window: id, pid, state, size, position, minimum size,
 *                               title
 *   x11_windows close WINDOW_ID
 *   x11_windows workarea X Y WIDTH HEIGHT   sets _NET_WORKAREA with the EWMH check window that makes
 *                                           clients read it (both stay after this program ends) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns the UTF-8 _NET_WM_NAME if it is set and not empty, else the older WM_NAME, else NULL.
   Either string was allocated by Xlib, so the caller releases it with XFree. */
static char* window_title(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  /* The length counts 32-bit units, so at most 4096 bytes of title are read. Xlib adds a zero byte
     after the data, which lets it be used as a C string. */
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success && data != NULL && count > 0) {
    return (char*)data;
  }
  /* An empty property, or one of another type, can still come with an allocation. */
  if (data != NULL) XFree(data);
  char* name = NULL;
  if (XFetchName(display, window, &name) && name != NULL) return name;
  return NULL;
}

/* A window may vanish between listing and reading it; such errors only skip that window. */
static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

/* Gives 0 for a window that does not state its process. */
static long window_pid(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success && data != NULL && count == 1) {
    /* Xlib hands out format-32 items as longs, 8 bytes each on 64-bit systems, whatever their size
       on the wire. */
    pid = (long)*(unsigned long*)data;
  }
  if (data != NULL) XFree(data);
  return pid;
}

static int list(Display* display) {
  /* Xlib's own handler would end the program at the first window that vanished. */
  XSetErrorHandler(ignore_errors);
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 1;
  for (unsigned int i = 0; i < count; ++i) {
    char* title = window_title(display, children[i]);
    /* Covers windows without a title and those already gone. */
    if (title == NULL) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) {
      XFree(title);
      continue;
    }
    XSizeHints hints;
    long supplied = 0;
    int min_width = 0, min_height = 0;
    /* Without the PMinSize flag the fields mean nothing, and the minimum is printed as 0x0. */
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
      min_width = hints.min_width;
      min_height = hints.min_height;
    }
    int x = 0, y = 0;
    Window child;
    /* Maps the window's own corner (0,0) to the root, which gives its position on the screen
       inside any border. */
    XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
    printf("0x%lx\t%ld\t%s\t%dx%d\t%d,%d\t%dx%d\t%s\n", children[i], window_pid(display, children[i]),
           attributes.map_state == IsViewable ? "viewable" : "hidden", attributes.width, attributes.height, x, y,
           min_width, min_height, title);
    XFree(title);
  }
  if (children != NULL) XFree(children);
  return 0;
}

/* A status of 0 means the request was sent; the client decides whether to close. */
static int close_window(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  /* With an empty event mask the server delivers the event to the client that created the window. */
  XSendEvent(display, window, False, NoEventMask, &event);
  /* Sends the buffered request and waits until the server has handled it, so an error for a bad id
     shows up before the program ends. */
  XSync(display, False);
  return 0;
}

static int set_work_area(Display* display, char** numbers) {
  Window root = DefaultRootWindow(display);
  /* Never mapped, so nothing appears on screen; the window exists to carry the property. */
  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  Atom check_atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  /* The root and the check window both name the check window. Clients compare the two to tell a
     live window manager from a leftover id. */
  XChangeProperty(display, root, check_atom, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XChangeProperty(display, check, check_atom, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  Atom work_area_atom = XInternAtom(display, "_NET_WORKAREA", False);
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  (unsigned char*)&work_area_atom, 1);
  /* Format-32 data is passed to Xlib as longs, so an array of 32-bit integers would be misread on
     64-bit systems. */
  long area[4];
  for (int i = 0; i < 4; ++i) area[i] = strtol(numbers[i], NULL, 10);
  XChangeProperty(display, root, work_area_atom, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)area, 4);
  /* Otherwise the server would destroy the check window on disconnect, and the root property would
     name a dead window. */
  XSetCloseDownMode(display, RetainPermanent);
  XSync(display, False);
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  /* Stays 2 when no command matches with its exact argument count. */
  int status = 2;
  if (argc == 2 && strcmp(argv[1], "list") == 0) status = list(display);
  /* Base 0 accepts the 0x form that the list command prints as well as decimal. */
  if (argc == 3 && strcmp(argv[1], "close") == 0) status = close_window(display, (Window)strtoul(argv[2], NULL, 0));
  if (argc == 6 && strcmp(argv[1], "workarea") == 0) status = set_work_area(display, argv + 2);
  XCloseDisplay(display);
  return status;
}
