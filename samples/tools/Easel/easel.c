/* Easel: opens plain canvases, windows of one solid colour, so that a launcher has windows to
 * track, list and show live. Its settings file, easel.ini beside the program, says how many canvases
 * and in which colour; every start is noted in easel.log there, with the arguments it was given
 * (a file dropped on the launcher's dock icon arrives as one).
 *
 *   easel [FILE...]    opens the canvases; the files given are only noted
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#endif

#ifndef TOOL_VERSION
#define TOOL_VERSION "dev"
#endif

/* Limits the setting and also sizes the X11 window array, so the range check in read_settings is
   what keeps that array within bounds. */
#define MAX_CANVASES 8

struct settings {
  int canvases;
  unsigned colour; /* 0xRRGGBB */
};

/* The folder of the running program, with its separator; empty for the working folder. */
static void program_folder(const char* argv0, char* out, size_t size) {
  char path[1024] = "";
#ifdef _WIN32
  DWORD got = GetModuleFileNameA(NULL, path, sizeof path);
  /* The call returns 0 on failure and the buffer size when the path was cut short; both fall back
     to the name the program was started by. */
  if (got == 0 || got >= sizeof path) {
    snprintf(path, sizeof path, "%s", argv0);
  }
#else
  /* readlink does not terminate what it writes, so one byte is held back for the terminator. */
  ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
  if (got > 0) {
    path[got] = '\0';
  } else {
    snprintf(path, sizeof path, "%s", argv0);
  }
#endif
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  /* The later separator of either kind ends the folder. For "/opt/easel/easel" the length is 11,
     which keeps "/opt/easel/"; with no separator it is 0. */
  const char* end = slash > backslash ? slash : backslash;
  size_t length = end ? (size_t)(end - path) + 1 : 0;
  /* A folder too long for the buffer is dropped whole rather than cut, which leaves the working
     folder. */
  if (length >= size) {
    length = 0;
  }
  memcpy(out, path, length);
  out[length] = '\0';
}

/* Shortens the text in place. Removing the carriage return lets a file with Windows line ends read
   the same on Linux. */
static void trim_line(char* text) {
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
}

/* key=value lines; anything else is skipped, and so is a value out of range. */
static void read_settings(const char* path, struct settings* out) {
  char line[256];
  FILE* file = fopen(path, "r");
  if (!file) {
    fprintf(stderr, "easel: no settings at %s, using the defaults\n", path);
    /* The caller's values stay as they were, so main has to fill in the defaults beforehand. */
    return;
  }
  while (fgets(line, sizeof line, file)) {
    char* equals = strchr(line, '=');
    /* Trimming cuts just line ends and spaces from the tail, so the equals sign found above stays
       where it is. */
    trim_line(line);
    if (!equals || line[0] == ';' || line[0] == '#') {
      continue;
    }
    *equals = '\0';
    const char* value = equals + 1;
    /* The key must match exactly: "canvases =3" is skipped because of the space before the equals
       sign. */
    if (strcmp(line, "canvases") == 0) {
      int n = atoi(value);
      /* atoi gives 0 for text that is no number, which this range refuses, so the earlier value
         stands. */
      if (n >= 1 && n <= MAX_CANVASES) {
        out->canvases = n;
      }
    } else if (strcmp(line, "colour") == 0) {
      char* end = NULL;
      unsigned long c = strtoul(value, &end, 16);
      /* The value must be six characters that strtoul consumes to the end: "00897b" passes, "897b"
         and "#00897b" do not. */
      if (end && *end == '\0' && strlen(value) == 6) {
        out->colour = (unsigned)c;
      }
    }
  }
  fclose(file);
}

/* Appends one line per start. If the log cannot be opened, this is reported on stderr and the
   canvases open all the same. */
static void note_start(const char* folder, int argc, char** argv) {
  char path[1200];
  snprintf(path, sizeof path, "%seasel.log", folder);
  FILE* log = fopen(path, "a");
  if (!log) {
    fprintf(stderr, "easel: cannot write %s\n", path);
    return;
  }
  time_t now = time(NULL);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
  fprintf(log, "%s easel %s started", stamp, TOOL_VERSION);
  for (int i = 1; i < argc; ++i) {
    fprintf(log, " [%s]", argv[i]);
  }
  fputc('\n', log);
  fclose(log);
}

#ifdef _WIN32
/* Raised by run_canvases for each window it opens and lowered by canvas_proc as windows are
   destroyed; reaching zero ends the message loop. */
static int open_windows = 0;

static LRESULT CALLBACK canvas_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    if (--open_windows == 0) {
      PostQuitMessage(0);
    }
    return 0;
  }
  /* The default handling of WM_CLOSE destroys the window, which brings WM_DESTROY to the branch
     above. */
  return DefWindowProcA(window, message, w, l);
}

static int run_canvases(const struct settings* s) {
  WNDCLASSA type;
  memset(&type, 0, sizeof type);
  type.lpfnWndProc = canvas_proc;
  type.hInstance = GetModuleHandleA(NULL);
  type.hCursor = LoadCursor(NULL, IDC_ARROW);
  /* Splits 0xRRGGBB into its bytes: 0x00897b gives red 0, green 137 and blue 123. */
  type.hbrBackground = CreateSolidBrush(RGB((s->colour >> 16) & 0xff, (s->colour >> 8) & 0xff, s->colour & 0xff));
  type.lpszClassName = "EaselCanvas";
  if (!RegisterClassA(&type)) {
    fprintf(stderr, "easel: cannot register the window class\n");
    return 1;
  }
  for (int i = 0; i < s->canvases; ++i) {
    char title[64];
    snprintf(title, sizeof title, "Easel canvas %d", i + 1);
    HWND window = CreateWindowA("EaselCanvas", title, WS_OVERLAPPEDWINDOW, 80 + 40 * i, 80 + 40 * i, 480, 320, NULL,
                                NULL, type.hInstance, NULL);
    if (!window) {
      fprintf(stderr, "easel: cannot open a window\n");
      return 1;
    }
    ++open_windows;
    /* Shows the canvas without activating it, so the window in use keeps the focus. */
    ShowWindow(window, SW_SHOWNOACTIVATE);
  }
  MSG message;
  /* GetMessageA returns 0 for the quit message and -1 on an error, and the loop ends on either. */
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    DispatchMessageA(&message);
  }
  return 0;
}
#else
static int run_canvases(const struct settings* s) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "easel: cannot open the display; is DISPLAY set?\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Atom close_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XColor colour;
  /* X colours have 16 bits a channel. Multiplying by 257 repeats the byte, so 0x89 becomes 0x8989
     and 0xff becomes the full 0xffff. */
  colour.red = (unsigned short)(((s->colour >> 16) & 0xff) * 257);
  colour.green = (unsigned short)(((s->colour >> 8) & 0xff) * 257);
  colour.blue = (unsigned short)((s->colour & 0xff) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  /* Fills in colour.pixel, which the windows below take as their background. */
  XAllocColor(display, DefaultColormap(display, screen), &colour);
  /* Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the pid
     is widened before its address is passed. */
  long pid = (long)getpid();
  Window windows[MAX_CANVASES];
  for (int i = 0; i < s->canvases; ++i) {
    char title[64];
    snprintf(title, sizeof title, "Easel canvas %d", i + 1);
    windows[i] = XCreateSimpleWindow(display, RootWindow(display, screen), 80 + 40 * i, 80 + 40 * i, 480, 320, 0, 0,
                                     colour.pixel);
    XStoreName(display, windows[i], title);
    XChangeProperty(display, windows[i], name_atom, utf8, 8, PropModeReplace, (unsigned char*)title,
                    (int)strlen(title));
    /* Window managers and launchers tie a window to its process by this property alone. */
    XChangeProperty(display, windows[i], pid_atom, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid, 1);
    XClassHint hint = {"easel", "Easel"};
    XSetClassHint(display, windows[i], &hint);
    /* Asks the window manager to send a message when the user closes a canvas. Without it, closing
       one would typically cut the whole connection and take the other canvases with it. */
    XSetWMProtocols(display, windows[i], &close_atom, 1);
    XMapWindow(display, windows[i]);
  }
  int open = s->canvases;
  while (open > 0) {
    XEvent event;
    XNextEvent(display, &event);
    /* Other events are read and ignored; the server paints the solid background itself, so no
       drawing is needed here. */
    if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == close_atom) {
      XDestroyWindow(display, event.xclient.window);
      --open;
    }
  }
  XCloseDisplay(display);
  return 0;
}
#endif

int main(int argc, char** argv) {
  char folder[1024];
  char path[1200];
  struct settings settings = {1, 0x00897b};
  program_folder(argv[0], folder, sizeof folder);
  snprintf(path, sizeof path, "%seasel.ini", folder);
  read_settings(path, &settings);
  /* Noted before the canvases open, because run_canvases returns only once they are closed or
     opening fails. A start that finds no display is therefore logged too. */
  note_start(folder, argc, argv);
  return run_canvases(&settings);
}
